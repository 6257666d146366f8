// XopShareObject on fuzzed driver answers: the export query's sizes, counts
// and codes on the source's origin GPU, the import's code and handle on the
// target GPU, missing entries and failing allocations.
//
// Input: a control byte (bits 0-1 the source: wrapped on GPU 0, wrapped on
// GPU 1, shared to GPU 0 from GPU 1, none; bits 2-4 the target GPU, 0 to 7;
// bit 5 the origin lacks entry 7; bit 6 the target lacks entry 8); the
// allocation that fails (0 none, 1 the object, 2 the data, 3 the list);
// then u32s: the size query's code, data bytes, count, the fill's code, the
// count the fill writes back, the import's code; the imported handle (u64)
// and the fill byte.
#include <algorithm>
#include <cstring>

#include "fuzz/xop/xop_rig.h"
#include "fuzz_targets.h"
#include "peers/fake_xop_driver.h"
#include "platform/host_machine.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop_share {
namespace {

// Sizes a driver reports are kept to what a test machine can allocate at
// speed; the arithmetic is the same for any u32.
constexpr u32 kMaxDataBytes = 1u << 16;
constexpr u32 kMaxCount = 1u << 14;

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz_xop::Reader in(data, size);
  fuzz_xop::Verdict verdict;
  fuzz_xop::Rig rig;
  if (!verdict.Check(rig.context != nullptr, "no context")) return verdict.Result();

  const u8 control = in.U8();
  const u8 failing = in.U8();
  peers::FakeXopState* origin;
  const u32 sourceKind = control & 3, target = (control >> 2) & 7;
  // The source object: made before the answers are configured.
  XopWrapHandleArgs make = {};
  make.Gpu = sourceKind == 0 ? 0 : 1;
  make.Handle = 0x50 + sourceKind;
  rig.table.pfnXopWrapHandle(rig.context, &make);
  XopObject* wrapped = ObjectFromHandle(make.Object);
  XopObject* source = wrapped;
  XopObject* firstShare = nullptr;
  if (sourceKind == 2) {
    XopShareObjectArgs share = {0, make.Object};
    rig.table.pfnXopShareObject(rig.context, &share);
    source = firstShare = ObjectFromHandle(share.Object);
    verdict.Check(source && source->Gpu == 0 && source->OriginGpu == 1, "first share");
  }
  if (sourceKind == 3) source = nullptr;
  const u32 originGpu = source ? source->OriginGpu : 0;
  origin = peers::XopDriverState(static_cast<int>(originGpu));
  peers::FakeXopState* importer = peers::XopDriverState(static_cast<int>(target < 2 ? target : 0));
  for (int v = 0; v < 2; ++v) peers::XopDriverState(v)->callCount = 0;

  origin->entryResult[7] = in.U32();
  origin->exportBytes = in.U32() % (kMaxDataBytes + 1);
  origin->exportCount = in.U32() % (kMaxCount + 1);
  origin->exportFillResult = in.U32();
  origin->exportFillCount = in.U32();
  importer->entryResult[8] = in.U32();
  importer->importHandle = in.U64();
  origin->exportFill = in.U8();
  if (control & 0x20) rig.Context()->DriverTables[originGpu].Entries[7] = nullptr;
  if (target < 2 && (control & 0x40)) rig.Context()->DriverTables[target].Entries[8] = nullptr;

  // The code by the rules, in the order of the service.
  u32 expected = kXopOk;
  bool exportAsked = false, filled = false, imported = false;
  if (!source || target >= 2) {
    expected = kXopBadArgument;
  } else if (failing == 1) {
    expected = kXopNoMemory;
  } else if (control & 0x20) {
    expected = kXopNoMemory;
  } else {
    exportAsked = true;
    if (origin->entryResult[7] != 0 || failing == 2 || failing == 3) {
      expected = kXopNoMemory;
    } else {
      filled = true;
      if (origin->exportFillResult != 0) {
        expected = origin->exportFillResult;
      } else if (control & 0x40) {
        expected = kXopEntryMissing;
      } else {
        imported = true;
        expected = importer->entryResult[8];
      }
    }
  }
  const XopObject before = source ? *source : XopObject{};
  const u64 live = host::LiveAllocations();
  if (failing >= 1 && failing <= 3) host::FailAllocation(failing);

  XopShareObjectArgs record = {target, HandleOfObject(source)};
  const u32 code = rig.table.pfnXopShareObject(rig.context, &record);
  host::FailAllocation(0);
  XopObject* shared = ObjectFromHandle(record.Object);

  verdict.Check(code == expected,
                [&] { return "code " + std::to_string(code) + ", expected " + std::to_string(expected); });
  verdict.Check((shared != nullptr) == (code == kXopOk), "object and code disagree");
  verdict.Check(host::LiveAllocations() == live + (shared ? 1 : 0), "buffers outlived the call");
  if (source)
    verdict.Check(source->Gpu == before.Gpu && source->OriginGpu == before.OriginGpu &&
                      source->Handle == before.Handle && source->Kind == before.Kind,
                  "source changed");
  verdict.Check(peers::FakeXopCallsOf(origin, 7) == (exportAsked ? (filled ? 2u : 1u) : 0u), "export calls");
  if (imported) {
    const peers::FakeXopCall* call = peers::FakeXopLastCallOf(importer, 8);
    if (verdict.Check(call != nullptr, "no import")) {
      const auto import = peers::FakeXopRequestAs<XopImportRequest>(*call);
      verdict.Check(import.SourceGpu == originGpu, "import source GPU");
      verdict.Check(import.Count == origin->exportCount, "import count is not the list's");
      const std::size_t listBytes =
          std::min<std::size_t>(std::size_t{origin->exportCount} * sizeof(u32), peers::kFakeXopListBytes);
      for (std::size_t b = 0; b < listBytes; ++b)
        verdict.Check(importer->importList[b] == origin->exportFill, "list not as the export filled it");
    }
  }
  if (shared) {
    verdict.Check(shared->Gpu == target && shared->OriginGpu == originGpu && shared->Handle == importer->importHandle &&
                      shared->Kind == XopObjectKind::Shared,
                  "shared object fields");
    XopReleaseObjectArgs release = {record.Object};
    rig.table.pfnXopReleaseObject(rig.context, &release);
  }
  if (firstShare) {
    XopReleaseObjectArgs release = {HandleOfObject(firstShare)};
    rig.table.pfnXopReleaseObject(rig.context, &release);
  }
  XopReleaseObjectArgs release = {make.Object};
  rig.table.pfnXopReleaseObject(rig.context, &release);
  rig.Close();
  verdict.CheckHostClean("after the share");
  return verdict.Result();
}

}  // namespace fuzz_xop_share
}  // namespace umdmux
