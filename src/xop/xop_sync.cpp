// One runtime synchronization object on several GPUs: made through the
// runtime callbacks of the context's first device (or handed in by the
// client) and registered with each GPU's driver, which answers a handle.
#include "platform/memory.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace {

using namespace xop_wire::sync_object;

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
  alignas(8) u8 request[XopRequestBytes(kRegisterEntry)] = {};
  WriteU32(request, kReqSyncHandle, sync->SyncHandle);
  WriteU32(request, kReqValue, value);
  const u32 code = context->CallEntry(gpu, kRegisterEntry, request);
  if (code == kXopOk) sync->GpuHandles[gpu] = ReadU64(request, kReqGpuHandle);
  return code;
}

// Every registered GPU is told, a runtime object the proxy made is
// destroyed, and the object is freed; the codes are dropped.
void Release(const XopContext* context, XopSyncObject* sync) {
  for (u32 i = 0; i < context->GpuCount; ++i) {
    if (!sync->GpuHandles[i]) continue;
    alignas(8) u8 request[XopRequestBytes(kUnregisterEntry)] = {};
    WriteU64(request, xop_wire::kReqHandle, sync->GpuHandles[i]);
    context->CallEntry(i, kUnregisterEntry, request);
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
u32 Publish(const XopContext* context, XopSyncObject* sync, u32 code, u8* client) {
  if (code != kXopOk) {
    Release(context, sync);
    sync = nullptr;
  }
  WritePointer(client, kObject, sync);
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

u32 XopCreateSyncObject(XopContextHandle handle, void* record) {
  if (!record) return kXopBadArgument;
  u8* client = static_cast<u8*>(record);
  const XopContext* context = ContextFromHandle(handle);
  WritePointer(client, kObject, nullptr);
  if (!context) return kXopBadArgument;
  XopSyncObject* sync = NewSyncObject(XopSyncKind::Created, 0);
  if (!sync) return kXopNoMemory;

  sync->SyncHandle = MakeRuntimeObject(context->Devices[0], ReadU32(client, kSyncType), ReadU32(client, kCreateCount),
                                       ReadU32(client, kCreateSignaled));
  u32 code = sync->SyncHandle ? kXopOk : kXopEntryMissing;
  for (u32 i = 0; i < context->GpuCount && code == kXopOk; ++i) code = Register(context, sync, i, 0);
  return Publish(context, sync, code, client);
}

u32 XopAttachSyncObject(XopContextHandle handle, void* record) {
  if (!record) return kXopBadArgument;
  u8* client = static_cast<u8*>(record);
  const XopContext* context = ContextFromHandle(handle);
  WritePointer(client, kObject, nullptr);
  if (!context) return kXopBadArgument;
  XopSyncObject* sync = NewSyncObject(XopSyncKind::Attached, ReadU32(client, kAttachSyncHandle));
  if (!sync) return kXopNoMemory;

  const u32 mask = ReadU32(client, kAttachGpuMask);
  const u32 value = ReadU32(client, kAttachValue);
  u32 code = kXopOk;
  for (u32 i = 0; i < context->GpuCount && code == kXopOk; ++i)
    if (mask & (1u << i)) code = Register(context, sync, i, value);
  return Publish(context, sync, code, client);
}

void XopDestroySyncObject(XopContextHandle handle, void* record) {
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return;
  auto* sync = ReadPointer<XopSyncObject>(record, kDestroyObject);
  if (sync) Release(context, sync);
}

}  // namespace umdmux
