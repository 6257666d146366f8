// One runtime synchronization object on several GPUs: made through the
// runtime callbacks of the context's first device (or handed in by the
// client) and registered with each GPU's driver, which answers a handle.
#include "platform/memory.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace {

constexpr u32 kSyncTypeByCount = 0;
constexpr u32 kSyncTypeMutex = 1;
constexpr u32 kSyncTypeSemaphore = 2;
constexpr u32 kMutexCount = 1;  // by count, a count of 1 asks for a mutex

// The runtime's own callbacks of the first device, not the interposed ones.
D3DKMT_HANDLE MakeRuntimeObject(const ProxyDevice* device, u32 syncType, u32 count, u32 signaled) {
  D3DDDICB_CREATESYNCHRONIZATIONOBJECT create = {};
  const bool mutex = syncType == kSyncTypeMutex || (syncType == kSyncTypeByCount && count == kMutexCount);
  const bool semaphore = syncType == kSyncTypeSemaphore || (syncType == kSyncTypeByCount && count != kMutexCount);
  if (mutex) {
    create.Info.Type = D3DDDI_SYNCHRONIZATION_MUTEX;
    create.Info.SynchronizationMutex.InitialState = static_cast<BOOL>(signaled);
  } else if (semaphore) {
    create.Info.Type = D3DDDI_SEMAPHORE;
    create.Info.Semaphore.MaxCount = count;
    create.Info.Semaphore.InitialCount = signaled ? count : 0;
  } else {
    return 0;
  }
  const auto makeObject = device->RuntimeCallbacks.pfnCreateSynchronizationObjectCb;
  if (!makeObject || makeObject(device->RuntimeDevice, &create) != S_OK) return 0;
  return create.hSyncObject;
}

// Registers the object with GPU i; the driver's handle is kept on success.
u32 Register(const XopContext* context, XopSyncObject* sync, u32 gpu, u32 value) {
  Zeroed<XopRegisterSyncRequest> request;
  request.SyncHandle = sync->SyncHandle;
  request.Value = value;
  const u32 code = context->CallEntry(gpu, kXopEntryRegisterSync, &request);
  if (code == kXopOk) sync->GpuHandles[gpu] = request.GpuHandle;
  return code;
}

// Every registered GPU is told, a runtime object the proxy made is
// destroyed, and the object is freed; the codes are dropped.
void Release(const XopContext* context, XopSyncObject* sync) {
  for (u32 i = 0; i < context->GpuCount; ++i) {
    if (!sync->GpuHandles[i]) continue;
    Zeroed<XopHandleRequest> request;
    request.Handle = sync->GpuHandles[i];
    context->CallEntry(i, kXopEntryUnregisterSync, &request);
    sync->GpuHandles[i] = 0;
  }
  if (sync->SyncHandle && sync->Kind == XopSyncKind::Created) {
    const ProxyDevice* device = context->Devices[0];
    const auto destroyObject = device->RuntimeCallbacks.pfnDestroySynchronizationObjectCb;
    const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT destroy = {sync->SyncHandle};
    if (destroyObject) destroyObject(device->RuntimeDevice, &destroy);
  }
  sync->SyncHandle = 0;
  mem::Free(sync);
}

// The client receives the object, or null and the code after a rollback.
u32 Publish(const XopContext* context, XopSyncObject* sync, u32 code, XopSyncObjectHandle* out) {
  if (code != kXopOk) {
    Release(context, sync);
    sync = nullptr;
  }
  *out = HandleOfSync(sync);
  return code;
}

XopSyncObject* NewSyncObject(XopSyncKind kind, u32 syncHandle) {
  auto* sync = mem::New<XopSyncObject>();
  if (sync) {
    sync->Kind = kind;
    sync->SyncHandle = syncHandle;
  }
  return sync;
}

}  // namespace

// Slot 4. In: count, signalled state and type of a runtime object to make.
// Out: the object, registered with every GPU of the context, or null.
u32 UMDMUX_APIENTRY XopCreateSyncObject(XopContextHandle handle, void* record) {
  if (!record) return kXopBadArgument;
  auto* args = static_cast<XopCreateSyncObjectArgs*>(record);
  const XopContext* context = ContextFromHandle(handle);
  args->SyncObject = nullptr;
  if (!context) return kXopBadArgument;
  XopSyncObject* sync = NewSyncObject(XopSyncKind::Created, 0);
  if (!sync) return kXopNoMemory;

  sync->SyncHandle = MakeRuntimeObject(context->Devices[0], args->SyncType, args->Count, args->Signaled);
  u32 code = sync->SyncHandle ? kXopOk : kXopEntryMissing;
  for (u32 i = 0; i < context->GpuCount && code == kXopOk; ++i) code = Register(context, sync, i, 0);
  return Publish(context, sync, code, &args->SyncObject);
}

// Slot 24. In: the client's runtime object, a GPU mask and a value for the
// drivers. Out: the object, registered with the GPUs of the mask, or null.
u32 UMDMUX_APIENTRY XopAttachSyncObject(XopContextHandle handle, void* record) {
  if (!record) return kXopBadArgument;
  auto* args = static_cast<XopAttachSyncObjectArgs*>(record);
  const XopContext* context = ContextFromHandle(handle);
  args->SyncObject = nullptr;
  if (!context) return kXopBadArgument;
  XopSyncObject* sync = NewSyncObject(XopSyncKind::Attached, args->SyncHandle);
  if (!sync) return kXopNoMemory;

  const u32 mask = args->GpuMask;
  u32 code = kXopOk;
  for (u32 i = 0; i < context->GpuCount && code == kXopOk; ++i)
    if (mask & (1u << i)) code = Register(context, sync, i, args->Value);
  return Publish(context, sync, code, &args->SyncObject);
}

// Slot 5. In: a sync object, unregistered from every GPU that has it and
// freed; a runtime object the proxy made is destroyed. Nothing comes back.
void UMDMUX_APIENTRY XopDestroySyncObject(XopContextHandle handle, void* record) {
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return;
  XopSyncObject* sync = SyncFromHandle(static_cast<const XopDestroySyncObjectArgs*>(record)->SyncObject);
  if (sync) Release(context, sync);
}

}  // namespace umdmux
