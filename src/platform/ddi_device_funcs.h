// The 121 device functions of the runtime interface, written once: slot,
// member, exact prototype (after the device handle, 32-bit arguments stay
// 32-bit) and the proxy's passing rule. A record copy copies the whole
// record its entry takes; a NeverPublished slot stays null in the caller's
// table whatever the driver supplies. This header produces the record; the
// device layer produces the forwarding entries from the same list.
#pragma once

#include "platform/ddi.h"

namespace umdmux {

using FLOAT = float;

// Records the proxy only passes by pointer.
struct D3DDDIARG_RENDERSTATE;
// Everything in this run is an incomplete type: a pointer to it can be passed on, but sizeof or a
// member access fails to compile. A row in the function list that is to copy its record therefore
// needs a full definition with layout checks further down, in place of the forward declaration
// here.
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
// Not an argument record but an element type: pfnUpdatePalette takes a pointer to these beside its
// own record. The declaration sits inside the namespace, so it is a different type from the global
// Windows structure of the same name, as are RECT and POINT below.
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
// This and the next two records are named by rows 96 to 98, which are all NeverPublished. The
// declarations are still needed, because those rows give the table its members and the prototypes
// mention the types.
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

// The same layout as the decode record above, kept as a type of its own because the first handle
// names a video process device and because the prototypes in the function list then tell the two
// entries apart.
struct D3DDDIARG_SETVIDEOPROCESSRENDERTARGET {
  HANDLE hVideoProcess;
  HANDLE hRenderTarget;
  UINT SubResourceIndex;
};
static_assert(offsetof(D3DDDIARG_SETVIDEOPROCESSRENDERTARGET, SubResourceIndex) == Abi(16, 8), "");
static_assert(sizeof(D3DDDIARG_SETVIDEOPROCESSRENDERTARGET) == Abi(24, 12), "");

// X(slot, member, prototype, passing rule)
#define UMDMUX_DEVICE_FUNCS(X) \
  X(0, pfnSetRenderState, (HANDLE, const D3DDDIARG_RENDERSTATE*), Plain)                                                  \
  X(1, pfnUpdateWInfo, (HANDLE, const D3DDDIARG_WINFO*), Plain)                                                           \
  X(2, pfnValidateDevice, (HANDLE, D3DDDIARG_VALIDATETEXTURESTAGESTATE*), Plain)                                          \
  X(3, pfnSetTextureStageState, (HANDLE, const D3DDDIARG_TEXTURESTAGESTATE*), Plain)                                      \
  X(4, pfnSetTexture, (HANDLE, UINT, HANDLE), Plain)                                                                      \
  X(5, pfnSetPixelShader, (HANDLE, HANDLE), Plain)                                                                        \
  X(6, pfnSetPixelShaderConst, (HANDLE, const D3DDDIARG_SETPIXELSHADERCONST*, const FLOAT*), Plain)                       \
  X(7, pfnSetStreamSourceUm, (HANDLE, const D3DDDIARG_SETSTREAMSOURCEUM*, const void*), Plain)                            \
  X(8, pfnSetIndices, (HANDLE, const D3DDDIARG_SETINDICES*), RecordCopy)                                                  \
  X(9, pfnSetIndicesUm, (HANDLE, UINT, const void*), Plain)                                                               \
  X(10, pfnDrawPrimitive, (HANDLE, const D3DDDIARG_DRAWPRIMITIVE*, const UINT*), Plain)                                   \
  X(11, pfnDrawIndexedPrimitive, (HANDLE, const D3DDDIARG_DRAWINDEXEDPRIMITIVE*), Plain)                                  \
  X(12, pfnDrawRectPatch, (HANDLE, const D3DDDIARG_DRAWRECTPATCH*, const D3DDDIRECTPATCH_INFO*, const FLOAT*), Plain)     \
  X(13, pfnDrawTriPatch, (HANDLE, const D3DDDIARG_DRAWTRIPATCH*, const D3DDDITRIPATCH_INFO*, const FLOAT*), Plain)        \
  X(14, pfnDrawPrimitive2, (HANDLE, const D3DDDIARG_DRAWPRIMITIVE2*), Plain)                                              \
  X(15, pfnDrawIndexedPrimitive2, (HANDLE, const D3DDDIARG_DRAWINDEXEDPRIMITIVE2*, UINT, const void*, const UINT*), Plain) \
  X(16, pfnVolBlt, (HANDLE, const D3DDDIARG_VOLUMEBLT*), RecordCopy)                                                      \
  X(17, pfnBufBlt, (HANDLE, const D3DDDIARG_BUFFERBLT*), RecordCopy)                                                      \
  X(18, pfnTexBlt, (HANDLE, const D3DDDIARG_TEXBLT*), RecordCopy)                                                         \
  X(19, pfnStateSet, (HANDLE, D3DDDIARG_STATESET*), Plain)                                                                \
  X(20, pfnSetPriority, (HANDLE, const D3DDDIARG_SETPRIORITY*), RecordCopy)                                               \
  X(21, pfnClear, (HANDLE, const D3DDDIARG_CLEAR*, UINT, const RECT*), Plain)                                             \
  X(22, pfnUpdatePalette, (HANDLE, const D3DDDIARG_UPDATEPALETTE*, const PALETTEENTRY*), Plain)                           \
  X(23, pfnSetPalette, (HANDLE, const D3DDDIARG_SETPALETTE*), RecordCopy)                                                 \
  X(24, pfnSetVertexShaderConst, (HANDLE, const D3DDDIARG_SETVERTEXSHADERCONST*, const void*), Plain)                     \
  X(25, pfnMultiplyTransform, (HANDLE, const D3DDDIARG_MULTIPLYTRANSFORM*), Plain)                                        \
  X(26, pfnSetTransform, (HANDLE, const D3DDDIARG_SETTRANSFORM*), Plain)                                                  \
  X(27, pfnSetViewport, (HANDLE, const D3DDDIARG_VIEWPORTINFO*), Plain)                                                   \
  X(28, pfnSetZRange, (HANDLE, const D3DDDIARG_ZRANGE*), Plain)                                                           \
  X(29, pfnSetMaterial, (HANDLE, const D3DDDIARG_SETMATERIAL*), Plain)                                                    \
  X(30, pfnSetLight, (HANDLE, const D3DDDIARG_SETLIGHT*, const D3DDDI_LIGHT*), Plain)                                     \
  X(31, pfnCreateLight, (HANDLE, const D3DDDIARG_CREATELIGHT*), Plain)                                                    \
  X(32, pfnDestroyLight, (HANDLE, const D3DDDIARG_DESTROYLIGHT*), Plain)                                                  \
  X(33, pfnSetClipPlane, (HANDLE, const D3DDDIARG_SETCLIPPLANE*), Plain)                                                  \
  X(34, pfnGetInfo, (HANDLE, UINT, void*, UINT), Plain)                                                                   \
  X(35, pfnLock, (HANDLE, D3DDDIARG_LOCK*), LockCopy)                                                                     \
  X(36, pfnUnlock, (HANDLE, const D3DDDIARG_UNLOCK*), RecordCopy)                                                         \
  X(37, pfnCreateResource, (HANDLE, D3DDDIARG_CREATERESOURCE*), Custom<&ForwardCreateResource>)                           \
  X(38, pfnDestroyResource, (HANDLE, HANDLE), Custom<&ForwardDestroyResource>)                                            \
  X(39, pfnSetDisplayMode, (HANDLE, const D3DDDIARG_SETDISPLAYMODE*), RecordCopy)                                         \
  X(40, pfnPresent, (HANDLE, const D3DDDIARG_PRESENT*), RecordCopy)                                                       \
  X(41, pfnFlush, (HANDLE), Plain)                                                                                        \
  X(42, pfnCreateVertexShaderFunc, (HANDLE, D3DDDIARG_CREATEVERTEXSHADERFUNC*, const UINT*), Plain)                       \
  X(43, pfnDeleteVertexShaderFunc, (HANDLE, HANDLE), Plain)                                                               \
  X(44, pfnSetVertexShaderFunc, (HANDLE, HANDLE), Plain)                                                                  \
  X(45, pfnCreateVertexShaderDecl, (HANDLE, D3DDDIARG_CREATEVERTEXSHADERDECL*, const D3DDDIVERTEXELEMENT*), Plain)        \
  X(46, pfnDeleteVertexShaderDecl, (HANDLE, HANDLE), Plain)                                                               \
  X(47, pfnSetVertexShaderDecl, (HANDLE, HANDLE), Plain)                                                                  \
  X(48, pfnSetVertexShaderConstI, (HANDLE, const D3DDDIARG_SETVERTEXSHADERCONSTI*, const INT*), Plain)                    \
  X(49, pfnSetVertexShaderConstB, (HANDLE, const D3DDDIARG_SETVERTEXSHADERCONSTB*, const BOOL*), Plain)                   \
  X(50, pfnSetScissorRect, (HANDLE, const RECT*), Plain)                                                                  \
  X(51, pfnSetStreamSource, (HANDLE, const D3DDDIARG_SETSTREAMSOURCE*), RecordCopy)                                       \
  X(52, pfnSetStreamSourceFreq, (HANDLE, const D3DDDIARG_SETSTREAMSOURCEFREQ*), Plain)                                    \
  X(53, pfnSetConvolutionKernelMono, (HANDLE, const D3DDDIARG_SETCONVOLUTIONKERNELMONO*), Plain)                          \
  X(54, pfnComposeRects, (HANDLE, const D3DDDIARG_COMPOSERECTS*), RecordCopy)                                             \
  X(55, pfnBlt, (HANDLE, const D3DDDIARG_BLT*), RecordCopy)                                                               \
  X(56, pfnColorFill, (HANDLE, const D3DDDIARG_COLORFILL*), RecordCopy)                                                   \
  X(57, pfnDepthFill, (HANDLE, const D3DDDIARG_DEPTHFILL*), RecordCopy)                                                   \
  X(58, pfnCreateQuery, (HANDLE, D3DDDIARG_CREATEQUERY*), Plain)                                                          \
  X(59, pfnDestroyQuery, (HANDLE, const HANDLE), Plain)                                                                   \
  X(60, pfnIssueQuery, (HANDLE, const D3DDDIARG_ISSUEQUERY*), Plain)                                                      \
  X(61, pfnGetQueryData, (HANDLE, const D3DDDIARG_GETQUERYDATA*), Plain)                                                  \
  X(62, pfnSetRenderTarget, (HANDLE, const D3DDDIARG_SETRENDERTARGET*), RecordCopy)                                       \
  X(63, pfnSetDepthStencil, (HANDLE, const D3DDDIARG_SETDEPTHSTENCIL*), RecordCopy)                                       \
  X(64, pfnGenerateMipSubLevels, (HANDLE, const D3DDDIARG_GENERATEMIPSUBLEVELS*), RecordCopy)                             \
  X(65, pfnSetPixelShaderConstI, (HANDLE, const D3DDDIARG_SETPIXELSHADERCONSTI*, const INT*), Plain)                      \
  X(66, pfnSetPixelShaderConstB, (HANDLE, const D3DDDIARG_SETPIXELSHADERCONSTB*, const BOOL*), Plain)                     \
  X(67, pfnCreatePixelShader, (HANDLE, D3DDDIARG_CREATEPIXELSHADER*, const UINT*), Plain)                                 \
  X(68, pfnDeletePixelShader, (HANDLE, HANDLE), Plain)                                                                    \
  X(69, pfnCreateDecodeDevice, (HANDLE, D3DDDIARG_CREATEDECODEDEVICE*), Plain)                                            \
  X(70, pfnDestroyDecodeDevice, (HANDLE, HANDLE), Plain)                                                                  \
  X(71, pfnSetDecodeRenderTarget, (HANDLE, const D3DDDIARG_SETDECODERENDERTARGET*), RecordCopy)                           \
  X(72, pfnDecodeBeginFrame, (HANDLE, D3DDDIARG_DECODEBEGINFRAME*), Plain)                                                \
  X(73, pfnDecodeEndFrame, (HANDLE, D3DDDIARG_DECODEENDFRAME*), Plain)                                                    \
  X(74, pfnDecodeExecute, (HANDLE, const D3DDDIARG_DECODEEXECUTE*), DecodeExecuteCopy)                                    \
  X(75, pfnDecodeExtensionExecute, (HANDLE, const D3DDDIARG_DECODEEXTENSIONEXECUTE*), DecodeExtensionExecuteCopy)         \
  X(76, pfnCreateVideoProcessDevice, (HANDLE, D3DDDIARG_CREATEVIDEOPROCESSDEVICE*), Plain)                                \
  X(77, pfnDestroyVideoProcessDevice, (HANDLE, HANDLE), Plain)                                                            \
  X(78, pfnVideoProcessBeginFrame, (HANDLE, HANDLE), Plain)                                                               \
  X(79, pfnVideoProcessEndFrame, (HANDLE, D3DDDIARG_VIDEOPROCESSENDFRAME*), Plain)                                        \
  X(80, pfnSetVideoProcessRenderTarget, (HANDLE, const D3DDDIARG_SETVIDEOPROCESSRENDERTARGET*), RecordCopy)               \
  X(81, pfnVideoProcessBlt, (HANDLE, const D3DDDIARG_VIDEOPROCESSBLT*), Plain)                                            \
  X(82, pfnCreateExtensionDevice, (HANDLE, D3DDDIARG_CREATEEXTENSIONDEVICE*), Plain)                                      \
  X(83, pfnDestroyExtensionDevice, (HANDLE, HANDLE), Plain)                                                               \
  X(84, pfnExtensionExecute, (HANDLE, const D3DDDIARG_EXTENSIONEXECUTE*), Plain)                                          \
  X(85, pfnCreateOverlay, (HANDLE, D3DDDIARG_CREATEOVERLAY*), Plain)                                                      \
  X(86, pfnUpdateOverlay, (HANDLE, const D3DDDIARG_UPDATEOVERLAY*), Plain)                                                \
  X(87, pfnFlipOverlay, (HANDLE, const D3DDDIARG_FLIPOVERLAY*), Plain)                                                    \
  X(88, pfnGetOverlayColorControls, (HANDLE, D3DDDIARG_GETOVERLAYCOLORCONTROLS*), Plain)                                  \
  X(89, pfnSetOverlayColorControls, (HANDLE, const D3DDDIARG_SETOVERLAYCOLORCONTROLS*), Plain)                            \
  X(90, pfnDestroyOverlay, (HANDLE, const D3DDDIARG_DESTROYOVERLAY*), Plain)                                              \
  X(91, pfnDestroyDevice, (HANDLE), Custom<&DestroyProxyDevice>)                                                          \
  X(92, pfnQueryResourceResidency, (HANDLE, const D3DDDIARG_QUERYRESOURCERESIDENCY*), Plain)                              \
  X(93, pfnOpenResource, (HANDLE, D3DDDIARG_OPENRESOURCE*), Custom<&ForwardOpenResource>)                                 \
  X(94, pfnGetCaptureAllocationHandle, (HANDLE, D3DDDIARG_GETCAPTUREALLOCATIONHANDLE*), Plain)                            \
  X(95, pfnCaptureToSysMem, (HANDLE, const D3DDDIARG_CAPTURETOSYSMEM*), Plain)                                            \
  X(96, pfnLockAsync, (HANDLE, D3DDDIARG_LOCKASYNC*), NeverPublished)                                                     \
  X(97, pfnUnlockAsync, (HANDLE, const D3DDDIARG_UNLOCKASYNC*), NeverPublished)                                           \
  X(98, pfnRename, (HANDLE, const D3DDDIARG_RENAME*), NeverPublished)                                                     \
  X(99, pfnCreateVideoProcessor, (HANDLE, D3DDDIARG_DXVAHD_CREATEVIDEOPROCESSOR*), Plain)                                 \
  X(100, pfnSetVideoProcessBltState, (HANDLE, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSBLTSTATE*), Plain)                    \
  X(101, pfnGetVideoProcessBltStatePrivate, (HANDLE, D3DDDIARG_DXVAHD_GETVIDEOPROCESSBLTSTATEPRIVATE*), Plain)            \
  X(102, pfnSetVideoProcessStreamState, (HANDLE, const D3DDDIARG_DXVAHD_SETVIDEOPROCESSSTREAMSTATE*), Plain)              \
  X(103, pfnGetVideoProcessStreamStatePrivate, (HANDLE, D3DDDIARG_DXVAHD_GETVIDEOPROCESSSTREAMSTATEPRIVATE*), Plain)      \
  X(104, pfnVideoProcessBltHD, (HANDLE, const D3DDDIARG_DXVAHD_VIDEOPROCESSBLTHD*), Plain)                                \
  X(105, pfnDestroyVideoProcessor, (HANDLE, HANDLE), Plain)                                                               \
  X(106, pfnCreateAuthenticatedChannel, (HANDLE, D3DDDIARG_CREATEAUTHENTICATEDCHANNEL*), Plain)                           \
  X(107, pfnAuthenticatedChannelKeyExchange, (HANDLE, D3DDDIARG_AUTHENTICATEDCHANNELKEYEXCHANGE*), Plain)                 \
  X(108, pfnQueryAuthenticatedChannel, (HANDLE, const D3DDDIARG_QUERYAUTHENTICATEDCHANNEL*), Plain)                       \
  X(109, pfnConfigureAuthenticatedChannel, (HANDLE, const D3DDDIARG_CONFIGUREAUTHENTICATEDCHANNEL*), Plain)               \
  X(110, pfnDestroyAuthenticatedChannel, (HANDLE, const D3DDDIARG_DESTROYAUTHENTICATEDCHANNEL*), Plain)                   \
  X(111, pfnCreateCryptoSession, (HANDLE, D3DDDIARG_CREATECRYPTOSESSION*), Plain)                                         \
  X(112, pfnCryptoSessionKeyExchange, (HANDLE, D3DDDIARG_CRYPTOSESSIONKEYEXCHANGE*), Plain)                               \
  X(113, pfnDestroyCryptoSession, (HANDLE, const D3DDDIARG_DESTROYCRYPTOSESSION*), Plain)                                 \
  X(114, pfnEncryptionBlt, (HANDLE, const D3DDDIARG_ENCRYPTIONBLT*), Plain)                                               \
  X(115, pfnGetPitch, (HANDLE, D3DDDIARG_GETPITCH*), Plain)                                                               \
  X(116, pfnStartSessionKeyRefresh, (HANDLE, const D3DDDIARG_STARTSESSIONKEYREFRESH*), Plain)                             \
  X(117, pfnFinishSessionKeyRefresh, (HANDLE, const D3DDDIARG_FINISHSESSIONKEYREFRESH*), Plain)                           \
  X(118, pfnGetEncryptionBltKey, (HANDLE, const D3DDDIARG_GETENCRYPTIONBLTKEY*), Plain)                                   \
  X(119, pfnDecryptionBlt, (HANDLE, const D3DDDIARG_DECRYPTIONBLT*), Plain)                                               \
  X(120, pfnResolveSharedResource, (HANDLE, const D3DDDIARG_RESOLVESHAREDRESOURCE*), Plain)

// The slots run from 0 to 120, so this must be one more than the last slot in the list. Adding a
// row means raising this number and the two byte sizes in the last check below.
constexpr u32 kDeviceFuncCount = 121;
// Covers slots 0 to 98 and so ends with pfnRename. A table of this length takes 792 bytes on
// 64-bit and 396 on 32-bit, while sizeof(D3DDDI_DEVICEFUNCS) is that of all 121 entries; copying
// by sizeof into the shorter table would write past its end.
constexpr u32 kVistaDeviceFuncCount = 99;

// The table of function pointers, generated from the list. Row 41, for example, becomes a member
// pfnFlush that points to a function taking one HANDLE and returning HRESULT. Members are laid out
// in the order of the rows, since the slot number isn't used here.
struct D3DDDI_DEVICEFUNCS {
// The prototype arrives with its own parentheses, which keep its commas from splitting it into
// several macro arguments and let it serve directly as the parameter list. The rule is dropped, so
// names such as ForwardCreateResource need no declaration for this expansion.
#define UMDMUX_FUNC_MEMBER(slot, member, prototype, rule) HRESULT(UMDMUX_APIENTRY* member) prototype;
  UMDMUX_DEVICE_FUNCS(UMDMUX_FUNC_MEMBER)
#undef UMDMUX_FUNC_MEMBER
};
// Ties the written slot number to the real position. For pfnLock in slot 35 the offset must be 35
// * 8 = 280 on 64-bit and 35 * 4 = 140 on 32-bit. Two exchanged rows, a missing row or a repeated
// number stops the build, and #member puts the name of the entry in the message.
#define UMDMUX_FUNC_OFFSET(slot, member, prototype, rule) \
  static_assert(offsetof(D3DDDI_DEVICEFUNCS, member) == Abi(8, 4) * (slot), #member);
// These checks prove each listed position but can't notice rows missing at the end of the list.
// The size check after them does: 121 pointers make 968 or 484 bytes.
UMDMUX_DEVICE_FUNCS(UMDMUX_FUNC_OFFSET)
#undef UMDMUX_FUNC_OFFSET
static_assert(sizeof(D3DDDI_DEVICEFUNCS) == Abi(968, 484) && alignof(D3DDDI_DEVICEFUNCS) == Abi(8, 4), "");

}  // namespace umdmux
