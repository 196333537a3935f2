// The named style presets of the "Style" box.
#pragma once

#include <string>

#include "core/types.h"

namespace pixmill {

// Clears the managed fields, writes the base block and overlays the named style.
void ApplyStylePreset(const std::string& name, TConvertOptions& options);

}  // namespace pixmill
