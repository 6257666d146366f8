// The services that make and release XopObjects (created, wrapped, shared,
// enumerated), and the forward that names a pair of them.
#include <cstring>

#include "platform/memory.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace {

XopObject* NewObject(u32 gpu, u32 originGpu, u64 handle, XopObjectKind kind) {
  auto* object = mem::New<XopObject>();
  if (object) *object = XopObject{gpu, originGpu, handle, kind};
  return object;
}

// A released object is overwritten before its memory goes back.
void DiscardObject(XopObject* object) {
  std::memset(object, kReleasedFill, sizeof *object);
  mem::Free(object);
}

// The release request goes to the object's GPU where the driver has the
// entry; its code is dropped and the object is freed in any case.
void ReleaseThroughDriver(const XopContext* context, XopObject* object, u32 entry) {
  Zeroed<XopHandleRequest> request;
  request.Handle = object->Handle;
  context->CallEntry(object->Gpu, entry, &request);
  DiscardObject(object);
}

// The object a release service names, when it belongs to the context.
XopObject* ObjectToRelease(XopContextHandle handle, void* record) {
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return nullptr;
  XopObject* object = ObjectFromHandle(static_cast<const XopReleaseObjectArgs*>(record)->Object);
  return object && ObjectFits(context, object) ? object : nullptr;
}

// Owner of the enumeration's handle array, which is absent for a count of 0,
// and cannot be had for a count that names more bytes than a 32-bit process
// has addresses.
class HandleArray {
 public:
  explicit HandleArray(u32 count)
      : data_(count && ArrayFits(count, sizeof(u64))
                  ? static_cast<u64*>(mem::Alloc(std::size_t{count} * sizeof(u64)))
                  : nullptr) {}
  ~HandleArray() { mem::Free(data_); }
  HandleArray(const HandleArray&) = delete;
  HandleArray& operator=(const HandleArray&) = delete;
  u64* get() const { return data_; }

 private:
  u64* data_;
};

// The export query on the source's origin GPU and the import on the target
// GPU. The buffers the source driver fills live only for the import call.
u32 ExportAndImport(const XopContext* context, const XopObject* source, u32 target, u64* handle) {
  const u32 origin = source->OriginGpu;
  Zeroed<XopExportRequest> query;
  query.Handle = source->Handle;
  if (context->CallEntry(origin, kXopEntryExport, &query) != kXopOk) return kXopNoMemory;

  const u32 count = query.Count;
  if (!ArrayFits(count, sizeof *query.pList)) return kXopNoMemory;
  mem::Buffer data(query.DataSize);
  mem::Buffer list(std::size_t{count} * sizeof *query.pList);
  if (!data || !list) return kXopNoMemory;
  query.pData = data.get();
  query.pList = reinterpret_cast<u32*>(list.get());
  u32 code = context->CallEntry(origin, kXopEntryExport, &query);
  if (code != kXopOk) return code;

  // The count is the one the list was sized for, whatever the second
  // answer left in the query.
  Zeroed<XopImportRequest> import;
  import.SourceGpu = origin;
  import.Count = count;
  import.List = AddressOf(list.get());
  import.Data = AddressOf(data.get());
  code = context->CallEntry(target, kXopEntryImport, &import);
  if (code == kXopOk) *handle = import.Handle;
  return code;
}

}  // namespace

// Slot 8. In: a GPU index and 80 bytes for its driver's entry 6. Out: the
// new Created object, or null; 0, 1, 2, 3 or the driver's code.
u32 UMDMUX_APIENTRY XopCreateObject(XopContextHandle handle, void* record) {
  if (!record) return kXopBadArgument;
  auto* args = static_cast<XopCreateObjectArgs*>(record);
  const XopContext* context = ContextFromHandle(handle);
  args->Object = nullptr;
  const u32 gpu = args->Gpu;
  if (!context || gpu >= context->GpuCount) return kXopBadArgument;
  XopObject* object = NewObject(gpu, gpu, 0, XopObjectKind::Created);
  if (!object) return kXopNoMemory;

  Zeroed<XopCreateObjectRequest> request;
  std::memcpy(request.DriverData, args->DriverData, sizeof request.DriverData);
  const u32 code = context->CallEntry(gpu, kXopEntryCreateObject, &request);
  if (code != kXopOk) {
    DiscardObject(object);
    return code;
  }
  object->Handle = request.Handle;
  args->Object = HandleOfObject(object);
  return kXopOk;
}

// Slot 10. In: a GPU index and a handle the client holds. Out: a Wrapped
// object over it, or null; no driver is called.
u32 UMDMUX_APIENTRY XopWrapHandle(XopContextHandle handle, void* record) {
  if (!record) return kXopBadArgument;
  auto* args = static_cast<XopWrapHandleArgs*>(record);
  const XopContext* context = ContextFromHandle(handle);
  args->Object = nullptr;
  const u32 gpu = args->Gpu;
  if (!context || gpu >= context->GpuCount) return kXopBadArgument;
  XopObject* object = NewObject(gpu, gpu, args->Handle, XopObjectKind::Wrapped);
  if (!object) return kXopNoMemory;
  args->Object = HandleOfObject(object);
  return kXopOk;
}

// Slot 9. In: a target GPU index and a source object, which stays the
// client's. Out, in the source's place: the Shared object, or null.
u32 UMDMUX_APIENTRY XopShareObject(XopContextHandle handle, void* record) {
  if (!record) return kXopBadArgument;
  auto* args = static_cast<XopShareObjectArgs*>(record);
  const XopContext* context = ContextFromHandle(handle);
  const XopObject* source = ObjectFromHandle(args->Object);
  const u32 target = args->TargetGpu;
  args->Object = nullptr;
  if (!context || !source || target >= context->GpuCount || !ObjectFits(context, source)) return kXopBadArgument;
  XopObject* shared = NewObject(target, source->OriginGpu, 0, XopObjectKind::Shared);
  if (!shared) return kXopNoMemory;

  const u32 code = ExportAndImport(context, source, target, &shared->Handle);
  if (code != kXopOk) {
    DiscardObject(shared);
    return code;
  }
  args->Object = HandleOfObject(shared);
  return kXopOk;
}

// Slot 11. In: an object; a Created one is destroyed by its driver and
// freed, any other kind is left alone. Nothing comes back.
void UMDMUX_APIENTRY XopDestroyCreatedObject(XopContextHandle handle, void* record) {
  XopObject* object = ObjectToRelease(handle, record);
  if (object && object->Kind == XopObjectKind::Created)
    ReleaseThroughDriver(ContextFromHandle(handle), object, kXopEntryDestroyCreated);
}

// Slot 12. In: an object; a Shared one is released by its driver, a Wrapped
// one needs none; both are freed, other kinds left alone. Nothing comes back.
void UMDMUX_APIENTRY XopReleaseObject(XopContextHandle handle, void* record) {
  XopObject* object = ObjectToRelease(handle, record);
  if (!object) return;
  if (object->Kind == XopObjectKind::Shared)
    ReleaseThroughDriver(ContextFromHandle(handle), object, kXopEntryReleaseShared);
  else if (object->Kind == XopObjectKind::Wrapped)
    DiscardObject(object);
}

// Slot 16. In: an object of any kind, released by its driver's entry 14 and
// freed. Nothing comes back.
void UMDMUX_APIENTRY XopReleaseEnumeratedObject(XopContextHandle handle, void* record) {
  XopObject* object = ObjectToRelease(handle, record);
  if (object) ReleaseThroughDriver(ContextFromHandle(handle), object, kXopEntryReleaseEnumerated);
}

// Slot 15. In: a GPU index, two values, the count (capacity, or 0 for the
// number alone) and the two arrays. Out: the number, or Enumerated objects.
u32 UMDMUX_APIENTRY XopEnumerateObjects(XopContextHandle handle, void* record) {
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return kXopBadArgument;
  const auto* args = static_cast<const XopEnumerateObjectsArgs*>(record);
  const u32 gpu = args->Gpu;
  u32* count = args->pCount;
  XopObjectHandle* objects = args->pObjects;
  if (gpu >= context->GpuCount || !context->DriverTables[gpu].Entries[kXopEntryEnumerate] || !count)
    return kXopBadArgument;
  const u32 capacity = *count;
  if (capacity != 0 && (!objects || !args->pDriverArray)) return kXopBadArgument;

  HandleArray handles(capacity);
  if (capacity != 0 && !handles.get()) return kXopNoMemory;
  u32 reported = capacity;
  Zeroed<XopEnumerateRequest> request;
  request.Value = args->Value;
  request.Value64 = args->Value64;
  request.pCount = &reported;
  request.pHandles = handles.get();
  request.pDriverArray = args->pDriverArray;
  const u32 code = context->CallEntry(gpu, kXopEntryEnumerate, &request);
  if (code != kXopOk) return code;
  if (capacity == 0) {
    *count = reported;
    return kXopOk;
  }

  // A driver that reports more than it was given room for has filled the room.
  const u32 made = reported < capacity ? reported : capacity;
  u64* slots = handles.get();
  for (u32 i = 0; i < made; ++i) {
    XopObject* object = NewObject(gpu, gpu, slots[i], XopObjectKind::Enumerated);
    if (!object) {
      for (u32 k = 0; k < i; ++k) DiscardObject(reinterpret_cast<XopObject*>(static_cast<std::uintptr_t>(slots[k])));
      return kXopNoMemory;
    }
    // The handle array keeps what this call made, for a rollback.
    slots[i] = reinterpret_cast<std::uintptr_t>(object);
    objects[i] = HandleOfObject(object);
  }
  return kXopOk;
}

// Slot 13. In: two objects with their values, an optional sync object,
// flags and, with flag bit 0, a third object. Out: the driver's code.
u32 UMDMUX_APIENTRY XopPairForward11(XopContextHandle handle, void* record) {
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return kXopBadArgument;
  const auto* args = static_cast<const XopPairForward11Args*>(record);
  const XopObject* first = ObjectFromHandle(args->First);
  const XopObject* second = ObjectFromHandle(args->Second);
  const XopSyncObject* sync = SyncFromHandle(args->SyncObject);
  constexpr u32 kFlagExtra = 0x1;    // bit 0: the extra object takes part
  constexpr u32 kFlagsPassed = 0x3;  // bits 0-1 reach the driver
  const bool withExtra = (args->Flags & kFlagExtra) != 0;
  const XopObject* extra = withExtra ? ObjectFromHandle(args->Extra) : nullptr;
  if (!first || !second || !ObjectFits(context, first) || !ObjectFits(context, second)) return kXopBadArgument;
  if (withExtra && (!extra || !ObjectFits(context, extra))) return kXopBadArgument;

  Zeroed<XopPairRequest> request;
  request.FirstHandle = first->Handle;
  request.FirstValue = args->FirstValue;
  request.FirstValue64 = args->FirstValue64;
  request.SecondOrigin = second->OriginGpu;
  request.SecondHandle = second->Handle;
  request.SecondValue = args->SecondValue;
  request.SecondValue64 = args->SecondValue64;
  request.SyncHandle = sync ? sync->GpuHandles[first->Gpu] : 0;
  request.Flags = args->Flags & kFlagsPassed;
  request.Value = args->Value;
  if (withExtra) {
    request.ExtraValue = args->ExtraValue;
    request.ExtraHandle = extra->Handle;
  }
  return context->CallEntry(first->Gpu, kXopEntryPair, &request);
}

}  // namespace umdmux
