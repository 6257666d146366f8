// A two-GPU machine seen by a cross-adapter client: the report and service
// table from XopQueryAdapters9, one adapter per GPU opened with
// XopOpenAdapter9, one device on each, and a context over them. Both fake
// drivers export XdxInitXopServices unless a description says otherwise.
#pragma once

#include <vector>

#include "machine.h"
#include "peers/fake_xop_driver.h"
#include "umdmux/xop.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace testing_machine {

constexpr u32 kXopGpus = 2;

// The handle fake driver N gives its devices.
inline HANDLE DriverDeviceOf(int vendor) { return peers::VendorState(vendor)->driverDevice; }

inline peers::FakeXopState* Xop(int vendor) { return peers::XopDriverState(vendor); }

class XopMachine : public Machine {
 protected:
  MachineSpec Description() const override { return MachineSpec::TwoGpus(); }
  void TearDown() override;

  // The client's records.
  XopQueryAdaptersArgs QueryArgs(u32 version = kXopVersion);
  HRESULT Query(XopQueryAdaptersArgs* args) { return XopQueryAdapters9(args); }

  HRESULT OpenGpu(u32 gpu);
  const D3DDDIARG_OPENADAPTER& AdapterRecord(u32 gpu) const { return adapters_[gpu].record; }
  const D3DDDI_ADAPTERFUNCS& AdapterFuncs(u32 gpu) const { return adapters_[gpu].funcs; }
  HRESULT CreateDevice(u32 gpu);
  HANDLE Device(u32 gpu) const { return runtimeDevices[gpu].record.hDevice; }
  ProxyDevice* ProxyDeviceOf(u32 gpu) const { return DeviceFromHandle(Device(gpu)); }
  u32 CreateContext(std::vector<HANDLE> devices);
  // One more context over the given devices beside `context`; the caller
  // destroys it with XopDestroyContext.
  XopContextHandle OtherContext(std::vector<HANDLE> devices);
  // Both GPUs opened, a device on each, the table queried.
  void OpenBoth();
  // ... and a context over the two devices in GPU order.
  void BindBoth();

  void DestroyContext();
  void DestroyDevice(u32 gpu);
  void CloseGpu(u32 gpu);

  XopServiceTable table = {};
  XopCreateContextArgs contextArgs = {};
  XopContextHandle context = nullptr;
  peers::FakeRuntimeDevice runtimeDevices[kXopGpus];

 private:
  struct ClientAdapter {
    D3DDDIARG_OPENADAPTER record;
    D3DDDI_ADAPTERFUNCS funcs;
    bool open;
  };
  ClientAdapter adapters_[kXopGpus] = {};
  bool deviceMade_[kXopGpus] = {};
  std::vector<HANDLE> devices_;
};

}  // namespace testing_machine
}  // namespace umdmux
