/* Exports of umdmux64.dll, the proxy user-mode display driver.
   OpenAdapter (ordinal 1) is the entry that the Direct3D 9 runtime calls with
   its D3DDDIARG_OPENADAPTER record. XopOpenAdapter9 (ordinal 2) and
   XopQueryAdapters9 (ordinal 3) serve a cross-adapter client in the same
   process; their records are in umdmux/xop.h. */
#pragma once

#include "umdmux/xop.h"

#ifdef __cplusplus
extern "C" {
#endif

struct D3DDDIARG_OPENADAPTER;

long OpenAdapter(struct D3DDDIARG_OPENADAPTER* pOpenData);
long UMDMUX_APIENTRY XopOpenAdapter9(struct XopOpenAdapterArgs* pArgs);
long UMDMUX_APIENTRY XopQueryAdapters9(struct XopQueryAdaptersArgs* pArgs);

#ifdef __cplusplus
}
#endif
