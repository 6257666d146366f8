// The fake vendor drivers' state for the fuzz programs; the native suite has
// its own in its machine fixture.
#include "peers/fake_vendor.h"

namespace umdmux {
namespace peers {

FakeVendorState* VendorState(int index) {
  static FakeVendorState states[kVendorCount];
  return &states[index];
}

}  // namespace peers
}  // namespace umdmux
