/*
 * Defines std::to_chars for a double by copying the text from ShortestChars into the caller's
 * buffer.
 */
#include "lab/wasm_charconv.h"

#include "lab/shortest.h"

#include <cstring>
#include <string>

namespace std {

to_chars_result to_chars(char* first, char* last, double value) {
  const string text = quorvel::lab::ShortestChars(value);
  // Text that exactly fills the buffer fits; no terminator is written.
  if (last - first < static_cast<ptrdiff_t>(text.size())) return {last, errc::value_too_large};
  memcpy(first, text.data(), text.size());
  return {first + text.size(), errc{}};
}

}  // namespace std
