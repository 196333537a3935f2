// SAUCE, the metadata record at the end of a text-mode art file, and the COMNT block before it: written by the
// ANSI and XBIN writers, skipped by the readers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/types.h"

namespace pixmill {

// The end-of-file byte written between the content and the COMNT block / SAUCE record.
inline constexpr char kSauceEofByte = 0x1A;
inline constexpr size_t kSauceRecordSize = 128;
inline constexpr size_t kComntLineSize = 64;

// The fields of a SAUCE record that vary; the rest (ID, version, zero TInfo3/TInfo4 and TInfoS) is fixed.
// The defaults describe an 80-column ANSI file.
struct TSauceFields {
  std::string Title;           // cut to 35 bytes, space padded
  std::string Author;          // cut to 20 bytes, space padded
  std::string Group;           // cut to 20 bytes, space padded
  std::string Date;            // "yyyymmdd", cut to 8 bytes
  uint32_t FileSize = 0;       // bytes of content before the end-of-file byte
  uint8_t DataType = 1;        // 1 character, 6 XBin
  uint8_t FileType = 1;        // 1 ANSI (0 for XBin)
  uint16_t Width = kCellCols;  // TInfo1: columns (0 where the data type does not use it)
  uint16_t Rows = 0;           // TInfo2
  bool HasComment = false;
  bool IceColors = false;  // TFlags bit 0
};

// The text fields of a record with the writer's fallbacks: an empty title becomes the output file's name without
// folder and last extension ("ANSI" when that is empty too), an empty author "pixmill_gui", an empty group
// "Korvel"; an empty date today's.
TSauceFields SauceTextFields(const std::string& title, const std::string& author, const std::string& group,
                             const std::string& outputFileName, const std::string& sauceDate);

// The 128-byte SAUCE record.
std::string EncodeSauceRecord(const TSauceFields& f);

// "COMNT" followed by the 64-byte line "SOURCE: <file name of the picture>" (cut to 64 bytes, space padded).
std::string EncodeComntBlock(const std::string& sourceImagePath);

// Today's local date as "yyyymmdd".
std::string SauceDateToday();

// The bytes of an art file without its trailing metadata: a SAUCE record, the COMNT block
// before it and the one 0x1A before them. Other bytes are returned unchanged.
std::string_view ArtPictureBytes(std::string_view bytes);

}  // namespace pixmill
