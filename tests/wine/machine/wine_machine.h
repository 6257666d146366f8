// The simulated machine of the Windows suite and the scenario: a
// peers::MachineSpec built as real state of the Wine prefix (fake vendor
// driver DLLs copied into the system directory or anywhere else under the
// names it gives, registry values under the device key of
// HKEY_LOCAL_MACHINE, blacklist files), and the real proxy (umdmux64.dll, or
// umdmux32.dll in a 32-bit program) loaded from its file and driven as the
// runtime drives it. Stop() undoes all of it and reports whatever was left
// behind.
#pragma once

#include <string>
#include <vector>

#include "peer/testpeer.h"
#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/machine_spec.h"
#include "platform/ddi.h"
#include "umdmux/xop.h"

namespace umdmux {
namespace wine {

using peers::kDeviceKey;
using peers::kDeviceKeyRoot;
using peers::kImportingDriver;
using peers::kNoEntryDriver;
using peers::MachineSpec;
using peers::VendorSpec;

// The proxy of the program's own architecture, next to the program.
#if UINTPTR_MAX > 0xFFFFFFFFu
constexpr char kProxyFile[] = "umdmux64.dll";
#else
constexpr char kProxyFile[] = "umdmux32.dll";
#endif

// What fake vendor 2 built to import (kImportingDriver) imports.
constexpr char kDependency[] = "fake_dependency.dll";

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
  // Stop), checks that no proxy is loaded and loads it. Returns what is
  // wrong, empty when ready.
  std::vector<std::string> Start();
  // The machine `description` says, on a prefix with nothing of another
  // machine's: an adapter left open is closed, the files, directories and
  // registry values made before are removed, every fake is fresh
  // (peers::FreshFakes) and the runtime new. The process and the system
  // directory are the program's own, and fake vendors 0 and 1 always export
  // XdxInitXopServices: a description that says otherwise is reported, as
  // is a driver still loaded. Returns what is wrong, empty when built.
  std::vector<std::string> Build(const MachineSpec& description);
  // Closes an adapter left open, frees the proxy, removes every file,
  // directory and registry key the case made, and reports what stayed: a
  // driver module still loaded, a file that could not be removed.
  std::vector<std::string> Stop();

  // A copy of the build's file `buildFile` at a full path (its directory is made).
  bool InstallFileAt(const std::string& path, const std::string& buildFile);
  // The vendor-name value this process's proxy reads.
  static const char* VendorNameValue();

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
  std::string PathOf(const std::string& name, bool inSystemDirectory) const {
    return inSystemDirectory ? SystemPath(name) : name;
  }
  bool WriteFileAt(const std::string& path, const std::string& bytes);
  // Lists a file about to be made, and makes its directory where missing.
  bool MakeRoomFor(const std::string& path);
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

}  // namespace wine
}  // namespace umdmux
