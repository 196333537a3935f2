// The options of one ANSI export and their defaults.
#pragma once

#include <cstdint>
#include <string>

namespace pixmill {

// Bytes written at the end of each row.
enum class TAnsiLineEnding : int32_t { aleCR = 0, aleCRLF = 1, aleLF = 2 };

// One value per save, filled by DefaultAnsiExportOptions and edited by the export dialog (or the command line).
// Text fields are byte strings and are written byte for byte.
struct TAnsiExportOptions {
  bool TrimTrailingSpaces = true;  // drop blank cells (space on 0x07) at the right end of each row
  bool ClearScreen = true;         // write ESC[2J ESC[H after the first reset
  TAnsiLineEnding LineEnding = TAnsiLineEnding::aleLF;
  bool AddSauce = true;        // append the end-of-file byte, the COMNT block (if any) and the SAUCE record
  std::string Title = "ANSI";  // SAUCE title
  std::string Author = "vezodivoz";
  std::string Group = "Vantor";
  bool AddSourceComment = true;  // COMNT block "SOURCE: <picture file name>"
  bool IceColors = true;         // bright backgrounds through the blink attribute; SAUCE flag bit 0
  bool CopySourceImage = false;  // copy the source picture beside the output file
  // The bytes go to a terminal (standard output) rather than to a viewer that wraps after the 80th column:
  // every row then ends with its line ending, even a row written up to the last column.
  bool Terminal = false;
};

// The defaults for saving to `outputFileName` from the picture `sourceImagePath` (may be empty): the title is the
// output file name without folder and last extension ("ANSI" when that is empty); CopySourceImage is true only
// when the source path names an existing file.
TAnsiExportOptions DefaultAnsiExportOptions(const std::string& outputFileName, const std::string& sourceImagePath);

// The file name of `path` without its folder and without its last extension; "ANSI" when that is empty.
std::string AnsiTitleFromFileName(const std::string& path);

// The file name of `path` without its folder.
std::string FileNameOnly(const std::string& path);

// True when `path` is not empty and names an existing regular file (or a link to one).
bool SourceImageExists(const std::string& path);

}  // namespace pixmill
