// The native test machine: a peers::MachineSpec built on the host
// simulation, with a fake runtime and its kernel companion in front of the
// proxy and fake vendor drivers behind it. Every test ends by checking that
// nothing was misused or leaked.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "adapter/proxy_adapter.h"
#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/machine_spec.h"
#include "platform/host_machine.h"
#include "platform/memory.h"

namespace umdmux {
namespace testing_machine {

using peers::MachineSpec;
using peers::VendorSpec;

constexpr char kSystemDir[] = "C:\\Windows\\System32";
using peers::kDeviceKey;
// The default driver names of a proxy of the test program's architecture.
constexpr const char* kDefaultName = peers::kDefaultDriverFile;
constexpr const char* kAltName = peers::kAltDriverFile;

inline std::string SystemPath(const std::string& name) { return std::string(kSystemDir) + "\\" + name; }

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The runtime's adapter-information query as FakeRuntime answers it, with
// every header byte the reply's description leaves unread (0-3, 28-43 and
// 2212-2399) set as well, so that a read beside a field shows.
HRESULT UMDMUX_APIENTRY QueryWithUnreadBytesSet(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query);

class Machine : public ::testing::Test {
 protected:
  void SetUp() override { Build(Description()); }
  void TearDown() override;

  // The machine every case of the fixture starts on.
  virtual MachineSpec Description() const { return MachineSpec().DefaultDrivers(); }
  // Resets the host simulation and every fake and builds the machine
  // `description` says: what SetUp does, and what a case does between the
  // rows of a table.
  void Build(const MachineSpec& description);
  // The drivers answer as the machine's description says again, without a
  // case's hooks, before a teardown destroys what the case left.
  void RestoreVendors() const { peers::RestoreVendors(description_); }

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

 private:
  // Nothing misused or leaked, no driver called under an adapter lock.
  void ExpectClean() const;

  bool built_ = false;
  MachineSpec description_;
  std::vector<host::ModuleDef> modules_;  // one per driver file, where the host finds it
};

}  // namespace testing_machine
}  // namespace umdmux
