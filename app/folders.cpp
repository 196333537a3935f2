/*
 * Builds the per-user folder paths by appending fixed names to a base taken from the environment,
 * and creates the output folders each time they are asked for.
 */
#include "app/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace pixmill {

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && *home != '\0') return home;
  // Reached when HOME is unset or empty; without a usable passwd entry either, paths become
  // relative, e.g. "./.config/pixmill_gui/".
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && *pw->pw_dir != '\0') {
    return pw->pw_dir;
  }
  return ".";
}

std::string WithSlash(std::string path) {
  // An empty path would become "/", the root; both callers pass non-empty text.
  if (path.empty() || path.back() != '/') path += '/';
  return path;
}

std::string Ensure(std::string path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);  // a folder that cannot be made is not reported
  return path;
}

}  // namespace

std::string AppConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base = (xdg != nullptr && *xdg != '\0') ? WithSlash(xdg) : WithSlash(HomeFolder()) + ".config/";
  return base + kAppFolderName + "/";
}

std::string OutputFolder() {
  // DefaultLabFolders spells out "output/" and three subfolder names itself to avoid creating
  // them, so change both together.
  return Ensure(AppConfigFolder() + "output/");
}
std::string StylesFolder() {
  return Ensure(OutputFolder() + "styles/");
}
std::string BlockShadersFolder() {
  return Ensure(OutputFolder() + "blockshaders/");
}
std::string PalettesFolder() {
  return Ensure(OutputFolder() + "palettes/");
}
std::string PresetsFolder() {
  return Ensure(OutputFolder() + "presets/");
}

}  // namespace pixmill
