// Hex text to bytes, for private data in descriptions and for `decode`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace umdmux {
namespace sim {

// Pairs of hex digits; spaces, tabs, line ends, ':' and '-' between pairs
// are ignored, and so is one leading "0x". False on any other character or
// on an odd digit count.
bool ParseHex(const std::string& text, std::vector<std::uint8_t>* out);
std::string ToHex(const std::uint8_t* data, std::size_t size);
// A number as "0x2003".
std::string HexNumber(std::uint32_t v);

}  // namespace sim
}  // namespace umdmux
