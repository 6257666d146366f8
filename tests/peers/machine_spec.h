// A test machine as a description: the GPUs and their arrangement as the
// kernel companion reports them, the device key's registry values, the
// blacklist files, the process, and which fake vendor driver each driver
// file is and how it answers. Each suite builds a description on its own
// machine (the host simulation natively; real files and registry values
// under Wine) with the same fakes, so that one description means the same
// in both.
//
//   MachineSpec::TwoGpus().Vendor(0, VendorSpec().OpenResult(E_FAIL))
//   MachineSpec().Gpu(0, 0x8086).DeviceKey().VendorNames({"a.dll"}).Driver("a.dll", 0)
#pragma once

#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "peers/fake_kernel.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/fake_xop_driver.h"

namespace umdmux {
namespace peers {

// The device key of every test machine, below a root that a machine may
// remove whole, and the prefix the kernel companion writes in front of it.
constexpr char kDeviceKeyRoot[] = "SOFTWARE\\umdmux-tests";
constexpr char kDeviceKey[] = "SOFTWARE\\umdmux-tests\\Device0000";
constexpr char kKernelPrefix[] = "\\REGISTRY\\MACHINE\\";

// The device key's values that name drivers and the blacklist: a 32-bit
// process on 64-bit Windows reads the WoW one.
constexpr char kVendorNameValue[] = "D3DVendorName";
constexpr char kVendorNameWowValue[] = "D3DVendorNameWoW";
constexpr char kBlacklistValue[] = "Blacklist";
constexpr u32 kRegSz = 1;
constexpr u32 kRegMultiSz = 7;

// The default driver names of a proxy of the program's architecture, and
// the blacklist file read when the registry names none.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr char kDefaultDriverFile[] = "qorumd64.dll";
constexpr char kAltDriverFile[] = "igdumd64.dll";
#else
constexpr char kDefaultDriverFile[] = "qorumd32.dll";
constexpr char kAltDriverFile[] = "igdumd32.dll";
#endif
constexpr char kDefaultListFile[] = "qorxclud.dat";

// Driver files that are no fake vendor N: a library without an OpenAdapter
// export; and fake vendor 2 built to import fake_dependency.dll (a DLL of
// the Windows suite only).
constexpr int kNoEntryDriver = -1;
constexpr int kImportingDriver = -2;

// A REG_MULTI_SZ value: every string with its NUL, then the closing NUL.
inline std::vector<u8> MultiString(const std::vector<std::string>& strings) {
  std::vector<u8> data;
  for (const std::string& s : strings) {
    data.insert(data.end(), s.begin(), s.end());
    data.push_back(0);
  }
  data.push_back(0);
  return data;
}

// A name without a directory lies in the system directory.
inline bool IsBareName(const std::string& name) { return name.find_first_of("\\/:") == std::string::npos; }

// A value under the device key: the vendor names this process reads (or
// the ones it ignores), resolved by the machine, or any value by its name.
struct RegistryEntry {
  enum class Name { kVendorNames, kOtherVendorNames, kGiven };
  Name name;
  std::string given;
  u32 type;
  std::vector<u8> data;

  const char* NameFor(bool wow64) const {
    if (name == Name::kGiven) return given.c_str();
    return (name == Name::kVendorNames) == wow64 ? kVendorNameWowValue : kVendorNameValue;
  }
};

struct FileSpec {
  std::string path;  // a bare name lies in the system directory
  std::string text;
};

// A driver file: a copy of fake vendor `vendor` (or kNoEntryDriver,
// kImportingDriver) in the system directory or at a path of its own.
struct DriverSpec {
  std::string file;
  bool inSystemDirectory;
  int vendor;
  bool xop;  // exports XdxInitXopServices
};

struct MachineSpec {
  FakeKernel reply;  // what the kernel companion answers
  std::vector<RegistryEntry> values;
  std::vector<FileSpec> files;
  std::vector<DriverSpec> drivers;
  VendorSpec vendors[kVendorCount];
  std::optional<std::string> image;  // the process's image path
  std::optional<std::pair<u32, u32>> imageVersion;  // its version resource
  std::optional<std::string> systemDirectory;

  MachineSpec() { reply.gpuCount = 0; }

  // Two GPUs, roles 0 and 1, vendor 0x8086, in topology mode 2; the device
  // key in the kernel's spelling; the default names lead to fake vendors 0
  // and 1.
  static MachineSpec TwoGpus() { return MachineSpec().Gpu(0, 0x8086).Gpu(1, 0x8086).DeviceKey().DefaultDrivers(); }
  // The two GPUs with registry names "vendA64.dll" (fake vendor 0) and
  // "vendB64.dll" (fake vendor 1) installed but not yet written to the
  // registry; both default names lead to fake vendor 2, so that a fall back
  // to the defaults shows.
  static MachineSpec RegistryNames();
  // The two GPUs with facts of their own in every per-GPU array of the
  // reply and a GpuInfoBlock each with its name; GPU 0 asks cross-adapter
  // services of its driver, GPU 1 (vendor 0x10DE) asks none.
  static MachineSpec TwoReportedGpus() {
    return TwoGpus()
        .Gpus({GpuDesc{0, 0x8086, 0x1234, 1, 0x51, 0xB0, 0xC0}, GpuDesc{1, 0x10DE, 0xFEDC, 0, 0x52, 0xB1, 0xC1}})
        .Records({MakeGpuInfoBlock("GPU zero", 0, 0x11), MakeGpuInfoBlock("GPU one", 0, 0x22)});
  }

  // The kernel companion's reply. Its GPU count is that of the GPUs
  // described unless told.
  MachineSpec& Mode(u32 topologyMode) {
    reply.topologyMode = topologyMode;
    return *this;
  }
  MachineSpec& Gpu(u32 role, u16 vendorId = 0) { return Gpu(GpuDesc{role, vendorId}); }
  MachineSpec& Gpu(const GpuDesc& gpu) {
    reply.gpus.push_back(gpu);
    if (!countGiven_) reply.gpuCount = static_cast<u32>(reply.gpus.size());
    return *this;
  }
  MachineSpec& Gpus(const std::vector<GpuDesc>& gpus) {
    reply.gpus.clear();
    if (!countGiven_) reply.gpuCount = 0;
    for (const GpuDesc& g : gpus) Gpu(g);
    return *this;
  }
  MachineSpec& GpuCount(u32 count) {
    reply.gpuCount = count;
    countGiven_ = true;
    return *this;
  }
  // The reply names the machine's device key, behind `prefix`.
  MachineSpec& DeviceKey(const std::string& prefix = kKernelPrefix) {
    const std::string path = prefix + kDeviceKey;
    return KeyPath(std::u16string(path.begin(), path.end()));
  }
  MachineSpec& KeyPath(const std::u16string& path) {
    reply.deviceKeyPath = path;
    return *this;
  }
  MachineSpec& Records(const std::vector<std::vector<u8>>& records) {
    reply.records = records;
    return *this;
  }
  // What every query answers, and whether a failing one fills the buffer.
  MachineSpec& KernelResult(HRESULT result, bool writeOnFailure = true) {
    reply.result = result;
    reply.writeOnFailure = writeOnFailure;
    return *this;
  }
  MachineSpec& Hybrid(u32 flags, u32 param) {
    reply.hybridFlags = flags;
    reply.hybridParam = param;
    return *this;
  }
  MachineSpec& Switching(u32 switchMode, u32 paramA, u32 paramB) {
    reply.switchMode = switchMode;
    reply.paramA = paramA;
    reply.paramB = paramB;
    return *this;
  }

  // Values under the device key.
  MachineSpec& VendorNames(const std::vector<std::string>& names) {
    return Entry({RegistryEntry::Name::kVendorNames, {}, kRegMultiSz, MultiString(names)});
  }
  MachineSpec& OtherVendorNames(const std::vector<std::string>& names) {
    return Entry({RegistryEntry::Name::kOtherVendorNames, {}, kRegMultiSz, MultiString(names)});
  }
  MachineSpec& Blacklist(const std::vector<std::string>& files) { return Value(kBlacklistValue, files); }
  MachineSpec& Value(const std::string& name, const std::vector<std::string>& strings) {
    return Value(name, kRegMultiSz, MultiString(strings));
  }
  MachineSpec& Value(const std::string& name, u32 type, const std::vector<u8>& data) {
    return Entry({RegistryEntry::Name::kGiven, name, type, data});
  }

  // A blacklist file (or any other the proxy reads).
  MachineSpec& BlacklistFile(const std::string& path, const std::string& text) {
    files.push_back({path, text});
    return *this;
  }

  // The process, and the system directory: the host simulation's alone;
  // under Wine they are those of the test program.
  MachineSpec& Image(const std::string& path) {
    image = path;
    return *this;
  }
  MachineSpec& ImageVersion(u32 versionMS, u32 versionLS) {
    imageVersion = std::make_pair(versionMS, versionLS);
    return *this;
  }
  MachineSpec& SystemDirectory(const std::string& directory) {
    systemDirectory = directory;
    return *this;
  }

  // Driver files; a later file of the same name takes the earlier one's
  // place. Fake vendors 0 and 1 export XdxInitXopServices, vendor 2 does not.
  MachineSpec& Driver(const std::string& name, int vendor) {
    return File({name, true, vendor, vendor == 0 || vendor == 1});
  }
  MachineSpec& DriverAt(const std::string& path, int vendor) {
    return File({path, false, vendor, vendor == 0 || vendor == 1});
  }
  MachineSpec& DriverWithoutXop(const std::string& name, int vendor) { return File({name, true, vendor, false}); }
  MachineSpec& DefaultDrivers() { return Driver(kDefaultDriverFile, 0).Driver(kAltDriverFile, 1); }

  MachineSpec& Vendor(int index, const VendorSpec& behaviour) {
    vendors[index] = behaviour;
    return *this;
  }

 private:
  MachineSpec& Entry(RegistryEntry entry) {
    values.push_back(std::move(entry));
    return *this;
  }
  MachineSpec& File(DriverSpec driver) {
    for (DriverSpec& d : drivers)
      if (d.file == driver.file && d.inSystemDirectory == driver.inSystemDirectory) {
        d = std::move(driver);
        return *this;
      }
    drivers.push_back(std::move(driver));
    return *this;
  }

  bool countGiven_ = false;
};

constexpr char kRegistryNameA[] = "vendA64.dll";
constexpr char kRegistryNameB[] = "vendB64.dll";

inline MachineSpec MachineSpec::RegistryNames() {
  return TwoGpus().Driver(kRegistryNameA, 0).Driver(kRegistryNameB, 1).Driver(kDefaultDriverFile, 2).Driver(
      kAltDriverFile, 2);
}

// Every fake as a machine of `description` finds it: each vendor driver
// configured as described with nothing seen and no load counted, the
// cross-adapter side fresh, the runtime's device side without a call. What
// the machines run before every case and between the rows of one; a driver
// still loaded is reported.
inline std::vector<std::string> FreshFakes(const MachineSpec& description) {
  std::vector<std::string> problems;
  const PeersHeld held;
  for (int i = 0; i < kVendorCount; ++i) {
    FakeVendorState* s = VendorState(i);
    if (s->attaches != s->detaches) problems.push_back("fake vendor " + std::to_string(i) + " is still loaded");
    std::memset(s, 0, sizeof *s);
    ConfigureVendor(s, i, description.vendors[i]);
    ResetXopDriverState(XopDriverState(i));
  }
  RuntimeDevices() = FakeRuntimeDevices();
  return problems;
}

// The drivers answer as `description` says again, without a case's hooks:
// before a teardown destroys what the case left.
inline void RestoreVendors(const MachineSpec& description) {
  const PeersHeld held;
  for (int i = 0; i < kVendorCount; ++i) ConfigureVendor(VendorState(i), i, description.vendors[i]);
}

}  // namespace peers
}  // namespace umdmux
