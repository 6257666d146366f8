// The plain cross-adapter forwards (slots 2, 3, 14, 17 to 23, 25, 62 and 63)
// on any client record, GPU count, missing entry and driver answer. The
// oracle is a table of the forwards written from the record formats: how
// each finds its GPU, which entry and request it uses, which client fields
// go where, and which come back on success.
//
// Input: the forward (a byte, modulo the table), the GPU count (a byte, 1 to
// 8), a control byte (bit 0 the entry is missing on the chosen GPU; bit 1
// the driver fails with the code that follows; bit 2 the GPU index stays as
// the input wrote it, else it is cut to at most the count; bit 3 the object
// pointer is null; bit 4 the required value is zero), the driver's code
// (u32), its reply byte, the object's Gpu and OriginGpu bytes and Handle
// (u64), then the client record in the program's own layout; bytes beyond
// it are not read, so an input made for x64 drives x86 too.
#include <cstring>

#include "fuzz/xop/wide_rig.h"
#include "fuzz_targets.h"
#include "platform/host_machine.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop_forward {
namespace {

using fuzz_xop::WideRig;

enum class Gpu { Zero, Index, ObjectGpu, ObjectOrigin };

// A field copied between the client record and the request; mask limits a
// u32 to some of its bits (the others of the destination stay as they were).
struct Move {
  u32 from, width, to, mask;
};

struct Forward {
  u32 slot;
  bool returnsCode;
  Gpu gpu;
  u32 where;     // the GPU index or the object pointer in the client record
  u32 required;  // a u64 that must be non-zero, or kNone
  u32 entry;
  u32 clientBytes;
  Move in[8];
  u32 inCount;
  Move out[2];
  u32 outCount;
};

// A client offset or size on x64 and on x86, where an object pointer takes
// 4 bytes; the requests hold handles as u64 and are the same on both.
constexpr u32 At(u32 x64, u32 x86) { return sizeof(void*) == 8 ? x64 : x86; }

constexpr u32 kNone = ~0u;
constexpr u32 kAll = ~0u;
constexpr u32 kHandleOfObject = ~0u - 1;  // Move.from: the object's Handle (u64)

const Forward kForwards[] = {
    {2,
     true,
     Gpu::Zero,
     kNone,
     kNone,
     0,
     32,
     {{0, 4, 0, kAll},
      {4, 4, 4, kAll},
      {8, 4, 8, kAll},
      {12, 4, 12, kAll},
      {20, 4, 20, kAll},
      {24, 4, 24, kAll},
      {28, 4, 28, 1}},
     7,
     {{16, 4, 16, 3}},
     1},
    {3, true, Gpu::Zero, kNone, kNone, 1, 4, {{0, 4, 0, kAll}}, 1, {}, 0},
    {14, true, Gpu::Index, 0, 8, 12, 24, {{8, 8, 0, kAll}}, 1, {{8, 4, 16, kAll}, {12, 4, 20, kAll}}, 2},
    {17,
     true,
     Gpu::ObjectGpu,
     0,
     kNone,
     15,
     At(24, 20),
     {{kHandleOfObject, 8, 0, kAll}, {At(8, 4), 4, 8, kAll}, {At(12, 8), 4, 12, kAll}, {At(20, 16), 4, 16, kAll}},
     4,
     {},
     0},
    {18,
     true,
     Gpu::Index,
     0,
     8,
     16,
     40,
     {{8, 8, 0, kAll}, {16, 4, 8, kAll}, {20, 4, 12, kAll}, {24, 4, 16, kAll}, {28, 4, 20, kAll}},
     5,
     {{24, 8, 32, kAll}},
     1},
    {19, false, Gpu::Index, 8, kNone, 10, 12, {{0, 8, 0, kAll}}, 1, {}, 0},
    {20, true, Gpu::Index, 0, kNone, 17, 8, {{4, 4, 0, kAll}}, 1, {}, 0},
    {21, false, Gpu::Index, 0, kNone, 18, 8, {{4, 4, 0, kAll}}, 1, {}, 0},
    {22, true, Gpu::Index, 0, kNone, 19, 16, {{4, 4, 0, kAll}}, 1, {{8, 8, 8, kAll}}, 1},
    {23, true, Gpu::ObjectOrigin, 0, kNone, 20, At(12, 8), {{kHandleOfObject, 8, 0, kAll}, {At(8, 4), 4, 8, kAll}}, 2,
     {}, 0},
    {25, true, Gpu::ObjectOrigin, 8, kNone, 21, At(20, 16), {{kHandleOfObject, 8, 0, kAll}, {At(16, 12), 4, 8, kAll}},
     2, {}, 0},
    {62,
     true,
     Gpu::Zero,
     kNone,
     kNone,
     62,
     1096,
     {{0, 1072, 0, kAll}},
     1,
     {{1080, 4, 1080, kAll}, {1088, 8, 1088, kAll}},
     2},
    {63,
     true,
     Gpu::Zero,
     kNone,
     kNone,
     63,
     32,
     {{8, 8, 8, kAll}, {16, 4, 16, kAll}, {24, 8, 24, kAll}},
     3,
     {{16, 4, 16, kAll}},
     1},
};

constexpr u32 kGuard = 16;  // bytes behind the client record that must stay as they were
constexpr u32 kMaxClient = 1096;
constexpr u8 kGuardByte = 0xEE;

// Copies one field; a masked u32 keeps the destination's other bits.
void Apply(const Move& m, const u8* from, u8* to) {
  if (m.mask == kAll) {
    std::memcpy(to + m.to, from + m.from, m.width);
    return;
  }
  const u32 v = (ReadU32(to, m.to) & ~m.mask) | (ReadU32(from, m.from) & m.mask);
  WriteU32(to, m.to, v);
}

}  // namespace

std::string RunOne(const uint8_t* data, std::size_t size) {
  fuzz::ByteReader in(data, size);
  fuzz::Verdict v;
  const Forward& f = kForwards[in.U8() % (sizeof kForwards / sizeof kForwards[0])];
  const u32 gpuCount = 1 + in.U8() % kMaxGpus;
  const u8 control = in.U8();
  const u32 failure = in.U32();
  const u8 replyByte = in.U8();
  XopObject object = {in.U8(), in.U8(), in.U64(), XopObjectKind::Wrapped};
  object.Gpu %= gpuCount;
  object.OriginGpu %= gpuCount;

  alignas(8) u8 client[kMaxClient + kGuard];
  std::memset(client, kGuardByte, sizeof client);
  std::memset(client, 0, f.clientBytes);
  in.Bytes(client, f.clientBytes);
  if (f.gpu == Gpu::Index && !(control & 4)) WriteU32(client, f.where, ReadU32(client, f.where) % (gpuCount + 1));
  const bool byObject = f.gpu == Gpu::ObjectGpu || f.gpu == Gpu::ObjectOrigin;
  if (byObject) WritePointer(client, f.where, (control & 8) ? nullptr : &object);
  if (f.required != kNone && (control & 16)) WriteU64(client, f.required, 0);
  u8 given[kMaxClient + kGuard];
  std::memcpy(given, client, sizeof client);

  WideRig& rig = WideRig::Get();
  rig.Start(gpuCount);
  // The rules: the GPU the forward names, then its arguments, then its entry.
  u32 gpu = 0;
  bool argumentsHold = true;
  switch (f.gpu) {
    case Gpu::Zero:
      break;
    case Gpu::Index:
      gpu = ReadU32(given, f.where);
      argumentsHold = gpu < gpuCount;
      break;
    case Gpu::ObjectGpu:
    case Gpu::ObjectOrigin:
      argumentsHold = !(control & 8);
      gpu = f.gpu == Gpu::ObjectGpu ? object.Gpu : object.OriginGpu;
      break;
  }
  if (f.required != kNone && ReadU64(given, f.required) == 0) argumentsHold = false;
  const bool entryThere = !(control & 1);
  if (!entryThere && gpu < gpuCount) rig.DropEntry(gpu, f.entry);
  if (gpu < gpuCount) {
    rig.code[gpu][f.entry] = (control & 2) ? failure : 0;
    rig.reply[gpu][f.entry] = replyByte;
  }
  const bool called = argumentsHold && entryThere;
  const u32 driverCode = (control & 2) ? failure : 0;
  const u32 expected = !argumentsHold ? kXopBadArgument : !entryThere ? kXopEntryMissing : driverCode;

  const u64 live = host::LiveAllocations();
  u32 code = 0;
  if (f.returnsCode)
    code = reinterpret_cast<PFNXOP_SERVICE>(rig.Service(f.slot))(rig.Handle(), client);
  else
    reinterpret_cast<PFNXOP_SERVICE_NORESULT>(rig.Service(f.slot))(rig.Handle(), client);

  if (f.returnsCode)
    v.Check(code == expected, [&] {
      return "slot " + std::to_string(f.slot) + ": code " + std::to_string(code) + ", expected " +
             std::to_string(expected);
    });
  v.Check(host::LiveAllocations() == live, "memory outlived the forward");
  if (v.Check(
          rig.callCount == (called ? 1u : 0u),
          [&] { return "slot " + std::to_string(f.slot) + ": " + std::to_string(rig.callCount) + " driver calls"; }) &&
      called) {
    const fuzz_xop::EntryCall& call = rig.calls[0];
    v.Check(call.gpu == gpu && call.entry == f.entry, [&] {
      return "slot " + std::to_string(f.slot) + " reached entry " + std::to_string(call.entry) + " of GPU " +
             std::to_string(call.gpu);
    });
    u8 request[fuzz_xop::kMaxRequest] = {};
    u8 handle[8];
    WriteU64(handle, 0, object.Handle);
    for (u32 i = 0; i < f.inCount; ++i) {
      const Move& m = f.in[i];
      if (m.from == kHandleOfObject)
        std::memcpy(request + m.to, handle, 8);
      else
        Apply(m, given, request);
    }
    v.Check(std::memcmp(call.request, request, sizeof request) == 0,
            [&] { return "slot " + std::to_string(f.slot) + ": the request is not the client's fields"; });
  }
  // Back to the client: the listed fields of the driver's reply, on success.
  u8 expectedClient[kMaxClient + kGuard];
  std::memcpy(expectedClient, given, sizeof given);
  if (called && driverCode == 0) {
    u8 replied[fuzz_xop::kMaxRequest] = {};
    for (u32 i = 0; i < fuzz_xop::kContractRequestBytes[f.entry]; ++i)
      replied[i] = replyByte ? static_cast<u8>(replyByte + i) : rig.calls[0].request[i];
    for (u32 i = 0; i < f.outCount; ++i) {
      const Move& m = f.out[i];
      Apply({m.from, m.width, m.to, m.mask}, replied, expectedClient);
    }
  }
  v.Check(std::memcmp(client, expectedClient, sizeof client) == 0,
          [&] { return "slot " + std::to_string(f.slot) + ": the client record is not as the rules leave it"; });
  return v.Result();
}

}  // namespace fuzz_xop_forward
}  // namespace umdmux
