// The fuzz bodies. Each takes any bytes, drives one part of the adapter path
// on the host machine, and returns the first broken invariant (empty when
// all held). fuzz_main.cpp hands them to libFuzzer; the native suite replays
// the committed inputs through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace umdmux {

namespace fuzz_topology {
std::string RunOne(const uint8_t* data, std::size_t size);
}
namespace fuzz_blacklist {
std::string RunOne(const uint8_t* data, std::size_t size);
}
namespace fuzz_registry_value {
std::string RunOne(const uint8_t* data, std::size_t size);
}
namespace fuzz_share {
std::string RunOne(const uint8_t* data, std::size_t size);
}

}  // namespace umdmux
