// The main job on a simulated two-GPU machine: the runtime loads the proxy
// (umdmux64.dll, or umdmux32.dll in a 32-bit build), opens the adapter, asks for capabilities; the vendor driver
// of GPU 0 makes its adapter-information query; the runtime creates a device
// and destroys it again, and the kernel companion learns which process runs;
// the runtime closes the adapter. Each side tells what it saw. Exit code 0
// when all of it is as the proxy should behave.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "machine/win_system.h"
#include "machine/wine_machine.h"

namespace umdmux {
namespace wine {
namespace {

constexpr char kNameA[] = "vendA64.dll";
constexpr char kNameB[] = "vendB64.dll";
// In bytes, for one GPU.
constexpr u32 kShare = 100;  // the vendor driver's own adapter-information record
constexpr u32 kCapsType = 7;
// Matches the slot of the escape callback in the device callback table, counted from 0.
constexpr u32 kEscapeCallback = 9;
constexpr u32 kDeviceGoneFlag = 1u << 3;

// The process as the kernel companion must learn it: the lower-case base
// name of its image.
std::string ImageName() {
  // Without a backslash find_last_of gives npos, and adding 1 wraps to 0, so the whole path is
  // taken. The limit of 31 characters leaves room for a terminator in the 32 units that AppInfos
  // reads. Only A to Z are lowered: "C:\T\Scenario.EXE" gives "scenario.exe".
  const std::u16string path = win::ImagePathW();
  std::string name;
  for (std::size_t i = path.find_last_of(u'\\') + 1; i < path.size() && name.size() < 31; ++i)
    name += static_cast<char>(path[i] >= u'A' && path[i] <= u'Z' ? path[i] - u'A' + u'a' : path[i]);
  return name;
}

// What the application-information messages the kernel companion received
// say: image name, file version and flags of the identity record.
struct AppInfo {
  std::string name, version;
  u32 flags;
};
// Reads 16-bit little-endian units up to a zero unit or the given count and keeps the low byte of
// each: 61 00 62 00 00 00 gives "ab". The caller must make sure that data holds 2 * units bytes
// from at on.
std::string Text(const std::vector<u8>& data, std::size_t at, std::size_t units) {
  std::string text;
  for (std::size_t i = 0; i < units && (data[at + 2 * i] || data[at + 2 * i + 1]); ++i)
    text += static_cast<char>(data[at + 2 * i]);
  return text;
}
// Scans the whole callback log on each call, so the result grows: the messages of the creation are
// still in it after the destruction.
std::vector<AppInfo> AppInfos() {
  std::vector<AppInfo> out;
  // The size test stands before the read at offset 84, which keeps that and the later reads in
  // bounds. The fields adjoin: the name takes 32 units from 228 to 291, the version 24 units from
  // 292 to 339, and the flags follow at 340.
  for (const peers::CallbackCall& c : peers::RuntimeDevices().calls)
    if (c.index == kEscapeCallback && c.data.size() == 396 && ReadU32(c.data.data(), 84) == 0x3000000)
      out.push_back({Text(c.data, 228, 32), Text(c.data, 292, 24), ReadU32(c.data.data(), 340)});
  return out;
}

const char* YesNo(bool b) { return b ? "yes" : "NO"; }

// The widest result is "0x", 16 digits and the terminator, 19 characters, so 24 are enough in a
// 64-bit program too.
std::string Hex(const void* handle) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(handle)));
  return text;
}

unsigned Code(HRESULT result) { return static_cast<unsigned>(result); }

// Runs the steps in a fixed order on one Machine, each relying on the adapter opened before it,
// and gathers failures instead of stopping at the first.
class Scenario {
 public:
  int Run();

 private:
  void Expect(bool ok, const std::string& what) {
    if (!ok) failures_.push_back(what);
  }
  template <typename T>
  bool InProxy(T* address) const {
    // Compares the module that holds the address with the proxy's own, which works for functions
    // and data alike. It needs a loaded proxy, which Run makes sure of before the first use.
    return win::ModuleOf(reinterpret_cast<const void*>(address)) == m_.proxy.module;
  }
  bool Opened();
  void GetCaps();
  void DriverQuery();
  void Device();
  void CloseAdapter();
  int Finish();

  Machine m_;
  // Declared after m_, because members are initialised in this order and the reference binds to a
  // part of m_.
  peers::FakeRuntime& runtime_ = m_.runtime;
  // This state lives in the peer library, so it can still be read after the proxy has unloaded the
  // driver.
  peers::FakeVendorState* v0_ = peers::VendorState(0);
  peers::FakeVendorState* v1_ = peers::VendorState(1);
  std::vector<std::string> failures_;
};

int Scenario::Run() {
  failures_ = m_.Start();
  // Without the entry point there is nothing to call, but Finish still has to run, to undo what
  // Start did and report the failures.
  if (!m_.proxy.openAdapter) return Finish();
  // The two records are filled with different bytes, so that DriverQuery can tell whether vendor 0
  // was given the other GPU's record.
  for (const std::string& p : m_.Build(MachineSpec::TwoGpus()
                                           .Records({std::vector<u8>(kShare, 0xA0), std::vector<u8>(kShare, 0xB1)})
                                           .Driver(kNameA, 0)
                                           .Driver(kNameB, 1)
                                           .VendorNames({kNameA, kNameB})))
    failures_.push_back(p);
  std::printf("umdmux scenario: two GPUs (roles 0 and 1, vendor 0x8086), drivers %s and %s named in the registry\n",
              kNameA, kNameB);
  if (Opened()) {
    GetCaps();
    DriverQuery();
    Device();
    CloseAdapter();
  }
  return Finish();
}

bool Scenario::Opened() {
  const HRESULT open = m_.Open();
  const D3DDDI_ADAPTERFUNCS& f = runtime_.adapterFuncs;
  const bool funcsInProxy = InProxy(f.pfnGetCaps) && InProxy(f.pfnCreateDevice) && InProxy(f.pfnCloseAdapter);
  // An empty result means not loaded, so comparing these with the system paths below also proves
  // that both drivers are loaded at this point.
  const std::string fromA = Machine::LoadedFrom(kNameA), fromB = Machine::LoadedFrom(kNameB);
  std::printf("runtime:  OpenAdapter -> 0x%08X, hAdapter %s (its own was %s), DriverVersion 0x%X\n", Code(open),
              Hex(m_.record.hAdapter).c_str(), Hex(&runtime_).c_str(), m_.record.DriverVersion);
  std::printf("runtime:  received pfnGetCaps, pfnCreateDevice, pfnCloseAdapter inside %s: %s\n", kProxyFile,
              YesNo(funcsInProxy));
  std::printf("vendor 0: loaded from %s; OpenAdapter called %d time(s) with hAdapter %s, Interface %u, Version 0x%X\n",
              fromA.c_str(), v0_->opens, Hex(v0_->openSeen.hAdapter).c_str(), v0_->openSeen.Interface,
              v0_->openSeen.Version);
  std::printf("vendor 0: its adapter callbacks are inside %s: %s\n", kProxyFile,
              YesNo(InProxy(v0_->openSeen.pAdapterCallbacks) && InProxy(v0_->callbacksSeen.pfnQueryAdapterInfoCb)));
  std::printf("vendor 1: loaded from %s; OpenAdapter called %d time(s)\n", fromB.c_str(), v1_->opens);
  // The runtime must end up with the same handle that vendor 0 was shown, and it must not be the
  // runtime's own.
  Expect(open == S_OK && m_.record.hAdapter == v0_->openSeen.hAdapter && m_.record.hAdapter != &runtime_, "the open");
  Expect(funcsInProxy && m_.record.DriverVersion == v0_->driverVersion, "the runtime's adapter functions");
  Expect(fromA == m_.SystemPath(kNameA) && fromB == m_.SystemPath(kNameB), "the drivers from the system directory");
  // Vendor 1 is loaded but must not have been opened yet.
  Expect(v0_->opens == 1 && v1_->opens == 0 && InProxy(v0_->callbacksSeen.pfnQueryAdapterInfoCb), "the vendor open");
  return open == S_OK;
}

void Scenario::GetCaps() {
  u32 data = 0;
  D3DDDIARG_GETCAPS caps = {kCapsType, nullptr, &data, sizeof data};
  const HRESULT result = runtime_.adapterFuncs.pfnGetCaps(m_.record.hAdapter, &caps);
  std::printf("runtime:  pfnGetCaps(type %u) -> 0x%08X; vendor 0 saw hAdapter %s (its own %s), the same record: %s\n",
              kCapsType, Code(result), Hex(v0_->capsAdapter).c_str(), Hex(v0_->driverAdapter).c_str(),
              YesNo(v0_->capsRecord == &caps));
  // The handle must arrive exchanged for the driver's own, while the record must be passed on by
  // the same pointer and not as a copy.
  Expect(result == S_OK && v0_->getCaps == 1 && v0_->capsAdapter == v0_->driverAdapter && v0_->capsRecord == &caps,
         "pfnGetCaps");
}

void Scenario::DriverQuery() {
  // The filler differs from both GPUs' records, so a buffer left unwritten cannot pass for an
  // answer.
  std::vector<u8> share(kShare, 0xEE);
  const HRESULT result = peers::FakeVendor<0>::QueryAdapterInfo(share.data(), kShare);
  const bool ownRecord = share == runtime_.kernel.records[0];
  std::printf("vendor 0: pfnQueryAdapterInfoCb(%u bytes) -> 0x%08X, received its own GPU's record: %s\n", kShare,
              Code(result), YesNo(ownRecord));
  std::string sizes;
  for (u32 s : runtime_.kernel.querySizes) sizes += (sizes.empty() ? "" : ", ") + std::to_string(s);
  std::printf("kernel:   adapter-information queries of %s bytes (the topology; the driver's, widened to 2 GPUs)\n",
              sizes.c_str());
  Expect(result == S_OK && ownRecord, "the driver's query");
  // The driver asks for 100 bytes, and the kernel must see 2400 + 2 * 100 = 2600, after a first
  // query of 2400. Comparing whole lists also catches an extra query or another order.
  Expect(runtime_.kernel.querySizes == std::vector<u32>{2400, 2400 + 2 * kShare}, "the kernel's query sizes");
}

// The tables of the Windows 7 interface this scenario's runtime speaks.
constexpr u32 kWin7DeviceFuncs = 121, kWin7DeviceCallbacks = 22;

void Scenario::Device() {
  peers::FakeRuntimeDevice device;
  D3DDDIARG_CREATEDEVICE& record = device.Record();
  const HRESULT create = runtime_.adapterFuncs.pfnCreateDevice(m_.record.hAdapter, &record);
  int published = 0;
  bool inProxy = true;
  for (u32 k = 0; k < kWin7DeviceFuncs; ++k) {
    void* entry;
    // Reads the struct as an array of pointers, so slot k lies at 4 * k bytes in a 32-bit program
    // and at 8 * k in a 64-bit one.
    std::memcpy(&entry, reinterpret_cast<const u8*>(&device.funcs) + sizeof entry * k, sizeof entry);
    // An empty slot is no failure here; the count below settles how many may be empty: 121 - 3 =
    // 118 must be filled.
    if (!entry) continue;
    ++published;
    inProxy = inProxy && InProxy(entry);
  }
  std::printf("runtime:  pfnCreateDevice -> 0x%08X, hDevice %s (its own was %s); %d device functions published, all "
              "inside %s: %s\n",
              Code(create), Hex(record.hDevice).c_str(), Hex(&device).c_str(), published, kProxyFile, YesNo(inProxy));
  bool callbacksInProxy = true;
  for (u32 i = 0; i < kWin7DeviceCallbacks; ++i) {
    void* callback;
    std::memcpy(&callback, reinterpret_cast<const u8*>(&v0_->callbacksAtCreate) + sizeof callback * i,
                sizeof callback);
    // Unlike the loop above, this one skips no empty slot: each of the 22 callbacks is put to the
    // test.
    callbacksInProxy = callbacksInProxy && InProxy(callback);
  }
  std::printf("vendor 0: CreateDevice called %d time(s) with hDevice %s, its device callbacks inside %s: %s\n",
              v0_->createDevices, Hex(v0_->createSeen.hDevice).c_str(), kProxyFile, YesNo(callbacksInProxy));
  const std::vector<AppInfo> created = AppInfos();
  for (const AppInfo& info : created)
    std::printf("kernel:   application information: image \"%s\", file version \"%s\", flags 0x%X\n", info.name.c_str(),
                info.version.c_str(), info.flags);
  // The size is tested first, so created[0] is read only when it exists; the check of the flags
  // below relies on named in the same way.
  const bool named = created.size() == 1 && created[0].name == ImageName() && created[0].version == "1.2.3.4";
  Expect(create == S_OK && record.hDevice != &device && record.hDevice == v0_->createSeen.hDevice, "the creation");
  // Every slot but the three that are never published.
  Expect(published == static_cast<int>(kWin7DeviceFuncs) - 3 && inProxy, "the device functions");
  Expect(named && created[0].flags == 0, "the application information");
  // A failed creation leaves no device to destroy.
  if (create != S_OK) return;

  const HRESULT destroy = device.funcs.pfnDestroyDevice(record.hDevice);
  const std::vector<AppInfo> after = AppInfos();
  // The first entry is still the message of the creation; the second must be the new one, with
  // flags 1 << 3 = 8.
  const bool gone = after.size() == 2 && after[1].flags == kDeviceGoneFlag;
  std::printf("runtime:  pfnDestroyDevice -> 0x%08X; vendor 0 destroyed %d device(s), with hDevice %s (its own %s)\n",
              Code(destroy), v0_->destroyDevices, Hex(v0_->lastCall.device).c_str(), Hex(v0_->driverDevice).c_str());
  std::printf("kernel:   device gone: %s\n", YesNo(gone));
  // The runtime passes the handle it was given, and the driver must receive its own one in its
  // place.
  Expect(destroy == S_OK && v0_->destroyDevices == 1 && v0_->lastCall.device == v0_->driverDevice, "the destruction");
  Expect(gone, "the device-gone notification");
}

void Scenario::CloseAdapter() {
  const HRESULT result = m_.Close();
  // Asked while the proxy is still loaded, so the drivers must have been freed by the close itself
  // and not by the unloading of the proxy in Stop.
  const bool left = Machine::Loaded(kNameA) || Machine::Loaded(kNameB);
  std::printf("runtime:  pfnCloseAdapter -> 0x%08X; vendor 0 closed %d time(s) with hAdapter %s\n", Code(result),
              v0_->closes, Hex(v0_->closedAdapter).c_str());
  std::printf("vendors:  vendor 0 loaded %d / unloaded %d, vendor 1 loaded %d / unloaded %d; still loaded: %s\n",
              v0_->attaches, v0_->detaches, v1_->attaches, v1_->detaches, left ? "YES" : "none");
  Expect(result == S_OK && v0_->closes == 1 && v0_->closedAdapter == v0_->driverAdapter && v1_->closes == 0,
         "the close");
  // Vendor 1 was never opened, yet it too must have been loaded exactly once and freed again.
  Expect(!left && v0_->attaches == 1 && v0_->detaches == 1 && v1_->attaches == 1 && v1_->detaches == 1,
         "the unloading");
}

int Scenario::Finish() {
  // Stop comes before the verdict, so anything left behind also turns the exit code to 1.
  for (const std::string& p : m_.Stop()) failures_.push_back(p);
  if (failures_.empty()) {
    std::printf("result:   as expected\n");
    return 0;
  }
  std::printf("result:   NOT as expected:");
  for (const std::string& f : failures_) std::printf(" [%s]", f.c_str());
  std::printf("\n");
  return 1;
}

}  // namespace
}  // namespace wine
}  // namespace umdmux

int main() { return umdmux::wine::Scenario().Run(); }
