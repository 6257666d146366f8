/*
 * Turns a machine description into files, drivers and registry values of the running prefix, and
 * drives the proxy that is loaded on top of them. Start loads the proxy, Build lays out one
 * machine and can be repeated, Open or OpenGpu fills the shared record, Close uses the handle in
 * it, and Stop unloads the proxy, cleans up and returns the problems. Paths are listed in memory
 * and in a file on disk before they are made, so that the next Start can clean up after a crash.
 */
#include "machine/wine_machine.h"

#include "machine/win_system.h"
#include "peers/fake_xop_driver.h"

namespace umdmux {
namespace wine {

namespace {

constexpr char kOpenAdapterExport[] = "OpenAdapter";
constexpr unsigned kOpenAdapterOrdinal = 1;
constexpr char kXopOpenAdapterExport[] = "XopOpenAdapter9";
constexpr char kXopQueryAdaptersExport[] = "XopQueryAdapters9";
constexpr char kMadeList[] = "C:\\umdmux-wine-made.txt";  // lines "F path" and "D path"

std::string BaseName(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of("\\/");
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

}  // namespace wine

// The runtime's device callbacks live in the test program, and so does what
// they record.
namespace peers {
FakeRuntimeDevices& RuntimeDevices() {
  static FakeRuntimeDevices devices;
  return devices;
}
}  // namespace peers

namespace wine {

std::string DriverFileName(int vendor) {
  if (vendor == kNoEntryDriver) return "fake_no_entry.dll";
  if (vendor == kImportingDriver) return "fake_vendor2_imports.dll";
  return "fake_vendor" + std::to_string(vendor) + ".dll";
}

std::vector<std::string> Machine::Start() {
  exeDir_ = win::ExeDirectory();
  systemDir_ = win::SystemDirectory();
  // The list from disk must be in files_ and directories_ before RemoveMade runs, since it deletes
  // only what those two hold. With no list file the text is empty and nothing is removed.
  ReadMadeList();
  std::vector<std::string> problems = RemoveMade();
  if (!win::RegistryDeleteTree(kDeviceKeyRoot)) problems.push_back("cannot delete the test key");
  if (exeDir_.empty() || systemDir_.empty()) problems.push_back("no program or system directory");

  // Loading a DLL that is already in the process only raises its reference count, so the case
  // would meet a proxy with old state and Stop could not free it.
  if (Loaded(kProxyFile)) problems.push_back(std::string(kProxyFile) + " is loaded before the case");
  proxy.module = win::LoadModule(ExePath(kProxyFile));
  if (!proxy.module) {
    problems.push_back("LoadLibrary(" + ExePath(kProxyFile) + ") failed, error " + std::to_string(win::LastError()));
    return problems;
  }
  proxy.openAdapter = reinterpret_cast<PFND3DDDI_OPENADAPTER>(win::ExportByName(proxy.module, kOpenAdapterExport));
  proxy.openAdapterByOrdinal =
      reinterpret_cast<PFND3DDDI_OPENADAPTER>(win::ExportByOrdinal(proxy.module, kOpenAdapterOrdinal));
  proxy.xopOpenAdapter =
      reinterpret_cast<PFNXOP_OPENADAPTER9>(win::ExportByName(proxy.module, kXopOpenAdapterExport));
  proxy.xopQueryAdapters =
      reinterpret_cast<PFNXOP_QUERYADAPTERS9>(win::ExportByName(proxy.module, kXopQueryAdaptersExport));
  // Only OpenAdapter is required here; xopOpenAdapter may stay null, and OpenGpu checks it before
  // the call.
  if (!proxy.openAdapter) problems.push_back(std::string(kProxyFile) + " has no export OpenAdapter");
  return problems;
}

std::vector<std::string> Machine::Build(const MachineSpec& description) {
  std::vector<std::string> problems;
  // The old adapter is closed before the fakes are reset, so that its driver's close and unload
  // fall on the old counters and not on the new machine's.
  if (open_) {
    problems.push_back("an adapter was left open");
    Close();
  }
  for (const std::string& p : peers::FreshFakes(description)) problems.push_back(p);
  peers::ModuleEvents* noEntry = peers::NoEntryEvents();
  if (noEntry->attaches != noEntry->detaches) problems.push_back("the driver without entry is still loaded");
  *noEntry = peers::ModuleEvents{};
  for (const std::string& p : RemoveMade()) problems.push_back(p);
  if (registryWritten_ && !win::RegistryDeleteTree(kDeviceKeyRoot)) problems.push_back("cannot delete the test key");
  registryWritten_ = false;
  // Assigned in place, so a reference to this member that a test holds stays valid from one
  // machine to the next.
  runtime = peers::FakeRuntime();
  runtime.kernel = description.reply;
  record = {};

  if (description.image || description.imageVersion) problems.push_back("the process is the test program under Wine");
  if (description.systemDirectory) problems.push_back("the system directory is the prefix's under Wine");
  const bool wow64 = win::IsWow64();
  for (const peers::RegistryEntry& v : description.values) {
    // Set before the write, so that even a failed write makes the next Build or Stop delete the
    // key.
    registryWritten_ = true;
    const char* name = v.NameFor(wow64);
    if (!win::RegistrySetValue(kDeviceKey, name, v.type, std::string(v.data.begin(), v.data.end())))
      problems.push_back(std::string("cannot write the value ") + name);
  }
  for (const peers::FileSpec& f : description.files) {
    const std::string path = PathOf(f.path, peers::IsBareName(f.path));
    if (!WriteFileAt(path, f.text)) problems.push_back("cannot write " + path);
  }
  for (const peers::DriverSpec& d : description.drivers) {
    const std::string path = PathOf(d.file, d.inSystemDirectory);
    // Whether a fake driver DLL has the cross-adapter export is fixed when it is built, so xop has
    // to match the vendor number: vendor 2 with xop set is reported, and so is vendor 0 without
    // it. The file is installed either way.
    if (d.xop != (d.vendor == 0 || d.vendor == 1))
      problems.push_back(path + ": fake vendor " + std::to_string(d.vendor) +
                         (d.xop ? " has no" : " always has") + " XdxInitXopServices in the Windows suite");
    if (!InstallFileAt(path, DriverFileName(d.vendor))) problems.push_back("cannot install " + path);
  }
  return problems;
}

// The order matters: the close runs proxy code, so it comes before the unload; the load counts are
// compared after both; the files go last, because Windows does not delete a DLL that is still
// loaded.
std::vector<std::string> Machine::Stop() {
  std::vector<std::string> problems;
  problems.swap(problems_);
  if (open_ && Close() != S_OK) problems.push_back("the adapter left open did not close cleanly");
  if (proxy.module) win::UnloadModule(proxy.module);
  proxy = Proxy{};
  if (Loaded(kProxyFile)) problems.push_back(std::string(kProxyFile) + " is still loaded after the case");

  for (int i = 0; i < peers::kVendorCount; ++i) {
    const peers::FakeVendorState* s = peers::VendorState(i);
    if (s->attaches != s->detaches)
      problems.push_back("fake vendor " + std::to_string(i) + " was loaded " + std::to_string(s->attaches) +
                         " times and unloaded " + std::to_string(s->detaches) + " times");
  }
  const peers::ModuleEvents* noEntry = peers::NoEntryEvents();
  if (noEntry->attaches != noEntry->detaches) problems.push_back("the driver without entry stayed loaded");

  // Must come before RemoveMade, which empties files_.
  for (const std::string& f : files_)
    if (Loaded(BaseName(f))) problems.push_back(f + " is still loaded");
  for (const std::string& p : RemoveMade()) problems.push_back(p);
  if (registryWritten_ && !win::RegistryDeleteTree(kDeviceKeyRoot)) problems.push_back("cannot delete the test key");
  registryWritten_ = false;
  return problems;
}

void Machine::Remember(std::vector<std::string>* list, const std::string& path) {
  for (const std::string& p : *list)
    if (p == path) return;
  list->push_back(path);
  WriteMadeList();
}

void Machine::ReadMadeList() {
  const std::string made = win::ReadFileBytes(kMadeList);
  for (std::size_t at = 0; at < made.size();) {
    std::size_t end = made.find('\n', at);
    if (end == std::string::npos) end = made.size();
    const std::string line = made.substr(at, end - at);
    // A line "D C:\dir" gives the path from index 2, after the letter and the space; shorter lines
    // are skipped. Remember rewrites the list file here, which does no harm to the loop because
    // the text was read whole beforehand.
    if (line.size() > 2) Remember(line[0] == 'D' ? &directories_ : &files_, line.substr(2));
    at = end + 1;
  }
}

void Machine::WriteMadeList() const {
  std::string text;
  for (const std::string& f : files_) text += "F " + f + "\n";
  for (const std::string& d : directories_) text += "D " + d + "\n";
  win::WriteFileBytes(kMadeList, text);
}

std::vector<std::string> Machine::RemoveMade() {
  std::vector<std::string> problems;
  // Files go before directories, which can only be removed empty, and both go in reverse order, so
  // that a directory made inside another one is removed first.
  for (auto f = files_.rbegin(); f != files_.rend(); ++f)
    if (!win::RemoveFile(*f)) problems.push_back("cannot remove " + *f);
  for (auto d = directories_.rbegin(); d != directories_.rend(); ++d)
    if (!win::RemoveEmptyDirectory(*d)) problems.push_back("cannot remove the directory " + *d);
  files_.clear();
  directories_.clear();
  win::RemoveFile(kMadeList);
  return problems;
}

bool Machine::InstallFileAt(const std::string& path, const std::string& buildFile) {
  return MakeRoomFor(path) && win::CopyFileOver(ExePath(buildFile), path);
}

bool Machine::WriteFileAt(const std::string& path, const std::string& bytes) {
  return MakeRoomFor(path) && win::WriteFileBytes(path, bytes);
}

bool Machine::MakeRoomFor(const std::string& path) {
  const std::string directory = Parent(path);
  // A directory that is already there is not listed, so RemoveMade leaves it standing; a missing
  // one is listed before it is made.
  if (!win::FileExists(directory)) {
    Remember(&directories_, directory);
    if (!win::MakeDirectory(directory)) return false;
  }
  Remember(&files_, path);
  return true;
}

const char* Machine::VendorNameValue() { return win::IsWow64() ? peers::kVendorNameWowValue : peers::kVendorNameValue; }

HRESULT Machine::Open(u32 version) {
  FreshRecord(version);
  const HRESULT result = proxy.openAdapter(&record);
  // Only S_OK counts as open, and only then do Build, Stop and FreshRecord close the adapter on
  // their own.
  open_ = result == S_OK;
  return result;
}

HRESULT Machine::OpenGpu(u32 gpuIndex, u32 version) {
  if (!proxy.xopOpenAdapter) {
    problems_.push_back(std::string(kProxyFile) + " has no export XopOpenAdapter9");
    return E_FAIL;
  }
  FreshRecord(version);
  // The arguments point at the same member record that Open uses, so Close finds the handle in the
  // same place after either call.
  XopOpenAdapterArgs args = {gpuIndex, &record};
  const HRESULT result = proxy.xopOpenAdapter(&args);
  open_ = result == S_OK;
  return result;
}

void Machine::FreshRecord(u32 version) {
  // The record is about to be overwritten: an adapter still open would be
  // lost, and its drivers with it.
  if (open_) {
    problems_.push_back("an adapter was still open when the next one was opened");
    Close();
  }
  record = runtime.OpenRecord(version);
}

HRESULT Machine::Close() {
  // Cleared before the call, so a close that fails is not tried again by Build or Stop. The caller
  // must have opened successfully, since the function table and the handle come from that open.
  open_ = false;
  return runtime.adapterFuncs.pfnCloseAdapter(record.hAdapter);
}

bool Machine::Loaded(const std::string& baseName) { return win::LoadedModule(baseName) != nullptr; }

std::string Machine::LoadedFrom(const std::string& baseName) {
  void* module = win::LoadedModule(baseName);
  return module ? win::ModulePath(module) : std::string();
}

}  // namespace wine
}  // namespace umdmux
