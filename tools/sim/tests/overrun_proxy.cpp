// A stand-in for umdmux that touches one entry or byte past what the runtime
// hands it, for the simulator's tests: the simulator must stop the run and
// name the table or record and the step. UMDMUX_SIM_OVERRUN says where:
// "adapter-callbacks" (at open), "device-callbacks", "device-funcs" (at
// device creation), "create-resource", "create-resource2", "present1" (in
// those entries); any other value touches nothing.
#include <cstdlib>
#include <cstring>

#include "platform/ddi.h"
#include "platform/ddi_device.h"
#include "platform/ddi_device_funcs.h"
#include "platform/ddi_levels.h"

namespace umdmux {
namespace {

bool Overruns(const char* where) {
  const char* mode = std::getenv("UMDMUX_SIM_OVERRUN");
  return mode && std::strcmp(mode, where) == 0;
}

// Reads the byte right after the `size` bytes at `data`.
void ReadPast(const void* data, std::size_t size) {
  const volatile u8* past = static_cast<const u8*>(data) + size;
  (void)*past;
}

int adapterObject, deviceObject;
u32 runtimeVersion;

HRESULT UMDMUX_APIENTRY CreateResource2(HANDLE, D3DDDIARG_CREATERESOURCE2* create) {
  if (Overruns("create-resource2")) ReadPast(create, sizeof *create);
  create->hResource = &deviceObject;
  return S_OK;
}
HRESULT UMDMUX_APIENTRY CreateResource(HANDLE, D3DDDIARG_CREATERESOURCE* create) {
  if (Overruns("create-resource")) ReadPast(create, sizeof *create);
  create->hResource = &deviceObject;
  return S_OK;
}
HRESULT UMDMUX_APIENTRY Present1(HANDLE, D3DDDIARG_PRESENT1* present) {
  if (Overruns("present1")) ReadPast(present, RecordAtLevel<D3DDDIARG_PRESENT1>::Size(runtimeVersion));
  return S_OK;
}
HRESULT UMDMUX_APIENTRY DestroyResource(HANDLE, HANDLE) { return S_OK; }
HRESULT UMDMUX_APIENTRY DestroyDevice(HANDLE) { return S_OK; }

HRESULT UMDMUX_APIENTRY GetCaps(HANDLE, const D3DDDIARG_GETCAPS*) { return S_OK; }
HRESULT UMDMUX_APIENTRY CreateDevice(HANDLE, D3DDDIARG_CREATEDEVICE* create) {
  const InterfaceLevel& level = LevelOf(create->Version);
  if (Overruns("device-callbacks")) ReadPast(create->pCallbacks, level.deviceCallbacks * kTableEntrySize);
  D3DDDI_DEVICEFUNCS funcs = {};
  funcs.pfnCreateResource = &CreateResource;
  funcs.pfnCreateResource2 = &CreateResource2;
  funcs.pfnPresent1 = &Present1;
  funcs.pfnDestroyResource = &DestroyResource;
  funcs.pfnDestroyDevice = &DestroyDevice;
  CopyTableEntries(create->pDeviceFuncs, &funcs, level.deviceFuncs);
  if (Overruns("device-funcs"))
    std::memset(reinterpret_cast<u8*>(create->pDeviceFuncs) + level.deviceFuncs * kTableEntrySize, 0, kTableEntrySize);
  create->hDevice = &deviceObject;
  return S_OK;
}
HRESULT UMDMUX_APIENTRY CloseAdapter(HANDLE) { return S_OK; }

}  // namespace
}  // namespace umdmux

extern "C" __declspec(dllexport) umdmux::HRESULT UMDMUX_APIENTRY OpenAdapter(umdmux::D3DDDIARG_OPENADAPTER* record) {
  using namespace umdmux;
  runtimeVersion = record->Version;
  if (Overruns("adapter-callbacks"))
    ReadPast(record->pAdapterCallbacks, LevelOf(record->Version).adapterCallbacks * kTableEntrySize);
  *record->pAdapterFuncs = D3DDDI_ADAPTERFUNCS{&GetCaps, &CreateDevice, &CloseAdapter};
  record->hAdapter = &adapterObject;
  record->DriverVersion = record->Version;
  return S_OK;
}
