// The kernel companion's adapter-information reply: a 2400-byte header,
// optionally followed by one record per GPU of the vendor driver's own size.
// Two readers take the header apart, the adapter's open (QueryTopology) and
// a cross-adapter client's report (XopQueryAdapters9): both read it through
// the one view below and classify its mode the one way; where they decide
// differently, they do so by design, side by side at the end of this file.
#pragma once

#include "platform/types.h"

namespace umdmux {

constexpr u32 kAdapterInfoHeaderSize = 2400;
constexpr u32 kHeaderGpuSlots = 4;  // the per-GPU arrays cover GPUs 0 to 3
constexpr u32 kMaxGpus = 8;

// TopologyMode: the modes up to kLastSingleGpuMode drive one GPU whatever the
// header's count says; the hybrid modes from kFirstHybridMode drive GpuCount.
constexpr u32 kLastSingleGpuMode = 1;
constexpr u32 kFirstHybridMode = 2;
constexpr u32 kMaxTopologyMode = 4;
// The hybrid mode in which every GPU goes by the name of GPU 0.
constexpr u32 kSharedNameMode = 2;

// GpuRole: which element of the vendor-name value names a GPU's driver, and
// which default it gets without one.
constexpr u32 kGpuRoleDefault = 0;    // element 0; the default driver
constexpr u32 kGpuRoleByVendor = 1;   // element 1; the default by vendor id
constexpr u32 kGpuRoleCarryOver = 2;  // element 0; the default chosen before it
constexpr u32 kMaxGpuRole = kGpuRoleCarryOver;

// AdapterInfoHeader offsets.
constexpr u32 kHdrTopologyMode = 4;
constexpr u32 kHdrGpuCount = 8;
constexpr u32 kHdrVendorId = 12;     // u16 x 4
constexpr u32 kHdrGpuId16 = 20;      // u16 x 4
constexpr u32 kHdrGpuRole = 44;      // u32 x 4
constexpr u32 kHdrDeviceKeyPath = 60;  // UTF-16, NUL-terminated
constexpr u32 kHdrDeviceKeyPathEnd = 2140;
constexpr u32 kHdrHybridFlags = 2140;
constexpr u32 kHdrGpuXopRequired = 2144;  // u32 x 4
constexpr u32 kHdrGpuByte = 2160;         // u8 x 4
constexpr u32 kHdrGpuWordB = 2164;        // u32 x 4
constexpr u32 kHdrHybridParam = 2180;
constexpr u32 kHdrGpuWordC = 2184;  // u32 x 4
constexpr u32 kHdrSwitchMode = 2200;
constexpr u32 kHdrParamA = 2204;
constexpr u32 kHdrParamB = 2208;
constexpr u32 kDeviceKeyPathUnits = (kHdrDeviceKeyPathEnd - kHdrDeviceKeyPath) / 2;

// GpuInfoBlock: the vendor driver's own 608-byte record of one GPU.
constexpr u32 kGpuInfoBlockSize = 608;
constexpr u32 kBlkChecksumLength = 0;
constexpr u32 kBlkChecksum = 12;
constexpr u32 kBlkGpuName = 232;
constexpr u32 kGpuNameSize = 256;

// The checksum of a GpuInfoBlock: the sum of (word k XOR k) over the words
// its ChecksumLength covers, the Checksum word counted as zero. A covered
// length beyond the block stops at the block's end.
inline u32 GpuInfoBlockChecksum(const u8* block) {
  u32 covered = ReadU32(block, kBlkChecksumLength);
  if (covered > kGpuInfoBlockSize) covered = kGpuInfoBlockSize;
  u32 sum = 0;
  for (u32 k = 0; k < covered / 4; ++k) sum += (k == kBlkChecksum / 4 ? 0 : ReadU32(block, 4 * k)) ^ k;
  return sum;
}

// What a TopologyMode asks for: one GPU, the header's GpuCount, or nothing
// the proxy knows.
enum class TopologyKind { kSingleGpu, kHybrid, kUnknown };

constexpr TopologyKind ClassifyTopology(u32 mode) {
  return mode <= kLastSingleGpuMode ? TopologyKind::kSingleGpu
         : mode <= kMaxTopologyMode ? TopologyKind::kHybrid
                                    : TopologyKind::kUnknown;
}

// A view of the 2400-byte header. A GPU beyond the header's arrays (4 to 7)
// has none of its facts there: it takes the carry-over role, so that it runs
// the driver chosen for a GPU before it, and zero for every other fact.
class AdapterInfoHeader {
 public:
  explicit AdapterInfoHeader(const u8* bytes) : bytes_(bytes) {}

  u32 TopologyMode() const { return ReadU32(bytes_, kHdrTopologyMode); }
  u32 GpuCount() const { return ReadU32(bytes_, kHdrGpuCount); }
  u32 HybridFlags() const { return ReadU32(bytes_, kHdrHybridFlags); }
  u32 HybridParam() const { return ReadU32(bytes_, kHdrHybridParam); }
  u32 SwitchMode() const { return ReadU32(bytes_, kHdrSwitchMode); }
  u32 ParamA() const { return ReadU32(bytes_, kHdrParamA); }
  u32 ParamB() const { return ReadU32(bytes_, kHdrParamB); }

  u32 GpuRole(u32 gpu) const { return InArrays(gpu) ? ReadU32(bytes_, kHdrGpuRole + 4 * gpu) : kGpuRoleCarryOver; }
  u16 VendorId(u32 gpu) const { return InArrays(gpu) ? ReadU16(bytes_, kHdrVendorId + 2 * gpu) : 0; }
  u16 GpuId16(u32 gpu) const { return InArrays(gpu) ? ReadU16(bytes_, kHdrGpuId16 + 2 * gpu) : 0; }
  u32 GpuXopRequired(u32 gpu) const { return InArrays(gpu) ? ReadU32(bytes_, kHdrGpuXopRequired + 4 * gpu) : 0; }
  u8 GpuByte(u32 gpu) const { return InArrays(gpu) ? bytes_[kHdrGpuByte + gpu] : 0; }
  u32 GpuWordB(u32 gpu) const { return InArrays(gpu) ? ReadU32(bytes_, kHdrGpuWordB + 4 * gpu) : 0; }
  u32 GpuWordC(u32 gpu) const { return InArrays(gpu) ? ReadU32(bytes_, kHdrGpuWordC + 4 * gpu) : 0; }

  // Whether every GPU below `count` has a role the proxy knows.
  bool RolesKnown(u32 count) const {
    for (u32 i = 0; i < count; ++i)
      if (GpuRole(i) > kMaxGpuRole) return false;
    return true;
  }

  // The device key path, copied out; false when it does not end within its
  // field, and then it names no key.
  bool DeviceKeyPath(char16_t (&path)[kDeviceKeyPathUnits]) const {
    std::memcpy(path, bytes_ + kHdrDeviceKeyPath, sizeof path);
    for (char16_t unit : path)
      if (unit == u'\0') return true;
    return false;
  }

 private:
  static bool InArrays(u32 gpu) { return gpu < kHeaderGpuSlots; }
  const u8* bytes_;
};

// The two readers' decisions, side by side. They differ by design:
//
// - The GPUs taken. The adapter's open drives one GPU in a single-GPU mode
//   whatever the header counts; the client's report describes every GPU the
//   header counts, in every mode (it tells the client one GPU all the same).
// - The count limit follows from that: the open refuses a count above
//   kMaxGpus only where it drives that count; the report refuses it in every
//   mode, before anything is written, since it fills kMaxGpus entries.
// - The roles checked: of the GPUs driven, and of the GPUs reported.
// - An unknown mode: the open is refused; the report goes on with a count
//   of 0 and fails after its per-GPU facts are written.

// The adapter's open (QueryTopology): the GPUs it drives, or false when the
// reply is refused.
inline bool DrivenGpuCount(const AdapterInfoHeader& header, u32* count) {
  u32 driven = 0;
  switch (ClassifyTopology(header.TopologyMode())) {
    case TopologyKind::kSingleGpu:
      driven = 1;
      break;
    case TopologyKind::kHybrid:
      driven = header.GpuCount();
      if (driven > kMaxGpus) return false;
      break;
    case TopologyKind::kUnknown:
      return false;
  }
  if (!header.RolesKnown(driven)) return false;
  *count = driven;
  return true;
}

// The client's report (XopQueryAdapters9): the GPUs it describes and what
// it tells the client.
struct ReportedGpus {
  bool fits;            // false: refused before anything is written
  u32 described;        // the header's count; the per-GPU facts cover them
  u32 told;             // the client's GpuCount: 1, the header's count, or 0
  bool accepted;        // a known mode and known roles of every GPU described
};

inline ReportedGpus ReportGpus(const AdapterInfoHeader& header) {
  const u32 described = header.GpuCount();
  if (described > kMaxGpus) return {false, 0, 0, false};
  const TopologyKind kind = ClassifyTopology(header.TopologyMode());
  const u32 told = kind == TopologyKind::kSingleGpu ? 1 : kind == TopologyKind::kHybrid ? described : 0;
  return {true, described, told, kind != TopologyKind::kUnknown && header.RolesKnown(described)};
}

}  // namespace umdmux
