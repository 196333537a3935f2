#include "fileio/atomic_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <random>
#include <string_view>

#include "core/types.h"

namespace pixmill {
namespace {

constexpr size_t kBufferSize = 1 << 16;

std::string Reason(int err) {
  return std::strerror(err);
}

[[noreturn]] void Fail(const char* what, const std::string& path, int err) {
  throw PixmillError(std::string(what) + " \"" + path + "\": " + Reason(err));
}

std::string FolderOf(const std::string& path);

// A link in a folder that everyone may write and that keeps each user's files (the sticky bit, as /tmp) may
// have been planted there by another user to make us overwrite a file of ours. It is followed only when it
// belongs to us or to the folder's owner, the rule the kernel's protected links apply to opening a file
// (which our resolving and renaming would get around). Every link of a chain is checked.
void CheckLinksAreOurs(const std::string& path) {
  std::string current = path;
  for (int hop = 0; hop < 40; ++hop) {
    struct stat link {};
    if (::lstat(current.c_str(), &link) != 0 || !S_ISLNK(link.st_mode)) return;
    const std::string folder = FolderOf(current);
    struct stat dir {};
    const bool shared =
        ::stat(folder.c_str(), &dir) == 0 && (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0;
    if (shared && link.st_uid != ::geteuid() && link.st_uid != dir.st_uid) {
      throw PixmillError("Cannot create file \"" + path + "\": \"" + current +
                         "\" is a link of another user in a shared folder; it is not followed");
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), buf, sizeof buf);
    if (n <= 0) return;
    const std::string dest(buf, static_cast<size_t>(n));
    current = dest[0] == '/' ? dest : (folder == "/" ? "/" : folder + "/") + dest;
  }
}

// Follows a symbolic link so that the file it names is replaced and the link itself survives.
std::string ResolveTarget(const std::string& path) {
  CheckLinksAreOurs(path);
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

// The temporary file's name: ".NAME.XXXXXXXX.tmp", the name cut so that the whole stays within NAME_MAX
// (an output name may use all of it).
std::string TempName(const std::string& name) {
  constexpr size_t kRoom = NAME_MAX - 14;  // "." + "." + 8 random characters + ".tmp"
  size_t keep = std::min(name.size(), kRoom);
  // Never cut inside a UTF-8 sequence.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  std::string temp(1, '.');
  temp.append(name, 0, keep).push_back('.');
  return temp;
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

// Gives the unnamed file (O_TMPFILE) the name `name`. AT_EMPTY_PATH needs a privilege on older kernels;
// the file's /proc entry does the same without it.
int LinkUnnamed(int fd, const std::string& name) {
  if (::linkat(fd, "", AT_FDCWD, name.c_str(), AT_EMPTY_PATH) == 0) return 0;
  if (errno != ENOENT && errno != EPERM) return -1;
  const std::string proc = "/proc/self/fd/" + std::to_string(fd);
  return ::linkat(AT_FDCWD, proc.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW);
}

void SyncFolder(const std::string& folder) {
  const int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  ::fsync(dfd);  // best effort: the rename itself has already succeeded
  ::close(dfd);
}

// A temporary file of an earlier run that was killed between naming it and renaming it over the target: ours
// only when it has exactly our pattern for this target (".NAME." + 8 of our suffix characters + ".tmp"), is a
// plain file of the running user, and stale only when nothing has written it for ten minutes (a live writer
// writes it all the time).
void RemoveStaleTemps(const std::string& target) {
  const std::string folder = FolderOf(target);
  const std::string prefix = TempName(NameOf(target));
  constexpr std::string_view kSuffixChars = "abcdefghijklmnopqrstuvwxyz0123456789";
  const auto isOurs = [&](const std::string& name) {
    if (name.size() != prefix.size() + 12 || name.compare(0, prefix.size(), prefix) != 0) return false;
    if (name.compare(name.size() - 4, 4, ".tmp") != 0) return false;
    return name.find_first_not_of(kSuffixChars, prefix.size()) == name.size() - 4;
  };
  const time_t staleBefore = ::time(nullptr) - 600;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!isOurs(name)) continue;
    const std::string path = it->path().string();
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (st.st_mtime < staleBefore) ::unlink(path.c_str());
  }
}

}  // namespace

TAtomicFile::TAtomicFile(const std::string& path, TReplaceMode mode, TWriteCancel cancel)
    : target_(ResolveTarget(path)), shown_(path), mode_(mode), cancel_(cancel) {
  if (path.empty()) throw PixmillError("Cannot create file \"\": No file name given");
  if (NameOf(target_).size() > NAME_MAX) Fail("Cannot create file", shown_, ENAMETOOLONG);
  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) Fail("Cannot create file", shown_, EISDIR);
  if (exists && mode_ == TReplaceMode::rmNoReplace) Fail("Cannot create file", shown_, EEXIST);
  // A file the user may not write (marked read-only) is not replaced behind their back.
  if (exists && ::access(target_.c_str(), W_OK) != 0) Fail("Cannot create file", shown_, errno);
  const std::string folder = FolderOf(target_);
  RemoveStaleTemps(target_);
  // An unnamed file in the target's folder: it gets a name only when it is complete, so a process killed
  // while it writes leaves nothing behind. File systems without unnamed files get a hidden named one.
  fd_ = ::open(folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
  unnamed_ = fd_ >= 0;
  if (fd_ < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) Fail("Cannot create file", shown_, errno);
  if (fd_ < 0) OpenNamedTemp();
  // A replaced file keeps its permissions.
  if (exists && S_ISREG(st.st_mode)) ::fchmod(fd_, st.st_mode & 07777);
  buffer_.reserve(kBufferSize);
}

std::string TAtomicFile::TempStem() const {
  const std::string folder = FolderOf(target_);
  return (folder == "/" ? "/" : folder + "/") + TempName(NameOf(target_));
}

void TAtomicFile::OpenNamedTemp() {
  const std::string stem = TempStem();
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
  // The last moment a cancel keeps the target as it was.
  if (cancel_ != nullptr && *cancel_) {
    Discard();
    throw PixmillError(kCanceledMessage);
  }
  if (unnamed_) {
    CommitUnnamed();
  } else {
    CloseFile();
  }
  try {
    if (!temp_.empty()) MoveIntoPlace(temp_, target_, shown_, mode_);
  } catch (...) {
    Discard();
    throw;
  }
  temp_.clear();
  SyncFolder(FolderOf(target_));
}

// Names the unnamed file: in no-replace mode the target itself (the link fails when it exists), otherwise a
// temporary name that is then renamed over the target.
void TAtomicFile::CommitUnnamed() {
  if (mode_ == TReplaceMode::rmNoReplace) {
    if (LinkUnnamed(fd_, target_) != 0) {
      const int err = errno;
      Discard();
      Fail("Cannot create file", shown_, err);
    }
    temp_ = target_;  // removed again should the close fail
    CloseFile();
    temp_.clear();
    return;
  }
  const std::string stem = TempStem();
  for (int attempt = 0; attempt < 100; ++attempt) {
    temp_ = stem + RandomSuffix() + ".tmp";
    if (LinkUnnamed(fd_, temp_) == 0) break;
    const int err = errno;
    temp_.clear();
    if (err != EEXIST) {
      Discard();
      Fail("Cannot create file", shown_, err);
    }
  }
  CloseFile();
}

void TAtomicFile::CloseFile() {
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    Discard();
    Fail("Cannot write file", shown_, err);
  }
}

void WriteFileAtomic(const std::string& path, std::string_view bytes, TReplaceMode mode, TWriteCancel cancel) {
  TAtomicFile f(path, mode, cancel);
  f.Write(bytes);
  f.Commit();
}

}  // namespace pixmill
