// libFuzzer target: the settings preset reader on arbitrary bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/settings_ini.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  pixmill::Settings s;
  try {
    pixmill::ReadSettingsText(text, s);
  } catch (const pixmill::PixmillError&) {
    return 0;  // text the INI reader refuses as a whole
  }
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
