/*
 * Stands in for both neighbours of a context under fuzzing: the drivers behind its tables and the
 * runtime behind its devices. Each driver entry logs the request, then answers from code, reply
 * and registered; the two synchronization callbacks log into runtimeCalls. All of them are static
 * functions, so they find the shared state through Get(). Start has to run before each input,
 * since it restores entries removed by DropEntry and clears answers and counters.
 */
#include "fuzz/xop/wide_rig.h"

#include <cstring>
#include <utility>

#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop {
namespace {

constexpr std::uintptr_t kDriverDeviceBase = 0xD0D000;
constexpr std::uintptr_t kRuntimeDevice = 0x5EED00;

}  // namespace

WideRig& WideRig::Get() {
  static WideRig rig;
  return rig;
}

WideRig::WideRig() {
  FillServiceTable(&table_);
  FillTables(std::make_index_sequence<kEntryCount>());
  for (u32 g = 0; g < kMaxGpus; ++g) {
    devices_[g].DriverDevice = reinterpret_cast<HANDLE>(kDriverDeviceBase + g);
    devices_[g].RuntimeDevice = reinterpret_cast<HANDLE>(kRuntimeDevice + g);
    devices_[g].GpuIndex = g;
    devices_[g].RuntimeCallbacks.pfnCreateSynchronizationObjectCb = &CreateSync;
    devices_[g].RuntimeCallbacks.pfnDestroySynchronizationObjectCb = &DestroySync;
    context_.Devices[g] = &devices_[g];
  }
}

template <std::size_t... K>
void WideRig::FillTables(std::index_sequence<K...>) {
  ((full_.Entries[K] = &Entry<static_cast<u32>(K)>), ...);
}

XopContext* WideRig::Start(u32 gpuCount) {
  context_.GpuCount = gpuCount;
  for (u32 g = 0; g < kMaxGpus; ++g) context_.DriverTables[g] = full_;
  std::memset(code, 0, sizeof code);
  std::memset(reply, 0, sizeof reply);
  std::memset(registered, 0, sizeof registered);
  createResult = S_OK;
  syncHandle = 0;
  // Only the counts restart, so log slots at or past them still hold calls of earlier inputs.
  callCount = runtimeCallCount = 0;
  return &context_;
}

template <u32 K>
u32 UMDMUX_APIENTRY WideRig::Entry(HANDLE device, void* request) {
  WideRig& rig = Get();
  // 0xD0D003 gives GPU 3. A handle below the base, such as a runtime device, wraps to a huge
  // number and fails the range check.
  const u32 gpu = static_cast<u32>(reinterpret_cast<std::uintptr_t>(device) - kDriverDeviceBase);
  if (gpu >= kMaxGpus) return 0xBADD0;  // not a device of the context: the verdict sees the code
  u8* bytes = static_cast<u8*>(request);
  const u32 size = kContractRequestBytes[K];
  if (rig.callCount < kCallLog) {
    EntryCall& call = rig.calls[rig.callCount];
    call.gpu = gpu;
    call.entry = K;
    std::memcpy(call.request, bytes, size);
    std::memset(call.request + size, 0, kMaxRequest - size);
  }
  ++rig.callCount;
  // Runs after the log copy, which keeps what the caller sent. A reply of 5 writes 5, 6, 7 and so
  // on, wrapping after 255.
  if (rig.reply[gpu][K])
    for (u32 i = 0; i < size; ++i) bytes[i] = static_cast<u8>(rig.reply[gpu][K] + i);
  if (K == 2) WriteU64(bytes, 8, rig.registered[gpu]);
  return rig.code[gpu][K];
}

HRESULT UMDMUX_APIENTRY WideRig::CreateSync(HANDLE device, D3DDDICB_CREATESYNCHRONIZATIONOBJECT* record) {
  WideRig& rig = Get();
  if (rig.runtimeCallCount < 4) {
    RuntimeCall& call = rig.runtimeCalls[rig.runtimeCallCount];
    call.index = 16;
    call.device = device;
    std::memcpy(call.record, record, sizeof call.record);
  }
  ++rig.runtimeCallCount;
  record->hSyncObject = rig.syncHandle;
  return rig.createResult;
}

HRESULT UMDMUX_APIENTRY WideRig::DestroySync(HANDLE device, const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT* record) {
  WideRig& rig = Get();
  if (rig.runtimeCallCount < 4) {
    RuntimeCall& call = rig.runtimeCalls[rig.runtimeCallCount];
    call.index = 17;
    call.device = device;
    std::memset(call.record, 0, sizeof call.record);
    std::memcpy(call.record, record, 4);
  }
  ++rig.runtimeCallCount;
  return S_OK;
}

}  // namespace fuzz_xop
}  // namespace umdmux
