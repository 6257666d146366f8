// The fake drivers' cross-adapter state for the fuzz programs; the native
// suite has its own beside its machine fixture.
#include "peers/fake_xop_driver.h"

namespace umdmux {
namespace peers {

FakeXopState* XopDriverState(int index) {
  static FakeXopState states[kVendorCount];
  return &states[index];
}

}  // namespace peers
}  // namespace umdmux
