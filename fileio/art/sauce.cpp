/*
 * Builds the metadata that ends an art file as byte strings, and finds where the picture stops
 * when such a file is read back. SauceTextFields supplies the text fields with their fallbacks,
 * the caller sets size and type, and EncodeSauceRecord lays them out at fixed offsets.
 * ArtPictureBytes relies on those same offsets, working backwards from the end.
 */
#include "fileio/art/sauce.h"

#include <algorithm>
#include <ctime>

#include "fileio/art/ansi_export_opts.h"

namespace pixmill {

namespace {

// Appends exactly width bytes whatever the text's length, which keeps later fields at their
// offsets.
void AppendField(std::string& out, const std::string& text, size_t width) {
  const size_t n = std::min(text.size(), width);
  out.append(text, 0, n);
  out.append(width - n, ' ');
}

void AppendLE(std::string& out, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

}  // namespace

std::string SauceDateToday() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &tm);
  return buf;
}

std::string EncodeComntBlock(const std::string& sourceImagePath) {
  std::string out = "COMNT";
  AppendField(out, "SOURCE: " + FileNameOnly(sourceImagePath), kComntLineSize);
  return out;
}

std::string EncodeSauceRecord(const TSauceFields& f) {
  // The widths add up to 128: 104 bytes up to the comment count, two flag bytes, then 22 zeros.
  std::string out;
  out.reserve(kSauceRecordSize);
  out += "SAUCE00";
  AppendField(out, f.Title, 35);
  AppendField(out, f.Author, 20);
  AppendField(out, f.Group, 20);
  AppendField(out, f.Date, 8);
  AppendLE(out, f.FileSize, 4);
  out.push_back(static_cast<char>(f.DataType));
  out.push_back(static_cast<char>(f.FileType));
  AppendLE(out, f.Width, 2);
  AppendLE(out, f.Rows, 2);
  AppendLE(out, 0, 2);
  AppendLE(out, 0, 2);
  out.push_back(f.HasComment ? 1 : 0);
  out.push_back(f.IceColors ? 1 : 0);
  out.append(22, '\0');
  return out;
}

TSauceFields SauceTextFields(const std::string& title, const std::string& author, const std::string& group,
                             const std::string& outputFileName, const std::string& sauceDate) {
  TSauceFields f;
  f.Title = title.empty() ? AnsiTitleFromFileName(outputFileName) : title;
  f.Author = author.empty() ? std::string("pixmill_gui") : author;
  f.Group = group.empty() ? std::string("Korvel") : group;
  f.Date = sauceDate.empty() ? SauceDateToday() : sauceDate;
  return f;
}

std::string_view ArtPictureBytes(std::string_view bytes) {
  constexpr size_t kRecord = 128;
  constexpr size_t kCommentsAt = 104;
  constexpr size_t kComntLine = 64;
  if (bytes.size() < kRecord) return bytes;
  size_t end = bytes.size() - kRecord;
  if (bytes.substr(end, 7) != "SAUCE00") return bytes;
  const size_t comments = static_cast<uint8_t>(bytes[end + kCommentsAt]);
  const size_t block = 5 + kComntLine * comments;
  // With one comment the block is 5 + 64 = 69 bytes. A count without a matching COMNT block in
  // front leaves those bytes in the picture.
  if (comments > 0 && block <= end && bytes.substr(end - block, 5) == "COMNT") end -= block;
  if (end > 0 && bytes[end - 1] == 0x1A) --end;
  return bytes.substr(0, end);
}

}  // namespace pixmill
