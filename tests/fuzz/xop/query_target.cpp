// XopQueryAdapters9 on fuzzed replies: the whole report and the service
// table are compared with a model written from the record formats.
//
// Input: the caller's Version (u32); a control byte (bit 0 the first query
// fails, bit 1 it writes all the same, bit 2 the second query fails, bit 3
// it writes all the same, bits 4-5 the allocation that fails: none, the
// header's, the second reply's); the 2400 header bytes; then the bytes
// behind the header in the second reply (its GpuInfoBlocks).
#include <algorithm>
#include <cstring>
#include <vector>

#include "adapter/adapter_info.h"
#include "fuzz/xop/xop_rig.h"
#include "fuzz_targets.h"
#include "platform/host_machine.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop_query {
namespace {

// The report's fields as the client sees them; the record ends with its
// last field, so a caller's block need be no longer.
using Args = XopQueryAdaptersArgs;
constexpr std::size_t kArgsBytes = offsetof(Args, HybridFlagsHigh) + sizeof(u32);
constexpr std::size_t kTableBytes = sizeof(XopServiceTable);
constexpr std::size_t kSlotBytes = sizeof(PFNXOP_SERVICE);
constexpr u8 kCallerFill = 0xA5;
constexpr u8 kTableFill = 0x5A;
constexpr HRESULT kFirstFailure = static_cast<HRESULT>(0x8876086Cu);
constexpr HRESULT kSecondFailure = static_cast<HRESULT>(0x88760870u);

struct Replies {
  std::vector<u8> header;  // 2400 bytes
  std::vector<u8> blocks;  // what follows the header in the second reply
  HRESULT results[2];
  bool writes[2];
  std::vector<u32> sizes;  // every size asked for
};

// The runtime of the client: hAdapter is the Replies.
HRESULT UMDMUX_APIENTRY Answer(HANDLE hAdapter, const D3DDDICB_QUERYADAPTERINFO* query) {
  auto* r = static_cast<Replies*>(hAdapter);
  const std::size_t call = r->sizes.size();
  r->sizes.push_back(query->PrivateDriverDataSize);
  if (call >= 2) return E_FAIL;
  if (r->results[call] == S_OK || r->writes[call]) {
    u8* out = static_cast<u8*>(query->pPrivateDriverData);
    const std::size_t size = query->PrivateDriverDataSize;
    std::memcpy(out, r->header.data(), size < 2400 ? size : 2400);
    if (call == 1 && size > 2400 && !r->blocks.empty())
      std::memcpy(out + 2400, r->blocks.data(), std::min(size - 2400, r->blocks.size()));
  }
  return r->results[call];
}

u32 Get32(const u8* p, std::size_t at) { return ReadU32(p, at); }
void Put32(std::vector<u8>& p, std::size_t at, u32 v) { WriteU32(p.data(), at, v); }
void Merge3(std::vector<u8>& p, std::size_t at, u32 bits) { Put32(p, at, (Get32(p.data(), at) & ~7u) | (bits & 7u)); }

struct Expected {
  HRESULT result;
  std::vector<u8> args;
  bool tableFilled;
  std::vector<u32> sizes;
};

// The report by the rules of the record formats, offsets as the client sees them.
Expected Model(const Replies& r, std::vector<u8> args, int failingAllocation) {
  const u32 version = Get32(args.data(), offsetof(Args, Version));
  Expected e = {E_FAIL, args, false, {}};
  if (failingAllocation == 1) return e;
  e.sizes.push_back(2400);
  const auto publish = [&e](HRESULT result) {
    e.result = result;
    e.tableFilled = true;
    Put32(e.args, offsetof(Args, Version), 0x10003);
    return e;
  };
  if (r.results[0] != S_OK) return publish(r.results[0]);
  const u8* h = r.header.data();
  const u32 count = Get32(h, 8), mode = Get32(h, 4), flags = Get32(h, 2140);
  if (count > 8) return e;
  HRESULT result = S_OK;
  bool second = false;
  if (mode <= 1) {
    Put32(e.args, offsetof(Args, GpuCount), 1);
  } else if (mode == 2) {
    Put32(e.args, offsetof(Args, HybridMode), 0);
    Put32(e.args, offsetof(Args, GpuCount), count);
  } else if (mode <= 4) {
    Put32(e.args, offsetof(Args, HybridMode), mode - 2);
    Put32(e.args, offsetof(Args, HybridParam), Get32(h, 2180));
    Merge3(e.args, offsetof(Args, HybridFlagsHigh), flags >> 3);
    Put32(e.args, offsetof(Args, GpuCount), count);
    second = Get32(h, 2144) == 0;
  } else {
    Put32(e.args, offsetof(Args, GpuCount), 0);
    result = E_FAIL;
  }
  for (u32 i = 0; i < count && i < 4; ++i)
    if (Get32(h, 44 + 4 * i) > 2) result = E_FAIL;
  Merge3(e.args, offsetof(Args, HybridFlagsLow), flags);
  for (u32 i = 0; i < count; ++i) {
    const bool known = i < 4;
    e.args[offsetof(Args, GpuByte) + i] = known ? h[2160 + i] : 0;
    const std::size_t entry = offsetof(Args, Gpus) + sizeof(XopGpuEntry) * i;
    Put32(e.args, entry + offsetof(XopGpuEntry, XopRequired), known ? Get32(h, 2144 + 4 * i) : 0);
    Put32(e.args, entry + offsetof(XopGpuEntry, WordB), known ? Get32(h, 2164 + 4 * i) : 0);
    Put32(e.args, entry + offsetof(XopGpuEntry, WordC), known ? Get32(h, 2184 + 4 * i) : 0);
    Put32(e.args, entry + offsetof(XopGpuEntry, GpuId), known ? ReadU16(h, 20 + 2 * i) : 0);
  }
  const u32 switchMode = Get32(h, 2200);
  Put32(e.args, offsetof(Args, SwitchMode), switchMode <= 4 ? switchMode : 0);
  Put32(e.args, offsetof(Args, ParamA), Get32(h, 2204));
  Put32(e.args, offsetof(Args, ParamB), Get32(h, 2208));
  if (result != S_OK) return publish(result);

  const u32 blockCount = Get32(e.args.data(), offsetof(Args, GpuCount));
  if (failingAllocation == 2) return e;
  e.sizes.push_back(blockCount * 608 + 2400);
  if (version >= 0x10001) {
    std::memset(e.args.data() + offsetof(Args, AdapterName), 0, kXopAdapterNameSize);
    const u32 block = second ? 1 : 0;
    const bool written = r.results[1] == S_OK || r.writes[1];
    if (block < blockCount && written) {
      std::vector<u8> name(256, 0);
      const std::size_t from = std::size_t{block} * 608 + 232;
      for (std::size_t k = 0; k < 256 && from + k < r.blocks.size(); ++k) name[k] = r.blocks[from + k];
      const void* end = std::memchr(name.data(), 0, 256);
      if (end)
        std::memcpy(e.args.data() + offsetof(Args, AdapterName), name.data(),
                    static_cast<const u8*>(end) - name.data());
    }
  }
  return publish(r.results[1]);
}

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz_xop::Reader in(data, size);
  fuzz_xop::Verdict verdict;
  host::Reset();

  const u32 version = in.U32();
  const u8 control = in.U8();
  Replies replies;
  replies.header.assign(2400, 0);
  in.Bytes(replies.header.data(), 2400);
  replies.blocks.assign(in.Left(), 0);
  in.Bytes(replies.blocks.data(), replies.blocks.size());
  replies.results[0] = control & 1 ? kFirstFailure : S_OK;
  replies.writes[0] = control & 2;
  replies.results[1] = control & 4 ? kSecondFailure : S_OK;
  replies.writes[1] = control & 8;
  const int failingAllocation = (control >> 4) & 3;

  const D3DDDI_ADAPTERCALLBACKS callbacks = {&Answer, nullptr, nullptr};
  D3DDDIARG_OPENADAPTER open = {};
  open.hAdapter = &replies;
  open.pAdapterCallbacks = &callbacks;
  // The records in blocks of exactly their size, so that any access
  // beyond them is seen.
  std::vector<u8> argsBlock(kArgsBytes, kCallerFill);
  std::vector<u8> tableBlock(kTableBytes, kTableFill);
  auto* args = reinterpret_cast<XopQueryAdaptersArgs*>(argsBlock.data());
  args->Version = version;
  args->pOpenAdapter = &open;
  args->pServiceTable = reinterpret_cast<XopServiceTable*>(tableBlock.data());
  const Expected expected = Model(replies, argsBlock, failingAllocation);
  if (failingAllocation) host::FailAllocation(failingAllocation);

  const HRESULT result = XopQueryAdapters9(args);

  verdict.Check(result == expected.result,
                [&] { return "result " + std::to_string(result) + ", expected " + std::to_string(expected.result); });
  const auto differ = std::mismatch(argsBlock.begin(), argsBlock.end(), expected.args.begin());
  verdict.Check(differ.first == argsBlock.end(),
                [&] { return "report byte " + std::to_string(differ.first - argsBlock.begin()); });
  verdict.Check(replies.sizes == expected.sizes, "query sizes");
  XopServiceTable reference = {};
  FillServiceTable(&reference);
  std::vector<u8> expectedTable(kTableBytes, kTableFill);
  if (expected.tableFilled)
    for (std::size_t slot = 0; slot < kXopServiceSlotCount; ++slot)
      if (slot <= 25 || slot >= 62)
        std::memcpy(expectedTable.data() + kSlotBytes * slot,
                    reinterpret_cast<const u8*>(&reference) + kSlotBytes * slot, kSlotBytes);
  const auto slotDiffers = std::mismatch(tableBlock.begin(), tableBlock.end(), expectedTable.begin());
  verdict.Check(slotDiffers.first == tableBlock.end(),
                [&] { return "service slot " + std::to_string((slotDiffers.first - tableBlock.begin()) / kSlotBytes); });
  verdict.CheckHostClean("after the query");
  host::Reset();
  return verdict.Result();
}

}  // namespace fuzz_xop_query
}  // namespace umdmux
