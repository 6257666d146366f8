// The part of the Direct3D 9 user-mode driver interface that the black-box
// caller uses, declared by hand from the x86 layout sheet and independent of
// the proxy's own headers: every entry and callback is __stdcall, every
// argument one 4-byte stack slot. Only what the caller touches is named; a
// table is an array of entries.
#pragma once

#include <cstddef>
#include <cstdint>

namespace blackbox {

using Handle = void*;
using Result = std::int32_t;
constexpr Result kOk = 0;
constexpr Result kFail = static_cast<Result>(0x80004005u);
constexpr std::uint32_t kWin7Interface = 0x2003;
constexpr std::uint32_t kNewestInterface = 0x11000;     // WDDM 3.2
constexpr std::uint32_t kForwardedInterface = 0x10000;  // WDDM 3.1, the newest the proxy forwards

using Entry = void*;  // a table entry, called through CheckedCall

struct OpenAdapterRecord {
  Handle hAdapter;
  std::uint32_t Interface;
  std::uint32_t Version;
  const Entry* pAdapterCallbacks;  // 2 entries at the Windows 7 level
  Entry* pAdapterFuncs;            // 3 entries
  std::uint32_t DriverVersion;
};
static_assert(sizeof(OpenAdapterRecord) == 24, "x86 sheet");

// D3DDDIARG_CREATEDEVICE, Windows 7 interface.
struct CreateDeviceRecord {
  Handle hDevice;
  std::uint32_t Interface;
  std::uint32_t Version;
  const Entry* pCallbacks;  // 22 entries at the Windows 7 level
  void* pCommandBuffer;
  std::uint32_t CommandBufferSize;
  void* pAllocationList;
  std::uint32_t AllocationListSize;
  void* pPatchLocationList;
  std::uint32_t PatchLocationListSize;
  Entry* pDeviceFuncs;  // 121 entries at the Windows 7 level
  std::uint32_t Flags;
  alignas(8) std::uint64_t CommandBuffer;
};
static_assert(offsetof(CreateDeviceRecord, pDeviceFuncs) == 40 && sizeof(CreateDeviceRecord) == 56, "x86 sheet");

struct QueryAdapterInfoRecord {
  void* pPrivateDriverData;
  std::uint32_t PrivateDriverDataSize;
};

struct EscapeRecord {
  Handle hDevice;
  std::uint32_t Flags;
  void* pPrivateDriverData;
  std::uint32_t PrivateDriverDataSize;
  Handle hContext;
};
static_assert(sizeof(EscapeRecord) == 20, "x86 sheet");

struct AllocateRecord {
  const void* pPrivateDriverData;
  std::uint32_t PrivateDriverDataSize;
  Handle hResource;
  std::uint32_t hKMResource;
  std::uint32_t NumAllocations;
  void* pAllocationInfo;
};
static_assert(sizeof(AllocateRecord) == 24, "x86 sheet");

struct CreateResourceRecord {
  std::uint32_t Format, Pool, MultisampleType, MultisampleQuality;
  const void* pSurfList;
  std::uint32_t SurfCount, MipLevels, Fvf, VidPnSourceId, RefreshNumerator, RefreshDenominator;
  Handle hResource;
  std::uint32_t Flags;
  std::uint32_t Rotation;
};
static_assert(offsetof(CreateResourceRecord, hResource) == 44 && sizeof(CreateResourceRecord) == 56, "x86 sheet");
constexpr std::uint32_t kPrimary = 0x8000;

struct BltRecord {
  Handle hSrcResource;
  std::uint32_t SrcSubResourceIndex;
  std::int32_t SrcRect[4];
  Handle hDstResource;
  std::uint32_t DstSubResourceIndex;
  std::int32_t DstRect[4];
  std::uint32_t ColorKey;
  std::uint32_t Flags;
};
static_assert(sizeof(BltRecord) == 56, "x86 sheet");

// Table slots.
namespace adapter_funcs {
constexpr int kGetCaps = 0, kCreateDevice = 1, kCloseAdapter = 2, kCount = 3;
}
// kCount: the Windows 7 level's width; kNewestCount: the newest level's.
namespace adapter_callbacks {
constexpr int kQueryAdapterInfo = 0, kGetMultisampleMethodList = 1, kQueryAdapterInfo2 = 2, kCount = 2,
              kNewestCount = 3;
}
namespace device_callbacks {
constexpr int kAllocate = 0, kLock = 7, kEscape = 9, kSetAsyncCallbacks = 20, kCount = 22, kNewestCount = 65;
}
namespace device_funcs {
constexpr int kSetRenderState = 0, kSetTexture = 4, kDrawIndexedPrimitive2 = 15, kCreateResource = 37,
              kDestroyResource = 38, kFlush = 41, kBlt = 55, kDestroyDevice = 91, kCount = 121;
// Of the newer levels: three return nothing, one takes ten arguments.
constexpr int kCheckCounterInfo = 133, kCheckCounter = 134, kAcquireResource = 141, kReleaseResource = 142,
              kNewestCount = 143;
}

// One entry the driver saw: its slot, the handle and up to nine arguments.
struct DriverCall {
  int slot;
  Handle handle;
  std::uintptr_t args[9];
};

// What the black-box driver keeps and the caller reads (its export
// BlackBoxDriverLog, undecorated).
struct DriverLog {
  Handle adapterHandle;             // hAdapter the driver received
  const Entry* adapterCallbacks;    // the proxy's, as received
  Handle deviceHandle;              // hDevice the driver received
  const Entry* deviceCallbacks;     // the proxy's, as received
  std::uint32_t openVersion;        // Version of the last OpenAdapter record
  std::uint32_t createVersion;      // Version of the last creation record
  int calls;
  DriverCall last;
};

// The handles the driver gives its adapter and its device.
inline const Handle kDriverAdapter = reinterpret_cast<Handle>(0xD0D0);
inline const Handle kDriverDevice = reinterpret_cast<Handle>(0xDE0E);

}  // namespace blackbox
