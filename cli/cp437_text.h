// ANSI bytes in code page 437 translated for a modern (UTF-8) terminal.
#pragma once

#include <string>
#include <string_view>

namespace pixmill::cli {

// UTF-8 text of one CP437 character as a DOS screen shows it (control codes as their glyphs,
// except that 0 is a space).
std::string_view Cp437ToUtf8(unsigned char c);

// Translates ANSI content: escape sequences (ESC "[" parameters and a final letter) and line
// endings pass unchanged, every other byte becomes its CP437 glyph in UTF-8.
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace pixmill::cli
