// Loading the vendor drivers of all GPUs, all or nothing.
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "platform/os.h"
#include "vendor/vendor_contract.h"

namespace umdmux {
namespace {

constexpr u32 kDriverPathSize = os::kSystemDirectorySize + 1 + kDriverNameSize;

// A bare file name is loaded from the system directory by full path, never
// through the search order that would find a file beside the executable or
// in the current directory, and so are the driver's own imports; a name with
// a path is used as given.
os::ModuleHandle LoadDriver(const char* name) {
  if (!*name) return nullptr;
  if (std::strchr(name, '\\') || std::strchr(name, '/')) return os::LoadModule(name);
  char path[kDriverPathSize];
  const u32 length = os::SystemDirectory(path, os::kSystemDirectorySize);
  if (length < 1 || length >= os::kSystemDirectorySize) return nullptr;
  path[length] = '\\';
  std::memcpy(path + length + 1, name, std::strlen(name) + 1);
  return os::LoadSystemModule(path);
}

}  // namespace

u32 ProxyAdapter::BindDriverEntry(u32 gpuIndex, void* module) {
  void* entry = os::FindExport(module, kVendorOpenAdapterExport);
  if (!entry) return 0;
  Slots[gpuIndex].pfnOpenAdapter = reinterpret_cast<PFND3DDDI_OPENADAPTER>(entry);
  return 1;
}

bool ProxyAdapter::LoadDrivers() {
  for (u32 i = 0; i < GpuCount; ++i) {
    os::ModuleHandle module = LoadDriver(DriverNames[i]);
    if (!module) {
      FreeDriverModules();
      return false;
    }
    if (!BindDriverEntry(i, module)) {
      FreeDriverModules();
      os::ReleaseModule(module);
      return false;
    }
    DriverModules[i] = module;
  }
  return true;
}

void ProxyAdapter::FreeDriverModules() {
  for (u32 i = 0; i < GpuCount; ++i) {
    if (DriverModules[i]) {
      os::ReleaseModule(DriverModules[i]);
      DriverModules[i] = nullptr;
    }
  }
}

}  // namespace umdmux
