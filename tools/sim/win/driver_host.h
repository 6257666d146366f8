// How the simulator's vendor driver DLLs reach the simulator: the program
// exports UmdmuxSimDriverHost, and each driver DLL finds it in the process's
// main module and hands every crossing on, with its own module handle, so
// that the simulator knows which file umdmux loaded and from where.
#pragma once

#include "platform/ddi.h"
#include "umdmux/apientry.h"

namespace umdmux {
namespace sim {

struct DriverHost {
  HRESULT(UMDMUX_APIENTRY* OpenAdapter)(void* module, D3DDDIARG_OPENADAPTER* record);
  u32(UMDMUX_APIENTRY* InitXopServices)(void* module, HANDLE driverDevice, void* request);
  void(UMDMUX_APIENTRY* ModuleEvent)(void* module, u32 attached);
};

constexpr char kDriverHostExport[] = "UmdmuxSimDriverHost";
using PFN_DRIVERHOST = const DriverHost*(UMDMUX_APIENTRY*)();

}  // namespace sim
}  // namespace umdmux
