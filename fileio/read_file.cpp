/*
 * Reads a regular file into a string in 64 KB chunks, holding it to a byte limit twice: against
 * the size fstat reports, then again as data arrives. The type and size are checked on the open
 * descriptor rather than the path, so the file tested is the file read. Failures go through Fail,
 * which empties the output, and each return after a successful open closes the descriptor first.
 */
#include "fileio/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pixmill {

namespace {

TReadStatus Fail(TReadStatus status, const std::string& message, std::string& out, std::string* error) {
  out.clear();
  if (error != nullptr) *error = message;
  return status;
}

}  // namespace

TReadStatus ReadFileLimited(const std::string& path, size_t maxBytes, std::string& out, std::string* error) {
  out.clear();
  // O_NONBLOCK keeps the open of a FIFO from waiting for a writer; it is refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Saved at once, because building the message can change errno.
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return Fail(TReadStatus::rsMissing, "File not found: " + path, out, error);
    return Fail(TReadStatus::rsError, "Cannot open file \"" + path + "\": " + std::strerror(e), out, error);
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(TReadStatus::rsNotRegular, "Not a regular file: " + path, out, error);
  }
  const std::string tooLarge = "File too large: " + path + " (more than " + std::to_string(maxBytes) + " bytes)";
  // A file of exactly maxBytes bytes passes.
  if (static_cast<unsigned long long>(st.st_size) > maxBytes) {
    ::close(fd);
    return Fail(TReadStatus::rsTooLarge, tooLarge, out, error);
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // Only spares reallocations; the loop reads to the end of the file whatever size was reported.
  out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      // Kept before close, which may overwrite errno.
      const int e = errno;
      ::close(fd);
      return Fail(TReadStatus::rsError, "Cannot read file \"" + path + "\": " + std::strerror(e), out, error);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > maxBytes) {  // the file grew while it was read
      ::close(fd);
      return Fail(TReadStatus::rsTooLarge, tooLarge, out, error);
    }
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return TReadStatus::rsOk;
}

}  // namespace pixmill
