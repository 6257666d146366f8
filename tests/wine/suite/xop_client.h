// A cross-adapter client in the test program, on the two-GPU machine: it
// knows the real DLL only through umdmux/xop.h and the exports it finds by
// name, receives the service table from XopQueryAdapters9, opens an adapter
// per GPU with XopOpenAdapter9, creates a device on each through the adapter
// functions it got back, and calls the services with records it lays out
// byte by byte. What reached each GPU is read from the fake drivers'
// cross-adapter side, which fake vendors 0 and 1 export and vendor 2 lacks.
#pragma once

#include <cstring>
#include <vector>

#include "peers/fake_xop_driver.h"
#include "suite/machine_fixture.h"
#include "umdmux/xop.h"

namespace umdmux {
namespace wine {

using peers::FakeRuntimeDevice;
using peers::FakeXopCall;
using peers::FakeXopState;
using peers::XopDriverState;

constexpr u32 kClientGpus = 2;

// A field of a client record or a driver request, at its byte offset.
template <typename T>
T Field(const void* record, u32 offset) {
  T value;
  std::memcpy(&value, static_cast<const u8*>(record) + offset, sizeof value);
  return value;
}
template <typename T>
void SetField(void* record, u32 offset, T value) {
  std::memcpy(static_cast<u8*>(record) + offset, &value, sizeof value);
}

// The bytes of a record, to compare whole.
template <typename T>
std::vector<u8> Bytes(const T& record) {
  const u8* b = reinterpret_cast<const u8*>(&record);
  return std::vector<u8>(b, b + sizeof record);
}

// The first `bytes` bytes of the request a driver entry received.
inline std::vector<u8> RequestOf(const FakeXopCall& call, u32 bytes) {
  return std::vector<u8>(call.request, call.request + bytes);
}

// The calls of one entry that fake vendor `vendor` received, in order.
std::vector<FakeXopCall> EntryCalls(int vendor, u32 entry);
// Every entry call of both cross-adapter drivers, forgotten.
void ForgetEntryCalls();
u32 EntryCallCount();

// One GPU as the client holds it: the adapter record it handed to
// XopOpenAdapter9, the adapter functions it got back, its runtime device.
struct ClientGpu {
  D3DDDIARG_OPENADAPTER open = {};
  D3DDDI_ADAPTERFUNCS funcs = {};
  FakeRuntimeDevice device;
  bool opened = false;
  bool deviceLive = false;
};

class XopClient : public TwoGpuMachine {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The report record: the runtime's adapter record and the client's table,
  // every other byte `fill`.
  XopQueryAdaptersArgs QueryArgs(u32 version = kXopVersion, u8 fill = 0);
  HRESULT Query(XopQueryAdaptersArgs* args) { return machine.proxy.xopQueryAdapters(args); }

  // XopOpenAdapter9 for GPU index `gpuIndex` into `g`, with a record of the
  // runtime's; and into the client's adapter of GPU `gpu`.
  HRESULT OpenAdapterOf(u32 gpuIndex, ClientGpu* g);
  HRESULT OpenClientGpu(u32 gpu) { return OpenAdapterOf(gpu, &gpus[gpu]); }
  HRESULT CreateDevice(u32 gpu);
  HANDLE Device(u32 gpu) const { return gpus[gpu].device.record.hDevice; }
  // The table queried, both GPUs opened and a device on each.
  void OpenBoth();
  u32 CreateContext(std::vector<void*> devices);
  // ... and a context over the two devices in GPU order.
  void BindBoth();
  void DestroyContext();
  HRESULT DestroyDevice(u32 gpu);
  HRESULT CloseClientGpu(u32 gpu);
  // Context, devices and adapters, whatever of them is live; between rows.
  void CloseClient();

  // Service slot `slot` of the client's table, as the client calls it.
  u32 Call(u32 slot, void* record) const;
  void CallWithoutResult(u32 slot, void* record) const;

  D3DDDIARG_OPENADAPTER queryRecord = {};  // the runtime's record the report is asked with
  XopServiceTable table = {};
  XopCreateContextArgs contextArgs = {};
  XopContextHandle context = nullptr;
  ClientGpu gpus[kClientGpus];

 private:
  std::vector<void*> devices_;
};

}  // namespace wine
}  // namespace umdmux
