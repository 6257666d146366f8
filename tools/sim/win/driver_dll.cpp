/*
 * Gives the driver DLL its own module handle, finds exports of the main program by name, and
 * passes process attach and detach on to OnModuleEvent.
 */
#include "win/driver_dll.h"

#include <windows.h>

extern "C" IMAGE_DOS_HEADER __ImageBase;  // this module, placed by the linker

namespace umdmux {
namespace sim {

void* ThisModule() { return &__ImageBase; }

void* MainProgramExport(const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA(nullptr), name));
}

}  // namespace sim
}  // namespace umdmux

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, void*) {
  // Thread attach and detach arrive here too and must not count as loads.
  if (reason == DLL_PROCESS_ATTACH || reason == DLL_PROCESS_DETACH)
    umdmux::sim::OnModuleEvent(reason == DLL_PROCESS_ATTACH);
  return TRUE;
}
