// libFuzzer target: applying an AnsiLab preset (".ansilab.json") on arbitrary bytes. The preset
// folders and the shader folder are private temporary folders holding a few small files a preset
// may name: "p.preset.ini", "k.korvel.json", "full.korvel.json" and the shader profile "lab".
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/lab_build.h"
#include "fuzz_files.h"

namespace {

using pixmill::fuzz::TempSubfolder;
using pixmill::fuzz::WriteText;

struct TPlace {
  pixmill::TLabFolders Folders;
  std::string ShaderFolder;
};

const TPlace& Place() {
  static const TPlace place = [] {
    TPlace p;
    p.Folders = {TempSubfolder("styles"), TempSubfolder("blockshaders"), TempSubfolder("presets")};
    p.ShaderFolder = TempSubfolder("shader");
    pixmill::Settings preset;
    preset.Rows = 40;
    preset.KorvelStyleFile = p.Folders.BlockShaders + "k.korvel.json";
    WriteText(p.Folders.Presets + "p.preset.ini", pixmill::WriteSettingsText(preset));
    WriteText(p.Folders.BlockShaders + "k.korvel.json", R"({"ver":2,"hasAny":true,"totGlyph":[1,2]})");
    pixmill::TKorvelLibrary lib;
    lib.AddSample(7, 0xB1, 7, 1, true, 5);
    WriteText(p.Folders.Styles + "full.korvel.json", pixmill::KorvelStyleText(lib));
    pixmill::TShaderProfile profile;
    profile.Name = "lab";
    pixmill::TGlyphBits bits{};
    bits[0xB1 / 8] = 1 << (0xB1 % 8);
    pixmill::AddSwatch(profile.Library, 7, 1, bits);
    pixmill::RebuildShaderPairs(profile.Library);
    WriteText(p.ShaderFolder + "lab.json", pixmill::ShaderProfileJson(profile));
    return p;
  }();
  return place;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Nothing of the user's configuration is read or written.
  setenv("XDG_CONFIG_HOME", TempSubfolder("config").c_str(), 1);
  Place();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const TPlace& place = Place();
  const std::string path = pixmill::fuzz::TempFolder() + "/preset.ansilab.json";
  pixmill::fuzz::WriteBytes(path, data, size);
  pixmill::TEngine engine;
  engine.Shader.SetFolder(place.ShaderFolder);
  pixmill::Settings s;
  try {
    const pixmill::TLabApplyResult r =
        pixmill::ApplyLabPreset(engine, path, s, place.Folders, pixmill::EngineSettingsHooks(engine));
    if (!r.Applied) std::abort();  // the path is not empty
  } catch (const pixmill::PixmillError&) {
    return 0;
  }
  // Whatever the preset said, every setting stays inside its control's range.
  pixmill::Settings normal = s;
  pixmill::NormalizeSettings(normal);
  if (!(normal == s)) std::abort();
  return 0;
}
