#include "core/decode.h"

#include <cstdio>

#include "adapter/adapter_info.h"
#include "core/hex.h"
#include "policy/escapes.h"
#include "policy/identity.h"

namespace umdmux {
namespace sim {

namespace wire = kernel_wire;

namespace {

std::uint32_t U32At(const std::uint8_t* d, std::size_t at) { return ReadU32(d, at); }

std::string Dec(std::uint64_t v) { return std::to_string(v); }

// Zero-terminated UTF-16 text of at most `units` units; `terminated` tells
// whether a terminator came within them.
std::string Utf16(const std::uint8_t* d, std::size_t at, std::size_t units, bool* terminated) {
  // The caller must make sure that 2 * units bytes can be read from `at`, as no size is passed in.
  std::string text;
  *terminated = false;
  for (std::size_t i = 0; i < units; ++i) {
    const std::uint16_t c = ReadU16(d, at + 2 * i);
    if (!c) {
      *terminated = true;
      break;
    }
    // A unit outside printable ASCII becomes one question mark, so a surrogate pair shows as two.
    // The output stays plain text whatever the bytes hold.
    text += c < 0x80 && c >= 0x20 ? static_cast<char>(c) : '?';
  }
  return text;
}

// Tests from `from` up to but not including `to`. An empty range counts as zero, so a message that
// ends right there raises no problem.
bool AllZero(const std::uint8_t* d, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i)
    if (d[i]) return false;
  return true;
}

// Shows at most 32 bytes, as 64 hex digits, and adds dots when more follow.
std::string Preview(const std::uint8_t* d, std::size_t size) {
  constexpr std::size_t kShown = 32;
  return size == 0 ? "(none)" : ToHex(d, size < kShown ? size : kShown) + (size > kShown ? "..." : "");
}

void Add(Decoded* out, const std::string& name, const std::string& text, nlohmann::json value,
         std::vector<std::string> names = {}) {
  out->fields.push_back({name, text, std::move(value), std::move(names)});
}
// A number shown in decimal, with what it means after it.
void AddNumber(Decoded* out, const std::string& name, std::uint64_t v, const std::string& meaning = "") {
  Add(out, name, Dec(v) + (meaning.empty() ? "" : " (" + meaning + ")"), v,
      meaning.empty() ? std::vector<std::string>() : std::vector<std::string>{meaning});
}
void AddFlags(Decoded* out, const std::string& name, std::uint32_t v, const std::vector<std::string>& names,
              const std::string& after = "") {
  Add(out, name, HexNumber(v) + " (" + JoinNames(names) + after + ")", v, names);
}
void AddText(Decoded* out, const std::string& name, const std::string& text) {
  Add(out, name, "\"" + text + "\"", text);
}
void AddBytes(Decoded* out, const std::string& name, const std::uint8_t* d, std::size_t size) {
  Add(out, name, Preview(d, size), ToHex(d, size));
}

// Records the problem and returns, so one run can list several faults. Where later reads depend on
// the condition, the caller has to test it again and leave.
void Expect(Decoded* out, bool ok, const std::string& problem) {
  if (!ok) out->problems.push_back(problem);
}

void ExpectWord(Decoded* out, const std::uint8_t* d, std::size_t at, std::uint32_t want, const char* what) {
  const std::uint32_t v = U32At(d, at);
  Expect(out, v == want, std::string(what) + " at offset " + Dec(at) + " is " + HexNumber(v) + ", not " + HexNumber(want));
}

void DecodeHold(const std::uint8_t* d, std::size_t size, Decoded* out) {
  out->what = "GpuHoldEscape";
  out->kind = "hold";
  Expect(out, size == wire::gpu_hold::kSize, "a GpuHoldEscape is 264 bytes, this one " + Dec(size));
  if (size < wire::gpu_hold::kExaminedSize) return;
  const std::uint32_t flags = U32At(d, wire::gpu_hold::at::kHoldFlags);
  out->kind = flags & wire::gpu_hold::kFlagHold ? "hold" : "release";
  AddFlags(out, "HoldFlags", flags, HoldFlagNames(flags));
  Expect(out, (flags & ~(wire::gpu_hold::kFlagHold | wire::gpu_hold::kFlagPeer1 | wire::gpu_hold::kFlagPeer3)) == 0,
         "HoldFlags has bits beyond 0, 1 and 3: " + HexNumber(flags));
  Expect(out, AllZero(d, wire::gpu_hold::at::kHoldFlags + 4, size), "bytes after HoldFlags are not zero");
}

void DecodeAppInfo(const std::uint8_t* d, std::size_t size, Decoded* out) {
  out->what = "AppInfoEscape";
  out->kind = "app-info";
  Expect(out, size == wire::app_info::kSize, "an AppInfoEscape is 396 bytes, this one " + Dec(size));
  if (size < wire::app_info::kSize) return;
  ExpectWord(out, d, wire::app_info::at::kRecordOffset, wire::app_info::kRecordOffset, "the record offset");
  ExpectWord(out, d, wire::app_info::at::kWordA, wire::app_info::kWordA, "the word");
  ExpectWord(out, d, wire::app_info::at::kWordB, wire::app_info::kWordB, "the word");
  ExpectWord(out, d, wire::app_info::at::kTailA, wire::app_info::kTail, "the tail word");
  ExpectWord(out, d, wire::app_info::at::kTailB, wire::app_info::kTail, "the tail word");
  const std::size_t id = wire::app_info::at::kIdentity;
  ExpectWord(out, d, id + offsetof(AppIdentityRecord, Size), kAppIdentitySize, "the identity record's Size");
  bool terminated = false;
  const std::string image = Utf16(d, id + offsetof(AppIdentityRecord, ExeName), kExeNameUnits, &terminated);
  AddText(out, "ExeName", image);
  Expect(out, terminated, "ExeName has no terminator within its 32 units");
  const std::string version = Utf16(d, id + offsetof(AppIdentityRecord, FileVersion), kFileVersionUnits, &terminated);
  if (version.empty())
    Add(out, "FileVersion", "none", nullptr);
  else
    AddText(out, "FileVersion", version);
  Expect(out, terminated, "FileVersion has no terminator within its 24 units");
  const std::uint32_t flags = U32At(d, id + offsetof(AppIdentityRecord, Flags));
  AddFlags(out, "Flags", flags, IdentityFlagNames(flags));
  Expect(out, (flags & ~(kIdentityIsDwm | kIdentityHasPrimary | kIdentityDeviceGone)) == 0,
         "Flags has bits beyond IsDwm, HasPrimary and DeviceGone: " + HexNumber(flags));
}

}  // namespace

std::string JoinNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += (text.empty() ? "" : "|") + n;
  return text.empty() ? "none" : text;
}

std::vector<std::string> IdentityFlagNames(std::uint32_t flags) {
  std::vector<std::string> names;
  if (flags & kIdentityIsDwm) names.push_back("IsDwm");
  if (flags & kIdentityHasPrimary) names.push_back("HasPrimary");
  if (flags & kIdentityDeviceGone) names.push_back("DeviceGone");
  return names;
}

std::vector<std::string> HoldFlagNames(std::uint32_t flags) {
  std::vector<std::string> names = {flags & wire::gpu_hold::kFlagHold ? "hold" : "release"};
  if (flags & wire::gpu_hold::kFlagPeer1) names.push_back("PeerFlag1");
  if (flags & wire::gpu_hold::kFlagPeer3) names.push_back("PeerFlag3");
  return names;
}

Decoded DecodeEscape(const std::uint8_t* d, std::size_t size) {
  namespace header = wire::routing_header;
  namespace body = wire::own_message;
  namespace hold = wire::gpu_hold;
  Decoded out;
  out.what = "escape";
  if (size < header::kSize) {
    out.problems.push_back("shorter (" + Dec(size) + " bytes) than the 76-byte routing header");
    return out;
  }
  const std::uint32_t target = U32At(d, header::at::kTarget);
  const std::uint32_t gpu = U32At(d, header::at::kGpuIndex);
  const std::uint32_t dataSize = U32At(d, header::at::kDataSize);
  ExpectWord(&out, d, header::at::kVersion, header::kVersion, "the routing header's fixed word");
  ExpectWord(&out, d, 8, 0, "the routing header's word");
  Expect(&out, AllZero(d, 16, header::at::kDataSize), "routing header bytes 16 to 71 are not zero");
  Expect(&out, gpu < kMaxGpus, "GpuIndex " + Dec(gpu) + " is above 7");
  // An own message carries its whole size; one cut short claims more bytes
  // than there are, which no driver escape does.
  const bool own = target == header::kOwnMessageTarget && (dataSize == size || dataSize > size);
  AddNumber(&out, "Target", target, own ? "umdmux's own message" : "the primary GPU's role");
  AddNumber(&out, "GpuIndex", gpu);
  AddNumber(&out, "DataSize", dataSize, own ? "the whole message" : "the driver's data after the header");
  if (own) {
    out.what = "own message";
    Expect(&out, dataSize == size, "cut short: DataSize says " + Dec(dataSize) + " bytes, " + Dec(size) + " are here");
    if (size < body::at::kCommand + 4) {
      out.problems.push_back("too short (" + Dec(size) + " bytes) to carry the command at offset 84");
      return out;
    }
    ExpectWord(&out, d, body::at::kFieldsOffset, body::kFieldsOffset, "the offset of the command's fields");
    ExpectWord(&out, d, body::at::kVersion, body::kVersion, "the body's version");
    const std::uint32_t command = U32At(d, body::at::kCommand);
    Add(&out, "Command", HexNumber(command), command);
    const std::size_t fieldsEnd = hold::at::kHoldFlags < size ? hold::at::kHoldFlags : size;
    Expect(&out, AllZero(d, body::at::kCommand + 4, fieldsEnd), "body bytes 88 to 203 are not zero");
    if (command == hold::kCommand) {
      DecodeHold(d, size, &out);
    } else if (command == wire::app_info::kCommand) {
      DecodeAppInfo(d, size, &out);
    } else {
      out.problems.push_back("command " + HexNumber(command) + " is neither the hold (0x1001403) nor the application information (0x3000000)");
    }
    Expect(&out, gpu == 0, "an own message carries GpuIndex 0, this one " + Dec(gpu));
    return out;
  }
  out.what = "driver escape";
  out.kind = "driver-escape";
  Expect(&out, dataSize == size - header::kSize,
         "DataSize " + Dec(dataSize) + " but " + Dec(size - header::kSize) + " bytes follow the header");
  AddBytes(&out, "driver data", d + header::kSize, size - header::kSize);
  if (size >= hold::kExaminedSize && U32At(d, body::at::kCommand) == hold::kCommand) {
    const std::uint32_t flags = U32At(d, hold::at::kHoldFlags);
    AddFlags(&out, "HoldFlags", flags, HoldFlagNames(flags), ", the hold command of the driver");
  }
  return out;
}

Decoded DecodeTrailer(const std::uint8_t* d, std::size_t size) {
  Decoded out;
  out.what = "allocation data";
  if (size < wire::allocation_trailer::kSize) {
    out.problems.push_back("shorter (" + Dec(size) + " bytes) than the 64-byte allocation trailer");
    return out;
  }
  const std::size_t at = size - wire::allocation_trailer::kSize;
  const std::uint32_t gpu = U32At(d, at + wire::allocation_trailer::at::kGpuIndex);
  const std::uint32_t dataSize = U32At(d, at + wire::allocation_trailer::at::kDataSize);
  AddBytes(&out, "driver data", d, at);
  AddNumber(&out, "trailer GpuIndex", gpu);
  AddNumber(&out, "trailer DataSize", dataSize);
  Expect(&out, gpu < kMaxGpus, "trailer GpuIndex " + Dec(gpu) + " is above 7");
  Expect(&out, dataSize == at, "trailer DataSize " + Dec(dataSize) + " but " + Dec(at) + " bytes stand before the trailer");
  Expect(&out, AllZero(d, at + 4, at + wire::allocation_trailer::at::kDataSize), "trailer bytes 4 to 59 are not zero");
  return out;
}

Decoded DecodeAdapterInfo(const std::uint8_t* d, std::size_t size) {
  Decoded out;
  out.what = "adapter-information reply";
  out.kind = "adapter-info";
  if (size < kAdapterInfoHeaderSize) {
    out.problems.push_back("shorter (" + Dec(size) + " bytes) than the 2400-byte AdapterInfoHeader");
    return out;
  }
  const std::uint32_t mode = U32At(d, kHdrTopologyMode);
  const std::uint32_t headerCount = U32At(d, kHdrGpuCount);
  AddNumber(&out, "TopologyMode", mode);
  AddNumber(&out, "GpuCount", headerCount);
  Expect(&out, mode <= kMaxTopologyMode, "TopologyMode " + Dec(mode) + " is above 4");
  const std::uint32_t count = mode <= 1 ? 1 : headerCount;
  Expect(&out, mode <= 1 || headerCount <= kMaxGpus, "GpuCount " + Dec(headerCount) + " is above 8");
  for (std::uint32_t i = 0; i < kHeaderGpuSlots && i < count; ++i) {
    const std::uint32_t role = U32At(d, kHdrGpuRole + 4 * i);
    const std::uint32_t vendor = ReadU16(d, kHdrVendorId + 2 * i), id16 = ReadU16(d, kHdrGpuId16 + 2 * i);
    const std::uint32_t xop = U32At(d, kHdrGpuXopRequired + 4 * i), byte = d[kHdrGpuByte + i];
    const std::uint32_t wordB = U32At(d, kHdrGpuWordB + 4 * i), wordC = U32At(d, kHdrGpuWordC + 4 * i);
    Add(&out, "GPU " + Dec(i),
        "role " + Dec(role) + ", VendorId " + HexNumber(vendor) + ", GpuId16 " + HexNumber(id16) + ", GpuXopRequired " +
            Dec(xop) + (byte || wordB || wordC ? ", GpuByte " + HexNumber(byte) + ", GpuWordB " + HexNumber(wordB) + ", GpuWordC " + HexNumber(wordC) : ""),
        {{"GpuRole", role}, {"VendorId", vendor}, {"GpuId16", id16}, {"GpuXopRequired", xop}, {"GpuByte", byte},
         {"GpuWordB", wordB}, {"GpuWordC", wordC}});
    Expect(&out, role <= kMaxGpuRole, "GPU " + Dec(i) + " has role " + Dec(role) + ", above 2");
  }
  if (count > kHeaderGpuSlots && count <= kMaxGpus)
    Add(&out, count == kHeaderGpuSlots + 1 ? "GPU " + Dec(kHeaderGpuSlots) : "GPUs " + Dec(kHeaderGpuSlots) + " to " + Dec(count - 1),
        "beyond the per-GPU arrays, which end at GPU " + Dec(kHeaderGpuSlots - 1) + ": no role, vendor id or flag of their own",
        nullptr);
  bool terminated = false;
  const std::string key =
      Utf16(d, kHdrDeviceKeyPath, (kHdrDeviceKeyPathEnd - kHdrDeviceKeyPath) / 2, &terminated);
  AddText(&out, "DeviceKeyPath", key);
  Expect(&out, terminated, "DeviceKeyPath has no terminator before offset 2140");
  Add(&out, "HybridFlags", HexNumber(U32At(d, kHdrHybridFlags)), U32At(d, kHdrHybridFlags));
  AddNumber(&out, "SwitchMode", U32At(d, kHdrSwitchMode));
  for (const auto& word : {std::make_pair("HybridParam", kHdrHybridParam), std::make_pair("ParamA", kHdrParamA),
                           std::make_pair("ParamB", kHdrParamB)})
    if (const std::uint32_t v = U32At(d, word.second)) Add(&out, word.first, HexNumber(v), v);
  if (size == kAdapterInfoHeaderSize || count == 0) {
    Expect(&out, size == kAdapterInfoHeaderSize, "records follow a header of no GPU");
    return out;
  }
  const std::size_t records = size - kAdapterInfoHeaderSize;
  if (records % count) {
    out.problems.push_back(Dec(records) + " bytes after the header do not split into " + Dec(count) + " records");
    return out;
  }
  const std::size_t s = records / count;
  Add(&out, "records", Dec(count) + " of " + Dec(s) + " bytes", {{"count", count}, {"size", s}});
  if (s != kGpuInfoBlockSize) return out;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* b = d + kAdapterInfoHeaderSize + i * s;
    const std::uint32_t covered = U32At(b, kBlkChecksumLength);
    std::string name;
    std::size_t n = 0;
    while (n < kGpuNameSize && b[kBlkGpuName + n]) name += static_cast<char>(b[kBlkGpuName + n++]);
    Add(&out, "block " + Dec(i),
        "GpuName \"" + name + "\", ChecksumLength " + Dec(covered) + ", Checksum " + HexNumber(U32At(b, kBlkChecksum)),
        {{"GpuName", name}, {"ChecksumLength", covered}, {"Checksum", U32At(b, kBlkChecksum)}});
    Expect(&out, n < kGpuNameSize, "block " + Dec(i) + ": GpuName has no terminator within 256 bytes");
    if (covered > kGpuInfoBlockSize) {
      out.problems.push_back("block " + Dec(i) + ": ChecksumLength " + Dec(covered) + " reaches beyond the block");
      continue;
    }
    std::uint32_t sum = 0;
    for (std::uint32_t k = 0; k < covered / 4; ++k) sum += (k == kBlkChecksum / 4 ? 0 : U32At(b, 4 * k)) ^ k;
    Expect(&out, sum == U32At(b, kBlkChecksum), "block " + Dec(i) + ": Checksum " + HexNumber(U32At(b, kBlkChecksum)) +
                                                    " where its bytes give " + HexNumber(sum));
  }
  return out;
}

// The order matters: the header's fixed word is the strongest mark and goes first, then comes size
// alone. Data of 2400 bytes or more without that word is therefore read as an adapter-information
// reply, even if it ends in an allocation trailer.
Decoded DecodeAny(const std::uint8_t* d, std::size_t size) {
  namespace header = wire::routing_header;
  if (size >= header::kSize && U32At(d, header::at::kVersion) == header::kVersion) return DecodeEscape(d, size);
  if (size >= kAdapterInfoHeaderSize) return DecodeAdapterInfo(d, size);
  // The size is tested first, so that neither the offset of the last word nor the subtraction can
  // wrap below zero.
  if (size >= wire::allocation_trailer::kSize && U32At(d, size - 4) == size - wire::allocation_trailer::kSize)
    return DecodeTrailer(d, size);
  Decoded out;
  out.what = "unknown";
  out.problems.push_back("neither an escape (no routing header: word 4 is not 0x10002), nor an adapter-information "
                         "reply (fewer than 2400 bytes), nor allocation data (the last word is not the size less 64)");
  return out;
}

}  // namespace sim
}  // namespace umdmux
