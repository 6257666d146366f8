// XopCreateContext against whatever the drivers answer in
// XdxInitXopServices: its result, the Version it writes back, the entries it
// leaves null; with devices whose adapter has no driver module for their GPU
// or a driver without the export, where the kernel companion did or did not
// ask cross-adapter services of that position. The oracle walks the binding
// rules position by position and names every driver call they make.
//
// Input: a control byte (bit 0 no memory for the context), the client's
// GpuCount (a byte, modulo 10), per position the GPU of its device (a byte,
// modulo 8), then per GPU k a byte (bits 0-1 its driver module: none, with
// the export, without it, with it; bit 2 GpuXopRequired of position k; bit 3
// the driver writes Version; bit 4 the driver fails), the Version it writes,
// its failure code (u32s) and the entries it leaves null (a u64 mask), and
// last the client's 64 bytes of ClientData.
#include <cstring>
#include <utility>

#include "adapter/proxy_adapter.h"
#include "fuzz/fuzz_input.h"
#include "fuzz_targets.h"
#include "platform/host_machine.h"
#include "platform/memory.h"
#include "platform/os.h"
#include "xop/xop_context.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop_bind {
namespace {

constexpr u32 kEntries = 64;
// The init request: a u32 version, 64 bytes of ClientData, the table's
// address (8-aligned on x64) and the u32 position.
constexpr bool kX64 = sizeof(void*) == 8;
constexpr u32 kRequestBytes = kX64 ? 272 : 264;
constexpr u32 kTableAt = kX64 ? 72 : 68;
constexpr u32 kPositionAt = kX64 ? 80 : 72;
constexpr u32 kAskedVersion = 0x10003;
constexpr u32 kVersionWithEntry12 = 0x10001;
constexpr u32 kBindingFailed = 3;

// What driver k answers and what it saw.
struct DriverPlan {
  bool writesVersion;
  u32 version;
  u32 result;
  u64 nullEntries;
};

struct InitCall {
  u32 driver;
  HANDLE device;
  u8 request[kRequestBytes];
  bool tableEmpty;  // every entry of pTable was null when the driver got it
};

constexpr u32 kMaxCalls = kMaxGpus;
DriverPlan plans[kMaxGpus];
InitCall calls[kMaxCalls];
u32 callCount;

u32 UMDMUX_APIENTRY EntryThatIsNeverCalled(HANDLE, void*) { return 0xDEAD; }

template <u32 K>
u32 UMDMUX_APIENTRY Init(HANDLE device, XopInitRequest* request) {
  if (callCount < kMaxCalls) {
    InitCall& call = calls[callCount];
    call.driver = K;
    call.device = device;
    std::memcpy(call.request, request, kRequestBytes);
    call.tableEmpty = true;
    for (u32 e = 0; e < kEntries; ++e) call.tableEmpty = call.tableEmpty && !request->pTable->Entries[e];
  }
  ++callCount;
  const DriverPlan& plan = plans[K];
  for (u32 e = 0; e < kEntries; ++e)
    request->pTable->Entries[e] = (plan.nullEntries >> e & 1) ? nullptr : &EntryThatIsNeverCalled;
  if (plan.writesVersion) request->Version = plan.version;
  return plan.result;
}

struct Modules {
  host::ModuleDef withExport[kMaxGpus];
  host::ModuleDef withoutExport;
  std::string paths[kMaxGpus][2];
};

template <std::size_t... K>
void AddExports(host::ModuleDef* defs, std::index_sequence<K...>) {
  ((defs[K].exports["XdxInitXopServices"] = reinterpret_cast<void*>(&Init<static_cast<u32>(K)>)), ...);
}

const Modules& TheModules() {
  static const Modules modules = [] {
    Modules m;
    AddExports(m.withExport, std::make_index_sequence<kMaxGpus>());
    m.withoutExport.exports["OpenAdapter"] = reinterpret_cast<void*>(&EntryThatIsNeverCalled);
    for (u32 k = 0; k < kMaxGpus; ++k) {
      m.paths[k][0] = "C:\\Drivers\\xop" + std::to_string(k) + ".dll";
      m.paths[k][1] = "C:\\Drivers\\plain" + std::to_string(k) + ".dll";
    }
    return m;
  }();
  return modules;
}

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::Verdict v;
  const u8 control = in.U8();
  const u32 gpuCount = in.U8() % 10;
  u32 gpuOf[kMaxGpus];
  for (u32& g : gpuOf) g = in.U8() % kMaxGpus;
  u8 moduleKind[kMaxGpus];
  bool required[kMaxGpus];
  for (u32 k = 0; k < kMaxGpus; ++k) {
    const u8 b = in.U8();
    moduleKind[k] = b & 3;
    required[k] = b & 4;
    plans[k].writesVersion = b & 8;
    plans[k].version = in.U32();
    const u32 failure = in.U32();
    plans[k].result = (b & 16) ? (failure ? failure : 1) : 0;
    plans[k].nullEntries = in.U64();
  }
  u8 clientData[64];
  std::memset(clientData, 0, sizeof clientData);
  in.Bytes(clientData, sizeof clientData);

  const Modules& modules = TheModules();
  const D3DDDI_ADAPTERCALLBACKS callbacks = {};
  auto* adapter = mem::New<ProxyAdapter>(nullptr, D3D_UMD_INTERFACE_VERSION_WIN7, &callbacks);
  if (!v.Check(adapter != nullptr, "no adapter object")) return v.Result();
  for (u32 k = 0; k < kMaxGpus; ++k) {
    adapter->GpuXopRequired[k] = required[k] ? 1 : 0;
    if (moduleKind[k] == 0) continue;
    const bool exports = moduleKind[k] != 2;
    const std::string& path = modules.paths[k][exports ? 0 : 1];
    host::SetModule(path, exports ? &modules.withExport[k] : &modules.withoutExport);
    adapter->DriverModules[k] = os::LoadModule(path.c_str());
  }
  ProxyDevice devices[kMaxGpus];
  HANDLE handles[kMaxGpus];
  for (u32 i = 0; i < kMaxGpus; ++i) {
    devices[i].Adapter = adapter;
    devices[i].GpuIndex = gpuOf[i];
    devices[i].DriverDevice = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xD5000 + 0x10 * i));
    handles[i] = &devices[i];
  }
  callCount = 0;

  XopServiceTable table = {};
  FillServiceTable(&table);
  XopCreateContextArgs args = {};
  std::memcpy(args.ClientData, clientData, sizeof clientData);
  args.GpuCount = gpuCount;
  args.pDevices = handles;
  args.Context = reinterpret_cast<XopContextHandle>(static_cast<std::uintptr_t>(0x5A5A));
  const u64 live = host::LiveAllocations();
  host::FailAllocation((control & 1) ? 1 : 0);
  const u32 code = table.pfnXopCreateContext(&args);
  host::FailAllocation(0);

  // The rules, position by position, over the driver calls they make.
  bool bound = !(control & 1) && gpuCount >= 1 && gpuCount <= kMaxGpus;
  bool callsAsRuled = true;
  bool exported[kMaxGpus] = {};
  u32 expectedCalls = 0;
  for (u32 i = 0; bound && i < gpuCount; ++i) {
    const u32 k = gpuOf[i];
    if (moduleKind[k] == 0) {
      bound = false;
    } else if (moduleKind[k] == 2) {
      bound = !required[i];
    } else {
      exported[i] = true;
      if (expectedCalls < callCount && expectedCalls < kMaxCalls) {
        const InitCall& call = calls[expectedCalls];
        u8 request[kRequestBytes] = {};
        WriteU32(request, 0, kAskedVersion);
        std::memcpy(request + 4, clientData, sizeof clientData);
        std::memcpy(request + kTableAt, call.request + kTableAt, sizeof(void*));
        WriteU32(request, kPositionAt, i);
        callsAsRuled = callsAsRuled && call.driver == k && call.device == devices[i].DriverDevice &&
                       std::memcmp(call.request, request, kRequestBytes) == 0 && call.tableEmpty &&
                       ReadPointer<void>(call.request, kTableAt) != nullptr;
      }
      ++expectedCalls;
      const DriverPlan& plan = plans[k];
      const u32 version = plan.writesVersion ? plan.version : kAskedVersion;
      const u64 mandatoryMask = (u64{1} << (version >= kVersionWithEntry12 ? 13 : 12)) - 1;
      bound = plan.result == 0 && (plan.nullEntries & mandatoryMask) == 0;
    }
  }
  v.Check(code == (bound ? kXopOk : kBindingFailed), [&] {
    return "code " + std::to_string(code) + ", expected " + std::to_string(bound ? kXopOk : kBindingFailed);
  });
  v.Check(callCount == expectedCalls,
          [&] { return std::to_string(callCount) + " drivers asked, expected " + std::to_string(expectedCalls); });
  v.Check(callsAsRuled, "a driver was not asked as the rules say (device, Version, ClientData, position, table)");
  XopContext* context = ContextFromHandle(args.Context);
  if (!bound) {
    v.Check(context == nullptr, "a failed binding left a context");
    v.Check(host::LiveAllocations() == live, "a failed binding left memory");
  } else if (v.Check(context != nullptr, "no context")) {
    v.Check(context->GpuCount == gpuCount, "the context's GpuCount");
    u32 call = 0;
    for (u32 i = 0; i < gpuCount; ++i) {
      v.Check(context->Devices[i] == &devices[i], "a device of the context is not the client's");
      const XopDriverTable& t = context->DriverTables[i];
      if (exported[i] && call < kMaxCalls)
        v.Check(ReadPointer<void>(calls[call++].request, kTableAt) == &t, "the driver did not fill its own position's table");
      for (u32 e = 0; e < kEntries; ++e) {
        const XopDriverEntry want =
            exported[i] && !(plans[gpuOf[i]].nullEntries >> e & 1) ? &EntryThatIsNeverCalled : nullptr;
        v.Check(t.Entries[e] == want, [&] {
          return "entry " + std::to_string(e) + " of position " + std::to_string(i) + " is not the driver's";
        });
      }
    }
    table.pfnXopDestroyContext(args.Context);
  }
  for (void*& module : adapter->DriverModules) {
    if (module) os::ReleaseModule(module);
    module = nullptr;
  }
  mem::Delete(adapter);
  v.CheckHostClean("after the binding");
  return v.Result();
}

}  // namespace fuzz_xop_bind
}  // namespace umdmux
