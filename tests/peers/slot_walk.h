// The walks both suites run: every published slot of the caller's function
// table, and every entry of the callback table the driver got, held against
// the rows of device_slots.h. Each record the proxy copies ends right before
// a no-access page, so that a copy one byte too long faults.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "peers/device_slots.h"
#include "peers/fake_runtime_device.h"
#include "peers/guarded_buffer.h"

namespace umdmux {
namespace peers {
namespace slots {

constexpr u8 kDriverWrites = 0x5C;   // what a driver writes over the record it got
constexpr u8 kRuntimeWrites = 0x3A;  // what the runtime writes over the record it got
constexpr u32 kPlainRecordBytes = 160;
constexpr u32 kCallbackDataBytes = 12;
constexpr u32 kBoolCallback = 20;  // pfnSetAsyncCallbacksCb takes a BOOL, not a record

inline void* PointerAt(const u8* record, u32 offset) {
  void* p;
  std::memcpy(&p, record + offset, sizeof p);
  return p;
}
inline void PutPointer(u8* record, u32 offset, const void* p) { std::memcpy(record + offset, &p, sizeof p); }
inline std::vector<u8> Contents(const GuardedBuffer& b) { return std::vector<u8>(b.data(), b.data() + b.size()); }
inline void Fill(u8* p, std::size_t n, u32 seed) {
  for (std::size_t j = 0; j < n; ++j) p[j] = static_cast<u8>(seed + 3 * j + 1);
}

// What the driver found behind its first argument. A copy that holds what
// the driver must find is then written over, as a driver may.
struct SlotProbe {
  std::vector<u8> expected;  // empty: the slot passes the caller's record on
  const ArrayDuplicate* array = nullptr;
  std::vector<u8> expectedArray;
  u64 recordAt = 0;
  std::vector<u8> record;
  void* arrayAt = nullptr;
  std::vector<u8> arraySeen;

  // Equal to what the caller gave, the array pointer aside.
  bool RecordAsGiven() const {
    if (record.size() != expected.size()) return false;
    for (u32 j = 0; j < expected.size(); ++j) {
      const bool pointer = array && j >= array->pointerAt.Here() && j < array->pointerAt.Here() + sizeof(void*);
      if (!pointer && record[j] != expected[j]) return false;
    }
    return true;
  }
};

inline HRESULT ProbeSlot(FakeVendorState* s, const FakeDeviceCall& call) {
  auto* probe = static_cast<SlotProbe*>(s->hookContext);
  probe->recordAt = call.args[0];
  auto* p = reinterpret_cast<u8*>(static_cast<std::uintptr_t>(call.args[0]));
  if (probe->expected.empty() || !p) return s->deviceResult;
  probe->record.assign(p, p + probe->expected.size());
  if (probe->array) {
    probe->arrayAt = PointerAt(p, probe->array->pointerAt.Here());
    if (probe->arrayAt) {
      auto* a = static_cast<u8*>(probe->arrayAt);
      probe->arraySeen.assign(a, a + probe->expectedArray.size());
      if (probe->arraySeen == probe->expectedArray) std::memset(a, kDriverWrites, probe->expectedArray.size());
    }
  }
  if (probe->RecordAsGiven()) std::memset(p, kDriverWrites, probe->expected.size());
  return s->deviceResult;
}

// Calls published slot k of `funcs` with `device` as its row says: the
// driver behind it answers on its own slot with its own handle, every
// argument arrives, a copy holds exactly the record's bytes and the driver's
// writes to it reach the caller only where a field is copied back, and an
// array of `count` elements reaches the driver as a copy of its own. A
// record that grew with the interface is as long as it is at the device's
// `level`.
inline void WalkSlot(const D3DDDI_DEVICEFUNCS& funcs, HANDLE device, FakeVendorState* v, u32 k, u32 count = 1,
                     u32 level = kNewestLevel) {
  const ExpectedSlot& row = Expected(k);
  SCOPED_TRACE(row.name);
  const bool copied = row.passing == Passing::kCopy;
  GuardedBuffer record(copied ? CopyBytes(k, level) : kPlainRecordBytes);
  const ArrayDuplicate* array = ArrayOf(k);
  GuardedBuffer elements(array ? std::size_t{count} * array->element.Here() : 0);
  // The resource entries track what their records say: theirs stay zero.
  if (row.passing != Passing::kPolicy) Fill(record.data(), record.size(), k);
  if (array) {
    Fill(elements.data(), elements.size(), 0xA0);
    WriteU32(record.data(), array->countAt.Here(), count);
    PutPointer(record.data(), array->pointerAt.Here(), elements.data());
  }
  const std::vector<u8> before = Contents(record);
  const std::vector<u8> arrayBefore = Contents(elements);
  SlotProbe probe;
  if (copied) probe.expected = before;
  probe.array = array;
  probe.expectedArray = arrayBefore;
  v->hookContext = &probe;
  v->onDeviceCall = &ProbeSlot;
  v->deviceResult = static_cast<HRESULT>(0x80000000u | k);
  const int calls = v->deviceCalls;
  std::vector<u64> passed;
  const HRESULT result = kSlotRunners[k](funcs, device, k, record.data(), &passed);
  v->onDeviceCall = nullptr;
  v->hookContext = nullptr;

  EXPECT_EQ(result, row.returnsNothing ? kNoResult : static_cast<HRESULT>(0x80000000u | k));
  ASSERT_EQ(v->deviceCalls, calls + 1);
  EXPECT_EQ(v->lastCall.slot, k);
  EXPECT_EQ(v->lastCall.device, v->driverDevice);
  ASSERT_EQ(v->lastCall.argc, row.args);
  for (u32 i = 1; i < row.args; ++i) EXPECT_EQ(v->lastCall.args[i], passed[i]) << "argument " << i;
  if (row.args == 0) return;
  if (!copied) {
    EXPECT_EQ(v->lastCall.args[0], passed[0]) << "the driver works on the caller's own record";
    return;
  }
  EXPECT_NE(probe.recordAt, passed[0]) << "the driver gets a private copy";
  EXPECT_TRUE(probe.RecordAsGiven()) << "the copy holds the first " << CopyBytes(k, level) << " bytes of the record";
  if (array) {
    EXPECT_NE(probe.arrayAt, static_cast<void*>(elements.data())) << "the driver gets a copy of the array";
    EXPECT_EQ(probe.arraySeen, arrayBefore) << count << " elements of " << array->element.Here() << " bytes";
    EXPECT_EQ(Contents(elements), arrayBefore) << "the caller's array";
  }
  std::vector<u8> after = before;
  for (u32 j = 0; j < after.size(); ++j)
    if (CopiedBack(k, j, level)) after[j] = kDriverWrites;
  EXPECT_EQ(Contents(record), after) << "only the copied-back fields change in the caller's record";
}

// The driver's side of one callback call: its callback table, the handles it
// received and the GPU its device is on; the runtime's handles it must reach.
struct CallbackSides {
  const D3DDDI_DEVICECALLBACKS* driverCallbacks;
  HANDLE proxyDevice;
  HANDLE proxyAdapter;
  u32 gpu;
  HANDLE runtimeDevice;
  HANDLE runtimeAdapter;
};

// What the runtime found in the record it got, before writing over it.
struct CallbackSeen {
  const void* record = nullptr;
  std::vector<u8> bytes;
  const void* data = nullptr;
  std::vector<u8> dataBytes;
};

// Calls entry k of the driver's callback table as a driver does: the
// runtime's entry k answers with the runtime's handle; a copying entry
// hands it a copy of exactly the record (private data widened by the tag of
// the GPU), and what the runtime writes reaches the driver only in the
// fields copied back and in the driver's own private data.
// A callback of a newer level than the driver was told is null in its
// table.
inline void WalkCallback(const CallbackSides& sides, u32 k, u32 level = kNewestLevel) {
  const ExpectedCallback& row = kExpectedCallbacks[k];
  SCOPED_TRACE(row.name);
  if (row.from > level) {
    const void* entry;
    std::memcpy(&entry, reinterpret_cast<const u8*>(sides.driverCallbacks) + sizeof entry * k, sizeof entry);
    EXPECT_EQ(entry, nullptr) << "a callback the level " << level << " does not have";
    return;
  }
  const bool copied = row.handling == Handling::kRecordCopy || row.handling == Handling::kTrailer ||
                      row.handling == Handling::kRoutingHeader;
  const bool tagged = row.handling == Handling::kTrailer || row.handling == Handling::kRoutingHeader;
  const u32 tag = row.handling == Handling::kTrailer ? kAllocationTrailerBytes : kRoutingHeaderBytes;
  GuardedBuffer record(copied ? row.record.Here() : kPlainRecordBytes);
  GuardedBuffer data(tagged ? kCallbackDataBytes : 0);
  Fill(record.data(), record.size(), 0x40 + k);
  Fill(data.data(), data.size(), 0x90);
  if (tagged) {
    PutPointer(record.data(), row.dataPointer.Here(), data.data());
    WriteU32(record.data(), row.dataSize.Here(), kCallbackDataBytes);
  }
  if (row.handling == Handling::kRoutingHeader) PutPointer(record.data(), 0, sides.proxyDevice);
  const std::vector<u8> before = Contents(record);
  const std::vector<u8> dataBefore = Contents(data);

  FakeRuntimeDevices& runtime = RuntimeDevices();
  runtime.calls.clear();
  runtime.results[k] = static_cast<HRESULT>(0x80000100u | k);
  CallbackSeen seen;
  const u32 recordBytes = copied ? row.record.Here() : 0;
  runtime.onCall = [&](u32 index, void* r, u8*) {
    if (index != k || !r) return;
    auto* bytes = static_cast<u8*>(r);
    seen.record = r;
    seen.bytes.assign(bytes, bytes + recordBytes);
    if (tagged) {
      auto* d = static_cast<u8*>(PointerAt(bytes, row.dataPointer.Here()));
      seen.data = d;
      if (d) seen.dataBytes.assign(d, d + ReadU32(bytes, row.dataSize.Here()));
      if (d) std::memset(d, kRuntimeWrites, seen.dataBytes.size());
    }
    std::memset(bytes, kRuntimeWrites, recordBytes);
  };
  const HANDLE handle = row.handling == Handling::kRoutingHeader ? sides.proxyAdapter : sides.proxyDevice;
  const HRESULT result = kCallbackRunners[k](*sides.driverCallbacks, handle, record.data());
  runtime.onCall = nullptr;
  runtime.results[k] = S_OK;

  EXPECT_EQ(result, static_cast<HRESULT>(0x80000100u | k));
  ASSERT_EQ(runtime.calls.size(), 1u);
  const CallbackCall& call = runtime.calls[0];
  EXPECT_EQ(call.index, k);
  EXPECT_EQ(call.handle, row.handling == Handling::kRoutingHeader ? sides.runtimeAdapter : sides.runtimeDevice);
  if (k == kBoolCallback) {
    EXPECT_EQ(call.value, 1u);
    return;
  }
  if (!copied) {
    EXPECT_EQ(call.record, static_cast<const void*>(record.data())) << "the runtime gets the driver's own record";
    std::vector<u8> after = before;
    if (row.handling == Handling::kEngineAffinity && sides.gpu != 0) WriteU32(after.data(), 4, 1u << sides.gpu);
    EXPECT_EQ(Contents(record), after);
    return;
  }
  ASSERT_NE(seen.record, nullptr);
  EXPECT_NE(seen.record, static_cast<const void*>(record.data())) << "the runtime gets a copy";
  std::vector<u8> expected = before;
  if (tagged) {
    PutPointer(expected.data(), row.dataPointer.Here(), seen.data);
    WriteU32(expected.data(), row.dataSize.Here(), kCallbackDataBytes + tag);
    ASSERT_EQ(seen.dataBytes.size(), kCallbackDataBytes + tag);
    EXPECT_NE(seen.data, static_cast<const void*>(data.data()));
    const u32 at = row.handling == Handling::kTrailer ? 0 : kRoutingHeaderBytes;
    EXPECT_EQ(std::vector<u8>(seen.dataBytes.begin() + at, seen.dataBytes.begin() + at + kCallbackDataBytes), dataBefore)
        << "the driver's private data";
    if (row.handling == Handling::kTrailer) {
      EXPECT_EQ(ReadU32(seen.dataBytes.data(), kCallbackDataBytes), sides.gpu) << "the trailer's GPU";
      EXPECT_EQ(ReadU32(seen.dataBytes.data(), kCallbackDataBytes + 60), kCallbackDataBytes) << "the trailer's size";
    }
  }
  if (row.handling == Handling::kRoutingHeader) PutPointer(expected.data(), 0, sides.runtimeDevice);
  EXPECT_EQ(seen.bytes, expected) << "the runtime's copy holds the driver's record";

  std::vector<u8> after = before;
  for (u32 j = 0; j < after.size(); ++j)
    if (CallbackCopiedBack(k, j)) after[j] = kRuntimeWrites;
  EXPECT_EQ(Contents(record), after) << "only the copied-back fields change in the driver's record";
  if (tagged) {
    EXPECT_EQ(Contents(data), std::vector<u8>(kCallbackDataBytes, kRuntimeWrites)) << "the driver's data comes back";
  }
}

}  // namespace slots
}  // namespace peers
}  // namespace umdmux
