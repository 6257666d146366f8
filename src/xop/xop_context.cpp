// Services 0 and 1: a context over the client's devices, one per GPU, each
// bound to the service table that its real driver fills.
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "vendor/vendor_contract.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace {

// Every failure of the context service reports the same code.
constexpr u32 kBindingFailed = kXopEntryMissing;

// Position i of the context: the device, its driver's export and the table
// the driver fills. A driver without the export is accepted where the kernel
// companion did not ask cross-adapter services of position i.
bool BindGpu(XopContext* context, const XopCreateContextArgs* args, u32 i) {
  ProxyDevice* device = DeviceFromHandle(args->pDevices[i]);
  if (!device) return false;
  context->Devices[i] = device;
  const ProxyAdapter* adapter = device->Adapter;
  void* module = adapter->DriverModules[device->GpuIndex];
  const u32 required = adapter->GpuXopRequired[i];
  if (!module) return false;

  XopDriverTable* table = &context->DriverTables[i];
  *table = XopDriverTable{};
  void* init = os::FindExport(module, kVendorXopInitExport);
  if (!init) return required == 0;

  Zeroed<XopInitRequest> request;
  request.Version = kXopVersion;
  std::memcpy(request.ClientData, args->ClientData, sizeof request.ClientData);
  request.pTable = table;
  request.GpuIndex = i;
  if (reinterpret_cast<PFNXDX_INITXOPSERVICES>(init)(device->GetDriverDevice(), &request) != 0) return false;

  const u32 mandatory = request.Version >= kXopVersionAdapterName ? kXopVersionedEntry + 1 : kXopMandatoryEntries;
  for (u32 k = 0; k < mandatory; ++k)
    if (!table->Entries[k]) return false;
  return true;
}

bool Bind(XopContext* context, const XopCreateContextArgs* args) {
  context->GpuCount = args->GpuCount;
  if (context->GpuCount == 0 || context->GpuCount > kMaxGpus || !args->pDevices) return false;
  for (u32 i = 0; i < context->GpuCount; ++i)
    if (!BindGpu(context, args, i)) return false;
  return true;
}

}  // namespace

// Slot 0. In: the client's 64 bytes for the drivers and one device per GPU.
// Out: the bound context and 0, or null and 3 whatever failed.
u32 UMDMUX_APIENTRY XopCreateContext(XopCreateContextArgs* args) {
  if (!args) return kBindingFailed;
  auto* context = mem::New<XopContext>();
  if (context && !Bind(context, args)) {
    mem::Delete(context);
    context = nullptr;
  }
  args->Context = HandleOfContext(context);
  return context ? kXopOk : kBindingFailed;
}

// Slot 1. In: a context, or null. The drivers are not told and the devices
// are not touched; nothing comes back.
void UMDMUX_APIENTRY XopDestroyContext(XopContextHandle handle) { mem::Delete(ContextFromHandle(handle)); }

}  // namespace umdmux
