/*
 * Declares the options of the learn command and runs the preset build with them. The parser fills
 * a TLearnArgs, which RunLearn copies into the build's parameters. Before the build starts, the
 * input files, the preset name's length and the target folders are checked, so a hopeless run
 * stops early. The build then reports through hooks: log lines go to standard output, warnings to
 * standard error, and the interrupt flag lets a signal cancel it. Failures leave as PixmillError.
 */
#include "cli/learn_command.h"

#include <climits>
#include <cstdio>
#include <filesystem>
#include <iostream>

#include "app/lab_build.h"
#include "app/settings.h"
#include "cli/interrupt.h"
#include "cli/output_place.h"
#include "core/types.h"
#include "learn/engine.h"

namespace pixmill::cli {

namespace {

// The places the build writes, checked before the learning: the folders must take new files and the
// longest file name ("NAME.ansilab.json") must fit the file system.
void CheckLearnPlaces(const TLearnArgs& a) {
  const std::string name = LabPresetName(a.Name, a.Files);
  // The suffix takes 13 bytes, so where NAME_MAX is 255 a name of 242 bytes still passes and one
  // of 243 is refused.
  if ((name + ".ansilab.json").size() > NAME_MAX) {
    throw PixmillError("The preset name \"" + name + "\" is too long for a file name");
  }
  const TLabFolders folders = DefaultLabFolders();
  for (const std::string& folder : {folders.Styles, folders.BlockShaders, folders.Presets, ShaderProfilesFolder()}) {
    CheckWritableFolder(folder);
  }
}

// One regular file is enough. Nothing is opened here, and with the error_code form a path that
// cannot be examined counts as no file instead of throwing.
bool AnyReadableFile(const std::vector<std::string>& files) {
  for (const std::string& f : files) {
    std::error_code ec;
    if (std::filesystem::is_regular_file(f, ec)) return true;
  }
  return false;
}

}  // namespace

void AddLearnOptions(CLI::App& cmd, TLearnArgs& a) {
  const Settings d;  // the AnsiLab tab as the window starts
  // Set before the options are bound, so a value given on the command line replaces the default
  // and an option left out keeps it.
  a.Ice = d.LabBlinkIce;
  a.Mirror = d.LabMirror;
  a.AllGlyphs = !d.LabShadeOnly;
  a.MaxRows = d.LabMaxRows;
  a.Passes = d.LabPasses;
  a.Weight = d.LabWeight;
  a.DedupeCap = d.LabDedupeCap;

  cmd.add_option("NAME", a.Name, "Preset name (\"\" = the first file's name); kept: letters, digits, space, - and _")
      ->required();
  cmd.add_option("FILES", a.Files,
                 "Art to learn from: ANSI (.ans; any other name is read as ANSI), TheDraw BIN (.bin) or XBIN (.xb)")
      ->required();
  // Two flags rather than one negatable flag, so the help shows the real default (on); the last one given wins.
  cmd.add_flag_callback(
         "--ice", [&a] { a.Ice = true; }, "Blink means a bright background (default: on)")
      ->trigger_on_parse();
  // Each callback runs as its flag is read, in command-line order: --ice --no-ice ends with Ice
  // false.
  cmd.add_flag_callback(
         "--no-ice", [&a] { a.Ice = false; }, "Blink means blinking: backgrounds 0-7 only")
      ->trigger_on_parse();
  cmd.add_flag_callback(
         "--mirror", [&a] { a.Mirror = true; }, "Also learn each file mirrored horizontally (default: on)")
      ->trigger_on_parse();
  cmd.add_flag_callback(
         "--no-mirror", [&a] { a.Mirror = false; }, "Learn each file only as it is")
      ->trigger_on_parse();
  cmd.add_flag("--all-glyphs", a.AllGlyphs, "Shader profile: learn every glyph, not only the shading glyphs");
  cmd.add_option("--max-rows", a.MaxRows, "Rows read per file (default " + std::to_string(d.LabMaxRows) + ")")
      ->check(CLI::Range(1, 500))
      ->type_name("1..500");
  cmd.add_option("--passes", a.Passes,
                 "Korvelshade learning passes per file (default " + std::to_string(d.LabPasses) + ")")
      ->check(CLI::Range(1, 10))
      ->type_name("1..10");
  cmd.add_option("--weight", a.Weight, "Weight of each learnt cell (default " + std::to_string(d.LabWeight) + ")")
      ->check(CLI::Range(1, 50))
      ->type_name("1..50");
  cmd.add_option("--dedupe", a.DedupeCap,
                 "Times one patch may count per key (default " + std::to_string(d.LabDedupeCap) + ")")
      ->check(CLI::Range(1, 20))
      ->type_name("1..20");
}

int RunLearn(const TLearnArgs& a) {
  if (!AnyReadableFile(a.Files)) throw PixmillError("None of the ANSI files could be read; no preset was written.");
  CheckLearnPlaces(a);

  TEngine engine;
  engine.Shader.SetFolder(ShaderProfilesFolder());
  engine.Shader.SetWarningSink([](const std::string& m) { std::fprintf(stderr, "pixmill: warning: %s\n", m.c_str()); });
  TLabBuildParams p;
  p.Files = a.Files;
  p.Name = a.Name;
  p.Ice = a.Ice;
  p.Mirror = a.Mirror;
  // AllGlyphs is the opposite of the build's switch, just as it was filled from the negated
  // LabShadeOnly.
  p.ShadingOnly = !a.AllGlyphs;
  p.MaxRows = a.MaxRows;
  p.Passes = a.Passes;
  p.Weight = a.Weight;
  p.DedupeCap = a.DedupeCap;

  // Must live until the build returns: its constructor clears the flag that hooks.Cancel points
  // to, and its destructor takes the handler away.
  TInterruptGuard interrupt;
  TLabBuildHooks hooks;
  // std::endl flushes every line, so the log can be followed during the build even through a pipe.
  hooks.Log = [](const std::string& message) { std::cout << LabLogLine(message) << std::endl; };
  hooks.Warn = [](const std::string& m) { std::fprintf(stderr, "pixmill: warning: %s\n", m.c_str()); };
  hooks.Cancel = CancelFlag();
  const Settings current;  // the program's defaults
  const TLabBuildResult r = BuildLabPreset(engine, current, p, DefaultLabFolders(), hooks);
  // Files may be present and still yield nothing. The run fails only when both counts are 0; an
  // import into either one is enough for status 0.
  if (r.KorvelImported == 0 && r.ShaderImported == 0) {
    throw PixmillError("None of the ANSI files could be read.");
  }
  return 0;
}

}  // namespace pixmill::cli
