// A caller of umdmux32.dll that shares none of its headers: it declares the
// exports, the adapter and device entries and the callbacks by hand as
// __stdcall (blackbox/x86_interface.h), plays the runtime and, through its
// own driver (qorumd32.dll), the vendor driver's side, and makes every call
// through CheckedCall, which pushes the arguments as a __stdcall caller does
// and checks that ESP is where it was and EBX, ESI and EDI survived. A
// calling-convention or argument-count slip anywhere on the path shows as a
// stack off by the slip, or as arguments arriving shifted.
// Exit code: the number of failed checks.
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "blackbox/x86_interface.h"

namespace blackbox {
namespace {

// What a checked call left behind.
struct CallOutcome {
  Result eax;
  std::int32_t espDelta;  // ESP after the call less ESP before pushing: 0 when the callee popped exactly its arguments
  std::uint32_t ebx, esi, edi;
};

constexpr std::uint32_t kEbx = 0x0B0B0B0B, kEsi = 0x05150515, kEdi = 0x0D1D0D1D;

}  // namespace
}  // namespace blackbox

// CheckedCall(fn, args, count, outcome): calls fn with args[0..count) pushed
// right to left, EBX, ESI and EDI set to known values.
extern "C" void CheckedCall(const void* fn, const std::uint32_t* args, std::uint32_t count,
                            blackbox::CallOutcome* outcome);
asm(R"(
  .text
  .globl _CheckedCall
_CheckedCall:
  pushl %ebp
  movl %esp, %ebp
  pushl %ebx
  pushl %esi
  pushl %edi
  movl 12(%ebp), %esi
  movl 16(%ebp), %ecx
1:
  testl %ecx, %ecx
  jz 2f
  decl %ecx
  pushl (%esi,%ecx,4)
  jmp 1b
2:
  movl 8(%ebp), %eax
  movl $0x0B0B0B0B, %ebx
  movl $0x05150515, %esi
  movl $0x0D1D0D1D, %edi
  call *%eax
  movl 20(%ebp), %ecx
  movl %eax, 0(%ecx)
  leal -12(%ebp), %edx
  movl %esp, %eax
  subl %edx, %eax
  movl %eax, 4(%ecx)
  movl %ebx, 8(%ecx)
  movl %esi, 12(%ecx)
  movl %edi, 16(%ecx)
  leal -12(%ebp), %esp
  popl %edi
  popl %esi
  popl %ebx
  popl %ebp
  ret
)");

namespace blackbox {
namespace {

int g_failures = 0;

void Check(bool ok, const std::string& what) {
  std::printf("%s %s\n", ok ? "ok:  " : "FAIL:", what.c_str());
  if (!ok) ++g_failures;
}

template <typename T>
std::uint32_t W(T value) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(value));
  else
    return static_cast<std::uint32_t>(value);
}

// Calls entry `fn` with the given arguments; the stack and the saved
// registers are checked, the result returned.
template <typename... Args>
Result Call(const char* name, const void* fn, Args... args) {
  const std::uint32_t words[] = {W(args)..., 0};
  CallOutcome o = {};
  if (!fn) {
    Check(false, std::string(name) + " is there to call");
    return kFail;
  }
  CheckedCall(fn, words, sizeof...(Args), &o);
  Check(o.espDelta == 0 && o.ebx == kEbx && o.esi == kEsi && o.edi == kEdi,
        std::string(name) + ": " + std::to_string(4 * sizeof...(Args)) + " argument bytes popped, ESP delta " +
            std::to_string(o.espDelta) + ", EBX/ESI/EDI kept");
  return o.eax;
}

std::uint32_t U32(const std::vector<unsigned char>& b, std::size_t at) {
  std::uint32_t v = 0;
  if (at + 4 <= b.size()) std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The runtime: its adapter callbacks answer a one-GPU topology; its device
// callbacks record what they receive.
struct RuntimeCall {
  int index;
  Handle handle;
  const void* record;
  std::uint32_t value;
  std::vector<unsigned char> data;  // escape and allocation data as received
};
std::vector<RuntimeCall> g_runtime;
char g_runtimeAdapter;
char g_runtimeDevice;

// The adapter-information header: topology mode 2, one GPU of role 0 from
// vendor 0x8086, no device key.
constexpr std::uint32_t kHeaderSize = 2400;
Result __stdcall QueryAdapterInfo(Handle h, const QueryAdapterInfoRecord* query) {
  g_runtime.push_back({100, h, query, query->PrivateDriverDataSize, {}});
  if (query->PrivateDriverDataSize < kHeaderSize) return kFail;
  auto* out = static_cast<unsigned char*>(query->pPrivateDriverData);
  std::memset(out, 0, query->PrivateDriverDataSize);
  const std::uint32_t mode = 2, count = 1;
  const std::uint16_t vendor = 0x8086;
  std::memcpy(out + 4, &mode, 4);
  std::memcpy(out + 8, &count, 4);
  std::memcpy(out + 12, &vendor, 2);
  return kOk;
}
Result __stdcall GetMultisampleMethodList(Handle h, void* list) {
  g_runtime.push_back({101, h, list, 0, {}});
  return kOk;
}
Result __stdcall QueryAdapterInfo2(Handle h, void* query) {
  g_runtime.push_back({102, h, query, 0, {}});
  return kOk;
}

template <int Index>
Result __stdcall DeviceCallback(Handle h, void* record) {
  RuntimeCall call = {Index, h, record, 0, {}};
  if (Index == device_callbacks::kSetAsyncCallbacks) call.value = W(record);
  if (Index == device_callbacks::kEscape) {
    const auto* e = static_cast<const EscapeRecord*>(record);
    const auto* d = static_cast<const unsigned char*>(e->pPrivateDriverData);
    call.data.assign(d, d + e->PrivateDriverDataSize);
  }
  if (Index == device_callbacks::kAllocate) {
    const auto* a = static_cast<const AllocateRecord*>(record);
    const auto* d = static_cast<const unsigned char*>(a->pPrivateDriverData);
    call.data.assign(d, d + a->PrivateDriverDataSize);
  }
  g_runtime.push_back(call);
  return kOk;
}

template <int... I>
struct CallbackTable {
  const Entry entries[sizeof...(I)] = {reinterpret_cast<Entry>(&DeviceCallback<I>)...};
};
template <int... I>
constexpr CallbackTable<I...> MakeCallbacks(std::integer_sequence<int, I...>) {
  return {};
}
const auto g_deviceCallbacks = MakeCallbacks(std::make_integer_sequence<int, device_callbacks::kCount>{});
const auto g_newestDeviceCallbacks = MakeCallbacks(std::make_integer_sequence<int, device_callbacks::kNewestCount>{});
static_assert(sizeof g_deviceCallbacks == 4 * device_callbacks::kCount, "22 entries");
static_assert(sizeof g_newestDeviceCallbacks == 4 * device_callbacks::kNewestCount, "65 entries");

const RuntimeCall* LastRuntime(int index) {
  for (auto it = g_runtime.rbegin(); it != g_runtime.rend(); ++it)
    if (it->index == index) return &*it;
  return nullptr;
}

// The proxy's own messages to the kernel companion, as the escape callback
// received them: routing header (76 bytes) and body.
constexpr std::size_t kHoldMessageBytes = 264;
constexpr std::size_t kCommandAt = 84, kHoldFlagsAt = 204;
constexpr std::uint32_t kHoldCommand = 0x1001403;
std::vector<std::vector<unsigned char>> HoldMessages() {
  std::vector<std::vector<unsigned char>> out;
  for (const RuntimeCall& c : g_runtime)
    if (c.index == device_callbacks::kEscape && c.data.size() == kHoldMessageBytes && U32(c.data, kCommandAt) == kHoldCommand)
      out.push_back(c.data);
  return out;
}

// A runtime of the newest level, its tables as wide as that level, in
// front of a driver of the same level: each side is told the newest level
// the proxy forwards, every entry and callback of that level is there, and
// the newer entries (three that return nothing, one of ten arguments) pop
// exactly their arguments.
void NewestRuntime(const void* openAdapter, const DriverLog& log) {
  const Entry adapterCallbacks[adapter_callbacks::kNewestCount] = {reinterpret_cast<Entry>(&QueryAdapterInfo),
                                                                   reinterpret_cast<Entry>(&GetMultisampleMethodList),
                                                                   reinterpret_cast<Entry>(&QueryAdapterInfo2)};
  Entry adapterFuncs[adapter_funcs::kCount] = {};
  OpenAdapterRecord open = {&g_runtimeAdapter, 9, kNewestInterface, adapterCallbacks, adapterFuncs, 0};
  Check(Call("OpenAdapter", openAdapter, &open) == kOk, "a runtime of the newest level opens");
  if (!open.hAdapter) return;
  Check(log.openVersion == kForwardedInterface && open.DriverVersion == kForwardedInterface,
        "the driver and the runtime are each told the newest level forwarded");
  Check(log.adapterCallbacks[adapter_callbacks::kQueryAdapterInfo2] != nullptr &&
            log.adapterCallbacks[adapter_callbacks::kNewestCount] == nullptr,
        "the driver finds the newer adapter query, then null");
  std::uint32_t registryQuery[3] = {1, 0, 0};  // D3DDDICB_QUERYADAPTERINFO2 of type QUERYREGISTRY
  Call("pfnQueryAdapterInfoCb2", log.adapterCallbacks[adapter_callbacks::kQueryAdapterInfo2], log.adapterHandle,
       registryQuery);
  const RuntimeCall* q2 = LastRuntime(102);
  Check(q2 && q2->handle == &g_runtimeAdapter && q2->record == registryQuery,
        "a registry query reached the runtime's own with its adapter");

  Entry deviceFuncs[device_funcs::kNewestCount];
  for (Entry& e : deviceFuncs) e = reinterpret_cast<Entry>(0x5A5A5A5A);
  CreateDeviceRecord create = {};
  create.hDevice = &g_runtimeDevice;
  create.Interface = 9;
  create.Version = kNewestInterface;
  create.pCallbacks = g_newestDeviceCallbacks.entries;
  create.pDeviceFuncs = deviceFuncs;
  Check(Call("pfnCreateDevice", adapterFuncs[adapter_funcs::kCreateDevice], open.hAdapter, &create) == kOk,
        "a device of the newest level is created");
  Handle device = create.hDevice;
  Check(log.createVersion == kForwardedInterface, "the driver's creation record says the newest level forwarded");
  bool everyCallback = true;
  for (int k = 0; k < device_callbacks::kNewestCount; ++k) everyCallback = everyCallback && log.deviceCallbacks[k];
  Check(everyCallback && log.deviceCallbacks[device_callbacks::kNewestCount] == nullptr,
        "the driver finds all 65 device callbacks, then null");
  int published = 0;
  for (Entry e : deviceFuncs) published += e != nullptr;
  Check(published == 12, "the 12 entries the driver supplied are published (" + std::to_string(published) + ")");

  const std::uint32_t info[2] = {};
  Call("pfnCheckCounterInfo", deviceFuncs[device_funcs::kCheckCounterInfo], device, info);
  Check(log.last.slot == device_funcs::kCheckCounterInfo && log.last.handle == kDriverDevice &&
            log.last.args[0] == W(info),
        "pfnCheckCounterInfo, which returns nothing, passed through");
  std::uint32_t words[9];
  for (std::uint32_t i = 0; i < 9; ++i) words[i] = 0xC0 + i;
  const Result counter = Call("pfnCheckCounter", deviceFuncs[device_funcs::kCheckCounter], device, words[0], words[1],
                              words[2], words[3], words[4], words[5], words[6], words[7], words[8]);
  bool allNine = log.last.slot == device_funcs::kCheckCounter && log.last.handle == kDriverDevice;
  for (int i = 0; i < 9; ++i) allNine = allNine && log.last.args[i] == words[i];
  Check(allNine && counter == 0x7C0, "pfnCheckCounter passed its nine arguments and its result");
  const std::uint32_t token[2] = {0x70CE, 0};
  Call("pfnAcquireResource", deviceFuncs[device_funcs::kAcquireResource], device, token);
  Check(log.last.slot == device_funcs::kAcquireResource && log.last.args[0] == W(token),
        "pfnAcquireResource, which returns nothing, passed through");
  Call("pfnReleaseResource", deviceFuncs[device_funcs::kReleaseResource], device, token);
  Check(log.last.slot == device_funcs::kReleaseResource && log.last.args[0] == W(token),
        "pfnReleaseResource, which returns nothing, passed through");

  Check(Call("pfnDestroyDevice", deviceFuncs[device_funcs::kDestroyDevice], device) == kOk,
        "the device of the newest level is destroyed");
  Check(Call("pfnCloseAdapter", adapterFuncs[adapter_funcs::kCloseAdapter], open.hAdapter) == kOk,
        "the adapter of the newest level is closed");
}

std::string Directory(const std::string& path) { return path.substr(0, path.find_last_of("\\/")); }

int Run() {
  char exe[MAX_PATH] = {}, system[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, exe, MAX_PATH);
  GetSystemDirectoryA(system, MAX_PATH);
  const std::string here = Directory(exe);
  const std::string driver = std::string(system) + "\\qorumd32.dll";
  Check(CopyFileA((here + "\\blackbox_driver.dll").c_str(), driver.c_str(), FALSE) != 0,
        "the black-box driver installed as " + driver);

  HMODULE proxy = LoadLibraryA((here + "\\umdmux32.dll").c_str());
  Check(proxy != nullptr, "umdmux32.dll loaded");
  if (!proxy) return 1;
  const void* openAdapter = reinterpret_cast<const void*>(GetProcAddress(proxy, "OpenAdapter"));
  const void* xopOpen = reinterpret_cast<const void*>(GetProcAddress(proxy, "XopOpenAdapter9"));
  const void* xopQuery = reinterpret_cast<const void*>(GetProcAddress(proxy, "XopQueryAdapters9"));
  Check(openAdapter && xopOpen && xopQuery, "OpenAdapter, XopOpenAdapter9 and XopQueryAdapters9 found by name");

  // The runtime opens the adapter.
  const Entry adapterCallbacks[adapter_callbacks::kCount] = {reinterpret_cast<Entry>(&QueryAdapterInfo),
                                                             reinterpret_cast<Entry>(&GetMultisampleMethodList)};
  Entry adapterFuncs[adapter_funcs::kCount] = {};
  OpenAdapterRecord open = {&g_runtimeAdapter, 9, kWin7Interface, adapterCallbacks, adapterFuncs, 0};
  Check(Call("OpenAdapter", openAdapter, &open) == kOk, "OpenAdapter succeeds");
  // The caller holds the driver loaded too, so that its log outlives the
  // proxy's close.
  HMODULE driverModule = nullptr;
  GetModuleHandleExA(0, "qorumd32.dll", &driverModule);
  using LogFn = DriverLog*(__stdcall*)();
  auto logFn = reinterpret_cast<LogFn>(reinterpret_cast<void*>(
      driverModule ? GetProcAddress(driverModule, "BlackBoxDriverLog") : nullptr));
  Check(logFn != nullptr, "the proxy loaded qorumd32.dll");
  if (!logFn || !open.hAdapter) return g_failures ? g_failures : 1;
  const DriverLog& log = *logFn();
  Check(open.hAdapter != &g_runtimeAdapter && open.DriverVersion == kForwardedInterface &&
            log.openVersion == kWin7Interface,
        "the runtime got the proxy's adapter; each side is told the other's level, no newer than forwarded");

  // Adapter functions.
  const std::uint32_t caps[4] = {7, 0, 0, 0};
  Call("pfnGetCaps", adapterFuncs[adapter_funcs::kGetCaps], open.hAdapter, caps);
  Check(log.last.slot == 1000 && log.last.handle == kDriverAdapter && log.last.args[0] == W(caps),
        "pfnGetCaps reached the driver with its own adapter and the runtime's record");

  // The driver's adapter callbacks.
  std::vector<unsigned char> share(100, 0xEE);
  QueryAdapterInfoRecord query = {share.data(), static_cast<std::uint32_t>(share.size())};
  Check(Call("pfnQueryAdapterInfoCb", log.adapterCallbacks[adapter_callbacks::kQueryAdapterInfo], log.adapterHandle,
             &query) == kOk,
        "the driver's adapter-information query succeeds");
  const RuntimeCall* q = LastRuntime(100);
  Check(q && q->handle == &g_runtimeAdapter && q->value == kHeaderSize + 100,
        "the runtime answered a query widened to the header and one GPU's share");
  std::uint32_t methods[6] = {};
  Call("pfnGetMultisampleMethodListCb", log.adapterCallbacks[adapter_callbacks::kGetMultisampleMethodList],
       log.adapterHandle, methods);
  const RuntimeCall* m = LastRuntime(101);
  Check(m && m->handle == &g_runtimeAdapter && m->record == methods, "the multisample query reached the runtime");

  // Device creation.
  Entry deviceFuncs[device_funcs::kCount] = {};
  CreateDeviceRecord create = {};
  create.hDevice = &g_runtimeDevice;
  create.Interface = 9;
  create.Version = kWin7Interface;
  create.pCallbacks = g_deviceCallbacks.entries;
  create.pDeviceFuncs = deviceFuncs;
  Check(Call("pfnCreateDevice", adapterFuncs[adapter_funcs::kCreateDevice], open.hAdapter, &create) == kOk,
        "pfnCreateDevice succeeds");
  Handle device = create.hDevice;
  Check(device != &g_runtimeDevice && log.deviceCallbacks != nullptr, "the runtime got the proxy's device");
  int published = 0;
  for (Entry e : deviceFuncs) published += e != nullptr;
  Check(published == 8, "only the 8 entries the driver supplied are published (" + std::to_string(published) + ")");

  // Device functions: each reaches the driver with its own device and the
  // runtime's arguments in order.
  const std::uint32_t state[2] = {7, 1};
  Call("pfnSetRenderState", deviceFuncs[device_funcs::kSetRenderState], device, state);
  Check(log.last.slot == device_funcs::kSetRenderState && log.last.handle == kDriverDevice &&
            log.last.args[0] == W(state),
        "pfnSetRenderState passed through");
  Call("pfnSetTexture", deviceFuncs[device_funcs::kSetTexture], device, 3u, reinterpret_cast<Handle>(0x7E47));
  Check(log.last.slot == device_funcs::kSetTexture && log.last.args[0] == 3 && log.last.args[1] == 0x7E47,
        "pfnSetTexture's stage and texture arrived in order");
  const std::uint32_t flags = 0;
  Call("pfnDrawIndexedPrimitive2", deviceFuncs[device_funcs::kDrawIndexedPrimitive2], device,
       reinterpret_cast<const void*>(0x10), 0xFFFFFFFFu, reinterpret_cast<const void*>(0x30), &flags);
  Check(log.last.slot == device_funcs::kDrawIndexedPrimitive2 && log.last.handle == kDriverDevice &&
            log.last.args[0] == 0x10 && log.last.args[1] == 0xFFFFFFFFu && log.last.args[2] == 0x30 &&
            log.last.args[3] == W(&flags),
        "pfnDrawIndexedPrimitive2's four arguments arrived in order");
  BltRecord blt = {};
  blt.ColorKey = 0xC0105EED;
  blt.Flags = 0x5;
  Call("pfnBlt", deviceFuncs[device_funcs::kBlt], device, &blt);
  Check(log.last.slot == device_funcs::kBlt && log.last.args[0] != W(&blt) && log.last.args[1] == 0xC0105EED &&
            log.last.args[2] == 0x5,
        "pfnBlt gave the driver a copy of the 56-byte record");
  Call("pfnFlush", deviceFuncs[device_funcs::kFlush], device);
  Check(log.last.slot == device_funcs::kFlush && log.last.handle == kDriverDevice, "pfnFlush passed through");

  // The driver's device callbacks.
  const std::uint32_t lock[8] = {};
  Call("pfnLockCb", log.deviceCallbacks[device_callbacks::kLock], log.deviceHandle, lock);
  const RuntimeCall* l = LastRuntime(device_callbacks::kLock);
  Check(l && l->handle == &g_runtimeDevice && l->record == lock, "pfnLockCb reached the runtime with its device");
  Call("pfnSetAsyncCallbacksCb", log.deviceCallbacks[device_callbacks::kSetAsyncCallbacks], log.deviceHandle, 1u);
  const RuntimeCall* a = LastRuntime(device_callbacks::kSetAsyncCallbacks);
  Check(a && a->handle == &g_runtimeDevice && a->value == 1, "pfnSetAsyncCallbacksCb passed its BOOL");
  unsigned char mine[20];
  for (int i = 0; i < 20; ++i) mine[i] = static_cast<unsigned char>(i + 1);
  AllocateRecord alloc = {mine, sizeof mine, nullptr, 0, 0, nullptr};
  Call("pfnAllocateCb", log.deviceCallbacks[device_callbacks::kAllocate], log.deviceHandle, &alloc);
  const RuntimeCall* al = LastRuntime(device_callbacks::kAllocate);
  // The allocation trailer: 64 bytes behind the data, GpuIndex at 0 and the
  // driver's size at 60.
  Check(al && al->data.size() == 84 && std::memcmp(al->data.data(), mine, 20) == 0 && U32(al->data, 20) == 0 &&
            U32(al->data, 80) == 20,
        "pfnAllocateCb widened the data by the trailer of GPU 0");
  unsigned char payload[16] = {0xA1, 0xA2};
  EscapeRecord escape = {nullptr, 0, payload, sizeof payload, nullptr};
  Call("pfnEscapeCb", log.deviceCallbacks[device_callbacks::kEscape], log.adapterHandle, &escape);
  const RuntimeCall* es = LastRuntime(device_callbacks::kEscape);
  // The routing header: 76 bytes, target 0 at 0, version 0x10002 at 4, GPU
  // at 12, the driver's size at 72.
  Check(es && es->handle == &g_runtimeAdapter && es->data.size() == 92 && U32(es->data, 0) == 0 &&
            U32(es->data, 4) == 0x10002 && U32(es->data, 12) == 0 && U32(es->data, 72) == 16 && es->data[76] == 0xA1,
        "pfnEscapeCb sent the driver's data behind the routing header of GPU 0");

  // A primary asks the kernel companion to hold the GPU; its destruction
  // releases it.
  CreateResourceRecord primary = {};
  primary.Flags = kPrimary;
  primary.hResource = reinterpret_cast<Handle>(0x7E5);
  Check(Call("pfnCreateResource", deviceFuncs[device_funcs::kCreateResource], device, &primary) == kOk,
        "a primary is created");
  auto holds = HoldMessages();
  Check(holds.size() == 1 && (U32(holds.back(), kHoldFlagsAt) & 1) == 1, "the first primary sent a hold");
  Call("pfnDestroyResource", deviceFuncs[device_funcs::kDestroyResource], device, primary.hResource);
  holds = HoldMessages();
  Check(log.last.slot == device_funcs::kDestroyResource && log.last.args[0] == 0x7E50,
        "pfnDestroyResource reached the driver with its resource");
  Check(holds.size() == 2 && (U32(holds.back(), kHoldFlagsAt) & 1) == 0, "the last primary's going sent a release");

  Check(Call("pfnDestroyDevice", deviceFuncs[device_funcs::kDestroyDevice], device) == kOk, "the device is destroyed");
  Check(log.last.slot == device_funcs::kDestroyDevice && log.last.handle == kDriverDevice,
        "pfnDestroyDevice reached the driver with its own device");

  NewestRuntime(openAdapter, log);

  // The cross-adapter exports refuse records without what they need, and
  // pop their argument doing so.
  std::vector<std::uint32_t> empty(1024, 0);
  Check(Call("XopQueryAdapters9", xopQuery, empty.data()) == kFail, "XopQueryAdapters9 refuses an empty record");
  Check(Call("XopOpenAdapter9", xopOpen, static_cast<void*>(nullptr)) == kFail, "XopOpenAdapter9 refuses no record");

  Check(Call("pfnCloseAdapter", adapterFuncs[adapter_funcs::kCloseAdapter], open.hAdapter) == kOk,
        "the adapter is closed");
  Check(log.last.slot == 1000 + adapter_funcs::kCloseAdapter && log.last.handle == kDriverAdapter,
        "pfnCloseAdapter reached the driver with its own adapter");
  FreeLibrary(proxy);
  FreeLibrary(driverModule);
  Check(GetModuleHandleA("qorumd32.dll") == nullptr, "the proxy released its driver");
  Check(DeleteFileA(driver.c_str()) != 0, "the black-box driver removed");
  return g_failures;
}

}  // namespace
}  // namespace blackbox

int main() {
  const int failures = blackbox::Run();
  // A run that stopped early leaves no driver behind either.
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, MAX_PATH);
  DeleteFileA((std::string(system) + "\\qorumd32.dll").c_str());
  std::printf("blackbox: %d failed\n", failures);
  return failures;
}
