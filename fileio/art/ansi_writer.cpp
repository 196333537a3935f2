/*
 * Encodes a cell grid as ANSI bytes and saves them, with an optional SAUCE trailer and a copy of
 * the source picture. EncodeAnsiContent builds the picture, EncodeAnsi appends the metadata, and
 * SaveAnsiFileEx writes the result before it tries the copy, so a failed copy does not cost the
 * user the art file. Errors of the art file travel up as exceptions, while CopySourceImage turns
 * copy errors into a result code and a reason.
 */
#include "fileio/art/ansi_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "fileio/atomic_file.h"

namespace pixmill {
namespace {

// DOS colour order (black, blue, green, cyan, red, magenta, brown, grey) to the ANSI colour digit.
constexpr std::array<int, 8> kAnsiColor{0, 4, 2, 6, 1, 5, 3, 7};

constexpr const char* kReset = "\x1b[0m";
constexpr const char* kClearHome = "\x1b[2J\x1b[H";

// Control characters (including ESC, CR, LF and 0x1A) and DEL never reach the file.
constexpr uint8_t OutputChar(uint8_t ch) {
  // A space stands in for the character, so the cells after it keep their columns.
  return (ch < 0x20 || ch == 0x7F) ? 0x20 : ch;
}

// Only light grey on black counts as blank: trimming a space with a coloured background would lose
// visible colour. Control characters count as spaces here because they are written as spaces.
constexpr bool IsBlank(const TCell& c) {
  return OutputChar(c.Ch) == 0x20 && c.Attr == 0x07;
}

// Last column to write, or -1 when the row has nothing to write.
int LastColumn(const TCell* row, bool trim) {
  if (!trim) return kCellCols - 1;
  int last = kCellCols - 1;
  while (last >= 0 && IsBlank(row[last])) --last;
  return last;
}

// Digits are produced lowest first and written out backwards. The number must not be negative and
// may have at most 8 digits; the colour codes passed here lie between 30 and 47.
void AppendNumber(std::string& out, int v) {
  char buf[8];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v > 0);
  while (n > 0) out.push_back(buf[--n]);
}

// Reset, then bold and blink as needed, then foreground and background.
void AppendSgr(std::string& out, bool bright, bool blinkBg, int fgIndex, int bgIndex) {
  // The leading 0 switches off an earlier bold or blink, so no separate off codes are needed.
  // Bright with foreground 4 and background 1 gives ESC[0;1;31;44m.
  out += "\x1b[0";
  if (bright) out += ";1";
  if (blinkBg) out += ";5";
  out.push_back(';');
  AppendNumber(out, 30 + kAnsiColor[static_cast<size_t>(fgIndex)]);
  out.push_back(';');
  AppendNumber(out, 40 + kAnsiColor[static_cast<size_t>(bgIndex)]);
  out.push_back('m');
}

const char* LineEndingBytes(TAnsiLineEnding e) {
  switch (e) {
    case TAnsiLineEnding::aleCR:
      return "\r";
    case TAnsiLineEnding::aleCRLF:
      return "\r\n";
    case TAnsiLineEnding::aleLF:
      return "\n";
  }
  return "\n";
}

std::string FolderWithSlash(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A file opened for reading, closed with the object; only a regular file is opened.
class TReadFile {
 public:
  explicit TReadFile(const std::string& path) : path_(path) {
    // O_NONBLOCK keeps the open from hanging on a named pipe without a writer, before the check
    // below can reject it.
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) throw PixmillError("Cannot open file \"" + path + "\": " + std::strerror(errno));
    struct stat st {};
    // The check is made on the open descriptor, so it concerns the very file that will be read.
    // The descriptor is closed by hand because a constructor that throws never runs the
    // destructor.
    if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd_);
      throw PixmillError("Not a regular file: " + path);
    }
  }
  ~TReadFile() { ::close(fd_); }
  // A copy would close the same descriptor twice.
  TReadFile(const TReadFile&) = delete;
  TReadFile& operator=(const TReadFile&) = delete;

  // Fills `buf` as far as the file goes; returns the bytes read (fewer only at the end).
  size_t Read(std::array<char, 65536>& buf) {
    size_t got = 0;
    // read() may return less than was asked for before the end. Looping until the buffer is full
    // makes a short count mean end of file, which SameContent and CopyFileNoReplace rely on to
    // stop.
    while (got < buf.size()) {
      const ssize_t n = ::read(fd_, buf.data() + got, buf.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) throw PixmillError("Cannot read file \"" + path_ + "\": " + std::strerror(errno));
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    return got;
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// True when the two files have the same bytes. Throws on read errors.
bool SameContent(const std::string& a, const std::string& b) {
  TReadFile fa(a), fb(b);
  std::array<char, 65536> ba{}, bb{};
  for (;;) {
    const size_t na = fa.Read(ba), nb = fb.Read(bb);
    // Both buffers are filled as far as possible, so unequal counts mean unequal lengths. The
    // count is compared first, which keeps memcmp within bytes read from both files.
    if (na != nb || std::memcmp(ba.data(), bb.data(), na) != 0) return false;
    // A length that is an exact multiple of 65536 takes one more round, in which both files give 0
    // bytes.
    if (na < ba.size()) return true;
  }
}

void CopyFileNoReplace(const std::string& source, const std::string& target, TWriteCancel cancel) {
  // The source is opened first, so an unreadable picture fails before a target is begun.
  TReadFile in(source);
  TAtomicFile out(target, TReplaceMode::rmNoReplace, cancel);
  std::array<char, 65536> buf{};
  for (;;) {
    const size_t n = in.Read(buf);
    out.Write(buf.data(), n);
    if (n < buf.size()) break;
  }
  out.Commit();
}

TSourceCopyResult CopySourceImage(const std::string& outputFileName, const std::string& source, std::string& why,
                                  TWriteCancel cancel) {
  if (!SourceImageExists(source)) {
    why = "the source picture \"" + source + "\" does not exist";
    return TSourceCopyResult::scNoSource;
  }
  const std::string target = SourceCopyName(outputFileName, source);
  const std::string differs = "a different file named \"" + FileNameOnly(target) + "\" is already there";
  try {
    if (target == source) return TSourceCopyResult::scSameFile;
    std::error_code ec;
    // This finds the same file under another path or through a link. A missing target sets ec
    // instead of throwing, and the code goes on to the copy.
    if (std::filesystem::equivalent(target, source, ec) && !ec) return TSourceCopyResult::scSameFile;
    struct stat st {};
    // lstat does not follow links, so even a dangling link counts as a taken name. A link that
    // does not lead to the source is reported as different without comparing contents.
    if (::lstat(target.c_str(), &st) == 0) {
      if (S_ISREG(st.st_mode) && SameContent(source, target)) return TSourceCopyResult::scAlreadyThere;
      why = differs;
      return TSourceCopyResult::scTargetDiffers;
    }
    CopyFileNoReplace(source, target, cancel);
    return TSourceCopyResult::scCopied;
  } catch (const std::exception& e) {
    // A file of that name that appeared meanwhile is kept as well.
    struct stat st {};
    // Read errors from SameContent arrive here too; the target normally still exists then, so they
    // are reported as scTargetDiffers.
    const bool appeared = ::lstat(target.c_str(), &st) == 0;
    why = appeared ? differs : e.what();
    return appeared ? TSourceCopyResult::scTargetDiffers : TSourceCopyResult::scFailed;
  }
}

}  // namespace

std::string SourceCopyName(const std::string& outputFileName, const std::string& sourceImagePath) {
  const std::string out = FileNameOnly(outputFileName);
  const size_t outDot = out.rfind('.');
  // A dot in first place starts a hidden file's name, not an extension: output ".art" with picture
  // "a.png" gives ".art_source.png".
  const std::string stem = outDot == std::string::npos || outDot == 0 ? out : out.substr(0, outDot);
  const std::string src = FileNameOnly(sourceImagePath);
  const size_t srcDot = src.rfind('.');
  const std::string ext = srcDot == std::string::npos || srcDot == 0 ? std::string() : src.substr(srcDot);
  return FolderWithSlash(outputFileName) + stem + "_source" + ext;
}

std::string EncodeAnsiContent(const TCellArray& cells, const TAnsiExportOptions& o) {
  std::string out;
  if (cells.size() < static_cast<size_t>(kCellCols)) return out;
  // The division rounds down, so cells after the last whole row are not written.
  const size_t rows = cells.size() / kCellCols;
  const char* eol = LineEndingBytes(o.LineEnding);
  out.reserve(rows * (kCellCols + 16) + 32);
  out += kReset;
  if (o.ClearScreen) out += kClearHome;
  for (size_t r = 0; r < rows; ++r) {
    const TCell* row = cells.data() + r * kCellCols;
    const int last = LastColumn(row, o.TrimTrailingSpaces);
    // Each row ends with a reset, so its first cell must set the colours again; -1 equals no real
    // key.
    int lastKey = -1;
    for (int c = 0; c <= last; ++c) {
      const int fg = row[c].Attr & 15;
      const int bg = (row[c].Attr >> 4) & 15;
      const bool bright = fg >= 8;
      // Without iCE colours the bright bit of the background is dropped: background 12 is written
      // as 4.
      const bool blinkBg = bg >= 8 && o.IceColors;
      const int fgIndex = fg & 7;
      const int bgIndex = bg & 7;
      // The key holds just what AppendSgr would write, so a run of equal keys shares one sequence.
      // The colour part is at most 7 * 16 + 7 = 119 and cannot reach the flags at 256 and 512.
      // Without iCE, attributes 0x17 and 0x97 both give 23.
      const int key = (blinkBg ? 512 : 0) + (bright ? 256 : 0) + bgIndex * 16 + fgIndex;
      if (key != lastKey) {
        AppendSgr(out, bright, blinkBg, fgIndex, bgIndex);
        lastKey = key;
      }
      out.push_back(static_cast<char>(OutputChar(row[c].Ch)));
    }
    // Resetting before the line ending keeps a coloured background from spreading into the next
    // row.
    out += kReset;
    // The cursor has already wrapped after the 80th character.
    if (last < kCellCols - 1 || o.Terminal) out += eol;
  }
  out += kReset;
  return out;
}

std::string EncodeAnsi(const TCellArray& cells, const TAnsiExportOptions& o, const std::string& outputFileName,
                       const std::string& sourceImagePath, const std::string& sauceDate) {
  std::string out = EncodeAnsiContent(cells, o);
  if (out.empty() || !o.AddSauce) return out;
  TSauceFields f = SauceTextFields(o.Title, o.Author, o.Group, outputFileName, sauceDate);
  // The size is taken before the end-of-file byte and the metadata are appended, so it covers the
  // picture alone. Size and row count are clamped to their fields instead of wrapping round.
  f.FileSize = static_cast<uint32_t>(std::min<size_t>(out.size(), UINT32_MAX));
  f.Rows = static_cast<uint16_t>(std::min<size_t>(cells.size() / kCellCols, UINT16_MAX));
  // This flag goes into the record and also decides whether the COMNT block is written, so the two
  // always agree.
  f.HasComment = o.AddSourceComment && SourceImageExists(sourceImagePath);
  f.IceColors = o.IceColors;
  out.push_back(kSauceEofByte);
  if (f.HasComment) out += EncodeComntBlock(sourceImagePath);
  out += EncodeSauceRecord(f);
  return out;
}

std::string SaveAnsiFileEx(const std::string& fileName, const TCellArray& cells, const TAnsiExportOptions& o,
                           const std::string& sourceImagePath, TWriteCancel cancel) {
  if (cells.size() < static_cast<size_t>(kCellCols)) return {};
  WriteFileAtomic(fileName, EncodeAnsi(cells, o, fileName, sourceImagePath), TReplaceMode::rmReplace, cancel);
  if (!o.CopySourceImage) return {};
  std::string reason;
  switch (CopySourceImageBeside(fileName, sourceImagePath, &reason, cancel)) {
    case TSourceCopyResult::scCopied:
    case TSourceCopyResult::scSameFile:
    case TSourceCopyResult::scAlreadyThere:
      return {};
    default:
      return reason;
  }
}

void SaveAnsiFile(const std::string& fileName, const TCellArray& cells, bool iceColors,
                  const std::string& sourceImagePath) {
  TAnsiExportOptions o = DefaultAnsiExportOptions(fileName, sourceImagePath);
  o.IceColors = iceColors;
  // The copy is requested only when there is a picture. A reason for a failed copy is dropped
  // here; callers that want to show it need SaveAnsiFileEx.
  o.CopySourceImage = SourceImageExists(sourceImagePath);
  (void)SaveAnsiFileEx(fileName, cells, o, sourceImagePath);
}

TSourceCopyResult CopySourceImageBeside(const std::string& outputFileName, const std::string& sourceImagePath,
                                        std::string* reason, TWriteCancel cancel) {
  std::string why;
  const TSourceCopyResult r = CopySourceImage(outputFileName, sourceImagePath, why, cancel);
  // The text is assigned on success too, which clears whatever the caller's string held before.
  if (reason != nullptr) *reason = why;
  return r;
}

}  // namespace pixmill
