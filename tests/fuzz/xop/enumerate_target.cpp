// XopEnumerateObjects on fuzzed driver answers: the capacity the client
// gives, the count and code the driver answers, missing pointers and entry,
// and failing allocations. The client's object array is exactly its
// capacity, so that a write beyond it is seen.
//
// Input: a control byte (bits 0-2 the GPU, 0 to 7; bit 3 no count pointer;
// bit 4 no object array; bit 5 no driver array; bit 6 entry 13 missing);
// the capacity (0 to 63); the allocation that fails (0 none, 1 the handle
// array, k the (k-1)th object); then u32s: the driver's count, its code,
// the value for request +0, and the u64 for request +8.
#include <cstring>
#include <vector>

#include "fuzz/xop/xop_rig.h"
#include "fuzz_targets.h"
#include "peers/fake_xop_driver.h"
#include "platform/host_machine.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop_enumerate {

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz_xop::Reader in(data, size);
  fuzz_xop::Verdict verdict;
  fuzz_xop::Rig rig;
  if (!verdict.Check(rig.context != nullptr, "no context")) return verdict.Result();

  const u8 control = in.U8();
  const u32 gpu = control & 7;
  const u32 capacity = in.U8() % 64;
  const u32 failing = in.U8();
  const u32 reported = in.U32();
  const u32 result = in.U32();
  const u32 value32 = in.U32();
  const u64 value64 = in.U64();
  peers::FakeXopState* driver = peers::XopDriverState(static_cast<int>(gpu < 2 ? gpu : 0));
  driver->enumReported = reported;
  driver->entryResult[13] = result;
  for (u32 i = 0; i < peers::kFakeXopMaxHandles; ++i) driver->enumHandles[i] = 0xE000 + i;
  if (gpu < 2 && (control & 0x40)) rig.Context()->DriverTables[gpu].Entries[13] = nullptr;

  // The code and what is made, by the rules.
  const bool badArgument =
      gpu >= 2 || (control & 0x40) || (control & 8) || (capacity != 0 && ((control & 0x10) || (control & 0x20)));
  const u32 made = reported < capacity ? reported : capacity;
  u32 expected;
  bool called = false;
  if (badArgument) {
    expected = kXopBadArgument;
  } else if (capacity != 0 && failing == 1) {
    expected = kXopNoMemory;
  } else {
    called = true;
    if (result != 0)
      expected = result;
    else if (capacity != 0 && failing >= 2 && failing <= made + 1)
      expected = kXopNoMemory;
    else
      expected = kXopOk;
  }

  u32 count = capacity;
  const auto sentinel = reinterpret_cast<XopObjectHandle>(0xBAD0BAD0);
  std::vector<XopObjectHandle> objects(capacity, sentinel);
  std::vector<u8> driverArray(capacity * 8 + 1);
  XopEnumerateObjectsArgs record = {};
  record.Gpu = gpu;
  record.Value = value32;
  record.Value64 = value64;
  record.pCount = control & 8 ? nullptr : &count;
  record.pObjects = control & 0x10 ? nullptr : objects.data();
  record.pDriverArray = control & 0x20 ? nullptr : driverArray.data();
  const u64 live = host::LiveAllocations();
  if (failing) host::FailAllocation(failing);
  const u32 code = rig.table.pfnXopEnumerateObjects(rig.context, &record);
  host::FailAllocation(0);

  verdict.Check(code == expected,
                [&] { return "code " + std::to_string(code) + ", expected " + std::to_string(expected); });
  verdict.Check(peers::FakeXopCallsOf(driver, 13) == (called ? 1u : 0u), "driver calls");
  if (called) {
    const peers::FakeXopCall* call = peers::FakeXopLastCallOf(driver, 13);
    const auto request = peers::FakeXopRequestAs<XopEnumerateRequest>(*call);
    verdict.Check(request.Value == value32 && request.Value64 == value64, "values");
    verdict.Check((request.pHandles == nullptr) == (capacity == 0), "handle array");
    verdict.Check(request.pDriverArray == (control & 0x20 ? nullptr : driverArray.data()), "driver array");
  }
  verdict.Check(count == (capacity == 0 && code == kXopOk ? reported : capacity), "count");
  const bool keeps = code == kXopOk && capacity != 0;
  verdict.Check(host::LiveAllocations() == live + (keeps ? made : 0), "objects or handles outlived the call");
  for (u32 i = 0; i < capacity; ++i) {
    if (keeps && i < made) {
      const XopObject* o = ObjectFromHandle(objects[i]);
      verdict.Check(objects[i] != sentinel && o->Gpu == gpu && o->OriginGpu == gpu &&
                        o->Handle == (i < peers::kFakeXopMaxHandles ? 0xE000 + i : 0) &&
                        o->Kind == XopObjectKind::Enumerated,
                    [&] { return "object " + std::to_string(i); });
      XopReleaseObjectArgs release = {objects[i]};
      rig.table.pfnXopReleaseEnumeratedObject(rig.context, &release);
    } else if (!(code == kXopNoMemory && i < made)) {
      verdict.Check(objects[i] == sentinel, [&] { return "element " + std::to_string(i) + " written"; });
    }
  }
  rig.Close();
  verdict.CheckHostClean("after the enumeration");
  return verdict.Result();
}

}  // namespace fuzz_xop_enumerate
}  // namespace umdmux
