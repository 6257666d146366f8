// Two threads at once on the devices of one adapter, or of two: what each
// thread plays on its devices (primaries, full-screen opens of a shared
// resource, driver escapes, or nothing but the devices' own lives), and what
// the kernel companion must have received. Both suites run the same rounds,
// natively and through the real DLL.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "peers/fake_runtime.h"
#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace peers {

// Which runtime devices each thread works on. A message about a device that
// reaches the kernel companion on another thread, or about no device that
// is alive, was sent for the wrong device.
class ThreadLedger {
 public:
  void Own(const void* device) {
    const std::lock_guard<std::mutex> held(mutex_);
    owned_[std::this_thread::get_id()].insert(device);
  }
  void Disown(const void* device) {
    const std::lock_guard<std::mutex> held(mutex_);
    owned_[std::this_thread::get_id()].erase(device);
  }
  // From the runtime's escape callback, on the thread that sends.
  void CheckSender(const D3DDDICB_ESCAPE* escape) {
    const std::lock_guard<std::mutex> held(mutex_);
    if (!owned_[std::this_thread::get_id()].count(escape->hDevice)) ++misnamed_;
  }
  int Misnamed() {
    const std::lock_guard<std::mutex> held(mutex_);
    return misnamed_;
  }

 private:
  std::mutex mutex_;
  std::map<std::thread::id, std::set<const void*>> owned_;
  int misnamed_ = 0;
};

// The ledger sees every escape the runtime receives.
inline void WatchEscapes(ThreadLedger* ledger) {
  RuntimeDevices().onCall = [ledger](u32 index, void* record, u8*) {
    if (index == figures::kEscapeCallbackIndex) ledger->CheckSender(static_cast<const D3DDDICB_ESCAPE*>(record));
  };
}

// What one thread does on each of its devices, round after round.
enum class ThreadWork {
  kPrimaries,          // a primary created and destroyed
  kPrimariesReported,  // the same, then a resource opened, which reports the primaries gone
  kFullscreenOpens,    // a shared resource opened full-screen and destroyed
  kDriverEscapes,      // the driver escapes with the hold command
  kNothing,            // nothing: the devices come and go
};

// One thread's plan: `devices` devices one after the other, on each `rounds`
// rounds of its work with resource handle `resource`.
struct ThreadSide {
  ThreadWork work;
  std::uintptr_t resource;
  int devices;
  int rounds;
};

// The private data of a driver's escape that carries the hold command: the
// routing header puts the command at 84 and the hold flags at 204.
constexpr u32 kDriverEscapeBytes = 200;

// One thread's part on an adapter opened on GPU 0, whose driver is fake
// vendor 0. Returns how many calls failed.
struct ThreadPart {
  const D3DDDI_ADAPTERFUNCS* adapterFuncs;
  HANDLE adapter;
  FakeRuntimeDevice* device;
  ThreadSide side;

  int Play(ThreadLedger* ledger) const {
    int failures = 0;
    for (int d = 0; d < side.devices; ++d) {
      ledger->Own(device);
      if (adapterFuncs->pfnCreateDevice(adapter, &device->Record()) != S_OK) {
        ledger->Disown(device);
        ++failures;
        continue;
      }
      for (int r = 0; r < side.rounds; ++r) failures += Round();
      failures += device->funcs.pfnDestroyDevice(device->record.hDevice) != S_OK;
      ledger->Disown(device);
    }
    return failures;
  }

 private:
  int Round() const {
    HANDLE const hDevice = device->record.hDevice;
    HANDLE const resource = reinterpret_cast<HANDLE>(side.resource);
    int failures = 0;
    switch (side.work) {
      case ThreadWork::kPrimaries:
      case ThreadWork::kPrimariesReported: {
        D3DDDIARG_CREATERESOURCE create = {};
        create.Flags = figures::kPrimary;
        create.hResource = resource;
        failures += device->funcs.pfnCreateResource(hDevice, &create) != S_OK;
        failures += device->funcs.pfnDestroyResource(hDevice, resource) != S_OK;
        if (side.work == ThreadWork::kPrimariesReported) failures += Open(0) != S_OK;
        break;
      }
      case ThreadWork::kFullscreenOpens:
        failures += Open(figures::kFullscreen) != S_OK;
        failures += device->funcs.pfnDestroyResource(hDevice, resource) != S_OK;
        break;
      case ThreadWork::kDriverEscapes:
        failures += DriverEscape() != S_OK;
        break;
      case ThreadWork::kNothing:
        break;
    }
    return failures;
  }

  HRESULT Open(u32 flags) const {
    D3DDDIARG_OPENRESOURCE open = {};
    open.hResource = reinterpret_cast<HANDLE>(side.resource);
    open.Flags = flags;
    return device->funcs.pfnOpenResource(device->record.hDevice, &open);
  }

  // As the driver makes it: through the callbacks it received, with the
  // adapter handle it received and its device.
  HRESULT DriverEscape() const {
    PFND3DDDI_ESCAPECB escape;
    {
      const PeersHeld held;
      escape = VendorState(0)->callbacksAtCreate.pfnEscapeCb;
    }
    u8 data[kDriverEscapeBytes] = {};
    WriteU32(data, figures::kCommandAt - figures::kRoutingHeaderBytes, figures::kHoldCommand);
    D3DDDICB_ESCAPE record = {};
    record.hDevice = device->record.hDevice;
    record.pPrivateDriverData = data;
    record.PrivateDriverDataSize = sizeof data;
    return escape(adapter, &record);
  }
};

// Runs every part on a thread of its own, all released at once, and returns
// the failed calls of all of them.
inline int PlayTogether(const std::vector<std::function<int()>>& parts) {
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  const int count = static_cast<int>(parts.size());
  for (const auto& part : parts) {
    threads.emplace_back([&, part] {
      ++ready;
      while (ready.load() < count) std::this_thread::yield();
      failures += part();
    });
  }
  for (std::thread& t : threads) t.join();
  return failures;
}

// One hold-command escape as the kernel companion received it through the
// runtime adapter it was sent on.
struct HoldMessage {
  bool own;      // the proxy's own GpuHoldEscape, not a driver's escape
  bool hold;     // bit 0 of the hold flags
  HANDLE device;  // the escape's hDevice
};

inline std::vector<HoldMessage> HoldMessages(HANDLE adapter) {
  namespace f = figures;
  std::vector<HoldMessage> out;
  const PeersHeld held;
  for (const CallbackCall& c : RuntimeDevices().calls) {
    if (c.index != f::kEscapeCallbackIndex || c.handle != adapter || c.data.size() < f::kHoldFlagsAt + 4) continue;
    const u8* data = c.data.data();
    if (ReadU32(data, f::kCommandAt) != f::kHoldCommand) continue;
    HANDLE device;
    std::memcpy(&device, c.bytes.data(), sizeof device);  // D3DDDICB_ESCAPE::hDevice
    const bool own = ReadU32(data, f::kTargetAt) == f::kOwnTarget && c.data.size() == f::kHoldMessageBytes &&
                     ReadU32(data, f::kDataSizeAt) == f::kHoldMessageBytes;
    out.push_back({own, (ReadU32(data, f::kHoldFlagsAt) & f::kHoldBit) != 0, device});
  }
  return out;
}

// The proxy's own holds and releases that reached the kernel companion
// through the runtime adapter `adapter`, in order, for every device or for
// the runtime device `device`: 'H' for a hold, 'R' for a release.
inline std::string HoldSequence(HANDLE adapter, HANDLE device = nullptr) {
  std::string sequence;
  for (const HoldMessage& m : HoldMessages(adapter))
    if (m.own && (!device || m.device == device)) sequence += m.hold ? 'H' : 'R';
  return sequence;
}

// Empty when the holds and releases strictly alternate, beginning with a
// hold and ending with a release; otherwise where they do not.
inline std::string AlternationFault(const std::string& sequence) {
  if (sequence.empty()) return "no hold was sent";
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    const char expected = i % 2 ? 'R' : 'H';
    if (sequence[i] != expected)
      return std::string(expected == 'H' ? "a second release" : "a second hold") + " as message " +
             std::to_string(i + 1) + " of " + std::to_string(sequence.size());
  }
  return sequence.back() == 'R' ? "" : "the last message is a hold";
}

// Empty when every driver escape carried the hold value of the proxy's own
// message before it (a release before the first), as the send path merges it
// in; otherwise the first that did not.
inline std::string MergeFault(HANDLE adapter) {
  bool held = false;
  int escapes = 0;
  for (const HoldMessage& m : HoldMessages(adapter)) {
    if (m.own) {
      held = m.hold;
      continue;
    }
    ++escapes;
    if (m.hold != held)
      return "driver escape " + std::to_string(escapes) + " carries " + (m.hold ? "a hold" : "a release") +
             " after the proxy's " + (held ? "hold" : "release");
  }
  return escapes ? "" : "no driver escape was sent";
}

// Empty when the identity flags the kernel companion received never lose
// the device-gone bit once it was set; otherwise the message that lost it.
inline std::string DeviceGoneFault(HANDLE adapter) {
  namespace f = figures;
  bool gone = false;
  int messages = 0;
  const PeersHeld held;
  for (const CallbackCall& c : RuntimeDevices().calls) {
    if (c.index != f::kEscapeCallbackIndex || c.handle != adapter || c.data.size() != f::kAppInfoMessageBytes) continue;
    if (ReadU32(c.data.data(), f::kCommandAt) != f::kAppInfoCommand) continue;
    ++messages;
    const bool bit = (ReadU32(c.data.data(), f::kIdentityFlagsAt) & f::kDeviceGone) != 0;
    if (gone && !bit) return "application information " + std::to_string(messages) + " lost the device-gone bit";
    gone = gone || bit;
  }
  return gone ? "" : "no device went away";
}

// The cases both suites play.
constexpr int kPrimaryRounds = 4000;  // rounds per device
constexpr int kDeviceRounds = 800;    // devices per thread, one after the other

// The primary table's bucket of a handle: bits 5 to 10.
constexpr std::uintptr_t PrimaryBucket(std::uintptr_t handle) { return (handle >> 5) & 63; }

struct ThreadCase {
  const char* name;
  bool twoAdapters;  // each thread opens, uses and closes an adapter of its own
  bool listed;       // the blacklist lists the process
  ThreadSide a, b;
  bool sameBucket;  // whether the two resources share a bucket of the primary table
};

inline void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

constexpr ThreadSide Primaries(std::uintptr_t resource) {
  return {ThreadWork::kPrimaries, resource, 1, kPrimaryRounds};
}

constexpr ThreadCase kThreadCases[] = {
    {"PrimariesInOneBucket", false, false, Primaries(0x10040), Primaries(0x20040), true},
    {"PrimariesInTwoBuckets", false, false, Primaries(0x10040), Primaries(0x10060), false},
    {"TwoAdapters", true, false, Primaries(0x10040), Primaries(0x10040), true},
    {"DevicesCreatedTogether", false, false, {ThreadWork::kPrimaries, 0x10040, kDeviceRounds, 2},
     {ThreadWork::kPrimaries, 0x20040, kDeviceRounds, 2}, true},
    // A driver escapes while another device adds and removes primaries.
    {"DriverEscapesAgainstPrimaries", false, false, Primaries(0x10040),
     {ThreadWork::kDriverEscapes, 0x20040, 1, kPrimaryRounds}, true},
    // Two devices open shared resources full-screen at once (in buckets of
    // their own, so that a table changed by both at once shows in what the
    // kernel companion receives rather than in a bucket's broken chain).
    {"FullscreenOpensOnTwoDevices", false, false, {ThreadWork::kFullscreenOpens, 0x10040, 1, kPrimaryRounds},
     {ThreadWork::kFullscreenOpens, 0x10060, 1, kPrimaryRounds}, false},
    // Devices go away on one thread while the other creates primaries and
    // reports them gone; many of both, since each destruction meets the
    // other thread's reports only for a moment.
    {"DevicesGoWhilePrimariesCome", false, false, {ThreadWork::kNothing, 0x10040, 4 * kDeviceRounds, 0},
     {ThreadWork::kPrimariesReported, 0x20040, 1, 2 * kPrimaryRounds}, true},
    // A listed process: every device holds for its life, on both threads.
    {"ListedProcess", false, true, {ThreadWork::kPrimaries, 0x10040, kDeviceRounds, 2},
     {ThreadWork::kNothing, 0x20040, kDeviceRounds, 0}, true},
};

// What the kernel companion must have received through the runtime adapter
// `adapter` for a case whose two threads worked on the runtime devices
// `deviceA` and `deviceB`; empty when it did.
inline std::vector<std::string> KernelFaults(const ThreadCase& c, HANDLE adapter, HANDLE deviceA, HANDLE deviceB) {
  std::vector<std::string> faults;
  auto note = [&](const std::string& what, const std::string& fault) {
    if (!fault.empty()) faults.push_back(what + ": " + fault);
  };
  if (c.listed) {
    // Each device holds and releases for itself; the adapter-wide hold
    // counts nothing (the kernel companion counts per device).
    note("device A", AlternationFault(HoldSequence(adapter, deviceA)));
    note("device B", AlternationFault(HoldSequence(adapter, deviceB)));
  } else {
    note("holds", AlternationFault(HoldSequence(adapter)));
  }
  if (c.a.work == ThreadWork::kDriverEscapes || c.b.work == ThreadWork::kDriverEscapes)
    note("driver escapes", MergeFault(adapter));
  if (c.a.work == ThreadWork::kNothing || c.b.work == ThreadWork::kNothing)
    note("device gone", DeviceGoneFault(adapter));
  return faults;
}

// How a suite reaches the proxy for a thread case: its fake runtime, the
// proxy's OpenAdapter entry as the runtime calls it, and what the suite can
// see of an adapter once its thread is done, before the close (the faults
// found, none when it can see nothing more than the kernel's messages).
struct ThreadMachine {
  FakeRuntime* runtime;
  std::function<HRESULT(D3DDDIARG_OPENADAPTER*)> open;
  std::function<std::vector<std::string>(HANDLE hAdapter)> adapterFaults;
};

// Plays case `c`: its two threads, on the devices of one adapter opened
// here or each on an adapter of its own (a second runtime with the same
// kernel companion), released at once; then every adapter is closed.
// Returns what went wrong: calls that failed, messages sent for another
// thread's device, what the kernel companion received that it must not
// have, and the suite's own faults of each adapter.
inline std::vector<std::string> PlayThreadCase(const ThreadCase& c, const ThreadMachine& m) {
  std::vector<std::string> faults;
  auto note = [&faults](const std::string& where, const std::vector<std::string>& found) {
    for (const std::string& f : found) faults.push_back(where + f);
  };
  if ((PrimaryBucket(c.a.resource) == PrimaryBucket(c.b.resource)) != c.sameBucket)
    faults.push_back(std::string("the resources are in ") + (c.sameBucket ? "two buckets" : "one bucket"));
  ThreadLedger ledger;
  WatchEscapes(&ledger);
  FakeRuntime second;
  second.kernel = m.runtime->kernel;
  FakeRuntimeDevice a, b;
  struct Side {
    FakeRuntime* runtime;
    D3DDDIARG_OPENADAPTER record;
    bool opened;
    std::vector<std::string> faults;  // the suite's, before the close
  };
  Side sides[2] = {{m.runtime, {}, false, {}}, {&second, {}, false, {}}};
  auto open = [&m](Side* side) {
    side->record = side->runtime->OpenRecord();
    side->opened = m.open(&side->record) == S_OK;
    return side->opened;
  };
  auto finish = [&m](Side* side) {
    side->faults = m.adapterFaults(side->record.hAdapter);
    side->opened = false;
    return side->runtime->adapterFuncs.pfnCloseAdapter(side->record.hAdapter) != S_OK;
  };
  const int adapters = c.twoAdapters ? 2 : 1;

  std::vector<std::function<int()>> parts;
  int failures = 0;
  if (c.twoAdapters) {
    const std::pair<FakeRuntimeDevice*, ThreadSide> plans[] = {{&a, c.a}, {&b, c.b}};
    for (int i = 0; i < 2; ++i) {
      Side* side = &sides[i];
      const auto plan = plans[i];
      parts.push_back([side, plan, &ledger, open, finish] {
        if (!open(side)) return 1;
        const ThreadPart part = {&side->runtime->adapterFuncs, side->record.hAdapter, plan.first, plan.second};
        const int failed = part.Play(&ledger);
        return failed + finish(side);
      });
    }
  } else if (open(&sides[0])) {
    Side* side = &sides[0];
    for (const auto& plan : {std::make_pair(&a, c.a), std::make_pair(&b, c.b)}) {
      const ThreadPart part = {&side->runtime->adapterFuncs, side->record.hAdapter, plan.first, plan.second};
      parts.push_back([part, &ledger] { return part.Play(&ledger); });
    }
  } else {
    ++failures;
  }

  failures += PlayTogether(parts);
  if (!c.twoAdapters && sides[0].opened) failures += finish(&sides[0]);
  RuntimeDevices().onCall = nullptr;
  if (failures) faults.push_back(std::to_string(failures) + " calls failed");
  if (ledger.Misnamed()) faults.push_back(std::to_string(ledger.Misnamed()) + " messages sent for another thread's device");
  for (int i = 0; i < adapters; ++i) {
    const std::string where = i == 0 ? "first adapter: " : "second adapter: ";
    note(where, KernelFaults(c, sides[i].runtime, &a, &b));
    note(where, sides[i].faults);
  }
  return faults;
}

}  // namespace peers
}  // namespace umdmux
