// libFuzzer target: the settings preset reader on arbitrary bytes, as text and as a preset file (which also
// refuses a file that is not a settings preset: binary bytes, or INI text without any preset section).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings_ini.h"
#include "fuzz_files.h"

namespace {

// Reading the bytes as a preset file: nothing or exactly what the text reader reads.
void CheckFileRead(const uint8_t* data, size_t size, const pixmill::Settings* fromText) {
  const std::string path = pixmill::fuzz::TempFolder() + "/p.ini";
  pixmill::fuzz::WriteBytes(path, data, size);
  pixmill::Settings fromFile;
  try {
    pixmill::LoadSettingsFile(path, fromFile);
  } catch (const pixmill::PixmillError&) {
    if (!(fromFile == pixmill::Settings{})) std::abort();  // a refusal changes nothing
    return;
  }
  if (fromText == nullptr || !(fromFile == *fromText)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pixmill::Settings s;
  try {
    pixmill::ReadSettingsText(text, s);
  } catch (const pixmill::PixmillError&) {
    CheckFileRead(data, size, nullptr);
    return 0;  // text the INI reader refuses as a whole
  }
  CheckFileRead(data, size, &s);
  // Whatever was read stays inside the ranges, and the result writes and reads back unchanged.
  pixmill::Settings normal = s;
  pixmill::NormalizeSettings(normal);
  if (!(normal == s)) std::abort();
  if (s.Hints.size() > static_cast<size_t>(pixmill::kMaxHints)) std::abort();
  pixmill::Settings back;
  pixmill::ReadSettingsText(pixmill::WriteSettingsText(s), back);
  for (const pixmill::TSettingDesc& d : pixmill::SettingDescs()) {
    if (!d.Readable() || d.Kind != pixmill::TSettingKind::String) continue;
    // Strings with line breaks or outer blanks cannot survive an INI line; leave them out.
    d.String(back) = d.String(s);
  }
  if (!(back == s)) std::abort();
  return 0;
}
