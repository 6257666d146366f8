// The allocation and overlay callbacks (pfnAllocateCb, pfnCreateOverlayCb,
// pfnUpdateOverlayCb, pfnFlipOverlayCb) with any record and any private data.
//
// Input: a kind byte (bits 0-1 the callback; bit 2 the slot; bit 3 a null
// data pointer; bit 4 no memory for the widened buffer; bit 5 a size so
// large that S + 64 overflows 32 bits), the runtime's result, a byte
// choosing the oversized S, the byte the runtime XORs into the record copy
// and the data it received, 72 bytes for the driver's record (its data
// pointer and size are then set), and last the driver's private data.
#include <algorithm>
#include <cstring>

#include "fuzz/device/device_rig.h"
#include "fuzz_targets.h"
#include "peers/wire_figures.h"
#include "platform/host_machine.h"
#include "platform/memory.h"
#include "policy/escapes.h"

namespace umdmux {
namespace fuzz_device_trailer {
namespace {

namespace figures = peers::figures;

using fuzz_device::DeviceRig;
using fuzz_device::Field;
using fuzz_device::Input;
using fuzz_device::SameFields;
using fuzz_device::Verdict;

constexpr u32 kMaxRecord = 72;

// A callback's record layout: its fields without padding, where the private
// data pointer and size sit, and which fields come back to the driver.
struct Layout {
  const char* name;
  u32 index;
  u32 recordSize;
  u32 dataOffset, sizeOffset;
  const Field* fields;
  std::size_t fieldCount;
  const Field* copyBack;
  std::size_t copyBackCount;
};

// From the layout sheets: x64, and x86 for a 32-bit build.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr Field kAllocateFields[] = {{0, 8}, {8, 4}, {16, 8}, {24, 4}, {28, 4}, {32, 8}};
constexpr Field kAllocateCopyBack[] = {{16, 8}, {24, 4}, {28, 4}, {32, 8}};
constexpr Field kCreateOverlayFields[] = {{0, 4}, {8, 4}, {12, 16}, {28, 16}, {48, 8}, {56, 4}, {64, 4}};
constexpr Field kCreateOverlayCopyBack[] = {{0, 4}, {8, 4}, {12, 16}, {28, 16}, {64, 4}};
constexpr Field kUpdateOverlayFields[] = {{0, 4}, {8, 4}, {12, 16}, {28, 16}, {48, 8}, {56, 4}};
constexpr Field kFlipOverlayFields[] = {{0, 4}, {4, 4}, {8, 8}, {16, 4}};
constexpr u32 kAllocateData = 0, kAllocateSize = 8, kOverlayData = 48, kOverlaySize = 56, kFlipData = 8,
              kFlipSize = 16;
#else
constexpr Field kAllocateFields[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}, {16, 4}, {20, 4}};
constexpr Field kAllocateCopyBack[] = {{8, 4}, {12, 4}, {16, 4}, {20, 4}};
constexpr Field kCreateOverlayFields[] = {{0, 4}, {4, 4}, {8, 16}, {24, 16}, {40, 4}, {44, 4}, {48, 4}};
constexpr Field kCreateOverlayCopyBack[] = {{0, 4}, {4, 4}, {8, 16}, {24, 16}, {48, 4}};
constexpr Field kUpdateOverlayFields[] = {{0, 4}, {4, 4}, {8, 16}, {24, 16}, {40, 4}, {44, 4}};
constexpr Field kFlipOverlayFields[] = {{0, 4}, {4, 4}, {8, 4}, {12, 4}};
constexpr u32 kAllocateData = 0, kAllocateSize = 4, kOverlayData = 40, kOverlaySize = 44, kFlipData = 8,
              kFlipSize = 12;
#endif

const Layout kLayouts[] = {
    {"pfnAllocateCb", 0, sizeof(D3DDDICB_ALLOCATE), kAllocateData, kAllocateSize, kAllocateFields, 6,
     kAllocateCopyBack, 4},
    {"pfnCreateOverlayCb", 10, sizeof(D3DDDICB_CREATEOVERLAY), kOverlayData, kOverlaySize, kCreateOverlayFields, 7,
     kCreateOverlayCopyBack, 5},
    {"pfnUpdateOverlayCb", 11, sizeof(D3DDDICB_UPDATEOVERLAY), kOverlayData, kOverlaySize, kUpdateOverlayFields, 6,
     nullptr, 0},
    {"pfnFlipOverlayCb", 12, sizeof(D3DDDICB_FLIPOVERLAY), kFlipData, kFlipSize, kFlipOverlayFields, 4, nullptr, 0},
};

u8 runtimeKey;
const Layout* runtimeLayout;

// The runtime's part: it writes into the whole private data it received and
// into its copy of the record.
void RuntimeWrites(u32, void* record, u8* data) {
  u8* r = static_cast<u8*>(record);
  const u32 size = ReadU32(r, runtimeLayout->sizeOffset);
  if (data)
    for (u32 i = 0; i < size; ++i) data[i] ^= runtimeKey;
  for (u32 i = 0; i < runtimeLayout->recordSize; ++i) r[i] ^= runtimeKey;
}

HRESULT Call(const D3DDDI_DEVICECALLBACKS& cb, u32 index, HANDLE device, void* record) {
  switch (index) {
    case 0:
      return cb.pfnAllocateCb(device, static_cast<D3DDDICB_ALLOCATE*>(record));
    case 10:
      return cb.pfnCreateOverlayCb(device, static_cast<D3DDDICB_CREATEOVERLAY*>(record));
    case 11:
      return cb.pfnUpdateOverlayCb(device, static_cast<const D3DDDICB_UPDATEOVERLAY*>(record));
    default:
      return cb.pfnFlipOverlayCb(device, static_cast<const D3DDDICB_FLIPOVERLAY*>(record));
  }
}

}  // namespace

std::string RunOne(const uint8_t* bytes, std::size_t length) {
  Input in(bytes, length);
  const u8 kind = in.U8();
  const HRESULT runtimeResult = static_cast<HRESULT>(in.U32());
  const u8 oversize = in.U8();
  runtimeKey = in.U8();
  const std::vector<u8> recordBytes = in.Bytes(kMaxRecord);
  std::vector<u8> mine = in.Rest();

  const Layout& layout = kLayouts[kind & 3];
  const u32 slot = (kind >> 2) & 1;
  const bool nullData = kind & 8;
  const bool noMemory = kind & 16;
  const bool huge = kind & 32;
  runtimeLayout = &layout;

  Verdict v;
  DeviceRig rig;
  if (!v.Check(rig.Start(slot), "the machine did not come up")) {
    rig.Stop(v);
    return v.Result();
  }
  // An oversized S never fits, so only a few canary bytes stand behind it.
  const u32 size = huge ? 0xFFFFFFFFu - oversize % figures::kTrailerBytes : static_cast<u32>(mine.size());
  if (huge) mine.assign(8, 0xCA);
  const std::vector<u8> original = mine;

  alignas(8) u8 record[kMaxRecord];
  std::memcpy(record, recordBytes.data(), kMaxRecord);
  void* pointer = nullData ? nullptr : mine.data();
  std::memcpy(record + layout.dataOffset, &pointer, sizeof pointer);
  WriteU32(record, layout.sizeOffset, size);
  u8 before[kMaxRecord];
  std::memcpy(before, record, kMaxRecord);

  peers::RuntimeDevices().results[layout.index] = runtimeResult;
  peers::RuntimeDevices().onCall = &RuntimeWrites;
  host::FailAllocation(noMemory ? 1 : 0);
  const HRESULT result = Call(rig.DriverCallbacks(), layout.index, rig.DriverSideDevice(), record);
  host::FailAllocation(0);
  const auto& calls = peers::RuntimeDevices().calls;
  const std::string name = layout.name;

  v.Check(std::memcmp(record + layout.recordSize, before + layout.recordSize, kMaxRecord - layout.recordSize) == 0,
          [&] { return name + ": bytes behind the driver's record were written"; });
  // Only a widened buffer too large for the call's stack needs the heap.
  const bool heapRefused = noMemory && !huge && u64{size} + figures::kTrailerBytes > mem::CallBuffer::kInlineBytes;
  if (huge || heapRefused) {
    v.Check(result == E_FAIL, [&] { return name + ": a refused call did not fail with E_FAIL"; });
    v.Check(calls.empty(), [&] { return name + ": a refused call reached the runtime"; });
    v.Check(SameFields(record, before, layout.fields, layout.fieldCount),
            [&] { return name + ": a refused call changed the record"; });
    v.Check(mine == original, [&] { return name + ": a refused call changed the driver's data"; });
  } else if (v.Check(calls.size() == 1 && calls[0].index == layout.index,
                     [&] { return name + ": not exactly one call reached the runtime"; })) {
    const peers::CallbackCall& call = calls[0];
    v.Check(result == runtimeResult, [&] { return name + ": the runtime's result did not come back"; });
    v.Check(call.handle == static_cast<HANDLE>(&rig.device),
            [&] { return name + ": not the runtime's device handle"; });
    v.Check(call.record != record, [&] { return name + ": the runtime got the driver's own record"; });

    // The runtime's copy: the driver's fields, but the widened data.
    std::vector<u8> expectedCopy(before, before + layout.recordSize);
    void* seenData;
    std::memcpy(&seenData, call.bytes.data() + layout.dataOffset, sizeof seenData);
    std::memcpy(expectedCopy.data() + layout.dataOffset, &seenData, sizeof seenData);
    WriteU32(expectedCopy.data(), layout.sizeOffset, size + figures::kTrailerBytes);
    v.Check(seenData && seenData != pointer, [&] { return name + ": the runtime did not get a buffer of its own"; });
    v.Check(SameFields(call.bytes.data(), expectedCopy.data(), layout.fields, layout.fieldCount),
            [&] { return name + ": the runtime's copy is not the driver's record with the widened data"; });

    const std::vector<u8>& sent = call.data;
    if (v.Check(sent.size() == size + figures::kTrailerBytes,
                [&] { return name + ": the data does not count the trailer"; })) {
      const std::vector<u8> driverPart = nullData ? std::vector<u8>(size, 0) : original;
      v.Check(std::equal(driverPart.begin(), driverPart.end(), sent.begin()),
              [&] { return name + ": the driver's data is not first"; });
      const u8* trailer = sent.data() + size;
      v.Check(ReadU32(trailer, figures::kTrailerGpuIndexAt) == slot, [&] { return name + ": the trailer's GpuIndex"; });
      for (u32 i = 4; i < figures::kTrailerDataSizeAt; ++i)
        v.Check(trailer[i] == 0, [&] { return name + ": trailer byte " + std::to_string(i); });
      v.Check(ReadU32(trailer, figures::kTrailerDataSizeAt) == size, [&] { return name + ": the trailer's DataSize"; });
    }

    // Back to the driver: its own part of the data as the runtime left it,
    // and only the listed fields of the runtime's copy.
    if (!nullData) {
      std::vector<u8> back = original;
      for (u8& b : back) b ^= runtimeKey;
      v.Check(mine == back, [&] { return name + ": the runtime's bytes did not come back to the driver"; });
    }
    std::vector<u8> expectedRecord(before, before + layout.recordSize);
    for (std::size_t i = 0; i < layout.copyBackCount; ++i)
      for (u32 b = 0; b < layout.copyBack[i].size; ++b) expectedRecord[layout.copyBack[i].offset + b] ^= runtimeKey;
    v.Check(SameFields(record, expectedRecord.data(), layout.fields, layout.fieldCount),
            [&] { return name + ": the driver's record is not as the runtime left the copied-back fields"; });
  }
  rig.Stop(v);
  return v.Result();
}

}  // namespace fuzz_device_trailer
}  // namespace umdmux
