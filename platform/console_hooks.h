#pragma once

// Test hooks for the console and the keyboard. The product never installs them: by default
// the console writes to standard output and the keyboard reads standard input.

#include <string>
#include <string_view>

namespace kelm::platform {

// Receives every byte the console would write to standard output. Null restores standard
// output.
using ConsoleSink = void (*)(std::string_view bytes);
void set_console_sink(ConsoleSink sink);

// Supplies keyboard lines (without their line end); returns false at the end of input. Null
// restores standard input. Installing a source also forgets any partly read keyboard line.
using KeyboardSource = bool (*)(std::string& line);
void set_keyboard_source(KeyboardSource source);

// Forgets a pending console line end and any output standard output did not take, so that a
// test starts from a fresh console.
void reset_console();

}  // namespace kelm::platform
