/* The cross-adapter face of umdmux64.dll: the records of XopOpenAdapter9
   (ordinal 2) and XopQueryAdapters9 (ordinal 3), the argument of the
   context service and the service table the client receives. Little-endian
   x64 layouts; a client builds against this header alone. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define UMDMUX_XOP_ASSERT(e) static_assert(e, #e)
extern "C" {
#else
#define UMDMUX_XOP_ASSERT(e) _Static_assert(e, #e)
#endif

/* The runtime's adapter record, as the Driver Kit defines it. */
struct D3DDDIARG_OPENADAPTER;

#ifdef __cplusplus
#define UMDMUX_XOP_CONSTANT(name, value) constexpr uint32_t name = value;
#else
#define UMDMUX_XOP_CONSTANT(name, value) enum { name = value };
#endif

UMDMUX_XOP_CONSTANT(kXopVersion, 0x10003)            /* the table version reported and asked of drivers */
UMDMUX_XOP_CONSTANT(kXopVersionAdapterName, 0x10001) /* a caller's Version from which AdapterName is written */
UMDMUX_XOP_CONSTANT(kXopMaxGpus, 8)
UMDMUX_XOP_CONSTANT(kXopServiceSlotCount, 64)
UMDMUX_XOP_CONSTANT(kXopAdapterNameSize, 256)

/* Codes of the services: anything else is a vendor driver's own code. */
UMDMUX_XOP_CONSTANT(kXopOk, 0)
UMDMUX_XOP_CONSTANT(kXopNoMemory, 1)
UMDMUX_XOP_CONSTANT(kXopBadArgument, 2)
UMDMUX_XOP_CONSTANT(kXopEntryMissing, 3)

/* The context the services act on; opaque to the client. */
typedef struct XopContextOpaque* XopContextHandle;

/* Argument of XopOpenAdapter9. */
struct XopOpenAdapterArgs {
  uint32_t GpuIndex; /* in: the GPU whose real adapter is opened, 0 = listed first */
  uint32_t Reserved;
  struct D3DDDIARG_OPENADAPTER* pOpenAdapter; /* in/out: as OpenAdapter's record */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopOpenAdapterArgs, GpuIndex) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopOpenAdapterArgs, pOpenAdapter) == 8);
UMDMUX_XOP_ASSERT(sizeof(struct XopOpenAdapterArgs) == 16);

/* One GPU of the report. Reserved bytes are left as the caller put them. */
struct XopGpuEntry {
  uint32_t XopRequired;
  uint32_t WordB;
  uint32_t WordC;
  uint32_t Reserved0;
  uint32_t GpuId;
  uint8_t Reserved1[108];
};
UMDMUX_XOP_ASSERT(offsetof(struct XopGpuEntry, XopRequired) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpuEntry, WordB) == 4);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpuEntry, WordC) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpuEntry, GpuId) == 16);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpuEntry, Reserved1) == 20);
UMDMUX_XOP_ASSERT(sizeof(struct XopGpuEntry) == 128);

/* Argument of XopCreateContext (service slot 0). */
struct XopCreateContextArgs {
  uint8_t ClientData[64]; /* in: handed unchanged to every driver */
  uint32_t GpuCount;      /* in: 1 to 8 */
  uint32_t Reserved;
  void** pDevices;          /* in: one device handle per GPU of the context */
  XopContextHandle Context; /* out: the context, or null */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, ClientData) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, GpuCount) == 64);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, pDevices) == 72);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, Context) == 80);
UMDMUX_XOP_ASSERT(sizeof(struct XopCreateContextArgs) == 88);

typedef uint32_t (*PFNXOP_CREATECONTEXT)(struct XopCreateContextArgs* pArgs);
typedef void (*PFNXOP_DESTROYCONTEXT)(XopContextHandle hContext);
/* Every other service: the context and the service's own record. */
typedef uint32_t (*PFNXOP_SERVICE)(XopContextHandle hContext, void* pRecord);
typedef void (*PFNXOP_SERVICE_NORESULT)(XopContextHandle hContext, void* pRecord);

/* The 64 slots the client owns; XopQueryAdapters9 writes slots 0 to 25, 62
   and 63. A forward is named after the driver entry it reaches. */
struct XopServiceTable {
  PFNXOP_CREATECONTEXT pfnXopCreateContext;                 /* 0 */
  PFNXOP_DESTROYCONTEXT pfnXopDestroyContext;               /* 1 */
  PFNXOP_SERVICE pfnXopForward0;                            /* 2: GPU 0 */
  PFNXOP_SERVICE pfnXopForward1;                            /* 3: GPU 0 */
  PFNXOP_SERVICE pfnXopCreateSyncObject;                    /* 4 */
  PFNXOP_SERVICE_NORESULT pfnXopDestroySyncObject;          /* 5 */
  PFNXOP_SERVICE pfnXopForward3;                            /* 6: a sync object on one GPU */
  PFNXOP_SERVICE pfnXopForward4;                            /* 7: a sync object on one GPU */
  PFNXOP_SERVICE pfnXopCreateObject;                        /* 8 */
  PFNXOP_SERVICE pfnXopShareObject;                         /* 9 */
  PFNXOP_SERVICE pfnXopWrapHandle;                          /* 10 */
  PFNXOP_SERVICE_NORESULT pfnXopDestroyCreatedObject;       /* 11 */
  PFNXOP_SERVICE_NORESULT pfnXopReleaseObject;              /* 12 */
  PFNXOP_SERVICE pfnXopForward11;                           /* 13: a pair of objects */
  PFNXOP_SERVICE pfnXopForward12;                           /* 14: a named GPU */
  PFNXOP_SERVICE pfnXopEnumerateObjects;                    /* 15 */
  PFNXOP_SERVICE_NORESULT pfnXopReleaseEnumeratedObject;    /* 16 */
  PFNXOP_SERVICE pfnXopForward15;                           /* 17: an object */
  PFNXOP_SERVICE pfnXopForward16;                           /* 18: a named GPU */
  PFNXOP_SERVICE_NORESULT pfnXopForward10;                  /* 19: a named GPU */
  PFNXOP_SERVICE pfnXopForward17;                           /* 20: a named GPU */
  PFNXOP_SERVICE_NORESULT pfnXopForward18;                  /* 21: a named GPU */
  PFNXOP_SERVICE pfnXopForward19;                           /* 22: a named GPU */
  PFNXOP_SERVICE pfnXopForward20;                           /* 23: an object's origin GPU */
  PFNXOP_SERVICE pfnXopAttachSyncObject;                    /* 24 */
  PFNXOP_SERVICE pfnXopForward21;                           /* 25: an object's origin GPU */
  void* Reserved[36];                                       /* 26 to 61: not written */
  PFNXOP_SERVICE pfnXopForward62;                           /* 62: GPU 0 */
  PFNXOP_SERVICE pfnXopForward63;                           /* 63: GPU 0 */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, pfnXopCreateContext) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, pfnXopForward21) == 8 * 25);
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, Reserved) == 8 * 26);
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, pfnXopForward62) == 8 * 62);
UMDMUX_XOP_ASSERT(sizeof(struct XopServiceTable) == 8 * kXopServiceSlotCount);

/* Argument and report of XopQueryAdapters9: 1452 bytes, so 4-byte packing.
   Bytes the call does not write keep what the caller put there. */
#pragma pack(push, 4)
struct XopQueryAdaptersArgs {
  uint32_t Version; /* in: the layout the caller understands; out: kXopVersion */
  uint32_t Reserved0;
  struct D3DDDIARG_OPENADAPTER* pOpenAdapter; /* in: the runtime's record */
  uint32_t GpuCount;                          /* out: GPUs the client is to use */
  uint32_t HybridFlagsLow;                    /* out: bits 0-2 */
  uint8_t GpuByte[kXopMaxGpus];
  struct XopGpuEntry Gpus[kXopMaxGpus];
  uint32_t SwitchMode;
  uint32_t ParamA;
  uint32_t ParamB;
  uint8_t Reserved1[108];
  struct XopServiceTable* pServiceTable; /* in: filled by the call; required */
  char AdapterName[kXopAdapterNameSize]; /* out when Version asks for it */
  uint32_t HybridMode;
  uint32_t HybridParam;
  uint32_t HybridFlagsHigh; /* out: bits 0-2 */
};
#pragma pack(pop)
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, Version) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, pOpenAdapter) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, GpuCount) == 16);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridFlagsLow) == 20);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, GpuByte) == 24);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, Gpus) == 32);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, SwitchMode) == 1056);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, ParamA) == 1060);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, ParamB) == 1064);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, Reserved1) == 1068);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, pServiceTable) == 1176);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, AdapterName) == 1184);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridMode) == 1440);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridParam) == 1444);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridFlagsHigh) == 1448);
UMDMUX_XOP_ASSERT(sizeof(struct XopQueryAdaptersArgs) == 1452);

#ifdef __cplusplus
}
#endif

#undef UMDMUX_XOP_ASSERT
#undef UMDMUX_XOP_CONSTANT
