// The cross-adapter forwards as a client and a vendor driver must see them,
// written by hand from the interface's description of the service table,
// never from the list that makes the services: which GPU each forward
// chooses, the driver entry and its request size, the fields that go into
// the request and those that come back on success. The fake drivers and
// both suites read these rows.
#pragma once

#include <cstring>
#include <ostream>
#include <vector>

#include "platform/types.h"

namespace umdmux {
namespace peers {
namespace xop {

// Request bytes of every driver entry the services call, on x64 and on x86;
// each request is zeroed before its fields are filled. On x86 only the
// requests that carry pointers shrink: entry 7 (two buffers), entry 13
// (three) and the init request (the table); entry 8 names its buffers as
// u64 and keeps its size.
struct RequestSize {
  u32 entry, x64, x86;
};
constexpr RequestSize kRequestSizes[] = {
    {0, 216, 216},    {1, 192, 192},    {2, 208, 208},    {3, 200, 200},    {4, 200, 200},    {5, 200, 200},
    {6, 280, 280},    {7, 232, 216},    {8, 224, 224},    {9, 200, 200},    {10, 200, 200},   {11, 256, 256},
    {12, 208, 208},   {13, 232, 224},   {14, 200, 200},   {15, 208, 208},   {16, 224, 224},   {17, 200, 200},
    {18, 200, 200},   {19, 208, 208},   {20, 208, 208},   {21, 192, 192},   {62, 1280, 1280}, {63, 216, 216},
};
constexpr bool kX64 = sizeof(void*) == 8;
// A record offset or size on x64 and on x86: pointers and handles of the
// client's objects take 4 bytes there, a u64 stays 8-aligned.
constexpr u32 At(u32 x64, u32 x86) { return kX64 ? x64 : x86; }
constexpr u32 kMaxRequestBytes = 1280;
constexpr u32 RequestBytes(u32 entry) {
  for (const RequestSize& s : kRequestSizes)
    if (s.entry == entry) return kX64 ? s.x64 : s.x86;
  return 0;
}
// What XdxInitXopServices receives: a u32 version, the client's 64 bytes,
// the table's address and the u32 position; every other byte zero.
constexpr u32 kInitRequestBytes = kX64 ? 272 : 264;
constexpr u32 kInitVersionAt = 0;
constexpr u32 kInitClientDataAt = 4;
constexpr u32 kInitTableAt = kX64 ? 72 : 68;
constexpr u32 kInitGpuIndexAt = kX64 ? 80 : 72;

// How a forward finds its GPU.
enum class GpuFrom {
  kZero,    // always GPU 0
  kIndex,   // a u32 GPU index in the record
  kObject,  // the Gpu of an XopObject named in the record
  kOrigin,  // the OriginGpu of an XopObject named in the record
  kSync,    // a u32 GPU index, and an XopSyncObject whose handle on that GPU goes to request +0
};

// A field from one record to the other; a mask keeps only those bits of a u32.
struct FieldMap {
  u32 from, to, bytes, mask;
};

// Only the records that name an object move on x86; the request records
// hold the drivers' handles as u64 and keep their offsets. A sync forward's
// object sits at +8 on both, behind its two u32s.
struct Forward {
  u32 slot;
  u32 entry;
  GpuFrom gpuFrom;
  u32 at;           // where the record holds the GPU index or the object
  u32 recordBytes;  // of the client's record
  std::vector<FieldMap> in;   // client -> request; an object's Handle goes to request +0
  std::vector<FieldMap> out;  // request -> client, on success only
  bool returnsCode;           // false: the slot returns nothing
  int required;               // a u64 of the record that must not be zero, or -1
};

inline void PrintTo(const Forward& f, std::ostream* os) { *os << "slot " << f.slot; }

inline const std::vector<Forward>& Forwards() {
  static const std::vector<Forward> rows = {
      {2, 0, GpuFrom::kZero, 0, 32,
       {{0, 0, 4, 0}, {4, 4, 4, 0}, {8, 8, 4, 0}, {12, 12, 4, 0}, {20, 20, 4, 0}, {24, 24, 4, 0}, {28, 28, 4, 0x1}},
       {{16, 16, 4, 0x3}}, true, -1},
      {3, 1, GpuFrom::kZero, 0, 8, {{0, 0, 4, 0}}, {}, true, -1},
      {6, 3, GpuFrom::kSync, 0, At(16, 12), {{4, 8, 4, 0}}, {}, true, -1},
      {7, 4, GpuFrom::kSync, 0, At(16, 12), {{4, 8, 4, 0}}, {}, true, -1},
      {14, 12, GpuFrom::kIndex, 0, 24, {{8, 0, 8, 0}}, {{8, 16, 4, 0}, {12, 20, 4, 0}}, true, 8},
      {17, 15, GpuFrom::kObject, 0, At(24, 20), {{At(8, 4), 8, 4, 0}, {At(12, 8), 12, 4, 0}, {At(20, 16), 16, 4, 0}},
       {}, true, -1},
      {18, 16, GpuFrom::kIndex, 0, 40, {{8, 0, 8, 0}, {16, 8, 4, 0}, {20, 12, 4, 0}, {24, 16, 4, 0}, {28, 20, 4, 0}},
       {{24, 32, 8, 0}}, true, 8},
      {19, 10, GpuFrom::kIndex, 8, 16, {{0, 0, 8, 0}}, {}, false, -1},
      {20, 17, GpuFrom::kIndex, 0, 8, {{4, 0, 4, 0}}, {}, true, -1},
      {21, 18, GpuFrom::kIndex, 0, 8, {{4, 0, 4, 0}}, {}, false, -1},
      {22, 19, GpuFrom::kIndex, 0, 16, {{4, 0, 4, 0}}, {{8, 8, 8, 0}}, true, -1},
      {23, 20, GpuFrom::kOrigin, 0, At(16, 8), {{At(8, 4), 8, 4, 0}}, {}, true, -1},
      {25, 21, GpuFrom::kOrigin, 8, At(24, 16), {{At(16, 12), 8, 4, 0}}, {}, true, -1},
      {62, 62, GpuFrom::kZero, 0, 1096, {{0, 0, 1072, 0}}, {{1080, 1080, 4, 0}, {1088, 1088, 8, 0}}, true, -1},
      {63, 63, GpuFrom::kZero, 0, 32, {{8, 8, 8, 0}, {16, 16, 4, 0}, {24, 24, 8, 0}}, {{16, 16, 4, 0}}, true, -1},
  };
  return rows;
}

inline void CopyField(const u8* from, u8* to, const FieldMap& f) {
  if (f.mask)
    WriteU32(to, f.to, (ReadU32(to, f.to) & ~f.mask) | (ReadU32(from, f.from) & f.mask));
  else
    std::memcpy(to + f.to, from + f.from, f.bytes);
}

// The codes every service reports.
constexpr u32 kOk = 0;
constexpr u32 kNoMemory = 1;
constexpr u32 kBadArgument = 2;
constexpr u32 kEntryMissing = 3;

// A GPU count a context may have, and the first it may not.
constexpr u32 kMaxContextGpus = 8;

}  // namespace xop
}  // namespace peers
}  // namespace umdmux
