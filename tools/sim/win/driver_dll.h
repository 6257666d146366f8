// The Windows side of the simulator's driver DLL, kept apart from the
// runtime interface's records, whose names windows.h also defines.
#pragma once

namespace umdmux {
namespace sim {

void* ThisModule();
// An export of the process's main program, or null.
void* MainProgramExport(const char* name);
// Called by the library entry on load and unload.
void OnModuleEvent(bool attached);

}  // namespace sim
}  // namespace umdmux
