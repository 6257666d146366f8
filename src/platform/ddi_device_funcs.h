// The 143 device functions of the runtime interface, written once: slot,
// member, return type and exact prototype (after the device handle, 32-bit
// arguments stay 32-bit). This header produces the record; how the proxy
// passes each slot is the device layer's list of rules.
#pragma once

#include "platform/ddi.h"

namespace umdmux {

using FLOAT = float;

// Records the proxy only passes by pointer.
struct D3DDDIARG_RENDERSTATE;
struct D3DDDIARG_WINFO;
struct D3DDDIARG_VALIDATETEXTURESTAGESTATE;
struct D3DDDIARG_TEXTURESTAGESTATE;
struct D3DDDIARG_SETPIXELSHADERCONST;
struct D3DDDIARG_SETSTREAMSOURCEUM;
struct D3DDDIARG_DRAWPRIMITIVE;
struct D3DDDIARG_DRAWINDEXEDPRIMITIVE;
struct D3DDDIARG_DRAWRECTPATCH;
struct D3DDDIRECTPATCH_INFO;
struct D3DDDIARG_DRAWTRIPATCH;
struct D3DDDITRIPATCH_INFO;
struct D3DDDIARG_DRAWPRIMITIVE2;
struct D3DDDIARG_DRAWINDEXEDPRIMITIVE2;
struct D3DDDIARG_STATESET;
struct D3DDDIARG_CLEAR;
struct D3DDDIARG_UPDATEPALETTE;
struct PALETTEENTRY;
struct D3DDDIARG_SETVERTEXSHADERCONST;
struct D3DDDIARG_MULTIPLYTRANSFORM;
struct D3DDDIARG_SETTRANSFORM;
struct D3DDDIARG_VIEWPORTINFO;
struct D3DDDIARG_ZRANGE;
struct D3DDDIARG_SETMATERIAL;
struct D3DDDIARG_SETLIGHT;
struct D3DDDI_LIGHT;
struct D3DDDIARG_CREATELIGHT;
struct D3DDDIARG_DESTROYLIGHT;
struct D3DDDIARG_SETCLIPPLANE;
struct D3DDDIARG_CREATEVERTEXSHADERFUNC;
struct D3DDDIARG_CREATEVERTEXSHADERDECL;
struct D3DDDIVERTEXELEMENT;
struct D3DDDIARG_SETVERTEXSHADERCONSTI;
struct D3DDDIARG_SETVERTEXSHADERCONSTB;
struct D3DDDIARG_SETSTREAMSOURCEFREQ;
struct D3DDDIARG_SETCONVOLUTIONKERNELMONO;
struct D3DDDIARG_CREATEQUERY;
struct D3DDDIARG_ISSUEQUERY;
struct D3DDDIARG_GETQUERYDATA;
struct D3DDDIARG_SETPIXELSHADERCONSTI;
struct D3DDDIARG_SETPIXELSHADERCONSTB;
struct D3DDDIARG_CREATEPIXELSHADER;
struct D3DDDIARG_CREATEDECODEDEVICE;
struct D3DDDIARG_DECODEBEGINFRAME;
struct D3DDDIARG_DECODEENDFRAME;
struct D3DDDIARG_CREATEVIDEOPROCESSDEVICE;
struct D3DDDIARG_VIDEOPROCESSENDFRAME;
struct D3DDDIARG_VIDEOPROCESSBLT;
struct D3DDDIARG_CREATEEXTENSIONDEVICE;
struct D3DDDIARG_EXTENSIONEXECUTE;
struct D3DDDIARG_CREATEOVERLAY;
struct D3DDDIARG_UPDATEOVERLAY;
struct D3DDDIARG_FLIPOVERLAY;
struct D3DDDIARG_GETOVERLAYCOLORCONTROLS;
struct D3DDDIARG_SETOVERLAYCOLORCONTROLS;
struct D3DDDIARG_DESTROYOVERLAY;
struct D3DDDIARG_QUERYRESOURCERESIDENCY;
struct D3DDDIARG_GETCAPTUREALLOCATIONHANDLE;
struct D3DDDIARG_CAPTURETOSYSMEM;
struct D3DDDIARG_LOCKASYNC;
struct D3DDDIARG_UNLOCKASYNC;
struct D3DDDIARG_RENAME;
struct D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR;
struct D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE;
struct D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE;
struct D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE;
struct D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE;
struct D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD;
struct D3DDDIARG_CREATEAUTHENTICATEDCHANNEL;
struct D3DDDIARG_AUTHENTICATEDCHANNELKEYEXCHANGE;
struct D3DDDIARG_QUERYAUTHENTICATEDCHANNEL;
struct D3DDDIARG_CONFIGUREAUTHENTICATEDCHANNEL;
struct D3DDDIARG_DESTROYAUTHENTICATEDCHANNEL;
struct D3DDDIARG_CREATECRYPTOSESSION;
struct D3DDDIARG_CRYPTOSESSIONKEYEXCHANGE;
struct D3DDDIARG_DESTROYCRYPTOSESSION;
struct D3DDDIARG_ENCRYPTIONBLT;
struct D3DDDIARG_GETPITCH;
struct D3DDDIARG_STARTSESSIONKEYREFRESH;
struct D3DDDIARG_FINISHSESSIONKEYREFRESH;
struct D3DDDIARG_GETENCRYPTIONBLTKEY;
struct D3DDDIARG_DECRYPTIONBLT;
struct D3DDDIARG_RESOLVESHAREDRESOURCE;
struct D3DDDIARG_DISCARD;
struct D3DDDIARG_OFFERRESOURCES;
struct D3DDDIARG_RECLAIMRESOURCES;
struct D3DDDIARG_CHECKDIRECTFLIPSUPPORT;
struct D3DDDIARG_CHECKMULTIPLANEOVERLAYSUPPORT;
struct D3DDDIARG_COUNTER_INFO;
struct D3DDDIARG_UPDATESUBRESOURCEUP;
struct D3DDDIARG_CHECKPRESENTDURATIONSUPPORT;
struct D3DDDIARG_TRIMRESIDENCYSET;
struct D3DDDIARG_SYNCTOKEN;

// The 32-bit enumerations the newer slots take by value or by pointer.
using D3DDDIQUERYTYPE = UINT;
using D3DDDI_COUNTER_TYPE = UINT;
using D3DDDI_MARKERTYPE = UINT;

// The small records of the interface, the same on both layouts.
struct RECT {
  // Signed edges, unlike the unsigned D3DDDIBOX below, so a rectangle can hold negative
  // coordinates. Mixing the two in one comparison would convert a negative edge to a huge unsigned
  // value.
  i32 left, top, right, bottom;
};
struct POINT {
  i32 x, y;
};
struct D3DDDIRANGE {
  UINT Offset, Size;
};
// The depth pair comes last, after the four edges in RECT order. Sorting the members into near and
// far corners would keep the size at 24, so the check below would still pass while the meaning of
// the fields changed.
struct D3DDDIBOX {
  UINT Left, Top, Right, Bottom, Front, Back;
};
// The records below embed these four by value, so a wrong size here would shift each member that
// follows one. None holds a pointer or handle, which is why a single number serves both layouts
// instead of an Abi pair.
static_assert(sizeof(RECT) == 16 && sizeof(POINT) == 8 && sizeof(D3DDDIRANGE) == 8 && sizeof(D3DDDIBOX) == 24, "");

// The record of pfnCreateResource, whose prototype takes it without const because the driver
// writes to it. Four 32-bit members precede the pointer and six more precede the handle, so both
// land on 8-byte boundaries and the 64-bit layout has no padding. Adding or removing one 32-bit
// member would break that.
struct D3DDDIARG_CREATERESOURCE {
  UINT Format;
  UINT Pool;
  UINT MultisampleType;
  UINT MultisampleQuality;
  const void* pSurfList;
  UINT SurfCount;
  UINT MipLevels;
  UINT Fvf;
  UINT VidPnSourceId;
  // Numerator and denominator form one fraction, kept as two plain members. For example 60000 over
  // 1001 stands for about 59.94 Hz, which a single integer could not express.
  UINT RefreshRateNumerator;
  UINT RefreshRateDenominator;
  // Used in both directions by the driver interface: the runtime's handle goes in and the driver's
  // own handle comes back in the same member. Code that needs the incoming value after the driver
  // call has to save it first.
  HANDLE hResource;
  UINT Flags;  // D3DDDI_RESOURCEFLAGS
  UINT Rotation;
};
static_assert(offsetof(D3DDDIARG_CREATERESOURCE, pSurfList) == 16, "");
// In each Abi pair the first number is the 64-bit layout and the second the 32-bit one. Here the
// pointer ends at 24 or 20, and four 32-bit members follow, which gives 24 + 16 = 40 and 20 + 16 =
// 36.
static_assert(offsetof(D3DDDIARG_CREATERESOURCE, RefreshRateNumerator) == Abi(40, 36), "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE, hResource) == Abi(48, 44), "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE, Flags) == Abi(56, 48), "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE, Rotation) == Abi(60, 52), "");
static_assert(sizeof(D3DDDIARG_CREATERESOURCE) == Abi(64, 56) && alignof(D3DDDIARG_CREATERESOURCE) == Abi(8, 4), "");
// Bit 15, or 0x8000, of the Flags member in D3DDDIARG_CREATERESOURCE. Flags is declared as a plain
// UINT and not as a bit-field structure, so it is tested with a mask: (Flags &
// kResourceFlagPrimary) != 0.
constexpr UINT kResourceFlagPrimary = 1u << 15;

// The record of pfnOpenResource, also writable by the driver. Rotation comes before Flags here,
// the reverse of D3DDDIARG_CREATERESOURCE. Both are UINT, so the compiler accepts an exchange of
// the two; the offset checks below are what catches it.
struct D3DDDIARG_OPENRESOURCE {
  UINT NumAllocations;
  void* pOpenAllocationInfo;
  D3DKMT_HANDLE hKMResource;
  void* pPrivateDriverData;
  UINT PrivateDriverDataSize;
  // As in resource creation, this carries the runtime's handle in and the driver's handle out.
  // hKMResource above is a separate, kernel-mode handle and can't stand in for it.
  HANDLE hResource;
  UINT Rotation;
  UINT Flags;  // D3DDDI_OPENRESOURCEFLAGS
};
static_assert(offsetof(D3DDDIARG_OPENRESOURCE, pOpenAllocationInfo) == Abi(8, 4), "");
// The 64-bit layout has three gaps of four bytes: after NumAllocations, after hKMResource and
// after PrivateDriverDataSize, each because an 8-byte member follows a lone 32-bit one. The 32-bit
// layout has none, so the pointer at 4 is followed directly by the kernel handle at 8.
static_assert(offsetof(D3DDDIARG_OPENRESOURCE, hKMResource) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_OPENRESOURCE, pPrivateDriverData) == Abi(24, 12), "");
static_assert(offsetof(D3DDDIARG_OPENRESOURCE, PrivateDriverDataSize) == Abi(32, 16), "");
static_assert(offsetof(D3DDDIARG_OPENRESOURCE, hResource) == Abi(40, 20), "");
static_assert(offsetof(D3DDDIARG_OPENRESOURCE, Rotation) == Abi(48, 24), "");
static_assert(offsetof(D3DDDIARG_OPENRESOURCE, Flags) == Abi(52, 28), "");
static_assert(sizeof(D3DDDIARG_OPENRESOURCE) == Abi(56, 32) && alignof(D3DDDIARG_OPENRESOURCE) == Abi(8, 4), "");
// Bit 0 of Flags in D3DDDIARG_OPENRESOURCE. The flag words of creating and opening a resource are
// numbered separately, so this mask must not be applied to D3DDDIARG_CREATERESOURCE, nor
// kResourceFlagPrimary to this record.
constexpr UINT kOpenResourceFlagFullscreen = 1u << 0;

// Both a request and a reply: the handle, subresource, region and flags go to the driver, which
// returns the data pointer and the two pitches in the same record. A caller given a copy of the
// record would not see the results unless they were written back, which sets this apart from the
// const records that can be copied one way.
struct D3DDDIARG_LOCK {
  HANDLE hResource;
  UINT SubResourceIndex;
  // Six values are enough for the largest form, a D3DDDIBOX of 24 bytes. A RECT fills the first
  // four and a D3DDDIRANGE the first two, so the remaining ones carry no meaning in those cases.
  UINT Region[6];  // Range, Area or Box, as Flags say
  void* pSurfData;
  UINT Pitch;
  UINT SlicePitch;
  UINT Flags;  // D3DDDI_LOCKFLAGS
};
static_assert(offsetof(D3DDDIARG_LOCK, SubResourceIndex) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_LOCK, Region) == Abi(12, 8), "");
// Region spans 12 to 36 on 64-bit, and the pointer then moves up to 40. On 32-bit it spans 8 to 32
// and the pointer follows at once.
static_assert(offsetof(D3DDDIARG_LOCK, pSurfData) == Abi(40, 32), "");
static_assert(offsetof(D3DDDIARG_LOCK, Pitch) == Abi(48, 36), "");
static_assert(offsetof(D3DDDIARG_LOCK, SlicePitch) == Abi(52, 40), "");
static_assert(offsetof(D3DDDIARG_LOCK, Flags) == Abi(56, 44), "");
// On 64-bit Flags ends at 60 and the record is rounded up to 64 for its 8-byte alignment. Adding
// up the members alone would give a size that is four bytes short.
static_assert(sizeof(D3DDDIARG_LOCK) == Abi(64, 48), "");

// An element of the array that D3DDDIARG_DECODEEXECUTE points to, so its size is also the stride
// between elements. An error of four bytes would leave the first descriptor readable and misplace
// each one after it.
struct DXVADDI_DECODEBUFFERDESC {
  HANDLE hBuffer;
  UINT CompressedBufferType;
  UINT BufferIndex;
  UINT DataOffset;
  UINT DataSize;
  UINT FirstMBaddress;
  UINT NumMBsInBuffer;
  UINT Width;
  UINT Height;
  UINT Stride;
  UINT ReservedBits;
  // A pointer inside an array element, a further level below the execute record. Copying the
  // descriptors copies this address only, so the copy and the original still refer to the same
  // counter.
  void* pCipherCounter;
};
// Ten 32-bit members lie between the handle and this pointer, 40 bytes in all: 8 + 40 = 48 and 4 +
// 40 = 44. The even number of them keeps the 64-bit layout free of padding.
static_assert(offsetof(DXVADDI_DECODEBUFFERDESC, pCipherCounter) == Abi(48, 44), "");
static_assert(sizeof(DXVADDI_DECODEBUFFERDESC) == Abi(56, 48) && alignof(DXVADDI_DECODEBUFFERDESC) == Abi(8, 4), "");

// The array is described by a count and a pointer. A plain copy of this record duplicates the
// pointer and not the NumCompBuffers descriptors behind it, so changing a handle in a descriptor
// through such a copy would change the caller's array. The function list gives this entry a rule
// of its own, DecodeExecuteCopy.
struct D3DDDIARG_DECODEEXECUTE {
  HANDLE hDecode;
  UINT NumCompBuffers;
  DXVADDI_DECODEBUFFERDESC* pCompressedBuffers;
};
static_assert(offsetof(D3DDDIARG_DECODEEXECUTE, NumCompBuffers) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_DECODEEXECUTE, pCompressedBuffers) == Abi(16, 8), "");
static_assert(sizeof(D3DDDIARG_DECODEEXECUTE) == Abi(24, 12), "");

// An array element again, reached through pBuffers of the record below. On 64-bit its members end
// at 20 and four bytes of tail padding bring the stride to 24; on 32-bit the stride is 16 with no
// padding.
struct DXVADDI_PRIVATEBUFFER {
  HANDLE hResource;
  UINT SubResourceIndex;
  UINT DataOffset;
  UINT DataSize;
};
static_assert(sizeof(DXVADDI_PRIVATEBUFFER) == Abi(24, 16) && alignof(DXVADDI_PRIVATEBUFFER) == Abi(8, 4), "");

// Holds one resource-bearing array, pBuffers with NumBuffers elements, and two further pointers
// whose targets have no length in this record. A copy can therefore size the array as NumBuffers
// times the element size, but has nothing here from which to size the private input and output.
struct D3DDDIARG_DECODEEXTENSIONEXECUTE {
  HANDLE hDecode;
  UINT Function;
  void* pPrivateInput;
  void* pPrivateOutput;
  UINT NumBuffers;
  DXVADDI_PRIVATEBUFFER* pBuffers;
};
// Function and NumBuffers each stand alone before a pointer, so each leaves a gap on 64-bit:
// Function ends at 12 and the pointer starts at 16, NumBuffers ends at 36 and pBuffers starts at
// 40.
static_assert(offsetof(D3DDDIARG_DECODEEXTENSIONEXECUTE, pPrivateInput) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_DECODEEXTENSIONEXECUTE, pPrivateOutput) == Abi(24, 12), "");
static_assert(offsetof(D3DDDIARG_DECODEEXTENSIONEXECUTE, NumBuffers) == Abi(32, 16), "");
static_assert(offsetof(D3DDDIARG_DECODEEXTENSIONEXECUTE, pBuffers) == Abi(40, 20), "");
static_assert(sizeof(D3DDDIARG_DECODEEXTENSIONEXECUTE) == Abi(48, 24), "");

// The argument records that forwarding copies whole.
struct D3DDDIARG_SETINDICES {
  HANDLE hIndexBuffer;
  UINT Stride;
};
static_assert(offsetof(D3DDDIARG_SETINDICES, Stride) == Abi(8, 4), "");
// The members take 12 bytes on 64-bit and the handle's alignment rounds that to 16. The same
// handle-and-one-UINT shape recurs in several records below, with the same 16 and 8.
static_assert(sizeof(D3DDDIARG_SETINDICES) == Abi(16, 8), "");

// The destination is only a point, since the extent follows from SrcBox; there is no scaling. The
// destination handle comes first here and in the next two records, while D3DDDIARG_PRESENT,
// D3DDDIARG_COMPOSERECTS and D3DDDIARG_BLT put the source first.
struct D3DDDIARG_VOLUMEBLT {
  HANDLE hDstResource;
  HANDLE hSrcResource;
  UINT DstX;
  UINT DstY;
  UINT DstZ;
  D3DDDIBOX SrcBox;
};
static_assert(offsetof(D3DDDIARG_VOLUMEBLT, DstX) == Abi(16, 8), "");
// The box needs only 4-byte alignment, so it starts right after DstZ at 28 even on 64-bit. It ends
// at 52, and the record is padded to 56.
static_assert(offsetof(D3DDDIARG_VOLUMEBLT, SrcBox) == Abi(28, 20), "");
static_assert(sizeof(D3DDDIARG_VOLUMEBLT) == Abi(56, 44), "");

// Offset is the destination position, and the length comes from SrcRange. With Offset 64 and a
// source range of offset 16 and size 32, bytes 16 to 47 of the source go to bytes 64 to 95 of the
// destination.
struct D3DDDIARG_BUFFERBLT {
  HANDLE hDstResource;
  HANDLE hSrcResource;
  UINT Offset;
  D3DDDIRANGE SrcRange;
};
static_assert(offsetof(D3DDDIARG_BUFFERBLT, Offset) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_BUFFERBLT, SrcRange) == Abi(20, 12), "");
static_assert(sizeof(D3DDDIARG_BUFFERBLT) == Abi(32, 20), "");

// As in the volume copy, the size comes from the source and DstPoint only places it: a SrcRect of
// 10, 10, 42, 26 covers 32 by 16 texels, wherever the point lies.
struct D3DDDIARG_TEXBLT {
  HANDLE hDstResource;
  HANDLE hSrcResource;
  UINT CubeMapFace;
  POINT DstPoint;
  RECT SrcRect;
};
static_assert(offsetof(D3DDDIARG_TEXBLT, CubeMapFace) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_TEXBLT, DstPoint) == Abi(20, 12), "");
static_assert(offsetof(D3DDDIARG_TEXBLT, SrcRect) == Abi(28, 20), "");
// On 64-bit SrcRect runs from 28 to 44 and the record is padded to 48. On 32-bit it runs from 20
// to 36 and ends the record.
static_assert(sizeof(D3DDDIARG_TEXBLT) == Abi(48, 36), "");

struct D3DDDIARG_SETPRIORITY {
  HANDLE hResource;
  UINT Priority;
};
static_assert(offsetof(D3DDDIARG_SETPRIORITY, Priority) == Abi(8, 4), "");
static_assert(sizeof(D3DDDIARG_SETPRIORITY) == Abi(16, 8), "");

// The handle comes last, so code that takes the first member of a record for its resource would
// read PaletteHandle and PaletteFlags here instead.
struct D3DDDIARG_SETPALETTE {
  UINT PaletteHandle;
  UINT PaletteFlags;
  HANDLE hResource;
};
// One number is enough: the two 32-bit members before the handle fill exactly 8 bytes, which suits
// the alignment of both layouts.
static_assert(offsetof(D3DDDIARG_SETPALETTE, hResource) == 8, "");
static_assert(sizeof(D3DDDIARG_SETPALETTE) == Abi(16, 12), "");

// Unlike D3DDDIARG_LOCK this is passed as const and returns nothing. Its flag word has its own set
// of bits, so the Flags of a lock can't be carried over to the matching unlock.
struct D3DDDIARG_UNLOCK {
  HANDLE hResource;
  UINT SubResourceIndex;
  UINT Flags;  // D3DDDI_UNLOCKFLAGS
};
static_assert(offsetof(D3DDDIARG_UNLOCK, SubResourceIndex) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_UNLOCK, Flags) == Abi(12, 8), "");
static_assert(sizeof(D3DDDIARG_UNLOCK) == Abi(16, 12), "");

struct D3DDDIARG_SETDISPLAYMODE {
  HANDLE hResource;
  UINT SubResourceIndex;
};
static_assert(offsetof(D3DDDIARG_SETDISPLAYMODE, SubResourceIndex) == Abi(8, 4), "");
static_assert(sizeof(D3DDDIARG_SETDISPLAYMODE) == Abi(16, 8), "");

// Contains two resource handles, source and destination, each followed by its own subresource
// index. A change made to one handle has to consider the other as well, and the pairs must stay
// together.
struct D3DDDIARG_PRESENT {
  HANDLE hSrcResource;
  UINT SrcSubResourceIndex;
  HANDLE hDstResource;
  UINT DstSubResourceIndex;
  UINT Flags;         // D3DDDI_PRESENTFLAGS
  UINT FlipInterval;  // D3DDDI_FLIPINTERVAL_TYPE
};
// SrcSubResourceIndex leaves a four-byte gap before this handle on 64-bit. The three 32-bit
// members after it then run from 24 to 36, and the tail is padded to 40.
static_assert(offsetof(D3DDDIARG_PRESENT, hDstResource) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_PRESENT, DstSubResourceIndex) == Abi(24, 12), "");
static_assert(offsetof(D3DDDIARG_PRESENT, FlipInterval) == Abi(32, 20), "");
static_assert(sizeof(D3DDDIARG_PRESENT) == Abi(40, 24), "");

// The stream number precedes the handle, so the handle isn't at offset 0. On 64-bit the number is
// followed by four bytes of padding, which puts the handle at 8.
struct D3DDDIARG_SETSTREAMSOURCE {
  UINT Stream;
  HANDLE hVertexBuffer;
  UINT Offset;
  UINT Stride;
};
static_assert(offsetof(D3DDDIARG_SETSTREAMSOURCE, hVertexBuffer) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_SETSTREAMSOURCE, Stride) == Abi(20, 12), "");
static_assert(sizeof(D3DDDIARG_SETSTREAMSOURCE) == Abi(24, 16), "");

// Carries four handles: two surfaces and two vertex buffers that hold the rectangle descriptions.
// All four refer to resources, so code that translates or tracks resource handles has to cover the
// buffers as well as the surfaces.
struct D3DDDIARG_COMPOSERECTS {
  HANDLE hSrcResource;
  UINT SrcSubResourceIndex;
  HANDLE hDstResource;
  UINT DstSubResourceIndex;
  HANDLE hSrcRectDescsVB;
  UINT NumRects;
  HANDLE hDstRectDescsVB;
  UINT Operation;  // D3DDDI_COMPOSERECTSOP
  // The offsets are signed, unlike the other numbers in the record, so the composed rectangles can
  // be shifted left or up.
  INT XOffset;
  INT YOffset;
};
static_assert(offsetof(D3DDDIARG_COMPOSERECTS, hDstResource) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_COMPOSERECTS, hSrcRectDescsVB) == Abi(32, 16), "");
static_assert(offsetof(D3DDDIARG_COMPOSERECTS, hDstRectDescsVB) == Abi(48, 24), "");
static_assert(offsetof(D3DDDIARG_COMPOSERECTS, YOffset) == Abi(64, 36), "");
// The 64-bit record is 32 bytes larger: 16 for the four wider handles and 16 for padding, made of
// one gap after each of the three 32-bit members that precede a handle and one at the end.
static_assert(sizeof(D3DDDIARG_COMPOSERECTS) == Abi(72, 40), "");

// Source and destination each have a full rectangle, so the two sizes can differ, which the
// point-based copies above can't express.
struct D3DDDIARG_BLT {
  HANDLE hSrcResource;
  UINT SrcSubResourceIndex;
  RECT SrcRect;
  HANDLE hDstResource;
  UINT DstSubResourceIndex;
  RECT DstRect;
  UINT ColorKey;
  UINT Flags;  // D3DDDI_BLTFLAGS
};
static_assert(offsetof(D3DDDIARG_BLT, SrcRect) == Abi(12, 8), "");
// SrcRect ends at 28 on 64-bit and the handle moves up to 32. On the destination side nothing of
// the kind happens: DstRect follows its index directly at 44 and ends at 60, where ColorKey
// begins.
static_assert(offsetof(D3DDDIARG_BLT, hDstResource) == Abi(32, 24), "");
static_assert(offsetof(D3DDDIARG_BLT, DstRect) == Abi(44, 32), "");
static_assert(offsetof(D3DDDIARG_BLT, Flags) == Abi(64, 52), "");
static_assert(sizeof(D3DDDIARG_BLT) == Abi(72, 56), "");

struct D3DDDIARG_COLORFILL {
  HANDLE hResource;
  UINT SubResourceIndex;
  RECT DstRect;
  UINT Color;  // D3DCOLOR
  UINT Flags;  // D3DDDI_COLORFILLFLAGS
};
static_assert(offsetof(D3DDDIARG_COLORFILL, DstRect) == Abi(12, 8), "");
static_assert(offsetof(D3DDDIARG_COLORFILL, Flags) == Abi(32, 28), "");
static_assert(sizeof(D3DDDIARG_COLORFILL) == Abi(40, 32), "");

// Starts like D3DDDIARG_COLORFILL, up to the end of the rectangle, but has no flags after its
// value. Reading one as the other would go past the end of this record on 32-bit, where it is 28
// bytes against 32.
struct D3DDDIARG_DEPTHFILL {
  HANDLE hResource;
  UINT SubResourceIndex;
  RECT DstRect;
  UINT Depth;
};
static_assert(offsetof(D3DDDIARG_DEPTHFILL, DstRect) == Abi(12, 8), "");
static_assert(offsetof(D3DDDIARG_DEPTHFILL, Depth) == Abi(28, 24), "");
static_assert(sizeof(D3DDDIARG_DEPTHFILL) == Abi(32, 28), "");

// The index selects which render target slot to set and the handle follows it, so here too the
// resource is the second member. SubResourceIndex then chooses the surface within that resource.
struct D3DDDIARG_SETRENDERTARGET {
  UINT RenderTargetIndex;
  HANDLE hRenderTarget;
  UINT SubResourceIndex;
};
static_assert(offsetof(D3DDDIARG_SETRENDERTARGET, hRenderTarget) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_SETRENDERTARGET, SubResourceIndex) == Abi(16, 8), "");
static_assert(sizeof(D3DDDIARG_SETRENDERTARGET) == Abi(24, 12), "");

// A record with a single handle, yet the entry takes a pointer to it and not the handle itself,
// unlike pfnSetTexture, which takes its handle by value. A handle passed directly would be read as
// an address.
struct D3DDDIARG_SETDEPTHSTENCIL {
  HANDLE hZBuffer;
};
static_assert(sizeof(D3DDDIARG_SETDEPTHSTENCIL) == Abi(8, 4), "");

struct D3DDDIARG_GENERATEMIPSUBLEVELS {
  HANDLE hResource;
  UINT Filter;  // D3DDDITEXTUREFILTERTYPE
};
static_assert(offsetof(D3DDDIARG_GENERATEMIPSUBLEVELS, Filter) == Abi(8, 4), "");
static_assert(sizeof(D3DDDIARG_GENERATEMIPSUBLEVELS) == Abi(16, 8), "");

// The first handle is the decode device and only the second is a resource. The two share the
// HANDLE type, so the compiler won't notice if they are exchanged.
struct D3DDDIARG_SETDECODERENDERTARGET {
  HANDLE hDecode;
  HANDLE hRenderTarget;
  UINT SubResourceIndex;
};
static_assert(offsetof(D3DDDIARG_SETDECODERENDERTARGET, SubResourceIndex) == Abi(16, 8), "");
static_assert(sizeof(D3DDDIARG_SETDECODERENDERTARGET) == Abi(24, 12), "");

struct D3DDDIARG_SETVIDEOPROCESSRENDERTARGET {
  HANDLE hVideoProcess;
  HANDLE hRenderTarget;
  UINT SubResourceIndex;
};
static_assert(offsetof(D3DDDIARG_SETVIDEOPROCESSRENDERTARGET, SubResourceIndex) == Abi(16, 8), "");
static_assert(sizeof(D3DDDIARG_SETVIDEOPROCESSRENDERTARGET) == Abi(24, 12), "");

// The records of the Windows 8 and later slots the proxy copies or reads;
// the others it only passes by pointer.
struct D3DDDIARG_VOLUMEBLT1 {
  HANDLE hDstResource;
  HANDLE hSrcResource;
  UINT DstX;
  UINT DstY;
  UINT DstZ;
  D3DDDIBOX SrcBox;
  UINT CopyFlags;  // D3DDDI_COPY_FLAGS
};
static_assert(offsetof(D3DDDIARG_VOLUMEBLT1, DstX) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_VOLUMEBLT1, SrcBox) == Abi(28, 20), "");
static_assert(offsetof(D3DDDIARG_VOLUMEBLT1, CopyFlags) == Abi(52, 44), "");
static_assert(sizeof(D3DDDIARG_VOLUMEBLT1) == Abi(56, 48) && alignof(D3DDDIARG_VOLUMEBLT1) == Abi(8, 4), "");

struct D3DDDIARG_BUFFERBLT1 {
  HANDLE hDstResource;
  HANDLE hSrcResource;
  UINT Offset;
  D3DDDIRANGE SrcRange;
  UINT CopyFlags;
};
static_assert(offsetof(D3DDDIARG_BUFFERBLT1, Offset) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_BUFFERBLT1, SrcRange) == Abi(20, 12), "");
static_assert(offsetof(D3DDDIARG_BUFFERBLT1, CopyFlags) == Abi(28, 20), "");
static_assert(sizeof(D3DDDIARG_BUFFERBLT1) == Abi(32, 24) && alignof(D3DDDIARG_BUFFERBLT1) == Abi(8, 4), "");

struct D3DDDIARG_TEXBLT1 {
  HANDLE hDstResource;
  HANDLE hSrcResource;
  UINT CubeMapFace;
  POINT DstPoint;
  RECT SrcRect;
  UINT CopyFlags;
};
static_assert(offsetof(D3DDDIARG_TEXBLT1, CubeMapFace) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_TEXBLT1, DstPoint) == Abi(20, 12), "");
static_assert(offsetof(D3DDDIARG_TEXBLT1, SrcRect) == Abi(28, 20), "");
static_assert(offsetof(D3DDDIARG_TEXBLT1, CopyFlags) == Abi(44, 36), "");
static_assert(sizeof(D3DDDIARG_TEXBLT1) == Abi(48, 40) && alignof(D3DDDIARG_TEXBLT1) == Abi(8, 4), "");

// D3DDDIARG_CREATERESOURCE with Flags2 behind it: bytes 0 to 63 (55 on x86)
// are the older record's.
struct D3DDDIARG_CREATERESOURCE2 {
  UINT Format;
  UINT Pool;
  UINT MultisampleType;
  UINT MultisampleQuality;
  const void* pSurfList;
  UINT SurfCount;
  UINT MipLevels;
  UINT Fvf;
  UINT VidPnSourceId;
  UINT RefreshRateNumerator;
  UINT RefreshRateDenominator;
  HANDLE hResource;
  UINT Flags;  // D3DDDI_RESOURCEFLAGS
  UINT Rotation;
  UINT Flags2;  // D3DDDI_RESOURCEFLAGS2
};
static_assert(offsetof(D3DDDIARG_CREATERESOURCE2, pSurfList) == 16, "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE2, RefreshRateNumerator) == Abi(40, 36), "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE2, hResource) == Abi(48, 44), "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE2, Flags) == Abi(56, 48), "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE2, Rotation) == Abi(60, 52), "");
static_assert(offsetof(D3DDDIARG_CREATERESOURCE2, Flags2) == Abi(64, 56), "");
static_assert(sizeof(D3DDDIARG_CREATERESOURCE2) == Abi(72, 60) && alignof(D3DDDIARG_CREATERESOURCE2) == Abi(8, 4),
              "");

struct D3DDDIARG_PRESENTMULTIPLANEOVERLAY {
  UINT VidPnSourceId;
  UINT Flags;         // D3DDDI_PRESENTFLAGS
  UINT FlipInterval;  // D3DDDI_FLIPINTERVAL_TYPE
  UINT PresentPlaneCount;
  void* pPresentPlanes;
  UINT Reserved;  // from Windows 8.1
};
static_assert(offsetof(D3DDDIARG_PRESENTMULTIPLANEOVERLAY, PresentPlaneCount) == 12, "");
static_assert(offsetof(D3DDDIARG_PRESENTMULTIPLANEOVERLAY, pPresentPlanes) == 16, "");
static_assert(offsetof(D3DDDIARG_PRESENTMULTIPLANEOVERLAY, Reserved) == Abi(24, 20), "");
static_assert(sizeof(D3DDDIARG_PRESENTMULTIPLANEOVERLAY) == Abi(32, 24) &&
                  alignof(D3DDDIARG_PRESENTMULTIPLANEOVERLAY) == Abi(8, 4),
              "");

struct D3DDDIARG_PRESENT1 {
  const void* phSrcResources;  // SrcResources D3DDDIARG_PRESENTSURFACE records
  UINT SrcResources;
  HANDLE hDstResource;
  UINT DstSubResourceIndex;
  UINT Flags;         // D3DDDI_PRESENTFLAGS
  UINT FlipInterval;  // D3DDDI_FLIPINTERVAL_TYPE
  UINT Reserved;
  const RECT* pDirtyRects;
  UINT DirtyRects;
  UINT BackBufferMultiplicity;  // from WDDM 2.1.2; the driver's output
};
static_assert(offsetof(D3DDDIARG_PRESENT1, SrcResources) == Abi(8, 4), "");
static_assert(offsetof(D3DDDIARG_PRESENT1, hDstResource) == Abi(16, 8), "");
static_assert(offsetof(D3DDDIARG_PRESENT1, Flags) == Abi(28, 16), "");
static_assert(offsetof(D3DDDIARG_PRESENT1, pDirtyRects) == Abi(40, 28), "");
static_assert(offsetof(D3DDDIARG_PRESENT1, DirtyRects) == Abi(48, 32), "");
static_assert(offsetof(D3DDDIARG_PRESENT1, BackBufferMultiplicity) == Abi(52, 36), "");
static_assert(sizeof(D3DDDIARG_PRESENT1) == Abi(56, 40) && alignof(D3DDDIARG_PRESENT1) == Abi(8, 4), "");

// A record that grew with the interface: how many of its bytes a caller of
// `level` hands over. The others are as long at every level they exist at.
template <typename Record>
struct RecordAtLevel {
  static constexpr std::size_t Size(u32) { return sizeof(Record); }
};
template <>
struct RecordAtLevel<D3DDDIARG_PRESENTMULTIPLANEOVERLAY> {
  static constexpr std::size_t Size(u32 level) {
    return level < D3D_UMD_INTERFACE_VERSION_WDDM1_3 ? Abi(24, 20) : sizeof(D3DDDIARG_PRESENTMULTIPLANEOVERLAY);
  }
};
template <>
struct RecordAtLevel<D3DDDIARG_PRESENT1> {
  static constexpr std::size_t Size(u32 level) {
    return level < D3D_UMD_INTERFACE_VERSION_WDDM2_1_2 ? Abi(56, 36) : sizeof(D3DDDIARG_PRESENT1);
  }
};

// X(slot, member, return type, prototype). Slots 121 and up belong to the
// Windows 8 and later levels; pfnReserved1 is a placeholder the interface
// gives no prototype.
#define UMDMUX_DEVICE_FUNCS(X)                                                                                                       \
  X(0, pfnSetRenderState, HRESULT, (HANDLE, const D3DDDIARG_RENDERSTATE*))                                                           \
  X(1, pfnUpdateWInfo, HRESULT, (HANDLE, const D3DDDIARG_WINFO*))                                                                    \
  X(2, pfnValidateDevice, HRESULT, (HANDLE, D3DDDIARG_VALIDATETEXTURESTAGESTATE*))                                                   \
  X(3, pfnSetTextureStageState, HRESULT, (HANDLE, const D3DDDIARG_TEXTURESTAGESTATE*))                                               \
  X(4, pfnSetTexture, HRESULT, (HANDLE, UINT, HANDLE))                                                                               \
  X(5, pfnSetPixelShader, HRESULT, (HANDLE, HANDLE))                                                                                 \
  X(6, pfnSetPixelShaderConst, HRESULT, (HANDLE, const D3DDDIARG_SETPIXELSHADERCONST*, const FLOAT*))                                \
  X(7, pfnSetStreamSourceUm, HRESULT, (HANDLE, const D3DDDIARG_SETSTREAMSOURCEUM*, const void*))                                     \
  X(8, pfnSetIndices, HRESULT, (HANDLE, const D3DDDIARG_SETINDICES*))                                                                \
  X(9, pfnSetIndicesUm, HRESULT, (HANDLE, UINT, const void*))                                                                        \
  X(10, pfnDrawPrimitive, HRESULT, (HANDLE, const D3DDDIARG_DRAWPRIMITIVE*, const UINT*))                                            \
  X(11, pfnDrawIndexedPrimitive, HRESULT, (HANDLE, const D3DDDIARG_DRAWINDEXEDPRIMITIVE*))                                           \
  X(12, pfnDrawRectPatch, HRESULT, (HANDLE, const D3DDDIARG_DRAWRECTPATCH*, const D3DDDIRECTPATCH_INFO*, const FLOAT*))              \
  X(13, pfnDrawTriPatch, HRESULT, (HANDLE, const D3DDDIARG_DRAWTRIPATCH*, const D3DDDITRIPATCH_INFO*, const FLOAT*))                 \
  X(14, pfnDrawPrimitive2, HRESULT, (HANDLE, const D3DDDIARG_DRAWPRIMITIVE2*))                                                       \
  X(15, pfnDrawIndexedPrimitive2, HRESULT, (HANDLE, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2*, UINT, const void*, const UINT*))         \
  X(16, pfnVolBlt, HRESULT, (HANDLE, const D3DDDIARG_VOLUMEBLT*))                                                                    \
  X(17, pfnBufBlt, HRESULT, (HANDLE, const D3DDDIARG_BUFFERBLT*))                                                                    \
  X(18, pfnTexBlt, HRESULT, (HANDLE, const D3DDDIARG_TEXBLT*))                                                                       \
  X(19, pfnStateSet, HRESULT, (HANDLE, D3DDDIARG_STATESET*))                                                                         \
  X(20, pfnSetPriority, HRESULT, (HANDLE, const D3DDDIARG_SETPRIORITY*))                                                             \
  X(21, pfnClear, HRESULT, (HANDLE, const D3DDDIARG_CLEAR*, UINT, const RECT*))                                                      \
  X(22, pfnUpdatePalette, HRESULT, (HANDLE, const D3DDDIARG_UPDATEPALETTE*, const PALETTEENTRY*))                                    \
  X(23, pfnSetPalette, HRESULT, (HANDLE, const D3DDDIARG_SETPALETTE*))                                                               \
  X(24, pfnSetVertexShaderConst, HRESULT, (HANDLE, const D3DDDIARG_SETVERTEXSHADERCONST*, const void*))                              \
  X(25, pfnMultiplyTransform, HRESULT, (HANDLE, const D3DDDIARG_MULTIPLYTRANSFORM*))                                                 \
  X(26, pfnSetTransform, HRESULT, (HANDLE, const D3DDDIARG_SETTRANSFORM*))                                                           \
  X(27, pfnSetViewport, HRESULT, (HANDLE, const D3DDDIARG_VIEWPORTINFO*))                                                            \
  X(28, pfnSetZRange, HRESULT, (HANDLE, const D3DDDIARG_ZRANGE*))                                                                    \
  X(29, pfnSetMaterial, HRESULT, (HANDLE, const D3DDDIARG_SETMATERIAL*))                                                             \
  X(30, pfnSetLight, HRESULT, (HANDLE, const D3DDDIARG_SETLIGHT*, const D3DDDI_LIGHT*))                                              \
  X(31, pfnCreateLight, HRESULT, (HANDLE, const D3DDDIARG_CREATELIGHT*))                                                             \
  X(32, pfnDestroyLight, HRESULT, (HANDLE, const D3DDDIARG_DESTROYLIGHT*))                                                           \
  X(33, pfnSetClipPlane, HRESULT, (HANDLE, const D3DDDIARG_SETCLIPPLANE*))                                                           \
  X(34, pfnGetInfo, HRESULT, (HANDLE, UINT, void*, UINT))                                                                            \
  X(35, pfnLock, HRESULT, (HANDLE, D3DDDIARG_LOCK*))                                                                                 \
  X(36, pfnUnlock, HRESULT, (HANDLE, const D3DDDIARG_UNLOCK*))                                                                       \
  X(37, pfnCreateResource, HRESULT, (HANDLE, D3DDDIARG_CREATERESOURCE*))                                                             \
  X(38, pfnDestroyResource, HRESULT, (HANDLE, HANDLE))                                                                               \
  X(39, pfnSetDisplayMode, HRESULT, (HANDLE, const D3DDDIARG_SETDISPLAYMODE*))                                                       \
  X(40, pfnPresent, HRESULT, (HANDLE, const D3DDDIARG_PRESENT*))                                                                     \
  X(41, pfnFlush, HRESULT, (HANDLE))                                                                                                 \
  X(42, pfnCreateVertexShaderFunc, HRESULT, (HANDLE, D3DDDIARG_CREATEVERTEXSHADERFUNC*, const UINT*))                                \
  X(43, pfnDeleteVertexShaderFunc, HRESULT, (HANDLE, HANDLE))                                                                        \
  X(44, pfnSetVertexShaderFunc, HRESULT, (HANDLE, HANDLE))                                                                           \
  X(45, pfnCreateVertexShaderDecl, HRESULT, (HANDLE, D3DDDIARG_CREATEVERTEXSHADERDECL*, const D3DDDIVERTEXELEMENT*))                 \
  X(46, pfnDeleteVertexShaderDecl, HRESULT, (HANDLE, HANDLE))                                                                        \
  X(47, pfnSetVertexShaderDecl, HRESULT, (HANDLE, HANDLE))                                                                           \
  X(48, pfnSetVertexShaderConstI, HRESULT, (HANDLE, const D3DDDIARG_SETVERTEXSHADERCONSTI*, const INT*))                             \
  X(49, pfnSetVertexShaderConstB, HRESULT, (HANDLE, const D3DDDIARG_SETVERTEXSHADERCONSTB*, const BOOL*))                            \
  X(50, pfnSetScissorRect, HRESULT, (HANDLE, const RECT*))                                                                           \
  X(51, pfnSetStreamSource, HRESULT, (HANDLE, const D3DDDIARG_SETSTREAMSOURCE*))                                                     \
  X(52, pfnSetStreamSourceFreq, HRESULT, (HANDLE, const D3DDDIARG_SETSTREAMSOURCEFREQ*))                                             \
  X(53, pfnSetConvolutionKernelMono, HRESULT, (HANDLE, const D3DDDIARG_SETCONVOLUTIONKERNELMONO*))                                   \
  X(54, pfnComposeRects, HRESULT, (HANDLE, const D3DDDIARG_COMPOSERECTS*))                                                           \
  X(55, pfnBlt, HRESULT, (HANDLE, const D3DDDIARG_BLT*))                                                                             \
  X(56, pfnColorFill, HRESULT, (HANDLE, const D3DDDIARG_COLORFILL*))                                                                 \
  X(57, pfnDepthFill, HRESULT, (HANDLE, const D3DDDIARG_DEPTHFILL*))                                                                 \
  X(58, pfnCreateQuery, HRESULT, (HANDLE, D3DDDIARG_CREATEQUERY*))                                                                   \
  X(59, pfnDestroyQuery, HRESULT, (HANDLE, const HANDLE))                                                                            \
  X(60, pfnIssueQuery, HRESULT, (HANDLE, const D3DDDIARG_ISSUEQUERY*))                                                               \
  X(61, pfnGetQueryData, HRESULT, (HANDLE, const D3DDDIARG_GETQUERYDATA*))                                                           \
  X(62, pfnSetRenderTarget, HRESULT, (HANDLE, const D3DDDIARG_SETRENDERTARGET*))                                                     \
  X(63, pfnSetDepthStencil, HRESULT, (HANDLE, const D3DDDIARG_SETDEPTHSTENCIL*))                                                     \
  X(64, pfnGenerateMipSubLevels, HRESULT, (HANDLE, const D3DDDIARG_GENERATEMIPSUBLEVELS*))                                           \
  X(65, pfnSetPixelShaderConstI, HRESULT, (HANDLE, const D3DDDIARG_SETPIXELSHADERCONSTI*, const INT*))                               \
  X(66, pfnSetPixelShaderConstB, HRESULT, (HANDLE, const D3DDDIARG_SETPIXELSHADERCONSTB*, const BOOL*))                              \
  X(67, pfnCreatePixelShader, HRESULT, (HANDLE, D3DDDIARG_CREATEPIXELSHADER*, const UINT*))                                          \
  X(68, pfnDeletePixelShader, HRESULT, (HANDLE, HANDLE))                                                                             \
  X(69, pfnCreateDecodeDevice, HRESULT, (HANDLE, D3DDDIARG_CREATEDECODEDEVICE*))                                                     \
  X(70, pfnDestroyDecodeDevice, HRESULT, (HANDLE, HANDLE))                                                                           \
  X(71, pfnSetDecodeRenderTarget, HRESULT, (HANDLE, const D3DDDIARG_SETDECODERENDERTARGET*))                                         \
  X(72, pfnDecodeBeginFrame, HRESULT, (HANDLE, D3DDDIARG_DECODEBEGINFRAME*))                                                         \
  X(73, pfnDecodeEndFrame, HRESULT, (HANDLE, D3DDDIARG_DECODEENDFRAME*))                                                             \
  X(74, pfnDecodeExecute, HRESULT, (HANDLE, const D3DDDIARG_DECODEEXECUTE*))                                                         \
  X(75, pfnDecodeExtensionExecute, HRESULT, (HANDLE, const D3DDDIARG_DECODEEXTENSIONEXECUTE*))                                       \
  X(76, pfnCreateVideoProcessDevice, HRESULT, (HANDLE, D3DDDIARG_CREATEVIDEOPROCESSDEVICE*))                                         \
  X(77, pfnDestroyVideoProcessDevice, HRESULT, (HANDLE, HANDLE))                                                                     \
  X(78, pfnVideoProcessBeginFrame, HRESULT, (HANDLE, HANDLE))                                                                        \
  X(79, pfnVideoProcessEndFrame, HRESULT, (HANDLE, D3DDDIARG_VIDEOPROCESSENDFRAME*))                                                 \
  X(80, pfnSetVideoProcessRenderTarget, HRESULT, (HANDLE, const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET*))                             \
  X(81, pfnVideoProcessBlt, HRESULT, (HANDLE, const D3DDDIARG_VIDEOPROCESSBLT*))                                                     \
  X(82, pfnCreateExtensionDevice, HRESULT, (HANDLE, D3DDDIARG_CREATEEXTENSIONDEVICE*))                                               \
  X(83, pfnDestroyExtensionDevice, HRESULT, (HANDLE, HANDLE))                                                                        \
  X(84, pfnExtensionExecute, HRESULT, (HANDLE, const D3DDDIARG_EXTENSIONEXECUTE*))                                                   \
  X(85, pfnCreateOverlay, HRESULT, (HANDLE, D3DDDIARG_CREATEOVERLAY*))                                                               \
  X(86, pfnUpdateOverlay, HRESULT, (HANDLE, const D3DDDIARG_UPDATEOVERLAY*))                                                         \
  X(87, pfnFlipOverlay, HRESULT, (HANDLE, const D3DDDIARG_FLIPOVERLAY*))                                                             \
  X(88, pfnGetOverlayColorControls, HRESULT, (HANDLE, D3DDDIARG_GETOVERLAYCOLORCONTROLS*))                                           \
  X(89, pfnSetOverlayColorControls, HRESULT, (HANDLE, const D3DDDIARG_SETOVERLAYCOLORCONTROLS*))                                     \
  X(90, pfnDestroyOverlay, HRESULT, (HANDLE, const D3DDDIARG_DESTROYOVERLAY*))                                                       \
  X(91, pfnDestroyDevice, HRESULT, (HANDLE))                                                                                         \
  X(92, pfnQueryResourceResidency, HRESULT, (HANDLE, const D3DDDIARG_QUERYRESOURCERESIDENCY*))                                       \
  X(93, pfnOpenResource, HRESULT, (HANDLE, D3DDDIARG_OPENRESOURCE*))                                                                 \
  X(94, pfnGetCaptureAllocationHandle, HRESULT, (HANDLE, D3DDDIARG_GETCAPTUREALLOCATIONHANDLE*))                                     \
  X(95, pfnCaptureToSysMem, HRESULT, (HANDLE, const D3DDDIARG_CAPTURETOSYSMEM*))                                                     \
  X(96, pfnLockAsync, HRESULT, (HANDLE, D3DDDIARG_LOCKASYNC*))                                                                       \
  X(97, pfnUnlockAsync, HRESULT, (HANDLE, const D3DDDIARG_UNLOCKASYNC*))                                                             \
  X(98, pfnRename, HRESULT, (HANDLE, const D3DDDIARG_RENAME*))                                                                       \
  X(99, pfnCreateVideoProcessor, HRESULT, (HANDLE, D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR*))                                          \
  X(100, pfnSetVideoProcessBltState, HRESULT, (HANDLE, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE*))                             \
  X(101, pfnGetVideoProcessBltStatePrivate, HRESULT, (HANDLE, D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE*))                     \
  X(102, pfnSetVideoProcessStreamState, HRESULT, (HANDLE, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE*))                       \
  X(103, pfnGetVideoProcessStreamStatePrivate, HRESULT, (HANDLE, D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE*))               \
  X(104, pfnVideoProcessBltHD, HRESULT, (HANDLE, const D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD*))                                         \
  X(105, pfnDestroyVideoProcessor, HRESULT, (HANDLE, HANDLE))                                                                        \
  X(106, pfnCreateAuthenticatedChannel, HRESULT, (HANDLE, D3DDDIARG_CREATEAUTHENTICATEDCHANNEL*))                                    \
  X(107, pfnAuthenticatedChannelKeyExchange, HRESULT, (HANDLE, D3DDDIARG_AUTHENTICATEDCHANNELKEYEXCHANGE*))                          \
  X(108, pfnQueryAuthenticatedChannel, HRESULT, (HANDLE, const D3DDDIARG_QUERYAUTHENTICATEDCHANNEL*))                                \
  X(109, pfnConfigureAuthenticatedChannel, HRESULT, (HANDLE, const D3DDDIARG_CONFIGUREAUTHENTICATEDCHANNEL*))                        \
  X(110, pfnDestroyAuthenticatedChannel, HRESULT, (HANDLE, const D3DDDIARG_DESTROYAUTHENTICATEDCHANNEL*))                            \
  X(111, pfnCreateCryptoSession, HRESULT, (HANDLE, D3DDDIARG_CREATECRYPTOSESSION*))                                                  \
  X(112, pfnCryptoSessionKeyExchange, HRESULT, (HANDLE, D3DDDIARG_CRYPTOSESSIONKEYEXCHANGE*))                                        \
  X(113, pfnDestroyCryptoSession, HRESULT, (HANDLE, const D3DDDIARG_DESTROYCRYPTOSESSION*))                                          \
  X(114, pfnEncryptionBlt, HRESULT, (HANDLE, const D3DDDIARG_ENCRYPTIONBLT*))                                                        \
  X(115, pfnGetPitch, HRESULT, (HANDLE, D3DDDIARG_GETPITCH*))                                                                        \
  X(116, pfnStartSessionKeyRefresh, HRESULT, (HANDLE, const D3DDDIARG_STARTSESSIONKEYREFRESH*))                                      \
  X(117, pfnFinishSessionKeyRefresh, HRESULT, (HANDLE, const D3DDDIARG_FINISHSESSIONKEYREFRESH*))                                    \
  X(118, pfnGetEncryptionBltKey, HRESULT, (HANDLE, const D3DDDIARG_GETENCRYPTIONBLTKEY*))                                            \
  X(119, pfnDecryptionBlt, HRESULT, (HANDLE, const D3DDDIARG_DECRYPTIONBLT*))                                                        \
  X(120, pfnResolveSharedResource, HRESULT, (HANDLE, const D3DDDIARG_RESOLVESHAREDRESOURCE*))                                        \
  X(121, pfnVolBlt1, HRESULT, (HANDLE, const D3DDDIARG_VOLUMEBLT1*))                                                                 \
  X(122, pfnBufBlt1, HRESULT, (HANDLE, const D3DDDIARG_BUFFERBLT1*))                                                                 \
  X(123, pfnTexBlt1, HRESULT, (HANDLE, const D3DDDIARG_TEXBLT1*))                                                                    \
  X(124, pfnDiscard, HRESULT, (HANDLE, const D3DDDIARG_DISCARD*))                                                                    \
  X(125, pfnOfferResources, HRESULT, (HANDLE, const D3DDDIARG_OFFERRESOURCES*))                                                      \
  X(126, pfnReclaimResources, HRESULT, (HANDLE, const D3DDDIARG_RECLAIMRESOURCES*))                                                  \
  X(127, pfnCheckDirectFlipSupport, HRESULT, (HANDLE, D3DDDIARG_CHECKDIRECTFLIPSUPPORT*))                                            \
  X(128, pfnCreateResource2, HRESULT, (HANDLE, D3DDDIARG_CREATERESOURCE2*))                                                          \
  X(129, pfnCheckMultiPlaneOverlaySupport, HRESULT, (HANDLE, D3DDDIARG_CHECKMULTIPLANEOVERLAYSUPPORT*))                              \
  X(130, pfnPresentMultiPlaneOverlay, HRESULT, (HANDLE, const D3DDDIARG_PRESENTMULTIPLANEOVERLAY*))                                  \
  X(131, pfnReserved1, void, (HANDLE))                                                                                               \
  X(132, pfnFlush1, HRESULT, (HANDLE, UINT))                                                                                         \
  X(133, pfnCheckCounterInfo, void, (HANDLE, D3DDDIARG_COUNTER_INFO*))                                                               \
  X(134, pfnCheckCounter, HRESULT, (HANDLE, D3DDDIQUERYTYPE, D3DDDI_COUNTER_TYPE*, UINT*, char*, UINT*, char*, UINT*, char*, UINT*)) \
  X(135, pfnUpdateSubresourceUP, HRESULT, (HANDLE, const D3DDDIARG_UPDATESUBRESOURCEUP*))                                            \
  X(136, pfnPresent1, HRESULT, (HANDLE, D3DDDIARG_PRESENT1*))                                                                        \
  X(137, pfnCheckPresentDurationSupport, HRESULT, (HANDLE, D3DDDIARG_CHECKPRESENTDURATIONSUPPORT*))                                  \
  X(138, pfnSetMarker, HRESULT, (HANDLE))                                                                                            \
  X(139, pfnSetMarkerMode, HRESULT, (HANDLE, D3DDDI_MARKERTYPE, UINT))                                                               \
  X(140, pfnTrimResidencySet, HRESULT, (HANDLE, D3DDDIARG_TRIMRESIDENCYSET*))                                                        \
  X(141, pfnAcquireResource, void, (HANDLE, const D3DDDIARG_SYNCTOKEN*))                                                             \
  X(142, pfnReleaseResource, void, (HANDLE, const D3DDDIARG_SYNCTOKEN*))

// Every slot of the newest interface level; a runtime or driver of an older
// level has fewer (ddi_levels.h).
constexpr u32 kDeviceFuncCount = 143;

struct D3DDDI_DEVICEFUNCS {
#define UMDMUX_FUNC_MEMBER(slot, member, returns, prototype) returns(UMDMUX_APIENTRY* member) prototype;
  UMDMUX_DEVICE_FUNCS(UMDMUX_FUNC_MEMBER)
#undef UMDMUX_FUNC_MEMBER
};
#define UMDMUX_FUNC_OFFSET(slot, member, returns, prototype) \
  static_assert(offsetof(D3DDDI_DEVICEFUNCS, member) == Abi(8, 4) * (slot), #member);
UMDMUX_DEVICE_FUNCS(UMDMUX_FUNC_OFFSET)
#undef UMDMUX_FUNC_OFFSET
static_assert(sizeof(D3DDDI_DEVICEFUNCS) == Abi(1144, 572) && alignof(D3DDDI_DEVICEFUNCS) == Abi(8, 4), "");
static_assert(sizeof(D3DDDI_DEVICEFUNCS) == kDeviceFuncCount * kTableEntrySize, "");

}  // namespace umdmux
