// The program's data folders under the per-user configuration folder.
#pragma once

#include <string>

namespace pixmill {

// Name of the program's folder inside the configuration folder (the desktop program's name). The
// window and the command line share it, so presets and palettes saved by one are found by the other.
inline constexpr const char* kAppFolderName = "pixmill_gui";

// $XDG_CONFIG_HOME (a "/" added when missing) or, when that is empty or unset, the home folder
// + ".config/"; then kAppFolderName + "/". Not created.
std::string AppConfigFolder();

// Each builds its path, creates the folder with all missing parents (a failure is ignored) and
// returns the path with its trailing "/".
std::string OutputFolder();        // AppConfigFolder + "output/"
std::string StylesFolder();        // OutputFolder + "styles/"
std::string BlockShadersFolder();  // OutputFolder + "blockshaders/"
std::string PalettesFolder();      // OutputFolder + "palettes/"
std::string PresetsFolder();       // OutputFolder + "presets/"

}  // namespace pixmill
