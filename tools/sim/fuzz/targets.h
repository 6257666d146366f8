// The simulator's two fuzz bodies: the description reader and the decoder.
// Each takes any bytes and returns the first broken invariant, empty when
// all held; fuzz_entry.cpp hands them to libFuzzer and the simulator's
// suite replays the kept inputs through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace umdmux {
namespace sim {
namespace fuzz_description {
std::string RunOne(const std::uint8_t* data, std::size_t size);
}
namespace fuzz_decode {
std::string RunOne(const std::uint8_t* data, std::size_t size);
}
}  // namespace sim
}  // namespace umdmux
