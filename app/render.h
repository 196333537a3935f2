// What follows a KorvelShade conversion: the render report text and the retro shade passes,
// shared by the window's render and the command line.
#pragma once

#include <cstdint>
#include <string>

#include "app/settings.h"
#include "core/types.h"

namespace pixmill {

// The report shown after a KorvelShade render: lines end with CR LF (none after the last);
// the three averages (sum / cells processed, 0 without cells) have two decimals.
std::string KorvelRenderReportText(const TKorvelRenderReport& r);

// The retro shade passes of the settings' Korvelshade tab over the first `rows` rows of an
// 80-column buffer (KorvelRetroPlan: one pass, or four when `passCount` is 2 or more).
void ApplyKorvelRetroPasses(const Settings& s, int32_t passCount, TCellArray& cells, int32_t rows);

// Replaces each CR LF with LF (for a report printed on a terminal).
std::string WithLfLineEnds(const std::string& text);

}  // namespace pixmill
