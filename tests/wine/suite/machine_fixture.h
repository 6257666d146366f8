// The fixture of the Windows suite: a machine built from its description
// (peers::MachineSpec). Every case starts with no fake driver loaded and the
// proxy freshly loaded from its file, and ends by checking that every driver
// module was freed and every file and registry key it made could be removed.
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

  // The machine every case of the fixture starts on: by default one with
  // no GPU and no driver.
  virtual MachineSpec Description() const { return MachineSpec(); }
  // The machine `description` says, in place of the one before: what SetUp
  // does, and what a case does between the rows of a table. Whatever the
  // machine refuses or finds left over fails the case.
  void Build(const MachineSpec& description);
  // The drivers answer as the machine's description says again, without a
  // case's hooks, before a teardown destroys what the case left.
  void RestoreVendors() const { peers::RestoreVendors(description_); }
  // A file of the build (not a fake driver) at a full path.
  void FileAt(const std::string& path, const std::string& buildFile) {
    EXPECT_TRUE(machine.InstallFileAt(path, buildFile)) << path;
  }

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

 private:
  MachineSpec description_;
};

// MachineSpec::TwoGpus: kDefaultDriver is fake vendor 0, kAltDriver fake
// vendor 1.
class TwoGpuMachine : public WineMachine {
 protected:
  MachineSpec Description() const override { return MachineSpec::TwoGpus(); }
};

// MachineSpec::RegistryNames: kNameA (fake vendor 0) and kNameB (fake vendor
// 1) installed but not yet named in the registry; both default names lead
// to fake vendor 2.
class RegistryMachine : public WineMachine {
 protected:
  MachineSpec Description() const override { return MachineSpec::RegistryNames(); }
};

constexpr const char* kNameA = peers::kRegistryNameA;
constexpr const char* kNameB = peers::kRegistryNameB;
constexpr const char* kDefaultDriver = peers::kDefaultDriverFile;
constexpr const char* kAltDriver = peers::kAltDriverFile;
constexpr const char* kDefaultList = peers::kDefaultListFile;

}  // namespace wine
}  // namespace umdmux
