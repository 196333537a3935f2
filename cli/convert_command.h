// "pixmill convert": one picture to ANSI, BIN, XBIN or a PNG picture of the cells.
#pragma once

#include <optional>
#include <string>

#include "cli/cli_settings.h"
#include "fileio/ansi_export_opts.h"

namespace pixmill::cli {

struct TConvertArgs {
  std::string Input;
  std::string Output;  // "-" = ANSI on standard output
  bool Utf8 = false;
  bool Quiet = false;
  // ANSI export
  std::optional<std::string> Title, Author, Group;
  bool NoSauce = false, NoComment = false, NoTrim = false, NoClearScreen = false, CopySource = false;
  bool XbinFont = false;   // XBIN: include the 8x16 font
  std::string LineEnding;  // "", "cr", "crlf", "lf"
  TSettingsArgs Settings;
  // Learnt styles
  std::string Lab;            // AnsiLab preset (.ansilab.json), applied after --preset
  std::string KorvelStyle;    // Korvelshade style file (.korvel.json)
  std::string Patchbook;      // patch book (.pch)
  std::string ShaderProfile;  // shader profile name
  bool KorvelReport = false;  // the render report on standard error
};

// Declares the learnt-style options (--lab, --korvel-style, --patchbook, --shader-profile,
// --korvel-report).
void AddLearntStyleOptions(CLI::App& cmd, TConvertArgs& args);

// The output kinds, by the output name's extension.
enum class TOutputKind { Ansi, Bin, Xbin, Png, StdoutAnsi };

// Kind of the output name, or a TUsageError for an extension that names none.
TOutputKind OutputKindOf(const std::string& output);

// Exit status of a run: 0 done, 1 a file or the conversion failed. Usage errors are raised as
// TUsageError; a cancel (Ctrl+C or SIGTERM before the output is in place) as PixmillError(kCanceledMessage).
int RunConvert(const TConvertArgs& args);

}  // namespace pixmill::cli
