// Whole-file reads of files named by the user or by a shared preset. Only regular files are read
// (a FIFO, a device such as /dev/zero or a folder is refused), and only up to a size limit that no
// real file of the kind reaches, so a hostile name can neither hang nor exhaust the program.
#pragma once

#include <cstddef>
#include <string>

namespace pixmill {

enum class TReadStatus { rsOk, rsMissing, rsNotRegular, rsTooLarge, rsError };

// Reads `path` into `out`. On failure `out` is empty and `error` (when given) holds a message
// naming the file: "File not found: ...", "Not a regular file: ...", "File too large: ...
// (more than N bytes)", or the system's reason.
TReadStatus ReadFileLimited(const std::string& path, size_t maxBytes, std::string& out, std::string* error = nullptr);

// Size limits of the kinds of files the program reads.
inline constexpr size_t kMaxArtFileBytes = size_t{64} << 20;      // ANSI / BIN art
inline constexpr size_t kMaxLibraryFileBytes = size_t{256} << 20;  // shader profiles, style files, patch books
inline constexpr size_t kMaxPresetFileBytes = size_t{4} << 20;     // INI presets, AnsiLab presets, hex palettes

}  // namespace pixmill
