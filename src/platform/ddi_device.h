// The device-level tables of the runtime interface, each written once as a
// list: the 65 device callbacks here and the 143 device functions in
// ddi_device_funcs.h, of the newest interface level (an older runtime or
// driver has fewer of each: ddi_levels.h). Each list entry carries its slot, its name and its
// exact prototype; how the proxy passes it is the device layer's rule.
#pragma once

#include "platform/ddi.h"

namespace umdmux {

// Records the proxy only passes by pointer.
struct D3DDDICB_QUERYRESIDENCY;
struct D3DDDICB_SETDISPLAYMODE;
struct D3DDDICB_PRESENT;
struct D3DDDICB_RENDER;
struct D3DDDICB_LOCK;
struct D3DDDICB_UNLOCK;
struct D3DDDICB_DESTROYOVERLAY;
struct D3DDDICB_DESTROYCONTEXT;
struct D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT;
struct D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT;
struct D3DDDICB_SETDISPLAYPRIVATEDRIVERFORMAT;
struct D3DDDICB_OFFERALLOCATIONS;
struct D3DDDICB_RECLAIMALLOCATIONS;
struct D3DDDICB_CREATESYNCHRONIZATIONOBJECT2;
struct D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT2;
struct D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT2;
struct D3DDDICB_PRESENTMULTIPLANEOVERLAY;
struct D3DDDICB_LOGUMDMARKER;
struct D3DDDI_MAKERESIDENT;
struct D3DDDICB_EVICT;
struct D3DDDICB_WAITFORSYNCHRONIZATIONOBJECTFROMCPU;
struct D3DDDICB_SIGNALSYNCHRONIZATIONOBJECTFROMCPU;
struct D3DDDICB_WAITFORSYNCHRONIZATIONOBJECTFROMGPU;
struct D3DDDICB_SIGNALSYNCHRONIZATIONOBJECTFROMGPU;
struct D3DDDICB_CREATEPAGINGQUEUE;
struct D3DDDI_DESTROYPAGINGQUEUE;
struct D3DDDICB_LOCK2;
struct D3DDDICB_UNLOCK2;
struct D3DDDICB_INVALIDATECACHE;
struct D3DDDI_RESERVEGPUVIRTUALADDRESS;
struct D3DDDI_MAPGPUVIRTUALADDRESS;
struct D3DDDICB_FREEGPUVIRTUALADDRESS;
struct D3DDDICB_UPDATEGPUVIRTUALADDRESS;
struct D3DDDICB_SUBMITCOMMAND;
struct D3DDDICB_SIGNALSYNCHRONIZATIONOBJECTFROMGPU2;
struct D3DDDICB_RECLAIMALLOCATIONS2;
struct D3DDDI_GETRESOURCEPRESENTPRIVATEDRIVERDATA;
struct D3DDDI_UPDATEALLOCPROPERTY;
struct D3DDDICB_OFFERALLOCATIONS2;
struct D3DDDICB_RECLAIMALLOCATIONS3;
struct D3DDDICB_SYNCTOKEN;
struct D3DDDICB_DESTROYHWCONTEXT;
struct D3DDDICB_CREATEHWQUEUE;
struct D3DDDICB_DESTROYHWQUEUE;
struct D3DDDICB_SUBMITCOMMANDTOHWQUEUE;
struct D3DDDICB_SUBMITWAITFORSYNCOBJECTSTOHWQUEUE;
struct D3DDDICB_SUBMITSIGNALSYNCOBJECTSTOHWQUEUE;
struct D3DDDICB_SUBMITPRESENTBLTTOHWQUEUE;
struct D3DDDICB_SUBMITPRESENTTOHWQUEUE;
struct D3DDDICB_SUBMITHISTORYSEQUENCE;

// Only the first two fields are described by PrivateDataOf below. The two arrays' worth of
// bookkeeping that follows is reached by ordinary member access.
struct D3DDDICB_ALLOCATE {
  const void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
  HANDLE hResource;
  // A kernel handle is 4 bytes on both layouts, unlike HANDLE, which is pointer-sized. On x64 it
  // therefore shares one 8-byte unit with NumAllocations (24 and 28), and pAllocationInfo follows
  // at 32 without padding.
  D3DKMT_HANDLE hKMResource;
  UINT NumAllocations;
  void* pAllocationInfo;
};
static_assert(offsetof(D3DDDICB_ALLOCATE, pPrivateDriverData) == 0, "");
static_assert(offsetof(D3DDDICB_ALLOCATE, PrivateDriverDataSize) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_ALLOCATE, hResource) == Abi(16, 8), "");
static_assert(offsetof(D3DDDICB_ALLOCATE, hKMResource) == Abi(24, 12), "");
static_assert(offsetof(D3DDDICB_ALLOCATE, NumAllocations) == Abi(28, 16), "");
static_assert(offsetof(D3DDDICB_ALLOCATE, pAllocationInfo) == Abi(32, 20), "");
static_assert(sizeof(D3DDDICB_ALLOCATE) == Abi(40, 24) && alignof(D3DDDICB_ALLOCATE) == Abi(8, 4), "");

// NumAllocations is the length of HandleList. RecordCopyCb names this record in the list, which is
// why it needs a full definition.
struct D3DDDICB_DEALLOCATE {
  HANDLE hResource;
  UINT NumAllocations;
  const D3DKMT_HANDLE* HandleList;
};
static_assert(offsetof(D3DDDICB_DEALLOCATE, hResource) == 0, "");
static_assert(offsetof(D3DDDICB_DEALLOCATE, NumAllocations) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_DEALLOCATE, HandleList) == Abi(16, 8), "");
static_assert(sizeof(D3DDDICB_DEALLOCATE) == Abi(24, 12), "");

// HandleList and pPriorities are parallel arrays that share the one count: entry i of the second
// belongs to handle i of the first.
struct D3DDDICB_SETPRIORITY {
  HANDLE hResource;
  UINT NumAllocations;
  const D3DKMT_HANDLE* HandleList;
  const UINT* pPriorities;
};
static_assert(offsetof(D3DDDICB_SETPRIORITY, NumAllocations) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_SETPRIORITY, HandleList) == Abi(16, 8), "");
static_assert(offsetof(D3DDDICB_SETPRIORITY, pPriorities) == Abi(24, 12), "");
static_assert(sizeof(D3DDDICB_SETPRIORITY) == Abi(32, 16), "");

// Signed 32-bit edges with 4-byte alignment, so a rectangle can directly follow a 4-byte handle on
// either layout.
struct D3DDDIRECT {
  i32 left, top, right, bottom;
};
static_assert(sizeof(D3DDDIRECT) == 16 && alignof(D3DDDIRECT) == 4, "");

// The handle and the two rectangles take 4 + 16 + 16 = 36 bytes. On x86 the pointer follows at
// once at 36, while on x64 it is aligned up to 40. The x64 record ends at 52 and is padded to 56,
// its array stride and its size when nested.
struct D3DDDI_KERNELOVERLAYINFO {
  D3DKMT_HANDLE hAllocation;
  D3DDDIRECT DstRect;
  D3DDDIRECT SrcRect;
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
};
static_assert(offsetof(D3DDDI_KERNELOVERLAYINFO, DstRect) == 4, "");
static_assert(offsetof(D3DDDI_KERNELOVERLAYINFO, SrcRect) == 20, "");
static_assert(offsetof(D3DDDI_KERNELOVERLAYINFO, pPrivateDriverData) == Abi(40, 36), "");
static_assert(offsetof(D3DDDI_KERNELOVERLAYINFO, PrivateDriverDataSize) == Abi(48, 40), "");
static_assert(sizeof(D3DDDI_KERNELOVERLAYINFO) == Abi(56, 44), "");

// The nested record takes its alignment from its pointer, so on x64 it starts at 8, leaving 4
// bytes of padding after VidPnSourceId. Its tail padding counts too: hKernelOverlay lies at 8 + 56
// = 64, or at 4 + 44 = 48 on x86.
struct D3DDDICB_CREATEOVERLAY {
  UINT VidPnSourceId;
  D3DDDI_KERNELOVERLAYINFO OverlayInfo;
  D3DKMT_HANDLE hKernelOverlay;
};
static_assert(offsetof(D3DDDICB_CREATEOVERLAY, OverlayInfo) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_CREATEOVERLAY, hKernelOverlay) == Abi(64, 48), "");
static_assert(sizeof(D3DDDICB_CREATEOVERLAY) == Abi(72, 52), "");

// The overlay handle stands where the creation record has VidPnSourceId. Both are 4 bytes wide, so
// OverlayInfo and the private data in it have the same offsets in both records.
struct D3DDDICB_UPDATEOVERLAY {
  D3DKMT_HANDLE hKernelOverlay;
  D3DDDI_KERNELOVERLAYINFO OverlayInfo;
};
static_assert(offsetof(D3DDDICB_UPDATEOVERLAY, OverlayInfo) == Abi(8, 4), "");
static_assert(sizeof(D3DDDICB_UPDATEOVERLAY) == Abi(64, 48), "");

// Two 4-byte handles fill the first 8 bytes, so the pointer is at 8 on both layouts and the
// layouts part only after it.
struct D3DDDICB_FLIPOVERLAY {
  D3DKMT_HANDLE hKernelOverlay;
  D3DKMT_HANDLE hSource;
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
};
static_assert(offsetof(D3DDDICB_FLIPOVERLAY, hSource) == 4, "");
static_assert(offsetof(D3DDDICB_FLIPOVERLAY, pPrivateDriverData) == 8, "");
static_assert(offsetof(D3DDDICB_FLIPOVERLAY, PrivateDriverDataSize) == Abi(16, 12), "");
static_assert(sizeof(D3DDDICB_FLIPOVERLAY) == Abi(24, 16), "");

// On x64 each 4-byte size or count that precedes a pointer or handle is followed by 4 bytes of
// padding, while x86 has none before CommandBuffer. Inserting or reordering a field shifts
// everything behind it.
struct D3DDDICB_CREATECONTEXT {
  UINT NodeOrdinal;
  UINT EngineAffinity;
  UINT Flags;
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
  HANDLE hContext;
  void* pCommandBuffer;
  UINT CommandBufferSize;
  void* pAllocationList;
  UINT AllocationListSize;
  void* pPatchLocationList;
  UINT PatchLocationListSize;
  // On x86 the offset 48 is already a multiple of 8, so the alignas moves nothing there. It raises
  // the alignment of the whole record to 8, which a 32-bit Linux compiler would otherwise leave at
  // 4, failing the alignof check below.
  alignas(8) u64 CommandBuffer;  // Windows 7 interface only
};
static_assert(offsetof(D3DDDICB_CREATECONTEXT, EngineAffinity) == 4, "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, pPrivateDriverData) == Abi(16, 12), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, hContext) == Abi(32, 20), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, PatchLocationListSize) == Abi(80, 44), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, CommandBuffer) == Abi(88, 48), "");
static_assert(sizeof(D3DDDICB_CREATECONTEXT) == Abi(96, 56) && alignof(D3DDDICB_CREATECONTEXT) == 8, "");

// Values of Type in the record below: they tell which member of its union holds the initial state.
constexpr UINT D3DDDI_SYNCHRONIZATION_MUTEX = 1;
constexpr UINT D3DDDI_SEMAPHORE = 2;

// All fields are 4 bytes wide, so one set of figures serves both layouts and the checks need no
// Abi pair.
struct D3DDDI_SYNCHRONIZATIONOBJECTINFO {
  UINT Type;
  union {
    struct {
      BOOL InitialState;
    } SynchronizationMutex;
    struct {
      UINT MaxCount;
      UINT InitialCount;
    } Semaphore;
    struct {
      // This member fixes the size of the union: 16 * 4 = 64 bytes, and 68 with Type. Without it
      // the union would shrink to the 8 bytes of Semaphore, and hSyncObject in the creation record
      // would move from 68 to 12.
      UINT Reserved[16];
    } Reserved;
  };
};
static_assert(offsetof(D3DDDI_SYNCHRONIZATIONOBJECTINFO, SynchronizationMutex) == 4, "");
static_assert(offsetof(D3DDDI_SYNCHRONIZATIONOBJECTINFO, Semaphore) == 4, "");
static_assert(sizeof(D3DDDI_SYNCHRONIZATIONOBJECTINFO) == 68 && alignof(D3DDDI_SYNCHRONIZATIONOBJECTINFO) == 4, "");

struct D3DDDICB_CREATESYNCHRONIZATIONOBJECT {
  D3DDDI_SYNCHRONIZATIONOBJECTINFO Info;
  D3DKMT_HANDLE hSyncObject;
};
static_assert(offsetof(D3DDDICB_CREATESYNCHRONIZATIONOBJECT, hSyncObject) == 68, "");
static_assert(sizeof(D3DDDICB_CREATESYNCHRONIZATIONOBJECT) == 72, "");

struct D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT {
  D3DKMT_HANDLE hSyncObject;
};
static_assert(sizeof(D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT) == 4, "");

// The records of the Windows 8 and later callbacks the proxy copies or
// reads; the others it only passes by pointer.
struct D3DDDICB_DEALLOCATE2 {
  HANDLE hResource;
  UINT NumAllocations;
  const D3DKMT_HANDLE* HandleList;
  UINT Flags;  // D3DDDICB_DESTROYALLOCATION2FLAGS
};
static_assert(offsetof(D3DDDICB_DEALLOCATE2, NumAllocations) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_DEALLOCATE2, HandleList) == Abi(16, 8), "");
static_assert(offsetof(D3DDDICB_DEALLOCATE2, Flags) == Abi(24, 12), "");
static_assert(sizeof(D3DDDICB_DEALLOCATE2) == Abi(32, 16) && alignof(D3DDDICB_DEALLOCATE2) == Abi(8, 4), "");

// A context on a GPU virtual address space; its engine affinity stands
// where D3DDDICB_CREATECONTEXT keeps it.
struct D3DDDICB_CREATECONTEXTVIRTUAL {
  UINT NodeOrdinal;
  UINT EngineAffinity;
  UINT Flags;  // D3DDDI_CREATECONTEXTFLAGS
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
  HANDLE hContext;
};
static_assert(offsetof(D3DDDICB_CREATECONTEXTVIRTUAL, EngineAffinity) == 4, "");
static_assert(offsetof(D3DDDICB_CREATECONTEXTVIRTUAL, pPrivateDriverData) == Abi(16, 12), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXTVIRTUAL, PrivateDriverDataSize) == Abi(24, 16), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXTVIRTUAL, hContext) == Abi(32, 20), "");
static_assert(sizeof(D3DDDICB_CREATECONTEXTVIRTUAL) == Abi(40, 24) && alignof(D3DDDICB_CREATECONTEXTVIRTUAL) == Abi(8, 4),
              "");

// A hardware context (WDDM 2.2); the same engine affinity.
struct D3DDDICB_CREATEHWCONTEXT {
  UINT NodeOrdinal;
  UINT EngineAffinity;
  UINT Flags;  // D3DDDI_CREATEHWCONTEXTFLAGS
  UINT PrivateDriverDataSize;
  void* pPrivateDriverData;
  HANDLE hHwContext;
};
static_assert(offsetof(D3DDDICB_CREATEHWCONTEXT, EngineAffinity) == 4, "");
static_assert(offsetof(D3DDDICB_CREATEHWCONTEXT, PrivateDriverDataSize) == 12, "");
static_assert(offsetof(D3DDDICB_CREATEHWCONTEXT, pPrivateDriverData) == 16, "");
static_assert(offsetof(D3DDDICB_CREATEHWCONTEXT, hHwContext) == Abi(24, 20), "");
static_assert(sizeof(D3DDDICB_CREATEHWCONTEXT) == Abi(32, 24) && alignof(D3DDDICB_CREATEHWCONTEXT) == Abi(8, 4), "");

// Where a callback record keeps the private data bound for the kernel
// driver: the offsets of its pointer and of its size. Defined only for the
// records that carry such data.
template <typename Record>
struct PrivateDataOf;
template <>
struct PrivateDataOf<D3DDDICB_ALLOCATE> {
  static constexpr std::size_t kPointer = offsetof(D3DDDICB_ALLOCATE, pPrivateDriverData);
  static constexpr std::size_t kSize = offsetof(D3DDDICB_ALLOCATE, PrivateDriverDataSize);
};
template <>
struct PrivateDataOf<D3DDDICB_ESCAPE> {
  static constexpr std::size_t kPointer = offsetof(D3DDDICB_ESCAPE, pPrivateDriverData);
  static constexpr std::size_t kSize = offsetof(D3DDDICB_ESCAPE, PrivateDriverDataSize);
};
// The overlay records keep theirs in OverlayInfo.
template <>
struct PrivateDataOf<D3DDDICB_CREATEOVERLAY> {
  // Offsets count from the start of the outer record, so the two steps are added. On x64 the
  // pointer is at 8 + 40 = 48 and the size at 8 + 48 = 56. On x86 they are at 4 + 36 = 40 and 4 +
  // 40 = 44.
  static constexpr std::size_t kPointer =
      offsetof(D3DDDICB_CREATEOVERLAY, OverlayInfo) + offsetof(D3DDDI_KERNELOVERLAYINFO, pPrivateDriverData);
  static constexpr std::size_t kSize =
      offsetof(D3DDDICB_CREATEOVERLAY, OverlayInfo) + offsetof(D3DDDI_KERNELOVERLAYINFO, PrivateDriverDataSize);
};
template <>
struct PrivateDataOf<D3DDDICB_UPDATEOVERLAY> {
  static constexpr std::size_t kPointer =
      offsetof(D3DDDICB_UPDATEOVERLAY, OverlayInfo) + offsetof(D3DDDI_KERNELOVERLAYINFO, pPrivateDriverData);
  static constexpr std::size_t kSize =
      offsetof(D3DDDICB_UPDATEOVERLAY, OverlayInfo) + offsetof(D3DDDI_KERNELOVERLAYINFO, PrivateDriverDataSize);
};
// The flip record has no OverlayInfo: the fields are its own.
template <>
struct PrivateDataOf<D3DDDICB_FLIPOVERLAY> {
  static constexpr std::size_t kPointer = offsetof(D3DDDICB_FLIPOVERLAY, pPrivateDriverData);
  static constexpr std::size_t kSize = offsetof(D3DDDICB_FLIPOVERLAY, PrivateDriverDataSize);
};
static_assert(PrivateDataOf<D3DDDICB_ALLOCATE>::kSize == Abi(8, 4), "");
static_assert(PrivateDataOf<D3DDDICB_CREATEOVERLAY>::kPointer == Abi(48, 40), "");
static_assert(PrivateDataOf<D3DDDICB_CREATEOVERLAY>::kSize == Abi(56, 44), "");
static_assert(PrivateDataOf<D3DDDICB_UPDATEOVERLAY>::kPointer == Abi(48, 40), "");
static_assert(PrivateDataOf<D3DDDICB_UPDATEOVERLAY>::kSize == Abi(56, 44), "");

// X(index, member, prototype); every device callback returns an HRESULT.
// Entries 22 and up belong to the Windows 8 and later levels.
#define UMDMUX_DEVICE_CALLBACKS(X)                                                                               \
  X(0, pfnAllocateCb, (HANDLE, D3DDDICB_ALLOCATE*))                                                              \
  X(1, pfnDeallocateCb, (HANDLE, const D3DDDICB_DEALLOCATE*))                                                    \
  X(2, pfnSetPriorityCb, (HANDLE, D3DDDICB_SETPRIORITY*))                                                        \
  X(3, pfnQueryResidencyCb, (HANDLE, const D3DDDICB_QUERYRESIDENCY*))                                            \
  X(4, pfnSetDisplayModeCb, (HANDLE, D3DDDICB_SETDISPLAYMODE*))                                                  \
  X(5, pfnPresentCb, (HANDLE, D3DDDICB_PRESENT*))                                                                \
  X(6, pfnRenderCb, (HANDLE, D3DDDICB_RENDER*))                                                                  \
  X(7, pfnLockCb, (HANDLE, D3DDDICB_LOCK*))                                                                      \
  X(8, pfnUnlockCb, (HANDLE, const D3DDDICB_UNLOCK*))                                                            \
  X(9, pfnEscapeCb, (HANDLE hAdapter, const D3DDDICB_ESCAPE*))                                                   \
  X(10, pfnCreateOverlayCb, (HANDLE, D3DDDICB_CREATEOVERLAY*))                                                   \
  X(11, pfnUpdateOverlayCb, (HANDLE, const D3DDDICB_UPDATEOVERLAY*))                                             \
  X(12, pfnFlipOverlayCb, (HANDLE, const D3DDDICB_FLIPOVERLAY*))                                                 \
  X(13, pfnDestroyOverlayCb, (HANDLE, const D3DDDICB_DESTROYOVERLAY*))                                           \
  X(14, pfnCreateContextCb, (HANDLE, D3DDDICB_CREATECONTEXT*))                                                   \
  X(15, pfnDestroyContextCb, (HANDLE, const D3DDDICB_DESTROYCONTEXT*))                                           \
  X(16, pfnCreateSynchronizationObjectCb, (HANDLE, D3DDDICB_CREATESYNCHRONIZATIONOBJECT*))                       \
  X(17, pfnDestroySynchronizationObjectCb, (HANDLE, const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT*))               \
  X(18, pfnWaitForSynchronizationObjectCb, (HANDLE, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT*))               \
  X(19, pfnSignalSynchronizationObjectCb, (HANDLE, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT*))                 \
  X(20, pfnSetAsyncCallbacksCb, (HANDLE, BOOL))                                                                  \
  X(21, pfnSetDisplayPrivateDriverFormatCb, (HANDLE, const D3DDDICB_SETDISPLAYPRIVATEDRIVERFORMAT*))             \
  X(22, pfnOfferAllocationsCb, (HANDLE, const D3DDDICB_OFFERALLOCATIONS*))                                       \
  X(23, pfnReclaimAllocationsCb, (HANDLE, const D3DDDICB_RECLAIMALLOCATIONS*))                                   \
  X(24, pfnCreateSynchronizationObject2Cb, (HANDLE, D3DDDICB_CREATESYNCHRONIZATIONOBJECT2*))                     \
  X(25, pfnWaitForSynchronizationObject2Cb, (HANDLE, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT2*))             \
  X(26, pfnSignalSynchronizationObject2Cb, (HANDLE, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT2*))               \
  X(27, pfnPresentMultiPlaneOverlayCb, (HANDLE, const D3DDDICB_PRESENTMULTIPLANEOVERLAY*))                       \
  X(28, pfnLogUMDMarkerCb, (HANDLE, const D3DDDICB_LOGUMDMARKER*))                                               \
  X(29, pfnMakeResidentCb, (HANDLE, D3DDDI_MAKERESIDENT*))                                                       \
  X(30, pfnEvictCb, (HANDLE, D3DDDICB_EVICT*))                                                                   \
  X(31, pfnWaitForSynchronizationObjectFromCpuCb, (HANDLE, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECTFROMCPU*)) \
  X(32, pfnSignalSynchronizationObjectFromCpuCb, (HANDLE, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECTFROMCPU*))   \
  X(33, pfnWaitForSynchronizationObjectFromGpuCb, (HANDLE, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECTFROMGPU*)) \
  X(34, pfnSignalSynchronizationObjectFromGpuCb, (HANDLE, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECTFROMGPU*))   \
  X(35, pfnCreatePagingQueueCb, (HANDLE, D3DDDICB_CREATEPAGINGQUEUE*))                                           \
  X(36, pfnDestroyPagingQueueCb, (HANDLE, const D3DDDI_DESTROYPAGINGQUEUE*))                                     \
  X(37, pfnLock2Cb, (HANDLE, D3DDDICB_LOCK2*))                                                                   \
  X(38, pfnUnlock2Cb, (HANDLE, const D3DDDICB_UNLOCK2*))                                                         \
  X(39, pfnInvalidateCacheCb, (HANDLE, const D3DDDICB_INVALIDATECACHE*))                                         \
  X(40, pfnReserveGpuVirtualAddressCb, (HANDLE, D3DDDI_RESERVEGPUVIRTUALADDRESS*))                               \
  X(41, pfnMapGpuVirtualAddressCb, (HANDLE, D3DDDI_MAPGPUVIRTUALADDRESS*))                                       \
  X(42, pfnFreeGpuVirtualAddressCb, (HANDLE, const D3DDDICB_FREEGPUVIRTUALADDRESS*))                             \
  X(43, pfnUpdateGpuVirtualAddressCb, (HANDLE, const D3DDDICB_UPDATEGPUVIRTUALADDRESS*))                         \
  X(44, pfnCreateContextVirtualCb, (HANDLE, D3DDDICB_CREATECONTEXTVIRTUAL*))                                     \
  X(45, pfnSubmitCommandCb, (HANDLE, const D3DDDICB_SUBMITCOMMAND*))                                             \
  X(46, pfnDeallocate2Cb, (HANDLE, const D3DDDICB_DEALLOCATE2*))                                                 \
  X(47, pfnSignalSynchronizationObjectFromGpu2Cb, (HANDLE, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECTFROMGPU2*)) \
  X(48, pfnReclaimAllocations2Cb, (HANDLE, D3DDDICB_RECLAIMALLOCATIONS2*))                                       \
  X(49, pfnGetResourcePresentPrivateDriverDataCb, (HANDLE, D3DDDI_GETRESOURCEPRESENTPRIVATEDRIVERDATA*))         \
  X(50, pfnUpdateAllocationPropertyCb, (HANDLE, D3DDDI_UPDATEALLOCPROPERTY*))                                    \
  X(51, pfnOfferAllocations2Cb, (HANDLE, const D3DDDICB_OFFERALLOCATIONS2*))                                     \
  X(52, pfnReclaimAllocations3Cb, (HANDLE, D3DDDICB_RECLAIMALLOCATIONS3*))                                       \
  X(53, pfnAcquireResourceCb, (HANDLE, const D3DDDICB_SYNCTOKEN*))                                               \
  X(54, pfnReleaseResourceCb, (HANDLE, const D3DDDICB_SYNCTOKEN*))                                               \
  X(55, pfnCreateHwContextCb, (HANDLE, D3DDDICB_CREATEHWCONTEXT*))                                               \
  X(56, pfnDestroyHwContextCb, (HANDLE, const D3DDDICB_DESTROYHWCONTEXT*))                                       \
  X(57, pfnCreateHwQueueCb, (HANDLE, D3DDDICB_CREATEHWQUEUE*))                                                   \
  X(58, pfnDestroyHwQueueCb, (HANDLE, const D3DDDICB_DESTROYHWQUEUE*))                                           \
  X(59, pfnSubmitCommandToHwQueueCb, (HANDLE, const D3DDDICB_SUBMITCOMMANDTOHWQUEUE*))                           \
  X(60, pfnSubmitWaitForSyncObjectsToHwQueueCb, (HANDLE, const D3DDDICB_SUBMITWAITFORSYNCOBJECTSTOHWQUEUE*))     \
  X(61, pfnSubmitSignalSyncObjectsToHwQueueCb, (HANDLE, const D3DDDICB_SUBMITSIGNALSYNCOBJECTSTOHWQUEUE*))       \
  X(62, pfnSubmitPresentBltToHwQueueCb, (HANDLE, D3DDDICB_SUBMITPRESENTBLTTOHWQUEUE*))                           \
  X(63, pfnSubmitPresentToHwQueueCb, (HANDLE, D3DDDICB_SUBMITPRESENTTOHWQUEUE*))                                 \
  X(64, pfnSubmitHistorySequenceCb, (HANDLE, const D3DDDICB_SUBMITHISTORYSEQUENCE*))

// Every entry of the newest interface level; a runtime of an older level has
// fewer (ddi_levels.h).
constexpr u32 kDeviceCallbackCount = 65;

struct D3DDDI_DEVICECALLBACKS {
#define UMDMUX_CALLBACK_MEMBER(index, member, prototype) HRESULT(UMDMUX_APIENTRY* member) prototype;
  UMDMUX_DEVICE_CALLBACKS(UMDMUX_CALLBACK_MEMBER)
#undef UMDMUX_CALLBACK_MEMBER
};
#define UMDMUX_CALLBACK_OFFSET(index, member, prototype) \
  static_assert(offsetof(D3DDDI_DEVICECALLBACKS, member) == Abi(8, 4) * (index), #member);
UMDMUX_DEVICE_CALLBACKS(UMDMUX_CALLBACK_OFFSET)
#undef UMDMUX_CALLBACK_OFFSET
static_assert(sizeof(D3DDDI_DEVICECALLBACKS) == Abi(520, 260), "");
static_assert(sizeof(D3DDDI_DEVICECALLBACKS) == kDeviceCallbackCount * kTableEntrySize, "");

// The callback table a driver receives holds one null entry beyond the
// widest the interface has published (a 66th entry is said to come with
// WDDM 3.2), so that a driver of a newer level reads null there rather than
// whatever memory follows.
struct DriverDeviceCallbacks {
  D3DDDI_DEVICECALLBACKS Entries;
  void* End;
};
constexpr u32 kDriverDeviceCallbackEntries = 66;
static_assert(sizeof(DriverDeviceCallbacks) == kDriverDeviceCallbackEntries * kTableEntrySize, "");
static_assert(sizeof(DriverDeviceCallbacks) == Abi(528, 264), "");

}  // namespace umdmux
