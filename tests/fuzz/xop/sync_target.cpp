// Cross-adapter synchronization objects: XopCreateSyncObject and
// XopAttachSyncObject on up to eight GPUs whose drivers register, fail or
// lack entries anywhere in the fan-out, then (on success) a forward of slot
// 6 or 7 and XopDestroySyncObject. The oracle replays the rules of creation,
// registration and roll-back as the sequence of calls the drivers and the
// runtime must receive, in order, with every request byte.
//
// Input: a control byte (bit 0 attach, else create; bit 1 no memory for
// the object; bit 2 the runtime's creation fails; bit 3 forward slot 7, else
// 6; bit 4 the forward's GPU stays as written; bit 5 the forward's entry is
// missing), the GPU count (a byte, 1 to 8), then per GPU a byte (bit 0 entry
// 2 is missing; bit 1 it fails; bit 2 entry 5 is missing; bit 3 the driver
// answers handle 0), the failure code (u32), the runtime's hSyncObject
// (u32), the record's Count, Signaled and SyncType (u32s; SyncType modulo
// 4) or GpuMask (a byte), SyncHandle and Value, and last the forward's GPU
// (a byte), value and code (u32s).
#include <cstring>
#include <vector>

#include "fuzz/xop/wide_rig.h"
#include "fuzz_targets.h"
#include "platform/host_machine.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop_sync {
namespace {

using fuzz_xop::WideRig;

// One call the drivers or the runtime must see: a driver entry with its
// request, or a runtime callback (gpu kRuntime) with its record.
constexpr u32 kRuntime = ~0u;

struct Expected {
  u32 gpu, entry;
  u8 bytes[fuzz_xop::kMaxRequest];
};

Expected DriverCall(u32 gpu, u32 entry) {
  Expected e = {gpu, entry, {}};
  return e;
}

// The service slots, by position.
constexpr u32 kCreate = 4, kDestroy = 5, kAttach = 24;

// The create and attach records: two u32s, the object pointer at +8, then
// a u32 at +16 on x64 or +12 on x86.
constexpr u32 kRecordBytes = sizeof(void*) == 8 ? 24 : 16;
constexpr u32 kLastWordAt = sizeof(void*) == 8 ? 16 : 12;

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::Verdict v;
  const u8 control = in.U8();
  const bool attach = control & 1;
  const bool noMemory = control & 2;
  const u32 gpuCount = 1 + in.U8() % kMaxGpus;
  u8 gpuPlan[kMaxGpus] = {};
  in.Bytes(gpuPlan, sizeof gpuPlan);
  u32 failure = in.U32();
  if (failure == 0) failure = 7;
  const u32 runtimeHandle = in.U32();
  const u32 count = in.U32(), signaled = in.U32(), syncType = in.U32() % 4;
  const u8 mask = in.U8();
  const u32 attachHandle = in.U32(), value = in.U32();
  const u8 forwardGpuByte = in.U8();
  const u32 forwardValue = in.U32(), forwardCode = in.U32();

  WideRig& rig = WideRig::Get();
  rig.Start(gpuCount);
  for (u32 g = 0; g < gpuCount; ++g) {
    if (gpuPlan[g] & 1) rig.DropEntry(g, 2);
    if (gpuPlan[g] & 4) rig.DropEntry(g, 5);
    rig.code[g][2] = (gpuPlan[g] & 2) ? failure : 0;
    rig.registered[g] = (gpuPlan[g] & 8) ? 0 : 0xA000 + g;
  }
  rig.createResult = (control & 4) ? E_FAIL : S_OK;
  rig.syncHandle = runtimeHandle;

  // The rules, as the calls they make.
  std::vector<Expected> calls;
  u32 expected = kXopOk;
  u32 syncHandle = 0;
  u64 handles[kMaxGpus] = {};
  bool created = false;
  if (noMemory) {
    expected = kXopNoMemory;
  } else {
    if (!attach) {
      const bool mutex = syncType == 1 || (syncType == 0 && count == 1);
      const bool semaphore = syncType == 2 || (syncType == 0 && count != 1);
      if (mutex || semaphore) {
        Expected make = DriverCall(kRuntime, 16);
        WriteU32(make.bytes, 0, mutex ? 1 : 2);
        if (mutex) WriteU32(make.bytes, 4, signaled);
        if (semaphore) {
          WriteU32(make.bytes, 4, count);
          WriteU32(make.bytes, 8, signaled ? count : 0);
        }
        calls.push_back(make);
        if (rig.createResult == S_OK) syncHandle = runtimeHandle;
      }
      created = true;
      if (syncHandle == 0) expected = kXopEntryMissing;
    } else {
      syncHandle = attachHandle;
    }
    for (u32 g = 0; g < gpuCount && expected == kXopOk; ++g) {
      if (attach && !(mask >> g & 1)) continue;
      if (gpuPlan[g] & 1) {
        expected = kXopEntryMissing;
        break;
      }
      Expected reg = DriverCall(g, 2);
      WriteU32(reg.bytes, 0, syncHandle);
      WriteU32(reg.bytes, 16, attach ? value : 0);
      calls.push_back(reg);
      if (gpuPlan[g] & 2)
        expected = failure;
      else
        handles[g] = rig.registered[g];
    }
  }
  // Release: every GPU holding a handle is told, then a created runtime
  // object is destroyed.
  const auto release = [&] {
    for (u32 g = 0; g < gpuCount; ++g) {
      if (!handles[g]) continue;
      if (!(gpuPlan[g] & 4)) {
        Expected unreg = DriverCall(g, 5);
        WriteU64(unreg.bytes, 0, handles[g]);
        calls.push_back(unreg);
      }
      handles[g] = 0;
    }
    if (syncHandle && created) {
      Expected destroy = DriverCall(kRuntime, 17);
      WriteU32(destroy.bytes, 0, syncHandle);
      calls.push_back(destroy);
    }
  };
  if (expected != kXopOk && !noMemory) release();

  const u64 live = host::LiveAllocations();
  u8 record[kRecordBytes];
  std::memset(record, 0x77, sizeof record);
  if (attach) {
    WriteU32(record, 0, mask);
    WriteU32(record, 4, attachHandle);
    WriteU32(record, kLastWordAt, value);
  } else {
    WriteU32(record, 0, count);
    WriteU32(record, 4, signaled);
    WriteU32(record, kLastWordAt, syncType);
  }
  host::FailAllocation(noMemory ? 1 : 0);
  const u32 code = reinterpret_cast<PFNXOP_SERVICE>(rig.Service(attach ? kAttach : kCreate))(rig.Handle(), record);
  host::FailAllocation(0);
  void* object = ReadPointer<void>(record, 8);

  v.Check(code == expected, [&] {
    return std::string(attach ? "attach" : "create") + ": code " + std::to_string(code) + ", expected " +
           std::to_string(expected);
  });
  v.Check((object != nullptr) == (expected == kXopOk), "the object and the code disagree");
  v.Check(host::LiveAllocations() == live + (object ? 1 : 0), "memory outlived a failed call");

  // Compares every call made so far with the rules' sequence.
  const auto compare = [&](const char* when) {
    std::size_t drivers = 0, runtime = 0;
    for (const Expected& e : calls) (e.gpu == kRuntime ? runtime : drivers)++;
    if (!v.Check(rig.callCount == drivers && rig.runtimeCallCount == runtime, [&] {
          return std::string(when) + ": " + std::to_string(rig.callCount) + " driver and " +
                 std::to_string(rig.runtimeCallCount) + " runtime calls, expected " + std::to_string(drivers) +
                 " and " + std::to_string(runtime);
        }))
      return;
    std::size_t d = 0, r = 0;
    for (const Expected& e : calls) {
      if (e.gpu == kRuntime) {
        const fuzz_xop::RuntimeCall& call = rig.runtimeCalls[r++];
        v.Check(
            call.index == e.entry && call.device == rig.RuntimeDevice() &&
                std::memcmp(call.record, e.bytes, e.entry == 16 ? 68 : 4) == 0,
            [&] { return std::string(when) + ": runtime callback " + std::to_string(e.entry) + " not as the rules"; });
      } else {
        const fuzz_xop::EntryCall& call = rig.calls[d++];
        v.Check(call.gpu == e.gpu && call.entry == e.entry &&
                    std::memcmp(call.request, e.bytes, fuzz_xop::kContractRequestBytes[e.entry]) == 0,
                [&] {
                  return std::string(when) + ": entry " + std::to_string(call.entry) + " of GPU " +
                         std::to_string(call.gpu) + ", expected entry " + std::to_string(e.entry) + " of GPU " +
                         std::to_string(e.gpu) + " with the request of the rules";
                });
      }
    }
  };
  compare(attach ? "attach" : "create");
  if (!object || !v.Ok()) return v.Result();

  // A forward for the object on one GPU.
  const bool slot7 = control & 8;
  const u32 entry = slot7 ? 4 : 3;
  const u32 forwardGpu = (control & 16) ? forwardGpuByte : forwardGpuByte % (gpuCount + 1);
  if (forwardGpu < gpuCount) {
    if (control & 32) rig.DropEntry(forwardGpu, entry);
    rig.code[forwardGpu][entry] = forwardCode;
  }
  const u32 forwardExpected = forwardGpu >= gpuCount ? kXopBadArgument
                              : (control & 32)       ? kXopEntryMissing
                                                     : forwardCode;
  if (forwardGpu < gpuCount && !(control & 32)) {
    Expected fwd = DriverCall(forwardGpu, entry);
    WriteU64(fwd.bytes, 0, handles[forwardGpu]);
    WriteU32(fwd.bytes, 8, forwardValue);
    calls.push_back(fwd);
  }
  u8 forward[16];
  WriteU32(forward, 0, forwardGpu);
  WriteU32(forward, 4, forwardValue);
  WritePointer(forward, 8, object);
  const u32 forwarded = reinterpret_cast<PFNXOP_SERVICE>(rig.Service(slot7 ? 7 : 6))(rig.Handle(), forward);
  v.Check(forwarded == forwardExpected, [&] {
    return "forward: code " + std::to_string(forwarded) + ", expected " + std::to_string(forwardExpected);
  });

  release();
  u8 destroy[8];
  WritePointer(destroy, 0, object);
  reinterpret_cast<PFNXOP_SERVICE_NORESULT>(rig.Service(kDestroy))(rig.Handle(), destroy);
  compare("forward and destroy");
  v.Check(host::LiveAllocations() == live, "the destroyed object was not freed");
  return v.Result();
}

}  // namespace fuzz_xop_sync
}  // namespace umdmux
