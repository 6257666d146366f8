// What the device fuzz bodies share: a reader over the fuzzer's bytes, a
// verdict that keeps the first broken invariant, and a rig that brings up a
// two-GPU host machine with an adapter opened on one slot and one device
// created on it. GPU 0 has role 1, so that the routing header's Target (the
// adapter's PrimaryRole) differs from every default.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"
#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"

namespace umdmux {
namespace fuzz_device {

constexpr u32 kPrimaryRole = 1;

// Reads the input front to back; past its end every read yields zeros.
class Input {
 public:
  Input(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  u8 U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  u32 U32() {
    u32 v = 0;
    for (int i = 0; i < 4; ++i) v |= u32{U8()} << (8 * i);
    return v;
  }
  u64 U64() { return U32() | u64{U32()} << 32; }
  std::vector<u8> Bytes(std::size_t n) {
    std::vector<u8> out(n, 0);
    for (std::size_t i = 0; i < n; ++i) out[i] = U8();
    return out;
  }
  std::vector<u8> Rest() { return Bytes(size_ - pos_); }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class Verdict {
 public:
  bool Check(bool holds, const std::string& what) {
    if (!holds && first_.empty()) first_ = what;
    return holds;
  }
  const std::string& Result() const { return first_; }

 private:
  std::string first_;
};

class DeviceRig {
 public:
  // Resets the host machine and the fakes, opens the adapter on the slot and
  // creates the device. False when the machine did not come up.
  bool Start(u32 slot);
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
