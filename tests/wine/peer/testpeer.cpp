// testpeer.dll: the one home of the fake drivers' state, imported by the test
// programs and by every fake driver DLL.
#include "peer/testpeer.h"
#include "peers/fake_vendor.h"
#include "peers/fake_xop_driver.h"

namespace umdmux {
namespace peers {

__declspec(dllexport) FakeVendorState* VendorState(int index) {
  static FakeVendorState states[kVendorCount];
  return index >= 0 && index < kVendorCount ? &states[index] : nullptr;
}

// The cross-adapter side of each fake driver, kept here for the same reason:
// a case reads it after the proxy has freed the driver.
__declspec(dllexport) FakeXopState* XopDriverState(int index) {
  static FakeXopState states[kVendorCount];
  return index >= 0 && index < kVendorCount ? &states[index] : nullptr;
}

__declspec(dllexport) ModuleEvents* NoEntryEvents() {
  static ModuleEvents events;
  return &events;
}

}  // namespace peers
}  // namespace umdmux
