/* Exports of the proxy user-mode display driver: umdmux64.dll for 64-bit
   processes, umdmux32.dll for 32-bit ones (undecorated names, __stdcall on
   x86). OpenAdapter (ordinal 1) is the entry that the Direct3D 9 runtime
   calls with its D3DDDIARG_OPENADAPTER record. XopOpenAdapter9 (ordinal 2)
   and XopQueryAdapters9 (ordinal 3) serve a cross-adapter client in the same
   process; their records are in umdmux/xop.h. Each returns an HRESULT. */
#pragma once

#include <stdint.h>

#include "umdmux/apientry.h"
#include "umdmux/xop.h"

#ifdef __cplusplus
extern "C" {
#endif

struct D3DDDIARG_OPENADAPTER;

int32_t UMDMUX_APIENTRY OpenAdapter(struct D3DDDIARG_OPENADAPTER* pOpenData);
int32_t UMDMUX_APIENTRY XopOpenAdapter9(struct XopOpenAdapterArgs* pArgs);
int32_t UMDMUX_APIENTRY XopQueryAdapters9(struct XopQueryAdaptersArgs* pArgs);

#ifdef __cplusplus
}
#endif
