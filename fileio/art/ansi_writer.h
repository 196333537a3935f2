// Writing a cell buffer as an ANSI file (SGR colours, iCE, COMNT, SAUCE) or as a TheDraw BIN file.
//
// The Encode* functions build the bytes in memory (for the command line, which may post-process them for a
// terminal); the Save* functions write them to disk through WriteFileAtomic, so a failed save never leaves a
// truncated file. Failures raise PixmillError with a message naming the file and the system's reason.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"
#include "fileio/art/ansi_export_opts.h"
#include "fileio/atomic_file.h"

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

// The ANSI content alone: reset, [clear + home], the rows, the final reset. Empty when fewer than 80 cells.
// A row written up to its 80th column gets no line ending unless `o.Terminal` is set: viewers wrap the cursor right
// after the 80th character, and a line ending there would show as an extra empty row.
std::string EncodeAnsiContent(const TCellArray& cells, const TAnsiExportOptions& o);

// The whole ANSI file: the content, and with AddSauce the end-of-file byte 0x1A, the COMNT block (when
// AddSourceComment is on and the source picture exists) and the SAUCE record. `sauceDate` empty = today.
// Empty when fewer than 80 cells.
std::string EncodeAnsi(const TCellArray& cells, const TAnsiExportOptions& o, const std::string& outputFileName,
                       const std::string& sourceImagePath, const std::string& sauceDate = {});

// The cell buffer's bytes: character then attribute for every cell, no header.
std::string EncodeBin(const TCellArray& cells);

// Writes the BIN file (an empty buffer gives an empty file).
void SaveBinFile(const std::string& fileName, const TCellArray& cells, TWriteCancel cancel = nullptr);

// Writes the ANSI file; with fewer than 80 cells nothing is done. Then, when o.CopySourceImage is on, copies the
// source picture beside the output file (CopySourceImageBeside). Returns why that copy was not made (a different
// file of the name is there, the disk is full, ...); "" when it was made, was already there, or was not asked for.
// The ANSI file's own failures raise PixmillError; the copy's never do.
std::string SaveAnsiFileEx(const std::string& fileName, const TCellArray& cells, const TAnsiExportOptions& o,
                           const std::string& sourceImagePath, TWriteCancel cancel = nullptr);

// SaveAnsiFileEx with the defaults for this file and source, IceColors from `iceColors`.
void SaveAnsiFile(const std::string& fileName, const TCellArray& cells, bool iceColors,
                  const std::string& sourceImagePath);

enum class TSourceCopyResult {
  scCopied,         // the picture was copied beside the output file
  scNoSource,       // no source path, or the file does not exist
  scSameFile,       // the picture already lies in the output folder (it is the target itself)
  scAlreadyThere,   // a file of that name with the same content is already there
  scTargetDiffers,  // a different file of that name is there: it is kept, nothing is copied
  scFailed,         // reading or writing failed; nothing was left behind
};

// The name of the source picture's copy beside `outputFileName`: the output's name without its last extension,
// then "_source" and the picture's extension ("art/cat.ans" + "pics/photo.JPG" -> "art/cat_source.JPG").
std::string SourceCopyName(const std::string& outputFileName, const std::string& sourceImagePath);

// Copies the source picture into the folder of `outputFileName` under SourceCopyName. Never replaces an
// existing file, never raises. `reason` (when given) gets why no copy was made for scNoSource,
// scTargetDiffers and scFailed (for example "Cannot write file \"...\": No space left on device").
TSourceCopyResult CopySourceImageBeside(const std::string& outputFileName, const std::string& sourceImagePath,
                                        std::string* reason = nullptr, TWriteCancel cancel = nullptr);

}  // namespace pixmill
