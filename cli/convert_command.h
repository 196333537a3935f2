// "pixmill convert": one picture to ANSI, BIN, XBIN or a PNG picture of the cells.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/options_builder.h"
#include "app/render.h"
#include "app/settings.h"
#include "cli/cli_settings.h"
#include "fileio/art/ansi_export_opts.h"
#include "fileio/preview_image.h"
#include "fileio/art/xbin_writer.h"
#include "learn/engine.h"

namespace pixmill::cli {

struct TConvertArgs {
  std::vector<std::string> Inputs;  // as given; one, or many for a batch
  std::string Input;                // the picture of a single conversion
  std::string Output;               // "-" = ANSI on standard output; a folder for a batch
  std::string Format;               // batch: the output kind ("ans", "bin", "png"); "" = ans
  int Jobs = 0;                     // batch: pictures converted at once; 0 = one per core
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
  bool Best = false;          // try the best-match candidates and keep the closest rendering
};

// Declares the learnt-style options (--lab, --korvel-style, --patchbook, --shader-profile,
// --korvel-report).
void AddLearntStyleOptions(CLI::App& cmd, TConvertArgs& args);

// The output kinds, by the output name's extension.
enum class TOutputKind { Ansi, Bin, Xbin, Png, StdoutAnsi };

// Kind of the output name, or a TUsageError for an extension that names none.
TOutputKind OutputKindOf(const std::string& output);

using TWarnFn = std::function<void(const std::string&)>;

// Everything a conversion needs besides its picture: the settings and an engine holding the learnt
// styles they name.
struct TPreparedConvert {
  TEngine Engine;
  Settings S;
  std::optional<TCropBox> Crop;
  TPreMatchCache PreMatch;
};

// Reads the presets and learnt styles the arguments name into `p` (PixmillError for one that cannot be
// read, TUsageError for a bad option); warnings go to `warn`.
void PrepareConvert(const TConvertArgs& a, TPreparedConvert& p, const TWarnFn& warn);

// Loads `input` and renders it with the prepared settings (app::RenderPicture; progress, cancel, report
// and warnings as the hooks ask). Raises PixmillError for a picture that cannot be read or converted.
TRendered ConvertPicture(TPreparedConvert& p, TRenderHooks hooks, const std::string& input);

// Loads a.Input and renders it with every best-match candidate over the prepared settings
// (app::BestMatch, on `threads` threads, 0 = one per core), and returns the rendering closest to the
// picture. The hooks give the progress callback, the cancel token and the warnings; `kept` receives a
// line naming the candidate kept and its figures.
TRendered ConvertBestMatch(const TConvertArgs& a, TPreparedConvert& p, TRenderHooks hooks, std::string& kept,
                           unsigned threads = 0);

// Writes the cells in the output's form (a.Input names the source picture, a.Output the file).
void WriteOutput(const TConvertArgs& a, TOutputKind kind, const TRendered& c, const TWarnFn& warn);

// Exit status of a run: 0 done, 1 a file or the conversion failed. Usage errors are raised as
// TUsageError; a cancel (Ctrl+C or SIGTERM before the output is in place) as PixmillError(kCanceledMessage).
int RunConvert(const TConvertArgs& args);

}  // namespace pixmill::cli
