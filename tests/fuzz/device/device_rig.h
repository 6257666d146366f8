// What the device fuzz bodies share: a rig that brings up a two-GPU host
// machine with an adapter opened on one slot and one device created on it.
// GPU 0 has role 1, so that the routing header's Target (the adapter's
// PrimaryRole) differs from every default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"
#include "fuzz/fuzz_input.h"
#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"

namespace umdmux {
namespace fuzz_device {

constexpr u32 kPrimaryRole = 1;

using Input = fuzz::ByteReader;
using fuzz::Verdict;

class DeviceRig {
 public:
  // Resets the host machine and the fakes, opens the adapter on the slot and
  // creates the device. False when the machine did not come up.
  bool Start(u32 slot);
  // The same up to the open, for a runtime of the given interface version.
  bool Open(u32 slot, u32 runtimeVersion);
  // Destroys the device, closes the adapter and checks that nothing leaked
  // or was misused.
  void Stop(Verdict& verdict);

  ProxyAdapter* Adapter() const { return SlotFromHandle(record.hAdapter)->Owner; }
  // The handles and the callback table the slot's driver received.
  HANDLE DriverSideDevice() const;
  HANDLE DriverSideAdapter() const;
  const D3DDDI_DEVICECALLBACKS& DriverCallbacks() const;
  peers::FakeVendorState* Vendor() const;

  u32 slot = 0;
  peers::FakeRuntime runtime;
  peers::FakeRuntimeDevice device;
  D3DDDIARG_OPENADAPTER record = {};

 private:
  bool opened_ = false;
  bool created_ = false;
};

// The bytes of a record, for comparing the fields of its layout.
template <typename Record>
std::vector<u8> BytesOf(const Record& r) {
  const u8* p = reinterpret_cast<const u8*>(&r);
  return std::vector<u8>(p, p + sizeof r);
}

// One field of a record layout, padding excluded.
struct Field {
  u32 offset, size;
};

bool SameFields(const u8* a, const u8* b, const Field* fields, std::size_t count);

}  // namespace fuzz_device
}  // namespace umdmux
