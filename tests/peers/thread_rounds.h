// Two threads at once on the devices of one adapter, or of two: what each
// thread plays (devices created and destroyed, primaries created and
// destroyed on each), and what the kernel companion must have received. Both
// suites run the same rounds, natively and through the real DLL.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "peers/fake_runtime_device.h"

namespace umdmux {
namespace peers {

// The kernel companion's reading of the proxy's own messages.
constexpr u32 kMessageCommand = 84;
constexpr u32 kMessageHoldFlags = 204;
constexpr u32 kMessageHoldCommand = 0x1001403;
constexpr u32 kMessageHoldBit = 1u << 0;
constexpr u32 kEscapeCallbackIndex = 9;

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
    if (index == kEscapeCallbackIndex) ledger->CheckSender(static_cast<const D3DDDICB_ESCAPE*>(record));
  };
}

// One thread's part: `devices` devices one after the other on the adapter,
// and on each `primaries` times a primary with handle `resource` created and
// destroyed. Returns how many calls failed.
struct ThreadPart {
  const D3DDDI_ADAPTERFUNCS* adapterFuncs;
  HANDLE adapter;
  FakeRuntimeDevice* device;
  HANDLE resource;
  int devices;
  int primaries;

  int Play(ThreadLedger* ledger) const {
    int failures = 0;
    for (int d = 0; d < devices; ++d) {
      ledger->Own(device);
      if (adapterFuncs->pfnCreateDevice(adapter, &device->Record()) != S_OK) {
        ledger->Disown(device);
        ++failures;
        continue;
      }
      for (int p = 0; p < primaries; ++p) {
        D3DDDIARG_CREATERESOURCE create = {};
        create.Flags = kResourceFlagPrimary;
        create.hResource = resource;
        failures += device->funcs.pfnCreateResource(device->record.hDevice, &create) != S_OK;
        failures += device->funcs.pfnDestroyResource(device->record.hDevice, resource) != S_OK;
      }
      failures += device->funcs.pfnDestroyDevice(device->record.hDevice) != S_OK;
      ledger->Disown(device);
    }
    return failures;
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

// The holds and releases that reached the kernel companion through the
// runtime adapter `adapter`, in order: 'H' for a hold, 'R' for a release.
inline std::string HoldSequence(HANDLE adapter) {
  std::string sequence;
  const PeersHeld held;
  for (const CallbackCall& c : RuntimeDevices().calls) {
    if (c.index != kEscapeCallbackIndex || c.handle != adapter || c.data.size() < kMessageHoldFlags + 4) continue;
    if (ReadU32(c.data.data(), kMessageCommand) != kMessageHoldCommand) continue;
    sequence += (ReadU32(c.data.data(), kMessageHoldFlags) & kMessageHoldBit) ? 'H' : 'R';
  }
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

// The cases both suites play.
constexpr int kPrimaryRounds = 4000;  // primaries per device
constexpr int kDeviceRounds = 800;    // devices per thread, one after the other

// The primary table's bucket of a handle: bits 5 to 10.
constexpr std::uintptr_t PrimaryBucket(std::uintptr_t handle) { return (handle >> 5) & 63; }

struct ThreadCase {
  const char* name;
  bool twoAdapters;  // each thread opens, uses and closes an adapter of its own
  std::uintptr_t resourceA, resourceB;
  bool sameBucket;
  int devices, primaries;
};

inline void PrintTo(const ThreadCase& c, std::ostream* os) { *os << c.name; }

constexpr ThreadCase kThreadCases[] = {
    {"PrimariesInOneBucket", false, 0x10040, 0x20040, true, 1, kPrimaryRounds},
    {"PrimariesInTwoBuckets", false, 0x10040, 0x10060, false, 1, kPrimaryRounds},
    {"TwoAdapters", true, 0x10040, 0x10040, true, 1, kPrimaryRounds},
    {"DevicesCreatedTogether", false, 0x10040, 0x20040, true, kDeviceRounds, 2},
};

}  // namespace peers
}  // namespace umdmux
