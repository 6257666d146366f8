// The service table, written once as a list: every written slot with its
// service. A plain forward is produced from its GPU selection, its driver
// entry (which fixes the request size), the fields copied into the request
// and those copied back on success; the other services are named functions.
#include <cstring>

#include "xop/xop_services.h"

namespace umdmux {
namespace {

// What a forward knows once it has chosen its GPU.
struct Route {
  const XopContext* context;
  u8* client;
  u32 gpu;
  const XopObject* object;  // the object the GPU came from, if any
};

// GPU selections; false is a bad argument.
struct Gpu0 {
  static bool Select(Route&) { return true; }
};

template <u32 At>
struct GpuAt {
  static bool Select(Route& r) {
    r.gpu = ReadU32(r.client, At);
    return r.gpu < r.context->GpuCount;
  }
};

template <u32 At, u32 XopObject::*Field>
struct FromObject {
  static bool Select(Route& r) {
    r.object = ReadPointer<const XopObject>(r.client, At);
    if (!r.object || !ObjectFits(r.context, r.object)) return false;
    r.gpu = r.object->*Field;
    return true;
  }
};
template <u32 At>
using ObjectGpu = FromObject<At, &XopObject::Gpu>;
template <u32 At>
using ObjectOrigin = FromObject<At, &XopObject::OriginGpu>;

// Fields into the request; false is a bad argument.
template <u32 From, u32 To, u32 Bytes>
struct Copy {
  static bool In(const Route& r, u8* request) {
    std::memcpy(request + To, r.client + From, Bytes);
    return true;
  }
};

template <u32 From, u32 To, u32 Mask>
struct Bits {
  static bool In(const Route& r, u8* request) {
    WriteU32(request, To, ReadU32(r.client, From) & Mask);
    return true;
  }
};

// A u64 value that must not be zero.
template <u32 From, u32 To>
struct RequiredValue {
  static bool In(const Route& r, u8* request) {
    const u64 value = ReadU64(r.client, From);
    WriteU64(request, To, value);
    return value != 0;
  }
};

template <u32 To>
struct ObjectHandle {
  static bool In(const Route& r, u8* request) {
    WriteU64(request, To, r.object->Handle);
    return true;
  }
};

// The handle under which the chosen GPU registered a sync object (required).
template <u32 At, u32 To>
struct SyncHandleOnGpu {
  static bool In(const Route& r, u8* request) {
    const auto* sync = ReadPointer<const XopSyncObject>(r.client, At);
    if (!sync) return false;
    WriteU64(request, To, sync->GpuHandles[r.gpu]);
    return true;
  }
};

template <typename... Fields>
struct In {
  static bool Fill(const Route& r, u8* request) { return (Fields::In(r, request) && ...); }
};

// Fields back to the client, on success only.
template <u32 From, u32 To, u32 Bytes>
struct Back {
  static void Out(const u8* request, u8* client) { std::memcpy(client + To, request + From, Bytes); }
};

template <u32 From, u32 To, u32 Mask>
struct MergeBits {
  static void Out(const u8* request, u8* client) {
    WriteU32(client, To, (ReadU32(client, To) & ~Mask) | (ReadU32(request, From) & Mask));
  }
};

template <typename... Fields>
struct Out {
  static void Copy([[maybe_unused]] const u8* request, [[maybe_unused]] u8* client) {
    (Fields::Out(request, client), ...);
  }
};

template <u32 Entry, typename Gpu, typename Ins, typename Outs>
u32 RunForward(XopContextHandle handle, void* record) {
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return kXopBadArgument;
  Route r = {context, static_cast<u8*>(record), 0, nullptr};
  if (!Gpu::Select(r)) return kXopBadArgument;
  alignas(8) u8 request[XopRequestBytes(Entry)] = {};
  if (!Ins::Fill(r, request)) return kXopBadArgument;
  const u32 code = context->CallEntry(r.gpu, Entry, request);
  if (code == kXopOk) Outs::Copy(request, r.client);
  return code;
}

template <u32 Entry, typename Gpu, typename Ins, typename Outs = Out<>>
struct Forward {
  static_assert(XopRequestBytes(Entry) > 0, "every forwarded entry has a request size");
  static u32 Service(XopContextHandle context, void* record) {
    return RunForward<Entry, Gpu, Ins, Outs>(context, record);
  }
};

// A forward that returns nothing: a missing entry or the driver's code is dropped.
template <u32 Entry, typename Gpu, typename Ins>
struct ForwardQuiet {
  static void Service(XopContextHandle context, void* record) { RunForward<Entry, Gpu, Ins, Out<>>(context, record); }
};

template <auto Function>
struct Named {
  static constexpr auto Service = Function;
};

}  // namespace

// X(slot, member of XopServiceTable, service). A forward reads
// Forward<driver entry, GPU, In<fields into the request>, Out<fields back>>,
// with Copy<client offset, request offset, bytes> and
// Back<request offset, client offset, bytes>.
#define UMDMUX_XOP_SERVICES(X)                                                                                 \
  X(0, pfnXopCreateContext, Named<XopCreateContext>)                                                           \
  X(1, pfnXopDestroyContext, Named<XopDestroyContext>)                                                         \
  X(2, pfnXopForward0,                                                                                         \
    Forward<0, Gpu0,                                                                                           \
            In<Copy<0, 0, 4>, Copy<4, 4, 4>, Copy<8, 8, 4>, Copy<12, 12, 4>, Copy<20, 20, 4>, Copy<24, 24, 4>, \
               Bits<28, 28, 0x1>>,                                                                             \
            Out<MergeBits<16, 16, 0x3>>>)                                                                      \
  X(3, pfnXopForward1, Forward<1, Gpu0, In<Copy<0, 0, 4>>>)                                                    \
  X(4, pfnXopCreateSyncObject, Named<XopCreateSyncObject>)                                                     \
  X(5, pfnXopDestroySyncObject, Named<XopDestroySyncObject>)                                                   \
  X(6, pfnXopForward3, Forward<3, GpuAt<0>, In<SyncHandleOnGpu<8, 0>, Copy<4, 8, 4>>>)                         \
  X(7, pfnXopForward4, Forward<4, GpuAt<0>, In<SyncHandleOnGpu<8, 0>, Copy<4, 8, 4>>>)                         \
  X(8, pfnXopCreateObject, Named<XopCreateObject>)                                                             \
  X(9, pfnXopShareObject, Named<XopShareObject>)                                                               \
  X(10, pfnXopWrapHandle, Named<XopWrapHandle>)                                                                \
  X(11, pfnXopDestroyCreatedObject, Named<XopDestroyCreatedObject>)                                            \
  X(12, pfnXopReleaseObject, Named<XopReleaseObject>)                                                          \
  X(13, pfnXopForward11, Named<XopForwardObjectPair>)                                                          \
  X(14, pfnXopForward12, Forward<12, GpuAt<0>, In<RequiredValue<8, 0>>, Out<Back<8, 16, 4>, Back<12, 20, 4>>>) \
  X(15, pfnXopEnumerateObjects, Named<XopEnumerateObjects>)                                                    \
  X(16, pfnXopReleaseEnumeratedObject, Named<XopReleaseEnumeratedObject>)                                      \
  X(17, pfnXopForward15,                                                                                       \
    Forward<15, ObjectGpu<0>, In<ObjectHandle<0>, Copy<8, 8, 4>, Copy<12, 12, 4>, Copy<20, 16, 4>>>)           \
  X(18, pfnXopForward16,                                                                                       \
    Forward<16, GpuAt<0>,                                                                                      \
            In<RequiredValue<8, 0>, Copy<16, 8, 4>, Copy<20, 12, 4>, Copy<24, 16, 4>, Copy<28, 20, 4>>,        \
            Out<Back<24, 32, 8>>>)                                                                             \
  X(19, pfnXopForward10, ForwardQuiet<10, GpuAt<8>, In<Copy<0, 0, 8>>>)                                        \
  X(20, pfnXopForward17, Forward<17, GpuAt<0>, In<Copy<4, 0, 4>>>)                                             \
  X(21, pfnXopForward18, ForwardQuiet<18, GpuAt<0>, In<Copy<4, 0, 4>>>)                                        \
  X(22, pfnXopForward19, Forward<19, GpuAt<0>, In<Copy<4, 0, 4>>, Out<Back<8, 8, 8>>>)                         \
  X(23, pfnXopForward20, Forward<20, ObjectOrigin<0>, In<ObjectHandle<0>, Copy<8, 8, 4>>>)                     \
  X(24, pfnXopAttachSyncObject, Named<XopAttachSyncObject>)                                                    \
  X(25, pfnXopForward21, Forward<21, ObjectOrigin<8>, In<ObjectHandle<0>, Copy<16, 8, 4>>>)                    \
  X(62, pfnXopForward62, Forward<62, Gpu0, In<Copy<0, 0, 1072>>, Out<Back<1080, 1080, 4>, Back<1088, 1088, 8>>>) \
  X(63, pfnXopForward63, Forward<63, Gpu0, In<Copy<8, 8, 8>, Copy<16, 16, 4>, Copy<24, 24, 8>>, Out<Back<16, 16, 4>>>)

#define UMDMUX_XOP_SLOT(slot, member, ...) \
  static_assert(offsetof(XopServiceTable, member) == 8 * (slot), #member);
UMDMUX_XOP_SERVICES(UMDMUX_XOP_SLOT)
#undef UMDMUX_XOP_SLOT

void FillServiceTable(XopServiceTable* table) {
#define UMDMUX_XOP_FILL(slot, member, ...) table->member = __VA_ARGS__::Service;
  UMDMUX_XOP_SERVICES(UMDMUX_XOP_FILL)
#undef UMDMUX_XOP_FILL
}

}  // namespace umdmux
