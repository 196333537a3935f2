// Helpers of the libFuzzer targets whose readers take a path: one private temporary folder per
// process (removed at exit), and whole-file writes into it.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pixmill::fuzz {

// The process's temporary folder, made on first use and removed when the process ends.
inline const std::string& TempFolder() {
  static const std::string folder = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "pixmill_fuzz_XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    static const std::string keep = tmpl;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    return tmpl;
  }();
  return folder;
}

// A folder inside TempFolder(), created when missing; ends with "/".
inline std::string TempSubfolder(const std::string& name) {
  const std::string path = TempFolder() + "/" + name + "/";
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  return path;
}

// Writes the bytes to `path`, replacing it.
inline void WriteBytes(const std::string& path, const uint8_t* data, size_t size) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
}

inline void WriteText(const std::string& path, const std::string& text) {
  WriteBytes(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

}  // namespace pixmill::fuzz
