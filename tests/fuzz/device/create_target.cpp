// Device creation with either runtime interface and whatever the driver
// does with its copy of the creation record: fail (with any code, positive
// ones included), fill its functions into the table it was given or into one
// of its own, leave the table pointer null, leave any slot null, write other
// fields of its copy; on a runtime whose callback table lacks any entries.
// Then the device is destroyed through the caller's table and the adapter
// closed.
//
// Input: a control byte (bit 0 a Vista-interface runtime; bit 1 the driver
// fails; bit 2 it leaves its copy's pDeviceFuncs null; bit 3 it fills a
// table of its own and points its copy there; bit 4 GPU slot 1; bit 5 no
// memory for the device object; bit 6 the driver writes its functions before
// it fails), the runtime's interface version (a u16, mapped into the
// interface chosen), the driver's failure code (u32), the runtime callbacks
// that are null (a u32 mask), the slots the driver leaves null (16 bytes, a
// bit per slot), the allocation list and its size the driver writes back
// (u64, u32; on x86 the list's low four bytes), the byte it writes over
// every other field of its copy, and last the runtime's record bytes: 96 (88
// for a Vista-interface runtime), 56 (48) on x86, the rest of an input unread.
#include <cstring>
#include <memory>

#include "fuzz/device/device_rig.h"
#include "fuzz_targets.h"
#include "peers/wire_figures.h"
#include "platform/host_machine.h"
#include "platform/memory.h"
#include "policy/escapes.h"

namespace umdmux {
namespace fuzz_device_create {
namespace {

namespace figures = peers::figures;

using fuzz_device::DeviceRig;
using fuzz_device::Verdict;

using Slot = void (*)();

// The creation record on x64 and on x86, where its handles and pointers
// take 4 bytes each and the CommandBuffer u64 ends it at 48.
constexpr bool kX64 = sizeof(void*) == 8;
constexpr u32 kRecordBytes = kX64 ? 96 : 56;
constexpr u32 kVistaRecordBytes = kX64 ? 88 : 48;
constexpr u32 kPointerBytes = sizeof(void*);
constexpr u32 kCallbackCount = 22;
constexpr u32 kNewestCallbackCount = 65;
constexpr u32 kNewestSlotCount = 143;
constexpr u32 kDestroySlot = 91;
constexpr u32 kAsyncCallback = 20;
constexpr u32 kEscapeCallback = 9;

// The fields of the creation record, padding excluded.
constexpr fuzz_device::Field kRecordFieldsX64[] = {{0, 8},  {8, 4},  {12, 4}, {16, 8}, {24, 8}, {32, 4}, {40, 8},
                                                   {48, 4}, {56, 8}, {64, 4}, {72, 8}, {80, 4}, {88, 8}};
constexpr fuzz_device::Field kRecordFieldsX86[] = {{0, 4},  {4, 4},  {8, 4},  {12, 4}, {16, 4}, {20, 4}, {24, 4},
                                                   {28, 4}, {32, 4}, {36, 4}, {40, 4}, {44, 4}, {48, 8}};
constexpr const fuzz_device::Field (&kRecordFields)[13] = kX64 ? kRecordFieldsX64 : kRecordFieldsX86;
constexpr u32 kHDevice = 0, kVersion = kX64 ? 12 : 8, kPCallbacks = kX64 ? 16 : 12, kPAllocationList = kX64 ? 40 : 24,
              kAllocationListSize = kX64 ? 48 : 28, kPDeviceFuncs = kX64 ? 72 : 40;

// The creation rules that the runtime's interface and a peer's omissions
// decide, in one place:
// - a Vista-interface runtime (interface version 12 or below) hands a record
//   that ends before CommandBuffer: the driver's copy holds its first 88
//   bytes (48 on x86) and zeros after them, and 99 slots are served;
// - a driver that succeeds but leaves its copy's pDeviceFuncs null fails the
//   creation with E_FAIL, and the runtime's record is left alone;
// - the driver's callback table is null exactly where the runtime's is, and
//   beyond the width of the level its record tells and of the runtime's;
// - each side is told no newer level than WDDM 3.1 (0x10000); the driver
//   fills a table of the proxy's, never the caller's; the caller's table
//   gets the forwarding entries of the slots both sides have and nulls after
//   them up to the width of the runtime's own level, and nothing beyond.
namespace rules {
constexpr u32 kVistaInterface = 12;
constexpr u32 kForwardedVersion = 0x10000;
constexpr u32 kDriversVersion = 0x2003;  // what the fake drivers answer at open
inline bool Vista(u32 runtimeVersion) { return runtimeVersion <= kVistaInterface; }
inline u32 CopiedBytes(bool vista) { return vista ? kVistaRecordBytes : kRecordBytes; }
inline u32 DriverVersion(u32 version) { return version < kForwardedVersion ? version : kForwardedVersion; }
// The widths of the function and callback tables at a level, from the
// layout sheets.
inline u32 Callbacks(u32 version) {
  return version < 0x3004   ? 22
         : version < 0x4002 ? 28
         : version < 0x5002 ? 29
         : version < 0x6000 ? 50
         : version < 0x6001 ? 52
         : version < 0x6002 ? 54
         : version < 0x7000 ? 55
         : version < 0x9001 ? 62
         : version < 0xA001 ? 63
         : version < 0xB003 ? 64
                            : kNewestCallbackCount;
}
inline u32 RuntimeSlots(u32 version) {
  return version <= kVistaInterface ? 99
         : version < 0x3004         ? 121
         : version < 0x4002         ? 131
         : version < 0x5002         ? 140
         : version < 0x6001         ? 141
                                    : kNewestSlotCount;
}
// Slots both sides have: the runtime's, and those of the level the runtime
// is told of the driver.
inline u32 ServedSlots(u32 runtimeVersion) {
  const u32 a = RuntimeSlots(runtimeVersion), b = RuntimeSlots(DriverVersion(kDriversVersion));
  return a < b ? a : b;
}
// Callbacks the driver gets: those of the level its record tells, and of
// the runtime's own table.
inline u32 ServedCallbacks(u32 recordVersion, u32 runtimeVersion) {
  const u32 a = Callbacks(DriverVersion(recordVersion)), b = Callbacks(runtimeVersion);
  return a < b ? a : b;
}
constexpr HRESULT kWithoutFunctionTable = E_FAIL;
inline bool DriverSeesCallback(bool runtimeHasIt) { return runtimeHasIt; }
}  // namespace rules

inline bool NeverPublished(u32 k) { return k >= 96 && k <= 98; }

// What the driver does, and what it saw.
struct Plan {
  HRESULT result;
  bool nullTable, ownTable, writesBeforeFailing;
  u8 omit[16];
  u64 allocationList;
  u32 allocationListSize;
  u8 scribble;
  HANDLE handle;
  // Seen.
  int calls;
  u8 copy[kRecordBytes];
  D3DDDI_DEVICECALLBACKS callbacks;
  Slot own[kNewestSlotCount];
};
Plan plan;

// Slots past the mask are always there.
bool Omitted(u32 k) { return k < 8 * sizeof plan.omit && (plan.omit[k / 8] >> (k % 8) & 1); }

Slot SlotOf(const void* table, u32 k) {
  Slot f;
  std::memcpy(&f, static_cast<const u8*>(table) + sizeof(Slot) * k, sizeof f);
  return f;
}
void SetSlot(void* table, u32 k, Slot f) { std::memcpy(static_cast<u8*>(table) + sizeof(Slot) * k, &f, sizeof f); }

// The driver's functions are fake vendor N's; slot 91 is always there, for
// a device that cannot be destroyed would leak.
template <int N>
void FillFunctions(void* table) {
  const D3DDDI_DEVICEFUNCS& funcs = peers::FakeVendor<N>::DeviceFuncs();
  for (u32 k = 0; k < kNewestSlotCount; ++k) SetSlot(table, k, Omitted(k) ? nullptr : SlotOf(&funcs, k));
}

template <int N>
HRESULT UMDMUX_APIENTRY CreateDevice(HANDLE, D3DDDIARG_CREATEDEVICE* create) {
  ++plan.calls;
  std::memcpy(plan.copy, create, kRecordBytes);
  if (create->pCallbacks) plan.callbacks = *create->pCallbacks;
  u8* bytes = reinterpret_cast<u8*>(create);
  const bool fills = plan.result == S_OK || plan.writesBeforeFailing;
  if (fills && !plan.nullTable) {
    if (plan.ownTable) {
      FillFunctions<N>(plan.own);
      create->pDeviceFuncs = reinterpret_cast<D3DDDI_DEVICEFUNCS*>(plan.own);
    } else {
      FillFunctions<N>(create->pDeviceFuncs);
    }
  }
  if (plan.nullTable) create->pDeviceFuncs = nullptr;
  for (const fuzz_device::Field& f : kRecordFields)
    if (f.offset != kHDevice && f.offset != kPCallbacks && f.offset != kPDeviceFuncs)
      std::memset(bytes + f.offset, plan.scribble, f.size);
  create->hDevice = plan.handle;
  std::memcpy(bytes + kPAllocationList, &plan.allocationList, kPointerBytes);
  create->AllocationListSize = plan.allocationListSize;
  return plan.result;
}

// Slot 0's driver is fake vendor 1, slot 1's fake vendor 0.
const D3DDDI_DEVICEFUNCS& DriverFuncs(u32 slot) {
  return slot ? peers::FakeVendor<0>::DeviceFuncs() : peers::FakeVendor<1>::DeviceFuncs();
}

template <typename T>
T* PointerAt(const u8* record, u32 offset) {
  T* p;
  std::memcpy(&p, record + offset, sizeof p);
  return p;
}

// The caller's table before creation: values that are no function at all,
// so that every slot written shows.
Slot Junk(u32 k) { return reinterpret_cast<Slot>(static_cast<std::uintptr_t>(0x7E0000 + 8 * k)); }

}  // namespace

std::string RunOne(const uint8_t* bytes, std::size_t length) {
  fuzz::ByteReader in(bytes, length);
  const u8 control = in.U8();
  const u16 versionWord = in.U16();
  const u32 version =
      (control & 1) ? versionWord % (rules::kVistaInterface + 1) : rules::kVistaInterface + 1 + versionWord;
  const bool vista = rules::Vista(version);
  const u32 failure = in.U32();
  const u32 nullCallbacks = in.U32();
  plan = Plan{};
  in.Bytes(plan.omit, sizeof plan.omit);
  plan.omit[kDestroySlot / 8] &= static_cast<u8>(~(1u << (kDestroySlot % 8)));
  plan.allocationList = in.U64();
  plan.allocationListSize = in.U32();
  plan.scribble = in.U8();
  plan.result = (control & 2) ? (failure ? static_cast<HRESULT>(failure) : 1) : S_OK;
  plan.nullTable = control & 4;
  plan.ownTable = control & 8;
  plan.writesBeforeFailing = control & 64;
  const u32 slot = (control >> 4) & 1;
  const bool noMemory = control & 32;

  Verdict v;
  DeviceRig rig;
  if (!v.Check(rig.Open(slot, version), "the adapter did not open")) {
    rig.Stop(v);
    return v.Result();
  }
  plan.handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xD7000 + slot));
  GpuSlot& gpu = rig.Adapter()->Slots[slot];
  gpu.DriverAdapterFuncs.pfnCreateDevice = slot ? &CreateDevice<0> : &CreateDevice<1>;

  // The runtime's side: its callbacks, its function table, and its record in
  // a block of exactly the record's size.
  D3DDDI_DEVICECALLBACKS callbacks = rig.device.callbacks;
  for (u32 k = 0; k < kCallbackCount; ++k)
    if (nullCallbacks >> k & 1) SetSlot(&callbacks, k, nullptr);
  Slot table[kNewestSlotCount];
  for (u32 k = 0; k < kNewestSlotCount; ++k) table[k] = Junk(k);
  const u32 recordBytes = rules::CopiedBytes(vista);
  const std::unique_ptr<u8[]> block(new u8[recordBytes]);
  std::memset(block.get(), 0, recordBytes);
  in.Bytes(block.get(), recordBytes);
  auto* record = reinterpret_cast<D3DDDIARG_CREATEDEVICE*>(block.get());
  const HANDLE runtimeDevice = &rig.device;
  const D3DDDI_DEVICECALLBACKS* callbackTable = &callbacks;
  Slot* tablePointer = table;
  std::memcpy(block.get() + kHDevice, &runtimeDevice, kPointerBytes);
  std::memcpy(block.get() + kPCallbacks, &callbackTable, kPointerBytes);
  std::memcpy(block.get() + kPDeviceFuncs, &tablePointer, kPointerBytes);
  u8 given[kRecordBytes] = {};
  std::memcpy(given, block.get(), recordBytes);

  peers::RuntimeDevices().calls.clear();
  host::FailAllocation(noMemory ? 1 : 0);
  const HRESULT result = rig.runtime.adapterFuncs.pfnCreateDevice(rig.record.hAdapter, record);
  host::FailAllocation(0);
  u8 after[kRecordBytes] = {};
  std::memcpy(after, block.get(), recordBytes);
  const std::size_t fieldCount = vista ? 12 : 13;  // a Vista-interface record has no CommandBuffer

  if (noMemory) {
    v.Check(result == E_FAIL, "no E_FAIL without memory for the device");
    v.Check(plan.calls == 0, "the driver was asked without a device object");
  } else if (v.Check(plan.calls == 1, "the driver was not asked once")) {
    // The driver's copy: the runtime's bytes, its own device handle and
    // callback table, and zeros past a Vista-interface record.
    ProxyDevice* device = PointerAt<ProxyDevice>(plan.copy, kHDevice);
    v.Check(device != nullptr && static_cast<void*>(device) != runtimeDevice,
            "the driver's copy does not name the proxy's device");
    u8 expectedCopy[kRecordBytes] = {};
    std::memcpy(expectedCopy, given, recordBytes);
    std::memcpy(expectedCopy + kHDevice, plan.copy + kHDevice, kPointerBytes);
    std::memcpy(expectedCopy + kPCallbacks, plan.copy + kPCallbacks, kPointerBytes);
    std::memcpy(expectedCopy + kPDeviceFuncs, plan.copy + kPDeviceFuncs, kPointerBytes);
    WriteU32(expectedCopy, kVersion, rules::DriverVersion(ReadU32(given, kVersion)));
    v.Check(fuzz_device::SameFields(plan.copy, expectedCopy, kRecordFields, 13),
            "the driver's copy is not the runtime's record");
    v.Check(PointerAt<void>(plan.copy, kPCallbacks) != callbackTable, "the driver got the runtime's own callbacks");
    v.Check(PointerAt<void>(plan.copy, kPDeviceFuncs) != table, "the driver got the caller's own function table");
    const u32 servedCallbacks = rules::ServedCallbacks(ReadU32(given, kVersion), version);
    for (u32 k = servedCallbacks; k < kNewestCallbackCount; ++k)
      v.Check(SlotOf(&plan.callbacks, k) == nullptr, "a callback beyond the levels of both sides given to the driver");
    for (u32 k = 0; k < servedCallbacks; ++k) {
      const bool runtimeHas = SlotOf(&callbacks, k) != nullptr;
      const Slot seen = SlotOf(&plan.callbacks, k);
      const bool expected = k == kAsyncCallback ? runtimeHas : rules::DriverSeesCallback(runtimeHas);
      v.Check((seen != nullptr) == expected, [&] {
        return "callback " + std::to_string(k) + (seen ? " given" : " null") + " to the driver, the runtime's is " +
               (runtimeHas ? "there" : "null");
      });
      if (seen) v.Check(seen == SlotOf(&ProxyDeviceCallbacks, k), "the driver's callback is not the proxy's");
    }

    const bool published = plan.result == S_OK && !plan.nullTable;
    const HRESULT expected = plan.result != S_OK ? plan.result : plan.nullTable ? rules::kWithoutFunctionTable : S_OK;
    v.Check(result == expected,
            [&] { return "creation gave " + std::to_string(result) + ", expected " + std::to_string(expected); });

    // The caller's table: untouched until the device is published; then the
    // forwarding entries over the served slots, nulls among them, and the
    // runtime's own entries beyond them (the runtime is told a level no
    // wider).
    const u32 served = rules::ServedSlots(version);
    bool tableAsRuled = true;
    u32 wrong = 0;
    for (u32 k = 0; k < kNewestSlotCount; ++k) {
      const Slot driverFn = Omitted(k) ? nullptr : SlotOf(&DriverFuncs(slot), k);
      Slot want = Junk(k);
      if (published && k < served) want = driverFn && !NeverPublished(k) ? SlotOf(&DeviceForwardTable, k) : nullptr;
      if (table[k] != want && tableAsRuled) {
        tableAsRuled = false;
        wrong = k;
      }
    }
    v.Check(tableAsRuled, [&] { return "slot " + std::to_string(wrong) + " of the caller's table"; });

    // The runtime's record: untouched unless published; then its device
    // handle and the allocation list only.
    u8 expectedRecord[kRecordBytes] = {};
    std::memcpy(expectedRecord, given, recordBytes);
    if (published) {
      std::memcpy(expectedRecord + kHDevice, plan.copy + kHDevice, kPointerBytes);
      std::memcpy(expectedRecord + kPAllocationList, &plan.allocationList, kPointerBytes);
      WriteU32(expectedRecord, kAllocationListSize, plan.allocationListSize);
    }
    v.Check(fuzz_device::SameFields(after, expectedRecord, kRecordFields, fieldCount),
            "the runtime's record is not as the rules leave it");

    // The application-information message follows a published device, when
    // the runtime has an escape callback; a failed first creation sends none.
    const bool canSend = SlotOf(&callbacks, kEscapeCallback) != nullptr;
    const auto escapes = peers::RuntimeDevices().Escapes();
    constexpr u32 kCommandAt = figures::kCommandAt;
    v.Check(escapes.size() == (published && canSend ? 1u : 0u), "not one message per published device");
    for (const auto& e : escapes)
      v.Check(e.data.size() >= kCommandAt + 4 && ReadU32(e.data.data(), kCommandAt) == figures::kAppInfoCommand,
              "a message that is no application information");

    if (published) {
      peers::RuntimeDevices().calls.clear();
      peers::FakeVendorState* vendor = rig.Vendor();
      vendor->destroyDevices = 0;
      vendor->deviceResult = static_cast<HRESULT>(failure);
      const HRESULT destroyed =
          table[kDestroySlot]
              ? reinterpret_cast<HRESULT(UMDMUX_APIENTRY*)(HANDLE)>(table[kDestroySlot])(PointerAt<void>(after, kHDevice))
              : E_FAIL;
      v.Check(destroyed == static_cast<HRESULT>(failure), "the driver's destroy result did not come back");
      v.Check(vendor->destroyDevices == 1 && vendor->lastCall.device == plan.handle,
              "the driver's device was not destroyed under its own handle");
      v.Check(peers::RuntimeDevices().Escapes().size() == (canSend ? 1u : 0u),
              "the first device gone was not told once");
    }
  }
  rig.Stop(v);
  return v.Result();
}

}  // namespace fuzz_device_create
}  // namespace umdmux
