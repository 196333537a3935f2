// Profile files of the shader library: the JSON text of a profile, written and read.
#pragma once

#include <string>
#include <string_view>

#include "learn/shader_data.h"

namespace pixmill {

// The profile file text: indented by 2, keys in their fixed order, no final newline.
std::string ShaderProfileJson(const TShaderProfile& profile);
// Loads profile text into `profile` (its library is reset first and remembers `path`). False when
// the root is not an object or has no "swatches" array. A text that is not JSON raises PixmillError
// naming `path`.
bool ReadShaderProfileJson(TShaderProfile& profile, std::string_view text, const std::string& path);

}  // namespace pixmill
