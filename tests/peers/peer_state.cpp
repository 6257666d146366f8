// The fakes' shared state for programs that hold every fake in one process
// (the native suite and the fuzz programs); the Windows suite keeps it in a
// peer DLL instead, so that it outlives the driver DLLs.
#include <mutex>

#include "platform/host_machine.h"

#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/fake_xop_driver.h"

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

FakeXopState* XopDriverState(int index) {
  static FakeXopState states[kVendorCount];
  return &states[index];
}

static std::mutex& PeerMutex() {
  static std::mutex mutex;
  return mutex;
}

bool CallerHoldsAdapterLock() { return host::LocksHeldByThisThread() != 0; }

void LockPeers() { PeerMutex().lock(); }
void UnlockPeers() { PeerMutex().unlock(); }

}  // namespace peers
}  // namespace umdmux
