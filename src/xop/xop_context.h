// The cross-adapter context: one client device per GPU, each bound to the
// service table its real driver filled through XdxInitXopServices, and the
// records the services hand out (XopObject, XopSyncObject).
#pragma once

#include "adapter/adapter_info.h"
#include "device/proxy_device.h"
#include "umdmux/xop.h"

namespace umdmux {

constexpr u32 kXopDriverEntryCount = 64;
constexpr u32 kXopMandatoryEntries = 12;  // entries 0 to 11
constexpr u32 kXopVersionedEntry = 12;    // mandatory from kXopVersionAdapterName on

// Entry k of a driver's table: the driver's device handle and a request
// record whose size is fixed per entry; 0 is success.
using XopDriverEntry = u32 (*)(HANDLE driverDevice, void* request);

struct XopDriverTable {
  XopDriverEntry Entries[kXopDriverEntryCount];
};
static_assert(sizeof(XopDriverTable) == 8 * kXopDriverEntryCount, "");

// What XdxInitXopServices receives: zeroed, then filled.
struct XopInitRequest {
  u32 Version;  // in kXopVersion; the driver may write the version it filled
  u8 ClientData[64];
  u32 Reserved0;
  XopDriverTable* pTable;
  u32 GpuIndex;  // the position in the context, not the device's GPU
  u8 Reserved1[188];
};
static_assert(offsetof(XopInitRequest, Version) == 0, "");
static_assert(offsetof(XopInitRequest, ClientData) == 4, "");
static_assert(offsetof(XopInitRequest, pTable) == 72, "");
static_assert(offsetof(XopInitRequest, GpuIndex) == 80, "");
static_assert(offsetof(XopInitRequest, Reserved1) == 84, "");
static_assert(sizeof(XopInitRequest) == 272, "");

using PFNXDX_INITXOPSERVICES = u32 (*)(HANDLE driverDevice, XopInitRequest* request);

class XopContext {
 public:
  XopContext() = default;
  XopContext(const XopContext&) = delete;
  XopContext& operator=(const XopContext&) = delete;
  virtual ~XopContext() = default;

  // Entry k of GPU g with its request; kXopEntryMissing where the driver
  // left the entry null.
  u32 CallEntry(u32 gpu, u32 entry, void* request) const {
    const XopDriverEntry f = DriverTables[gpu].Entries[entry];
    return f ? f(Devices[gpu]->GetDriverDevice(), request) : kXopEntryMissing;
  }

  u32 GpuCount = 0;
  ProxyDevice* Devices[kMaxGpus] = {};
  XopDriverTable DriverTables[kMaxGpus] = {};
};

inline XopContext* ContextFromHandle(XopContextHandle handle) { return reinterpret_cast<XopContext*>(handle); }
inline XopContextHandle HandleOfContext(XopContext* context) { return reinterpret_cast<XopContextHandle>(context); }

// A handle one GPU's driver issued, and the GPU it belongs to.
enum class XopObjectKind : u32 { Created = 0, Wrapped = 1, Shared = 2, Enumerated = 3 };

struct XopObject {
  u32 Gpu;        // position in the context of the GPU whose driver issued Handle
  u32 OriginGpu;  // where the underlying object was first made
  u64 Handle;
  XopObjectKind Kind;
};

// One runtime synchronization object registered with several GPUs.
enum class XopSyncKind : u32 { Created = 0, Attached = 1 };

struct XopSyncObject {
  u32 SyncHandle;  // the runtime's hSyncObject, or 0
  u64 GpuHandles[kMaxGpus];
  XopSyncKind Kind;
};

}  // namespace umdmux
