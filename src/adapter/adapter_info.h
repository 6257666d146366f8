// The kernel companion's adapter-information reply: a 2400-byte header,
// optionally followed by one record per GPU of the vendor driver's own size.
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

// GpuInfoBlock: the vendor driver's own 608-byte record of one GPU.
constexpr u32 kGpuInfoBlockSize = 608;
constexpr u32 kBlkChecksumLength = 0;
constexpr u32 kBlkChecksum = 12;
constexpr u32 kBlkGpuName = 232;
constexpr u32 kGpuNameSize = 256;

}  // namespace umdmux
