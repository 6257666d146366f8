// The cross-adapter services: the record formats they exchange with the
// client and the drivers, the services that manage objects, and the table
// the client receives (its list is in xop_services.cpp).
#pragma once

#include "xop/xop_context.h"

namespace umdmux {

// Request bytes per driver entry; every request is zeroed before it is filled.
struct XopRequestSize {
  u32 entry;
  u32 bytes;
};
constexpr XopRequestSize kXopRequestSizes[] = {
    {0, 216},  {1, 192},  {2, 208},  {3, 200},  {4, 200},  {5, 200},  {6, 280},   {7, 232},
    {8, 224},  {9, 200},  {10, 200}, {11, 256}, {12, 208}, {13, 232}, {14, 200},  {15, 208},
    {16, 224}, {17, 200}, {18, 200}, {19, 208}, {20, 208}, {21, 192}, {62, 1280}, {63, 216},
};
constexpr u32 XopRequestBytes(u32 entry) {
  for (const XopRequestSize& s : kXopRequestSizes)
    if (s.entry == entry) return s.bytes;
  return 0;
}

// Fields of the client records and requests of the services that manage
// objects (the plain forwards carry theirs in the service list).
namespace xop_wire {

constexpr u8 kReleasedFill = 0xCD;  // a released XopObject is overwritten with it

// Requests that carry one handle at +0: releases and unregistration.
constexpr u32 kReqHandle = 0;

namespace create_object {  // slot 8, driver entry 6
constexpr u32 kEntry = 6;
constexpr u32 kGpu = 0;
constexpr u32 kDriverData = 4;
constexpr u32 kDriverDataBytes = 80;
constexpr u32 kObject = 88;
constexpr u32 kReqDriverData = 0;
constexpr u32 kReqHandle = 80;
}  // namespace create_object

namespace wrap_handle {  // slot 10, no driver call
constexpr u32 kGpu = 0;
constexpr u32 kHandle = 8;
constexpr u32 kObject = 16;
}  // namespace wrap_handle

namespace share_object {  // slot 9: export query on entry 7, import on entry 8
constexpr u32 kExportEntry = 7;
constexpr u32 kImportEntry = 8;
constexpr u32 kTargetGpu = 0;
constexpr u32 kObject = 8;  // in: the source; out: the new object
constexpr u32 kQryHandle = 0;
constexpr u32 kQryDataSize = 8;
constexpr u32 kQryData = 16;
constexpr u32 kQryCount = 24;
constexpr u32 kQryList = 32;
constexpr u32 kListElementBytes = 4;
constexpr u32 kImpSourceGpu = 0;
constexpr u32 kImpCount = 4;
constexpr u32 kImpList = 8;
constexpr u32 kImpData = 16;
constexpr u32 kImpHandle = 24;
}  // namespace share_object

namespace release_object {  // slots 11, 12 and 16
constexpr u32 kObject = 0;
constexpr u32 kDestroyCreatedEntry = 9;
constexpr u32 kReleaseSharedEntry = 10;
constexpr u32 kReleaseEnumeratedEntry = 14;
}  // namespace release_object

namespace enumerate_objects {  // slot 15, driver entry 13
constexpr u32 kEntry = 13;
constexpr u32 kGpu = 0;
constexpr u32 kValue32 = 4;
constexpr u32 kValue64 = 8;
constexpr u32 kCount = 16;
constexpr u32 kObjects = 24;
constexpr u32 kDriverArray = 32;
constexpr u32 kReqValue32 = 0;
constexpr u32 kReqValue64 = 8;
constexpr u32 kReqCount = 16;
constexpr u32 kReqHandles = 24;
constexpr u32 kReqDriverArray = 32;
}  // namespace enumerate_objects

namespace object_pair {  // slot 13, driver entry 11
constexpr u32 kEntry = 11;
constexpr u32 kFirst = 0;
constexpr u32 kFirstValue32 = 8;
constexpr u32 kFirstValue64 = 16;
constexpr u32 kSecond = 24;
constexpr u32 kSecondValue32 = 32;
constexpr u32 kSecondValue64 = 40;
constexpr u32 kSync = 48;
constexpr u32 kFlags = 56;
constexpr u32 kExtraValue = 60;
constexpr u32 kValue = 64;
constexpr u32 kExtra = 120;
constexpr u32 kFlagExtra = 0x1;    // bit 0: the extra object takes part
constexpr u32 kFlagsPassed = 0x3;  // bits 0-1 reach the driver
constexpr u32 kReqFirstHandle = 0;
constexpr u32 kReqFirstValue32 = 8;
constexpr u32 kReqFirstValue64 = 16;
constexpr u32 kReqSecondOrigin = 24;
constexpr u32 kReqSecondHandle = 32;
constexpr u32 kReqSecondValue32 = 40;
constexpr u32 kReqSecondValue64 = 48;
constexpr u32 kReqSyncHandle = 56;
constexpr u32 kReqFlags = 64;
constexpr u32 kReqExtraValue = 68;
constexpr u32 kReqValue = 72;
constexpr u32 kReqExtraHandle = 128;
}  // namespace object_pair

namespace sync_object {  // slots 4, 5 and 24; driver entries 2 and 5
constexpr u32 kRegisterEntry = 2;
constexpr u32 kUnregisterEntry = 5;
constexpr u32 kCreateCount = 0;
constexpr u32 kCreateSignaled = 4;
constexpr u32 kSyncType = 16;
constexpr u32 kAttachGpuMask = 0;
constexpr u32 kAttachSyncHandle = 4;
constexpr u32 kAttachValue = 16;
constexpr u32 kObject = 8;  // out of creation and attachment
constexpr u32 kDestroyObject = 0;
constexpr u32 kReqSyncHandle = 0;
constexpr u32 kReqGpuHandle = 8;
constexpr u32 kReqValue = 16;
constexpr u32 kSyncTypeByCount = 0;
constexpr u32 kSyncTypeMutex = 1;
constexpr u32 kSyncTypeSemaphore = 2;
constexpr u32 kMutexCount = 1;  // by count, a count of 1 asks for a mutex
}  // namespace sync_object

}  // namespace xop_wire

// Field access in client records and requests, which are byte formats.
inline u64 ReadU64(const void* base, std::size_t offset) {
  u64 v;
  std::memcpy(&v, static_cast<const u8*>(base) + offset, sizeof v);
  return v;
}
inline void WriteU64(void* base, std::size_t offset, u64 v) {
  std::memcpy(static_cast<u8*>(base) + offset, &v, sizeof v);
}
template <typename T>
T* ReadPointer(const void* base, std::size_t offset) {
  T* p;
  std::memcpy(&p, static_cast<const u8*>(base) + offset, sizeof p);
  return p;
}
inline void WritePointer(void* base, std::size_t offset, const void* p) {
  std::memcpy(static_cast<u8*>(base) + offset, &p, sizeof p);
}

// The exports' logic; module/dll_main.cpp exports these by the same names.
HRESULT XopOpenAdapter9(XopOpenAdapterArgs* args);
HRESULT XopQueryAdapters9(XopQueryAdaptersArgs* args);

// Writes slots 0 to 25, 62 and 63; leaves 26 to 61 as they are.
void FillServiceTable(XopServiceTable* table);

// The services the list names.
u32 XopCreateContext(XopCreateContextArgs* args);
void XopDestroyContext(XopContextHandle context);
u32 XopCreateObject(XopContextHandle context, void* record);
u32 XopShareObject(XopContextHandle context, void* record);
u32 XopWrapHandle(XopContextHandle context, void* record);
void XopDestroyCreatedObject(XopContextHandle context, void* record);
void XopReleaseObject(XopContextHandle context, void* record);
u32 XopForwardObjectPair(XopContextHandle context, void* record);
u32 XopEnumerateObjects(XopContextHandle context, void* record);
void XopReleaseEnumeratedObject(XopContextHandle context, void* record);
u32 XopCreateSyncObject(XopContextHandle context, void* record);
void XopDestroySyncObject(XopContextHandle context, void* record);
u32 XopAttachSyncObject(XopContextHandle context, void* record);

// An object whose GPUs lie inside the context (one made through it).
inline bool ObjectFits(const XopContext* context, const XopObject* object) {
  return object->Gpu < context->GpuCount && object->OriginGpu < context->GpuCount;
}

}  // namespace umdmux
