#include "app/lab_build.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

#include "app/folders.h"
#include "fileio/atomic_file.h"
#include "fileio/read_file.h"
#include "learn/art_content.h"

namespace pixmill {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Nesting deeper than this is no preset; refusing it keeps hostile files cheap.
constexpr int kMaxPresetJsonDepth = 64;

std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

std::string FileNameOf(const std::string& path) {
  return fs::path(path).filename().string();
}

std::string Format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  return std::string(buf, static_cast<size_t>(std::clamp(n, 0, static_cast<int>(sizeof buf) - 1)));
}

void EnsureFolder(const std::string& folder) {
  std::error_code ec;
  if (!folder.empty()) fs::create_directories(folder, ec);
}

// Replaces the value of `key` in `section` of an INI text written by WriteSettingsText.
std::string ReplaceIniValue(const std::string& text, std::string_view section, std::string_view key,
                            const std::string& value) {
  std::string out;
  std::string current;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') current = line.substr(1, line.size() - 2);
    const std::string prefix = std::string(key) + "=";
    if (current == section && line.rfind(prefix, 0) == 0) line = prefix + value;
    out += line;
    if (end < text.size()) out += '\n';
    pos = end + 1;
  }
  return out;
}

// --- Build --------------------------------------------------------------------------

void Log(const TLabBuildHooks& hooks, const std::string& message) {
  if (hooks.Log) hooks.Log(message);
}

void CheckCanceled(const TLabBuildHooks& hooks) {
  if (hooks.Cancel != nullptr && *hooks.Cancel) throw PixmillError(kCanceledMessage);
}

// While learning, the shader library works without its folder: the imports then neither save
// the profile after each file nor reload the emptied profile from its old file. The profile is
// written once, with the other files.
class TDetachedShaderFolder {
 public:
  explicit TDetachedShaderFolder(TShaderLibrary& lib) : lib_(lib), folder_(lib.Folder()) { lib_.SetFolder(""); }
  ~TDetachedShaderFolder() { lib_.SetFolder(folder_); }
  TDetachedShaderFolder(const TDetachedShaderFolder&) = delete;
  TDetachedShaderFolder& operator=(const TDetachedShaderFolder&) = delete;

 private:
  TShaderLibrary& lib_;
  std::string folder_;
};

template <typename F>
bool ImportOk(F&& import) {
  try {
    return import();
  } catch (const PixmillError&) {
    return false;  // an unreadable file is a failed import, logged like a missing one
  }
}

// Every file of the build as read once, cells and shade view, for the check and for both imports; empty
// where the file could not be read or is not a file of its kind.
using TLabMaterial = std::vector<std::optional<TLearnArt>>;

void LearnFile(TEngine& engine, const TLabBuildParams& p, size_t i, const std::optional<TLearnArt>& art,
               TLabCounters& counters, TLabBuildResult& result, const TLabBuildHooks& hooks) {
  const std::string& file = p.Files[i];
  TKorvelImportReport rep;
  const TKorvelImportParams kp{p.MaxRows, p.Weight, p.Mirror, p.Passes, p.DedupeCap, p.Ice};
  const bool okK = art && ImportOk([&] { return ImportKorvelArt(engine.Korvel, *art, kp, rep); });
  // The library was reset once at the start; the shader import must not reset it again.
  const bool okS =
      art && ImportOk([&] { return ImportShaderArt(engine, *art, i > 0, p.ShadingOnly, /*resetKorvel=*/false); });
  if (okK) {
    Log(hooks, Format("Korvel: %s  used=%dx%d  cells=%d  shadeCells=%d", FileNameOf(rep.FileName).c_str(), rep.Width,
                      rep.Rows, rep.Cells, rep.ShadeCells));
    counters.Add(rep);
    ++result.KorvelImported;
  } else {
    Log(hooks, "Korvel import FAILED: " + FileNameOf(file));
  }
  if (okS) {
    ++result.ShaderImported;
  } else {
    Log(hooks, "Shader import FAILED: " + FileNameOf(file));
  }
}

// Reads every file once. A build from nothing is refused before any library is touched or any file written,
// with the first reason a file could not be used; otherwise each file that cannot be used is warned about.
TLabMaterial ReadMaterial(const TLabBuildParams& p, const TLabBuildHooks& hooks) {
  TLabMaterial material;
  std::vector<std::string> reasons;
  bool any = false;
  for (const std::string& f : p.Files) {
    CheckCanceled(hooks);
    TLearnArt art;
    std::string why;
    const bool read =
        ImportOk([&] { return ReadLearnArt(f, std::max(p.MaxRows, 1), p.Ice, art, &why, TLearnView::CellsAndShades); });
    if (read) {
      any = any || CellsHoldArt(art.Cells, art.Rows);
      material.emplace_back(std::move(art));
      continue;
    }
    if (art.BytesRead && !why.empty()) reasons.push_back(why);  // read, but not a file of its kind
    material.emplace_back(std::nullopt);
  }
  if (!any) {
    throw PixmillError("None of the ANSI files holds art to learn from; no preset was written." +
                       (reasons.empty() ? std::string() : " " + reasons.front()));
  }
  if (hooks.Warn) {
    for (const std::string& why : reasons) hooks.Warn(why);
  }
  return material;
}

// Resets both libraries, makes `name` the current (emptied) shader profile and learns every
// file; returns the current profile as learnt.
TShaderProfile LearnAll(TEngine& engine, const TLabBuildParams& p, const TLabMaterial& material,
                        const std::string& name, TLabCounters& counters, TLabBuildResult& result,
                        const TLabBuildHooks& hooks) {
  engine.Korvel.Reset();
  engine.Shader.SelectShaderProfile(name);
  ResetCurrentShaderProfile(engine);
  TDetachedShaderFolder detached(engine.Shader);
  const int32_t total = static_cast<int32_t>(p.Files.size());
  for (size_t i = 0; i < p.Files.size(); ++i) {
    CheckCanceled(hooks);
    if (hooks.Progress) hooks.Progress(static_cast<int32_t>(i), total, p.Files[i]);
    LearnFile(engine, p, i, material[i], counters, result, hooks);
  }
  CheckCanceled(hooks);
  if (hooks.Progress) hooks.Progress(total, total, "");
  const TShaderProfile* current = engine.Shader.CurrentProfile();
  if (current == nullptr) throw PixmillError("No current shader profile.");
  return *current;
}

void SaveShaderProfile(const TShaderLibrary& lib, const TShaderProfile& profile, TWriteCancel cancel) {
  const std::string file = lib.ProfileFile(profile.Name);
  if (file.empty()) return;  // a library without a folder keeps its profiles in memory
  EnsureFolder(lib.Folder());
  WriteFileAtomic(file, ShaderProfileJson(profile), TReplaceMode::rmReplace, cancel);
}

void LogSaved(const TLabBuildResult& r, const TLabBuildHooks& hooks) {
  Log(hooks, Format("Saved: %s", FileNameOf(r.JsonPath).c_str()));
  Log(hooks, Format("  Korvel: %s", FileNameOf(r.KorvelPath).c_str()));
  // The profile is stored under its normalised name (lower case), which is the file written.
  Log(hooks, Format("  Shader: %s", (NormalizeShaderProfileName(r.Name) + ".json").c_str()));
  Log(hooks, Format("  Program preset: %s", FileNameOf(r.PresetPath).c_str()));
  Log(hooks, Format("Mix: full=%.1f%%  half=%.1f%%  shade(░▒▓)=%.1f%%", static_cast<double>(r.Stats.PctFull),
                    static_cast<double>(r.Stats.PctHalf), static_cast<double>(r.Stats.PctShade)));
  Log(hooks, Format("Recommend: Strength=%d  Diff=%d  ShadeWeight=%d  BlockThr=%d", r.Recommend.Strength,
                    r.Recommend.DiffAmount, r.Recommend.ShadeWeight, r.Recommend.BlockThreshold));
}

// --- Apply --------------------------------------------------------------------------

json ParsePresetJson(const std::string& text, const std::string& path) {
  const json::parser_callback_t limitDepth = [&path](int depth, json::parse_event_t, json&) {
    if (depth > kMaxPresetJsonDepth) throw PixmillError("Invalid preset JSON: " + path + " (nested too deeply)");
    return true;
  };
  try {
    return json::parse(text, limitDepth);
  } catch (const json::exception& e) {
    throw PixmillError("Invalid preset JSON: " + path + " (" + e.what() + ")");
  }
}

std::string StringField(const json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool BoolField(const json& j, const char* key, bool def) {
  auto it = j.find(key);
  return it != j.end() && it->is_boolean() ? it->get<bool>() : def;
}

// An integer field clamped to the range of the setting it goes to; fractions are truncated,
// anything that is not a number gives the default.
int32_t IntField(const json& j, const char* key, int32_t def, const char* settingName) {
  double v = def;
  auto it = j.find(key);
  if (it != j.end() && it->is_number()) v = it->get<double>();
  if (!std::isfinite(v)) v = def;
  const TSettingDesc* d = FindSettingDesc(settingName);
  const double lo = d != nullptr ? d->Min : std::numeric_limits<int32_t>::min();
  const double hi = d != nullptr ? d->Max : std::numeric_limits<int32_t>::max();
  return static_cast<int32_t>(std::trunc(std::clamp(v, lo, hi)));
}

// The first candidate that names an existing file (not a folder), or "".
std::string FirstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& c : candidates) {
    std::error_code ec;
    if (fs::exists(c, ec) && !fs::is_directory(c, ec)) return c;
  }
  return "";
}

// The program preset: looked for in the presets folder, the styles folder, then as given. A preset
// that is named but found nowhere is skipped with a warning; one that names a folder, or a file that
// is not a settings preset INI, is refused before anything changed.
void ReadProgramPreset(const std::string& preset, Settings& s, const TLabFolders& folders,
                       const TSettingsReadHooks& hooks, TLabApplyResult& r) {
  std::string file;
  for (const std::string& c : {folders.Presets + preset, folders.Styles + preset, preset}) {
    std::error_code ec;
    if (fs::exists(c, ec)) {
      file = c;
      break;
    }
  }
  if (file.empty()) {
    r.Warnings.push_back("the program preset \"" + preset + "\" was not found; the settings are left as they are");
    return;
  }
  std::error_code ec;
  if (fs::is_directory(file, ec)) {
    throw PixmillError("The program preset \"" + file + "\" is a folder, not a settings preset INI");
  }
  LoadSettingsFile(file, s, hooks);  // refuses, before any change, a file that is not a settings preset
  r.ProgramPreset = file;
}

// The Korvelshade style: an optional part; one that is missing or cannot be read leaves the
// library as it is, with a warning.
void LoadPresetKorvelStyle(TEngine& engine, const std::string& style, Settings& s, const TLabFolders& folders,
                           TLabApplyResult& r) {
  std::string file = FirstExisting({folders.BlockShaders + style, folders.Styles + style});
  if (file.empty()) file = style;
  bool loaded = false;
  try {
    loaded = LoadKorvelStyle(engine.Korvel, file);
  } catch (const PixmillError& e) {
    r.Warnings.push_back("the Korvelshade style is not used: " + std::string(e.what()));
    return;
  }
  if (!loaded) {
    r.Warnings.push_back("the Korvelshade style \"" + style + "\" was not found or holds no tables; it is not used");
    return;
  }
  s.KorvelStyleFile = file;
  r.KorvelStyleFile = file;
}

void ApplyRecommendation(const json& rec, Settings& s) {
  s.KorvelStrength = IntField(rec, "korvel_strength", 170, "KorvelStrength");
  s.KorvelDiffAmount = IntField(rec, "korvel_diff_amt", 60, "KorvelDiffAmount");
  s.KorvelShadeWeight = IntField(rec, "korvel_shade_weight", 120, "KorvelShadeWeight");
  s.KorvelBlockThreshold = IntField(rec, "korvel_block_threshold", 55, "KorvelBlockThreshold");
  s.KorvelDiffModel = FindItem(KorvelDiffusionItems(), "Ordered (Bayer 4x4)");
}

}  // namespace

std::string SanitizePresetName(std::string_view s) {
  std::string kept;
  for (char c : s) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '-' || c == '_' || (u < 0x80 && std::isalnum(u))) kept += c;
  }
  const size_t b = kept.find_first_not_of(' ');
  if (b == std::string::npos) return "style";
  return kept.substr(b, kept.find_last_not_of(' ') - b + 1);
}

std::string LabPresetName(const std::string& typedName, const std::vector<std::string>& files) {
  std::string name = Trim(typedName);
  if (name.empty() && !files.empty()) name = fs::path(files.front()).stem().string();
  return SanitizePresetName(name);
}

std::string LabLogLine(const std::string& message) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  return std::string(stamp) + "  " + message;
}

TLabFolders DefaultLabFolders(bool create) {
  if (create) return TLabFolders{StylesFolder(), BlockShadersFolder(), PresetsFolder()};
  const std::string output = AppConfigFolder() + "output/";
  return TLabFolders{output + "styles/", output + "blockshaders/", output + "presets/"};
}

std::string ShaderProfilesFolder() {
  const std::string folder = AppConfigFolder() + "styles/";
  EnsureFolder(folder);
  return folder;
}

TLabBuildParams LabBuildParamsFrom(const Settings& s, std::vector<std::string> files) {
  TLabBuildParams p;
  p.Files = std::move(files);
  p.Name = s.LabPresetName;
  p.Ice = s.LabBlinkIce;
  p.Mirror = s.LabMirror;
  p.ShadingOnly = s.LabShadeOnly;
  p.MaxRows = s.LabMaxRows;
  p.Passes = s.LabPasses;
  p.Weight = s.LabWeight;
  p.DedupeCap = s.LabDedupeCap;
  return p;
}

void TLabCounters::Add(const TKorvelImportReport& r) {
  Cells += r.Cells;
  Spaces += r.Spaces;
  FullBlocks += r.FullBlocks;
  LightShades += r.LightShades;
  MediumShades += r.MediumShades;
  DarkShades += r.DarkShades;
  UpperHalves += r.UpperHalves;
  LowerHalves += r.LowerHalves;
  LeftHalves += r.LeftHalves;
  RightHalves += r.RightHalves;
}

TLabStats LabStatsOf(const TLabCounters& c) {
  TLabStats st;
  st.Cells = std::max<int64_t>(c.Cells, 1);
  // Single precision, as the preset has always stored them: the integer sum, then f32 steps.
  const float cells = static_cast<float>(st.Cells);
  const auto pct = [cells](int64_t sum) { return static_cast<float>(sum) * 100.0f / cells; };
  st.PctShade = pct(c.LightShades + c.MediumShades + c.DarkShades);
  st.PctFull = pct(c.FullBlocks);
  st.PctHalf = pct(c.UpperHalves + c.LowerHalves + c.LeftHalves + c.RightHalves);
  return st;
}

TLabRecommendation RecommendLab(const TLabStats& st) {
  if (st.PctShade < 1.0f && st.PctFull > 45.0f) return {130, 45, 90, 65};
  if (st.PctShade >= 2.5f && st.PctHalf >= 25.0f) return {200, 70, 140, 48};
  return {170, 60, 120, 55};
}

std::string LabPresetIniText(const Settings& current, const std::string& name, bool ice, const TLabRecommendation& rec,
                             const std::string& korvelPath) {
  Settings s = current;
  s.Mode = FindItem(ModeItems(), "korvelshade");
  s.Dither = FindItem(DitherItems(), "bayer4");
  s.Ice = ice;
  s.ShaderProfile = name;
  s.KorvelStrength = rec.Strength;
  s.KorvelDiffAmount = rec.DiffAmount;
  s.KorvelDiffModel = FindItem(KorvelDiffusionItems(), "Ordered (Bayer 4x4)");
  s.KorvelShadeWeight = rec.ShadeWeight;
  s.KorvelBlockThreshold = rec.BlockThreshold;
  s.KorvelStyleFile = korvelPath;
  // "Palette" keeps the current index; the palette text, which a reader prefers, names vga16.
  return ReplaceIniValue(WriteSettingsText(s), "ui", "PaletteText", "vga16");
}

std::string LabPresetJsonText(const std::string& name, bool ice, const TLabStats& st, const TLabRecommendation& rec) {
  json j;
  j["version"] = 2;
  j["name"] = name;
  j["icemode"] = ice;
  j["shader_profile"] = name + ".json";
  j["korvel_style"] = name + ".korvel.json";
  j["program_preset"] = name + ".preset.ini";
  json stats;
  stats["cells"] = st.Cells;
  stats["pct_full"] = st.PctFull;
  stats["pct_half"] = st.PctHalf;
  stats["pct_shade"] = st.PctShade;
  j["stats"] = std::move(stats);
  json r;
  r["korvel_strength"] = rec.Strength;
  r["korvel_diff_model"] = "bayer4";
  r["korvel_diff_amt"] = rec.DiffAmount;
  r["korvel_shade_weight"] = rec.ShadeWeight;
  r["korvel_block_threshold"] = rec.BlockThreshold;
  j["recommend"] = std::move(r);
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

TLabBuildResult BuildLabPreset(TEngine& engine, const Settings& current, const TLabBuildParams& p,
                               const TLabFolders& folders, const TLabBuildHooks& hooks) {
  const TLabMaterial material = ReadMaterial(p, hooks);
  TLabBuildResult r;
  r.Name = LabPresetName(p.Name, p.Files);
  Log(hooks, "--- Build preset: " + r.Name + " ---");
  Log(hooks,
      Format("ANSI files: %d   MaxRows=%d  Passes=%d  Weight=%d  Dedupe=%d  iCE=%s", static_cast<int>(p.Files.size()),
             p.MaxRows, p.Passes, p.Weight, p.DedupeCap, p.Ice ? "True" : "False"));
  TLabCounters counters;
  const TShaderProfile profile = LearnAll(engine, p, material, r.Name, counters, r, hooks);

  r.KorvelPath = folders.BlockShaders + r.Name + ".korvel.json";
  EnsureFolder(folders.BlockShaders);
  if (!SaveKorvelStyle(engine.Korvel, r.KorvelPath, hooks.Cancel)) {
    throw PixmillError("Cannot write \"" + r.KorvelPath + "\"");
  }
  SaveShaderProfile(engine.Shader, profile, hooks.Cancel);
  r.ShaderPath = folders.Styles + r.Name + ".json";

  r.Stats = LabStatsOf(counters);
  r.Recommend = RecommendLab(r.Stats);
  r.JsonPath = folders.Styles + r.Name + ".ansilab.json";
  r.PresetPath = folders.Presets + r.Name + ".preset.ini";
  EnsureFolder(folders.Presets);
  WriteFileAtomic(r.PresetPath, LabPresetIniText(current, r.Name, p.Ice, r.Recommend, r.KorvelPath),
                  TReplaceMode::rmReplace, hooks.Cancel);
  EnsureFolder(folders.Styles);
  WriteFileAtomic(r.JsonPath, LabPresetJsonText(r.Name, p.Ice, r.Stats, r.Recommend), TReplaceMode::rmReplace,
                  hooks.Cancel);
  LogSaved(r, hooks);
  return r;
}

TLabApplyResult ApplyLabPreset(TEngine& engine, const std::string& path, Settings& s, const TLabFolders& folders,
                               const TSettingsReadHooks& hooks) {
  TLabApplyResult r;
  const std::string file = Trim(path);
  if (file.empty()) return r;
  std::string text, error;
  const TReadStatus status = ReadFileLimited(file, kMaxPresetFileBytes, text, &error);
  if (status == TReadStatus::rsMissing) throw PixmillError("Preset file not found.");
  if (status != TReadStatus::rsOk) throw PixmillError(error);
  const json j = ParsePresetJson(text, file);
  if (!j.is_object()) throw PixmillError("Invalid preset JSON.");

  r.Name = StringField(j, "name");
  const bool ice = BoolField(j, "icemode", true);
  const std::string korvelStyle = StringField(j, "korvel_style");
  const std::string programPreset = StringField(j, "program_preset");
  if (!r.Name.empty() && !IsValidShaderProfileName(NormalizeShaderProfileName(r.Name))) {
    throw PixmillError("Invalid style name.");
  }

  if (!programPreset.empty()) ReadProgramPreset(programPreset, s, folders, hooks, r);
  if (!r.Name.empty()) {
    engine.Shader.SelectShaderProfile(r.Name);
    engine.Shader.ReloadCurrentShaderProfile();
    r.ShaderProfile = engine.Shader.CurrentShaderProfileName();
    s.ShaderProfile = r.ShaderProfile;
  }
  if (!korvelStyle.empty()) LoadPresetKorvelStyle(engine, korvelStyle, s, folders, r);
  if (auto rec = j.find("recommend"); rec != j.end() && rec->is_object()) ApplyRecommendation(*rec, s);
  s.Ice = ice;
  r.LogLine = "Applied preset: " + r.Name;
  r.Applied = true;
  return r;
}

TSettingsReadHooks EngineSettingsHooks(TEngine& engine, std::function<void(const std::string&)> warn) {
  TSettingsReadHooks h;
  h.FindShaderProfile = [&engine](const std::string& name) -> std::optional<std::string> {
    const std::string want = NormalizeShaderProfileName(name);
    for (const std::string& listed : engine.Shader.ProfileNames()) {
      if (NormalizeShaderProfileName(listed) == want) return listed;
    }
    return std::nullopt;
  };
  h.ShaderProfileSelected = [&engine](Settings& s) { engine.Shader.SelectShaderProfile(s.ShaderProfile); };
  h.KorvelStyleFileRead = [&engine, warn](Settings& s) {
    std::error_code ec;
    if (s.KorvelStyleFile.empty() || !fs::exists(s.KorvelStyleFile, ec)) return;
    try {
      LoadKorvelStyle(engine.Korvel, s.KorvelStyleFile);
    } catch (const PixmillError& e) {
      if (warn) warn(e.what());  // an unreadable style file loads nothing
    }
  };
  return h;
}

}  // namespace pixmill
