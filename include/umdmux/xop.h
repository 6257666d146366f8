/* The cross-adapter face of umdmux64.dll and umdmux32.dll: the records of
   XopOpenAdapter9 (ordinal 2) and XopQueryAdapters9 (ordinal 3), the service
   table the client receives and the record of every service. A client
   builds against this header alone, for its own architecture.

   Records are little-endian and naturally laid out: pointers are 4 bytes on
   x86 and 8 on x64, 64-bit handles and values are 8 bytes and 8-aligned on
   both, tables have pointer stride. Every offset and size is pinned below as
   UMDMUX_XOP_AT(x64, x86): the first figure is the 64-bit layout of the
   interface description, the second the same fields laid out for x86. Bytes
   the proxy neither reads nor writes keep their width on both. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "umdmux/apientry.h"

#ifdef __cplusplus
#define UMDMUX_XOP_ASSERT(e) static_assert(e, #e)
#define UMDMUX_XOP_U64 alignas(8) uint64_t
extern "C" {
#else
#define UMDMUX_XOP_ASSERT(e) _Static_assert(e, #e)
#define UMDMUX_XOP_U64 _Alignas(8) uint64_t
#endif

/* A figure of the x64 layout and of the x86 layout. */
#define UMDMUX_XOP_AT(x64, x86) (sizeof(void*) == 8 ? (x64) : (x86))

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
UMDMUX_XOP_CONSTANT(kXopDriverDataSize, 80) /* the driver's part of an object creation */
UMDMUX_XOP_CONSTANT(kXopBulkDataSize, 1072) /* what slot 62 hands to the driver as it is */

/* Codes of the services: anything else is a vendor driver's own code. */
UMDMUX_XOP_CONSTANT(kXopOk, 0)
UMDMUX_XOP_CONSTANT(kXopNoMemory, 1)
UMDMUX_XOP_CONSTANT(kXopBadArgument, 2)
UMDMUX_XOP_CONSTANT(kXopEntryMissing, 3)

/* What the services hand out; opaque to the client. */
typedef struct XopContextOpaque* XopContextHandle;
typedef struct XopObjectOpaque* XopObjectHandle;
typedef struct XopSyncObjectOpaque* XopSyncObjectHandle;

/* Argument of XopOpenAdapter9. */
struct XopOpenAdapterArgs {
  uint32_t GpuIndex;                          /* in: the GPU whose real adapter is opened, 0 = listed first */
  struct D3DDDIARG_OPENADAPTER* pOpenAdapter; /* in/out: as OpenAdapter's record */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopOpenAdapterArgs, GpuIndex) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopOpenAdapterArgs, pOpenAdapter) == UMDMUX_XOP_AT(8, 4));
UMDMUX_XOP_ASSERT(sizeof(struct XopOpenAdapterArgs) == UMDMUX_XOP_AT(16, 8));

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

/* Every service but the first two: the context and the service's own record. */
typedef uint32_t(UMDMUX_APIENTRY* PFNXOP_SERVICE)(XopContextHandle hContext, void* pRecord);
typedef void(UMDMUX_APIENTRY* PFNXOP_SERVICE_NORESULT)(XopContextHandle hContext, void* pRecord);

/* Argument of XopCreateContext (service slot 0). */
struct XopCreateContextArgs {
  uint8_t ClientData[64];   /* in: handed unchanged to every driver */
  uint32_t GpuCount;        /* in: 1 to 8 */
  void** pDevices;          /* in: one device handle per GPU of the context */
  XopContextHandle Context; /* out: the context, or null */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, ClientData) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, GpuCount) == 64);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, pDevices) == UMDMUX_XOP_AT(72, 68));
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateContextArgs, Context) == UMDMUX_XOP_AT(80, 72));
UMDMUX_XOP_ASSERT(sizeof(struct XopCreateContextArgs) == UMDMUX_XOP_AT(88, 76));

typedef uint32_t(UMDMUX_APIENTRY* PFNXOP_CREATECONTEXT)(struct XopCreateContextArgs* pArgs);
typedef void(UMDMUX_APIENTRY* PFNXOP_DESTROYCONTEXT)(XopContextHandle hContext);

/* The 64 slots the client owns; XopQueryAdapters9 writes slots 0 to 25, 62
   and 63. A forward is named after the way it finds its GPU (GPU 0, a GPU
   the record names, an object's GPU, an object's origin GPU, a sync object
   on a named GPU, a pair of objects) and the driver entry it reaches. The
   record each slot takes follows below, in slot order. */
struct XopServiceTable {
  PFNXOP_CREATECONTEXT pfnXopCreateContext;              /* 0 */
  PFNXOP_DESTROYCONTEXT pfnXopDestroyContext;            /* 1 */
  PFNXOP_SERVICE pfnXopGpu0Forward0;                     /* 2 */
  PFNXOP_SERVICE pfnXopGpu0Forward1;                     /* 3 */
  PFNXOP_SERVICE pfnXopCreateSyncObject;                 /* 4 */
  PFNXOP_SERVICE_NORESULT pfnXopDestroySyncObject;       /* 5 */
  PFNXOP_SERVICE pfnXopSyncForward3;                     /* 6 */
  PFNXOP_SERVICE pfnXopSyncForward4;                     /* 7 */
  PFNXOP_SERVICE pfnXopCreateObject;                     /* 8 */
  PFNXOP_SERVICE pfnXopShareObject;                      /* 9 */
  PFNXOP_SERVICE pfnXopWrapHandle;                       /* 10 */
  PFNXOP_SERVICE_NORESULT pfnXopDestroyCreatedObject;    /* 11 */
  PFNXOP_SERVICE_NORESULT pfnXopReleaseObject;           /* 12 */
  PFNXOP_SERVICE pfnXopPairForward11;                    /* 13 */
  PFNXOP_SERVICE pfnXopNamedGpuForward12;                /* 14 */
  PFNXOP_SERVICE pfnXopEnumerateObjects;                 /* 15 */
  PFNXOP_SERVICE_NORESULT pfnXopReleaseEnumeratedObject; /* 16 */
  PFNXOP_SERVICE pfnXopObjectForward15;                  /* 17 */
  PFNXOP_SERVICE pfnXopNamedGpuForward16;                /* 18 */
  PFNXOP_SERVICE_NORESULT pfnXopNamedGpuForward10;       /* 19: entry 10 also releases shared objects */
  PFNXOP_SERVICE pfnXopNamedGpuForward17;                /* 20 */
  PFNXOP_SERVICE_NORESULT pfnXopNamedGpuForward18;       /* 21 */
  PFNXOP_SERVICE pfnXopNamedGpuForward19;                /* 22 */
  PFNXOP_SERVICE pfnXopOriginForward20;                  /* 23 */
  PFNXOP_SERVICE pfnXopAttachSyncObject;                 /* 24 */
  PFNXOP_SERVICE pfnXopOriginForward21;                  /* 25 */
  void* Reserved[36];                                    /* 26 to 61: not written */
  PFNXOP_SERVICE pfnXopGpu0Forward62;                    /* 62 */
  PFNXOP_SERVICE pfnXopGpu0Forward63;                    /* 63 */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, pfnXopCreateContext) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, pfnXopOriginForward21) == UMDMUX_XOP_AT(200, 100));
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, Reserved) == UMDMUX_XOP_AT(208, 104));
UMDMUX_XOP_ASSERT(offsetof(struct XopServiceTable, pfnXopGpu0Forward62) == UMDMUX_XOP_AT(496, 248));
UMDMUX_XOP_ASSERT(sizeof(struct XopServiceTable) == UMDMUX_XOP_AT(512, 256));

/* Argument and report of XopQueryAdapters9. Its fields end at byte 1452 on
   x64 (1440 on x86); the proxy writes nothing beyond them, so a caller's
   record of that length is enough. Bytes the call does not write keep what
   the caller put there. */
struct XopQueryAdaptersArgs {
  uint32_t Version;                           /* in: the layout the caller understands; out: kXopVersion */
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
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, Version) == 0);
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, pOpenAdapter) == UMDMUX_XOP_AT(8, 4));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, GpuCount) == UMDMUX_XOP_AT(16, 8));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridFlagsLow) == UMDMUX_XOP_AT(20, 12));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, GpuByte) == UMDMUX_XOP_AT(24, 16));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, Gpus) == UMDMUX_XOP_AT(32, 24));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, SwitchMode) == UMDMUX_XOP_AT(1056, 1048));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, ParamA) == UMDMUX_XOP_AT(1060, 1052));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, ParamB) == UMDMUX_XOP_AT(1064, 1056));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, Reserved1) == UMDMUX_XOP_AT(1068, 1060));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, pServiceTable) == UMDMUX_XOP_AT(1176, 1168));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, AdapterName) == UMDMUX_XOP_AT(1184, 1172));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridMode) == UMDMUX_XOP_AT(1440, 1428));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridParam) == UMDMUX_XOP_AT(1444, 1432));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridFlagsHigh) == UMDMUX_XOP_AT(1448, 1436));
UMDMUX_XOP_ASSERT(offsetof(struct XopQueryAdaptersArgs, HybridFlagsHigh) + 4 == UMDMUX_XOP_AT(1452, 1440));
UMDMUX_XOP_ASSERT(sizeof(struct XopQueryAdaptersArgs) == UMDMUX_XOP_AT(1456, 1440));

/* The exports, as a client finds them by name. */
typedef int32_t(UMDMUX_APIENTRY* PFNXOP_OPENADAPTER9)(struct XopOpenAdapterArgs* pArgs);
typedef int32_t(UMDMUX_APIENTRY* PFNXOP_QUERYADAPTERS9)(struct XopQueryAdaptersArgs* pArgs);

/* The records of the services, slot by slot. "Out" fields are written on
   success only; Reserved fields are not read. */

/* Slot 2: four values, a status word of which bits 0-1 come back, two more
   values and a flag word of which bit 0 reaches the driver. */
struct XopGpu0Forward0Args {
  uint32_t Values[4];
  uint32_t Status;
  uint32_t MoreValues[2];
  uint32_t Flags;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward0Args, Status) == 16);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward0Args, MoreValues) == 20);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward0Args, Flags) == 28);
UMDMUX_XOP_ASSERT(sizeof(struct XopGpu0Forward0Args) == 32);

/* Slot 3. */
struct XopGpu0Forward1Args {
  uint32_t Value;
};
UMDMUX_XOP_ASSERT(sizeof(struct XopGpu0Forward1Args) == 4);

/* Slot 4: a runtime object made by the proxy and registered with every GPU. */
struct XopCreateSyncObjectArgs {
  uint32_t Count;                 /* the semaphore's maximum count; by count, 1 asks for a mutex */
  uint32_t Signaled;              /* non-zero: the object starts signalled */
  XopSyncObjectHandle SyncObject; /* out: the new object, or null */
  uint32_t SyncType;              /* 0 by count, 1 mutex, 2 semaphore */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateSyncObjectArgs, Signaled) == 4);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateSyncObjectArgs, SyncObject) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateSyncObjectArgs, SyncType) == UMDMUX_XOP_AT(16, 12));
UMDMUX_XOP_ASSERT(sizeof(struct XopCreateSyncObjectArgs) == UMDMUX_XOP_AT(24, 16));

/* Slot 5. */
struct XopDestroySyncObjectArgs {
  XopSyncObjectHandle SyncObject;
};
UMDMUX_XOP_ASSERT(sizeof(struct XopDestroySyncObjectArgs) == UMDMUX_XOP_AT(8, 4));

/* Slots 6 and 7: a value for the handle a named GPU gave a sync object. */
struct XopSyncForwardArgs {
  uint32_t Gpu;
  uint32_t Value;
  XopSyncObjectHandle SyncObject; /* required */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopSyncForwardArgs, Value) == 4);
UMDMUX_XOP_ASSERT(offsetof(struct XopSyncForwardArgs, SyncObject) == 8);
UMDMUX_XOP_ASSERT(sizeof(struct XopSyncForwardArgs) == UMDMUX_XOP_AT(16, 12));

/* Slot 8: an object the driver of a named GPU creates. */
struct XopCreateObjectArgs {
  uint32_t Gpu;
  uint8_t DriverData[kXopDriverDataSize]; /* handed to the driver as it is */
  XopObjectHandle Object;                 /* out: the new object, or null */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateObjectArgs, DriverData) == 4);
UMDMUX_XOP_ASSERT(offsetof(struct XopCreateObjectArgs, Object) == UMDMUX_XOP_AT(88, 84));
UMDMUX_XOP_ASSERT(sizeof(struct XopCreateObjectArgs) == UMDMUX_XOP_AT(96, 88));

/* Slot 9: an object of one GPU shared with another. */
struct XopShareObjectArgs {
  uint32_t TargetGpu;
  XopObjectHandle Object; /* in: the source; out: the new object, or null */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopShareObjectArgs, Object) == UMDMUX_XOP_AT(8, 4));
UMDMUX_XOP_ASSERT(sizeof(struct XopShareObjectArgs) == UMDMUX_XOP_AT(16, 8));

/* Slot 10: a handle the client already has, made an object of a named GPU. */
struct XopWrapHandleArgs {
  uint32_t Gpu;
  UMDMUX_XOP_U64 Handle;
  XopObjectHandle Object; /* out: the new object, or null */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopWrapHandleArgs, Handle) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopWrapHandleArgs, Object) == 16);
UMDMUX_XOP_ASSERT(sizeof(struct XopWrapHandleArgs) == 24);

/* Slots 11, 12 and 16: the object to release. */
struct XopReleaseObjectArgs {
  XopObjectHandle Object;
};
UMDMUX_XOP_ASSERT(sizeof(struct XopReleaseObjectArgs) == UMDMUX_XOP_AT(8, 4));

/* Slot 13: two objects with a value each, an optional sync object, flags
   (bits 0-1 reach the driver; bit 0 adds the extra object and its value). */
struct XopPairForward11Args {
  XopObjectHandle First; /* required; its GPU is the one called */
  uint32_t FirstValue;
  UMDMUX_XOP_U64 FirstValue64;
  XopObjectHandle Second; /* required */
  uint32_t SecondValue;
  UMDMUX_XOP_U64 SecondValue64;
  XopSyncObjectHandle SyncObject; /* may be null */
  uint32_t Flags;
  uint32_t ExtraValue;
  uint32_t Value;
  uint8_t Reserved[52];
  XopObjectHandle Extra; /* read with flag bit 0 only; then required */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, FirstValue) == UMDMUX_XOP_AT(8, 4));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, FirstValue64) == UMDMUX_XOP_AT(16, 8));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, Second) == UMDMUX_XOP_AT(24, 16));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, SecondValue) == UMDMUX_XOP_AT(32, 20));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, SecondValue64) == UMDMUX_XOP_AT(40, 24));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, SyncObject) == UMDMUX_XOP_AT(48, 32));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, Flags) == UMDMUX_XOP_AT(56, 36));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, ExtraValue) == UMDMUX_XOP_AT(60, 40));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, Value) == UMDMUX_XOP_AT(64, 44));
UMDMUX_XOP_ASSERT(offsetof(struct XopPairForward11Args, Extra) == UMDMUX_XOP_AT(120, 100));
UMDMUX_XOP_ASSERT(sizeof(struct XopPairForward11Args) == UMDMUX_XOP_AT(128, 104));

/* Slot 14: a non-zero value for a named GPU, two words back. */
struct XopNamedGpuForward12Args {
  uint32_t Gpu;
  UMDMUX_XOP_U64 Value; /* required non-zero */
  uint32_t Out0;
  uint32_t Out1;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward12Args, Value) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward12Args, Out0) == 16);
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward12Args, Out1) == 20);
UMDMUX_XOP_ASSERT(sizeof(struct XopNamedGpuForward12Args) == 24);

/* Slot 15: what the driver of a named GPU holds, made objects. */
struct XopEnumerateObjectsArgs {
  uint32_t Gpu;
  uint32_t Value;
  UMDMUX_XOP_U64 Value64;
  uint32_t* pCount;          /* required; in: the capacity, or 0 for the number alone */
  XopObjectHandle* pObjects; /* filled; required with a capacity */
  void* pDriverArray;        /* for the driver to fill; required with a capacity */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopEnumerateObjectsArgs, Value) == 4);
UMDMUX_XOP_ASSERT(offsetof(struct XopEnumerateObjectsArgs, Value64) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopEnumerateObjectsArgs, pCount) == 16);
UMDMUX_XOP_ASSERT(offsetof(struct XopEnumerateObjectsArgs, pObjects) == UMDMUX_XOP_AT(24, 20));
UMDMUX_XOP_ASSERT(offsetof(struct XopEnumerateObjectsArgs, pDriverArray) == UMDMUX_XOP_AT(32, 24));
UMDMUX_XOP_ASSERT(sizeof(struct XopEnumerateObjectsArgs) == UMDMUX_XOP_AT(40, 32));

/* Slot 17: three values for an object, on its GPU. */
struct XopObjectForward15Args {
  XopObjectHandle Object; /* required */
  uint32_t Values[2];
  uint32_t Reserved;
  uint32_t Value;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopObjectForward15Args, Values) == UMDMUX_XOP_AT(8, 4));
UMDMUX_XOP_ASSERT(offsetof(struct XopObjectForward15Args, Value) == UMDMUX_XOP_AT(20, 16));
UMDMUX_XOP_ASSERT(sizeof(struct XopObjectForward15Args) == UMDMUX_XOP_AT(24, 20));

/* Slot 18: a non-zero value and four words for a named GPU, a value back. */
struct XopNamedGpuForward16Args {
  uint32_t Gpu;
  UMDMUX_XOP_U64 Value; /* required non-zero */
  uint32_t Values[4];
  UMDMUX_XOP_U64 Out;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward16Args, Value) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward16Args, Values) == 16);
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward16Args, Out) == 32);
UMDMUX_XOP_ASSERT(sizeof(struct XopNamedGpuForward16Args) == 40);

/* Slot 19: a driver handle for a named GPU; nothing comes back. */
struct XopNamedGpuForward10Args {
  UMDMUX_XOP_U64 Handle;
  uint32_t Gpu;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward10Args, Gpu) == 8);
UMDMUX_XOP_ASSERT(sizeof(struct XopNamedGpuForward10Args) == 16);

/* Slots 20 and 21: a value for a named GPU. */
struct XopGpuValueArgs {
  uint32_t Gpu;
  uint32_t Value;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopGpuValueArgs, Value) == 4);
UMDMUX_XOP_ASSERT(sizeof(struct XopGpuValueArgs) == 8);

/* Slot 22: a value for a named GPU, a value back. */
struct XopNamedGpuForward19Args {
  uint32_t Gpu;
  uint32_t Value;
  UMDMUX_XOP_U64 Out;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopNamedGpuForward19Args, Out) == 8);
UMDMUX_XOP_ASSERT(sizeof(struct XopNamedGpuForward19Args) == 16);

/* Slot 23: a value for an object, on the GPU where it was first made. */
struct XopOriginForward20Args {
  XopObjectHandle Object; /* required */
  uint32_t Value;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopOriginForward20Args, Value) == UMDMUX_XOP_AT(8, 4));
UMDMUX_XOP_ASSERT(sizeof(struct XopOriginForward20Args) == UMDMUX_XOP_AT(16, 8));

/* Slot 24: a runtime object of the client's, registered with the GPUs of a mask. */
struct XopAttachSyncObjectArgs {
  uint32_t GpuMask;               /* bit i: register with GPU i */
  uint32_t SyncHandle;            /* the client's runtime object */
  XopSyncObjectHandle SyncObject; /* out: the new object, or null */
  uint32_t Value;                 /* handed to every driver that registers it */
};
UMDMUX_XOP_ASSERT(offsetof(struct XopAttachSyncObjectArgs, SyncHandle) == 4);
UMDMUX_XOP_ASSERT(offsetof(struct XopAttachSyncObjectArgs, SyncObject) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopAttachSyncObjectArgs, Value) == UMDMUX_XOP_AT(16, 12));
UMDMUX_XOP_ASSERT(sizeof(struct XopAttachSyncObjectArgs) == UMDMUX_XOP_AT(24, 16));

/* Slot 25: as slot 23, behind a word that is not read. */
struct XopOriginForward21Args {
  UMDMUX_XOP_U64 Reserved;
  XopObjectHandle Object; /* required */
  uint32_t Value;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopOriginForward21Args, Object) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopOriginForward21Args, Value) == UMDMUX_XOP_AT(16, 12));
UMDMUX_XOP_ASSERT(sizeof(struct XopOriginForward21Args) == UMDMUX_XOP_AT(24, 16));

/* Slot 62: a block for GPU 0's driver as it is, a word and a value back. */
struct XopGpu0Forward62Args {
  uint8_t Data[kXopBulkDataSize];
  uint8_t Reserved[8];
  uint32_t Out32;
  UMDMUX_XOP_U64 Out64;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward62Args, Out32) == 1080);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward62Args, Out64) == 1088);
UMDMUX_XOP_ASSERT(sizeof(struct XopGpu0Forward62Args) == 1096);

/* Slot 63: two values and a status word for GPU 0; the status comes back. */
struct XopGpu0Forward63Args {
  UMDMUX_XOP_U64 Reserved;
  UMDMUX_XOP_U64 Value;
  uint32_t Status;
  UMDMUX_XOP_U64 Value2;
};
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward63Args, Value) == 8);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward63Args, Status) == 16);
UMDMUX_XOP_ASSERT(offsetof(struct XopGpu0Forward63Args, Value2) == 24);
UMDMUX_XOP_ASSERT(sizeof(struct XopGpu0Forward63Args) == 32);

#ifdef __cplusplus
}
#endif

#undef UMDMUX_XOP_ASSERT
#undef UMDMUX_XOP_CONSTANT
#undef UMDMUX_XOP_U64
#undef UMDMUX_XOP_AT
