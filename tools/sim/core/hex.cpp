/*
 * Turns hex text into bytes and back: ParseHex walks the text once and carries at most one pending
 * digit, ToHex and HexNumber write the other way.
 */
#include "core/hex.h"

#include <cstdio>

namespace umdmux {
namespace sim {

namespace {

int Digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool Separator(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':' || c == '-'; }

}  // namespace

bool ParseHex(const std::string& text, std::vector<std::uint8_t>* out) {
  out->clear();
  std::size_t i = 0;
  while (i < text.size() && Separator(text[i])) ++i;
  // The skip above stops at text.size() at the latest, a position compare still accepts, so empty
  // text parses to no bytes.
  if (text.compare(i, 2, "0x") == 0 || text.compare(i, 2, "0X") == 0) i += 2;
  int high = -1;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (Separator(c)) {
      // A separator may not split a pair: "1 f" fails, and out keeps the bytes read before it.
      if (high >= 0) return false;
      continue;
    }
    const int d = Digit(c);
    if (d < 0) return false;
    if (high < 0) {
      high = d;
    } else {
      // For "1f": 1 * 16 + 15 = 31.
      out->push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  return high < 0;
}

std::string ToHex(const std::uint8_t* data, std::size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += kDigits[data[i] >> 4];
    text += kDigits[data[i] & 15];
  }
  return text;
}

std::string HexNumber(std::uint32_t v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

}  // namespace sim
}  // namespace umdmux
