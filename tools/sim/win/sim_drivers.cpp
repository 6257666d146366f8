// The simulation as the GPUs' vendor drivers: what the driver DLLs hand
// over (OpenAdapter, XdxInitXopServices, their loads and unloads), the
// adapter and device functions umdmux forwards to, the cross-adapter entries.
#include <algorithm>
#include <type_traits>
#include <utility>

#include "adapter/adapter_info.h"
#include "core/levels.h"
#include "platform/ddi_levels.h"
#include "vendor/vendor_contract.h"
#include "win/sim_internal.h"

namespace umdmux {
namespace sim {

namespace {

// Plays the vendor drivers that umdmux loads and records each crossing in the timeline. The driver
// DLLs come in through the host table, and opening an adapter hands back a further table of
// functions, whose device creation hands back the device functions. The handles given out are the
// addresses of DriverAdapter and DriverDevice objects, which the plain functions cast back before
// they forward to the active Simulation. A load event is expected first, since it stores the
// module's path; then the adapter is opened, and devices are created from it.
HRESULT UMDMUX_APIENTRY DrvGetCaps(HANDLE a, const D3DDDIARG_GETCAPS* caps) {
  return Active()->DriverGetCaps(static_cast<DriverAdapter*>(a), caps);
}
HRESULT UMDMUX_APIENTRY DrvCreateDevice(HANDLE a, D3DDDIARG_CREATEDEVICE* create) {
  return Active()->DriverCreateDevice(static_cast<DriverAdapter*>(a), create);
}
HRESULT UMDMUX_APIENTRY DrvCloseAdapter(HANDLE a) { return Active()->DriverCloseAdapter(static_cast<DriverAdapter*>(a)); }

// Widens one argument of a device function to 64 bits, so that functions of different signatures
// can share one handler. Pointers go through an integer of their own size and can be cast back, as
// Arg does.
template <typename T>
u64 Bits(T value) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<std::uintptr_t>(value);
  else
    return static_cast<u64>(value);
}

template <u32 Slot, auto Member>
struct DrvFunc;
// Takes the return and argument types from the table member itself, so Fn has exactly the type of
// that entry and fits the table without a cast.
template <u32 Slot, typename R, typename... Args, R(UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...)>
struct DrvFunc<Slot, Member> {
  static R UMDMUX_APIENTRY Fn(HANDLE device, Args... args) {
    // The extra 0 keeps the array from being empty for a function that takes only the device. The
    // count passed on leaves it out.
    const u64 bits[] = {Bits(args)..., 0};
    const HRESULT result =
        Active()->DriverDeviceFunc(Slot, Name(), static_cast<DriverDevice*>(device), bits, sizeof...(Args));
    // Entries that return nothing still go through the handler, and its result is dropped.
    if constexpr (!std::is_void_v<R>) return result;
  }
  static const char* Name();
};
// Gives each slot's function the member's name as text, for the timeline. These specializations
// have to stand before the table below, which uses the functions.
#define SIM_FUNC_NAME(slot, member, returns, prototype)                                   \
  template <>                                                                          \
  const char* DrvFunc<slot, &D3DDDI_DEVICEFUNCS::member>::Name() {                     \
    return #member;                                                                    \
  }
// The same list later fills the table by position, so its order has to be the order of the members
// in D3DDDI_DEVICEFUNCS.
UMDMUX_DEVICE_FUNCS(SIM_FUNC_NAME)
#undef SIM_FUNC_NAME

const D3DDDI_DEVICEFUNCS kDriverDeviceFuncs = {
#define SIM_DRIVER_FUNC(slot, member, returns, prototype) &DrvFunc<slot, &D3DDDI_DEVICEFUNCS::member>::Fn,
    UMDMUX_DEVICE_FUNCS(SIM_DRIVER_FUNC)
#undef SIM_DRIVER_FUNC
};

// A call through the table does not say which entry was used, so each entry is its own function
// with the number K built in.
template <u32 K>
u32 UMDMUX_APIENTRY DrvXopEntry(HANDLE device, void* request) {
  return Active()->DriverXopEntry(K, static_cast<DriverDevice*>(device), request);
}
template <std::size_t... K>
void FillXopTable(XopDriverEntry* table, std::index_sequence<K...>) {
  ((table[K] = &DrvXopEntry<K>), ...);
}

// The host functions can be called while no simulation is active, so they check for it and report
// failure. The Drv functions above do not check: they need the simulation that gave out their
// handles to be active still.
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

}  // namespace

}  // namespace sim
}  // namespace umdmux

// Answers null while no simulation is active. The driver DLL asks anew on each call and treats
// null as having no host: its OpenAdapter then returns E_FAIL.
extern "C" __declspec(dllexport) const umdmux::sim::DriverHost* UMDMUX_APIENTRY UmdmuxSimDriverHost() {
  return umdmux::sim::Active() ? &umdmux::sim::kDriverHost : nullptr;
}

namespace umdmux {
namespace sim {

void Simulation::ModuleEvent(void* module, bool attached) {
  if (attached) {
    // Refreshed on each load, because Windows can give the same handle to another file later. The
    // entry stays after an unload.
    modulePaths_[module] = win::ModulePath(module);
    // Has to run before the count below creates the entry. Counts are not erased on unload, so
    // load, unload, load leaves the module once in moduleOrder_, twice in loads_, and with a count
    // of 1.
    if (!moduleLoads_.count(module)) moduleOrder_.push_back(module);
    loads_.push_back(modulePaths_[module]);
  }
  moduleLoads_[module] += attached ? 1 : -1;
}

HRESULT Simulation::DriverOpenAdapter(void* module, D3DDDIARG_OPENADAPTER* record) {
  auto owned = std::make_unique<DriverAdapter>();
  // The object does not move when its owner goes into the vector, so this pointer stays good and
  // can serve as the driver's handle.
  DriverAdapter* a = owned.get();
  driverAdapters_.push_back(std::move(owned));
  a->module = module;
  // Kept now, because a successful open overwrites the record's handle with the driver's own.
  a->proxyAdapter = record->hAdapter;
  if (record->pAdapterCallbacks) a->callbacks = *record->pAdapterCallbacks;
  // Falls back on asking for the path when no load event has stored it.
  const std::string file = win::BaseName(modulePaths_.count(module) ? modulePaths_[module] : win::ModulePath(module));
  // Files are matched by name without folder. If several entries match, the last one wins; if none
  // does, the defaults below apply: the Windows 7 level and a successful open.
  for (const DriverFile& f : d_.drivers)
    if (SameFile(win::BaseName(f.file), file)) a->file = &f;
  // A provisional lane, numbered by adapter, that serves until the reply tells which GPU this is.
  a->lane = "driver@" + std::to_string(driverAdapters_.size());
  a->toldVersion = record->Version;
  stepVersion_ = record->Version;
  a->answeredVersion = a->file ? a->file->driverVersion : D3D_UMD_INTERFACE_VERSION_WIN7;
  // A driver reads the adapter callbacks both its own level and the one it
  // was told have.
  const u32 read = std::min(WidthsOf(a->toldVersion).adapterCallbacks, WidthsOf(a->answeredVersion).adapterCallbacks);
  if (record->pAdapterCallbacks) CopyTableEntries(&a->callbacks, record->pAdapterCallbacks, read);
  // Recorded before the driver's query, so that the query appears nested inside the open.
  const std::size_t call = timeline_.Call("umdmux", a->lane,
                                          "OpenAdapter(" + Name(record->hAdapter, "adapter") + ", Interface " +
                                              std::to_string(record->Interface) + ", Version " + Hex(record->Version) + ") of " + file);
  // As a real driver does: it asks the kernel companion for its own GPU's
  // record, and learns which GPU it drives; from WDDM 2.4 on through
  // pfnQueryAdapterInfoCb2 where it has one.
  std::vector<u8> block(kGpuInfoBlockSize, 0);
  const std::string adapter = Name(record->hAdapter, "adapter");
  // Stays a failure if the callback is missing, so that case ends in the note that the GPU is not
  // known.
  HRESULT asked = E_FAIL;
  std::size_t query = 0;
  if (a->answeredVersion >= D3D_UMD_INTERFACE_VERSION_WDDM2_4 && a->callbacks.pfnQueryAdapterInfoCb2) {
    const D3DDDICB_QUERYADAPTERINFO2 q = {kQueryAdapterTypeDriverPrivate, block.data(), kGpuInfoBlockSize};
    query = timeline_.Call(a->lane, "umdmux",
                           "pfnQueryAdapterInfoCb2(" + adapter + ", QueryType " + std::to_string(q.QueryType) + ", 608 bytes)");
    asked = a->callbacks.pfnQueryAdapterInfoCb2(record->hAdapter, &q);
  } else {
    D3DDDICB_QUERYADAPTERINFO q = {block.data(), kGpuInfoBlockSize};
    query = timeline_.Call(a->lane, "umdmux", "pfnQueryAdapterInfoCb(" + adapter + ", 608 bytes)");
    if (a->callbacks.pfnQueryAdapterInfoCb) asked = a->callbacks.pfnQueryAdapterInfoCb(record->hAdapter, &q);
  }
  timeline_.Return(query, Hr(static_cast<u32>(asked)));
  // Tags count from 1, so tag 1 is GPU 0. The block starts zeroed, and a reply that writes no tag
  // therefore reads as 0 and is turned down below.
  const u32 tag = ReadU32(block.data(), kSimGpuTag);
  // The length is capped one short of the field, so a name without a terminator cannot run into
  // the data after it.
  std::string gpuName(reinterpret_cast<const char*>(&block[kBlkGpuName]), strnlen(reinterpret_cast<const char*>(&block[kBlkGpuName]), kGpuNameSize - 1));
  if (asked == S_OK && tag >= 1 && tag <= d_.gpus.size()) {
    a->gpu = static_cast<int>(tag - 1);
    const std::string lane = "gpu" + std::to_string(a->gpu);
    // Moves what was recorded under the provisional lane, the open call included, to the GPU's
    // lane. The adapter's own lane has to change with it, or later calls would go to the old one.
    timeline_.RenameLane(a->lane, lane);
    a->lane = lane;
    const bool renamed = gpuName != d_.gpus[static_cast<std::size_t>(a->gpu)].name;
    timeline_.Note(lane + "'s driver received its own GPU's record: GpuName " + Quoted(gpuName) +
                   (renamed ? " (topology mode 2: umdmux gives every GPU the name of GPU 0)" : ""));
  } else {
    timeline_.Note("the driver could not tell its GPU from the reply");
  }
  u32 result = a->file ? a->file->openResult : 0;
  a->openStep = timeline_.CurrentStep();
  a->openResult = result;
  // A refused open leaves the caller's record as it came. The adapter object is kept either way,
  // with the step and the result of the attempt.
  if (result == 0) {
    record->hAdapter = a;
    record->DriverVersion = a->answeredVersion;
    *record->pAdapterFuncs = D3DDDI_ADAPTERFUNCS{&DrvGetCaps, &DrvCreateDevice, &DrvCloseAdapter};
  }
  timeline_.Return(call, Hr(result, result ? Outputs()
                                            : Outputs{{"hAdapter", Name(a, a->lane + "-adapter")},
                                                      {"DriverVersion", Hex(a->answeredVersion)}}));
  return static_cast<HRESULT>(result);
}

// Reads only the type, for the timeline, and reports success without writing to the caller's data.
HRESULT Simulation::DriverGetCaps(DriverAdapter* a, const D3DDDIARG_GETCAPS* caps) {
  const std::size_t call =
      timeline_.Call("umdmux", DriverLane(a), "pfnGetCaps(" + Name(a, "adapter") + ", Type " + std::to_string(caps->Type) + ")");
  timeline_.Return(call, Hr(0));
  return S_OK;
}

HRESULT Simulation::DriverCreateDevice(DriverAdapter* a, D3DDDIARG_CREATEDEVICE* create) {
  const std::size_t call = timeline_.Call("umdmux", DriverLane(a),
                                          "pfnCreateDevice(" + Name(a, "adapter") + ", " + Name(create->hDevice, "device") +
                                              ", Version " + Hex(create->Version) + ")");
  stepVersion_ = create->Version;
  // A failure set for this driver file returns before a device object exists, so the caller's
  // handle and function table stay untouched.
  const u32 result = a->file ? a->file->createResult : 0;
  if (result) {
    timeline_.Return(call, Hr(result));
    return static_cast<HRESULT>(result);
  }
  auto owned = std::make_unique<DriverDevice>();
  DriverDevice* dd = owned.get();
  driverDevices_.push_back(std::move(owned));
  dd->adapter = a;
  // Has to be read before the handle is replaced by the driver's own further down.
  dd->proxyDevice = create->hDevice;
  // Built for its level, the driver fills every entry of that level's table
  // and reads the callbacks both its level and the one it was told have.
  const TableWidths built = WidthsOf(a->answeredVersion), told = WidthsOf(create->Version);
  // The smaller width rules: a driver built for 60 callbacks and told of a level with 50 reads 50.
  const u32 read = std::min(built.deviceCallbacks, told.deviceCallbacks);
  if (create->pCallbacks) CopyTableEntries(&dd->callbacks, create->pCallbacks, read);
  u32 found = 0;
  // Walks the copied table as plain pointers and counts those that are not null, so the timeline
  // can report, say, 48 of 50.
  for (u32 k = 0; k < read; ++k) found += Field<void*>(&dd->callbacks, k * kTableEntrySize) != nullptr;
  const u32 filled = built.deviceFuncs;
  CopyTableEntries(create->pDeviceFuncs, &kDriverDeviceFuncs, filled);
  create->hDevice = dd;
  timeline_.Return(call, Hr(0, {{"hDevice", Name(dd, a->lane + "-device")},
                                {"filled", std::to_string(filled) + " device functions"},
                                {"found", std::to_string(found) + " of " + std::to_string(read) + " device callbacks"}}));
  return S_OK;
}

// Only records the call. The adapter object stays in driverAdapters_, so pointers to it held by
// its devices remain valid.
HRESULT Simulation::DriverCloseAdapter(DriverAdapter* a) {
  const std::size_t call = timeline_.Call("umdmux", DriverLane(a), "pfnCloseAdapter(" + Name(a, "adapter") + ")");
  timeline_.Return(call, Hr(0));
  return S_OK;
}

namespace {

// Takes the first argument after the device as a pointer. Callers check argc first: with no
// arguments, args[0] is the filler 0 and the result would be null.
template <typename T>
T* Arg(const u64* args) {
  return reinterpret_cast<T*>(static_cast<std::uintptr_t>(args[0]));
}

// pfnCreateResource and pfnCreateResource2: the record's Flags, and the
// driver's handle for the new resource.
template <typename Record>
void Created(Record* r, HANDLE made, std::string* text) {
  if (r->Flags & kResourceFlagPrimary) *text += ", primary";
  r->hResource = made;
}

}  // namespace

// One handler for the whole device table. The slots named below add details to the recorded text,
// and those that make a resource also write a handle; any other slot is recorded with its name and
// device and succeeds.
HRESULT Simulation::DriverDeviceFunc(u32 slot, const char* name, DriverDevice* d, const u64* args, u32 argc) {
  std::string text = std::string(name) + "(" + Name(d, "device");
  HANDLE made = nullptr;
  Outputs outputs;
  // A made-up handle, not an address: 0x10020 while resources_ is empty, 0x10040 once it holds
  // one. It moves on only as resources_ grows, which this function does not do itself.
  const HANDLE next = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0x10000 + 0x20 * (resources_.size() + 1)));
  if (slot == SlotOf<&D3DDDI_DEVICEFUNCS::pfnCreateResource>::value && argc >= 1) {
    // Setting made here is what adds the handle to the outputs below; for calls that create
    // nothing it stays null.
    Created(Arg<D3DDDIARG_CREATERESOURCE>(args), made = next, &text);
  } else if (slot == SlotOf<&D3DDDI_DEVICEFUNCS::pfnCreateResource2>::value && argc >= 1) {
    Created(Arg<D3DDDIARG_CREATERESOURCE2>(args), made = next, &text);
  } else if (slot == SlotOf<&D3DDDI_DEVICEFUNCS::pfnPresent1>::value && argc >= 1) {
    auto* p = Arg<D3DDDIARG_PRESENT1>(args);
    const auto* sources = static_cast<const D3DDDIARG_PRESENTSURFACE*>(p->phSrcResources);
    // Names the first source only, and none when the count is 0 or the array is null.
    text += ", " + std::to_string(p->SrcResources) + " source" +
            (sources && p->SrcResources ? " " + Name(sources[0].hResource, "resource") : std::string()) +
            (p->Flags & kPresentFlagFlip ? ", Flip" : "");
    // Its answer, where its level has the field: how many buffers it keeps.
    if (d && d->adapter->answeredVersion >= D3D_UMD_INTERFACE_VERSION_WDDM2_1_2) {
      // Written only behind the level check, because on older levels the record ends before this
      // field and the write would land outside it.
      p->BackBufferMultiplicity = kSimBackBuffers;
      outputs.push_back({"BackBufferMultiplicity", std::to_string(kSimBackBuffers)});
    }
  } else if (slot == SlotOf<&D3DDDI_DEVICEFUNCS::pfnOpenResource>::value && argc >= 1) {
    auto* o = Arg<D3DDDIARG_OPENRESOURCE>(args);
    text += ", " + std::to_string(o->PrivateDriverDataSize) + " bytes of private data" +
            (o->Flags & kOpenResourceFlagFullscreen ? ", fullscreen" : "");
    o->hResource = made = next;
  } else if (slot == SlotOf<&D3DDDI_DEVICEFUNCS::pfnDestroyResource>::value && argc >= 1) {
    text += ", " + Name(reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(args[0])), "resource");
  }
  if (made) outputs.push_back({"hResource", Name(made, "resource")});
  // The text gains its details in the branches above, so the call can be recorded only once they
  // are done.
  const std::size_t call = timeline_.Call("umdmux", DriverLane(d ? d->adapter : nullptr), text + ")");
  timeline_.Return(call, Hr(0, outputs));
  return S_OK;
}

u32 Simulation::DriverInitXop(void* module, HANDLE driverDevice, void* request) {
  auto* init = static_cast<XopInitRequest*>(request);
  auto* d = static_cast<DriverDevice*>(driverDevice);
  const std::size_t call = timeline_.Call(
      "umdmux", DriverLane(d ? d->adapter : nullptr),
      "XdxInitXopServices(" + Name(d, "device") + ", Version " + Hex(init->Version) + ", GpuIndex " +
          std::to_string(init->GpuIndex) + ") of " + win::BaseName(win::ModulePath(module)));
  // Fills the caller's table with one function per entry number, each leading back to
  // DriverXopEntry.
  FillXopTable(init->pTable->Entries, std::make_index_sequence<kXopDriverEntryCount>());
  timeline_.Return(call, ServiceCode(0));
  return 0;
}

// Handles the entries that register, create or release an object, and records the rest by number
// alone. Every entry reports success.
u32 Simulation::DriverXopEntry(u32 entry, DriverDevice* d, void* request) {
  std::string text = "entry " + std::to_string(entry) + "(" + Name(d, "device");
  if (entry == kXopEntryRegisterSync) {
    auto* r = static_cast<XopRegisterSyncRequest*>(request);
    // The handle is made from the count before it is raised: 0x7001 at count 0, then 0x7002.
    // Created objects have a counter of their own and start at 0x8001.
    r->GpuHandle = 0x7001 + counters_["registered"]++;
    text += ", register sync object " + std::to_string(r->SyncHandle);
  } else if (entry == kXopEntryUnregisterSync) {
    // Only the low 32 bits are shown; the request itself is not changed.
    text += ", unregister " + Hex(static_cast<u32>(static_cast<XopHandleRequest*>(request)->Handle));
  } else if (entry == kXopEntryCreateObject) {
    static_cast<XopCreateObjectRequest*>(request)->Handle = 0x8001 + counters_["created"]++;
    text += ", create object";
  } else if (entry == kXopEntryDestroyCreated) {
    text += ", destroy object " + Hex(static_cast<u32>(static_cast<XopHandleRequest*>(request)->Handle));
  }
  const std::size_t call = timeline_.Call("umdmux", DriverLane(d ? d->adapter : nullptr), text + ")");
  timeline_.Return(call, ServiceCode(0));
  return 0;
}

}  // namespace sim
}  // namespace umdmux
