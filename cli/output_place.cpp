/*
 * Tests a future output's folder and name without creating anything, and throws a PixmillError
 * giving the first obstacle found.
 */
#include "cli/output_place.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>

#include "core/types.h"

namespace pixmill::cli {

namespace {

namespace fs = std::filesystem;

// A bare name has no parent path and means the current folder: "art.ans" gives ".", "out/art.ans"
// gives "out".
std::string FolderOf(const std::string& path) {
  const fs::path folder = fs::path(path).parent_path();
  return folder.empty() ? std::string(".") : folder.string();
}

}  // namespace

void CheckOutputPlace(const std::string& path) {
  const std::string prefix = "Cannot write \"" + path + "\": ";
  std::error_code ec;
  if (fs::is_directory(path, ec)) throw PixmillError(prefix + "it is a folder");
  if (fs::path(path).filename().string().size() > NAME_MAX) throw PixmillError(prefix + std::strerror(ENAMETOOLONG));
  const std::string folder = FolderOf(path);
  if (!fs::is_directory(folder, ec)) throw PixmillError(prefix + "the folder \"" + folder + "\" does not exist");
  // Creating a file in a folder takes both write and search permission on it.
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    throw PixmillError(prefix + "the folder \"" + folder + "\" is not writable (" + std::strerror(errno) + ")");
  }
}

void CheckWritableFolder(const std::string& folder) {
  const std::string prefix = "Cannot write into the folder \"" + folder + "\": ";
  std::error_code ec;
  // The error_code form makes a failed query count as a missing folder instead of throwing a
  // filesystem error.
  if (!fs::is_directory(folder, ec)) throw PixmillError(prefix + "it does not exist");
  if (::access(folder.c_str(), W_OK | X_OK) != 0) throw PixmillError(prefix + std::strerror(errno));
}

}  // namespace pixmill::cli
