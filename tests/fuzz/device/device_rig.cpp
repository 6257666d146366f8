/*
 * Brings up and tears down the fake machine that the device fuzz bodies run on. Start calls Open,
 * which resets the shared fakes, installs both vendor modules and opens the adapter, and then
 * creates the device. Stop undoes only the steps that succeeded, so it can also follow a failed
 * Start. The fakes outlive a rig, so Open has to wipe what the previous input left in them.
 */
#include "fuzz/device/device_rig.h"

#include <cstring>

#include "platform/host_machine.h"

namespace umdmux {
namespace fuzz_device {
namespace {

constexpr char kSystemDir[] = "C:\\Windows\\System32";

// One static definition per N, built on first use, so the pointer handed to the host stays valid
// from one rig to the next.
template <int N>
const host::ModuleDef& VendorModule() {
  static const host::ModuleDef module = [] {
    host::ModuleDef m;
    m.exports["OpenAdapter"] = reinterpret_cast<void*>(&peers::FakeVendor<N>::OpenAdapter);
    return m;
  }();
  return module;
}

// Role 1 of vendor 0x8086 takes the alternative driver, role 0 the default:
// slot 0 is driven by vendor 1, slot 1 by vendor 0.
int VendorOfSlot(u32 slot) { return slot == 0 ? 1 : 0; }

}  // namespace

bool DeviceRig::Start(u32 gpuSlot) {
  if (!Open(gpuSlot, D3D_UMD_INTERFACE_VERSION_WIN7)) return false;
  created_ = runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &device.Record()) == S_OK;
  // Drops what opening and creation recorded, so a body can demand exactly one call for its own
  // action.
  peers::RuntimeDevices().calls.clear();
  return created_;
}

bool DeviceRig::Open(u32 gpuSlot, u32 runtimeVersion) {
  slot = gpuSlot;
  host::Reset();
  for (int i = 0; i < peers::kVendorCount; ++i) peers::ResetVendorState(peers::VendorState(i), i);
  peers::RuntimeDevices() = peers::FakeRuntimeDevices();
  host::SetModule(std::string(kSystemDir) + "\\" + kDefaultDriverName, &VendorModule<0>());
  host::SetModule(std::string(kSystemDir) + "\\" + kAltDriverName, &VendorModule<1>());
  runtime.kernel.topologyMode = 2;
  runtime.kernel.gpuCount = 2;
  runtime.kernel.gpus = {peers::GpuDesc{kPrimaryRole, 0x8086}, peers::GpuDesc{0, 0x8086}};

  record = runtime.OpenRecord(runtimeVersion);
  opened_ = OpenProxyAdapter(&record, slot) == S_OK;
  return opened_;
}

void DeviceRig::Stop(Verdict& verdict) {
  // The hook and the allocation failure go first, or they could act on the teardown calls below.
  peers::RuntimeDevices().onCall = nullptr;
  host::FailAllocation(0);
  if (created_)
    verdict.Check(device.funcs.pfnDestroyDevice(device.record.hDevice) == S_OK, "device destruction failed");
  if (opened_) verdict.Check(runtime.adapterFuncs.pfnCloseAdapter(record.hAdapter) == S_OK, "close failed");
  created_ = opened_ = false;
  // Read after the close, so that misuse during teardown counts too.
  for (const std::string& m : host::Misuse()) verdict.Check(false, [&] { return "host machine: " + m; });
  for (int i = 0; i < peers::kVendorCount; ++i)
    verdict.Check(peers::VendorState(i)->callsUnderAdapterLock == 0, "a driver was called under an adapter lock");
}

HANDLE DeviceRig::DriverSideDevice() const { return Vendor()->createSeen.hDevice; }
HANDLE DeviceRig::DriverSideAdapter() const { return Vendor()->openSeen.hAdapter; }
const D3DDDI_DEVICECALLBACKS& DeviceRig::DriverCallbacks() const { return Vendor()->callbacksAtCreate; }
peers::FakeVendorState* DeviceRig::Vendor() const { return peers::VendorState(VendorOfSlot(slot)); }

// Bytes between fields are ignored: with {8, 4} and {16, 8}, bytes 12 to 15 may differ.
bool SameFields(const u8* a, const u8* b, const Field* fields, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (std::memcmp(a + fields[i].offset, b + fields[i].offset, fields[i].size) != 0) return false;
  return true;
}

}  // namespace fuzz_device
}  // namespace umdmux
