// The fakes' shared state for the device fuzz programs; the native suite has
// its own in its machine fixture.
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"

namespace umdmux {
namespace peers {

FakeVendorState* VendorState(int index) {
  static FakeVendorState states[kVendorCount];
  return &states[index];
}

FakeRuntimeDevices& RuntimeDevices() {
  static FakeRuntimeDevices devices;
  return devices;
}

}  // namespace peers
}  // namespace umdmux
