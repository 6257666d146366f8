// The device-level tables of the runtime interface, each written once as a
// list: the 22 device callbacks here and the 121 device functions in
// ddi_device_funcs.h (Windows 7 interface; a Vista-interface function table
// ends after slot 98). Each list entry carries its slot, its name and its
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

struct D3DDDICB_ALLOCATE {
  const void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
  HANDLE hResource;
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

struct D3DDDICB_DEALLOCATE {
  HANDLE hResource;
  UINT NumAllocations;
  const D3DKMT_HANDLE* HandleList;
};
static_assert(offsetof(D3DDDICB_DEALLOCATE, hResource) == 0, "");
static_assert(offsetof(D3DDDICB_DEALLOCATE, NumAllocations) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_DEALLOCATE, HandleList) == Abi(16, 8), "");
static_assert(sizeof(D3DDDICB_DEALLOCATE) == Abi(24, 12), "");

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

struct D3DDDIRECT {
  i32 left, top, right, bottom;
};
static_assert(sizeof(D3DDDIRECT) == 16 && alignof(D3DDDIRECT) == 4, "");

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

struct D3DDDICB_CREATEOVERLAY {
  UINT VidPnSourceId;
  D3DDDI_KERNELOVERLAYINFO OverlayInfo;
  D3DKMT_HANDLE hKernelOverlay;
};
static_assert(offsetof(D3DDDICB_CREATEOVERLAY, OverlayInfo) == Abi(8, 4), "");
static_assert(offsetof(D3DDDICB_CREATEOVERLAY, hKernelOverlay) == Abi(64, 48), "");
static_assert(sizeof(D3DDDICB_CREATEOVERLAY) == Abi(72, 52), "");

struct D3DDDICB_UPDATEOVERLAY {
  D3DKMT_HANDLE hKernelOverlay;
  D3DDDI_KERNELOVERLAYINFO OverlayInfo;
};
static_assert(offsetof(D3DDDICB_UPDATEOVERLAY, OverlayInfo) == Abi(8, 4), "");
static_assert(sizeof(D3DDDICB_UPDATEOVERLAY) == Abi(64, 48), "");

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
  alignas(8) u64 CommandBuffer;  // Windows 7 interface only
};
static_assert(offsetof(D3DDDICB_CREATECONTEXT, EngineAffinity) == 4, "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, pPrivateDriverData) == Abi(16, 12), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, hContext) == Abi(32, 20), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, PatchLocationListSize) == Abi(80, 44), "");
static_assert(offsetof(D3DDDICB_CREATECONTEXT, CommandBuffer) == Abi(88, 48), "");
static_assert(sizeof(D3DDDICB_CREATECONTEXT) == Abi(96, 56) && alignof(D3DDDICB_CREATECONTEXT) == 8, "");

constexpr UINT D3DDDI_SYNCHRONIZATION_MUTEX = 1;
constexpr UINT D3DDDI_SEMAPHORE = 2;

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
#define UMDMUX_DEVICE_CALLBACKS(X)                                                                   \
  X(0, pfnAllocateCb, (HANDLE, D3DDDICB_ALLOCATE*))                                                  \
  X(1, pfnDeallocateCb, (HANDLE, const D3DDDICB_DEALLOCATE*))                                        \
  X(2, pfnSetPriorityCb, (HANDLE, D3DDDICB_SETPRIORITY*))                                            \
  X(3, pfnQueryResidencyCb, (HANDLE, const D3DDDICB_QUERYRESIDENCY*))                                \
  X(4, pfnSetDisplayModeCb, (HANDLE, D3DDDICB_SETDISPLAYMODE*))                                      \
  X(5, pfnPresentCb, (HANDLE, D3DDDICB_PRESENT*))                                                    \
  X(6, pfnRenderCb, (HANDLE, D3DDDICB_RENDER*))                                                      \
  X(7, pfnLockCb, (HANDLE, D3DDDICB_LOCK*))                                                          \
  X(8, pfnUnlockCb, (HANDLE, const D3DDDICB_UNLOCK*))                                                \
  X(9, pfnEscapeCb, (HANDLE hAdapter, const D3DDDICB_ESCAPE*))                                       \
  X(10, pfnCreateOverlayCb, (HANDLE, D3DDDICB_CREATEOVERLAY*))                                       \
  X(11, pfnUpdateOverlayCb, (HANDLE, const D3DDDICB_UPDATEOVERLAY*))                                 \
  X(12, pfnFlipOverlayCb, (HANDLE, const D3DDDICB_FLIPOVERLAY*))                                     \
  X(13, pfnDestroyOverlayCb, (HANDLE, const D3DDDICB_DESTROYOVERLAY*))                               \
  X(14, pfnCreateContextCb, (HANDLE, D3DDDICB_CREATECONTEXT*))                                       \
  X(15, pfnDestroyContextCb, (HANDLE, const D3DDDICB_DESTROYCONTEXT*))                               \
  X(16, pfnCreateSynchronizationObjectCb, (HANDLE, D3DDDICB_CREATESYNCHRONIZATIONOBJECT*))           \
  X(17, pfnDestroySynchronizationObjectCb, (HANDLE, const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT*))   \
  X(18, pfnWaitForSynchronizationObjectCb, (HANDLE, const D3DDDICB_WAITFORSYNCHRONIZATIONOBJECT*))   \
  X(19, pfnSignalSynchronizationObjectCb, (HANDLE, const D3DDDICB_SIGNALSYNCHRONIZATIONOBJECT*))     \
  X(20, pfnSetAsyncCallbacksCb, (HANDLE, BOOL))                                                      \
  X(21, pfnSetDisplayPrivateDriverFormatCb, (HANDLE, const D3DDDICB_SETDISPLAYPRIVATEDRIVERFORMAT*))

constexpr u32 kDeviceCallbackCount = 22;

struct D3DDDI_DEVICECALLBACKS {
#define UMDMUX_CALLBACK_MEMBER(index, member, prototype) HRESULT(UMDMUX_APIENTRY* member) prototype;
  UMDMUX_DEVICE_CALLBACKS(UMDMUX_CALLBACK_MEMBER)
#undef UMDMUX_CALLBACK_MEMBER
};
#define UMDMUX_CALLBACK_OFFSET(index, member, prototype) \
  static_assert(offsetof(D3DDDI_DEVICECALLBACKS, member) == Abi(8, 4) * (index), #member);
UMDMUX_DEVICE_CALLBACKS(UMDMUX_CALLBACK_OFFSET)
#undef UMDMUX_CALLBACK_OFFSET
static_assert(sizeof(D3DDDI_DEVICECALLBACKS) == Abi(176, 88), "");

}  // namespace umdmux
