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
  std::memset(object, xop_wire::kReleasedFill, sizeof *object);
  mem::Free(object);
}

// The release request goes to the object's GPU where the driver has the
// entry; its code is dropped and the object is freed in any case.
template <u32 Entry>
void ReleaseThroughDriver(const XopContext* context, XopObject* object) {
  alignas(8) u8 request[XopRequestBytes(Entry)] = {};
  WriteU64(request, xop_wire::kReqHandle, object->Handle);
  context->CallEntry(object->Gpu, Entry, request);
  DiscardObject(object);
}

// The object a release service names, when it belongs to the context.
XopObject* ObjectToRelease(XopContextHandle handle, void* record) {
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return nullptr;
  auto* object = ReadPointer<XopObject>(record, xop_wire::release_object::kObject);
  return object && ObjectFits(context, object) ? object : nullptr;
}

// Owner of the enumeration's handle array, which is absent for a count of 0.
class HandleArray {
 public:
  explicit HandleArray(u32 count)
      : data_(count ? static_cast<u64*>(mem::Alloc(std::size_t{count} * sizeof(u64))) : nullptr) {}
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
  using namespace xop_wire::share_object;
  const u32 origin = source->OriginGpu;
  alignas(8) u8 query[XopRequestBytes(kExportEntry)] = {};
  WriteU64(query, kQryHandle, source->Handle);
  if (context->CallEntry(origin, kExportEntry, query) != kXopOk) return kXopNoMemory;

  const u32 dataBytes = ReadU32(query, kQryDataSize);
  const u32 count = ReadU32(query, kQryCount);
  mem::Buffer data(dataBytes);
  mem::Buffer list(std::size_t{count} * kListElementBytes);
  if (!data || !list) return kXopNoMemory;
  WritePointer(query, kQryData, data.get());
  WritePointer(query, kQryList, list.get());
  u32 code = context->CallEntry(origin, kExportEntry, query);
  if (code != kXopOk) return code;

  // The count is the one the list was sized for, whatever the second
  // answer left in the query.
  alignas(8) u8 import[XopRequestBytes(kImportEntry)] = {};
  WriteU32(import, kImpSourceGpu, origin);
  WriteU32(import, kImpCount, count);
  WritePointer(import, kImpList, list.get());
  WritePointer(import, kImpData, data.get());
  code = context->CallEntry(target, kImportEntry, import);
  if (code == kXopOk) *handle = ReadU64(import, kImpHandle);
  return code;
}

}  // namespace

u32 XopCreateObject(XopContextHandle handle, void* record) {
  using namespace xop_wire::create_object;
  if (!record) return kXopBadArgument;
  u8* client = static_cast<u8*>(record);
  const XopContext* context = ContextFromHandle(handle);
  WritePointer(client, kObject, nullptr);
  const u32 gpu = ReadU32(client, kGpu);
  if (!context || gpu >= context->GpuCount) return kXopBadArgument;
  XopObject* object = NewObject(gpu, gpu, 0, XopObjectKind::Created);
  if (!object) return kXopNoMemory;

  alignas(8) u8 request[XopRequestBytes(kEntry)] = {};
  std::memcpy(request + kReqDriverData, client + kDriverData, kDriverDataBytes);
  const u32 code = context->CallEntry(gpu, kEntry, request);
  if (code != kXopOk) {
    DiscardObject(object);
    return code;
  }
  object->Handle = ReadU64(request, kReqHandle);
  WritePointer(client, kObject, object);
  return kXopOk;
}

u32 XopWrapHandle(XopContextHandle handle, void* record) {
  using namespace xop_wire::wrap_handle;
  if (!record) return kXopBadArgument;
  u8* client = static_cast<u8*>(record);
  const XopContext* context = ContextFromHandle(handle);
  WritePointer(client, kObject, nullptr);
  const u32 gpu = ReadU32(client, kGpu);
  if (!context || gpu >= context->GpuCount) return kXopBadArgument;
  XopObject* object = NewObject(gpu, gpu, ReadU64(client, kHandle), XopObjectKind::Wrapped);
  if (!object) return kXopNoMemory;
  WritePointer(client, kObject, object);
  return kXopOk;
}

u32 XopShareObject(XopContextHandle handle, void* record) {
  using namespace xop_wire::share_object;
  if (!record) return kXopBadArgument;
  u8* client = static_cast<u8*>(record);
  const XopContext* context = ContextFromHandle(handle);
  const auto* source = ReadPointer<const XopObject>(client, kObject);
  const u32 target = ReadU32(client, kTargetGpu);
  WritePointer(client, kObject, nullptr);
  if (!context || !source || target >= context->GpuCount || !ObjectFits(context, source)) return kXopBadArgument;
  XopObject* shared = NewObject(target, source->OriginGpu, 0, XopObjectKind::Shared);
  if (!shared) return kXopNoMemory;

  const u32 code = ExportAndImport(context, source, target, &shared->Handle);
  if (code != kXopOk) {
    DiscardObject(shared);
    return code;
  }
  WritePointer(client, kObject, shared);
  return kXopOk;
}

void XopDestroyCreatedObject(XopContextHandle handle, void* record) {
  XopObject* object = ObjectToRelease(handle, record);
  if (object && object->Kind == XopObjectKind::Created)
    ReleaseThroughDriver<xop_wire::release_object::kDestroyCreatedEntry>(ContextFromHandle(handle), object);
}

void XopReleaseObject(XopContextHandle handle, void* record) {
  XopObject* object = ObjectToRelease(handle, record);
  if (!object) return;
  if (object->Kind == XopObjectKind::Shared)
    ReleaseThroughDriver<xop_wire::release_object::kReleaseSharedEntry>(ContextFromHandle(handle), object);
  else if (object->Kind == XopObjectKind::Wrapped)
    DiscardObject(object);
}

void XopReleaseEnumeratedObject(XopContextHandle handle, void* record) {
  XopObject* object = ObjectToRelease(handle, record);
  if (object)
    ReleaseThroughDriver<xop_wire::release_object::kReleaseEnumeratedEntry>(ContextFromHandle(handle), object);
}

u32 XopEnumerateObjects(XopContextHandle handle, void* record) {
  using namespace xop_wire::enumerate_objects;
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return kXopBadArgument;
  const u8* client = static_cast<const u8*>(record);
  const u32 gpu = ReadU32(client, kGpu);
  auto* count = ReadPointer<u32>(client, kCount);
  auto* objects = ReadPointer<u8>(client, kObjects);
  auto* driverArray = ReadPointer<void>(client, kDriverArray);
  if (gpu >= context->GpuCount || !context->DriverTables[gpu].Entries[kEntry] || !count) return kXopBadArgument;
  const u32 capacity = ReadU32(count, 0);
  if (capacity != 0 && (!objects || !driverArray)) return kXopBadArgument;

  HandleArray handles(capacity);
  if (capacity != 0 && !handles.get()) return kXopNoMemory;
  u32 reported = capacity;
  alignas(8) u8 request[XopRequestBytes(kEntry)] = {};
  WriteU32(request, kReqValue32, ReadU32(client, kValue32));
  WriteU64(request, kReqValue64, ReadU64(client, kValue64));
  WritePointer(request, kReqCount, &reported);
  WritePointer(request, kReqHandles, handles.get());
  WritePointer(request, kReqDriverArray, driverArray);
  const u32 code = context->CallEntry(gpu, kEntry, request);
  if (code != kXopOk) return code;
  if (capacity == 0) {
    WriteU32(count, 0, reported);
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
    WritePointer(objects, std::size_t{i} * sizeof(XopObject*), object);
  }
  return kXopOk;
}

u32 XopForwardObjectPair(XopContextHandle handle, void* record) {
  using namespace xop_wire::object_pair;
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return kXopBadArgument;
  const u8* client = static_cast<const u8*>(record);
  const auto* first = ReadPointer<const XopObject>(client, kFirst);
  const auto* second = ReadPointer<const XopObject>(client, kSecond);
  const auto* sync = ReadPointer<const XopSyncObject>(client, kSync);
  const u32 flags = ReadU32(client, kFlags);
  const bool withExtra = (flags & kFlagExtra) != 0;
  const auto* extra = withExtra ? ReadPointer<const XopObject>(client, kExtra) : nullptr;
  if (!first || !second || !ObjectFits(context, first) || !ObjectFits(context, second)) return kXopBadArgument;
  if (withExtra && (!extra || !ObjectFits(context, extra))) return kXopBadArgument;

  alignas(8) u8 request[XopRequestBytes(kEntry)] = {};
  WriteU64(request, kReqFirstHandle, first->Handle);
  WriteU32(request, kReqFirstValue32, ReadU32(client, kFirstValue32));
  WriteU64(request, kReqFirstValue64, ReadU64(client, kFirstValue64));
  WriteU32(request, kReqSecondOrigin, second->OriginGpu);
  WriteU64(request, kReqSecondHandle, second->Handle);
  WriteU32(request, kReqSecondValue32, ReadU32(client, kSecondValue32));
  WriteU64(request, kReqSecondValue64, ReadU64(client, kSecondValue64));
  WriteU64(request, kReqSyncHandle, sync ? sync->GpuHandles[first->Gpu] : 0);
  WriteU32(request, kReqFlags, flags & kFlagsPassed);
  WriteU32(request, kReqValue, ReadU32(client, kValue));
  if (withExtra) {
    WriteU32(request, kReqExtraValue, ReadU32(client, kExtraValue));
    WriteU64(request, kReqExtraHandle, extra->Handle);
  }
  return context->CallEntry(first->Gpu, kEntry, request);
}

}  // namespace umdmux
