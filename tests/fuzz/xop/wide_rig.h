// What the cross-adapter fuzz bodies of forwards and synchronization objects
// share: a context of up to eight GPUs over devices of its own, whose driver
// entries record every call and answer as the input says. Built once and
// reused across inputs: it owns no simulated memory, so host::Reset between
// inputs leaves it whole.
#pragma once

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_input.h"
#include "umdmux/xop.h"
#include "xop/xop_context.h"

namespace umdmux {
namespace fuzz_xop {

constexpr u32 kEntryCount = 64;
constexpr u32 kMaxRequest = 1280;
constexpr u32 kCallLog = 32;

// Request bytes per driver entry, as the cross-adapter contract fixes them.
constexpr u32 kContractRequestBytes[kEntryCount] = {
    216, 192, 208, 200, 200, 200, 280, 232, 224, 200, 200, 256, 208, 232, 200, 208, 224, 200, 200,  208, 208, 192,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,    0,   0,   0,
    0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   1280, 216};

struct EntryCall {
  u32 gpu, entry;
  u8 request[kMaxRequest];  // as the driver received it, zeros past its size
};

// A runtime synchronization callback as it was called.
struct RuntimeCall {
  u32 index;  // 16 create, 17 destroy
  HANDLE device;
  u8 record[72];
};

class WideRig {
 public:
  static WideRig& Get();

  // Before an input: gpuCount GPUs, every entry present and answering 0.
  XopContext* Start(u32 gpuCount);
  XopContextHandle Handle() { return HandleOfContext(&context_); }
  void DropEntry(u32 gpu, u32 entry) { context_.DriverTables[gpu].Entries[entry] = nullptr; }
  HANDLE DriverDevice(u32 gpu) const { return devices_[gpu].DriverDevice; }
  HANDLE RuntimeDevice() const { return devices_[0].RuntimeDevice; }
  // Slot s of the service table, by position.
  void* Service(u32 slot) const { return reinterpret_cast<void* const*>(&table_)[slot]; }

  // The drivers' answers.
  u32 code[kMaxGpus][kEntryCount];
  u8 reply[kMaxGpus][kEntryCount];  // non-zero: the entry overwrites its request with reply + offset
  u64 registered[kMaxGpus];         // entry 2 writes it at request +8
  // The runtime's answers.
  HRESULT createResult;
  u32 syncHandle;

  EntryCall calls[kCallLog];
  u32 callCount;
  RuntimeCall runtimeCalls[4];
  u32 runtimeCallCount;

 private:
  WideRig();
  template <u32 K>
  static u32 UMDMUX_APIENTRY Entry(HANDLE device, void* request);
  static HRESULT UMDMUX_APIENTRY CreateSync(HANDLE device, D3DDDICB_CREATESYNCHRONIZATIONOBJECT* record);
  static HRESULT UMDMUX_APIENTRY DestroySync(HANDLE device, const D3DDDICB_DESTROYSYNCHRONIZATIONOBJECT* record);
  template <std::size_t... K>
  void FillTables(std::index_sequence<K...>);

  XopDriverTable full_ = {};
  XopContext context_;
  ProxyDevice devices_[kMaxGpus];
  XopServiceTable table_ = {};
};

}  // namespace fuzz_xop
}  // namespace umdmux
