// A machine with an opened adapter on which devices are created, and
// readers of what the kernel companion received.
#pragma once

#include "device/proxy_device.h"
#include "machine.h"
#include "peers/wire_figures.h"
#include "policy/escapes.h"

namespace umdmux {
namespace testing_machine {

struct SentMessage {
  u32 command;    // 0 for an escape that is not the proxy's own format
  u32 holdFlags;  // GpuHoldEscape only
  HANDLE device;
  std::vector<u8> data;
};

class DeviceMachine : public Machine {
 protected:
  MachineSpec Description() const override { return MachineSpec::TwoGpus(); }
  void TearDown() override {
    if (opened_) {
      EXPECT_EQ(Close(), S_OK);
    }
    Machine::TearDown();
  }

  HRESULT Open(u32 gpuIndex = 0, u32 version = D3D_UMD_INTERFACE_VERSION_WIN7) {
    record = runtime.OpenRecord(version);
    const HRESULT result = OpenProxyAdapter(&record, gpuIndex);
    opened_ = result == S_OK;
    return result;
  }
  HRESULT Close() {
    opened_ = false;
    return Machine::Close();
  }

  // Creates a device through the proxy's pfnCreateDevice.
  HRESULT Create(peers::FakeRuntimeDevice& device, u32 version = D3D_UMD_INTERFACE_VERSION_WIN7) {
    return runtime.adapterFuncs.pfnCreateDevice(record.hAdapter, &device.Record(version));
  }
  HRESULT Destroy(peers::FakeRuntimeDevice& device) { return device.funcs.pfnDestroyDevice(device.record.hDevice); }

  // Every escape the kernel companion received, decoded.
  static std::vector<SentMessage> Sent() {
    std::vector<SentMessage> out;
    for (const auto& c : peers::RuntimeDevices().Escapes()) {
      SentMessage m = {0, 0, nullptr, c.data};
      std::memcpy(&m.device, c.bytes.data(), sizeof m.device);
      if (c.data.size() >= 88) m.command = ReadU32(c.data.data(), peers::figures::kCommandAt);
      if (m.command == peers::figures::kHoldCommand && c.data.size() >= 208)
        m.holdFlags = ReadU32(c.data.data(), peers::figures::kHoldFlagsAt);
      out.push_back(m);
    }
    return out;
  }
  static std::vector<u32> Commands() {
    std::vector<u32> out;
    for (const auto& m : Sent()) out.push_back(m.command);
    return out;
  }
  static void ClearSent() { peers::RuntimeDevices().calls.clear(); }

 private:
  bool opened_ = false;
};

}  // namespace testing_machine
}  // namespace umdmux
