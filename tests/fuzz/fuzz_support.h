// What the adapter fuzz bodies share: the host machine with the fake vendor
// drivers installed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "platform/host_machine.h"
#include "platform/types.h"

namespace umdmux {
namespace fuzz {

constexpr char kSystemDir[] = "C:\\Windows\\System32";

inline std::string SystemPath(const std::string& name) { return std::string(kSystemDir) + "\\" + name; }

// The text before the first NUL among the first max bytes.
inline std::string BoundedString(const void* text, std::size_t max) {
  const char* s = static_cast<const char*>(text);
  std::size_t n = 0;
  while (n < max && s[n]) ++n;
  return std::string(s, n);
}

// Fake vendor driver modules: VendorModule(i) exports FakeVendor<i>'s
// OpenAdapter; NoExportModule has no OpenAdapter at all.
const host::ModuleDef& VendorModule(int index);
const host::ModuleDef& NoExportModule();

// host::Reset, fresh vendor states, and the two default drivers installed in
// the system directory as vendors 0 and 1.
void ResetMachine();

}  // namespace fuzz
}  // namespace umdmux
