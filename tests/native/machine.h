// The native test machine: the host simulation, a fake runtime with its
// kernel companion, and fake vendor drivers installed in the system
// directory. Every test ends by checking that nothing was misused or leaked.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "adapter/proxy_adapter.h"
#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "platform/host_machine.h"
#include "platform/memory.h"

namespace umdmux {
namespace testing_machine {

constexpr char kSystemDir[] = "C:\\Windows\\System32";
constexpr char kDeviceKey[] = "SYSTEM\\CurrentControlSet\\Control\\Class\\{gpu}\\0000";
// The default driver names of a proxy of the test program's architecture.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr char kDefaultName[] = "qorumd64.dll";
constexpr char kAltName[] = "igdumd64.dll";
#else
constexpr char kDefaultName[] = "qorumd32.dll";
constexpr char kAltName[] = "igdumd32.dll";
#endif

inline std::string SystemPath(const std::string& name) { return std::string(kSystemDir) + "\\" + name; }

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

host::ModuleDef VendorModule(int index);

// The runtime's adapter-information query as FakeRuntime answers it, with
// every header byte the reply's description leaves unread (0-3, 28-43 and
// 2212-2399) set as well, so that a read beside a field shows.
HRESULT UMDMUX_APIENTRY QueryWithUnreadBytesSet(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query);

class Machine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Two GPUs: role 0 and role 1, vendor 0x8086, the device key in the
  // kernel's spelling, driver names from the defaults.
  void TwoGpus();
  void InstallDriver(const std::string& path, int vendorIndex);

  HRESULT Open(u32 gpuIndex = 0) {
    record = runtime.OpenRecord();
    return OpenProxyAdapter(&record, gpuIndex);
  }
  GpuSlot* Slot() const { return SlotFromHandle(record.hAdapter); }
  ProxyAdapter* Adapter() const { return Slot()->Owner; }
  HRESULT Close() { return runtime.adapterFuncs.pfnCloseAdapter(record.hAdapter); }

  // A constructed adapter that has not run its topology query.
  ProxyAdapter* NewAdapter() {
    return mem::New<ProxyAdapter>(static_cast<HANDLE>(&runtime), D3D_UMD_INTERFACE_VERSION_WIN7, &runtime.callbacks);
  }

  peers::FakeRuntime runtime;
  D3DDDIARG_OPENADAPTER record = {};
  host::ModuleDef modules[peers::kVendorCount];
  host::ModuleDef noExportModule;
};

}  // namespace testing_machine
}  // namespace umdmux
