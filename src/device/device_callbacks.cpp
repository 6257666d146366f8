// The device callbacks the real driver receives instead of the runtime's,
// produced from the one list of device callbacks. Each reaches the runtime
// with the runtime's own device handle; allocation, overlay and escape data
// are tagged with the GPU they come from.
#include <cstring>
#include <type_traits>

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"
#include "platform/memory.h"

namespace umdmux {
namespace {

template <auto Member, typename... Args>
HRESULT CallRuntime(ProxyDevice* device, Args... args) {
  const auto runtimeFunc = PinnedEntry(device->RuntimeCallbacks.*Member);
  return runtimeFunc(device->RuntimeDevice, args...);
}

struct PlainCb {
  template <auto Member, typename... Args>
  static HRESULT Pass(HANDLE hDevice, Args... args) {
    return CallRuntime<Member>(DeviceFromHandle(hDevice), args...);
  }
};

// The runtime works on a copy of the driver's record.
struct RecordCopyCb {
  template <auto Member, typename Record>
  static HRESULT Pass(HANDLE hDevice, Record* record) {
    auto copy = *record;
    return CallRuntime<Member>(DeviceFromHandle(hDevice), &copy);
  }
};

// One byte range of a record copied back to the driver.
struct Field {
  u32 offset, size;
};

// 3.5 KiB of driver data stays on the call's stack with either tag.
static_assert(kernel_wire::routing_header::kSize <= mem::CallBuffer::kInlineTagRoom &&
                  kernel_wire::allocation_trailer::kSize <= mem::CallBuffer::kInlineTagRoom,
              "the inline room holds the tag the proxy adds");

// Private data widened by an AllocationTrailer that names the device's GPU;
// the driver's own part and the listed fields come back whatever the result.
template <typename Record, const Field* CopyBack, u32 CopyBackCount>
struct Trailer {
  using Data = PrivateDataOf<std::remove_const_t<Record>>;

  template <auto Member>
  static HRESULT Pass(HANDLE hDevice, Record* record) {
    ProxyDevice* device = DeviceFromHandle(hDevice);
    std::remove_const_t<Record> copy = *record;
    void* data;
    std::memcpy(&data, reinterpret_cast<const u8*>(record) + Data::kPointer, sizeof data);
    const u32 size = ReadU32(record, Data::kSize);
    u32 wide;
    if (!WidenSize(u64{size} + kernel_wire::allocation_trailer::kSize, &wide)) return E_FAIL;
    mem::CallBuffer buffer(0, data, size, kernel_wire::allocation_trailer::kSize);
    if (!buffer) return E_FAIL;
    WriteAllocationTrailer(buffer.get() + size, device->GpuIndex, size);
    void* widened = buffer.get();
    std::memcpy(reinterpret_cast<u8*>(&copy) + Data::kPointer, &widened, sizeof widened);
    WriteU32(&copy, Data::kSize, wide);

    const HRESULT result = CallRuntime<Member>(device, &copy);
    if (data) mem::CopyBytes(data, buffer.get(), size);
    for (u32 i = 0; i < CopyBackCount; ++i)
      std::memcpy(reinterpret_cast<u8*>(const_cast<std::remove_const_t<Record>*>(record)) + CopyBack[i].offset,
                  reinterpret_cast<const u8*>(&copy) + CopyBack[i].offset, CopyBack[i].size);
    return result;
  }
};

// hResource, hKMResource, NumAllocations, pAllocationInfo: the record from
// hResource to its end.
constexpr Field kAllocateCopyBack[] = {
    {offsetof(D3DDDICB_ALLOCATE, hResource), sizeof(D3DDDICB_ALLOCATE) - offsetof(D3DDDICB_ALLOCATE, hResource)}};
// VidPnSourceId; OverlayInfo.hAllocation, DstRect and SrcRect; hKernelOverlay.
constexpr Field kCreateOverlayCopyBack[] = {
    {offsetof(D3DDDICB_CREATEOVERLAY, VidPnSourceId), sizeof(UINT)},
    {offsetof(D3DDDICB_CREATEOVERLAY, OverlayInfo),
     offsetof(D3DDDI_KERNELOVERLAYINFO, SrcRect) + sizeof(D3DDDIRECT)},
    {offsetof(D3DDDICB_CREATEOVERLAY, hKernelOverlay), sizeof(D3DKMT_HANDLE)}};
static_assert(kAllocateCopyBack[0].offset == Abi(16, 8) && kAllocateCopyBack[0].size == Abi(24, 16), "");
static_assert(kCreateOverlayCopyBack[1].offset == Abi(8, 4) && kCreateOverlayCopyBack[1].size == 36, "");
static_assert(kCreateOverlayCopyBack[2].offset == Abi(64, 48), "");

using AllocateTrailer = Trailer<D3DDDICB_ALLOCATE, kAllocateCopyBack, 1>;
using CreateOverlayTrailer = Trailer<D3DDDICB_CREATEOVERLAY, kCreateOverlayCopyBack, 3>;
using UpdateOverlayTrailer = Trailer<const D3DDDICB_UPDATEOVERLAY, nullptr, 0>;
using FlipOverlayTrailer = Trailer<const D3DDDICB_FLIPOVERLAY, nullptr, 0>;

// Escapes get a routing header and leave through the adapter's send path.
// The first argument is the adapter handle (a GpuSlot).
struct EscapeRouting {
  template <auto Member>
  static HRESULT Pass(HANDLE hAdapter, const D3DDDICB_ESCAPE* escape) {
    GpuSlot* slot = SlotFromHandle(hAdapter);
    ProxyAdapter* adapter = slot->Owner;
    const u32 size = escape->PrivateDriverDataSize;
    void* const data = escape->pPrivateDriverData;
    u32 wide;
    if (!WidenSize(u64{size} + kernel_wire::routing_header::kSize, &wide)) return E_FAIL;
    mem::CallBuffer buffer(kernel_wire::routing_header::kSize, data, size, 0);
    if (!buffer) return E_FAIL;
    WriteRoutingHeader(buffer.get(), adapter->PrimaryRole, slot->Index, size);

    D3DDDICB_ESCAPE copy = *escape;
    copy.pPrivateDriverData = buffer.get();
    copy.PrivateDriverDataSize = wide;
    if (copy.hDevice) copy.hDevice = DeviceFromHandle(copy.hDevice)->RuntimeDevice;
    const HRESULT result = SendDriverEscape(adapter, &copy);
    if (data) mem::CopyBytes(data, buffer.get() + kernel_wire::routing_header::kSize, size);
    return result;
  }
};

// A context of a device on another GPU than the first runs on that GPU's
// engine; the runtime writes its outputs straight into the driver's record.
// The context creators of the newer levels keep EngineAffinity where
// pfnCreateContextCb's record does.
struct EngineAffinity {
  template <auto Member, typename Record>
  static HRESULT Pass(HANDLE hDevice, Record* create) {
    ProxyDevice* device = DeviceFromHandle(hDevice);
    if (device->GpuIndex != 0) create->EngineAffinity = 1u << device->GpuIndex;
    return CallRuntime<Member>(device, create);
  }
};

template <auto Member, typename Rule>
struct Interpose;

template <typename... Args, HRESULT (UMDMUX_APIENTRY* D3DDDI_DEVICECALLBACKS::*Member)(HANDLE, Args...),
          typename Rule>
struct Interpose<Member, Rule> {
  static HRESULT UMDMUX_APIENTRY Entry(HANDLE handle, Args... args) {
    return Rule::template Pass<Member>(handle, args...);
  }
};

// How each device callback reaches the runtime, one line an entry in entry
// order: X(index, member, rule).
#define UMDMUX_DEVICE_CALLBACK_RULES(X)                    \
  X(0, pfnAllocateCb, AllocateTrailer)                     \
  X(1, pfnDeallocateCb, RecordCopyCb)                      \
  X(2, pfnSetPriorityCb, RecordCopyCb)                     \
  X(3, pfnQueryResidencyCb, PlainCb)                       \
  X(4, pfnSetDisplayModeCb, PlainCb)                       \
  X(5, pfnPresentCb, PlainCb)                              \
  X(6, pfnRenderCb, PlainCb)                               \
  X(7, pfnLockCb, PlainCb)                                 \
  X(8, pfnUnlockCb, PlainCb)                               \
  X(9, pfnEscapeCb, EscapeRouting)                         \
  X(10, pfnCreateOverlayCb, CreateOverlayTrailer)          \
  X(11, pfnUpdateOverlayCb, UpdateOverlayTrailer)          \
  X(12, pfnFlipOverlayCb, FlipOverlayTrailer)              \
  X(13, pfnDestroyOverlayCb, PlainCb)                      \
  X(14, pfnCreateContextCb, EngineAffinity)                \
  X(15, pfnDestroyContextCb, PlainCb)                      \
  X(16, pfnCreateSynchronizationObjectCb, PlainCb)         \
  X(17, pfnDestroySynchronizationObjectCb, PlainCb)        \
  X(18, pfnWaitForSynchronizationObjectCb, PlainCb)        \
  X(19, pfnSignalSynchronizationObjectCb, PlainCb)         \
  X(20, pfnSetAsyncCallbacksCb, PlainCb)                   \
  X(21, pfnSetDisplayPrivateDriverFormatCb, PlainCb)       \
  X(22, pfnOfferAllocationsCb, PlainCb)                    \
  X(23, pfnReclaimAllocationsCb, PlainCb)                  \
  X(24, pfnCreateSynchronizationObject2Cb, PlainCb)        \
  X(25, pfnWaitForSynchronizationObject2Cb, PlainCb)       \
  X(26, pfnSignalSynchronizationObject2Cb, PlainCb)        \
  X(27, pfnPresentMultiPlaneOverlayCb, PlainCb)            \
  X(28, pfnLogUMDMarkerCb, PlainCb)                        \
  X(29, pfnMakeResidentCb, PlainCb)                        \
  X(30, pfnEvictCb, PlainCb)                               \
  X(31, pfnWaitForSynchronizationObjectFromCpuCb, PlainCb) \
  X(32, pfnSignalSynchronizationObjectFromCpuCb, PlainCb)  \
  X(33, pfnWaitForSynchronizationObjectFromGpuCb, PlainCb) \
  X(34, pfnSignalSynchronizationObjectFromGpuCb, PlainCb)  \
  X(35, pfnCreatePagingQueueCb, PlainCb)                   \
  X(36, pfnDestroyPagingQueueCb, PlainCb)                  \
  X(37, pfnLock2Cb, PlainCb)                               \
  X(38, pfnUnlock2Cb, PlainCb)                             \
  X(39, pfnInvalidateCacheCb, PlainCb)                     \
  X(40, pfnReserveGpuVirtualAddressCb, PlainCb)            \
  X(41, pfnMapGpuVirtualAddressCb, PlainCb)                \
  X(42, pfnFreeGpuVirtualAddressCb, PlainCb)               \
  X(43, pfnUpdateGpuVirtualAddressCb, PlainCb)             \
  X(44, pfnCreateContextVirtualCb, EngineAffinity)         \
  X(45, pfnSubmitCommandCb, PlainCb)                       \
  X(46, pfnDeallocate2Cb, RecordCopyCb)                    \
  X(47, pfnSignalSynchronizationObjectFromGpu2Cb, PlainCb) \
  X(48, pfnReclaimAllocations2Cb, PlainCb)                 \
  X(49, pfnGetResourcePresentPrivateDriverDataCb, PlainCb) \
  X(50, pfnUpdateAllocationPropertyCb, PlainCb)            \
  X(51, pfnOfferAllocations2Cb, PlainCb)                   \
  X(52, pfnReclaimAllocations3Cb, PlainCb)                 \
  X(53, pfnAcquireResourceCb, PlainCb)                     \
  X(54, pfnReleaseResourceCb, PlainCb)                     \
  X(55, pfnCreateHwContextCb, EngineAffinity)              \
  X(56, pfnDestroyHwContextCb, PlainCb)                    \
  X(57, pfnCreateHwQueueCb, PlainCb)                       \
  X(58, pfnDestroyHwQueueCb, PlainCb)                      \
  X(59, pfnSubmitCommandToHwQueueCb, PlainCb)              \
  X(60, pfnSubmitWaitForSyncObjectsToHwQueueCb, PlainCb)   \
  X(61, pfnSubmitSignalSyncObjectsToHwQueueCb, PlainCb)    \
  X(62, pfnSubmitPresentBltToHwQueueCb, PlainCb)           \
  X(63, pfnSubmitPresentToHwQueueCb, PlainCb)              \
  X(64, pfnSubmitHistorySequenceCb, PlainCb)

// Row k is the rule of entry k, and every entry has exactly one.
#define UMDMUX_RULE_PLACE(index, member, rule) \
  static_assert(offsetof(D3DDDI_DEVICECALLBACKS, member) == kTableEntrySize * (index), #member);
UMDMUX_DEVICE_CALLBACK_RULES(UMDMUX_RULE_PLACE)
#undef UMDMUX_RULE_PLACE
constexpr u32 kRuleEntries[] = {
#define UMDMUX_RULE_ENTRY(index, member, rule) index,
    UMDMUX_DEVICE_CALLBACK_RULES(UMDMUX_RULE_ENTRY)
#undef UMDMUX_RULE_ENTRY
};
static_assert(OneRowPerEntry(kRuleEntries, kDeviceCallbackCount), "one rule for every device callback, in entry order");

}  // namespace

const D3DDDI_DEVICECALLBACKS ProxyDeviceCallbacks = {
#define UMDMUX_INTERPOSE_ENTRY(index, member, rule) &Interpose<&D3DDDI_DEVICECALLBACKS::member, rule>::Entry,
    UMDMUX_DEVICE_CALLBACK_RULES(UMDMUX_INTERPOSE_ENTRY)
#undef UMDMUX_INTERPOSE_ENTRY
};

}  // namespace umdmux
