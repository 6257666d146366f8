// The black-box caller's vendor driver: a handful of __stdcall entries that
// record what they receive, declared by hand (blackbox/x86_interface.h).
// Installed as the 32-bit proxy's default driver, qorumd32.dll; it is built
// for the newest interface level.
#include <cstring>
#include <initializer_list>

#include "blackbox/x86_interface.h"

namespace blackbox {
namespace {

// The one log that the entries here write to. It lives in this DLL's data, so a pointer to it
// holds only while the module stays loaded; a caller that reads it after the proxy lets go needs a
// module reference of its own.
DriverLog g_log;

void Record(int slot, Handle handle, std::initializer_list<std::uintptr_t> args = {}) {
  ++g_log.calls;
  g_log.last = DriverCall{slot, handle, {}};
  int i = 0;
  for (std::uintptr_t a : args) g_log.last.args[i++] = a;
}
std::uintptr_t U(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

// Adapter functions, slots 1000 + k.
Result __stdcall GetCaps(Handle h, const void* caps) {
  Record(1000 + adapter_funcs::kGetCaps, h, {U(caps)});
  return kOk;
}
Result __stdcall CloseAdapter(Handle h) {
  Record(1000 + adapter_funcs::kCloseAdapter, h);
  return kOk;
}

Result __stdcall SetRenderState(Handle h, const void* state) {
  Record(device_funcs::kSetRenderState, h, {U(state)});
  return kOk;
}
Result __stdcall SetTexture(Handle h, std::uint32_t stage, Handle texture) {
  Record(device_funcs::kSetTexture, h, {stage, U(texture)});
  return kOk;
}
Result __stdcall DrawIndexedPrimitive2(Handle h, const void* draw, std::uint32_t indicesSize, const void* indices,
                                       const std::uint32_t* flags) {
  Record(device_funcs::kDrawIndexedPrimitive2, h, {U(draw), indicesSize, U(indices), U(flags)});
  return kOk;
}
Result __stdcall CreateResource(Handle h, CreateResourceRecord* create) {
  Record(device_funcs::kCreateResource, h, {U(create), create->Flags});
  create->hResource = reinterpret_cast<Handle>(0x7E50);
  return kOk;
}
Result __stdcall DestroyResource(Handle h, Handle resource) {
  Record(device_funcs::kDestroyResource, h, {U(resource)});
  return kOk;
}
Result __stdcall Flush(Handle h) {
  Record(device_funcs::kFlush, h);
  return kOk;
}
// The copy the driver gets: its address, and whether it holds the caller's
// bytes (the caller's record has ColorKey 0xC0105EED).
Result __stdcall Blt(Handle h, const BltRecord* blt) {
  Record(device_funcs::kBlt, h, {U(blt), blt->ColorKey, blt->Flags});
  return kOk;
}
// Entries of the newer levels: three that return nothing, one of ten
// arguments.
void __stdcall CheckCounterInfo(Handle h, void* info) { Record(device_funcs::kCheckCounterInfo, h, {U(info)}); }
Result __stdcall CheckCounter(Handle h, std::uint32_t query, void* type, void* active, char* name, void* nameLength,
                              char* units, void* unitsLength, char* description, void* descriptionLength) {
  Record(device_funcs::kCheckCounter, h,
         {query, U(type), U(active), U(name), U(nameLength), U(units), U(unitsLength), U(description),
          U(descriptionLength)});
  return static_cast<Result>(0x7C0);
}
void __stdcall AcquireResource(Handle h, const void* token) { Record(device_funcs::kAcquireResource, h, {U(token)}); }
void __stdcall ReleaseResource(Handle h, const void* token) { Record(device_funcs::kReleaseResource, h, {U(token)}); }

Result __stdcall DestroyDevice(Handle h) {
  Record(device_funcs::kDestroyDevice, h);
  return kOk;
}

Result __stdcall CreateDevice(Handle h, CreateDeviceRecord* create) {
  Record(1000 + adapter_funcs::kCreateDevice, h, {U(create)});
  g_log.deviceHandle = create->hDevice;
  g_log.deviceCallbacks = create->pCallbacks;
  g_log.createVersion = create->Version;
  // A driver of the newest level fills every entry of that level's table.
  Entry* funcs = create->pDeviceFuncs;
  std::memset(funcs, 0, sizeof(Entry) * device_funcs::kNewestCount);
  funcs[device_funcs::kSetRenderState] = reinterpret_cast<Entry>(&SetRenderState);
  funcs[device_funcs::kSetTexture] = reinterpret_cast<Entry>(&SetTexture);
  funcs[device_funcs::kDrawIndexedPrimitive2] = reinterpret_cast<Entry>(&DrawIndexedPrimitive2);
  funcs[device_funcs::kCreateResource] = reinterpret_cast<Entry>(&CreateResource);
  funcs[device_funcs::kDestroyResource] = reinterpret_cast<Entry>(&DestroyResource);
  funcs[device_funcs::kFlush] = reinterpret_cast<Entry>(&Flush);
  funcs[device_funcs::kBlt] = reinterpret_cast<Entry>(&Blt);
  funcs[device_funcs::kDestroyDevice] = reinterpret_cast<Entry>(&DestroyDevice);
  funcs[device_funcs::kCheckCounterInfo] = reinterpret_cast<Entry>(&CheckCounterInfo);
  funcs[device_funcs::kCheckCounter] = reinterpret_cast<Entry>(&CheckCounter);
  funcs[device_funcs::kAcquireResource] = reinterpret_cast<Entry>(&AcquireResource);
  funcs[device_funcs::kReleaseResource] = reinterpret_cast<Entry>(&ReleaseResource);
  create->hDevice = kDriverDevice;
  return kOk;
}

}  // namespace
}  // namespace blackbox

extern "C" __declspec(dllexport) blackbox::Result __stdcall OpenAdapter(blackbox::OpenAdapterRecord* open) {
  using namespace blackbox;
  Record(1100, open->hAdapter, {reinterpret_cast<std::uintptr_t>(open)});
  g_log.adapterHandle = open->hAdapter;
  g_log.adapterCallbacks = open->pAdapterCallbacks;
  g_log.openVersion = open->Version;
  open->pAdapterFuncs[adapter_funcs::kGetCaps] = reinterpret_cast<Entry>(&GetCaps);
  open->pAdapterFuncs[adapter_funcs::kCreateDevice] = reinterpret_cast<Entry>(&CreateDevice);
  open->pAdapterFuncs[adapter_funcs::kCloseAdapter] = reinterpret_cast<Entry>(&CloseAdapter);
  open->hAdapter = kDriverAdapter;
  open->DriverVersion = kNewestInterface;
  return kOk;
}

extern "C" __declspec(dllexport) blackbox::DriverLog* __stdcall BlackBoxDriverLog() { return &blackbox::g_log; }

extern "C" int __stdcall DllMain(void*, unsigned long, void*) { return 1; }
