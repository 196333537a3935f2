// Safe file replacement: the target changes only when a write completes.
#include "fileio/atomic_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "core/types.h"
#include "fileio_test_util.h"

namespace pixmill {
namespace {

using test::HiddenFileCount;
using test::ReadAll;
using test::TTempDir;
using test::WriteAll;

// Checks what is left on disk after a write through WriteFileAtomic in one call, or through a
// TAtomicFile that takes Write calls and then Commit. Success must give the complete new content;
// an error, a cancel, a missing Commit or a killed process must leave the old content and no
// temporary file. The tests work in temporary folders of their own, and those that change
// process-wide state such as the umask or the file size limit put it back before they check
// results.
TEST(AtomicFile, WritesNewAndReplacesExistingFiles) {
  TTempDir dir;
  const std::string path = dir.File("out.bin");
  // The length is given because a plain literal would end at the NUL: 5 bytes instead of 7.
  WriteFileAtomic(path, std::string("first\0x", 7));
  EXPECT_EQ(ReadAll(path), std::string("first\0x", 7));
  WriteFileAtomic(path, "second");
  EXPECT_EQ(ReadAll(path), "second");
  WriteFileAtomic(path, "");
  EXPECT_EQ(ReadAll(path), "");
  EXPECT_EQ(HiddenFileCount(dir.Path()), 0);
}

// 0640 differs from the 0644 a new file gets under the common umask 022, so a replacement made
// with default permissions would show.
TEST(AtomicFile, ReplacedFileKeepsItsPermissions) {
  TTempDir dir;
  const std::string path = dir.File("keep.ini");
  WriteAll(path, "old");
  ::chmod(path.c_str(), 0640);
  WriteFileAtomic(path, "new");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

// Renaming a new file over the link's own path would turn the link into a regular file, so the
// writer has to work on the path the link leads to.
TEST(AtomicFile, SymbolicLinkStaysAndItsFileIsReplaced) {
  TTempDir dir;
  WriteAll(dir.File("real.ans"), "old");
  std::filesystem::create_symlink(dir.File("real.ans"), dir.File("link.ans"));
  WriteFileAtomic(dir.File("link.ans"), "new");
  EXPECT_TRUE(std::filesystem::is_symlink(dir.File("link.ans")));
  EXPECT_EQ(ReadAll(dir.File("real.ans")), "new");
}

// In a sticky folder open to everyone, a link is followed only if its owner is the writing user or
// the folder's owner. The test runs as user 0: link owner 54321 in a folder of user 0 matches
// neither and is refused, while the other two rows match one each.
TEST(AtomicFile, LinksInASharedFolderAreFollowedOnlyWhenOursOrTheFoldersOwners) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files to other users";
  constexpr uid_t kOther = 54321;
  const struct {
    const char* Name;
    uid_t LinkOwner;
    uid_t FolderOwner;
    bool Followed;
  } cases[] = {
      {"another user's link", kOther, 0, false},
      {"our link", 0, kOther, true},
      {"the folder owner's link", kOther, kOther, true},
  };
  for (const auto& c : cases) {
    TTempDir dir;
    const std::string shared = dir.File("shared");
    ASSERT_EQ(::mkdir(shared.c_str(), 0777), 0);
    // mkdir filters its mode through the umask (0777 becomes 0755 under 022), so the exact bits,
    // with the sticky one, are set separately.
    ASSERT_EQ(::chmod(shared.c_str(), 01777), 0);  // like /tmp
    ASSERT_EQ(::chown(shared.c_str(), c.FolderOwner, 0), 0);
    WriteAll(dir.File("victim.txt"), "precious");
    const std::string link = shared + "/p1.ans";
    std::filesystem::create_symlink(dir.File("victim.txt"), link);
    // lchown changes the link itself; chown would follow it and give away victim.txt instead.
    ASSERT_EQ(::lchown(link.c_str(), c.LinkOwner, 0), 0);
    if (c.Followed) {
      WriteFileAtomic(link, "ansi");
      EXPECT_EQ(ReadAll(dir.File("victim.txt")), "ansi") << c.Name;
    } else {
      try {
        WriteFileAtomic(link, "ansi");
        // Unlike FAIL, this does not return from the test, so the remaining rows still run.
        ADD_FAILURE() << c.Name << ": written";
      } catch (const PixmillError& e) {
        EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + link + "\": \"" + link +
                                             "\" is a link of another user in a shared folder; it is not followed");
      }
      EXPECT_EQ(ReadAll(dir.File("victim.txt")), "precious") << c.Name;
      EXPECT_TRUE(std::filesystem::is_symlink(link)) << c.Name;
    }
  }
}

// A temporary name is a dot, the target's name, a dot, eight lowercase letters or digits, and
// ".tmp". Only such names of this very target may be deleted, and only once they are old; the rows
// place the age limit somewhere between 30 seconds and an hour.
TEST(AtomicFile, StaleTemporaryFilesOfTheTargetAreRemoved) {
  TTempDir dir;
  const auto age = [&](const std::string& name, time_t seconds) {
    WriteAll(dir.File(name), "left");
    const struct timespec when[2] = {{::time(nullptr) - seconds, 0}, {::time(nullptr) - seconds, 0}};
    // A failed ASSERT leaves only this lambda, not the test around it.
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.File(name).c_str(), when, 0), 0);
  };
  age(".art.ans.ab12cd34.tmp", 3600);    // ours and stale: removed
  age(".art.ans.zz99zz99.tmp", 30);      // ours, but it may be a live writer's
  age(".art.ans.AB12CD34.tmp", 3600);    // not our pattern
  age(".art.ans.ab12cd3.tmp", 3600);     // not our pattern
  age(".other.ans.ab12cd34.tmp", 3600);  // another target's
  age("art.ans.ab12cd34.tmp", 3600);     // a user's file
  WriteFileAtomic(dir.File("art.ans"), "new");
  EXPECT_EQ(ReadAll(dir.File("art.ans")), "new");
  // The expected names are in byte order: dots before letters, capitals before small letters. Of
  // the six aged files five remain, and art.ans joins them.
  EXPECT_EQ(dir.Entries(),
            (std::vector<std::string>{".art.ans.AB12CD34.tmp", ".art.ans.ab12cd3.tmp", ".art.ans.zz99zz99.tmp",
                                      ".other.ans.ab12cd34.tmp", "art.ans", "art.ans.ab12cd34.tmp"}));
}

TEST(AtomicFile, LargeStreamedWrite) {
  TTempDir dir;
  std::string expect;
  {
    TAtomicFile f(dir.File("big.bin"));
    for (int i = 0; i < 3000; ++i) {
      // Lengths run from 1 to 97 and letters through a to z, so a lost, doubled or swapped piece
      // changes the result. The 3000 pieces add up to 146685 bytes.
      const std::string piece(static_cast<size_t>(i % 97 + 1), static_cast<char>('a' + i % 26));
      f.Write(piece);
      expect += piece;
    }
    const std::string huge(200000, 'z');  // larger than the buffer
    // Small pieces may still be waiting in the buffer here; they must reach the file before this
    // block does.
    f.Write(huge);
    expect += huge;
    f.Commit();
  }
  EXPECT_EQ(ReadAll(dir.File("big.bin")), expect);
}

TEST(AtomicFile, UncommittedWriteLeavesTheTargetUntouched) {
  TTempDir dir;
  const std::string path = dir.File("art.ans");
  WriteAll(path, "the good file");
  {
    // The inner scope makes the destructor run before the checks below.
    TAtomicFile f(path);
    f.Write(std::string(100000, 'x'));
    // Destroyed without Commit, as after an exception or a cancel.
  }
  EXPECT_EQ(ReadAll(path), "the good file");
  EXPECT_EQ(HiddenFileCount(dir.Path()), 0);
}

TEST(AtomicFile, WriteFailureMidwayLeavesTheTargetUntouched) {
  TTempDir dir;
  const std::string path = dir.File("art.bin");
  WriteAll(path, "the good file");
  // A file size limit makes the write fail after 4 KiB, like a full disk.
  rlimit old{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // Going over the limit raises SIGXFSZ, which ends the process by default. With the signal
  // ignored, write fails with EFBIG instead, the "File too large" expected below.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  // Only the soft limit is lowered; with the hard limit unchanged, a process without privileges
  // can raise it again.
  small.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Kept for later so that the limit is lifted before any check runs. It stays empty if nothing is
  // thrown, and the comparison then fails.
  std::string message;
  try {
    WriteFileAtomic(path, std::string(200000, 'x'));
  } catch (const PixmillError& e) {
    message = e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_EQ(message, "Cannot write file \"" + path + "\": File too large");
  EXPECT_EQ(ReadAll(path), "the good file");
  EXPECT_EQ(HiddenFileCount(dir.Path()), 0);
}

TEST(AtomicFile, UnwritableFolderGivesAClearError) {
  TTempDir dir;
  std::string path;
  if (::geteuid() == 0) {
    // Folder permissions do not stop root; sysfs refuses new files to everyone.
    path = "/sys/pixmill-test.ans";
  } else {
    std::filesystem::create_directory(dir.File("ro"));
    ::chmod(dir.File("ro").c_str(), 0555);
    path = dir.File("ro/art.ans");
  }
  try {
    WriteFileAtomic(path, "x");
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\": Permission denied");
  }
  // Mode 0555 denies new entries but still allows lookups, so exists can answer here.
  EXPECT_FALSE(std::filesystem::exists(path));
}

// A rename needs write permission on the folder only, so the file's own read-only mode has to be
// respected by a separate check.
TEST(AtomicFile, ReadOnlyFileIsNotReplaced) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write every file";
  TTempDir dir;
  const std::string path = dir.File("locked.ans");
  WriteAll(path, "keep me");
  ::chmod(path.c_str(), 0444);
  try {
    WriteFileAtomic(path, "new");
    FAIL() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + path + "\": Permission denied");
  }
  EXPECT_EQ(ReadAll(path), "keep me");
}

TEST(AtomicFile, ErrorMessagesNameTheFile) {
  TTempDir dir;
  const std::pair<std::string, std::string> cases[] = {
      {dir.File("no/such/folder/x.bin"),
       "Cannot create file \"" + dir.File("no/such/folder/x.bin") + "\": No such file or directory"},
      {dir.Path().string(), "Cannot create file \"" + dir.Path().string() + "\": Is a directory"},
      {"", "Cannot create file \"\": No file name given"},
  };
  for (const auto& [path, message] : cases) {
    try {
      WriteFileAtomic(path, "x");
      ADD_FAILURE() << "no error for " << path;
    } catch (const PixmillError& e) {
      EXPECT_EQ(std::string(e.what()), message);
    }
  }
  // A regular file used as a folder.
  WriteAll(dir.File("file"), "f");
  try {
    // The parent exists but is no folder, so the reason differs from the missing folder in the
    // table above.
    WriteFileAtomic(dir.File("file/x.bin"), "x");
    ADD_FAILURE() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + dir.File("file/x.bin") + "\": Not a directory");
  }
}

TEST(AtomicFile, NoReplaceModeKeepsAnExistingFile) {
  TTempDir dir;
  const std::string path = dir.File("pic.png");
  WriteFileAtomic(path, "first", TReplaceMode::rmNoReplace);
  EXPECT_EQ(ReadAll(path), "first");
  EXPECT_THROW(WriteFileAtomic(path, "second", TReplaceMode::rmNoReplace), PixmillError);
  EXPECT_EQ(ReadAll(path), "first");
  // A file that appears while the new one is written is kept too.
  {
    // No late.png exists at this point, so a check made only on opening would pass. Commit itself
    // has to notice the file that WriteAll creates in between.
    TAtomicFile f(dir.File("late.png"), TReplaceMode::rmNoReplace);
    f.Write("mine");
    WriteAll(dir.File("late.png"), "theirs");
    EXPECT_THROW(f.Commit(), PixmillError);
  }
  EXPECT_EQ(ReadAll(dir.File("late.png")), "theirs");
  EXPECT_EQ(HiddenFileCount(dir.Path()), 0);
}

// SIGKILL cannot be caught and runs no destructors, so the writer gets no chance to tidy up.
// Unfinished data that had a name in the folder would still be listed at the end.
TEST(AtomicFile, KilledWriterLeavesNoTemporaryFile) {
  TTempDir dir;
  WriteAll(dir.File("art.ans"), "the good file");
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  // The child ends at the raise and never reaches the parent's checks.
  if (pid == 0) {
    TAtomicFile f(dir.File("art.ans"));
    f.Write(std::string(300000, 'x'));  // past the buffer: on disk
    ::raise(SIGKILL);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadAll(dir.File("art.ans")), "the good file");
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"art.ans"});
}

TEST(AtomicFile, NewFilesGetTheModeTheUmaskAllows) {
  TTempDir dir;
  // 0666 without the bits of 027 is 0640: the group loses write, others lose everything. Both
  // replace modes must arrive at it.
  const mode_t old = ::umask(027);
  WriteFileAtomic(dir.File("a.bin"), "x");
  WriteFileAtomic(dir.File("b.bin"), "x", TReplaceMode::rmNoReplace);
  ::umask(old);
  for (const char* name : {"a.bin", "b.bin"}) {
    struct stat st {};
    ASSERT_EQ(::stat(dir.File(name).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << name;
  }
}

TEST(AtomicFile, NamesUpToTheSystemsLimit) {
  TTempDir dir;
  // The temporary name pattern adds 14 characters to the target's name. 200 leaves room for them,
  // 242 is the first length that does not (256, over the limit of 255), and 255 is the longest
  // name a target can have.
  for (const size_t length : {size_t{200}, size_t{242}, size_t{255}}) {
    const std::string name = std::string(length - 4, 'n') + ".ans";
    WriteFileAtomic(dir.File(name), "x");
    EXPECT_EQ(ReadAll(dir.File(name)), "x") << length;
    WriteFileAtomic(dir.File(name), "y");  // replaced as well
    EXPECT_EQ(ReadAll(dir.File(name)), "y") << length;
  }
  // 252 + 4 = 256, one more than a name may have. The constructor alone must refuse it, before any
  // data is written.
  const std::string tooLong = dir.File(std::string(252, 'n') + ".ans");
  try {
    TAtomicFile f(tooLong);
    ADD_FAILURE() << "no error";
  } catch (const PixmillError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot create file \"" + tooLong + "\": File name too long");
  }
  EXPECT_EQ(HiddenFileCount(dir.Path()), 0);
}

TEST(AtomicFile, CancelTokenKeepsTheTargetAtCommit) {
  TTempDir dir;
  WriteAll(dir.File("keep.ans"), "the good file");
  volatile bool cancel = true;
  // One mode has an old file to preserve, the other a new file that must not appear.
  for (const TReplaceMode mode : {TReplaceMode::rmReplace, TReplaceMode::rmNoReplace}) {
    const std::string path = dir.File(mode == TReplaceMode::rmReplace ? "keep.ans" : "new.ans");
    try {
      WriteFileAtomic(path, "new", mode, &cancel);
      ADD_FAILURE() << "no cancel";
    } catch (const PixmillError& e) {
      EXPECT_EQ(std::string(e.what()), kCanceledMessage);
    }
  }
  // The token belongs to the writes it was handed to: others go on while it is set.
  WriteFileAtomic(dir.File("other.ans"), "other");
  cancel = false;
  // The token is passed by address, so the same variable, now cleared, lets this write through.
  WriteFileAtomic(dir.File("later.ans"), "later", TReplaceMode::rmReplace, &cancel);
  EXPECT_EQ(ReadAll(dir.File("keep.ans")), "the good file");
  // new.ans is absent: the cancelled write created nothing.
  EXPECT_EQ(dir.Entries(), (std::vector<std::string>{"keep.ans", "later.ans", "other.ans"}));
}

}  // namespace
}  // namespace pixmill
