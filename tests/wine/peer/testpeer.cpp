// testpeer.dll: the one home of the fake drivers' state, imported by the test
// programs and by every fake driver DLL.
#include <mutex>

#include "peer/testpeer.h"
#include "peers/fake_vendor.h"
#include "peers/fake_xop_driver.h"
#include "peers/peer_lock.h"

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

// The lock over that state, taken only by this library's own code.
static std::mutex& PeerMutex() {
  static std::mutex mutex;
  return mutex;
}

__declspec(dllexport) void LockPeers() { PeerMutex().lock(); }
__declspec(dllexport) void UnlockPeers() { PeerMutex().unlock(); }

}  // namespace peers
}  // namespace umdmux
