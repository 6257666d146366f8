// The device path through the real DLL: the runtime opens the adapter of a
// two-GPU machine, creates fake runtime devices on it through the proxy's
// pfnCreateDevice and calls the function table it gets back; the fake vendor
// driver calls the callback table it got. What the kernel companion receives
// is read back as messages and compared byte for byte with what the proxy
// must send for this very process: its real image name and version resource.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "peers/wire_figures.h"
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {

using peers::FakeRuntimeDevice;
using peers::RuntimeDevices;

// One escape as the runtime's pfnEscapeCb received it.
struct Escape {
  HANDLE adapter;  // the runtime adapter handle the callback was given
  D3DDDICB_ESCAPE record;  // its pointer to the private data is stale afterwards
  std::vector<u8> data;
};

// A message as the cases compare it: on behalf of which runtime device, and
// its bytes.
struct Message {
  HANDLE device;
  std::vector<u8> data;
  bool operator==(const Message& other) const { return device == other.device && data == other.data; }
};
void PrintTo(const Message& m, std::ostream* os);

// Bits of the identity flags and of the hold flags, as the kernel companion
// reads them.
using peers::figures::kDeviceGone;
using peers::figures::kHasPrimary;
using peers::figures::kHoldBit;
using peers::figures::kIsDwm;

// The version resource of the test programs (version.rc).
constexpr char16_t kImageVersion[] = u"1.2.3.4";

// What the process reports of itself: the lower-case base name of its real
// image as GetModuleFileNameW gives it, at most 31 units.
std::u16string ExpectedExeName();
bool RunsAsDwm();

// The proxy's own messages as they must leave it.
std::vector<u8> HoldBytes(u32 holdFlags);
std::vector<u8> AppInfoBytes(u32 identityFlags);
inline Message Hold(HANDLE device) { return {device, HoldBytes(kHoldBit)}; }
inline Message Release(HANDLE device) { return {device, HoldBytes(0)}; }
inline Message AppInfo(HANDLE device, u32 identityFlags) { return {device, AppInfoBytes(identityFlags)}; }

// Two GPUs as TwoGpuMachine describes them; devices a and b are the
// runtime's. A case meant for a process named dwm.exe (a copy of this
// program that run.sh starts) skips elsewhere, and the others skip there.
class DeviceMachine : public TwoGpuMachine {
 protected:
  void SetUp() override;
  void TearDown() override;
  virtual bool ForDwm() const { return false; }

  HRESULT Create(FakeRuntimeDevice& d, u32 version = D3D_UMD_INTERFACE_VERSION_WIN7) {
    return runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &d.Record(version));
  }
  // The runtime forgets the device's handle once it is destroyed.
  HRESULT Destroy(FakeRuntimeDevice& d) {
    const HRESULT result = d.funcs.pfnDestroyDevice(d.record.hDevice);
    d.record.hDevice = nullptr;
    return result;
  }
  static bool Live(const FakeRuntimeDevice& d) { return d.record.hDevice && d.record.hDevice != &d; }
  // Destroys a and b where still live and closes the adapter, between rows.
  void CloseAll();

  // Resource entries as the runtime calls them; the fake driver keeps the
  // handle it finds in the record.
  HRESULT CreatePrimary(FakeRuntimeDevice& d, HANDLE resource, u32 flags = peers::figures::kPrimary);
  HRESULT DestroyResource(FakeRuntimeDevice& d, HANDLE resource);
  HRESULT OpenResource(FakeRuntimeDevice& d, HANDLE resource, bool fullscreen);

  // Every escape the kernel companion received, in order.
  static std::vector<Escape> Escapes();
  // The escapes read as the proxy's own messages; an envelope that is not
  // the one of the proxy's messages fails the case.
  std::vector<Message> Messages() const;
  static void ClearSent() { RuntimeDevices().calls.clear(); }

  bool InProxy(const void* address) const;

  FakeRuntimeDevice a, b;
};

class DwmProcess : public DeviceMachine {
 protected:
  bool ForDwm() const override { return true; }
};

inline HANDLE H(std::uintptr_t value) { return reinterpret_cast<HANDLE>(value); }

}  // namespace wine
}  // namespace umdmux
