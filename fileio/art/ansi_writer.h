// Writing a cell buffer as an ANSI file (SGR colours, iCE, COMNT, SAUCE).
//
// The Encode* functions build the bytes in memory (for the command line, which may post-process them for a
// terminal); the Save* functions write them to disk through WriteFileAtomic, so a failed save never leaves a
// truncated file. Failures raise PixmillError with a message naming the file and the system's reason.
#pragma once

#include <cstdint>
#include <string>

#include "core/types.h"
#include "fileio/art/ansi_export_opts.h"
#include "fileio/art/sauce.h"
#include "fileio/atomic_file.h"

namespace pixmill {

// The ANSI content alone: reset, [clear + home], the rows, the final reset. Empty when fewer than 80 cells.
// A row written up to its 80th column gets no line ending unless `o.Terminal` is set: viewers wrap the cursor right
// after the 80th character, and a line ending there would show as an extra empty row.
std::string EncodeAnsiContent(const TCellArray& cells, const TAnsiExportOptions& o);

// The whole ANSI file: the content, and with AddSauce the end-of-file byte 0x1A, the COMNT block (when
// AddSourceComment is on and the source picture exists) and the SAUCE record. `sauceDate` empty = today.
// Empty when fewer than 80 cells.
std::string EncodeAnsi(const TCellArray& cells, const TAnsiExportOptions& o, const std::string& outputFileName,
                       const std::string& sourceImagePath, const std::string& sauceDate = {});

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
