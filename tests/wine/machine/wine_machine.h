// The simulated machine of the Windows suite and the scenario, as real state
// of the Wine prefix: fake vendor driver DLLs copied into the system
// directory (or anywhere else) under the names a case needs, registry values
// under a test key of HKEY_LOCAL_MACHINE, blacklist files, and the real
// proxy (umdmux64.dll, or umdmux32.dll in a 32-bit program) loaded from its
// file and driven as the runtime drives it.
// Stop() undoes all of it and reports whatever was left behind.
#pragma once

#include <string>
#include <vector>

#include "peer/testpeer.h"
#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "platform/ddi.h"
#include "umdmux/xop.h"

namespace umdmux {
namespace wine {

// The device key that the fake kernel names, without and with the prefix
// that the kernel writes in front of it.
constexpr char kTestKeyRoot[] = "SOFTWARE\\umdmux-wine-suite";
constexpr char kDeviceKey[] = "SOFTWARE\\umdmux-wine-suite\\Device0000";
constexpr char kKernelPrefix[] = "\\REGISTRY\\MACHINE\\";

// The proxy of the program's own architecture, next to the program.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr char kProxyFile[] = "umdmux64.dll";
#else
constexpr char kProxyFile[] = "umdmux32.dll";
#endif

// The registry values of the vendor driver names: a 32-bit process on 64-bit
// Windows reads the WoW one.
constexpr char kVendorNameValue[] = "D3DVendorName";
constexpr char kVendorNameWowValue[] = "D3DVendorNameWoW";

// The driver DLL without an OpenAdapter export, in place of a vendor index;
// and fake vendor 2 built to import fake_dependency.dll.
constexpr int kNoEntryDriver = -1;
constexpr int kImportingDriver = -2;
constexpr char kDependency[] = "fake_dependency.dll";

inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The proxy as the runtime meets it: the file next to the program, its entry
// found by name and by ordinal 1; and the two cross-adapter exports a client
// finds by name.
struct Proxy {
  void* module = nullptr;
  PFND3DDDI_OPENADAPTER openAdapter = nullptr;
  PFND3DDDI_OPENADAPTER openAdapterByOrdinal = nullptr;
  PFNXOP_OPENADAPTER9 xopOpenAdapter = nullptr;
  PFNXOP_QUERYADAPTERS9 xopQueryAdapters = nullptr;
};

class Machine {
 public:
  // Removes what an earlier run left behind (one that crashed before its
  // Stop), checks that no fake driver and no proxy is loaded, resets the
  // drivers' state and loads the proxy. Returns what is wrong, empty when
  // ready.
  std::vector<std::string> Start();
  // Closes an adapter left open, checks that no fake driver is loaded and
  // resets their state, the cross-adapter side included: configured as
  // fresh, nothing seen, no load counted.
  // The runtime's device side forgets every callback it received.
  std::vector<std::string> ResetDrivers();
  // Closes an adapter left open, frees the proxy, removes every file,
  // directory and registry key the case made, and reports what stayed: a
  // driver module still loaded, a file that could not be removed.
  std::vector<std::string> Stop();

  // Two GPUs, roles 0 and 1, vendor 0x8086, the device key in the kernel's
  // spelling; no driver installed and no registry value written yet.
  void TwoGpus();

  // A copy of fake vendor driver `vendor` (or kNoEntryDriver) as `name` in
  // the system directory, or at a full path (its directory is made).
  bool InstallDriver(const std::string& name, int vendor);
  bool InstallDriverAt(const std::string& path, int vendor);
  // A copy of the build's file `buildFile` at a full path (its directory is made).
  bool InstallFileAt(const std::string& path, const std::string& buildFile);
  // The vendor-name value this process's proxy reads, and the one it
  // ignores.
  static const char* VendorNameValue();
  static const char* OtherVendorNameValue();
  // The names as REG_MULTI_SZ in VendorNameValue() under the device key, and
  // any other value.
  bool SetVendorNames(const std::vector<std::string>& names);
  bool SetMultiString(const std::string& value, const std::vector<std::string>& strings);
  bool SetRegistryValue(const std::string& value, unsigned type, const std::string& data);
  // A file of the system directory (a blacklist), removed again by Stop().
  bool WriteSystemFile(const std::string& name, const std::string& bytes);

  // OpenAdapter as a runtime of the given interface version calls it.
  HRESULT Open(u32 version = D3D_UMD_INTERFACE_VERSION_WIN7);
  // XopOpenAdapter9 as a cross-adapter client calls it with the runtime's
  // record, for the real adapter of GPU gpuIndex; closed like the other.
  HRESULT OpenGpu(u32 gpuIndex, u32 version = D3D_UMD_INTERFACE_VERSION_WIN7);
  HRESULT Close();
  bool IsOpen() const { return open_; }

  // Loaded as the system sees it: by the module's base name; and the file
  // the module of that name was loaded from, empty when none is loaded.
  static bool Loaded(const std::string& baseName);
  static std::string LoadedFrom(const std::string& baseName);
  std::string SystemPath(const std::string& name) const { return systemDir_ + "\\" + name; }
  std::string ExePath(const std::string& name) const { return exeDir_ + "\\" + name; }

  peers::FakeRuntime runtime;
  D3DDDIARG_OPENADAPTER record = {};
  Proxy proxy;

 private:
  // The runtime's record for the next open.
  void FreshRecord(u32 version);
  // Every file and directory a case makes is listed in a file of the
  // prefix until it is removed again, so that a run that crashed leaves
  // nothing that misleads the next.
  void Remember(std::vector<std::string>* list, const std::string& path);
  void ReadMadeList();
  void WriteMadeList() const;
  std::vector<std::string> RemoveMade();

  std::string exeDir_, systemDir_;
  std::vector<std::string> files_, directories_;
  std::vector<std::string> problems_;  // found on the way, reported by Stop()
  bool registryWritten_ = false;
  bool open_ = false;
};

// The source file of a fake driver, next to the program.
std::string DriverFileName(int vendor);
// The source file of the copy of fake_dependency.dll that says `origin`.
inline std::string DependencyFileName(const std::string& origin) { return "fake_dependency_" + origin + ".dll"; }

// A REG_MULTI_SZ value: every string with its NUL, then the closing NUL.
std::string MultiString(const std::vector<std::string>& strings);

}  // namespace wine
}  // namespace umdmux
