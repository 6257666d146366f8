// The cross-adapter side of fake vendor driver N: its XdxInitXopServices
// export and the 64 entries it puts into the proxy's table. Configuration
// and what the driver saw live in XopDriverState(N), a plain record like
// VendorState(N), so that the Windows suite can keep it in its peer library.
#pragma once

#include <cstring>
#include <utility>

#include "peers/fake_vendor.h"
#include "peers/xop_forwards.h"
#include "vendor/vendor_contract.h"

namespace umdmux {
namespace peers {

constexpr u32 kFakeXopEntryCount = kXopDriverEntryCount;
constexpr u32 kFakeXopMaxRequest = xop::kMaxRequestBytes;
constexpr u32 kFakeXopCallLog = 48;     // calls recorded in full; later ones are only counted
constexpr u32 kFakeXopMaxHandles = 16;  // handles an enumeration can answer
constexpr u32 kFakeXopListBytes = 64;   // bytes of the share list an import records

// Written at the last byte of every request (its size from
// xop::RequestBytes), so that a request the proxy made too small is
// written past: a fault under AddressSanitizer.
constexpr u8 kFakeXopRequestMarker = 0x4D;
constexpr u32 kFakeInitRequestBytes = xop::kInitRequestBytes;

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
  u64 createHandle;                     // entry 6: Handle
  u64 registerHandle;                   // entry 2: GpuHandle
  u32 exportBytes;                      // entry 7 asked for sizes (pData null): DataSize
  u32 exportCount;                      // ... and Count
  u32 exportFillResult;                 // entry 7 asked to fill (pData set)
  u32 exportFillCount;                  // non-zero: written to Count when asked to fill
  u8 exportFill;                        // byte the fill writes into the data and list
  u64 importHandle;                     // entry 8: Handle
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

// The request of a recorded call, read as the record of its entry.
template <typename Request>
Request FakeXopRequestAs(const FakeXopCall& call) {
  static_assert(sizeof(Request) <= kFakeXopMaxRequest, "");
  Request request;
  std::memcpy(&request, call.request, sizeof request);
  return request;
}

template <int N>
struct FakeXopDriver {
  static FakeXopState* S() { return XopDriverState(N); }

  template <u32 K>
  static u32 UMDMUX_APIENTRY Entry(HANDLE device, void* record) {
    NoteDriverEntry(VendorState(N));
    FakeXopState* s = S();
    u8* request = static_cast<u8*>(record);
    const u32 bytes = xop::RequestBytes(K);
    if (s->callCount < kFakeXopCallLog) {
      FakeXopCall& call = s->calls[s->callCount];
      call.entry = K;
      call.device = device;
      std::memset(call.request, 0, sizeof call.request);
      std::memcpy(call.request, request, bytes);
    }
    ++s->callCount;
    if (bytes) request[bytes - 1] = kFakeXopRequestMarker;
    if (s->replyPattern[K])
      for (u32 j = 0; j < bytes; ++j) request[j] = static_cast<u8>(s->replyPattern[K] + j);

    if (K == kXopEntryRegisterSync) static_cast<XopRegisterSyncRequest*>(record)->GpuHandle = s->registerHandle;
    if (K == kXopEntryCreateObject) static_cast<XopCreateObjectRequest*>(record)->Handle = s->createHandle;
    if (K == kXopEntryExport) return Export(static_cast<XopExportRequest*>(record));
    if (K == kXopEntryImport) Import(static_cast<XopImportRequest*>(record));
    if (K == kXopEntryEnumerate) Enumerate(static_cast<XopEnumerateRequest*>(record));
    return s->entryResult[K];
  }

  static u32 Export(XopExportRequest* request) {
    FakeXopState* s = S();
    if (!request->pData) {
      request->DataSize = s->exportBytes;
      request->Count = s->exportCount;
      return s->entryResult[kXopEntryExport];
    }
    std::memset(request->pData, s->exportFill, s->exportBytes);
    if (request->pList) std::memset(request->pList, s->exportFill, std::size_t{s->exportCount} * sizeof(u32));
    if (s->exportFillCount) request->Count = s->exportFillCount;
    return s->exportFillResult;
  }

  static void Import(XopImportRequest* request) {
    FakeXopState* s = S();
    std::size_t bytes = std::size_t{request->Count} * sizeof(u32);
    if (bytes > kFakeXopListBytes) bytes = kFakeXopListBytes;
    std::memset(s->importList, 0, sizeof s->importList);
    if (request->List) std::memcpy(s->importList, PointerAt<const u32>(request->List), bytes);
    request->Handle = s->importHandle;
  }

  static void Enumerate(XopEnumerateRequest* request) {
    FakeXopState* s = S();
    if (!request->pCount) return;
    const u32 room = *request->pCount;
    for (u32 i = 0; request->pHandles && i < room && i < s->enumReported && i < kFakeXopMaxHandles; ++i)
      request->pHandles[i] = s->enumHandles[i];
    *request->pCount = s->enumReported;
  }

  template <std::size_t... K>
  static void FillTable(FakeXopEntry* table, std::index_sequence<K...>) {
    ((table[K] = S()->omitEntry[K] ? nullptr : &Entry<K>), ...);
  }

  // The export, with the prototype the proxy calls it by.
  static u32 UMDMUX_APIENTRY XdxInitXopServices(HANDLE device, XopInitRequest* request) {
    NoteDriverEntry(VendorState(N));
    FakeXopState* s = S();
    ++s->inits;
    s->initDevice = device;
    std::memcpy(s->initRequest, request, kFakeInitRequestBytes);
    FillTable(request->pTable->Entries, std::make_index_sequence<kFakeXopEntryCount>());
    if (s->replyVersion) request->Version = s->replyVersion;
    return s->initResult;
  }
};

}  // namespace peers
}  // namespace umdmux
