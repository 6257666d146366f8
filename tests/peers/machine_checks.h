// What both suites hold their machines to: a case that changed every fake
// leaves nothing for the next, and one description gives the proxy the same
// kernel reply on the native machine and under Wine.
#pragma once

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "peers/machine_spec.h"

namespace umdmux {
namespace peers {

// What a case may leave behind without its teardown failing: every byte of
// every fake vendor's and cross-adapter driver's state changed (its loads
// balanced, no call under an adapter lock), a callback the runtime recorded,
// an answer and a hook of the runtime's.
inline void SpoilFakes() {
  constexpr u8 kSpoilt = 0xA5;
  const PeersHeld held;
  for (int i = 0; i < kVendorCount; ++i) {
    FakeVendorState* s = VendorState(i);
    std::memset(s, kSpoilt, sizeof *s);
    s->callsUnderAdapterLock = 0;
    std::memset(XopDriverState(i), kSpoilt, sizeof(FakeXopState));
  }
  FakeRuntimeDevices& devices = RuntimeDevices();
  devices.calls.push_back(CallbackCall{9, nullptr, nullptr, {kSpoilt}, {kSpoilt}, kSpoilt});
  devices.results[9] = E_FAIL;
  devices.onCall = [](u32, void*, u8*) {};
}

// Empty when every fake is as a fresh machine of `description` has it;
// otherwise which is not.
inline std::vector<std::string> StaleFakes(const MachineSpec& description) {
  std::vector<std::string> stale;
  const PeersHeld held;
  for (int i = 0; i < kVendorCount; ++i) {
    FakeVendorState fresh;
    std::memset(&fresh, 0, sizeof fresh);
    ConfigureVendor(&fresh, i, description.vendors[i]);
    if (std::memcmp(VendorState(i), &fresh, sizeof fresh) != 0)
      stale.push_back("fake vendor " + std::to_string(i) + " kept state of an earlier case");
    FakeXopState zero;
    std::memset(&zero, 0, sizeof zero);
    if (std::memcmp(XopDriverState(i), &zero, sizeof zero) != 0)
      stale.push_back("the cross-adapter side of fake vendor " + std::to_string(i) + " kept state of an earlier case");
  }
  const FakeRuntimeDevices& devices = RuntimeDevices();
  bool answers = true;
  for (HRESULT r : devices.results) answers = answers && r == S_OK;
  if (!devices.calls.empty() || devices.onCall || !answers)
    stale.push_back("the runtime's device side kept calls, answers or a hook of an earlier case");
  return stale;
}

// A machine whose drivers answer other than a fresh one's: what a case
// builds between the rows of a table.
inline MachineSpec DriversOfAnotherKind() {
  return MachineSpec::TwoGpus().Vendor(1, VendorSpec().OpenResult(E_FAIL).DriverVersion(0x11000).OmitSlots({3, 120}));
}

// A description and the digest (64-bit FNV-1a) of the kernel companion's
// reply to a query of `size` bytes on a machine built from it: the same
// figure in both suites, on every architecture, since the reply holds no
// pointer and both machines hand the fake kernel the description as it is.
struct ReplyCase {
  const char* name;
  MachineSpec (*machine)();
  u32 size;
  u64 digest;
};

inline const std::vector<ReplyCase>& ReplyCases() {
  static const std::vector<ReplyCase> cases = {
      {"two GPUs, the header alone", &MachineSpec::TwoGpus, 2400, 0xF40F2D7E31876B03},
      {"the reported GPUs and their blocks", &MachineSpec::TwoReportedGpus, 2400 + 2 * 608, 0xE59B2445C4AC927B},
      {"six GPUs, hybrid and switching figures, a key without prefix",
       [] {
         MachineSpec m = MachineSpec().Mode(3).DeviceKey("").Hybrid(0x2D, 0x77).Switching(3, 0xAAAA0001, 0xBBBB0002);
         for (u32 i = 0; i < 6; ++i)
           m.Gpu(GpuDesc{i % 3, static_cast<u16>(0x1000 + i), static_cast<u16>(0x2000 + i), i & 1,
                         static_cast<u8>(0x50 + i), 0xB0 + i, 0xC0 + i});
         std::vector<std::vector<u8>> records;
         for (u32 i = 0; i < 6; ++i) records.push_back(MakeGpuInfoBlock("GPU " + std::to_string(i), 600, 0x10 * i));
         return m.Records(records);
       },
       2400 + 6 * 100, 0x6DB34DD992F4EB10},
      {"one GPU whose query fails without writing",
       [] { return MachineSpec().Mode(1).Gpu(0, 0x10DE).DeviceKey().KernelResult(E_FAIL, false); }, 2400 + 40, 0xAD9643F601395A80},
  };
  return cases;
}

// The digest of the reply `runtime` gives to a query of `size` bytes, as
// the proxy asks it: through the runtime's callback, into a buffer of its
// own filling.
inline u64 ReplyDigest(FakeRuntime& runtime, u32 size) {
  std::vector<u8> reply(size, 0xEE);
  const D3DDDICB_QUERYADAPTERINFO query = {reply.data(), size};
  const HRESULT result = runtime.callbacks.pfnQueryAdapterInfoCb(&runtime, &query);
  u64 digest = 0xCBF29CE484222325ull;
  auto mix = [&digest](u8 byte) { digest = (digest ^ byte) * 0x100000001B3ull; };
  for (u8 byte : reply) mix(byte);
  for (int shift = 0; shift < 32; shift += 8) mix(static_cast<u8>(static_cast<u32>(result) >> shift));
  return digest;
}

// Every reply case on the machine `build` makes of its description, for
// `runtime`: those whose digest differs, each with the digest it gave.
inline std::vector<std::string> ReplyFaults(FakeRuntime& runtime,
                                            const std::function<void(const MachineSpec&)>& build) {
  std::vector<std::string> faults;
  for (const ReplyCase& c : ReplyCases()) {
    build(c.machine());
    const u64 digest = ReplyDigest(runtime, c.size);
    if (digest == c.digest) continue;
    char hex[20];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(digest));
    faults.push_back(std::string(c.name) + ": 0x" + hex);
  }
  return faults;
}

}  // namespace peers
}  // namespace umdmux
