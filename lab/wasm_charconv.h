// emscripten's libc++ has no floating-point std::to_chars (only a deleted overload that a double
// would convert to). The lab's WebAssembly build gives the files that call it this declaration,
// defined in wasm_charconv.cpp: the shortest text that reads back as the value.
#pragma once

#include <charconv>

namespace std {
to_chars_result to_chars(char* first, char* last, double value);
}  // namespace std
