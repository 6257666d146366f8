// Field-by-field reading of what umdmux sends to the kernel companion and of
// what the companion answers: an escape's private data (the routing header,
// then the hold or application-information message or the driver's own
// data), the allocation trailer at the end of allocation and overlay data,
// and the adapter-information reply. Whatever does not fit the format is
// named in `problems`.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace umdmux {
namespace sim {

struct DecodedField {
  std::string name;
  std::string text;       // as the text timeline shows it: "0xB (hold|PeerFlag1|PeerFlag3)"
  nlohmann::json value;   // the raw value: a number, a string, or an object of numbers
  std::vector<std::string> names;  // what the value's bits or the value itself mean, where that helps
};

struct Decoded {
  std::string what;  // "GpuHoldEscape", "AppInfoEscape", "driver escape", "allocation data", ...
  std::string kind;  // the message kind of a timeline expectation: "hold", "app-info", ...
  std::vector<DecodedField> fields;
  std::vector<std::string> problems;

  bool WellFormed() const { return problems.empty(); }
};

Decoded DecodeEscape(const std::uint8_t* data, std::size_t size);
Decoded DecodeTrailer(const std::uint8_t* data, std::size_t size);
// The reply as the companion wrote it into a buffer of `size` bytes: the
// header, then one record per GPU when the buffer is larger.
Decoded DecodeAdapterInfo(const std::uint8_t* data, std::size_t size);
// Tells the three apart by their shape: a routing header's fixed word, a
// reply's size, a trailer whose DataSize matches.
Decoded DecodeAny(const std::uint8_t* data, std::size_t size);

// The identity record's flags and the hold flags, by name: {"IsDwm", "HasPrimary"}.
std::vector<std::string> IdentityFlagNames(std::uint32_t flags);
std::vector<std::string> HoldFlagNames(std::uint32_t flags);
// The names joined as the text shows them, "hold|PeerFlag1".
std::string JoinNames(const std::vector<std::string>& names);

}  // namespace sim
}  // namespace umdmux
