// The two cross-adapter exports: the report of the GPU arrangement with the
// service table, and the open of any GPU's real adapter.
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "platform/memory.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace {

constexpr u32 kMaxSwitchMode = 4;
constexpr u32 kHybridFlagsBits = 0x7;  // three bits reach each of the two report fields
constexpr u32 kHybridFlagsHighShift = 3;
constexpr u32 kSecondGpuBlock = 1;

// The header's per-GPU arrays cover GPUs 0 to 3; a GPU beyond them has no
// facts there and is reported with zeros.
u32 HeaderGpuU32(const u8* header, u32 offset, u32 gpu) {
  return gpu < kHeaderGpuSlots ? ReadU32(header, offset + 4 * gpu) : 0;
}
u32 HeaderGpuU16(const u8* header, u32 offset, u32 gpu) {
  return gpu < kHeaderGpuSlots ? ReadU16(header, offset + 2 * gpu) : 0;
}
u8 HeaderGpuU8(const u8* header, u32 offset, u32 gpu) { return gpu < kHeaderGpuSlots ? header[offset + gpu] : 0; }

u32 Merge3(u32 into, u32 bits) { return (into & ~kHybridFlagsBits) | (bits & kHybridFlagsBits); }

// The service table goes out, with the version it belongs to.
HRESULT Publish(XopQueryAdaptersArgs* args, HRESULT result) {
  FillServiceTable(args->pServiceTable);
  args->Version = kXopVersion;
  return result;
}

// The name of block `block` of the second reply; empty when the reply has no
// such block or the name is not terminated within the report's field.
void CopyAdapterName(char* name, const u8* blocks, u32 blockCount, u32 block) {
  std::memset(name, 0, kXopAdapterNameSize);
  if (block >= blockCount) return;
  const u8* source = blocks + block * kGpuInfoBlockSize + kBlkGpuName;
  const void* end = std::memchr(source, 0, kGpuNameSize < kXopAdapterNameSize ? kGpuNameSize : kXopAdapterNameSize);
  if (end) std::memcpy(name, source, static_cast<const u8*>(end) - source);
}

}  // namespace

// Export 2. In: a GPU index and the runtime's adapter record. Out: the
// record filled as OpenAdapter fills it, for that GPU's real adapter.
HRESULT XopOpenAdapter9(XopOpenAdapterArgs* args) {
  if (!args || !args->pOpenAdapter) return E_FAIL;
  return OpenProxyAdapter(args->pOpenAdapter, args->GpuIndex);
}

// Export 3. In: the caller's Version, the runtime's adapter record and a
// service table. Out: the GPU arrangement, the table and kXopVersion.
HRESULT XopQueryAdapters9(XopQueryAdaptersArgs* args) {
  if (!args || !args->pOpenAdapter || !args->pServiceTable) return E_FAIL;
  const D3DDDIARG_OPENADAPTER* open = args->pOpenAdapter;
  if (!open->pAdapterCallbacks || !open->pAdapterCallbacks->pfnQueryAdapterInfoCb) return E_FAIL;
  const PFND3DDDI_QUERYADAPTERINFOCB queryAdapterInfo = open->pAdapterCallbacks->pfnQueryAdapterInfoCb;
  const HANDLE runtimeAdapter = open->hAdapter;
  const bool wantsName = args->Version >= kXopVersionAdapterName;

  mem::Buffer reply(kAdapterInfoHeaderSize);
  if (!reply) return E_FAIL;
  const u8* header = reply.get();
  const D3DDDICB_QUERYADAPTERINFO headerQuery = {reply.get(), kAdapterInfoHeaderSize};
  HRESULT result = queryAdapterInfo(runtimeAdapter, &headerQuery);
  if (result != S_OK) return Publish(args, result);

  const u32 gpuCount = ReadU32(header, kHdrGpuCount);
  if (gpuCount > kMaxGpus) return E_FAIL;

  const u32 mode = ReadU32(header, kHdrTopologyMode);
  const u32 flags = ReadU32(header, kHdrHybridFlags);
  bool nameFromSecondGpu = false;
  if (mode <= kLastSingleGpuMode) {
    args->GpuCount = 1;
  } else if (mode == kFirstHybridMode) {
    args->HybridMode = 0;
    args->GpuCount = gpuCount;
  } else if (mode <= kMaxTopologyMode) {
    args->HybridMode = mode - kFirstHybridMode;
    args->HybridParam = ReadU32(header, kHdrHybridParam);
    args->HybridFlagsHigh = Merge3(args->HybridFlagsHigh, flags >> kHybridFlagsHighShift);
    args->GpuCount = gpuCount;
    nameFromSecondGpu = ReadU32(header, kHdrGpuXopRequired) == 0;
  } else {
    args->GpuCount = 0;
    result = E_FAIL;
  }

  // GPUs beyond the header's arrays have no role there, as for the topology.
  for (u32 i = 0; i < gpuCount && i < kHeaderGpuSlots; ++i)
    if (ReadU32(header, kHdrGpuRole + 4 * i) > kMaxGpuRole) result = E_FAIL;

  args->HybridFlagsLow = Merge3(args->HybridFlagsLow, flags);
  for (u32 i = 0; i < gpuCount; ++i) {
    args->GpuByte[i] = HeaderGpuU8(header, kHdrGpuByte, i);
    XopGpuEntry& entry = args->Gpus[i];
    entry.XopRequired = HeaderGpuU32(header, kHdrGpuXopRequired, i);
    entry.WordB = HeaderGpuU32(header, kHdrGpuWordB, i);
    entry.WordC = HeaderGpuU32(header, kHdrGpuWordC, i);
    entry.GpuId = HeaderGpuU16(header, kHdrGpuId16, i);
  }
  const u32 switchMode = ReadU32(header, kHdrSwitchMode);
  args->SwitchMode = switchMode <= kMaxSwitchMode ? switchMode : 0;
  args->ParamA = ReadU32(header, kHdrParamA);
  args->ParamB = ReadU32(header, kHdrParamB);
  if (result != S_OK) return Publish(args, result);

  // The second reply is read as the runtime gives it, without the fix-up
  // the proxy applies for its own drivers.
  const u32 blockCount = args->GpuCount;
  const u32 size = blockCount * kGpuInfoBlockSize + kAdapterInfoHeaderSize;
  mem::Buffer wide(size);
  if (!wide) return E_FAIL;
  const D3DDDICB_QUERYADAPTERINFO wideQuery = {wide.get(), size};
  result = queryAdapterInfo(runtimeAdapter, &wideQuery);
  if (wantsName)
    CopyAdapterName(args->AdapterName, wide.get() + kAdapterInfoHeaderSize, blockCount,
                    nameFromSecondGpu ? kSecondGpuBlock : 0);
  return Publish(args, result);
}

}  // namespace umdmux
