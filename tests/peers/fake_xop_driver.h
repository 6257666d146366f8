// The cross-adapter side of fake vendor driver N: its XdxInitXopServices
// export and the 64 entries it puts into the proxy's table. Configuration
// and what the driver saw live in XopDriverState(N), a plain record like
// VendorState(N), so that the Windows suite can keep it in its peer library.
#pragma once

#include <cstring>
#include <utility>

#include "peers/fake_vendor.h"
#include "xop/xop_context.h"

namespace umdmux {
namespace peers {

constexpr u32 kFakeXopEntryCount = 64;
constexpr u32 kFakeXopMaxRequest = 1280;
constexpr u32 kFakeXopCallLog = 48;     // calls recorded in full; later ones are only counted
constexpr u32 kFakeXopMaxHandles = 16;  // handles an enumeration can answer
constexpr u32 kFakeXopListBytes = 64;   // bytes of the share list an import records

// The contract as the fake driver reads it: request bytes per entry, and
// the fields of the records it answers.
inline u32 FakeXopRequestBytes(u32 entry) {
  static const u32 low[] = {216, 192, 208, 200, 200, 200, 280, 232, 224, 200, 200,
                            256, 208, 232, 200, 208, 224, 200, 200, 208, 208, 192};
  if (entry < sizeof low / sizeof low[0]) return low[entry];
  if (entry == 62) return 1280;
  if (entry == 63) return 216;
  return 0;
}
constexpr u32 kFakeInitRequestBytes = 272;
constexpr u32 kFakeInitVersion = 0;
constexpr u32 kFakeInitTable = 72;

using FakeXopEntry = XopDriverEntry;

// One entry call as the driver received it.
struct FakeXopCall {
  u32 entry;
  HANDLE device;
  u8 request[kFakeXopMaxRequest];  // the entry's request bytes; the rest zero
};

struct FakeXopState {
  // Configuration.
  u32 initResult;
  u32 replyVersion;  // non-zero: written over the request's Version
  bool omitEntry[kFakeXopEntryCount];
  u32 entryResult[kFakeXopEntryCount];
  // Non-zero: the entry overwrites its request with bytes pattern + offset
  // before it answers, so that every output field holds a known value.
  u8 replyPattern[kFakeXopEntryCount];
  u64 createHandle;                     // entry 6, request +80
  u64 registerHandle;                   // entry 2, request +8
  u32 exportBytes;                      // entry 7 asked for sizes (data pointer null): +8
  u32 exportCount;                      // ... and +24
  u32 exportFillResult;                 // entry 7 asked to fill (data pointer set)
  u32 exportFillCount;                  // non-zero: written to +24 when asked to fill
  u8 exportFill;                        // byte the fill writes into the data and list
  u64 importHandle;                     // entry 8, request +24
  u32 enumReported;                     // entry 13: the count written back
  u64 enumHandles[kFakeXopMaxHandles];  // written up to the capacity given

  // What the driver saw.
  int inits;
  HANDLE initDevice;
  u8 initRequest[kFakeInitRequestBytes];
  u32 callCount;
  FakeXopCall calls[kFakeXopCallLog];
  u8 importList[kFakeXopListBytes];  // the list as entry 8 found it
};

FakeXopState* XopDriverState(int index);

inline void ResetXopDriverState(FakeXopState* s) { std::memset(s, 0, sizeof *s); }

// Calls of one entry, in order.
inline u32 FakeXopCallsOf(const FakeXopState* s, u32 entry) {
  u32 n = 0;
  for (u32 i = 0; i < s->callCount && i < kFakeXopCallLog; ++i) n += s->calls[i].entry == entry;
  return n;
}
inline const FakeXopCall* FakeXopLastCallOf(const FakeXopState* s, u32 entry) {
  const FakeXopCall* last = nullptr;
  for (u32 i = 0; i < s->callCount && i < kFakeXopCallLog; ++i)
    if (s->calls[i].entry == entry) last = &s->calls[i];
  return last;
}

template <int N>
struct FakeXopDriver {
  static FakeXopState* S() { return XopDriverState(N); }

  template <typename T>
  static T Get(const u8* request, u32 offset) {
    T v;
    std::memcpy(&v, request + offset, sizeof v);
    return v;
  }
  template <typename T>
  static void Put(u8* request, u32 offset, T v) {
    std::memcpy(request + offset, &v, sizeof v);
  }

  template <u32 K>
  static u32 Entry(HANDLE device, void* record) {
    FakeXopState* s = S();
    u8* request = static_cast<u8*>(record);
    const u32 bytes = FakeXopRequestBytes(K);
    if (s->callCount < kFakeXopCallLog) {
      FakeXopCall& call = s->calls[s->callCount];
      call.entry = K;
      call.device = device;
      std::memset(call.request, 0, sizeof call.request);
      std::memcpy(call.request, request, bytes);
    }
    ++s->callCount;
    if (s->replyPattern[K])
      for (u32 j = 0; j < bytes; ++j) request[j] = static_cast<u8>(s->replyPattern[K] + j);

    if (K == 2) Put<u64>(request, 8, s->registerHandle);
    if (K == 6) Put<u64>(request, 80, s->createHandle);
    if (K == 7) return Export(request);
    if (K == 8) Import(request);
    if (K == 13) Enumerate(request);
    return s->entryResult[K];
  }

  static u32 Export(u8* request) {
    FakeXopState* s = S();
    u8* data = Get<u8*>(request, 16);
    u8* list = Get<u8*>(request, 32);
    if (!data) {
      Put<u32>(request, 8, s->exportBytes);
      Put<u32>(request, 24, s->exportCount);
      return s->entryResult[7];
    }
    std::memset(data, s->exportFill, s->exportBytes);
    if (list) std::memset(list, s->exportFill, std::size_t{s->exportCount} * 4);
    if (s->exportFillCount) Put<u32>(request, 24, s->exportFillCount);
    return s->exportFillResult;
  }

  static void Import(u8* request) {
    FakeXopState* s = S();
    const u32 count = Get<u32>(request, 4);
    const u8* list = Get<const u8*>(request, 8);
    std::size_t bytes = std::size_t{count} * 4;
    if (bytes > kFakeXopListBytes) bytes = kFakeXopListBytes;
    std::memset(s->importList, 0, sizeof s->importList);
    if (list) std::memcpy(s->importList, list, bytes);
    Put<u64>(request, 24, s->importHandle);
  }

  static void Enumerate(u8* request) {
    FakeXopState* s = S();
    u32* count = Get<u32*>(request, 16);
    u64* handles = Get<u64*>(request, 24);
    if (!count) return;
    const u32 room = *count;
    for (u32 i = 0; handles && i < room && i < s->enumReported && i < kFakeXopMaxHandles; ++i)
      handles[i] = s->enumHandles[i];
    *count = s->enumReported;
  }

  template <std::size_t... K>
  static void FillTable(FakeXopEntry* table, std::index_sequence<K...>) {
    ((table[K] = S()->omitEntry[K] ? nullptr : &Entry<K>), ...);
  }

  // The export, with the prototype the proxy calls it by.
  static u32 XdxInitXopServices(HANDLE device, XopInitRequest* record) {
    FakeXopState* s = S();
    u8* request = reinterpret_cast<u8*>(record);
    ++s->inits;
    s->initDevice = device;
    std::memcpy(s->initRequest, request, kFakeInitRequestBytes);
    FakeXopEntry* table = Get<FakeXopEntry*>(request, kFakeInitTable);
    FillTable(table, std::make_index_sequence<kFakeXopEntryCount>());
    if (s->replyVersion) Put<u32>(request, kFakeInitVersion, s->replyVersion);
    return s->initResult;
  }
};

}  // namespace peers
}  // namespace umdmux
