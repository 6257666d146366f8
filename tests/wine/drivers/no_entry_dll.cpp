// A library that loads like a driver but has no OpenAdapter export.
#include "drivers/dll_entry.h"
#include "peer/testpeer.h"

extern "C" __declspec(dllexport) int NotTheDriverEntry() { return 0; }

extern "C" int __stdcall DllMain(void*, unsigned long reason, void*) {
  if (reason == umdmux::peers::kDllProcessAttach) ++umdmux::peers::NoEntryEvents()->attaches;
  if (reason == umdmux::peers::kDllProcessDetach) ++umdmux::peers::NoEntryEvents()->detaches;
  return 1;
}
