// The cross-adapter context: one client device per GPU, each bound to the
// service table its real driver filled through XdxInitXopServices, and the
// records the services hand out (XopObject, XopSyncObject).
#pragma once

#include "adapter/adapter_info.h"
#include "device/proxy_device.h"
#include "umdmux/xop.h"
#include "vendor/vendor_contract.h"

namespace umdmux {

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

// The client holds these as opaque handles.
inline XopContext* ContextFromHandle(XopContextHandle handle) { return reinterpret_cast<XopContext*>(handle); }
inline XopContextHandle HandleOfContext(XopContext* context) { return reinterpret_cast<XopContextHandle>(context); }
inline XopObject* ObjectFromHandle(XopObjectHandle handle) { return reinterpret_cast<XopObject*>(handle); }
inline XopObjectHandle HandleOfObject(XopObject* object) { return reinterpret_cast<XopObjectHandle>(object); }
inline XopSyncObject* SyncFromHandle(XopSyncObjectHandle handle) { return reinterpret_cast<XopSyncObject*>(handle); }
inline XopSyncObjectHandle HandleOfSync(XopSyncObject* sync) { return reinterpret_cast<XopSyncObjectHandle>(sync); }

}  // namespace umdmux
