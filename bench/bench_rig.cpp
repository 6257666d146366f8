#include "bench/bench_rig.h"

#include <cstring>
#include <string>
#include <type_traits>

#include "peers/fake_runtime.h"
#include "platform/host_machine.h"

namespace umdmux {
namespace bench {
namespace {

constexpr char kSystemDir[] = "C:\\Windows\\System32";
HANDLE const kLeanAdapter = reinterpret_cast<HANDLE>(0xAD0);
HANDLE const kLeanDevice = reinterpret_cast<HANDLE>(0xDE0);

template <auto Member>
struct LeanFunc;
template <typename R, typename... Args, R (UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...)>
struct LeanFunc<Member> {
  static R UMDMUX_APIENTRY Fn(HANDLE, Args...) {
    if constexpr (!std::is_void_v<R>) return S_OK;
  }
};

const D3DDDI_DEVICEFUNCS kLeanFuncs = {
#define UMDMUX_LEAN_FUNC(slot, member, returns, prototype) &LeanFunc<&D3DDDI_DEVICEFUNCS::member>::Fn,
    UMDMUX_DEVICE_FUNCS(UMDMUX_LEAN_FUNC)
#undef UMDMUX_LEAN_FUNC
};

template <auto Member>
struct LeanCallback;
template <typename... Args, HRESULT (UMDMUX_APIENTRY* D3DDDI_DEVICECALLBACKS::*Member)(HANDLE, Args...)>
struct LeanCallback<Member> {
  static HRESULT UMDMUX_APIENTRY Fn(HANDLE, Args...) { return S_OK; }
};

const D3DDDI_DEVICECALLBACKS kLeanCallbacks = {
#define UMDMUX_LEAN_CALLBACK(index, member, prototype) &LeanCallback<&D3DDDI_DEVICECALLBACKS::member>::Fn,
    UMDMUX_DEVICE_CALLBACKS(UMDMUX_LEAN_CALLBACK)
#undef UMDMUX_LEAN_CALLBACK
};

Rig rig;
// Set by LeanCreateDevice while the proxy creates its device. Only the pointer is kept, so the
// table behind it must outlive the measurements.
const D3DDDI_DEVICECALLBACKS* interposedSeen = nullptr;

HRESULT UMDMUX_APIENTRY LeanGetCaps(HANDLE, const D3DDDIARG_GETCAPS*) { return S_OK; }
HRESULT UMDMUX_APIENTRY LeanCloseAdapter(HANDLE) { return S_OK; }
HRESULT UMDMUX_APIENTRY LeanCreateDevice(HANDLE, D3DDDIARG_CREATEDEVICE* create) {
  interposedSeen = create->pCallbacks;
  std::memcpy(create->pDeviceFuncs, &kLeanFuncs, sizeof kLeanFuncs);
  create->hDevice = kLeanDevice;
  return S_OK;
}
// A driver of the newest level in front of a runtime of the newest level:
// every entry of the newest level forwarded is there to measure.
constexpr u32 kNewestLevel = 0x11000;
HRESULT UMDMUX_APIENTRY LeanOpenAdapter(D3DDDIARG_OPENADAPTER* open) {
  open->hAdapter = kLeanAdapter;
  open->DriverVersion = kNewestLevel;
  *open->pAdapterFuncs = D3DDDI_ADAPTERFUNCS{&LeanGetCaps, &LeanCreateDevice, &LeanCloseAdapter};
  return S_OK;
}

host::ModuleDef module;
peers::FakeRuntime runtime;
D3DDDIARG_OPENADAPTER openRecord;
D3DDDI_DEVICEFUNCS published;
D3DDDIARG_CREATEDEVICE createRecord;

}  // namespace

const Rig* StartRig() {
  host::Reset();
  module.exports["OpenAdapter"] = reinterpret_cast<void*>(&LeanOpenAdapter);
  host::SetModule(std::string(kSystemDir) + "\\" + kDefaultDriverName, &module);
  host::SetModule(std::string(kSystemDir) + "\\" + kAltDriverName, &module);
  // A plain process whose blacklist names another program: the primary
  // pair takes the full hold and release road.
  host::SetImagePath("C:\\Games\\game.exe");
  host::SetFile(std::string(kSystemDir) + "\\" + kDefaultBlacklistFile, "other.exe");
  runtime.kernel.topologyMode = 2;
  runtime.kernel.gpuCount = 2;
  runtime.kernel.gpus = {peers::GpuDesc{0, 0x8086}, peers::GpuDesc{1, 0x8086}};

  openRecord = runtime.OpenRecord(kNewestLevel);
  if (OpenProxyAdapter(&openRecord, 0) != S_OK) return nullptr;
  createRecord = D3DDDIARG_CREATEDEVICE{};
  createRecord.hDevice = &createRecord;
  createRecord.Interface = 9;
  createRecord.Version = kNewestLevel;
  createRecord.pCallbacks = &kLeanCallbacks;
  createRecord.pDeviceFuncs = &published;
  if (runtime.adapterFuncs.pfnCreateDevice(openRecord.hAdapter, &createRecord) != S_OK) {
    runtime.adapterFuncs.pfnCloseAdapter(openRecord.hAdapter);
    return nullptr;
  }
  rig.forward = &published;
  rig.proxyDevice = createRecord.hDevice;
  rig.driver = &kLeanFuncs;
  rig.driverDevice = kLeanDevice;
  rig.interposed = interposedSeen;
  rig.proxyAdapter = openRecord.hAdapter;
  rig.runtime = &kLeanCallbacks;
  rig.runtimeDevice = &createRecord;
  rig.runtimeAdapter = &runtime;
  return &rig;
}

void StopRig() {
  // Call only after StartRig succeeded, as the table and handles are filled there. The device goes
  // before the adapter it was created on.
  published.pfnDestroyDevice(rig.proxyDevice);
  runtime.adapterFuncs.pfnCloseAdapter(openRecord.hAdapter);
}

}  // namespace bench
}  // namespace umdmux
