// The cross-adapter services: the ones that manage objects, and the table
// the client receives (its list is in xop_services.cpp). Every service
// takes the client's context and its own record of umdmux/xop.h and
// reaches a GPU's driver with the request records of vendor/vendor_contract.h.
#pragma once

#include "xop/xop_context.h"

namespace umdmux {

constexpr u8 kReleasedFill = 0xCD;  // a released XopObject is overwritten with it

// The exports' logic; module/dll_main.cpp exports these by the same names.
HRESULT XopOpenAdapter9(XopOpenAdapterArgs* args);
HRESULT XopQueryAdapters9(XopQueryAdaptersArgs* args);

// Writes slots 0 to 25, 62 and 63; leaves 26 to 61 as they are.
void FillServiceTable(XopServiceTable* table);

// The services the list names, each with the record of its slot.
u32 UMDMUX_APIENTRY XopCreateContext(XopCreateContextArgs* args);
void UMDMUX_APIENTRY XopDestroyContext(XopContextHandle context);
u32 UMDMUX_APIENTRY XopCreateSyncObject(XopContextHandle context, void* record);
void UMDMUX_APIENTRY XopDestroySyncObject(XopContextHandle context, void* record);
u32 UMDMUX_APIENTRY XopCreateObject(XopContextHandle context, void* record);
u32 UMDMUX_APIENTRY XopShareObject(XopContextHandle context, void* record);
u32 UMDMUX_APIENTRY XopWrapHandle(XopContextHandle context, void* record);
void UMDMUX_APIENTRY XopDestroyCreatedObject(XopContextHandle context, void* record);
void UMDMUX_APIENTRY XopReleaseObject(XopContextHandle context, void* record);
u32 UMDMUX_APIENTRY XopPairForward11(XopContextHandle context, void* record);
u32 UMDMUX_APIENTRY XopEnumerateObjects(XopContextHandle context, void* record);
void UMDMUX_APIENTRY XopReleaseEnumeratedObject(XopContextHandle context, void* record);
u32 UMDMUX_APIENTRY XopAttachSyncObject(XopContextHandle context, void* record);

// An object whose GPUs lie inside the context (one made through it).
inline bool ObjectFits(const XopContext* context, const XopObject* object) {
  return object->Gpu < context->GpuCount && object->OriginGpu < context->GpuCount;
}

}  // namespace umdmux
