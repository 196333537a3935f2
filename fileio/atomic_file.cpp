#include "fileio/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <random>

#include "core/pixmill_types.h"

namespace pixmill {
namespace {

constexpr size_t kBufferSize = 1 << 16;

std::string Reason(int err) {
  return std::strerror(err);
}

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw PixmillError(std::string(what) + " \"" + path + "\": " + Reason(err));
}

// Follows a symbolic link so that the file it names is replaced and the link itself survives.
std::string ResolveTarget(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_symlink(path, ec)) {
    const auto resolved = std::filesystem::canonical(path, ec);
    if (!ec) return resolved.string();
  }
  return path;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string RandomSuffix() {
  static std::atomic<unsigned> counter{0};
  static const unsigned seed = std::random_device{}();
  std::mt19937 gen(seed ^ (static_cast<unsigned>(getpid()) * 2654435761u) ^ (counter.fetch_add(1) * 40503u));
  static const char digits[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(8, '0');
  for (char& ch : s) ch = digits[gen() % 36];
  return s;
}

// Moves the finished temporary file over the target. In no-replace mode an existing target is never overwritten.
void MoveIntoPlace(const std::string& temp, const std::string& target, const std::string& shown, TReplaceMode mode) {
  if (mode == TReplaceMode::rmReplace) {
    if (::rename(temp.c_str(), target.c_str()) != 0) Fail("Cannot replace file", shown, errno);
    return;
  }
#ifdef RENAME_NOREPLACE
  if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return;
  if (errno != EINVAL && errno != ENOSYS) Fail("Cannot create file", shown, errno);
#endif
  // File systems without the no-replace rename: a hard link fails when the target exists.
  if (::link(temp.c_str(), target.c_str()) == 0) {
    ::unlink(temp.c_str());
    return;
  }
  Fail("Cannot create file", shown, errno);
}

void SyncFolder(const std::string& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);  // best effort: the rename itself has already succeeded
  ::close(dfd);
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& path, TReplaceMode mode)
    : target_(ResolveTarget(path)), shown_(path), mode_(mode) {
  if (path.empty()) throw PixmillError("Cannot create file \"\": No file name given");
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) Fail("Cannot create file", shown_, EISDIR);
  if (exists && mode_ == TReplaceMode::rmNoReplace) Fail("Cannot create file", shown_, EEXIST);
  // A file the user may not write (marked read-only) is not replaced behind their back.
  if (exists && ::access(target_.c_str(), W_OK) != 0) Fail("Cannot create file", shown_, errno);
  const std::string folder = FolderOf(target_);
  const std::string stem = (folder == "/" ? "/" : folder + "/") + "." + NameOf(target_) + ".";
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = stem + RandomSuffix() + ".tmp";
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ >= 0 || errno != EEXIST) break;
  }
  if (fd_ < 0) {
    const int err = errno;
    temp_.clear();
    Fail("Cannot create file", shown_, err);
  }
  // A replaced file keeps its permissions.
  if (exists && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 07777);
  buffer_.reserve(kBufferSize);
}

TAtomicFile::~TAtomicFile() {
  Discard();
}

void TAtomicFile::Discard() noexcept {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temp_.empty()) {
    ::unlink(temp_.c_str());
    temp_.clear();
  }
  buffer_.clear();
}

void TAtomicFile::Flush() {
  WriteRaw(buffer_.data(), buffer_.size());
  buffer_.clear();
}

void TAtomicFile::WriteRaw(const char* p, size_t left) {
  while (left > 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      Discard();
      Fail("Cannot write file", shown_, err);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

void TAtomicFile::Write(const void* data, size_t size) {
  if (fd_ < 0) throw PixmillError("Cannot write file \"" + shown_ + "\": the file is already closed");
  const char* p = static_cast<const char*>(data);
  if (buffer_.size() + size > kBufferSize) Flush();
  if (size >= kBufferSize) {
    WriteRaw(p, size);
  } else {
    buffer_.append(p, size);
  }
}

void TAtomicFile::Commit() {
  if (fd_ < 0) throw PixmillError("Cannot write file \"" + shown_ + "\": the file is already closed");
  Flush();
  if (::fsync(fd_) != 0 && errno != EINVAL && errno != EROFS) {
    const int err = errno;
    Discard();
    Fail("Cannot write file", shown_, err);
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    Discard();
    Fail("Cannot write file", shown_, err);
  }
  try {
    MoveIntoPlace(temp_, target_, shown_, mode_);
  } catch (...) {
    Discard();
    throw;
  }
  temp_.clear();
  SyncFolder(FolderOf(target_));
}

void WriteFileAtomic(const std::string& path, std::string_view bytes, TReplaceMode mode) {
  TAtomicFile f(path, mode);
  f.Write(bytes);
  f.Commit();
}

}  // namespace pixmill
