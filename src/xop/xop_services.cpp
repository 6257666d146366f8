// The service table, written once as a list: every written slot with its
// service. A plain forward is produced from its driver entry and request
// record, the client record of its slot, the way it chooses its GPU, the
// fields copied into the request and those copied back on success; the
// other services are named functions.
#include <cstring>
#include <type_traits>

#include "xop/xop_services.h"

namespace umdmux {
namespace {

template <typename>
struct FieldOf;
template <typename Record, typename T>
struct FieldOf<T Record::*> {
  using Type = T;
};
template <auto From, auto To>
constexpr bool kSameField =
    std::is_same_v<typename FieldOf<decltype(From)>::Type, typename FieldOf<decltype(To)>::Type>;

// What a forward knows once it has chosen its GPU.
template <typename Args>
struct Route {
  const XopContext* context;
  Args* args;
  u32 gpu;
  const XopObject* object;  // the object the GPU came from, if any
};

// GPU selections; false is a bad argument.
struct Gpu0 {
  template <typename Args>
  static bool Select(Route<Args>&) {
    return true;
  }
};

template <auto GpuField>
struct GpuAt {
  template <typename Args>
  static bool Select(Route<Args>& r) {
    r.gpu = r.args->*GpuField;
    return r.gpu < r.context->GpuCount;
  }
};

template <auto ObjectField, u32 XopObject::*Which>
struct FromObject {
  template <typename Args>
  static bool Select(Route<Args>& r) {
    r.object = ObjectFromHandle(r.args->*ObjectField);
    if (!r.object || !ObjectFits(r.context, r.object)) return false;
    r.gpu = r.object->*Which;
    return true;
  }
};
template <auto ObjectField>
using ObjectGpu = FromObject<ObjectField, &XopObject::Gpu>;
template <auto ObjectField>
using ObjectOrigin = FromObject<ObjectField, &XopObject::OriginGpu>;

// Fields into the request; false is a bad argument.
template <auto From, auto To>
struct Copy {
  static_assert(kSameField<From, To>, "a field keeps its type");
  template <typename Args, typename Request>
  static bool In(const Route<Args>& r, Request& request) {
    std::memcpy(&(request.*To), &(r.args->*From), sizeof(request.*To));
    return true;
  }
};

template <auto From, auto To, u32 Mask>
struct Bits {
  template <typename Args, typename Request>
  static bool In(const Route<Args>& r, Request& request) {
    request.*To = r.args->*From & Mask;
    return true;
  }
};

// A u64 value that must not be zero.
template <auto From, auto To>
struct RequiredValue {
  template <typename Args, typename Request>
  static bool In(const Route<Args>& r, Request& request) {
    request.*To = r.args->*From;
    return request.*To != 0;
  }
};

template <auto To>
struct ObjectHandle {
  template <typename Args, typename Request>
  static bool In(const Route<Args>& r, Request& request) {
    request.*To = r.object->Handle;
    return true;
  }
};

// The handle under which the chosen GPU registered a sync object (required).
template <auto SyncField, auto To>
struct SyncHandleOnGpu {
  template <typename Args, typename Request>
  static bool In(const Route<Args>& r, Request& request) {
    const XopSyncObject* sync = SyncFromHandle(r.args->*SyncField);
    if (!sync) return false;
    request.*To = sync->GpuHandles[r.gpu];
    return true;
  }
};

template <typename... Fields>
struct In {
  template <typename Args, typename Request>
  static bool Fill(const Route<Args>& r, Request& request) {
    return (Fields::In(r, request) && ...);
  }
};

// Fields back to the client, on success only.
template <auto From, auto To>
struct Back {
  static_assert(kSameField<From, To>, "a field keeps its type");
  template <typename Request, typename Args>
  static void Out(const Request& request, Args& args) {
    std::memcpy(&(args.*To), &(request.*From), sizeof(args.*To));
  }
};

template <auto From, auto To, u32 Mask>
struct MergeBits {
  template <typename Request, typename Args>
  static void Out(const Request& request, Args& args) {
    args.*To = (args.*To & ~Mask) | (request.*From & Mask);
  }
};

template <typename... Fields>
struct Out {
  template <typename Request, typename Args>
  static void Copy([[maybe_unused]] const Request& request, [[maybe_unused]] Args& args) {
    (Fields::Out(request, args), ...);
  }
};

template <u32 Entry, typename Request, typename Args, typename Gpu, typename Ins, typename Outs>
u32 RunForward(XopContextHandle handle, void* record) {
  static_assert(Entry < kXopDriverEntryCount, "");
  const XopContext* context = ContextFromHandle(handle);
  if (!context || !record) return kXopBadArgument;
  Route<Args> r = {context, static_cast<Args*>(record), 0, nullptr};
  if (!Gpu::Select(r)) return kXopBadArgument;
  Zeroed<Request> request;
  if (!Ins::Fill(r, request)) return kXopBadArgument;
  const u32 code = context->CallEntry(r.gpu, Entry, &request);
  if (code == kXopOk) Outs::Copy(request, *r.args);
  return code;
}

// Forward<driver entry, its request record, the slot's client record, GPU,
// In<fields into the request>, Out<fields back>>.
template <u32 Entry, typename Request, typename Args, typename Gpu, typename Ins, typename Outs = Out<>>
struct Forward {
  static u32 UMDMUX_APIENTRY Service(XopContextHandle context, void* record) {
    return RunForward<Entry, Request, Args, Gpu, Ins, Outs>(context, record);
  }
};

// A forward that returns nothing: a missing entry or the driver's code is dropped.
template <u32 Entry, typename Request, typename Args, typename Gpu, typename Ins>
struct ForwardQuiet {
  static void UMDMUX_APIENTRY Service(XopContextHandle context, void* record) {
    RunForward<Entry, Request, Args, Gpu, Ins, Out<>>(context, record);
  }
};

template <auto Function>
struct Named {
  static constexpr auto Service = Function;
};

// Short names for the records of the list: A<slot> is the client record of
// a slot, Q<entry> the request record of a driver entry.
using A2 = XopGpu0Forward0Args;
using Q0 = XopEntry0Request;
using A3 = XopGpu0Forward1Args;
using Q1 = XopEntry1Request;
using A6 = XopSyncForwardArgs;
using Q3 = XopSyncValueRequest;
using A14 = XopNamedGpuForward12Args;
using Q12 = XopEntry12Request;
using A17 = XopObjectForward15Args;
using Q15 = XopEntry15Request;
using A18 = XopNamedGpuForward16Args;
using Q16 = XopEntry16Request;
using A19 = XopNamedGpuForward10Args;
using Q10 = XopHandleRequest;
using A20 = XopGpuValueArgs;
using Q17 = XopValueRequest;
using A22 = XopNamedGpuForward19Args;
using Q19 = XopEntry19Request;
using A23 = XopOriginForward20Args;
using Q20 = XopEntry20Request;
using A25 = XopOriginForward21Args;
using Q21 = XopEntry21Request;
using A62 = XopGpu0Forward62Args;
using Q62 = XopEntry62Request;
using A63 = XopGpu0Forward63Args;
using Q63 = XopEntry63Request;

}  // namespace

// X(slot, member of XopServiceTable, service), one comment line per slot.
// Copy<client field, request field>, Back<request field, client field>.
#define UMDMUX_XOP_SERVICES(X)                                                                                        \
  /* a context over one client device per GPU, bound to each driver's table */                                        \
  X(0, pfnXopCreateContext, Named<XopCreateContext>)                                                                  \
  /* the context goes; nothing is called in the drivers */                                                            \
  X(1, pfnXopDestroyContext, Named<XopDestroyContext>)                                                                \
  /* GPU 0's entry 0: six values and flag bit 0 in, status bits 0-1 back */                                           \
  X(2, pfnXopGpu0Forward0,                                                                                            \
    Forward<0, Q0, A2, Gpu0,                                                                                          \
            In<Copy<&A2::Values, &Q0::Values>, Copy<&A2::MoreValues, &Q0::MoreValues>,                                \
               Bits<&A2::Flags, &Q0::Flags, 0x1>>,                                                                    \
            Out<MergeBits<&Q0::Status, &A2::Status, 0x3>>>)                                                           \
  /* GPU 0's entry 1: one value */                                                                                    \
  X(3, pfnXopGpu0Forward1, Forward<1, Q1, A3, Gpu0, In<Copy<&A3::Value, &Q1::Value>>>)                                \
  /* a runtime synchronization object made and registered with every GPU */                                           \
  X(4, pfnXopCreateSyncObject, Named<XopCreateSyncObject>)                                                            \
  /* a sync object unregistered from its GPUs and freed */                                                            \
  X(5, pfnXopDestroySyncObject, Named<XopDestroySyncObject>)                                                          \
  /* a named GPU's entry 3: a value for that GPU's handle of a sync object */                                         \
  X(6, pfnXopSyncForward3,                                                                                            \
    Forward<3, Q3, A6, GpuAt<&A6::Gpu>,                                                                               \
            In<SyncHandleOnGpu<&A6::SyncObject, &Q3::GpuHandle>, Copy<&A6::Value, &Q3::Value>>>)                      \
  /* a named GPU's entry 4: as slot 6 */                                                                              \
  X(7, pfnXopSyncForward4,                                                                                            \
    Forward<4, Q3, A6, GpuAt<&A6::Gpu>,                                                                               \
            In<SyncHandleOnGpu<&A6::SyncObject, &Q3::GpuHandle>, Copy<&A6::Value, &Q3::Value>>>)                      \
  /* an object the driver of a named GPU creates */                                                                   \
  X(8, pfnXopCreateObject, Named<XopCreateObject>)                                                                    \
  /* an object exported on its origin GPU and imported on a named GPU */                                              \
  X(9, pfnXopShareObject, Named<XopShareObject>)                                                                      \
  /* a client's handle made an object of a named GPU, no driver call */                                               \
  X(10, pfnXopWrapHandle, Named<XopWrapHandle>)                                                                       \
  /* a created object destroyed by its driver and freed */                                                            \
  X(11, pfnXopDestroyCreatedObject, Named<XopDestroyCreatedObject>)                                                   \
  /* a shared or wrapped object released and freed */                                                                 \
  X(12, pfnXopReleaseObject, Named<XopReleaseObject>)                                                                 \
  /* entry 11 of the first object's GPU for a pair of objects */                                                      \
  X(13, pfnXopPairForward11, Named<XopPairForward11>)                                                                 \
  /* a named GPU's entry 12: a non-zero value in, two words back */                                                   \
  X(14, pfnXopNamedGpuForward12,                                                                                      \
    Forward<12, Q12, A14, GpuAt<&A14::Gpu>, In<RequiredValue<&A14::Value, &Q12::Value>>,                              \
            Out<Back<&Q12::Out0, &A14::Out0>, Back<&Q12::Out1, &A14::Out1>>>)                                         \
  /* the objects a named GPU's driver holds */                                                                        \
  X(15, pfnXopEnumerateObjects, Named<XopEnumerateObjects>)                                                           \
  /* an object of any kind released by its driver and freed */                                                        \
  X(16, pfnXopReleaseEnumeratedObject, Named<XopReleaseEnumeratedObject>)                                             \
  /* entry 15 of an object's GPU: its handle and three values */                                                      \
  X(17, pfnXopObjectForward15,                                                                                        \
    Forward<15, Q15, A17, ObjectGpu<&A17::Object>,                                                                    \
            In<ObjectHandle<&Q15::Handle>, Copy<&A17::Values, &Q15::Values>, Copy<&A17::Value, &Q15::Value>>>)        \
  /* a named GPU's entry 16: a non-zero value and four words in, a value back */                                      \
  X(18, pfnXopNamedGpuForward16,                                                                                      \
    Forward<16, Q16, A18, GpuAt<&A18::Gpu>,                                                                           \
            In<RequiredValue<&A18::Value, &Q16::Value>, Copy<&A18::Values, &Q16::Values>>,                            \
            Out<Back<&Q16::Out, &A18::Out>>>)                                                                         \
  /* a named GPU's entry 10 with a driver handle; no result */                                                        \
  X(19, pfnXopNamedGpuForward10, ForwardQuiet<10, Q10, A19, GpuAt<&A19::Gpu>, In<Copy<&A19::Handle, &Q10::Handle>>>)  \
  /* a named GPU's entry 17: one value */                                                                             \
  X(20, pfnXopNamedGpuForward17, Forward<17, Q17, A20, GpuAt<&A20::Gpu>, In<Copy<&A20::Value, &Q17::Value>>>)         \
  /* a named GPU's entry 18: one value; no result */                                                                  \
  X(21, pfnXopNamedGpuForward18, ForwardQuiet<18, Q17, A20, GpuAt<&A20::Gpu>, In<Copy<&A20::Value, &Q17::Value>>>)    \
  /* a named GPU's entry 19: one value in, a value back */                                                            \
  X(22, pfnXopNamedGpuForward19,                                                                                      \
    Forward<19, Q19, A22, GpuAt<&A22::Gpu>, In<Copy<&A22::Value, &Q19::Value>>, Out<Back<&Q19::Out, &A22::Out>>>)     \
  /* entry 20 of an object's origin GPU: its handle and a value */                                                    \
  X(23, pfnXopOriginForward20,                                                                                        \
    Forward<20, Q20, A23, ObjectOrigin<&A23::Object>,                                                                 \
            In<ObjectHandle<&Q20::Handle>, Copy<&A23::Value, &Q20::Value>>>)                                          \
  /* one client runtime object registered with the GPUs of a mask */                                                  \
  X(24, pfnXopAttachSyncObject, Named<XopAttachSyncObject>)                                                           \
  /* entry 21 of an object's origin GPU: its handle and a value */                                                    \
  X(25, pfnXopOriginForward21,                                                                                        \
    Forward<21, Q21, A25, ObjectOrigin<&A25::Object>,                                                                 \
            In<ObjectHandle<&Q21::Handle>, Copy<&A25::Value, &Q21::Value>>>)                                          \
  /* GPU 0's entry 62: a block as it is, a word and a value back */                                                   \
  X(62, pfnXopGpu0Forward62,                                                                                          \
    Forward<62, Q62, A62, Gpu0, In<Copy<&A62::Data, &Q62::Data>>,                                                     \
            Out<Back<&Q62::Out32, &A62::Out32>, Back<&Q62::Out64, &A62::Out64>>>)                                     \
  /* GPU 0's entry 63: two values and a status word in, the status back */                                            \
  X(63, pfnXopGpu0Forward63,                                                                                          \
    Forward<63, Q63, A63, Gpu0,                                                                                       \
            In<Copy<&A63::Value, &Q63::Value>, Copy<&A63::Status, &Q63::Status>, Copy<&A63::Value2, &Q63::Value2>>,   \
            Out<Back<&Q63::Status, &A63::Status>>>)

#define UMDMUX_XOP_SLOT(slot, member, ...) \
  static_assert(offsetof(XopServiceTable, member) == (slot) * sizeof(PFNXOP_SERVICE), #member);
UMDMUX_XOP_SERVICES(UMDMUX_XOP_SLOT)
#undef UMDMUX_XOP_SLOT

void FillServiceTable(XopServiceTable* table) {
#define UMDMUX_XOP_FILL(slot, member, ...) table->member = __VA_ARGS__::Service;
  UMDMUX_XOP_SERVICES(UMDMUX_XOP_FILL)
#undef UMDMUX_XOP_FILL
}

}  // namespace umdmux
