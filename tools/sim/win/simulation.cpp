#include "win/simulation.h"

#include <algorithm>
#include <cstdio>
#include <type_traits>

#include "adapter/adapter_info.h"
#include "core/decode.h"
#include "policy/blacklist.h"
#include "policy/escapes.h"
#include "policy/identity.h"
#include "policy/wildcard.h"
#include "win/win_machine.h"

namespace umdmux {
namespace sim {

// The simulation the driver DLLs and the runtime's callbacks report to: the
// callbacks carry no context of their own but the handles.
Simulation*& Active() {
  static Simulation* active = nullptr;
  return active;
}

struct RuntimeAdapter {
  int number = 0;
  u32 gpu = 0;
  bool xop = false;
  bool open = false;
  int closedAt = 0;
  D3DDDIARG_OPENADAPTER record = {};
  D3DDDI_ADAPTERFUNCS funcs = {};
  DriverAdapter* driver = nullptr;
};

struct RuntimeDevice {
  D3DDDI_DEVICECALLBACKS callbacks = {};
  D3DDDI_DEVICEFUNCS funcs = {};
  D3DDDIARG_CREATEDEVICE record = {};
  RuntimeAdapter* adapter = nullptr;
  DriverDevice* driver = nullptr;
  bool live = false;
};

struct DriverAdapter {
  void* module = nullptr;
  int gpu = -1;
  std::string lane;
  HANDLE proxyAdapter = nullptr;
  D3DDDI_ADAPTERCALLBACKS callbacks = {};
  const DriverFile* file = nullptr;
};

struct DriverDevice {
  DriverAdapter* adapter = nullptr;
  HANDLE proxyDevice = nullptr;
  D3DDDI_DEVICECALLBACKS callbacks = {};
};

namespace {

constexpr u32 kInterface = 9;
constexpr u32 kSimGpuTag = 16;          // a word of the vendor's own part of each GpuInfoBlock: GPU index + 1
constexpr u32 kSimChecksumLength = 232;  // the blocks' checksum covers everything before GpuName
constexpr u32 kXopInitTable = 72;
constexpr u32 kXopInitGpuIndex = 80;
constexpr u32 kNotRun = 0xFFFFFFFFu;

HRESULT UMDMUX_APIENTRY RtQueryAdapterInfo(HANDLE h, const D3DDDICB_QUERYADAPTERINFO* q) {
  return Active()->QueryAdapterInfo(h, q);
}
HRESULT UMDMUX_APIENTRY RtGetMultisampleMethodList(HANDLE h, D3DDDICB_GETMULTISAMPLEMETHODLIST* l) {
  return Active()->GetMultisampleMethodList(h, l);
}
const D3DDDI_ADAPTERCALLBACKS kRuntimeAdapterCallbacks = {&RtQueryAdapterInfo, &RtGetMultisampleMethodList};

constexpr const char* kCallbackNames[] = {
#define SIM_CALLBACK_NAME(index, member, prototype, rule) #member,
    UMDMUX_DEVICE_CALLBACKS(SIM_CALLBACK_NAME)
#undef SIM_CALLBACK_NAME
};

template <u32 Index, auto Member>
struct RtCallback;
template <u32 Index, typename Arg, HRESULT(UMDMUX_APIENTRY* D3DDDI_DEVICECALLBACKS::*Member)(HANDLE, Arg)>
struct RtCallback<Index, Member> {
  static HRESULT UMDMUX_APIENTRY Fn(HANDLE handle, Arg arg) {
    if constexpr (std::is_pointer_v<Arg>)
      return Active()->DeviceCallback(Index, kCallbackNames[Index], handle,
                                      const_cast<void*>(static_cast<const void*>(arg)), 0);
    else
      return Active()->DeviceCallback(Index, kCallbackNames[Index], handle, nullptr, static_cast<u32>(arg));
  }
};

const D3DDDI_DEVICECALLBACKS kRuntimeDeviceCallbacks = {
#define SIM_RUNTIME_CALLBACK(index, member, prototype, rule) &RtCallback<index, &D3DDDI_DEVICECALLBACKS::member>::Fn,
    UMDMUX_DEVICE_CALLBACKS(SIM_RUNTIME_CALLBACK)
#undef SIM_RUNTIME_CALLBACK
};

HRESULT UMDMUX_APIENTRY DrvGetCaps(HANDLE a, const D3DDDIARG_GETCAPS* caps) {
  return Active()->DriverGetCaps(static_cast<DriverAdapter*>(a), caps);
}
HRESULT UMDMUX_APIENTRY DrvCreateDevice(HANDLE a, D3DDDIARG_CREATEDEVICE* create) {
  return Active()->DriverCreateDevice(static_cast<DriverAdapter*>(a), create);
}
HRESULT UMDMUX_APIENTRY DrvCloseAdapter(HANDLE a) { return Active()->DriverCloseAdapter(static_cast<DriverAdapter*>(a)); }

template <typename T>
u64 Bits(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::uintptr_t>(value);
  else
    return static_cast<u64>(value);
}

template <u32 Slot, auto Member>
struct DrvFunc;
template <u32 Slot, typename... Args, HRESULT(UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...)>
struct DrvFunc<Slot, Member> {
  static HRESULT UMDMUX_APIENTRY Fn(HANDLE device, Args... args) {
    const u64 bits[] = {Bits(args)..., 0};
    return Active()->DriverDeviceFunc(Slot, Name(), static_cast<DriverDevice*>(device), bits, sizeof...(Args));
  }
  static const char* Name();
};
#define SIM_FUNC_NAME(slot, member, prototype, rule)                                   \
  template <>                                                                          \
  const char* DrvFunc<slot, &D3DDDI_DEVICEFUNCS::member>::Name() {                     \
    return #member;                                                                    \
  }
UMDMUX_DEVICE_FUNCS(SIM_FUNC_NAME)
#undef SIM_FUNC_NAME

const D3DDDI_DEVICEFUNCS kDriverDeviceFuncs = {
#define SIM_DRIVER_FUNC(slot, member, prototype, rule) &DrvFunc<slot, &D3DDDI_DEVICEFUNCS::member>::Fn,
    UMDMUX_DEVICE_FUNCS(SIM_DRIVER_FUNC)
#undef SIM_DRIVER_FUNC
};

// The driver's side of the cross-adapter contract: the 64 entries it writes
// into the table umdmux hands it.
constexpr u32 kXopEntries = 64;
using XopEntry = u32(UMDMUX_APIENTRY*)(HANDLE driverDevice, void* request);

template <u32 K>
u32 UMDMUX_APIENTRY DrvXopEntry(HANDLE device, void* request) {
  return Active()->DriverXopEntry(K, static_cast<DriverDevice*>(device), request);
}
template <std::size_t... K>
void FillXopTable(XopEntry* table, std::index_sequence<K...>) {
  ((table[K] = &DrvXopEntry<K>), ...);
}

HRESULT UMDMUX_APIENTRY HostOpenAdapter(void* module, D3DDDIARG_OPENADAPTER* record) {
  return Active() ? Active()->DriverOpenAdapter(module, record) : E_FAIL;
}
u32 UMDMUX_APIENTRY HostInitXop(void* module, HANDLE device, void* request) {
  return Active() ? Active()->DriverInitXop(module, device, request) : kXopEntryMissing;
}
void UMDMUX_APIENTRY HostModuleEvent(void* module, u32 attached) {
  if (Active()) Active()->ModuleEvent(module, attached != 0);
}
const DriverHost kDriverHost = {&HostOpenAdapter, &HostInitXop, &HostModuleEvent};

std::string Hex(u32 v) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", v);
  return text;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

std::string List(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ", ") + i;
  return "[" + out + "]";
}

bool SameFile(const std::string& a, const std::string& b) { return win::Lower(a) == win::Lower(b); }

template <typename T>
T Field(const void* record, u32 offset) {
  T v;
  std::memcpy(&v, static_cast<const u8*>(record) + offset, sizeof v);
  return v;
}
template <typename T>
void SetField(void* record, u32 offset, T v) {
  std::memcpy(static_cast<u8*>(record) + offset, &v, sizeof v);
}

}  // namespace

}  // namespace sim
}  // namespace umdmux

extern "C" __declspec(dllexport) const umdmux::sim::DriverHost* UMDMUX_APIENTRY UmdmuxSimDriverHost() {
  return umdmux::sim::Active() ? &umdmux::sim::kDriverHost : nullptr;
}

namespace umdmux {
namespace sim {

Simulation::Simulation(const Description& d, const Proxy& proxy, const std::string& systemDirectory,
                       const std::string& deviceKey)
    : d_(d), proxy_(proxy), systemDirectory_(systemDirectory), deviceKey_(deviceKey) {
  Active() = this;
  // The product's own reader and matcher, on the same file and image name.
  std::string configured;
  if (d_.registry.blacklist && !d_.registry.blacklist->empty()) configured = (*d_.registry.blacklist)[0].substr(0, 260);
  AppBlacklist blacklist = {};
  LoadBlacklist(&blacklist, configured.c_str(), systemDirectory_.c_str());
  if (blacklist.Listed) {
    const char* image = GetExeNameA(&blacklist);
    std::string path = configured.empty() ? systemDirectory_ + "\\" + kDefaultBlacklistFile
                       : configured.find('\\') != std::string::npos ? configured
                                                                    : systemDirectory_ + "\\" + configured;
    if (!win::FileExists(path)) path = systemDirectory_ + "\\" + kDefaultBlacklistFile;
    std::string text;
    win::ReadWholeFile(path, &text);
    for (u32 i = 0; i < blacklist.PatternCount; ++i) {
      if (!WildcardMatch(blacklist.Patterns[i], image)) continue;
      const std::size_t at = static_cast<std::size_t>(blacklist.Patterns[i] - blacklist.FileText);
      int line = 1;
      for (std::size_t k = 0; k < at && k < text.size(); ++k) line += text[k] == '\n';
      listedBy_ = "pattern " + std::to_string(i + 1) + " " + Quoted(blacklist.Patterns[i]) + " on line " +
                  std::to_string(line) + " of " + path;
      break;
    }
  }
  ClearBlacklist(&blacklist);
}

Simulation::~Simulation() { Active() = nullptr; }

std::vector<std::string> Simulation::Lanes() const {
  std::vector<std::string> lanes = {"runtime", "umdmux"};
  for (const Gpu& g : d_.gpus) lanes.push_back("gpu" + std::to_string(g.index));
  lanes.push_back("kernel");
  return lanes;
}

std::string Simulation::Name(const void* handle, const std::string& kind) {
  if (!handle) return "null";
  const auto it = names_.find(handle);
  if (it != names_.end()) return it->second;
  const std::string name = kind + "#" + std::to_string(++counters_[kind]);
  names_[handle] = name;
  return name;
}

std::string Simulation::ResultText(u32 result) const {
  if (result == kNotRun) return "not run";
  if (result == 0) return "S_OK";
  if (result == static_cast<u32>(E_FAIL)) return "E_FAIL";
  if (result == static_cast<u32>(E_OUTOFMEMORY)) return "E_OUTOFMEMORY";
  if (result == static_cast<u32>(E_INVALIDARG)) return "E_INVALIDARG";
  return Hex(result);
}

std::string Simulation::DriverLane(const DriverAdapter* a) const { return a ? a->lane : "gpu?"; }

std::vector<u8> Simulation::Reply(u32 size) const {
  std::vector<u8> r(size < kAdapterInfoHeaderSize ? kAdapterInfoHeaderSize : size, 0);
  const u32 count = static_cast<u32>(d_.gpus.size());
  WriteU32(r.data(), kHdrTopologyMode, d_.topologyMode);
  WriteU32(r.data(), kHdrGpuCount, count);
  for (u32 i = 0; i < count && i < kHeaderGpuSlots; ++i) {
    const u16 vendor = static_cast<u16>(d_.gpus[i].vendor), id = static_cast<u16>(0x1000 + i);
    std::memcpy(&r[kHdrVendorId + 2 * i], &vendor, 2);
    std::memcpy(&r[kHdrGpuId16 + 2 * i], &id, 2);
    WriteU32(r.data(), kHdrGpuRole + 4 * i, d_.gpus[i].role);
    WriteU32(r.data(), kHdrGpuXopRequired + 4 * i, d_.gpus[i].xopRequired ? 1 : 0);
  }
  const std::string key = "\\REGISTRY\\MACHINE\\" + deviceKey_;
  for (std::size_t i = 0; i < key.size(); ++i) r[kHdrDeviceKeyPath + 2 * i] = static_cast<u8>(key[i]);
  const u32 records = d_.topologyMode <= 1 ? 1 : count;
  if (size > kAdapterInfoHeaderSize && records && (size - kAdapterInfoHeaderSize) % records == 0) {
    const u32 s = (size - kAdapterInfoHeaderSize) / records;
    for (u32 i = 0; i < records; ++i) {
      u8* b = &r[kAdapterInfoHeaderSize + i * s];
      if (s != kGpuInfoBlockSize) {
        std::memset(b, 0xA0 + static_cast<int>(i), s);
        continue;
      }
      WriteU32(b, kBlkChecksumLength, kSimChecksumLength);
      WriteU32(b, kSimGpuTag, i + 1);
      std::memcpy(b + kBlkGpuName, d_.gpus[i].name.data(), d_.gpus[i].name.size());
      u32 sum = 0;
      for (u32 k = 0; k < kSimChecksumLength / 4; ++k) sum += ReadU32(b, 4 * k) ^ k;
      WriteU32(b, kBlkChecksum, sum);
    }
  }
  r.resize(size);
  return r;
}

// ---- the runtime and the kernel companion ----

HRESULT Simulation::QueryAdapterInfo(HANDLE runtimeAdapter, const D3DDDICB_QUERYADAPTERINFO* q) {
  const std::size_t call = timeline_.Call(
      "umdmux", "kernel",
      "pfnQueryAdapterInfoCb(" + Name(runtimeAdapter, "runtime-adapter") + ", " + std::to_string(q->PrivateDriverDataSize) + " bytes)");
  const std::vector<u8> reply = Reply(q->PrivateDriverDataSize);
  if (q->pPrivateDriverData) std::memcpy(q->pPrivateDriverData, reply.data(), reply.size());
  timeline_.Message(call, DecodeAdapterInfo(reply.data(), reply.size()));
  stepKinds_.push_back("adapter-info");
  ++messageCounts_["adapter-info"];
  timeline_.Return(call, "S_OK");
  return S_OK;
}

HRESULT Simulation::GetMultisampleMethodList(HANDLE runtimeAdapter, D3DDDICB_GETMULTISAMPLEMETHODLIST* list) {
  const std::size_t call =
      timeline_.Call("umdmux", "runtime", "pfnGetMultisampleMethodListCb(" + Name(runtimeAdapter, "runtime-adapter") + ")");
  if (list) list->MethodCount = 0;
  timeline_.Return(call, "S_OK");
  return S_OK;
}

HRESULT Simulation::DeviceCallback(u32 index, const char* name, HANDLE handle, void* record, u32 value) {
  const u8* data = nullptr;
  u32 size = 0;
  std::string kind;
  switch (index) {
    case 0: {
      const auto* a = static_cast<const D3DDDICB_ALLOCATE*>(record);
      data = static_cast<const u8*>(a->pPrivateDriverData), size = a->PrivateDriverDataSize, kind = "allocate";
      break;
    }
    case 9: {
      const auto* e = static_cast<const D3DDDICB_ESCAPE*>(record);
      data = static_cast<const u8*>(e->pPrivateDriverData), size = e->PrivateDriverDataSize, kind = "escape";
      break;
    }
    case 10: {
      const auto* o = static_cast<const D3DDDICB_CREATEOVERLAY*>(record);
      data = static_cast<const u8*>(o->OverlayInfo.pPrivateDriverData), size = o->OverlayInfo.PrivateDriverDataSize;
      kind = "create-overlay";
      break;
    }
    case 11: {
      const auto* o = static_cast<const D3DDDICB_UPDATEOVERLAY*>(record);
      data = static_cast<const u8*>(o->OverlayInfo.pPrivateDriverData), size = o->OverlayInfo.PrivateDriverDataSize;
      kind = "update-overlay";
      break;
    }
    case 12: {
      const auto* o = static_cast<const D3DDDICB_FLIPOVERLAY*>(record);
      data = static_cast<const u8*>(o->pPrivateDriverData), size = o->PrivateDriverDataSize, kind = "flip-overlay";
      break;
    }
    default:
      break;
  }
  if (kind.empty()) {
    std::string text = std::string(name) + "(" + Name(handle, "runtime-device");
    if (!record && index == 20) text += ", " + std::to_string(value);
    const std::size_t call = timeline_.Call("umdmux", "runtime", text + ")");
    if (index == 16) SetField<u32>(record, offsetof(D3DDDICB_CREATESYNCHRONIZATIONOBJECT, hSyncObject), 0x51 + counters_["sync"]);
    timeline_.Return(call, "S_OK");
    return S_OK;
  }
  std::string text = std::string(name) + "(";
  if (index == 9) {
    const auto* e = static_cast<const D3DDDICB_ESCAPE*>(record);
    text += Name(handle, "runtime-adapter") + ", " + Name(e->hDevice, "runtime-device");
  } else {
    text += Name(handle, "runtime-device");
  }
  text += ", " + std::to_string(size) + " bytes)";
  const std::size_t call = timeline_.Call("umdmux", "kernel", text);
  const Decoded decoded = index == 9 ? DecodeEscape(data, size) : DecodeTrailer(data, size);
  timeline_.Message(call, decoded);
  const std::string messageKind = index == 9 ? (decoded.kind.empty() ? "driver-escape" : decoded.kind) : kind;
  stepKinds_.push_back(messageKind);
  ++messageCounts_[messageKind];
  if (index == 0) SetField<u32>(record, offsetof(D3DDDICB_ALLOCATE, hKMResource), 0x4001);
  if (index == 10) SetField<u32>(record, offsetof(D3DDDICB_CREATEOVERLAY, hKernelOverlay), 0x5001);
  timeline_.Return(call, "S_OK");
  if (messageKind == "hold" || messageKind == "release") ExplainHold(messageKind == "hold");
  return S_OK;
}

// ---- the vendor drivers ----

void Simulation::ModuleEvent(void* module, bool attached) {
  if (attached) {
    modulePaths_[module] = win::ModulePath(module);
    if (!moduleLoads_.count(module)) moduleOrder_.push_back(module);
  }
  moduleLoads_[module] += attached ? 1 : -1;
}

HRESULT Simulation::DriverOpenAdapter(void* module, D3DDDIARG_OPENADAPTER* record) {
  auto owned = std::make_unique<DriverAdapter>();
  DriverAdapter* a = owned.get();
  driverAdapters_.push_back(std::move(owned));
  a->module = module;
  a->proxyAdapter = record->hAdapter;
  if (record->pAdapterCallbacks) a->callbacks = *record->pAdapterCallbacks;
  const std::string file = win::BaseName(modulePaths_.count(module) ? modulePaths_[module] : win::ModulePath(module));
  for (const DriverFile& f : d_.drivers)
    if (SameFile(win::BaseName(f.file), file)) a->file = &f;
  a->lane = "driver@" + std::to_string(driverAdapters_.size());
  const std::size_t call = timeline_.Call("umdmux", a->lane,
                                          "OpenAdapter(" + Name(record->hAdapter, "adapter") + ", Interface " +
                                              std::to_string(record->Interface) + ", Version " + Hex(record->Version) + ") of " + file);
  // As a real driver does: it asks the kernel companion for its own GPU's
  // record, and learns which GPU it drives.
  std::vector<u8> block(kGpuInfoBlockSize, 0);
  D3DDDICB_QUERYADAPTERINFO q = {block.data(), kGpuInfoBlockSize};
  const std::size_t query = timeline_.Call(a->lane, "umdmux",
                                           "pfnQueryAdapterInfoCb(" + Name(record->hAdapter, "adapter") + ", 608 bytes)");
  const HRESULT asked = a->callbacks.pfnQueryAdapterInfoCb ? a->callbacks.pfnQueryAdapterInfoCb(record->hAdapter, &q) : E_FAIL;
  timeline_.Return(query, ResultText(static_cast<u32>(asked)));
  const u32 tag = ReadU32(block.data(), kSimGpuTag);
  std::string gpuName(reinterpret_cast<const char*>(&block[kBlkGpuName]), strnlen(reinterpret_cast<const char*>(&block[kBlkGpuName]), kGpuNameSize - 1));
  if (asked == S_OK && tag >= 1 && tag <= d_.gpus.size()) {
    a->gpu = static_cast<int>(tag - 1);
    const std::string lane = "gpu" + std::to_string(a->gpu);
    timeline_.RenameLane(a->lane, lane);
    a->lane = lane;
    const bool renamed = gpuName != d_.gpus[static_cast<std::size_t>(a->gpu)].name;
    timeline_.Note(lane + "'s driver received its own GPU's record: GpuName " + Quoted(gpuName) +
                   (renamed ? " (topology mode 2: umdmux gives every GPU the name of GPU 0)" : ""));
  } else {
    timeline_.Note("the driver could not tell its GPU from the reply");
  }
  u32 result = a->file ? a->file->openResult : 0;
  if (result == 0) {
    record->hAdapter = a;
    record->DriverVersion = D3D_UMD_INTERFACE_VERSION_WIN7;
    *record->pAdapterFuncs = D3DDDI_ADAPTERFUNCS{&DrvGetCaps, &DrvCreateDevice, &DrvCloseAdapter};
  }
  timeline_.Return(call, ResultText(result) + (result ? "" : ", hAdapter " + Name(a, a->lane + "-adapter")));
  return static_cast<HRESULT>(result);
}

HRESULT Simulation::DriverGetCaps(DriverAdapter* a, const D3DDDIARG_GETCAPS* caps) {
  const std::size_t call =
      timeline_.Call("umdmux", DriverLane(a), "pfnGetCaps(" + Name(a, "adapter") + ", Type " + std::to_string(caps->Type) + ")");
  timeline_.Return(call, "S_OK");
  return S_OK;
}

HRESULT Simulation::DriverCreateDevice(DriverAdapter* a, D3DDDIARG_CREATEDEVICE* create) {
  const std::size_t call = timeline_.Call("umdmux", DriverLane(a),
                                          "pfnCreateDevice(" + Name(a, "adapter") + ", " + Name(create->hDevice, "device") + ")");
  const u32 result = a->file ? a->file->createResult : 0;
  if (result) {
    timeline_.Return(call, ResultText(result));
    return static_cast<HRESULT>(result);
  }
  auto owned = std::make_unique<DriverDevice>();
  DriverDevice* dd = owned.get();
  driverDevices_.push_back(std::move(owned));
  dd->adapter = a;
  dd->proxyDevice = create->hDevice;
  if (create->pCallbacks) dd->callbacks = *create->pCallbacks;
  std::memcpy(create->pDeviceFuncs, &kDriverDeviceFuncs, sizeof kDriverDeviceFuncs);
  create->hDevice = dd;
  timeline_.Return(call, "S_OK, hDevice " + Name(dd, a->lane + "-device"));
  return S_OK;
}

HRESULT Simulation::DriverCloseAdapter(DriverAdapter* a) {
  const std::size_t call = timeline_.Call("umdmux", DriverLane(a), "pfnCloseAdapter(" + Name(a, "adapter") + ")");
  timeline_.Return(call, "S_OK");
  return S_OK;
}

HRESULT Simulation::DriverDeviceFunc(u32 slot, const char* name, DriverDevice* d, const u64* args, u32 argc) {
  std::string text = std::string(name) + "(" + Name(d, "device");
  HANDLE made = nullptr;
  if (slot == 37 && argc >= 1) {
    auto* r = reinterpret_cast<D3DDDIARG_CREATERESOURCE*>(static_cast<std::uintptr_t>(args[0]));
    if (r->Flags & kResourceFlagPrimary) text += ", primary";
    made = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x10000 + 0x20 * (resources_.size() + 1)));
    r->hResource = made;
  } else if (slot == 93 && argc >= 1) {
    auto* o = reinterpret_cast<D3DDDIARG_OPENRESOURCE*>(static_cast<std::uintptr_t>(args[0]));
    text += ", " + std::to_string(o->PrivateDriverDataSize) + " bytes of private data" +
            (o->Flags & kOpenResourceFlagFullscreen ? ", fullscreen" : "");
    made = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x10000 + 0x20 * (resources_.size() + 1)));
    o->hResource = made;
  } else if (slot == 38 && argc >= 1) {
    text += ", " + Name(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(args[0])), "resource");
  }
  const std::size_t call = timeline_.Call("umdmux", DriverLane(d ? d->adapter : nullptr), text + ")");
  timeline_.Return(call, made ? "S_OK, hResource " + Name(made, "resource") : "S_OK");
  return S_OK;
}

u32 Simulation::DriverInitXop(void* module, HANDLE driverDevice, void* request) {
  auto* d = static_cast<DriverDevice*>(driverDevice);
  const std::size_t call = timeline_.Call(
      "umdmux", DriverLane(d ? d->adapter : nullptr),
      "XdxInitXopServices(" + Name(d, "device") + ", Version " + Hex(Field<u32>(request, 0)) + ", GpuIndex " +
          std::to_string(Field<u32>(request, kXopInitGpuIndex)) + ") of " + win::BaseName(win::ModulePath(module)));
  FillXopTable(Field<XopEntry*>(request, kXopInitTable), std::make_index_sequence<kXopEntries>());
  timeline_.Return(call, "0");
  return 0;
}

u32 Simulation::DriverXopEntry(u32 entry, DriverDevice* d, void* request) {
  std::string text = "entry " + std::to_string(entry) + "(" + Name(d, "device");
  if (entry == 2) {
    SetField<u64>(request, 8, 0x7001 + counters_["registered"]++);
    text += ", register sync object " + std::to_string(Field<u32>(request, 0));
  } else if (entry == 5) {
    text += ", unregister " + Hex(static_cast<u32>(Field<u64>(request, 0)));
  } else if (entry == 6) {
    SetField<u64>(request, 80, 0x8001 + counters_["created"]++);
    text += ", create object";
  } else if (entry == 9) {
    text += ", destroy object " + Hex(static_cast<u32>(Field<u64>(request, 0)));
  }
  const std::size_t call = timeline_.Call("umdmux", DriverLane(d ? d->adapter : nullptr), text + ")");
  timeline_.Return(call, "0");
  return 0;
}

// ---- the steps ----

bool Simulation::Run() {
  for (std::size_t i = 0; i < d_.steps.size(); ++i) {
    const Step& s = d_.steps[i];
    timeline_.Step(static_cast<int>(i + 1), std::string(StepName(s.kind)) + " (line " + std::to_string(s.line) + ")");
    RunStep(s);
  }
  Summarise();
  return summary_.failures.empty();
}

RuntimeAdapter* Simulation::AdapterOf(const Step& s) {
  if (s.adapter) return s.adapter <= adapters_.size() ? adapters_[s.adapter - 1].get() : nullptr;
  for (auto it = adapters_.rbegin(); it != adapters_.rend(); ++it)
    if ((*it)->open) return it->get();
  return nullptr;
}

// A runtime destroys its devices before it closes their adapter, and umdmux
// relies on it: a device whose adapter is closed is never called again.
RuntimeDevice* Simulation::DeviceOf(const Step& s) {
  RuntimeDevice* d = nullptr;
  if (s.device) {
    d = s.device <= devices_.size() ? devices_[s.device - 1].get() : nullptr;
  } else {
    for (auto it = devices_.rbegin(); it != devices_.rend() && !d; ++it)
      if ((*it)->live) d = it->get();
  }
  if (d && d->live && !d->adapter->open) {
    timeline_.Note(Name(d->record.hDevice, "device") + "'s adapter is closed: a runtime calls it no more");
    return nullptr;
  }
  return d;
}

DriverDevice* Simulation::DriverDeviceOf(const Step& s) {
  RuntimeDevice* d = DeviceOf(s);
  return d && d->live ? d->driver : nullptr;
}

void Simulation::RunStep(const Step& s) {
  stepKinds_.clear();
  u32 result = kNotRun;
  auto need = [&](bool ok, const char* what) {
    if (!ok) timeline_.Note(std::string("not run: ") + what);
    return ok;
  };
  switch (s.kind) {
    case StepKind::kOpenAdapter:
      result = OpenAdapter(s, false);
      break;
    case StepKind::kXopOpen:
      result = OpenAdapter(s, true);
      break;
    case StepKind::kGetCaps:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open, "no open adapter")) {
        u32 data = 0;
        D3DDDIARG_GETCAPS caps = {s.value, nullptr, &data, sizeof data};
        const std::size_t call = timeline_.Call("runtime", "umdmux",
                                                "pfnGetCaps(" + Name(a->record.hAdapter, "adapter") + ", Type " + std::to_string(s.value) + ")");
        result = static_cast<u32>(a->funcs.pfnGetCaps(a->record.hAdapter, &caps));
        timeline_.Return(call, ResultText(result));
      }
      break;
    case StepKind::kCreateDevice:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open, "no open adapter")) {
        auto owned = std::make_unique<RuntimeDevice>();
        RuntimeDevice* d = owned.get();
        devices_.push_back(std::move(owned));
        d->adapter = a;
        d->callbacks = kRuntimeDeviceCallbacks;
        d->record.hDevice = d;
        d->record.Interface = kInterface;
        d->record.Version = a->record.Version;
        d->record.pCallbacks = &d->callbacks;
        d->record.pDeviceFuncs = &d->funcs;
        const std::size_t call =
            timeline_.Call("runtime", "umdmux",
                           "pfnCreateDevice(" + Name(a->record.hAdapter, "adapter") + ", " + Name(d, "runtime-device") + ")");
        result = static_cast<u32>(a->funcs.pfnCreateDevice(a->record.hAdapter, &d->record));
        d->live = result == 0;
        int published = 0;
        for (u32 k = 0; k < kDeviceFuncCount; ++k) published += Field<void*>(&d->funcs, 8 * k) != nullptr;
        for (const auto& dd : driverDevices_)
          if (dd->proxyDevice == d->record.hDevice) d->driver = dd.get();
        timeline_.Return(call, ResultText(result) + (result ? "" : ", hDevice " + Name(d->record.hDevice, "device") + ", " +
                                                                       std::to_string(published) + " device functions"));
      }
      break;
    case StepKind::kCreateResource:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        D3DDDIARG_CREATERESOURCE r = {};
        r.SurfCount = 1;
        if (s.flag) r.Flags = kResourceFlagPrimary;
        const std::size_t call = timeline_.Call("runtime", "umdmux",
                                                "pfnCreateResource(" + Name(d->record.hDevice, "device") + (s.flag ? ", primary)" : ")"));
        result = static_cast<u32>(d->funcs.pfnCreateResource(d->record.hDevice, &r));
        if (result == 0) resources_.push_back(r.hResource);
        timeline_.Return(call, ResultText(result) + (result ? "" : ", hResource " + Name(r.hResource, "resource")));
        const bool held = std::find(stepKinds_.begin(), stepKinds_.end(), "hold") != stepKinds_.end();
        if (s.flag && result == 0 && !held) {
          if (win::Lower(d_.process.image) == "dwm.exe")
            timeline_.Why("no hold for the primary: the image is \"dwm.exe\", whose primaries never hold the GPU");
          else if (!listedBy_.empty())
            timeline_.Why("no hold for the primary: a listed process holds by device, not by primary");
          else
            timeline_.Why("no hold for the primary: the adapter already tracks a primary, and so already holds");
        }
      }
      break;
    case StepKind::kDestroyResource:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        HANDLE r = nullptr;
        if (s.resource && s.resource <= resources_.size()) r = resources_[s.resource - 1];
        for (auto it = resources_.rbegin(); !s.resource && it != resources_.rend() && !r; ++it) r = *it;
        if (!need(r != nullptr, "no such resource")) break;
        const std::size_t call = timeline_.Call("runtime", "umdmux",
                                                "pfnDestroyResource(" + Name(d->record.hDevice, "device") + ", " + Name(r, "resource") + ")");
        result = static_cast<u32>(d->funcs.pfnDestroyResource(d->record.hDevice, r));
        for (HANDLE& h : resources_)
          if (h == r) h = nullptr;
        timeline_.Return(call, ResultText(result));
      }
      break;
    case StepKind::kOpenResource:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        std::vector<u8> data = s.data;
        D3DDDIARG_OPENRESOURCE o = {};
        o.NumAllocations = 1;
        o.pPrivateDriverData = data.empty() ? nullptr : data.data();
        o.PrivateDriverDataSize = static_cast<UINT>(data.size());
        if (s.flag) o.Flags = kOpenResourceFlagFullscreen;
        const std::size_t call = timeline_.Call(
            "runtime", "umdmux",
            "pfnOpenResource(" + Name(d->record.hDevice, "device") + ", " + std::to_string(data.size()) + " bytes of private data" +
                (s.flag ? ", fullscreen)" : ")"));
        result = static_cast<u32>(d->funcs.pfnOpenResource(d->record.hDevice, &o));
        if (result == 0) resources_.push_back(o.hResource);
        timeline_.Return(call, ResultText(result) + (result ? "" : ", hResource " + Name(o.hResource, "resource")));
      }
      break;
    case StepKind::kPresent:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        alignas(8) u8 record[40] = {};
        const std::size_t call = timeline_.Call("runtime", "umdmux", "pfnPresent(" + Name(d->record.hDevice, "device") + ")");
        result = static_cast<u32>(d->funcs.pfnPresent(d->record.hDevice, reinterpret_cast<const D3DDDIARG_PRESENT*>(record)));
        timeline_.Return(call, ResultText(result));
      }
      break;
    case StepKind::kDestroyDevice:
      if (RuntimeDevice* d = DeviceOf(s); need(d && d->live, "no live device")) {
        const std::size_t call = timeline_.Call("runtime", "umdmux", "pfnDestroyDevice(" + Name(d->record.hDevice, "device") + ")");
        result = static_cast<u32>(d->funcs.pfnDestroyDevice(d->record.hDevice));
        d->live = false;
        timeline_.Return(call, ResultText(result));
      }
      break;
    case StepKind::kCloseAdapter:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open, "no open adapter")) {
        const std::size_t call = timeline_.Call("runtime", "umdmux", "pfnCloseAdapter(" + Name(a->record.hAdapter, "adapter") + ")");
        result = static_cast<u32>(a->funcs.pfnCloseAdapter(a->record.hAdapter));
        a->open = false;
        a->closedAt = timeline_.CurrentStep();
        timeline_.Return(call, ResultText(result));
      }
      break;
    case StepKind::kDriverQuery:
      if (RuntimeAdapter* a = AdapterOf(s); need(a && a->open && a->driver, "no open adapter")) {
        DriverAdapter* da = a->driver;
        std::vector<u8> share(s.value, 0);
        D3DDDICB_QUERYADAPTERINFO q = {share.data(), s.value};
        const std::size_t call = timeline_.Call(da->lane, "umdmux",
                                                "pfnQueryAdapterInfoCb(" + Name(da->proxyAdapter, "adapter") + ", " + std::to_string(s.value) + " bytes)");
        result = static_cast<u32>(da->callbacks.pfnQueryAdapterInfoCb(da->proxyAdapter, &q));
        timeline_.Return(call, ResultText(result));
        if (s.value == kGpuInfoBlockSize)
          timeline_.Note(da->lane + "'s driver received GpuName " +
                         Quoted(std::string(reinterpret_cast<const char*>(&share[kBlkGpuName]),
                                            strnlen(reinterpret_cast<const char*>(&share[kBlkGpuName]), kGpuNameSize - 1))));
      }
      break;
    case StepKind::kAllocate:
    case StepKind::kEscape:
    case StepKind::kCreateOverlay:
    case StepKind::kUpdateOverlay:
    case StepKind::kFlipOverlay:
      if (need(DriverDeviceOf(s) != nullptr, "no live device")) result = DriverCallback(s);
      break;
    default:
      result = XopService(s);
      break;
  }
  Check(s, result, stepKinds_);
}

u32 Simulation::OpenAdapter(const Step& s, bool xop) {
  auto owned = std::make_unique<RuntimeAdapter>();
  RuntimeAdapter* a = owned.get();
  adapters_.push_back(std::move(owned));
  a->number = static_cast<int>(adapters_.size());
  a->gpu = xop ? s.gpu : 0;
  a->xop = xop;
  a->record.hAdapter = a;
  a->record.Interface = kInterface;
  a->record.Version = d_.vista ? D3D_UMD_INTERFACE_VERSION_VISTA : D3D_UMD_INTERFACE_VERSION_WIN7;
  a->record.pAdapterCallbacks = &kRuntimeAdapterCallbacks;
  a->record.pAdapterFuncs = &a->funcs;
  const std::string runtimeName = Name(a, "runtime-adapter");
  const std::size_t before = driverAdapters_.size();
  u32 result;
  if (xop) {
    XopOpenAdapterArgs args = {s.gpu, 0, reinterpret_cast<::D3DDDIARG_OPENADAPTER*>(&a->record)};
    const std::size_t call = timeline_.Call("runtime", "umdmux",
                                            "XopOpenAdapter9(GpuIndex " + std::to_string(s.gpu) + ", " + runtimeName + ")");
    result = static_cast<u32>(proxy_.xopOpenAdapter(&args));
    timeline_.Return(call, ResultText(result) + (result ? "" : ", hAdapter " + Name(a->record.hAdapter, "adapter")));
  } else {
    const std::size_t call = timeline_.Call("runtime", "umdmux",
                                            "OpenAdapter(" + runtimeName + ", Interface " + std::to_string(kInterface) +
                                                ", Version " + Hex(a->record.Version) + ")");
    result = static_cast<u32>(proxy_.openAdapter(&a->record));
    timeline_.Return(call, ResultText(result) + (result ? "" : ", hAdapter " + Name(a->record.hAdapter, "adapter")));
  }
  a->open = result == 0;
  for (std::size_t i = before; i < driverAdapters_.size(); ++i)
    if (driverAdapters_[i]->proxyAdapter == a->record.hAdapter) a->driver = driverAdapters_[i].get();
  ExplainOpen(*a, result);
  return result;
}

u32 Simulation::DriverCallback(const Step& s) {
  DriverDevice* d = DriverDeviceOf(s);
  std::vector<u8> data = s.data;
  void* p = data.empty() ? nullptr : data.data();
  const UINT size = static_cast<UINT>(data.size());
  const std::string device = Name(d->proxyDevice, "device");
  const std::string bytes = std::to_string(size) + " bytes";
  std::size_t call = 0;
  HRESULT result = E_FAIL;
  switch (s.kind) {
    case StepKind::kAllocate: {
      D3DDDICB_ALLOCATE a = {p, size, nullptr, 0, 1, nullptr};
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnAllocateCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnAllocateCb(d->proxyDevice, &a);
      timeline_.Return(call, ResultText(static_cast<u32>(result)) + ", hKMResource " + Hex(a.hKMResource));
      return static_cast<u32>(result);
    }
    case StepKind::kEscape: {
      D3DDDICB_ESCAPE e = {d->proxyDevice, 0, p, size, nullptr};
      call = timeline_.Call(d->adapter->lane, "umdmux",
                            "pfnEscapeCb(" + Name(d->adapter->proxyAdapter, "adapter") + ", " + device + ", " + bytes + ")");
      result = d->callbacks.pfnEscapeCb(d->adapter->proxyAdapter, &e);
      break;
    }
    case StepKind::kCreateOverlay: {
      D3DDDICB_CREATEOVERLAY o = {};
      o.OverlayInfo.pPrivateDriverData = p;
      o.OverlayInfo.PrivateDriverDataSize = size;
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnCreateOverlayCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnCreateOverlayCb(d->proxyDevice, &o);
      timeline_.Return(call, ResultText(static_cast<u32>(result)) + ", hKernelOverlay " + Hex(o.hKernelOverlay));
      return static_cast<u32>(result);
    }
    case StepKind::kUpdateOverlay: {
      D3DDDICB_UPDATEOVERLAY o = {};
      o.hKernelOverlay = 0x5001;
      o.OverlayInfo.pPrivateDriverData = p;
      o.OverlayInfo.PrivateDriverDataSize = size;
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnUpdateOverlayCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnUpdateOverlayCb(d->proxyDevice, &o);
      break;
    }
    default: {
      D3DDDICB_FLIPOVERLAY o = {0x5001, 0, p, size};
      call = timeline_.Call(d->adapter->lane, "umdmux", "pfnFlipOverlayCb(" + device + ", " + bytes + ")");
      result = d->callbacks.pfnFlipOverlayCb(d->proxyDevice, &o);
      break;
    }
  }
  timeline_.Return(call, ResultText(static_cast<u32>(result)));
  return static_cast<u32>(result);
}

u32 Simulation::XopService(const Step& s) {
  if (s.kind == StepKind::kXopQuery) {
    RuntimeAdapter* a = AdapterOf(s);
    if (!a && !adapters_.empty()) a = adapters_.back().get();
    XopQueryAdaptersArgs args = {};
    D3DDDIARG_OPENADAPTER record = {};
    record.hAdapter = a ? static_cast<HANDLE>(a) : static_cast<HANDLE>(&table_);
    record.pAdapterCallbacks = &kRuntimeAdapterCallbacks;
    args.Version = s.value;
    args.pOpenAdapter = reinterpret_cast<::D3DDDIARG_OPENADAPTER*>(&record);
    args.pServiceTable = &table_;
    const std::size_t call = timeline_.Call(
        "runtime", "umdmux",
        "XopQueryAdapters9(Version " + Hex(s.value) + ", " + Name(record.hAdapter, "runtime-adapter") + ")");
    const u32 result = static_cast<u32>(proxy_.xopQueryAdapters(&args));
    timeline_.Return(call, ResultText(result));
    tableFilled_ = args.Version == kXopVersion;
    args.AdapterName[kXopAdapterNameSize - 1] = 0;
    timeline_.Note("report: Version " + Hex(args.Version) + ", GpuCount " + std::to_string(args.GpuCount) +
                   ", HybridMode " + std::to_string(args.HybridMode) + ", AdapterName " + Quoted(args.AdapterName) +
                   ", service table " + (tableFilled_ ? "filled" : "not filled"));
    return result;
  }
  if (!tableFilled_) {
    timeline_.Note("not run: no service table yet (an xop-query step gives it)");
    return kNotRun;
  }
  // The context's devices must outlive it and everything made through it.
  for (const RuntimeDevice* d : contextDevices_) {
    if (s.kind != StepKind::kXopDestroyContext && (!d->live || !d->adapter->open)) {
      timeline_.Note("not run: a device of " + Name(context_, "context") + " is gone");
      return kNotRun;
    }
  }
  const std::string ctx = Name(context_, "context");
  switch (s.kind) {
    case StepKind::kXopContext: {
      std::vector<void*> devices;
      std::vector<const RuntimeDevice*> owners;
      std::string names;
      for (u32 g = 0; g < d_.gpus.size(); ++g) {
        const RuntimeDevice* found = nullptr;
        for (const auto& d : devices_)
          if (d->live && d->adapter->open && d->adapter->gpu == g) found = d.get();
        if (!found) break;
        owners.push_back(found);
        devices.push_back(found->record.hDevice);
        names += (names.empty() ? "" : ", ") + Name(found->record.hDevice, "device");
      }
      XopCreateContextArgs args = {};
      args.GpuCount = static_cast<u32>(devices.size());
      args.pDevices = devices.data();
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopCreateContext(" + names + ")");
      const u32 result = table_.pfnXopCreateContext(&args);
      context_ = args.Context;
      contextDevices_ = context_ ? owners : std::vector<const RuntimeDevice*>();
      timeline_.Return(call, std::to_string(result) + (context_ ? ", " + Name(context_, "context") : ""));
      return result;
    }
    case StepKind::kXopDestroyContext: {
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopDestroyContext(" + ctx + ")");
      table_.pfnXopDestroyContext(context_);
      context_ = nullptr;
      contextDevices_.clear();
      timeline_.Return(call, "done");
      return 0;
    }
    case StepKind::kXopCreateObject: {
      u8 record[96] = {};
      SetField<u32>(record, 0, s.gpu);
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopCreateObject(" + ctx + ", GPU " + std::to_string(s.gpu) + ")");
      const u32 result = table_.pfnXopCreateObject(context_, record);
      void* object = Field<void*>(record, 88);
      if (object) objects_.push_back(object);
      timeline_.Return(call, std::to_string(result) + (object ? ", " + Name(object, "object") : ""));
      return result;
    }
    case StepKind::kXopReleaseObject: {
      void* object = objects_.empty() ? nullptr : objects_.back();
      if (object) objects_.pop_back();
      u8 record[8] = {};
      SetField<void*>(record, 0, object);
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopDestroyCreatedObject(" + ctx + ", " + Name(object, "object") + ")");
      table_.pfnXopDestroyCreatedObject(context_, record);
      timeline_.Return(call, "done");
      return 0;
    }
    case StepKind::kXopCreateSync: {
      u8 record[24] = {};
      SetField<u32>(record, 0, s.value);
      SetField<u32>(record, 4, s.flag ? 1 : 0);
      const std::size_t call = timeline_.Call("runtime", "umdmux",
                                              "XopCreateSyncObject(" + ctx + ", Count " + std::to_string(s.value) + ")");
      const u32 result = table_.pfnXopCreateSyncObject(context_, record);
      void* sync = Field<void*>(record, 8);
      if (sync) syncObjects_.push_back(sync);
      timeline_.Return(call, std::to_string(result) + (sync ? ", " + Name(sync, "sync") : ""));
      return result;
    }
    default: {
      void* sync = syncObjects_.empty() ? nullptr : syncObjects_.back();
      if (sync) syncObjects_.pop_back();
      u8 record[8] = {};
      SetField<void*>(record, 0, sync);
      const std::size_t call = timeline_.Call("runtime", "umdmux", "XopDestroySyncObject(" + ctx + ", " + Name(sync, "sync") + ")");
      table_.pfnXopDestroySyncObject(context_, record);
      timeline_.Return(call, "done");
      return 0;
    }
  }
}

void Simulation::Check(const Step& s, u32 result, const std::vector<std::string>& kinds) {
  const std::string where = "step " + std::to_string(timeline_.CurrentStep()) + " (" + StepName(s.kind) + ", line " +
                            std::to_string(s.line) + "): ";
  auto check = [&](bool ok, const std::string& text) {
    timeline_.Expectation(text, ok);
    if (!ok) summary_.failures.push_back(where + text);
  };
  if (s.expect.result)
    check(*s.expect.result == result, "result " + ResultText(*s.expect.result) +
                                          (*s.expect.result == result ? "" : ", but it was " + ResultText(result)));
  if (s.expect.kernel)
    check(*s.expect.kernel == kinds, "kernel messages " + List(*s.expect.kernel) +
                                         (*s.expect.kernel == kinds ? "" : ", but they were " + List(kinds)));
  if (s.expect.held)
    check(*s.expect.held == held_, std::string(*s.expect.held ? "GPU held" : "GPU not held") +
                                       (*s.expect.held == held_ ? "" : held_ ? ", but it was held" : ", but it was not held"));
}

// ---- the simulator's own explanations ----

namespace {

// A 32-bit process on a 64-bit system reads the WOW64 list.
constexpr bool kWow64 = sizeof(void*) == 4;

// The element umdmux reads for a GPU of this role, or empty: a list ends at
// its first empty string.
std::string RegistryName(const std::optional<std::vector<std::string>>& names, u32 role) {
  const std::size_t element = role == 1 ? 1 : 0;
  if (!names) return std::string();
  for (std::size_t k = 0; k <= element; ++k)
    if (k >= names->size() || (*names)[k].empty()) return std::string();
  return (*names)[element];
}

}  // namespace

std::string Simulation::DriverChoice(u32 gpu, std::string* name) const {
  const char* value = kWow64 ? "D3DVendorNameWoW" : "D3DVendorName";
  const std::optional<std::vector<std::string>>& names = kWow64 ? d_.registry.vendorNamesWow : d_.registry.vendorNames;
  const u32 role = d_.gpus[gpu].role;
  const std::size_t element = role == 1 ? 1 : 0;
  const std::string own = RegistryName(names, role);
  if (!own.empty()) {
    *name = own.substr(0, 32);
    return "element " + std::to_string(element) + " of " + Quoted(value) + " (role " + std::to_string(role) + ")" +
           (own.size() > 32 ? ", cut to 32 characters" : "");
  }
  std::string current, from;
  for (u32 i = 0; i <= gpu; ++i) {
    const Gpu& g = d_.gpus[i];
    if (!RegistryName(names, g.role).empty()) continue;
    if (g.role == 0) {
      current = "qorumd64.dll";
      from = "the default for role 0";
    } else if (g.role == 1) {
      current = g.vendor == 0x1002 || g.vendor == 0x1022 ? "qorumd64.dll" : "igdumd64.dll";
      from = "the default for role 1 and vendor " + Hex(g.vendor);
    }
  }
  *name = current;
  const std::string missing = !names ? "no " + Quoted(value) + " value"
                                     : "no element " + std::to_string(element) + " in " + Quoted(value);
  if (current.empty()) return missing + ", and role 2 takes only a default chosen for an earlier GPU: none";
  if (role == 2) return missing + "; role 2 takes the default chosen before it, " + from;
  return missing + "; " + from;
}

void Simulation::ExplainOpen(const RuntimeAdapter& a, u32 result) {
  const u32 count = d_.topologyMode <= 1 ? 1 : static_cast<u32>(d_.gpus.size());
  if (d_.topologyMode <= 1 && d_.gpus.size() > 1)
    timeline_.Why("topology mode " + std::to_string(d_.topologyMode) + ": umdmux uses one GPU whatever the reply counts");
  std::vector<std::string> causes;
  for (u32 i = 0; i < count; ++i) {
    std::string name;
    const std::string why = DriverChoice(i, &name);
    if (name.empty()) {
      timeline_.Why("GPU " + std::to_string(i) + ": no driver name: " + why);
      causes.push_back("GPU " + std::to_string(i) + " has no driver name");
      continue;
    }
    std::string where;
    for (void* m : moduleOrder_)
      if (SameFile(win::BaseName(modulePaths_[m]), name)) where = modulePaths_[m];
    const DriverFile* file = nullptr;
    for (const DriverFile& f : d_.drivers)
      if (SameFile(win::BaseName(f.file), name) && f.file.find('\\') == std::string::npos) file = &f;
    choiceOf_[win::Lower(name)] = "GPU " + std::to_string(i) + ": " + why;
    timeline_.Why("GPU " + std::to_string(i) + ": " + Quoted(name) + ", " + why +
                  (where.empty() ? "; not loaded" : "; loaded from " + where));
    if (!file && where.empty())
      causes.push_back("no file " + Quoted(name) + " in the system directory " + systemDirectory_);
    else if (file && file->noEntry)
      causes.push_back(Quoted(name) + " has no OpenAdapter export");
    else if (file && file->openResult && i == a.gpu)
      causes.push_back("the OpenAdapter of " + Quoted(name) + " answered " + ResultText(file->openResult));
  }
  if (a.gpu >= count) causes.push_back("GPU " + std::to_string(a.gpu) + " is not below the GPU count " + std::to_string(count));
  if (a.number == 1) {
    if (!listedBy_.empty())
      timeline_.Why("the image " + Quoted(win::Lower(d_.process.image)) + " is listed by " + listedBy_ +
                    ": each device holds the GPU from its creation to its destruction");
    else if (d_.blacklistFile)
      timeline_.Why("the image " + Quoted(win::Lower(d_.process.image)) + " is listed by no pattern of the blacklist");
    if (win::Lower(d_.process.image) == "dwm.exe")
      timeline_.Why("the image is \"dwm.exe\", the desktop window manager: its primaries never hold the GPU");
  }
  if (result == 0) return;
  if (causes.empty()) causes.push_back("none found by the simulator");
  for (const std::string& c : causes) timeline_.Why("probable cause of " + ResultText(result) + ": " + c);
}

void Simulation::ExplainHold(bool hold) {
  const int step = timeline_.CurrentStep();
  const StepKind kind = step >= 1 ? d_.steps[static_cast<std::size_t>(step - 1)].kind : StepKind::kOpenAdapter;
  if (hold && !held_) {
    holdFrom_ = step;
    holdEvent_ = timeline_.Events().size() - 1;
  }
  if (!hold && held_) summary_.holds.push_back({holdFrom_, step, holdEvent_, timeline_.Events().size() - 1});
  held_ = hold;
  std::string why;
  if (kind == StepKind::kCreateDevice || kind == StepKind::kXopOpen)
    why = "hold: a device of a listed process was created (" + listedBy_ + ")";
  else if (kind == StepKind::kDestroyDevice)
    why = "release: a device of the listed process went away; the hold state is one for the whole adapter";
  else if (kind == StepKind::kCreateResource)
    why = "hold: the first primary of the adapter was created; the GPU is held while a primary lives";
  else if (kind == StepKind::kOpenResource)
    why = "hold: a full-screen open counts as a primary";
  else if (kind == StepKind::kDestroyResource)
    why = "release: the adapter's last primary was destroyed";
  else
    why = hold ? "hold" : "release";
  timeline_.Why(why);
}

void Simulation::Summarise() {
  for (void* m : moduleOrder_) {
    const std::string file = win::BaseName(modulePaths_[m]);
    const auto it = choiceOf_.find(win::Lower(file));
    summary_.drivers.push_back(file + " from " + modulePaths_[m] + (it == choiceOf_.end() ? "" : ": " + it->second));
    if (moduleLoads_[m] > 0) summary_.leftBehind.push_back("module " + modulePaths_[m] + " still loaded");
  }
  for (const auto& a : adapters_) {
    if (!a->driver || !a->record.hAdapter) continue;
    summary_.adapters.push_back(Name(a->record.hAdapter, "adapter") + ": GPU " + std::to_string(a->gpu) + " through " +
                                (a->xop ? "XopOpenAdapter9" : "OpenAdapter") + ", driver " +
                                win::BaseName(modulePaths_[a->driver->module]) + ", DriverVersion " +
                                Hex(a->record.DriverVersion) +
                                (a->closedAt ? ", closed in step " + std::to_string(a->closedAt) : ", never closed"));
    if (a->open) summary_.leftBehind.push_back(Name(a->record.hAdapter, "adapter") + " never closed");
  }
  for (const auto& d : devices_)
    if (d->live) summary_.leftBehind.push_back(Name(d->record.hDevice, "device") + " never destroyed");
  if (context_) summary_.leftBehind.push_back(Name(context_, "context") + " never destroyed");
  for (void* o : objects_) summary_.leftBehind.push_back(Name(o, "object") + " never released");
  for (void* o : syncObjects_) summary_.leftBehind.push_back(Name(o, "sync") + " never destroyed");
  if (held_) summary_.holds.push_back({holdFrom_, 0, holdEvent_, 0});
  for (const std::string& k : MessageKinds())
    if (messageCounts_.count(k)) summary_.messages.push_back({k, messageCounts_[k]});
}

void Simulation::Tidy() {
  if (context_) table_.pfnXopDestroyContext(context_);
  context_ = nullptr;
  for (auto& d : devices_)
    if (d->live && d->adapter->open) d->funcs.pfnDestroyDevice(d->record.hDevice);
  for (auto& a : adapters_)
    if (a->open) a->funcs.pfnCloseAdapter(a->record.hAdapter);
}

}  // namespace sim
}  // namespace umdmux
