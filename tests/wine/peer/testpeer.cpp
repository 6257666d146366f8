// testpeer.dll: the one home of the fake drivers' state, imported by the test
// programs and by every fake driver DLL.
#include "peer/testpeer.h"
#include "peers/fake_vendor.h"

namespace umdmux {
namespace peers {

__declspec(dllexport) FakeVendorState* VendorState(int index) {
  static FakeVendorState states[kVendorCount];
  return index >= 0 && index < kVendorCount ? &states[index] : nullptr;
}

__declspec(dllexport) ModuleEvents* NoEntryEvents() {
  static ModuleEvents events;
  return &events;
}

}  // namespace peers
}  // namespace umdmux
