// What a vendor driver must offer the proxy, and what it receives.
//
// Exports, looked up by name in the driver's module:
//   "OpenAdapter" (required): PFND3DDDI_OPENADAPTER of platform/ddi.h. It gets
//     the runtime's record with the proxy's GpuSlot as hAdapter and the
//     proxy's adapter callbacks, and fills hAdapter, the adapter functions and
//     DriverVersion; the adapter and device entries it publishes are the
//     runtime interface's own.
//   "XdxInitXopServices" (optional unless the kernel companion asks
//     cross-adapter services of the GPU): PFNXDX_INITXOPSERVICES. It gets its
//     device handle and an XopInitRequest, fills the XopDriverTable behind
//     pTable and returns 0. Entries 0 to 11 must then be set, entry 12 too
//     when the driver answers a Version of kXopVersionAdapterName or higher.
//
// Entry k of the table is called with the driver's device handle and the
// request record of entry k below, zeroed before the proxy fills it; 0 is
// success. The records follow the natural layout of the build (pointers of
// its width, 64-bit handles 8-aligned); each is pinned with its x64 and x86
// figures. Bytes past the named fields are the driver's own and stay zero.
#pragma once

#include "platform/ddi.h"
#include "umdmux/xop.h"

namespace umdmux {

constexpr char kVendorOpenAdapterExport[] = "OpenAdapter";     // required
constexpr char kVendorXopInitExport[] = "XdxInitXopServices";  // optional

// A layout figure: the x64 one of the interface, or the x86 one.
constexpr std::size_t X64OrX86(std::size_t x64, std::size_t x86) { return sizeof(void*) == 8 ? x64 : x86; }

constexpr u32 kXopDriverEntryCount = 64;
constexpr u32 kXopMandatoryEntries = 12;  // entries 0 to 11
constexpr u32 kXopVersionedEntry = 12;    // mandatory from a reply of kXopVersionAdapterName on

using XopDriverEntry = u32(UMDMUX_APIENTRY*)(HANDLE driverDevice, void* request);

struct XopDriverTable {
  XopDriverEntry Entries[kXopDriverEntryCount];
};
static_assert(sizeof(XopDriverTable) == X64OrX86(512, 256), "");

// What XdxInitXopServices receives: zeroed, then filled.
struct XopInitRequest {
  u32 Version;  // in kXopVersion; the driver may write the version it filled
  u8 ClientData[64];
  XopDriverTable* pTable;  // all entries null; the driver fills them
  u32 GpuIndex;            // the position in the context, not the device's GPU
  u8 Reserved[188];
};
static_assert(offsetof(XopInitRequest, ClientData) == 4, "");
static_assert(offsetof(XopInitRequest, pTable) == X64OrX86(72, 68), "");
static_assert(offsetof(XopInitRequest, GpuIndex) == X64OrX86(80, 72), "");
static_assert(offsetof(XopInitRequest, Reserved) == X64OrX86(84, 76), "");
static_assert(sizeof(XopInitRequest) == X64OrX86(272, 264), "");

using PFNXDX_INITXOPSERVICES = u32(UMDMUX_APIENTRY*)(HANDLE driverDevice, XopInitRequest* request);

// A request as the driver receives it: every byte zero, the padding between
// fields included, before the proxy fills it.
template <typename Request>
struct Zeroed : Request {
  Zeroed() { std::memset(static_cast<Request*>(this), 0, sizeof(Request)); }
};

// The entries the object and synchronization services call by their use;
// the plain forwards name theirs in the service list.
constexpr u32 kXopEntryRegisterSync = 2;
constexpr u32 kXopEntryUnregisterSync = 5;
constexpr u32 kXopEntryCreateObject = 6;
constexpr u32 kXopEntryExport = 7;
constexpr u32 kXopEntryImport = 8;
constexpr u32 kXopEntryDestroyCreated = 9;
constexpr u32 kXopEntryReleaseShared = 10;
constexpr u32 kXopEntryPair = 11;
constexpr u32 kXopEntryEnumerate = 13;
constexpr u32 kXopEntryReleaseEnumerated = 14;

// Entry 0.
struct XopEntry0Request {
  u32 Values[4];
  u32 Status;  // out: bits 0-1 go back to the client
  u32 MoreValues[2];
  u32 Flags;  // bit 0 only
  u8 Reserved[184];
};
static_assert(offsetof(XopEntry0Request, Status) == 16, "");
static_assert(offsetof(XopEntry0Request, MoreValues) == 20, "");
static_assert(offsetof(XopEntry0Request, Flags) == 28, "");
static_assert(sizeof(XopEntry0Request) == 216, "");

// Entry 1.
struct XopEntry1Request {
  u32 Value;
  u8 Reserved[188];
};
static_assert(sizeof(XopEntry1Request) == 192, "");

// Entry 2: register a runtime synchronization object with one GPU.
struct XopRegisterSyncRequest {
  u32 SyncHandle;
  alignas(8) u64 GpuHandle;  // out: the driver's handle for it
  u32 Value;
  u8 Reserved[188];
};
static_assert(offsetof(XopRegisterSyncRequest, GpuHandle) == 8, "");
static_assert(offsetof(XopRegisterSyncRequest, Value) == 16, "");
static_assert(sizeof(XopRegisterSyncRequest) == 208, "");

// Entries 3 and 4: a value for the handle the driver gave a sync object.
struct XopSyncValueRequest {
  alignas(8) u64 GpuHandle;
  u32 Value;
  u8 Reserved[188];
};
static_assert(offsetof(XopSyncValueRequest, Value) == 8, "");
static_assert(sizeof(XopSyncValueRequest) == 200, "");

// Entries 5, 9, 10 and 14: one of the driver's handles, to let go of.
struct XopHandleRequest {
  alignas(8) u64 Handle;
  u8 Reserved[192];
};
static_assert(sizeof(XopHandleRequest) == 200, "");

// Entry 6: create an object.
struct XopCreateObjectRequest {
  u8 DriverData[kXopDriverDataSize];
  alignas(8) u64 Handle;  // out
  u8 Reserved[192];
};
static_assert(offsetof(XopCreateObjectRequest, Handle) == 80, "");
static_assert(sizeof(XopCreateObjectRequest) == 280, "");

// Entry 7: the export of an object, asked twice: first with null buffers
// for their sizes, then with buffers of those sizes to fill.
struct XopExportRequest {
  alignas(8) u64 Handle;
  u32 DataSize;  // out of the first call
  void* pData;
  u32 Count;  // out of the first call: elements of the list
  u32* pList;
  u8 Reserved[192];
};
static_assert(offsetof(XopExportRequest, DataSize) == 8, "");
static_assert(offsetof(XopExportRequest, pData) == X64OrX86(16, 12), "");
static_assert(offsetof(XopExportRequest, Count) == X64OrX86(24, 16), "");
static_assert(offsetof(XopExportRequest, pList) == X64OrX86(32, 20), "");
static_assert(sizeof(XopExportRequest) == X64OrX86(232, 216), "");

// Entry 8: the import of an exported object on another GPU; the buffers
// live for the call only.
// The import names the export's list and data as 64-bit values on both
// architectures, so a 32-bit driver finds them where a 64-bit one does.
struct XopImportRequest {
  u32 SourceGpu;
  u32 Count;
  alignas(8) u64 List;  // the address of the export's u32 list
  alignas(8) u64 Data;  // the address of the export's data
  alignas(8) u64 Handle;  // out
  u8 Reserved[192];
};
static_assert(offsetof(XopImportRequest, Count) == 4, "");
static_assert(offsetof(XopImportRequest, List) == 8, "");
static_assert(offsetof(XopImportRequest, Data) == 16, "");
static_assert(offsetof(XopImportRequest, Handle) == 24, "");
static_assert(sizeof(XopImportRequest) == 224, "");

inline u64 AddressOf(const void* p) { return static_cast<u64>(reinterpret_cast<std::uintptr_t>(p)); }
template <typename T>
T* PointerAt(u64 address) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(address));
}

// Entry 11: two objects, a sync object's handle on the called GPU, flags,
// and with flag bit 0 a third object.
struct XopPairRequest {
  alignas(8) u64 FirstHandle;
  u32 FirstValue;
  alignas(8) u64 FirstValue64;
  u32 SecondOrigin;
  alignas(8) u64 SecondHandle;
  u32 SecondValue;
  alignas(8) u64 SecondValue64;
  alignas(8) u64 SyncHandle;
  u32 Flags;
  u32 ExtraValue;
  u32 Value;
  u8 Reserved0[52];
  alignas(8) u64 ExtraHandle;
  u8 Reserved1[120];
};
static_assert(offsetof(XopPairRequest, FirstValue) == 8, "");
static_assert(offsetof(XopPairRequest, FirstValue64) == 16, "");
static_assert(offsetof(XopPairRequest, SecondOrigin) == 24, "");
static_assert(offsetof(XopPairRequest, SecondHandle) == 32, "");
static_assert(offsetof(XopPairRequest, SecondValue) == 40, "");
static_assert(offsetof(XopPairRequest, SecondValue64) == 48, "");
static_assert(offsetof(XopPairRequest, SyncHandle) == 56, "");
static_assert(offsetof(XopPairRequest, Flags) == 64, "");
static_assert(offsetof(XopPairRequest, ExtraValue) == 68, "");
static_assert(offsetof(XopPairRequest, Value) == 72, "");
static_assert(offsetof(XopPairRequest, ExtraHandle) == 128, "");
static_assert(sizeof(XopPairRequest) == 256, "");

// Entry 12.
struct XopEntry12Request {
  alignas(8) u64 Value;
  u32 Out0;
  u32 Out1;
  u8 Reserved[192];
};
static_assert(offsetof(XopEntry12Request, Out0) == 8, "");
static_assert(offsetof(XopEntry12Request, Out1) == 12, "");
static_assert(sizeof(XopEntry12Request) == 208, "");

// Entry 13: enumerate the driver's objects; the driver writes at most
// *pCount handles into pHandles and the number it wrote into *pCount.
struct XopEnumerateRequest {
  u32 Value;
  alignas(8) u64 Value64;
  u32* pCount;
  u64* pHandles;  // null when asked for the number alone
  void* pDriverArray;
  u8 Reserved[192];
};
static_assert(offsetof(XopEnumerateRequest, Value64) == 8, "");
static_assert(offsetof(XopEnumerateRequest, pCount) == 16, "");
static_assert(offsetof(XopEnumerateRequest, pHandles) == X64OrX86(24, 20), "");
static_assert(offsetof(XopEnumerateRequest, pDriverArray) == X64OrX86(32, 24), "");
static_assert(sizeof(XopEnumerateRequest) == X64OrX86(232, 224), "");

// Entry 15.
struct XopEntry15Request {
  alignas(8) u64 Handle;
  u32 Values[2];
  u32 Value;
  u8 Reserved[188];
};
static_assert(offsetof(XopEntry15Request, Values) == 8, "");
static_assert(offsetof(XopEntry15Request, Value) == 16, "");
static_assert(sizeof(XopEntry15Request) == 208, "");

// Entry 16.
struct XopEntry16Request {
  alignas(8) u64 Value;
  u32 Values[4];
  alignas(8) u64 Out;
  u8 Reserved[192];
};
static_assert(offsetof(XopEntry16Request, Values) == 8, "");
static_assert(offsetof(XopEntry16Request, Out) == 24, "");
static_assert(sizeof(XopEntry16Request) == 224, "");

// Entries 17 and 18.
struct XopValueRequest {
  u32 Value;
  u8 Reserved[196];
};
static_assert(sizeof(XopValueRequest) == 200, "");

// Entry 19.
struct XopEntry19Request {
  u32 Value;
  alignas(8) u64 Out;
  u8 Reserved[192];
};
static_assert(offsetof(XopEntry19Request, Out) == 8, "");
static_assert(sizeof(XopEntry19Request) == 208, "");

// Entry 20.
struct XopEntry20Request {
  alignas(8) u64 Handle;
  u32 Value;
  u8 Reserved[196];
};
static_assert(offsetof(XopEntry20Request, Value) == 8, "");
static_assert(sizeof(XopEntry20Request) == 208, "");

// Entry 21: the fields of entry 20 in a shorter record.
struct XopEntry21Request {
  alignas(8) u64 Handle;
  u32 Value;
  u8 Reserved[180];
};
static_assert(offsetof(XopEntry21Request, Value) == 8, "");
static_assert(sizeof(XopEntry21Request) == 192, "");

// Entry 62.
struct XopEntry62Request {
  u8 Data[kXopBulkDataSize];
  u8 Reserved0[8];
  u32 Out32;
  alignas(8) u64 Out64;
  u8 Reserved1[184];
};
static_assert(offsetof(XopEntry62Request, Out32) == 1080, "");
static_assert(offsetof(XopEntry62Request, Out64) == 1088, "");
static_assert(sizeof(XopEntry62Request) == 1280, "");

// Entry 63.
struct XopEntry63Request {
  alignas(8) u64 Reserved0;
  alignas(8) u64 Value;
  u32 Status;  // in and out
  alignas(8) u64 Value2;
  u8 Reserved1[184];
};
static_assert(offsetof(XopEntry63Request, Value) == 8, "");
static_assert(offsetof(XopEntry63Request, Status) == 16, "");
static_assert(offsetof(XopEntry63Request, Value2) == 24, "");
static_assert(sizeof(XopEntry63Request) == 216, "");

}  // namespace umdmux
