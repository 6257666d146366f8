// The simulator's vendor driver: a thin library that umdmux loads by file
// name. Its exports hand each call to the simulator program, which plays the
// driver and records the crossing. Built three times: with the cross-adapter
// export (SIM_DRIVER_XOP), without it, and without OpenAdapter at all
// (SIM_DRIVER_ENTRY 0), for a file that umdmux must refuse.
#include "win/driver_dll.h"
#include "win/driver_host.h"

namespace umdmux {
namespace sim {

namespace {

const DriverHost* Host() {
  const auto find = reinterpret_cast<PFN_DRIVERHOST>(MainProgramExport(kDriverHostExport));
  return find ? find() : nullptr;
}

}  // namespace

void OnModuleEvent(bool attached) {
  if (const DriverHost* host = Host()) host->ModuleEvent(ThisModule(), attached ? 1 : 0);
}

}  // namespace sim
}  // namespace umdmux

#if SIM_DRIVER_ENTRY
extern "C" __declspec(dllexport) umdmux::HRESULT UMDMUX_APIENTRY OpenAdapter(umdmux::D3DDDIARG_OPENADAPTER* record) {
  const umdmux::sim::DriverHost* host = umdmux::sim::Host();
  return host ? host->OpenAdapter(umdmux::sim::ThisModule(), record) : umdmux::E_FAIL;
}
#else
extern "C" __declspec(dllexport) int UMDMUX_APIENTRY NotTheDriverEntry() { return 0; }
#endif

#if SIM_DRIVER_XOP
extern "C" __declspec(dllexport) umdmux::u32 UMDMUX_APIENTRY XdxInitXopServices(umdmux::HANDLE device, void* request) {
  const umdmux::sim::DriverHost* host = umdmux::sim::Host();
  return host ? host->InitXopServices(umdmux::sim::ThisModule(), device, request) : 3;
}
#endif
