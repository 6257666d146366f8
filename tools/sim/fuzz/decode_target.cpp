#include <cstring>

#include "core/decode.h"
#include "fuzz/targets.h"

namespace umdmux {
namespace sim {
namespace fuzz_decode {

namespace {

std::uint32_t Word(const std::uint8_t* d, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, d + at, 4);
  return v;
}

}  // namespace

// The first byte picks the reader, the rest is the message. Whatever the
// bytes, the reader stays inside them, and what it calls well-formed has
// the sizes its format fixes.
std::string RunOne(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return std::string();
  const std::uint8_t* d = data + 1;
  const std::size_t n = size - 1;
  Decoded decoded;
  switch (data[0] % 4) {
    case 0: decoded = DecodeEscape(d, n); break;
    case 1: decoded = DecodeTrailer(d, n); break;
    case 2: decoded = DecodeAdapterInfo(d, n); break;
    default: decoded = DecodeAny(d, n); break;
  }
  if (decoded.what.empty()) return "no description of what the bytes are";
  if (!decoded.WellFormed()) return std::string();
  if (decoded.what == "GpuHoldEscape" && n != 264) return "a hold message of " + std::to_string(n) + " bytes passed";
  if (decoded.what == "AppInfoEscape" && n != 396) return "an application message of " + std::to_string(n) + " bytes passed";
  if (decoded.what == "driver escape" && (n < 76 || Word(d, 72) != n - 76)) return "a driver escape of the wrong size passed";
  if (decoded.what == "allocation data" && (n < 64 || Word(d, n - 4) != n - 64)) return "a trailer of the wrong size passed";
  if (decoded.what == "adapter-information reply" && n < 2400) return "a short reply passed";
  if (decoded.what == "unknown") return "bytes of no known kind passed";
  return std::string();
}

}  // namespace fuzz_decode
}  // namespace sim
}  // namespace umdmux
