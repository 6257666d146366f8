// The cross-adapter fuzz bodies. Each takes any bytes, drives one service on
// the host machine and returns the first broken invariant (empty when all
// held). fuzz_main.cpp hands them to libFuzzer; the native suite replays the
// committed inputs through the same functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace umdmux {

// XopQueryAdapters9: the first reply's header, the second reply's bytes and
// the caller's Version.
namespace fuzz_xop_query {
std::string RunOne(const uint8_t* data, std::size_t size);
}
// XopShareObject: the drivers' answers to the export query and the import.
namespace fuzz_xop_share {
std::string RunOne(const uint8_t* data, std::size_t size);
}
// XopEnumerateObjects: the capacity, the driver's count and code.
namespace fuzz_xop_enumerate {
std::string RunOne(const uint8_t* data, std::size_t size);
}

}  // namespace umdmux
