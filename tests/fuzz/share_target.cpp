// GpuInfoBlocks and query sizes through the share wrapper: a proxy adapter
// opened on a fuzzed topology (modes 2 to 4, 1 to 8 GPUs), then the vendor
// driver of the opened slot asks for its adapter information.
//
// Input: mode, GPU count, slot, then per GPU a role byte and a vendor id
// (the header holds the first four), then up to four queries, each a kind
// byte (bits 0-1: S = 608, S below 2048, S so large that the wide size
// overflows 32 bits, S = 0; bit 2 no memory for the wide buffer; bits 3-4
// the kernel's result: S_OK, S_OK, E_FAIL, another failure; bit 5 a failing
// query leaves the buffer alone) with its size word, and last the records:
// 608 bytes per GPU.
#include <algorithm>
#include <cstring>

#include "adapter/proxy_adapter.h"
#include "fuzz/fuzz_support.h"
#include "fuzz/reference.h"
#include "fuzz_targets.h"
#include "peers/fake_runtime.h"
#include "peers/fake_vendor.h"

namespace umdmux {
namespace fuzz_share {
namespace {

namespace reply = peers::reply;

constexpr std::size_t kGuard = 32;  // bytes behind the driver's buffer that must stay as they were
constexpr u8 kUntouched = 0xEE;
constexpr u32 kMaxQueries = 4;
constexpr u32 kSmallSizes = 2048;

struct QuerySpec {
  u32 size;
  bool noMemory;
  HRESULT result;
  bool writeOnFailure;
};

QuerySpec ReadQuery(fuzz::ByteReader& in, u32 gpuCount) {
  const u8 kind = in.U8();
  const u32 word = in.U32();
  QuerySpec q = {};
  // The smallest S for which GpuCount x S + 2400 no longer fits in 32 bits.
  const u64 overflowFrom = ((u64{1} << 32) - kAdapterInfoHeaderSize + gpuCount - 1) / gpuCount;
  switch (kind & 3) {
    case 0:
      q.size = reply::kBlockSize;
      break;
    case 1:
      q.size = word % kSmallSizes;
      break;
    case 2:
      q.size = static_cast<u32>(overflowFrom + word % ((u64{1} << 32) - overflowFrom));
      break;
    default:
      q.size = 0;
      break;
  }
  q.noMemory = kind & 4;
  const HRESULT results[4] = {S_OK, S_OK, E_FAIL, static_cast<HRESULT>(0x8876086C)};
  q.result = results[(kind >> 3) & 3];
  q.writeOnFailure = !(kind & 32);
  return q;
}

HRESULT DriverQuery(int vendor, void* data, u32 size) {
  switch (vendor) {
    case 0:
      return peers::FakeVendor<0>::QueryAdapterInfo(data, size);
    case 1:
      return peers::FakeVendor<1>::QueryAdapterInfo(data, size);
    default:
      return peers::FakeVendor<2>::QueryAdapterInfo(data, size);
  }
}

// The share the driver of slot must receive, built from the kernel's records
// by the rules: the slot's record cut or padded to S; in mode 2 with S = 608
// and more than one GPU, every block after the first carries block 0's name
// and a fresh checksum.
std::vector<u8> ExpectedShare(const peers::FakeKernel& kernel, const QuerySpec& q, u32 slot) {
  const u32 count = kernel.gpuCount, s = q.size;
  std::vector<u8> wide(std::size_t{count} * s, 0);
  if (q.result == S_OK || q.writeOnFailure)
    for (u32 i = 0; i < count; ++i)
      std::copy_n(kernel.records[i].begin(), std::min<std::size_t>(s, reply::kBlockSize), wide.begin() + i * s);
  if (q.result == S_OK && s == reply::kBlockSize && kernel.topologyMode == 2 && count > 1) {
    const std::string name0 = fuzz::BoundedString(wide.data() + reply::kBlockGpuName, reply::kBlockGpuNameSize - 1);
    for (u32 i = 1; i < count; ++i) {
      u8* block = wide.data() + std::size_t{i} * s;
      std::memcpy(block + reply::kBlockGpuName, name0.c_str(), name0.size() + 1);
      WriteU32(block, reply::kBlockChecksum, reference::GpuInfoChecksum(block));
    }
  }
  return std::vector<u8>(wide.begin() + std::size_t{slot} * s, wide.begin() + std::size_t{slot + 1} * s);
}

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::Verdict v;
  peers::FakeRuntime runtime;
  peers::FakeKernel& kernel = runtime.kernel;
  kernel.topologyMode = 2 + in.U8() % 3;
  kernel.gpuCount = 1 + in.U8() % kMaxGpus;
  const u32 slot = in.U8() % kernel.gpuCount;
  for (u32 i = 0; i < kernel.gpuCount; ++i) {
    const u8 role = in.U8();
    const u16 vendorId = in.U16();
    // GPU 0 must not be role 2: it would have no driver to open.
    kernel.gpus.push_back(peers::GpuDesc{i == 0 ? role % 2u : role % 3u, vendorId});
  }
  std::vector<QuerySpec> queries;
  const u32 queryCount = 1 + in.U8() % kMaxQueries;
  for (u32 k = 0; k < queryCount; ++k) queries.push_back(ReadQuery(in, kernel.gpuCount));
  for (u32 i = 0; i < kernel.gpuCount; ++i) kernel.records.push_back(in.Bytes(reply::kBlockSize));

  fuzz::ResetMachine();
  D3DDDIARG_OPENADAPTER record = runtime.OpenRecord();
  if (!v.Check(OpenProxyAdapter(&record, slot) == S_OK, "the open on a good topology failed")) {
    v.CheckHostClean("after the failed open");
    return v.Result();
  }
  int vendor = -1;
  for (int n = 0; n < peers::kVendorCount; ++n)
    if (peers::VendorState(n)->opens == 1) vendor = n;
  if (!v.Check(vendor >= 0, "no vendor driver was opened")) return v.Result();

  for (const QuerySpec& q : queries) {
    kernel.result = q.result;
    kernel.writeOnFailure = q.writeOnFailure;
    const u64 wide = u64{kernel.gpuCount} * q.size + kAdapterInfoHeaderSize;
    const bool fits = wide <= 0xFFFFFFFFu;
    // On a refused size nothing may be written, so a small buffer stands in.
    std::vector<u8> buffer((fits ? q.size : 64) + kGuard, kUntouched);
    const std::size_t queriesBefore = kernel.querySizes.size();
    if (q.noMemory) host::FailAllocation(1);
    const HRESULT result = DriverQuery(vendor, buffer.data(), q.size);
    host::FailAllocation(0);
    const auto where = [&] {
      return " (S " + std::to_string(q.size) + ", slot " + std::to_string(slot) + " of " +
             std::to_string(kernel.gpuCount) + ", mode " + std::to_string(kernel.topologyMode) + ")";
    };

    if (!fits || q.noMemory) {
      v.Check(result == E_FAIL, [&] { return "no E_FAIL for a wide buffer that cannot be had" + where(); });
      v.Check(kernel.querySizes.size() == queriesBefore, [&] { return "the runtime was asked anyway" + where(); });
      v.Check(std::all_of(buffer.begin(), buffer.end(), [](u8 b) { return b == kUntouched; }),
              [&] { return "the driver's buffer was written" + where(); });
      continue;
    }
    v.Check(result == q.result, [&] { return "the runtime's result was not passed on" + where(); });
    v.Check(kernel.querySizes.size() == queriesBefore + 1 && kernel.querySizes.back() == wide,
            [&] { return "the runtime was not asked once for GpuCount x S + 2400 bytes" + where(); });
    const std::vector<u8> expected = ExpectedShare(kernel, q, slot);
    v.Check(std::equal(expected.begin(), expected.end(), buffer.begin()),
            [&] { return "the driver did not receive its GPU's record" + where(); });
    if (q.result == S_OK && q.size == reply::kBlockSize && kernel.topologyMode == 2 && slot > 0) {
      v.Check(std::memchr(buffer.data() + reply::kBlockGpuName, 0, reply::kBlockGpuNameSize) != nullptr,
              [&] { return "GpuName unterminated" + where(); });
      v.Check(ReadU32(buffer.data(), reply::kBlockChecksum) == reference::GpuInfoChecksum(buffer.data()),
              [&] { return "checksum differs from a recomputation" + where(); });
    }
    v.Check(std::all_of(buffer.begin() + q.size, buffer.end(), [](u8 b) { return b == kUntouched; }),
            [&] { return "written beyond the driver's buffer" + where(); });
  }

  v.Check(runtime.adapterFuncs.pfnCloseAdapter(record.hAdapter) == S_OK, "close failed");
  v.Check(host::LoadedModuleCount() == 0, "a driver module stayed loaded");
  v.CheckHostClean("after close");
  return v.Result();
}

}  // namespace fuzz_share
}  // namespace umdmux
