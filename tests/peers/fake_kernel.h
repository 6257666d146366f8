// A fake kernel companion: the adapter-information replies it gives through
// the runtime's pfnQueryAdapterInfoCb, built from a readable description.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "adapter/adapter_info.h"

namespace umdmux {
namespace peers {

// The reply's layout as the kernel companion's documentation gives it
// (docs/integration.md, "The adapter-information reply"), written out here
// so that the fake writes from its own figures, not from the product's.
namespace reply {
constexpr u32 kHeaderSize = 2400;
constexpr u32 kHeaderGpus = 4;  // the per-GPU arrays have room for four GPUs
constexpr u32 kTopologyMode = 4;
constexpr u32 kGpuCount = 8;
constexpr u32 kVendorId = 12;  // u16 x 4
constexpr u32 kGpuId16 = 20;   // u16 x 4
constexpr u32 kGpuRole = 44;   // u32 x 4
constexpr u32 kDeviceKeyPath = 60;
constexpr u32 kDeviceKeyPathEnd = 2140;  // the terminator comes before it
constexpr u32 kHybridFlags = 2140;
constexpr u32 kGpuXopRequired = 2144;  // u32 x 4
constexpr u32 kGpuByte = 2160;         // u8 x 4
constexpr u32 kGpuWordB = 2164;        // u32 x 4
constexpr u32 kHybridParam = 2180;
constexpr u32 kGpuWordC = 2184;  // u32 x 4
constexpr u32 kSwitchMode = 2200;
constexpr u32 kParamA = 2204;
constexpr u32 kParamB = 2208;
// GpuInfoBlock, when a vendor driver's record is 608 bytes long.
constexpr u32 kBlockSize = 608;
constexpr u32 kBlockChecksumLength = 0;
constexpr u32 kBlockChecksum = 12;
constexpr u32 kBlockGpuName = 232;
constexpr u32 kBlockGpuNameSize = 256;
}  // namespace reply

// The product's names for the same positions must agree with the table.
static_assert(kAdapterInfoHeaderSize == reply::kHeaderSize && kHeaderGpuSlots == reply::kHeaderGpus &&
                  kHdrTopologyMode == reply::kTopologyMode && kHdrGpuCount == reply::kGpuCount &&
                  kHdrVendorId == reply::kVendorId && kHdrGpuId16 == reply::kGpuId16 &&
                  kHdrGpuRole == reply::kGpuRole && kHdrDeviceKeyPath == reply::kDeviceKeyPath &&
                  kHdrDeviceKeyPathEnd == reply::kDeviceKeyPathEnd &&
                  kHdrHybridFlags == reply::kHybridFlags &&
                  kHdrGpuXopRequired == reply::kGpuXopRequired && kHdrGpuByte == reply::kGpuByte &&
                  kHdrGpuWordB == reply::kGpuWordB && kHdrHybridParam == reply::kHybridParam &&
                  kHdrGpuWordC == reply::kGpuWordC && kHdrSwitchMode == reply::kSwitchMode &&
                  kHdrParamA == reply::kParamA && kHdrParamB == reply::kParamB,
              "the header's offsets are those of the published table");
static_assert(kGpuInfoBlockSize == reply::kBlockSize &&
                  kBlkChecksumLength == reply::kBlockChecksumLength &&
                  kBlkChecksum == reply::kBlockChecksum && kBlkGpuName == reply::kBlockGpuName &&
                  kGpuNameSize == reply::kBlockGpuNameSize,
              "the GpuInfoBlock's offsets are those of the published table");

struct GpuDesc {
  u32 role = 0;
  u16 vendorId = 0;
  u16 id16 = 0;
  u32 xopRequired = 0;
  u8 gpuByte = 0;
  u32 wordB = 0;
  u32 wordC = 0;
};

// A 608-byte GpuInfoBlock with a name, a covered length and a filler byte.
inline std::vector<u8> MakeGpuInfoBlock(const std::string& name, u32 checksumLength, u8 fill = 0) {
  std::vector<u8> block(reply::kBlockSize, fill);
  WriteU32(block.data(), reply::kBlockChecksumLength, checksumLength);
  WriteU32(block.data(), reply::kBlockChecksum, 0);
  std::memset(block.data() + reply::kBlockGpuName, 0, reply::kBlockGpuNameSize);
  const std::size_t length = name.size() < reply::kBlockGpuNameSize ? name.size() : reply::kBlockGpuNameSize;
  std::memcpy(block.data() + reply::kBlockGpuName, name.data(), length);
  return block;
}

struct FakeKernel {
  u32 topologyMode = 2;
  u32 gpuCount = 2;  // as written into the header
  std::vector<GpuDesc> gpus;  // the first four reach the header's arrays
  std::u16string deviceKeyPath;
  u32 hybridFlags = 0, hybridParam = 0, switchMode = 0, paramA = 0, paramB = 0;
  // Per-GPU records behind the header in a wide reply; record i is copied to
  // GPU i's place, cut or padded with zeros to the size asked for.
  std::vector<std::vector<u8>> records;
  HRESULT result = S_OK;       // what every query answers
  bool writeOnFailure = true;  // whether a failing query still fills the buffer

  std::vector<u32> querySizes;  // every size asked for, in order

  void WriteHeader(u8* h) const {
    WriteU32(h, reply::kTopologyMode, topologyMode);
    WriteU32(h, reply::kGpuCount, gpuCount);
    for (std::size_t i = 0; i < gpus.size() && i < reply::kHeaderGpus; ++i) {
      const GpuDesc& g = gpus[i];
      std::memcpy(h + reply::kVendorId + 2 * i, &g.vendorId, 2);
      std::memcpy(h + reply::kGpuId16 + 2 * i, &g.id16, 2);
      WriteU32(h, reply::kGpuRole + 4 * i, g.role);
      WriteU32(h, reply::kGpuXopRequired + 4 * i, g.xopRequired);
      h[reply::kGpuByte + i] = g.gpuByte;
      WriteU32(h, reply::kGpuWordB + 4 * i, g.wordB);
      WriteU32(h, reply::kGpuWordC + 4 * i, g.wordC);
    }
    std::size_t units = deviceKeyPath.size();
    const std::size_t room = (reply::kDeviceKeyPathEnd - reply::kDeviceKeyPath) / 2;
    if (units > room) units = room;
    std::memcpy(h + reply::kDeviceKeyPath, deviceKeyPath.data(), units * 2);
    WriteU32(h, reply::kHybridFlags, hybridFlags);
    WriteU32(h, reply::kHybridParam, hybridParam);
    WriteU32(h, reply::kSwitchMode, switchMode);
    WriteU32(h, reply::kParamA, paramA);
    WriteU32(h, reply::kParamB, paramB);
  }

  HRESULT Answer(void* data, u32 size) {
    querySizes.push_back(size);
    if (result != S_OK && !writeOnFailure) return result;
    if (size < reply::kHeaderSize) return result;
    u8* out = static_cast<u8*>(data);
    WriteHeader(out);
    const u32 count = (topologyMode <= 1) ? 1 : gpuCount;
    if (size > reply::kHeaderSize && count) {
      const u32 share = (size - reply::kHeaderSize) / count;
      for (u32 i = 0; i < count && i < records.size(); ++i) {
        const std::vector<u8>& r = records[i];
        std::memcpy(out + reply::kHeaderSize + i * share, r.data(), r.size() < share ? r.size() : share);
      }
    }
    return result;
  }
};

}  // namespace peers
}  // namespace umdmux
