#pragma once

namespace util {

// The value of the hexadecimal digit |c| (either case); -1 when it is none.
inline int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Whitespace as QByteArray::trimmed sees it: blank, tab, line feed,
// vertical tab, form feed, carriage return.
inline bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

}  // namespace util
