// The program's data folders under the per-user configuration folder.
#pragma once

#include <string>

namespace pixmill {

// Name of the program's folder inside the configuration folder. The window and the command
// line share it, so presets and palettes saved by one are found by the other.
inline constexpr const char* kAppFolderName = "pixmill";

// The folder name in use: kAppFolderName unless a program set its own name (the desktop
// program uses "pixmill_gui", its executable's name).
const std::string& AppFolderName();
void SetAppFolderName(const std::string& name);

// $XDG_CONFIG_HOME (a "/" added when missing) or, when that is empty or unset, the home folder
// + ".config/"; then AppFolderName() + "/". Not created.
std::string AppConfigFolder();

// Each builds its path, creates the folder with all missing parents (a failure is ignored) and
// returns the path with its trailing "/".
std::string OutputFolder();        // AppConfigFolder + "output/"
std::string StylesFolder();        // OutputFolder + "styles/"
std::string BlockShadersFolder();  // OutputFolder + "blockshaders/"
std::string PalettesFolder();      // OutputFolder + "palettes/"
std::string PresetsFolder();       // OutputFolder + "presets/"

}  // namespace pixmill
