/*
 * Converts one picture from the parsed arguments to a written file or to standard output, and
 * provides the steps that a batch uses too. PrepareConvert loads settings and learnt styles into a
 * TPreparedConvert, ConvertPicture renders a picture with it, and WriteOutput encodes the cells in
 * the format that OutputKindOf read from the output name. Preparation has to come first, since the
 * rendering uses the engine and pre-match state it leaves behind. RunConvert strings these
 * together for a single picture, with a progress bar and cancel support.
 */
#include "cli/convert_command.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "app/folders.h"
#include "app/lab_build.h"
#include "app/options_builder.h"
#include "app/render.h"
#include "cli/cp437_text.h"
#include "cli/interrupt.h"
#include "cli/output_place.h"
#include "cli/progress_bar.h"
#include "convert/convert_image.h"
#include "fileio/art/ansi_writer.h"
#include "fileio/art/bin_file.h"
#include "fileio/art/xbin_writer.h"
#include "fileio/atomic_file.h"
#include "fileio/hex_palette.h"
#include "fileio/image_loader.h"
#include "fileio/image_png.h"
#include "fileio/preview_image.h"
#include "learn/korvel_library.h"
#include "learn/patch_book.h"

namespace pixmill::cli {

namespace {

std::string LowerExt(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext;
}

// An empty text means the option was not given and yields `def`. RunConvert also calls this just
// for its exception and ignores the result.
TAnsiLineEnding LineEndingOf(const std::string& text, TAnsiLineEnding def) {
  if (text.empty()) return def;
  if (text == "cr") return TAnsiLineEnding::aleCR;
  if (text == "crlf") return TAnsiLineEnding::aleCRLF;
  if (text == "lf") return TAnsiLineEnding::aleLF;
  throw TUsageError("--line-ending takes cr, crlf or lf; got \"" + text + "\"");
}

// Starts from the defaults for these two names and replaces only what the arguments give.
// `iceColors` comes from the finished rendering, so the file matches the cells and not merely the
// requested setting.
TAnsiExportOptions ExportOptions(const TConvertArgs& a, const std::string& outputName, bool iceColors) {
  TAnsiExportOptions o = DefaultAnsiExportOptions(outputName, a.Input);
  o.IceColors = iceColors;
  if (a.Title) o.Title = *a.Title;
  if (a.Author) o.Author = *a.Author;
  if (a.Group) o.Group = *a.Group;
  if (a.NoSauce) o.AddSauce = false;
  if (a.NoComment) o.AddSourceComment = false;
  if (a.NoTrim) o.TrimTrailingSpaces = false;
  if (a.NoClearScreen) o.ClearScreen = false;
  o.LineEnding = LineEndingOf(a.LineEnding, o.LineEnding);
  o.CopySourceImage = a.CopySource;
  return o;
}

TXbinExportOptions XbinOptions(const TConvertArgs& a, bool iceColors) {
  TXbinExportOptions o = DefaultXbinExportOptions(a.Output);
  o.IceColors = iceColors;
  o.IncludeFont = a.XbinFont;
  if (a.Title) o.Title = *a.Title;
  if (a.Author) o.Author = *a.Author;
  if (a.Group) o.Group = *a.Group;
  if (a.NoSauce) o.AddSauce = false;
  return o;
}

// Fails early, before a long conversion, when the output cannot be written where it is named.
void CheckPlaces(const TConvertArgs& a, TOutputKind kind) {
  if (kind == TOutputKind::StdoutAnsi) return;
  namespace fs = std::filesystem;
  std::error_code ec;
  CheckOutputPlace(a.Output);
  // equivalent compares the files and not the path texts, so another spelling or a link to the
  // input is caught. An output that does not exist yet cannot be the input.
  if (fs::exists(a.Input, ec) && fs::exists(a.Output, ec) && fs::equivalent(a.Input, a.Output, ec)) {
    throw TUsageError("the output \"" + a.Output + "\" is the input picture");
  }
}

void Warn(const TConvertArgs& a, const std::string& message) {
  if (!a.Quiet) std::fprintf(stderr, "pixmill: warning: %s\n", message.c_str());
}

// Writes all bytes or throws. The caller sets SIGPIPE aside here so that a reader which closes the
// pipe early, as `head` does, causes a write error with a message instead of killing the process.
void WriteStdout(const std::string& bytes) {
  ::signal(SIGPIPE, SIG_IGN);
  // write() bypasses the stdio buffer, so text already waiting in stdout must go out first to keep
  // its place.
  std::fflush(stdout);
  size_t done = 0;
  while (done < bytes.size()) {
    // A pipe may take only part of the data, so `done` moves on by what was really written and the
    // loop sends the rest.
    ssize_t n = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
    // A signal interrupted the call before anything was written; the same bytes are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw PixmillError(std::string("Cannot write to standard output: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

// The settings with what they load into the engine: a preset's shader profile and style file,
// then the AnsiLab preset (between the preset and the --set options, so explicit options win).
Settings BuildEngineSettings(const TConvertArgs& a, TEngine& engine, std::optional<TCropBox>& crop,
                             const TWarnFn& warn) {
  // Shader profiles come from the program's folder only when something names one.
  if (!a.Settings.Preset.empty() || !a.Lab.empty() || !a.ShaderProfile.empty()) {
    engine.Shader.SetFolder(AppConfigFolder() + "styles/");
    // `quiet` is captured by value because the sink stays in the engine after this function has
    // returned.
    engine.Shader.SetWarningSink([quiet = a.Quiet](const std::string& m) {
      if (!quiet) std::fprintf(stderr, "pixmill: warning: %s\n", m.c_str());
    });
  }
  TBuildSettingsHooks hooks;
  hooks.PresetHooks = EngineSettingsHooks(engine, warn);
  if (!a.Lab.empty()) {
    // The references captured here are used only while BuildSettings runs below, so they stay
    // valid.
    hooks.AfterPreset = [&a, &engine, &warn](Settings& s) {
      TLabApplyResult r;
      try {
        r = ApplyLabPreset(engine, a.Lab, s, DefaultLabFolders(false), EngineSettingsHooks(engine, warn));
      } catch (const PixmillError& e) {
        throw PixmillError("Cannot apply AnsiLab preset \"" + a.Lab + "\": " + e.what());
      }
      for (const std::string& w : r.Warnings) warn("AnsiLab preset \"" + a.Lab + "\": " + w);
    };
  }
  return BuildSettings(a.Settings, crop, hooks);
}

// The explicit learnt-style options, over whatever the presets loaded.
void LoadLearntStyles(const TConvertArgs& a, TEngine& engine, Settings& s) {
  if (!a.ShaderProfile.empty()) {
    try {
      // A name that is neither built in nor in the styles folder would quietly convert without a profile.
      const std::vector<std::string> names = engine.Shader.ProfileNames();
      const std::string wanted = NormalizeShaderProfileName(a.ShaderProfile);
      // Only well-formed but unknown names are caught here, with a list of the known ones. A
      // malformed name goes on to SelectShaderProfile.
      if (IsValidShaderProfileName(wanted) && std::find(names.begin(), names.end(), wanted) == names.end()) {
        std::string known;
        for (const std::string& n : names) known += (known.empty() ? "" : ", ") + n;
        throw PixmillError("no profile named \"" + wanted + "\" (there are: " + known + ")");
      }
      engine.Shader.SelectShaderProfile(a.ShaderProfile);
    } catch (const PixmillError& e) {
      throw TUsageError(std::string("--shader-profile: ") + e.what());
    }
    // Takes the name from the engine after the selection, so the settings and the engine agree on
    // the profile.
    s.ShaderProfile = engine.Shader.CurrentShaderProfileName();
  }
  if (!a.KorvelStyle.empty()) {
    bool loaded = false;
    // The loader can fail by returning false or by throwing; both end in the same message with the
    // file name.
    try {
      loaded = LoadKorvelStyle(engine.Korvel, a.KorvelStyle);
    } catch (const PixmillError&) {
      loaded = false;
    }
    if (!loaded) throw PixmillError("Could not load Korvelshade style: " + a.KorvelStyle);
    // Recorded only after the load succeeded, so the settings do not name a style the engine
    // lacks.
    s.KorvelStyleFile = a.KorvelStyle;
  }
  if (!a.Patchbook.empty()) {
    std::string note;
    if (!LoadPatchbook(engine.Patches, a.Patchbook, &note)) {
      throw PixmillError("Could not load patchbook: " + a.Patchbook);
    }
    if (!note.empty()) Warn(a, note);
    // Has to follow the load, since it works on the blocks of the new book. The switch comes from
    // the settings, so they must be built before this function is called.
    if (s.PatchFilterBlocks) engine.Patches.FilterBlocks();
  }
}

}  // namespace

// As with the settings options, the parser writes into the fields of `a` later, so `a` must live
// until parsing is done.
void AddLearntStyleOptions(CLI::App& cmd, TConvertArgs& a) {
  const std::string g = "Learnt styles";
  cmd.add_option("--lab", a.Lab,
                 "Apply an AnsiLab preset (what \"pixmill learn\" writes): its settings preset, shader profile, "
                 "Korvelshade style and recommendation; after --preset, before --set")
      ->type_name("FILE.ansilab.json")
      ->group(g);
  cmd.add_option("--korvel-style", a.KorvelStyle, "Load a Korvelshade style file for the korvelshade mode")
      ->type_name("FILE.korvel.json")
      ->group(g);
  cmd.add_option("--patchbook", a.Patchbook,
                 "Load a patch book for the PatchStyle pass (switch it on with --set patch.Enable=1)")
      ->type_name("FILE.pch")
      ->group(g);
  cmd.add_option("--shader-profile", a.ShaderProfile, "Use this shader profile (from the program's styles folder)")
      ->type_name("NAME")
      ->group(g);
  cmd.add_flag("--korvel-report", a.KorvelReport, "After a korvelshade conversion, print its report on standard error")
      ->group(g);
}

// Decides by the name alone and without regard to case, so "ART.ANS" is an ANSI file. A name
// without a known extension is a usage error.
TOutputKind OutputKindOf(const std::string& output) {
  if (output == "-") return TOutputKind::StdoutAnsi;
  const std::string ext = LowerExt(output);
  if (ext == ".ans" || ext == ".ansi") return TOutputKind::Ansi;
  if (ext == ".bin") return TOutputKind::Bin;
  if (ext == ".xb") return TOutputKind::Xbin;
  if (ext == ".png") return TOutputKind::Png;
  throw TUsageError("cannot tell the output type of \"" + output +
                    "\": name it .ans, .ansi, .bin, .xb or .png, or - for standard output");
}

// Writes the rendering in the given format. The file writers receive the cancel flag, and failures
// leave here as exceptions, so a normal return means the output was written.
void WriteOutput(const TConvertArgs& a, TOutputKind kind, const TRendered& c, const TWarnFn& warn) {
  const TCellArray& cells = c.Cells;
  const bool ice = c.Ice;
  const TWriteCancel cancel = CancelFlag();  // Ctrl+C up to the last moment keeps an existing file as it was
  switch (kind) {
    case TOutputKind::Ansi: {
      // The returned text is the reason why the source picture was not copied beside the output.
      // The ANSI file itself is written by then, so this is only a warning.
      const std::string notCopied = SaveAnsiFileEx(a.Output, cells, ExportOptions(a, a.Output, ice), a.Input, cancel);
      if (!notCopied.empty()) warn("the source picture \"" + a.Input + "\" was not copied: " + notCopied);
      break;
    }
    case TOutputKind::Bin:
      SaveBinFile(a.Output, cells, cancel);
      break;
    case TOutputKind::Xbin:
      SaveXbinFile(a.Output, cells, c.Palette, XbinOptions(a, ice), cancel);
      break;
    case TOutputKind::Png:
      SavePreviewPng(a.Output, RenderPreviewImage(cells, c.Colors), cancel);
      break;
    case TOutputKind::StdoutAnsi: {
      // Bytes sent to standard output cannot be taken back, so the cancel is checked before the
      // first one.
      if (Canceled()) throw PixmillError(kCanceledMessage);
      // Named after the picture, as a saved file would be.
      const std::string name = std::filesystem::path(a.Input).replace_extension(".ans").string();
      // Uses the name derived from the picture and not "-" for the defaults: pics/cat.png gives
      // pics/cat.ans.
      TAnsiExportOptions o = ExportOptions(a, name, ice);
      // Standard output has no folder in which a copy of the picture could be placed.
      o.CopySourceImage = false;
      // --utf8 counts as a terminal even when the output is piped. Without it, a pipe or a
      // redirected file receives the same encoding as a saved file.
      const bool terminal = a.Utf8 || ::isatty(STDOUT_FILENO) != 0;
      if (terminal) {
        // For a screen: every row ends with a line ending and no SAUCE record follows.
        o.Terminal = true;
        std::string bytes = EncodeAnsiContent(cells, o);
        // Converted after the encoding, since the encoder produces the ANSI bytes that this
        // function translates.
        if (a.Utf8) bytes = AnsiToUtf8(bytes);
        WriteStdout(bytes);
      } else {
        WriteStdout(EncodeAnsi(cells, o, name, a.Input));
      }
      break;
    }
  }
}

// Fills `p` for one or more conversions. The learnt styles come second because their options
// override what the presets loaded and because they read the finished settings.
void PrepareConvert(const TConvertArgs& a, TPreparedConvert& p, const TWarnFn& warn) {
  p.S = BuildEngineSettings(a, p.Engine, p.Crop, warn);  // PixmillError for an unreadable preset
  LoadLearntStyles(a, p.Engine, p.S);
  // The options are built here only to find out early whether the pre-match palette can be read;
  // the rendering gets the filled PreMatch state through its hooks.
  const TConvertOptions options = BuildRenderOptions(p.S, p.Crop, p.PreMatch);
  // A palette named on the command line must work, so an unreadable one is an error. One that only
  // a preset names leads to the warning below and the conversion goes on. With pre-matching off
  // neither is checked.
  if (!a.Settings.PreMatchPalette.empty() && p.S.PalMatch && options.PreMatchPalette.empty()) {
    throw PixmillError("Cannot read a palette of at least 2 colours from \"" + a.Settings.PreMatchPalette +
                       "\": " + p.PreMatch.Error);
  }
  if (!p.S.PreMatchHexFile.empty() && p.S.PalMatch && options.PreMatchPalette.empty()) {
    warn("the pre-match palette \"" + p.S.PreMatchHexFile + "\" is not used: " + p.PreMatch.Error);
  }
}

// `hooks` is taken by value, so setting the PreMatch pointer does not change the caller's copy.
// `p` must stay alive during the rendering.
TRendered ConvertPicture(TPreparedConvert& p, TRenderHooks hooks, const std::string& input) {
  const TSourceImage image = LoadSourceImage(input);
  hooks.PreMatch = &p.PreMatch;
  TRendered out = RenderPicture(p.S, p.Engine, image, p.Crop, hooks);
  // The writers expect full rows, so an empty result or a count other than Rows times kCellCols
  // stops here.
  if (out.Rows < 1 || out.Cells.size() != static_cast<size_t>(out.Rows) * kCellCols) {
    throw PixmillError("The conversion gave no cells.");
  }
  return out;
}

int RunConvert(const TConvertArgs& a) {
  // The output type is settled first, so that a wrong name or an option that does not fit it is
  // reported before anything is loaded.
  const TOutputKind kind = OutputKindOf(a.Output);
  if (a.Utf8 && kind != TOutputKind::StdoutAnsi) throw TUsageError("--utf8 applies to -o - only");
  if (a.XbinFont && kind != TOutputKind::Xbin) throw TUsageError("--xbin-font applies to .xb output only");
  LineEndingOf(a.LineEnding, TAnsiLineEnding::aleLF);  // a bad value is a usage error before any work
  const TWarnFn warn = [&a](const std::string& m) { Warn(a, m); };

  TPreparedConvert p;
  PrepareConvert(a, p, warn);
  // Done after the preparation but before the rendering, so a bad output place does not cost a
  // whole conversion.
  CheckPlaces(a, kind);

  const bool korvelMode = IsKorvelModeSelected(p.S);
  if (a.KorvelReport && !korvelMode) warn("--korvel-report applies to the korvelshade mode only");
  // The bar appears only when standard error is a terminal, which keeps it out of log files.
  TProgressBar bar(!a.Quiet && ::isatty(STDERR_FILENO) != 0);
  TInterruptGuard interrupt;
  TRenderHooks hooks;
  hooks.WantReport = a.KorvelReport;
  hooks.OnProgress = [&bar](int32_t percent, const std::string& msg) { bar.Update(percent, msg); };
  hooks.Cancel = CancelFlag();
  // The bar is taken off the line first, otherwise the warning would be written into it.
  hooks.Warn = [&bar, &warn](const std::string& m) {
    bar.Finish();
    warn(m);
  };
  bar.Update(0, "Starting conversion...");

  TRendered c;
  std::string kept;
  try {
    c = a.Best ? ConvertBestMatch(a, p, hooks, kept) : ConvertPicture(p, hooks, a.Input);
  } catch (...) {
    // Removes the bar before the exception travels on, so the error message starts on a clean
    // line.
    bar.Finish();
    throw;
  }
  // Also needed before the output, because standard output may be the same terminal.
  bar.Finish();
  if (!kept.empty() && !a.Quiet) std::fprintf(stderr, "pixmill: %s\n", kept.c_str());
  if (a.KorvelReport && korvelMode) {
    // A rendering without a report is printed as an empty report, not treated as an error.
    const std::string text = KorvelRenderReportText(c.Report.value_or(TKorvelRenderReport{}));
    std::fprintf(stderr, "%s\n", WithLfLineEnds(text).c_str());
  }
  WriteOutput(a, kind, c, warn);
  return 0;
}

}  // namespace pixmill::cli
