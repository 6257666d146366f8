// What the cross-adapter fuzz bodies share: a two-GPU context bound to fake
// drivers 0 and 1 without adapters behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_input.h"
#include "umdmux/xop.h"
#include "xop/xop_context.h"

namespace umdmux {
namespace fuzz_xop {

using Reader = fuzz::ByteReader;
using fuzz::Verdict;

// host::Reset and fresh fake driver states, then a context of two GPUs whose
// tables fake drivers 0 and 1 filled, and the service table.
class Rig {
 public:
  Rig();
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  XopContext* Context() const { return ContextFromHandle(context); }
  // Destroys the context before the final check of the host.
  void Close();
  HANDLE DriverDevice(u32 gpu) const { return devices_[gpu].DriverDevice; }

  XopContextHandle context = nullptr;
  XopServiceTable table = {};

 private:
  ProxyDevice devices_[2];
};

}  // namespace fuzz_xop
}  // namespace umdmux
