// The fixture of the Windows suite: a machine read like its description.
// Every case starts with no fake driver loaded and the proxy freshly
// loaded from its file, and ends by checking that every driver module was
// freed and every file and registry key it made could be removed.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/wine_machine.h"

namespace umdmux {
namespace wine {

using peers::VendorState;

class WineMachine : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Machine description; a step the machine refuses fails the case.
  void Driver(const std::string& name, int vendor) { EXPECT_TRUE(machine.InstallDriver(name, vendor)) << name; }
  void DriverAt(const std::string& path, int vendor) { EXPECT_TRUE(machine.InstallDriverAt(path, vendor)) << path; }
  void FileAt(const std::string& path, const std::string& buildFile) {
    EXPECT_TRUE(machine.InstallFileAt(path, buildFile)) << path;
  }
  void VendorNames(const std::vector<std::string>& names) { EXPECT_TRUE(machine.SetVendorNames(names)); }
  void MultiStringValue(const std::string& value, const std::vector<std::string>& strings) {
    EXPECT_TRUE(machine.SetMultiString(value, strings)) << value;
  }
  void SystemFile(const std::string& name, const std::string& bytes) {
    EXPECT_TRUE(machine.WriteSystemFile(name, bytes)) << name;
  }
  // Between the rows of a table: every driver unloaded, their state fresh.
  void ResetDrivers();

  HRESULT Open(u32 version = D3D_UMD_INTERFACE_VERSION_WIN7) { return machine.Open(version); }
  HRESULT OpenGpu(u32 gpuIndex, u32 version = D3D_UMD_INTERFACE_VERSION_WIN7) { return machine.OpenGpu(gpuIndex, version); }
  HRESULT Close() { return machine.Close(); }

  // The adapter-information query of fake vendor `vendor`, made as a real
  // driver makes it: through the adapter callbacks it received, with the
  // adapter handle it received. Open() reaches GPU 0's driver, OpenGpu(1)
  // the driver of GPU 1 behind GPU slot 1.
  static HRESULT DriverQuery(int vendor, std::vector<u8>* data);
  static HRESULT DriverQuery(int vendor, void* data, u32 size);

  // Which of the fake vendors are loaded now, and how often each was opened.
  std::vector<bool> LoadedVendors() const;
  std::vector<int> VendorOpens() const;

  Machine machine;
  peers::FakeRuntime& runtime = machine.runtime;
  D3DDDIARG_OPENADAPTER& record = machine.record;
};

// Two GPUs, roles 0 and 1, vendor 0x8086; the default drivers installed:
// kDefaultDriver is fake vendor 0, kAltDriver fake vendor 1.
class TwoGpuMachine : public WineMachine {
 protected:
  void SetUp() override;
};

// Two GPUs as above, registry names "vendA64.dll" (fake vendor 0) and
// "vendB64.dll" (fake vendor 1) installed but not yet written to the
// registry; both default names lead to fake vendor 2, so that a fall back to
// the defaults shows.
class RegistryMachine : public WineMachine {
 protected:
  void SetUp() override;
};

constexpr char kNameA[] = "vendA64.dll";
constexpr char kNameB[] = "vendB64.dll";
// The default driver names of a proxy of the program's architecture.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr char kDefaultDriver[] = "qorumd64.dll";
constexpr char kAltDriver[] = "igdumd64.dll";
#else
constexpr char kDefaultDriver[] = "qorumd32.dll";
constexpr char kAltDriver[] = "igdumd32.dll";
#endif

}  // namespace wine
}  // namespace umdmux
