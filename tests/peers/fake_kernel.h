// A fake kernel companion: the adapter-information replies it gives through
// the runtime's pfnQueryAdapterInfoCb, built from a readable description.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "adapter/adapter_info.h"

namespace umdmux {
namespace peers {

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
  std::vector<u8> block(kGpuInfoBlockSize, fill);
  WriteU32(block.data(), kBlkChecksumLength, checksumLength);
  WriteU32(block.data(), kBlkChecksum, 0);
  std::memset(block.data() + kBlkGpuName, 0, kGpuNameSize);
  std::memcpy(block.data() + kBlkGpuName, name.data(), name.size() < kGpuNameSize ? name.size() : kGpuNameSize);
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
    WriteU32(h, kHdrTopologyMode, topologyMode);
    WriteU32(h, kHdrGpuCount, gpuCount);
    for (std::size_t i = 0; i < gpus.size() && i < kHeaderGpuSlots; ++i) {
      const GpuDesc& g = gpus[i];
      std::memcpy(h + kHdrVendorId + 2 * i, &g.vendorId, 2);
      std::memcpy(h + kHdrGpuId16 + 2 * i, &g.id16, 2);
      WriteU32(h, kHdrGpuRole + 4 * i, g.role);
      WriteU32(h, kHdrGpuXopRequired + 4 * i, g.xopRequired);
      h[kHdrGpuByte + i] = g.gpuByte;
      WriteU32(h, kHdrGpuWordB + 4 * i, g.wordB);
      WriteU32(h, kHdrGpuWordC + 4 * i, g.wordC);
    }
    std::size_t units = deviceKeyPath.size();
    const std::size_t room = (kHdrDeviceKeyPathEnd - kHdrDeviceKeyPath) / 2;
    if (units > room) units = room;
    std::memcpy(h + kHdrDeviceKeyPath, deviceKeyPath.data(), units * 2);
    WriteU32(h, kHdrHybridFlags, hybridFlags);
    WriteU32(h, kHdrHybridParam, hybridParam);
    WriteU32(h, kHdrSwitchMode, switchMode);
    WriteU32(h, kHdrParamA, paramA);
    WriteU32(h, kHdrParamB, paramB);
  }

  HRESULT Answer(void* data, u32 size) {
    querySizes.push_back(size);
    if (result != S_OK && !writeOnFailure) return result;
    if (size < kAdapterInfoHeaderSize) return result;
    u8* out = static_cast<u8*>(data);
    WriteHeader(out);
    const u32 count = (topologyMode <= 1) ? 1 : gpuCount;
    if (size > kAdapterInfoHeaderSize && count) {
      const u32 share = (size - kAdapterInfoHeaderSize) / count;
      for (u32 i = 0; i < count && i < records.size(); ++i) {
        const std::vector<u8>& r = records[i];
        std::memcpy(out + kAdapterInfoHeaderSize + i * share, r.data(), r.size() < share ? r.size() : share);
      }
    }
    return result;
  }
};

}  // namespace peers
}  // namespace umdmux
