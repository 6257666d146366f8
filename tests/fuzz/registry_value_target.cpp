// A registry value of any type, length and content through
// ReadMultiStringElement, at both capacities the proxy uses.
//
// Input: one control byte (bit 0 capacity 261 else 33, bits 1-2 element
// index, bits 3-4 type: REG_MULTI_SZ, REG_SZ, REG_BINARY or a u32 that
// follows, bit 5 value absent, bit 6 no memory for the scratch buffer, bit 7
// a fill byte for the destination follows), then the value's bytes.
#include <algorithm>
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reference.h"
#include "fuzz_targets.h"
#include "platform/os.h"

namespace umdmux {
namespace fuzz_registry_value {
namespace {

constexpr char kKey[] = "Fuzz\\Key";
constexpr char16_t kKey16[] = u"Fuzz\\Key";
constexpr std::size_t kGuard = 16;  // bytes behind the destination that must stay as they were

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::Verdict v;
  const u8 control = in.U8();
  const u32 capacity = (control & 1) ? kBlacklistNameSize : kDriverNameSize;
  const u32 index = (control >> 1) & 3;
  const u32 types[3] = {os::kRegMultiSz, 1, 3};
  const u32 typeChoice = (control >> 3) & 3;
  const u32 type = typeChoice < 3 ? types[typeChoice] : in.U32();
  const bool present = !(control & 0x20);
  const bool noScratch = control & 0x40;
  const char fill = static_cast<char>((control & 0x80) ? in.U8() : 0xA5);
  const std::vector<u8> value = in.Rest();

  host::Reset();
  host::SetRegistryValue(kKey, present ? "Value" : "Other", type, value);
  os::RegKey key = nullptr;
  if (!v.Check(os::RegOpenMachineKey(kKey16, &key), "the fuzz key did not open")) return v.Result();

  std::vector<char> destination(capacity + kGuard, fill);
  if (noScratch) host::FailAllocation(1);
  const u32 stored = ReadMultiStringElement(key, "Value", destination.data(), capacity, index);
  host::FailAllocation(0);
  os::RegClose(key);

  reference::MultiStringRead expected = reference::ReadMultiStringElement(present, type, value, capacity, index);
  if (noScratch) expected = {false, ""};
  const auto where = [&] {
    return " (capacity " + std::to_string(capacity) + ", element " + std::to_string(index) + ")";
  };

  v.Check(std::memchr(destination.data(), 0, capacity) != nullptr,
          [&] { return "destination without a NUL" + where(); });
  v.Check(std::all_of(destination.begin() + capacity, destination.end(), [fill](char c) { return c == fill; }),
          [&] { return "written beyond the capacity" + where(); });
  v.Check((stored != 0) == expected.stored, [&] {
    return "result " + std::to_string(stored) + " for a value whose element " +
           (expected.stored ? "exists" : "does not count") + where();
  });
  const std::string got = fuzz::BoundedString(destination.data(), capacity);
  if (expected.stored) {
    v.Check(got == expected.element,
            [&] { return "stored '" + got + "', expected '" + expected.element + "'" + where(); });
    v.Check(std::all_of(destination.begin() + expected.element.size(), destination.begin() + capacity,
                        [](char c) { return c == 0; }),
            [&] { return "the rest of the destination is not NUL-filled" + where(); });
  } else {
    v.Check(destination[0] == 0, [&] { return "destination not empty on failure" + where(); });
  }
  v.CheckHostClean("after the read");
  return v.Result();
}

}  // namespace fuzz_registry_value
}  // namespace umdmux
