/*
 * Converts a Settings record to preset INI text and back, and sets single settings by section and
 * key. Writing and reading both walk the SettingDescs() table, whose Kind picks the text form and
 * whose Rule picks any special handling. The hint list has no descriptor, so both walks handle it
 * right after the PickRadius entry. Reading a preset is lenient: for ordinary settings, a missing
 * or unparsable value leaves the record's current one as the starting point. SetSettingKey instead
 * rejects unparsable text first, then feeds a one-key INI through the same readers, so ranges and
 * hooks stay identical.
 */
#include "app/settings_ini.h"

// UTF-8 text in, UTF-8 text out: no character conversion needed.
#define SI_NO_CONVERSION
// The header carries its implementation behind this switch; this is the one file that includes it.
#define SI_IMPLEMENTATION
#include <SimpleIni.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <system_error>

#include "fileio/atomic_file.h"
#include "fileio/read_file.h"

namespace pixmill {

namespace {

// The casts matter for UTF-8 text: where char is signed, bytes above 127 are negative, and passing
// those to isspace is undefined behaviour.
std::string Trim(std::string_view s) {
  size_t b = 0;
  size_t e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return std::string(s.substr(b, e - b));
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// --- Value parsing --------------------------------------------------------------

// Decimal integer (optionally "$" or "0x" hexadecimal), the whole text, within 32 bits.
std::optional<int32_t> ParseInt(std::string_view text) {
  // Sign and base prefix are stripped by hand because from_chars knows neither "+", "$" nor "0x".
  // So "$FF" gives 255 and "-0x10" gives -16, while a bare "0x" is too short for the prefix test
  // and fails as a decimal.
  std::string t = Trim(text);
  std::string_view v = t;
  bool neg = false;
  if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
    neg = v[0] == '-';
    v.remove_prefix(1);
  }
  int base = 10;
  if (!v.empty() && v[0] == '$') {
    base = 16;
    v.remove_prefix(1);
  } else if (v.size() > 2 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X')) {
    base = 16;
    v.remove_prefix(2);
  }
  if (v.empty()) return std::nullopt;
  // Parsed in 64 bits so that the magnitude of -2147483648 fits before the sign is applied; the
  // 32-bit limit is checked afterwards.
  int64_t n = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), n, base);
  // from_chars stops at the first character it can't use, so comparing the end pointer is what
  // rejects trailing text such as "12px".
  if (ec != std::errc() || p != v.data() + v.size()) return std::nullopt;
  if (neg) n = -n;
  if (n < std::numeric_limits<int32_t>::min() || n > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(n);
}

// from_chars ignores the locale, so the decimal separator is always a point. It also accepts "inf"
// and "nan", which the isfinite test turns into a failure before they can reach rounding or
// clamping.
std::optional<double> ParseFloat(std::string_view text) {
  std::string t = Trim(text);
  std::string_view v = t;
  if (!v.empty() && v[0] == '+') v.remove_prefix(1);
  if (v.empty()) return std::nullopt;
  double d = 0;
  auto [p, ec] = std::from_chars(v.data(), v.data() + v.size(), d);
  if (ec != std::errc() || p != v.data() + v.size() || !std::isfinite(d)) return std::nullopt;
  return d;
}

// Numbers are tried first, so any nonzero integer is true ("2", "$1"). The words are compared
// without case.
std::optional<bool> ParseBool(std::string_view text) {
  if (auto n = ParseInt(text)) return *n != 0;
  std::string t = Lower(Trim(text));
  if (t == "true" || t == "yes" || t == "on") return true;
  if (t == "false" || t == "no" || t == "off") return false;
  return std::nullopt;
}

// to_chars without a format gives the shortest text that reads back as the same double,
// independent of locale: 0.55 becomes "0.55" and 1.0 becomes "1".
std::string FloatText(double v) {
  std::array<char, 64> buf{};
  auto [p, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), v);
  if (ec != std::errc()) return "0";
  return std::string(buf.data(), p);
}

// --- INI access -----------------------------------------------------------------

class TIni {
 public:
  // The flags are UTF-8 on, repeated keys off and multi-line values off. SetSpaces(false) writes
  // "key=value" without blanks around the equals sign.
  TIni() : ini_(true, false, false) { ini_.SetSpaces(false); }

  void Load(const std::string& text) {
    // SimpleIni reports errors as negative codes; its positive codes are successes, hence the test
    // for less than zero.
    if (ini_.LoadData(text) < 0) throw PixmillError("Cannot read settings: not an INI text.");
  }
  std::string Text() const {
    std::string out;
    ini_.Save(out, false);
    // One blank line between sections.
    for (size_t pos; (pos = out.find("\n\n\n")) != std::string::npos;) out.erase(pos, 1);
    return out;
  }

  bool HasSection(std::string_view section) const { return ini_.GetSection(std::string(section).c_str()) != nullptr; }
  // Returns null only for an absent key. The pointer refers to storage owned by ini_, so it must
  // not outlive this object or a later change to it.
  const char* Get(std::string_view section, std::string_view key) const {
    return ini_.GetValue(std::string(section).c_str(), std::string(key).c_str(), nullptr);
  }
  int32_t Int(std::string_view section, std::string_view key, int32_t def) const {
    const char* v = Get(section, key);
    if (v == nullptr) return def;
    return ParseInt(v).value_or(def);
  }
  bool Bool(std::string_view section, std::string_view key, bool def) const {
    const char* v = Get(section, key);
    if (v == nullptr) return def;
    return ParseBool(v).value_or(def);
  }
  double Float(std::string_view section, std::string_view key, double def) const {
    const char* v = Get(section, key);
    if (v == nullptr) return def;
    return ParseFloat(v).value_or(def);
  }
  // Unlike the numeric getters, a key that is present but empty yields the empty text, not the
  // default.
  std::string String(std::string_view section, std::string_view key, const std::string& def) const {
    const char* v = Get(section, key);
    return v == nullptr ? def : std::string(v);
  }

  void Set(std::string_view section, std::string_view key, const std::string& value) {
    ini_.SetValue(std::string(section).c_str(), std::string(key).c_str(), value.c_str());
  }
  void SetInt(std::string_view section, std::string_view key, int64_t v) { Set(section, key, std::to_string(v)); }

 private:
  CSimpleIniA ini_;
};

// "h%d_idx" and friends, i in place of %d.
std::string HintKey(size_t i, const char* field) {
  // snprintf returns the length it wanted to write, so the buffer must hold the longest key: "h",
  // up to 20 digits, "_" and "strength" make 30 characters.
  std::array<char, 48> buf{};
  int n = std::snprintf(buf.data(), buf.size(), "h%zu_%s", i, field);
  return std::string(buf.data(), static_cast<size_t>(std::max(n, 0)));
}

// --- Writing --------------------------------------------------------------------

void WriteHints(TIni& ini, const TColorHintArray& hints) {
  ini.SetInt("hints", "Count", static_cast<int64_t>(hints.size()));
  for (size_t i = 0; i < hints.size(); ++i) {
    const TColorHint& h = hints[i];
    ini.SetInt("hints", HintKey(i, "idx"), h.Index);
    ini.SetInt("hints", HintKey(i, "r"), h.Color.R);
    ini.SetInt("hints", HintKey(i, "g"), h.Color.G);
    ini.SetInt("hints", HintKey(i, "b"), h.Color.B);
    ini.SetInt("hints", HintKey(i, "strength"), h.Strength);
  }
}

void WriteDesc(TIni& ini, const TSettingDesc& d, const Settings& s) {
  switch (d.Kind) {
    case TSettingKind::Int:
    case TSettingKind::Choice:
      ini.SetInt(d.Section, d.Key, d.Int(s));
      break;
    case TSettingKind::Float:
      ini.Set(d.Section, d.Key, FloatText(d.Float(s)));
      break;
    case TSettingKind::Bool:
      ini.Set(d.Section, d.Key, d.Bool(s) ? "1" : "0");
      break;
    case TSettingKind::String:
      ini.Set(d.Section, d.Key, d.Name == "PreMatchHexFile" ? Trim(d.String(s)) : d.String(s));
      break;
  }
  // The name is written beside the index because ReadPalette takes a bare index 1 as "gray16".
  // Without PaletteText, a saved "win16" would come back as "gray16".
  if (d.Rule == TIniRule::PaletteIndex) ini.Set("ui", "PaletteText", ItemText(PaletteItems(), s.Palette));
  // The hint list hangs on this entry by field name, here and in ReadAll. Renaming PickRadius in
  // the table without changing both tests would drop hints from presets without an error.
  if (d.Name == "PickRadius") WriteHints(ini, s.Hints);
}

void WriteAll(TIni& ini, const Settings& s) {
  for (const TSettingDesc& d : SettingDescs()) {
    if (d.InPreset()) WriteDesc(ini, d, s);
  }
}

// --- Reading --------------------------------------------------------------------

int32_t ClampToDesc(const TSettingDesc& d, int32_t v) {
  // The table keeps ranges as doubles for both number kinds. std::clamp requires Min <= Max, so an
  // entry with swapped limits would be undefined behaviour.
  return std::clamp(v, static_cast<int32_t>(d.Min), static_cast<int32_t>(d.Max));
}

// A name wins over an index. If PaletteText is present but not in the list, the palette stays as
// it was and the index isn't consulted.
void ReadPalette(const TIni& ini, Settings& s) {
  std::string text = ini.String("ui", "PaletteText", "");
  if (!text.empty()) {
    if (int32_t i = FindItem(PaletteItems(), text); i >= 0) s.Palette = i;
    return;
  }
  // Older presets name the palette by index only, from a list where 1 was "gray16". The key is
  // taken only when present: its default (the current index) must not turn "win16" into "gray16".
  if (ini.Get("ui", "Palette") == nullptr) return;
  int32_t v = ini.Int("ui", "Palette", s.Palette);
  int32_t count = static_cast<int32_t>(PaletteItems().size());
  if (v == 1 && count > 2) {
    s.Palette = FindItem(PaletteItems(), "gray16");
  } else if (v >= 0 && v < count) {
    s.Palette = v;
  }
}

// An empty or absent name keeps the current profile, as does a name the FindShaderProfile hook
// doesn't list. The hook's returned spelling replaces the preset's; without that hook, any name is
// accepted.
void ReadShaderProfile(const TIni& ini, Settings& s, const TSettingsReadHooks& hooks) {
  std::string text = ini.String("ui", "ShaderProfile", "");
  if (text.empty()) return;
  std::string name = text;
  if (hooks.FindShaderProfile) {
    std::optional<std::string> listed = hooks.FindShaderProfile(text);
    if (!listed) return;
    name = *listed;
  }
  SelectShaderStyleName(s, name);
  if (hooks.ShaderProfileSelected) hooks.ShaderProfileSelected(s);
}

void ReadKorvelDiff(const TIni& ini, const TSettingDesc& d, Settings& s) {
  // -1 stands for "no model given". A preset with neither key therefore gets model 1 rather than
  // keeping the current one, and "Diffusion=1" alone gives model 3.
  int32_t v = ini.Int("korvel", "DiffModel", -1);
  if (v < 0) v = ini.Bool("korvel", "Diffusion", false) ? 3 : 1;
  d.Int(s) = ClampToDesc(d, v);
}

// A missing key sends the current index through the same rule as a read one. A current -1 thus
// stays -1 under AsRead, but becomes 1 under MetricOrOne and 0 under the default clamp.
void ReadChoice(const TIni& ini, const TSettingDesc& d, Settings& s) {
  int32_t& field = d.Int(s);
  int32_t v = ini.Int(d.Section, d.Key, field);
  int32_t last = static_cast<int32_t>(d.Max);
  switch (d.Rule) {
    case TIniRule::AsRead:
      if (v >= 0 && v <= last) field = v;  // an index outside the list is ignored
      break;
    case TIniRule::MetricOrOne:
      field = (v < 0 || v > last) ? 1 : v;
      break;
    default:
      field = std::clamp(v, 0, last);
      break;
  }
}

// Rules that replace the whole read return from the first switch. The others fall through to the
// read by Kind, where the remaining rules only adjust the result.
void ReadDesc(const TIni& ini, const TSettingDesc& d, Settings& s, const TSettingsReadHooks& hooks) {
  switch (d.Rule) {
    case TIniRule::WriteOnly:
      return;
    case TIniRule::PaletteIndex:
      ReadPalette(ini, s);
      return;
    case TIniRule::KorvelDiff:
      ReadKorvelDiff(ini, d, s);
      return;
    case TIniRule::ShaderProfile:
      ReadShaderProfile(ini, s, hooks);
      return;
    case TIniRule::StyleFile:
      // The fallback is empty text, not the current value, so a preset without this key clears the
      // style file. The hook runs in that case too.
      d.String(s) = ini.String(d.Section, d.Key, "");
      if (hooks.KorvelStyleFileRead) hooks.KorvelStyleFileRead(s);
      return;
    case TIniRule::DefaultWhenMissing:
      if (ini.Get(d.Section, d.Key) == nullptr) {
        // Int() fetches an int32_t member from the variant, so this rule suits only Int and Choice
        // entries; on any other kind std::get throws.
        d.Int(s) = d.Int(Settings{});
        return;
      }
      break;
    default:
      break;
  }
  switch (d.Kind) {
    case TSettingKind::Int: {
      int32_t v = ini.Int(d.Section, d.Key, d.Int(s));
      if (d.Rule == TIniRule::FontStyle) {
        // Keeps the four style bits and drops the rest, e.g. 19 becomes 3, which is bold and
        // italic.
        v &= 15;
      } else if (d.Rule != TIniRule::Unclamped) {
        v = ClampToDesc(d, v);
      }
      d.Int(s) = v;
      break;
    }
    case TSettingKind::Choice:
      ReadChoice(ini, d, s);
      break;
    case TSettingKind::Float: {
      // Rounding comes before clamping, so the stored value can't end up outside the range: with
      // Aspect's maximum of 1.5, a read 9 is stored as 1.5.
      double v = RoundSettingFloat(ini.Float(d.Section, d.Key, d.Float(s)));
      d.Float(s) = std::clamp(v, d.Min, d.Max);
      break;
    }
    case TSettingKind::Bool:
      d.Bool(s) = ini.Bool(d.Section, d.Key, d.Bool(s));
      break;
    case TSettingKind::String:
      d.String(s) = ini.String(d.Section, d.Key, d.String(s));
      break;
  }
}

TColorHint ReadHint(const TIni& ini, size_t i) {
  TColorHint h;
  // A hint with missing keys is still added, with index 0, black and the default strength. Index
  // and colour are forced into range, while the strength is taken as read.
  h.Index = static_cast<uint8_t>(std::clamp(ini.Int("hints", HintKey(i, "idx"), 0), 0, 15));
  h.Color.R = ClampByte(ini.Int("hints", HintKey(i, "r"), 0));
  h.Color.G = ClampByte(ini.Int("hints", HintKey(i, "g"), 0));
  h.Color.B = ClampByte(ini.Int("hints", HintKey(i, "b"), 0));
  h.Strength = ini.Int("hints", HintKey(i, "strength"), kDefaultHintStrength);
  return h;
}

void ReadHints(const TIni& ini, Settings& s, const TSettingsReadHooks& hooks) {
  // The list is replaced, not merged: without a Count the preset leaves no hints. The clamp also
  // bounds the reserve and the loop when Count is huge or negative.
  int32_t count = std::clamp(ini.Int("hints", "Count", 0), 0, kMaxHints);
  TColorHintArray hints;
  hints.reserve(static_cast<size_t>(count));
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) hints.push_back(ReadHint(ini, i));
  s.Hints = std::move(hints);
  if (hooks.HintsRead) hooks.HintsRead(s);
}

void ReadAll(const TIni& ini, Settings& s, const TSettingsReadHooks& hooks) {
  // Table order matters to the hooks called inside this loop: each sees the entries before it
  // already read and those after it still holding their old values.
  for (const TSettingDesc& d : SettingDescs()) {
    if (!d.InPreset()) continue;
    ReadDesc(ini, d, s, hooks);
    if (d.Name == "GradSet" && hooks.GradientSetRead) hooks.GradientSetRead(s);
    if (d.Name == "KorvelShadeWeight" && hooks.KorvelTrackBarsRead) hooks.KorvelTrackBarsRead(s);
    if (d.Name == "PickRadius") ReadHints(ini, s, hooks);
  }
  if (hooks.ReadFinished) hooks.ReadFinished(s);
}

// A settings preset holds at least one of the sections a preset is written with.
bool IsSettingsPreset(const TIni& ini) {
  for (const char* section : {"ui", "num", "flt", "korvel", "hints", "font"}) {
    if (ini.HasSection(section)) return true;
  }
  return false;
}

// A preset is a few kilobytes: only a regular file below the preset size limit is read (a device
// such as /dev/zero, a FIFO or a folder is refused at once).
std::string ReadPresetFile(const std::string& path) {
  std::string text, error;
  if (ReadFileLimited(path, kMaxPresetFileBytes, text, &error) != TReadStatus::rsOk) throw PixmillError(error);
  return text;
}

// --- Single keys ----------------------------------------------------------------

void CheckValue(const std::string& name, TSettingKind kind, const std::string& value) {
  bool ok = true;
  switch (kind) {
    case TSettingKind::Int:
    case TSettingKind::Choice:
      ok = ParseInt(value).has_value();
      break;
    case TSettingKind::Float:
      ok = ParseFloat(value).has_value();
      break;
    case TSettingKind::Bool:
      ok = ParseBool(value).has_value();
      break;
    case TSettingKind::String:
      break;
  }
  if (!ok) {
    const char* what = kind == TSettingKind::Float ? "a number" : kind == TSettingKind::Bool ? "0 or 1" : "an integer";
    throw PixmillError("Invalid value for " + name + ": \"" + value + "\" (expected " + what + ")");
  }
}

// "h<i>_<field>" -> (i, field), or nullopt.
std::optional<std::pair<size_t, std::string>> SplitHintKey(const std::string& key) {
  // The shortest valid key is "h0_r", four characters. The underscore must be at position 2 or
  // later so that at least one digit precedes it; "H12_R" gives (12, "r").
  if (key.size() < 4 || (key[0] != 'h' && key[0] != 'H')) return std::nullopt;
  size_t us = key.find('_');
  if (us == std::string::npos || us < 2) return std::nullopt;
  size_t i = 0;
  auto [p, ec] = std::from_chars(key.data() + 1, key.data() + us, i);
  if (ec != std::errc() || p != key.data() + us) return std::nullopt;
  std::string field = Lower(key.substr(us + 1));
  if (field != "idx" && field != "r" && field != "g" && field != "b" && field != "strength") return std::nullopt;
  return std::make_pair(i, field);
}

// Returns false for a key that belongs to no hint, so the caller can go on to the ordinary
// settings of the same section. A bad value or a hint number past the end throws instead.
bool SetHintKey(Settings& s, const std::string& name, const std::string& key, const std::string& value) {
  std::string lkey = Lower(key);
  if (lkey == "count") {
    CheckValue(name, TSettingKind::Int, value);
    int32_t count = std::clamp(*ParseInt(value), 0, kMaxHints);
    TColorHint fresh;
    fresh.Strength = kDefaultHintStrength;
    // Shrinking drops hints from the end; growing adds entries with the default strength.
    s.Hints.resize(static_cast<size_t>(count), fresh);  // existing hints are kept
    return true;
  }
  auto hk = SplitHintKey(key);
  if (!hk) return false;
  CheckValue(name, TSettingKind::Int, value);
  if (hk->first >= s.Hints.size()) {
    throw PixmillError("Setting " + name + " names hint " + std::to_string(hk->first) + " but there are only " +
                       std::to_string(s.Hints.size()) + " hints (set hints.Count first)");
  }
  TColorHint& h = s.Hints[hk->first];
  int32_t v = *ParseInt(value);
  if (hk->second == "idx") h.Index = static_cast<uint8_t>(std::clamp(v, 0, 15));
  if (hk->second == "r") h.Color.R = ClampByte(v);
  if (hk->second == "g") h.Color.G = ClampByte(v);
  if (hk->second == "b") h.Color.B = ClampByte(v);
  if (hk->second == "strength") h.Strength = v;
  return true;
}

}  // namespace

std::string WriteSettingsText(const Settings& s) {
  TIni ini;
  WriteAll(ini, s);
  return ini.Text();
}

// Doesn't demand a known section, unlike LoadSettingsFile: INI text without any is read as a
// preset with every key missing.
void ReadSettingsText(const std::string& text, Settings& s, const TSettingsReadHooks& hooks) {
  TIni ini;
  ini.Load(text);
  ReadAll(ini, s, hooks);
}

void SaveSettingsFile(const std::string& path, const Settings& s) {
  WriteFileAtomic(path, WriteSettingsText(s));
}

void LoadSettingsFile(const std::string& path, Settings& s, const TSettingsReadHooks& hooks) {
  // Kept outside the try block so that a read failure keeps its own message instead of being
  // reported as "not an INI file".
  std::string text = ReadPresetFile(path);
  TIni ini;
  try {
    // The text "binary" never reaches the caller: the handler below replaces it with the message
    // that names the path.
    if (text.find('\0') != std::string::npos) throw PixmillError("binary");  // a picture or another binary file
    ini.Load(text);
  } catch (const PixmillError&) {
    throw PixmillError("Cannot read preset \"" + path + "\": not an INI file");
  }
  // Any other text (a system file, a note) would read as "no change" and pass for a preset.
  if (!IsSettingsPreset(ini)) {
    throw PixmillError("Cannot read preset \"" + path +
                       "\": not a settings preset (it has none of the sections [ui], [num], [flt], [korvel], "
                       "[hints], [font])");
  }
  ReadAll(ini, s, hooks);
}

std::string DefaultSettingsText() {
  return WriteSettingsText(Settings{});
}

void SetSettingKey(Settings& s, const std::string& section, const std::string& key, const std::string& value,
                   const TSettingsReadHooks& hooks) {
  const std::string name = section + "." + key;
  const std::string lsec = Lower(section);
  const std::string lkey = Lower(key);
  TIni ini;
  ini.Set(section, key, value);

  if (lsec == "hints" && SetHintKey(s, name, key, value)) return;
  if (lsec == "ui" && lkey == "palettetext") {
    // ReadPalette ignores an unknown name without a word, so the name is looked up here first to
    // report it.
    if (FindItem(PaletteItems(), Trim(value)) < 0)
      throw PixmillError("Unknown palette for " + name + ": \"" + value + "\"");
    TIni one;
    one.Set("ui", "PaletteText", Trim(value));
    ReadPalette(one, s);
    return;
  }
  if (lsec == "korvel" && lkey == "diffusion") {
    CheckValue(name, TSettingKind::Bool, value);
    TIni one;
    one.Set("korvel", "Diffusion", value);
    // The one-key INI has no DiffModel, which is what lets the Boolean decide: true selects model
    // 3, false model 1.
    ReadKorvelDiff(one, *FindSettingDesc("KorvelDiffModel"), s);
    return;
  }
  const TSettingDesc* d = FindSettingKey(section, key);
  if (d == nullptr) {
    // FindSettingKey returns readable entries only, so a second look through the table separates a
    // write-only key from one that doesn't exist.
    for (const TSettingDesc& w : SettingDescs()) {
      if (w.Rule == TIniRule::WriteOnly && Lower(std::string(w.Section)) == lsec && Lower(std::string(w.Key)) == lkey) {
        throw PixmillError("Setting " + name + " is written to presets but never read");
      }
    }
    throw PixmillError("Unknown setting: " + name);
  }
  CheckValue(name, d->Kind, value);
  TIni one;
  one.Set(d->Section, d->Key, value);
  ReadDesc(one, *d, s, hooks);
}

void SelectShaderStyleName(Settings& s, const std::string& text) {
  s.ShaderProfile = Lower(Trim(text));
  // Choosing "ascii" also switches the glyph set; any other name leaves it alone.
  if (s.ShaderProfile == "ascii") s.GlyphSet = FindItem(GlyphSetItems(), "ascii");
}

}  // namespace pixmill
