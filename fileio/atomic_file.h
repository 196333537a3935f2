// Safe file replacement: every file the program writes goes to an unnamed temporary file in the target's folder
// (a hidden named one where the file system has no unnamed files) that is named and renamed over the target only
// when it is complete, so a failed, cancelled or killed save never leaves a truncated file where a good one was,
// nor a temporary file beside it.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace pixmill {

enum class TReplaceMode {
  rmReplace,    // an existing target is replaced
  rmNoReplace,  // an existing target is kept; the write raises PixmillError instead
};

// A cancel token: a flag the caller owns (for example the command line's interrupt flag, or a progress dialog's
// Cancel button). A write reads it right before the commit: when it is set, the write is discarded and raises
// PixmillError(kCanceledMessage), the target left as it was. nullptr: the write cannot be cancelled.
using TWriteCancel = const volatile bool*;

// Writes `bytes` to `path` atomically. Raises PixmillError with a message naming the file and the system's reason
// ("Cannot create file \"...\": Permission denied") when the file cannot be written; the target is then untouched.
// A symbolic link as target is followed: the file it points to is replaced, the link stays.
void WriteFileAtomic(const std::string& path, std::string_view bytes, TReplaceMode mode = TReplaceMode::rmReplace,
                     TWriteCancel cancel = nullptr);

// Streaming form for writers that produce their output piece by piece:
//
//   TAtomicFile f(path);     // creates the temporary file (raises on failure); a cancel token may follow the mode
//   f.Write(...); ...        // raises on failure
//   f.Commit();              // flushes, syncs and renames over the target (raises on failure)
//
// Destroying the object without Commit (an exception, a cancel) removes the temporary file and leaves the target
// as it was.
class TAtomicFile {
 public:
  explicit TAtomicFile(const std::string& path, TReplaceMode mode = TReplaceMode::rmReplace,
                       TWriteCancel cancel = nullptr);
  ~TAtomicFile();
  TAtomicFile(const TAtomicFile&) = delete;
  TAtomicFile& operator=(const TAtomicFile&) = delete;

  void Write(const void* data, size_t size);
  void Write(std::string_view bytes) { Write(bytes.data(), bytes.size()); }
  void Commit();
  // Removes the temporary file; the target stays as it was. Called by the destructor when not committed.
  void Discard() noexcept;

  const std::string& TargetPath() const { return target_; }

 private:
  void Flush();
  void WriteRaw(const char* data, size_t size);
  std::string TempStem() const;
  void OpenNamedTemp();
  void CommitUnnamed();
  void CloseFile();

  std::string target_;  // the file that is replaced (a symbolic link already resolved)
  std::string shown_;   // the name used in messages (as the caller gave it)
  std::string temp_;    // the temporary file's name, once it has one
  TReplaceMode mode_;
  TWriteCancel cancel_ = nullptr;
  bool unnamed_ = false;  // written through an unnamed file (O_TMPFILE)
  int fd_ = -1;
  std::string buffer_;
};

}  // namespace pixmill
