// pixmill: pictures to 80-column ANSI / BIN / XBIN text-mode art from the command line.
//
//   pixmill convert INPUT -o OUTPUT [options]
//   pixmill convert INPUT... -o DIR/ [--format ans|bin|xb|png] [-j N] [options]
//   pixmill render ART -o OUTPUT [options]
//   pixmill learn NAME FILE.ans... [options]
//   pixmill settings [settings options]
//
// Exit status: 0 done; 1 a file or the conversion failed; 2 a usage error; 130 cancelled by Ctrl+C;
// 143 cancelled by SIGTERM.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <iostream>

#include "app/settings_ini.h"
#include "cli/batch_convert.h"
#include "cli/cli_settings.h"
#include "cli/convert_command.h"
#include "cli/interrupt.h"
#include "cli/learn_command.h"
#include "cli/render_command.h"
#include "core/types.h"

namespace {

using namespace pixmill;
using namespace pixmill::cli;

// CLI11's own error codes are not passed on; main reduces them to kExitUsage.
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// Binds the options to the fields of `a`. CLI11 keeps references to them and writes them during
// the parse, so `a` must outlive it.
void AddConvertOptions(CLI::App& cmd, TConvertArgs& a) {
  // One or more names are accepted, and even a single one lands in Inputs; main copies it to Input
  // for a single conversion.
  cmd.add_option("INPUT", a.Inputs, "Pictures to convert (PNG, JPEG or BMP)")->required()->expected(1, -1);
  cmd.add_option("-o,--output", a.Output,
                 "Output: .ans/.ansi (ANSI), .bin (TheDraw BIN), .xb (XBIN with the conversion's palette), .png "
                 "(picture of the cells), - (ANSI on standard output); for several pictures a folder (DIR/), each "
                 "output named after its picture")
      ->required()
      ->type_name("OUTPUT");
  // Stays empty when not given, which is how main tells whether the option was used with a single
  // picture.
  cmd.add_option("--format", a.Format, "Output kind of a batch into a folder: ans (default), bin, xb or png")
      ->type_name("ans|bin|xb|png");
  // 0 cannot be typed here, so Jobs is 0 only when the option is absent, and that means one per
  // core.
  cmd.add_option("-j,--jobs", a.Jobs, "Pictures of a batch converted at once (default: one per core)")
      ->check(CLI::Range(1, 256))
      ->type_name("N");
  cmd.add_flag("--utf8", a.Utf8, "With -o -: characters as Unicode for a modern terminal");
  cmd.add_flag("--best", a.Best,
               "Try a few settings made for photographs on the picture and keep the rendering closest to it "
               "(mean CIEDE2000 and SSIM); says which it kept");
  cmd.add_flag("-q,--quiet", a.Quiet, "No progress bar and no warnings");

  const std::string g = "ANSI and XBIN export";
  // These three are optionals, so a missing option stays distinct from a given text.
  cmd.add_option("--title", a.Title, "SAUCE title (default: the output file's name)")->group(g);
  cmd.add_option("--author", a.Author, "SAUCE author")->group(g);
  cmd.add_option("--group", a.Group, "SAUCE group")->group(g);
  cmd.add_flag("--no-sauce", a.NoSauce, "No SAUCE record (and no COMNT block)")->group(g);
  cmd.add_flag("--xbin-font", a.XbinFont, "XBIN: include the built-in 8x16 font")->group(g);
  cmd.add_flag("--no-comment", a.NoComment, "No COMNT block naming the source picture")->group(g);
  cmd.add_option("--line-ending", a.LineEnding, "Row ending: cr, crlf or lf (default lf)")
      ->type_name("cr|crlf|lf")
      ->group(g);
  cmd.add_flag("--no-trim", a.NoTrim, "Keep blank cells at the end of rows")->group(g);
  cmd.add_flag("--no-clear-screen", a.NoClearScreen, "No clear-screen sequence at the start")->group(g);
  cmd.add_flag("--copy-source", a.CopySource, "Copy the source picture beside the .ans file")->group(g);
  // The settings command declares the same set through this call, so options tried there can be
  // reused here unchanged.
  AddSettingsOptions(cmd, a.Settings);
  AddLearntStyleOptions(cmd, a);
}

// Fills a TRenderArgs in the same way; it too must outlive the parse.
void AddRenderOptions(CLI::App& cmd, TRenderArgs& a) {
  cmd.add_option("ART", a.Input,
                 "ANSI art (.ans, .ansi; any other name is read as ANSI), TheDraw BIN (.bin) or XBIN (.xb)")
      ->required();
  cmd.add_option("-o,--output", a.Output,
                 "Output: .png (picture of the cells), .ans/.ansi (ANSI), .bin (BIN), .xb (XBIN)")
      ->required()
      ->type_name("OUTPUT");
  // Two flags rather than one negatable flag, so the help shows the real default (on); the last one given wins.
  cmd.add_flag_callback(
         "--ice", [&a] { a.Ice = true; },
         "Blink means a bright background (default: on; an XBIN file's own non-blink flag decides for it)")
      ->trigger_on_parse();
  cmd.add_flag_callback(
         "--no-ice", [&a] { a.Ice = false; }, "Blink means blinking: backgrounds 0-7 only")
      ->trigger_on_parse();
  cmd.add_flag("--xbin-font", a.XbinFont, "XBIN output: include the built-in 8x16 font");
  cmd.add_option("--max-rows", a.MaxRows, "Rows read at most (default 5000)")
      ->check(CLI::Range(1, kRenderMaxRowsLimit))
      ->type_name("N");
  // Any other word is refused during the parse, so the run ends with the usage status before a
  // file is opened.
  cmd.add_option("--reader", a.Reader, "ANSI reader: cells (every character, default) or shades (shading glyphs)")
      ->check(CLI::IsMember({"cells", "shades"}))
      ->type_name("cells|shades");
  cmd.add_flag("-q,--quiet", a.Quiet, "No warnings");
}

// Prints what BuildSettings makes of the options. The crop box comes back apart from the settings
// and is not printed.
int RunSettings(const TSettingsArgs& args) {
  std::optional<TCropBox> crop;
  const Settings s = BuildSettings(args, crop);
  const std::string text = WriteSettingsText(s);
  std::fwrite(text.data(), 1, text.size(), stdout);
  // Standard output is buffered, so a full disk may show only at the flush; the exception turns
  // that into status 1.
  if (std::fflush(stdout) != 0) throw PixmillError("Cannot write to standard output");
  return 0;
}

// Writes to standard error, which keeps messages out of art or settings sent to standard output,
// and hands the status back so a handler can return it directly.
int Fail(int status, const std::string& message) {
  std::cerr << "pixmill: " << message << "\n";
  return status;
}

}  // namespace

// Declares the four subcommands, parses the command line into their argument structs, runs the one
// chosen and turns every exception derived from std::exception into a message and an exit status.
int main(int argc, char** argv) {
  CLI::App app{"pixmill turns pictures into 80-column DOS/BBS text-mode art (ANSI, TheDraw BIN or XBIN)."};
  app.name("pixmill");
  // Exactly one subcommand is needed, so a bare "pixmill" is a parse error; the dispatch below
  // relies on this.
  app.require_subcommand(1);
  app.set_version_flag("--version", std::string("pixmill ") + PIXMILL_VERSION, "Print the version and exit");
  // A parse error prints the whole help text along with its message, not just a hint to ask for
  // it.
  app.failure_message(CLI::FailureMessage::help);

  TConvertArgs convertArgs;
  CLI::App* convert =
      app.add_subcommand("convert", "Convert a picture to ANSI, BIN, XBIN or a PNG picture of the cells");
  AddConvertOptions(*convert, convertArgs);

  TRenderArgs renderArgs;
  CLI::App* render =
      app.add_subcommand("render",
                         "Draw an ANSI, BIN or XBIN art file as a PNG picture, or rewrite it as ANSI, BIN "
                         "or XBIN");
  AddRenderOptions(*render, renderArgs);

  TLearnArgs learnArgs;
  CLI::App* learn = app.add_subcommand(
      "learn",
      "Learn an AnsiLab style preset from ANSI, BIN or XBIN art (Korvelshade style, shader profile, preset INI, JSON)");
  AddLearnOptions(*learn, learnArgs);

  TSettingsArgs settingsArgs;
  CLI::App* settings =
      app.add_subcommand("settings", "Print the settings as a preset INI (with no options: the defaults)");
  AddSettingsOptions(*settings, settingsArgs);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help and --version also arrive as ParseError, with code 0. Real errors carry CLI11's own
    // codes, such as 106 for a missing required option, and all become 2.
    const int code = app.exit(e);
    return code == 0 ? 0 : kExitUsage;
  }

  try {
    if (convert->parsed()) {
      // The batch test comes first because --format is valid there; past it, a given --format is a
      // usage error.
      if (IsBatch(convertArgs)) return RunBatch(convertArgs);
      if (!convertArgs.Format.empty()) {
        throw TUsageError("--format applies to a batch into a folder; the name given with -o tells the kind");
      }
      // front() has an element because INPUT is required.
      convertArgs.Input = convertArgs.Inputs.front();
      return RunConvert(convertArgs);
    }
    if (render->parsed()) return RunRender(renderArgs);
    if (learn->parsed()) return RunLearn(learnArgs);
    // Only settings is left, since the parse insists on one subcommand.
    return RunSettings(settingsArgs);
  } catch (const TUsageError& e) {
    // Reached by errors found after the parse, such as --format with a single picture; they end
    // with status 2, as parse errors do.
    std::cerr << "pixmill: error: " << e.what() << "\nRun with --help for more information.\n";
    return kExitUsage;
  } catch (const PixmillError& e) {
    // A cancel has no exception type of its own and is known only by its text, so code that
    // cancels must throw exactly kCanceledMessage. With other wording the run would end with 1
    // instead of 130 or 143.
    if (std::string(e.what()) == kCanceledMessage) {
      return Fail(CanceledExitStatus(), "Canceled");
    }
    return Fail(kExitFailed, e.what());
  } catch (const std::exception& e) {
    // Catches standard library failures, such as running out of memory, which would otherwise
    // terminate the program without this message and status.
    return Fail(kExitFailed, e.what());
  }
}
