// The device-path fuzz bodies. Each takes any bytes, drives one interposed
// callback or forwarding entry of a device on the host machine, and returns
// the first broken invariant (empty when all held). fuzz_main.cpp hands them
// to libFuzzer; the native suite replays the committed inputs through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace umdmux {

// Driver escapes of any size and content through the interposed pfnEscapeCb.
namespace fuzz_device_escape {
std::string RunOne(const uint8_t* data, std::size_t size);
}
// Allocation and overlay callbacks with any private data.
namespace fuzz_device_trailer {
std::string RunOne(const uint8_t* data, std::size_t size);
}
// pfnOpenResource with any private data size, on any policy state.
namespace fuzz_device_open {
std::string RunOne(const uint8_t* data, std::size_t size);
}

}  // namespace umdmux
