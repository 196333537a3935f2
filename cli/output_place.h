// Checks of the place an output will be written, made before any long work so that a folder that is
// missing or read-only, or a name the file system refuses, is reported at once.
#pragma once

#include <string>

namespace pixmill::cli {

// Raises PixmillError "Cannot write \"PATH\": REASON" when `path` names a folder, its folder is missing or
// not writable, or its name is longer than the file system takes.
void CheckOutputPlace(const std::string& path);

// Raises PixmillError "Cannot write into the folder \"FOLDER\": REASON" when `folder` is missing or not
// writable.
void CheckWritableFolder(const std::string& folder);

}  // namespace pixmill::cli
