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

// The report's per-GPU arrays take every GPU the header may count.
static_assert(sizeof XopQueryAdaptersArgs::GpuByte / sizeof XopQueryAdaptersArgs::GpuByte[0] == kMaxGpus &&
                  sizeof XopQueryAdaptersArgs::Gpus / sizeof XopQueryAdaptersArgs::Gpus[0] == kMaxGpus &&
                  kXopMaxGpus == kMaxGpus,
              "the client's arrays hold exactly the GPUs a reply may count");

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
  const AdapterInfoHeader header(reply.get());
  const D3DDDICB_QUERYADAPTERINFO headerQuery = {reply.get(), kAdapterInfoHeaderSize};
  HRESULT result = queryAdapterInfo(runtimeAdapter, &headerQuery);
  if (result != S_OK) return Publish(args, result);

  const ReportedGpus gpus = ReportGpus(header);
  if (!gpus.fits) return E_FAIL;

  const u32 mode = header.TopologyMode();
  const u32 flags = header.HybridFlags();
  bool nameFromSecondGpu = false;
  if (ClassifyTopology(mode) == TopologyKind::kHybrid) {
    args->HybridMode = mode - kFirstHybridMode;
    // The hybrid modes after the first carry a parameter and the high flags,
    // and name the adapter by the second GPU when the first needs no
    // cross-adapter services.
    if (mode > kFirstHybridMode) {
      args->HybridParam = header.HybridParam();
      args->HybridFlagsHigh = Merge3(args->HybridFlagsHigh, flags >> kHybridFlagsHighShift);
      nameFromSecondGpu = header.GpuXopRequired(0) == 0;
    }
  }
  args->GpuCount = gpus.told;
  if (!gpus.accepted) result = E_FAIL;

  args->HybridFlagsLow = Merge3(args->HybridFlagsLow, flags);
  for (u32 i = 0; i < gpus.described && i < kXopMaxGpus; ++i) {
    args->GpuByte[i] = header.GpuByte(i);
    XopGpuEntry& entry = args->Gpus[i];
    entry.XopRequired = header.GpuXopRequired(i);
    entry.WordB = header.GpuWordB(i);
    entry.WordC = header.GpuWordC(i);
    entry.GpuId = header.GpuId16(i);
  }
  const u32 switchMode = header.SwitchMode();
  args->SwitchMode = switchMode <= kMaxSwitchMode ? switchMode : 0;
  args->ParamA = header.ParamA();
  args->ParamB = header.ParamB();
  if (result != S_OK) return Publish(args, result);

  // The second reply is read as the runtime gives it, without the fix-up
  // the proxy applies for its own drivers.
  const u32 blockCount = gpus.told;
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
