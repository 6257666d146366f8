/* Exports of umdmux64.dll, the proxy user-mode display driver.
   OpenAdapter (ordinal 1) is the entry that the Direct3D 9 runtime calls with
   its D3DDDIARG_OPENADAPTER record. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

struct D3DDDIARG_OPENADAPTER;

long OpenAdapter(struct D3DDDIARG_OPENADAPTER* pOpenData);

#ifdef __cplusplus
}
#endif
