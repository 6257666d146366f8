// What the caller of each device function and the driver behind it must see,
// written by hand from the interface's description of the 143 device
// functions and the 65 device callbacks and from the layout sheets, never
// from the lists that make the forwarders. Both suites walk the real tables
// against these rows; a rule or a size that the product's list gets wrong
// shows as a difference here.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "peers/fake_vendor.h"

namespace umdmux {
namespace peers {
namespace slots {

// A byte count or offset of a record in both layouts; the build's pointer
// size picks one.
struct Bytes {
  u32 x64, x86;
  constexpr u32 Here() const { return sizeof(void*) == 8 ? x64 : x86; }
};

enum class Passing {
  kPlain,           // every argument as received: the driver works on the caller's memory
  kCopy,            // the driver gets a private copy of the first `copy` bytes of the record
  kPolicy,          // resource tracking or destruction: the caller's own record or handle
  kNeverPublished,  // the caller finds null, whatever the driver supplied
};

struct ExpectedSlot {
  u32 slot;
  const char* name;
  Passing passing;
  u32 args;    // arguments after the device handle
  Bytes copy;  // kCopy only: bytes of the record that reach the driver, at the newest level
  u32 from;    // the interface level whose table first has it
  bool returnsNothing;
};

// X(slot, member, passing, arguments after the device handle, x64 copy, x86
// copy, the interface level it comes with, what it returns)
#define UMDMUX_EXPECTED_DEVICE_SLOTS(X)                                          \
  X(0, pfnSetRenderState, kPlain, 1, 0, 0, 0x000C, HRESULT)                      \
  X(1, pfnUpdateWInfo, kPlain, 1, 0, 0, 0x000C, HRESULT)                         \
  X(2, pfnValidateDevice, kPlain, 1, 0, 0, 0x000C, HRESULT)                      \
  X(3, pfnSetTextureStageState, kPlain, 1, 0, 0, 0x000C, HRESULT)                \
  X(4, pfnSetTexture, kPlain, 2, 0, 0, 0x000C, HRESULT)                          \
  X(5, pfnSetPixelShader, kPlain, 1, 0, 0, 0x000C, HRESULT)                      \
  X(6, pfnSetPixelShaderConst, kPlain, 2, 0, 0, 0x000C, HRESULT)                 \
  X(7, pfnSetStreamSourceUm, kPlain, 2, 0, 0, 0x000C, HRESULT)                   \
  X(8, pfnSetIndices, kCopy, 1, 16, 8, 0x000C, HRESULT)                          \
  X(9, pfnSetIndicesUm, kPlain, 2, 0, 0, 0x000C, HRESULT)                        \
  X(10, pfnDrawPrimitive, kPlain, 2, 0, 0, 0x000C, HRESULT)                      \
  X(11, pfnDrawIndexedPrimitive, kPlain, 1, 0, 0, 0x000C, HRESULT)               \
  X(12, pfnDrawRectPatch, kPlain, 3, 0, 0, 0x000C, HRESULT)                      \
  X(13, pfnDrawTriPatch, kPlain, 3, 0, 0, 0x000C, HRESULT)                       \
  X(14, pfnDrawPrimitive2, kPlain, 1, 0, 0, 0x000C, HRESULT)                     \
  X(15, pfnDrawIndexedPrimitive2, kPlain, 4, 0, 0, 0x000C, HRESULT)              \
  X(16, pfnVolBlt, kCopy, 1, 56, 44, 0x000C, HRESULT)                            \
  X(17, pfnBufBlt, kCopy, 1, 32, 20, 0x000C, HRESULT)                            \
  X(18, pfnTexBlt, kCopy, 1, 48, 36, 0x000C, HRESULT)                            \
  X(19, pfnStateSet, kPlain, 1, 0, 0, 0x000C, HRESULT)                           \
  X(20, pfnSetPriority, kCopy, 1, 16, 8, 0x000C, HRESULT)                        \
  X(21, pfnClear, kPlain, 3, 0, 0, 0x000C, HRESULT)                              \
  X(22, pfnUpdatePalette, kPlain, 2, 0, 0, 0x000C, HRESULT)                      \
  X(23, pfnSetPalette, kCopy, 1, 16, 12, 0x000C, HRESULT)                        \
  X(24, pfnSetVertexShaderConst, kPlain, 2, 0, 0, 0x000C, HRESULT)               \
  X(25, pfnMultiplyTransform, kPlain, 1, 0, 0, 0x000C, HRESULT)                  \
  X(26, pfnSetTransform, kPlain, 1, 0, 0, 0x000C, HRESULT)                       \
  X(27, pfnSetViewport, kPlain, 1, 0, 0, 0x000C, HRESULT)                        \
  X(28, pfnSetZRange, kPlain, 1, 0, 0, 0x000C, HRESULT)                          \
  X(29, pfnSetMaterial, kPlain, 1, 0, 0, 0x000C, HRESULT)                        \
  X(30, pfnSetLight, kPlain, 2, 0, 0, 0x000C, HRESULT)                           \
  X(31, pfnCreateLight, kPlain, 1, 0, 0, 0x000C, HRESULT)                        \
  X(32, pfnDestroyLight, kPlain, 1, 0, 0, 0x000C, HRESULT)                       \
  X(33, pfnSetClipPlane, kPlain, 1, 0, 0, 0x000C, HRESULT)                       \
  X(34, pfnGetInfo, kPlain, 3, 0, 0, 0x000C, HRESULT)                            \
  X(35, pfnLock, kCopy, 1, 64, 48, 0x000C, HRESULT)                              \
  X(36, pfnUnlock, kCopy, 1, 16, 12, 0x000C, HRESULT)                            \
  X(37, pfnCreateResource, kPolicy, 1, 0, 0, 0x000C, HRESULT)                    \
  X(38, pfnDestroyResource, kPolicy, 1, 0, 0, 0x000C, HRESULT)                   \
  X(39, pfnSetDisplayMode, kCopy, 1, 16, 8, 0x000C, HRESULT)                     \
  X(40, pfnPresent, kCopy, 1, 40, 24, 0x000C, HRESULT)                           \
  X(41, pfnFlush, kPlain, 0, 0, 0, 0x000C, HRESULT)                              \
  X(42, pfnCreateVertexShaderFunc, kPlain, 2, 0, 0, 0x000C, HRESULT)             \
  X(43, pfnDeleteVertexShaderFunc, kPlain, 1, 0, 0, 0x000C, HRESULT)             \
  X(44, pfnSetVertexShaderFunc, kPlain, 1, 0, 0, 0x000C, HRESULT)                \
  X(45, pfnCreateVertexShaderDecl, kPlain, 2, 0, 0, 0x000C, HRESULT)             \
  X(46, pfnDeleteVertexShaderDecl, kPlain, 1, 0, 0, 0x000C, HRESULT)             \
  X(47, pfnSetVertexShaderDecl, kPlain, 1, 0, 0, 0x000C, HRESULT)                \
  X(48, pfnSetVertexShaderConstI, kPlain, 2, 0, 0, 0x000C, HRESULT)              \
  X(49, pfnSetVertexShaderConstB, kPlain, 2, 0, 0, 0x000C, HRESULT)              \
  X(50, pfnSetScissorRect, kPlain, 1, 0, 0, 0x000C, HRESULT)                     \
  X(51, pfnSetStreamSource, kCopy, 1, 24, 16, 0x000C, HRESULT)                   \
  X(52, pfnSetStreamSourceFreq, kPlain, 1, 0, 0, 0x000C, HRESULT)                \
  X(53, pfnSetConvolutionKernelMono, kPlain, 1, 0, 0, 0x000C, HRESULT)           \
  X(54, pfnComposeRects, kCopy, 1, 72, 40, 0x000C, HRESULT)                      \
  X(55, pfnBlt, kCopy, 1, 72, 56, 0x000C, HRESULT)                               \
  X(56, pfnColorFill, kCopy, 1, 40, 32, 0x000C, HRESULT)                         \
  X(57, pfnDepthFill, kCopy, 1, 32, 28, 0x000C, HRESULT)                         \
  X(58, pfnCreateQuery, kPlain, 1, 0, 0, 0x000C, HRESULT)                        \
  X(59, pfnDestroyQuery, kPlain, 1, 0, 0, 0x000C, HRESULT)                       \
  X(60, pfnIssueQuery, kPlain, 1, 0, 0, 0x000C, HRESULT)                         \
  X(61, pfnGetQueryData, kPlain, 1, 0, 0, 0x000C, HRESULT)                       \
  X(62, pfnSetRenderTarget, kCopy, 1, 24, 12, 0x000C, HRESULT)                   \
  X(63, pfnSetDepthStencil, kCopy, 1, 8, 4, 0x000C, HRESULT)                     \
  X(64, pfnGenerateMipSubLevels, kCopy, 1, 16, 8, 0x000C, HRESULT)               \
  X(65, pfnSetPixelShaderConstI, kPlain, 2, 0, 0, 0x000C, HRESULT)               \
  X(66, pfnSetPixelShaderConstB, kPlain, 2, 0, 0, 0x000C, HRESULT)               \
  X(67, pfnCreatePixelShader, kPlain, 2, 0, 0, 0x000C, HRESULT)                  \
  X(68, pfnDeletePixelShader, kPlain, 1, 0, 0, 0x000C, HRESULT)                  \
  X(69, pfnCreateDecodeDevice, kPlain, 1, 0, 0, 0x000C, HRESULT)                 \
  X(70, pfnDestroyDecodeDevice, kPlain, 1, 0, 0, 0x000C, HRESULT)                \
  X(71, pfnSetDecodeRenderTarget, kCopy, 1, 24, 12, 0x000C, HRESULT)             \
  X(72, pfnDecodeBeginFrame, kPlain, 1, 0, 0, 0x000C, HRESULT)                   \
  X(73, pfnDecodeEndFrame, kPlain, 1, 0, 0, 0x000C, HRESULT)                     \
  X(74, pfnDecodeExecute, kCopy, 1, 24, 12, 0x000C, HRESULT)                     \
  X(75, pfnDecodeExtensionExecute, kCopy, 1, 48, 24, 0x000C, HRESULT)            \
  X(76, pfnCreateVideoProcessDevice, kPlain, 1, 0, 0, 0x000C, HRESULT)           \
  X(77, pfnDestroyVideoProcessDevice, kPlain, 1, 0, 0, 0x000C, HRESULT)          \
  X(78, pfnVideoProcessBeginFrame, kPlain, 1, 0, 0, 0x000C, HRESULT)             \
  X(79, pfnVideoProcessEndFrame, kPlain, 1, 0, 0, 0x000C, HRESULT)               \
  X(80, pfnSetVideoProcessRenderTarget, kCopy, 1, 24, 12, 0x000C, HRESULT)       \
  X(81, pfnVideoProcessBlt, kPlain, 1, 0, 0, 0x000C, HRESULT)                    \
  X(82, pfnCreateExtensionDevice, kPlain, 1, 0, 0, 0x000C, HRESULT)              \
  X(83, pfnDestroyExtensionDevice, kPlain, 1, 0, 0, 0x000C, HRESULT)             \
  X(84, pfnExtensionExecute, kPlain, 1, 0, 0, 0x000C, HRESULT)                   \
  X(85, pfnCreateOverlay, kPlain, 1, 0, 0, 0x000C, HRESULT)                      \
  X(86, pfnUpdateOverlay, kPlain, 1, 0, 0, 0x000C, HRESULT)                      \
  X(87, pfnFlipOverlay, kPlain, 1, 0, 0, 0x000C, HRESULT)                        \
  X(88, pfnGetOverlayColorControls, kPlain, 1, 0, 0, 0x000C, HRESULT)            \
  X(89, pfnSetOverlayColorControls, kPlain, 1, 0, 0, 0x000C, HRESULT)            \
  X(90, pfnDestroyOverlay, kPlain, 1, 0, 0, 0x000C, HRESULT)                     \
  X(91, pfnDestroyDevice, kPolicy, 0, 0, 0, 0x000C, HRESULT)                     \
  X(92, pfnQueryResourceResidency, kPlain, 1, 0, 0, 0x000C, HRESULT)             \
  X(93, pfnOpenResource, kPolicy, 1, 0, 0, 0x000C, HRESULT)                      \
  X(94, pfnGetCaptureAllocationHandle, kPlain, 1, 0, 0, 0x000C, HRESULT)         \
  X(95, pfnCaptureToSysMem, kPlain, 1, 0, 0, 0x000C, HRESULT)                    \
  X(96, pfnLockAsync, kNeverPublished, 1, 0, 0, 0x000C, HRESULT)                 \
  X(97, pfnUnlockAsync, kNeverPublished, 1, 0, 0, 0x000C, HRESULT)               \
  X(98, pfnRename, kNeverPublished, 1, 0, 0, 0x000C, HRESULT)                    \
  X(99, pfnCreateVideoProcessor, kPlain, 1, 0, 0, 0x2003, HRESULT)               \
  X(100, pfnSetVideoProcessBltState, kPlain, 1, 0, 0, 0x2003, HRESULT)           \
  X(101, pfnGetVideoProcessBltStatePrivate, kPlain, 1, 0, 0, 0x2003, HRESULT)    \
  X(102, pfnSetVideoProcessStreamState, kPlain, 1, 0, 0, 0x2003, HRESULT)        \
  X(103, pfnGetVideoProcessStreamStatePrivate, kPlain, 1, 0, 0, 0x2003, HRESULT) \
  X(104, pfnVideoProcessBltHD, kPlain, 1, 0, 0, 0x2003, HRESULT)                 \
  X(105, pfnDestroyVideoProcessor, kPlain, 1, 0, 0, 0x2003, HRESULT)             \
  X(106, pfnCreateAuthenticatedChannel, kPlain, 1, 0, 0, 0x2003, HRESULT)        \
  X(107, pfnAuthenticatedChannelKeyExchange, kPlain, 1, 0, 0, 0x2003, HRESULT)   \
  X(108, pfnQueryAuthenticatedChannel, kPlain, 1, 0, 0, 0x2003, HRESULT)         \
  X(109, pfnConfigureAuthenticatedChannel, kPlain, 1, 0, 0, 0x2003, HRESULT)     \
  X(110, pfnDestroyAuthenticatedChannel, kPlain, 1, 0, 0, 0x2003, HRESULT)       \
  X(111, pfnCreateCryptoSession, kPlain, 1, 0, 0, 0x2003, HRESULT)               \
  X(112, pfnCryptoSessionKeyExchange, kPlain, 1, 0, 0, 0x2003, HRESULT)          \
  X(113, pfnDestroyCryptoSession, kPlain, 1, 0, 0, 0x2003, HRESULT)              \
  X(114, pfnEncryptionBlt, kPlain, 1, 0, 0, 0x2003, HRESULT)                     \
  X(115, pfnGetPitch, kPlain, 1, 0, 0, 0x2003, HRESULT)                          \
  X(116, pfnStartSessionKeyRefresh, kPlain, 1, 0, 0, 0x2003, HRESULT)            \
  X(117, pfnFinishSessionKeyRefresh, kPlain, 1, 0, 0, 0x2003, HRESULT)           \
  X(118, pfnGetEncryptionBltKey, kPlain, 1, 0, 0, 0x2003, HRESULT)               \
  X(119, pfnDecryptionBlt, kPlain, 1, 0, 0, 0x2003, HRESULT)                     \
  X(120, pfnResolveSharedResource, kPlain, 1, 0, 0, 0x2003, HRESULT)             \
  X(121, pfnVolBlt1, kCopy, 1, 56, 48, 0x3004, HRESULT)                          \
  X(122, pfnBufBlt1, kCopy, 1, 32, 24, 0x3004, HRESULT)                          \
  X(123, pfnTexBlt1, kCopy, 1, 48, 40, 0x3004, HRESULT)                          \
  X(124, pfnDiscard, kPlain, 1, 0, 0, 0x3004, HRESULT)                           \
  X(125, pfnOfferResources, kPlain, 1, 0, 0, 0x3004, HRESULT)                    \
  X(126, pfnReclaimResources, kPlain, 1, 0, 0, 0x3004, HRESULT)                  \
  X(127, pfnCheckDirectFlipSupport, kPlain, 1, 0, 0, 0x3004, HRESULT)            \
  X(128, pfnCreateResource2, kPolicy, 1, 0, 0, 0x3004, HRESULT)                  \
  X(129, pfnCheckMultiPlaneOverlaySupport, kPlain, 1, 0, 0, 0x3004, HRESULT)     \
  X(130, pfnPresentMultiPlaneOverlay, kCopy, 1, 32, 24, 0x3004, HRESULT)         \
  X(131, pfnReserved1, kNeverPublished, 0, 0, 0, 0x4002, void)                   \
  X(132, pfnFlush1, kPlain, 1, 0, 0, 0x4002, HRESULT)                            \
  X(133, pfnCheckCounterInfo, kPlain, 1, 0, 0, 0x4002, void)                     \
  X(134, pfnCheckCounter, kPlain, 9, 0, 0, 0x4002, HRESULT)                      \
  X(135, pfnUpdateSubresourceUP, kPlain, 1, 0, 0, 0x4002, HRESULT)               \
  X(136, pfnPresent1, kCopy, 1, 56, 40, 0x4002, HRESULT)                         \
  X(137, pfnCheckPresentDurationSupport, kPlain, 1, 0, 0, 0x4002, HRESULT)       \
  X(138, pfnSetMarker, kPlain, 0, 0, 0, 0x4002, HRESULT)                         \
  X(139, pfnSetMarkerMode, kPlain, 2, 0, 0, 0x4002, HRESULT)                     \
  X(140, pfnTrimResidencySet, kPlain, 1, 0, 0, 0x5002, HRESULT)                  \
  X(141, pfnAcquireResource, kPlain, 1, 0, 0, 0x6001, void)                      \
  X(142, pfnReleaseResource, kPlain, 1, 0, 0, 0x6001, void)

constexpr ExpectedSlot kExpectedSlots[] = {
#define UMDMUX_EXPECTED_SLOT(slot, member, passing, args, x64, x86, from, returns) \
  {slot, #member, Passing::passing, args, {x64, x86}, from, std::is_void_v<returns>},
    UMDMUX_EXPECTED_DEVICE_SLOTS(UMDMUX_EXPECTED_SLOT)
#undef UMDMUX_EXPECTED_SLOT
};
static_assert(sizeof kExpectedSlots / sizeof kExpectedSlots[0] == 143, "one row per device function");
constexpr bool SlotsInOrder() {
  for (u32 k = 0; k < sizeof kExpectedSlots / sizeof kExpectedSlots[0]; ++k)
    if (kExpectedSlots[k].slot != k) return false;
  return true;
}
static_assert(SlotsInOrder(), "row k is slot k");

// The table's width for a runtime of the Vista interface and beyond it.
constexpr u32 kVistaInterfaceVersion = 12;
constexpr u32 kVistaSlotCount = 99;
constexpr u32 kSlotCount = 121;

// The table's width is the adapter's: the runtime's version at OpenAdapter
// decides it, whatever the creation record's own Version says.
struct WidthCase {
  u32 openVersion;    // D3DDDIARG_OPENADAPTER.Version
  u32 recordVersion;  // D3DDDIARG_CREATEDEVICE.Version
  u32 count;          // slots read and rewritten
};
constexpr WidthCase kWidthCases[] = {
    {kVistaInterfaceVersion, 0x2003, kVistaSlotCount},     {0x2003, kVistaInterfaceVersion, kSlotCount},
    {kVistaInterfaceVersion + 1, 0, kSlotCount},           {0, kVistaInterfaceVersion + 1, kVistaSlotCount},
    {0xFFFFFFFFu, kVistaInterfaceVersion, kSlotCount},
};

// Fields of a copied record that come back to the caller after the call,
// whatever the driver returned.
struct CopyBack {
  u32 slot;
  const char* field;
  Bytes offset, size;
};
constexpr CopyBack kCopyBacks[] = {
    {35, "pSurfData", {40, 32}, {8, 4}},
    {35, "Pitch", {48, 36}, {4, 4}},
    {35, "SlicePitch", {52, 40}, {4, 4}},
    {136, "BackBufferMultiplicity", {52, 36}, {4, 4}},  // from WDDM 2.1.2, where the field is
};

// Records that grew with the interface: the bytes a caller of a level before
// `from` hands over; a field that comes with `from` is copied back only from
// that level on.
struct GrownRecord {
  u32 slot;
  const char* record;
  u32 from;
  Bytes before;
};
constexpr GrownRecord kGrownRecords[] = {
    {130, "D3DDDIARG_PRESENTMULTIPLANEOVERLAY", 0x4002, {24, 20}},
    {136, "D3DDDIARG_PRESENT1", 0x6001, {56, 36}},
};

// Arrays of a copied record that the driver gets as a copy of their own.
struct ArrayDuplicate {
  u32 slot;
  const char* name;
  Bytes countAt;    // u32 element count
  Bytes pointerAt;  // the array
  Bytes element;    // bytes per element
};
constexpr ArrayDuplicate kArrayDuplicates[] = {
    {74, "pfnDecodeExecute", {8, 4}, {16, 8}, {56, 48}},
    {75, "pfnDecodeExtensionExecute", {32, 16}, {40, 20}, {24, 16}},
};

// The rows of one slot, by slot number.
constexpr const ExpectedSlot& Expected(u32 slot) { return kExpectedSlots[slot]; }
constexpr u32 kNewestLevel = 0x11000;
inline const GrownRecord* GrownOf(u32 slot) {
  for (const GrownRecord& g : kGrownRecords)
    if (g.slot == slot) return &g;
  return nullptr;
}
// The bytes of slot's record a copy carries for a device of `level`.
inline u32 CopyBytes(u32 slot, u32 level = kNewestLevel) {
  const GrownRecord* g = GrownOf(slot);
  return g && level < g->from ? g->before.Here() : Expected(slot).copy.Here();
}
inline bool CopiedBack(u32 slot, u32 offset, u32 level = kNewestLevel) {
  const GrownRecord* g = GrownOf(slot);
  if (g && level < g->from) return false;
  for (const CopyBack& c : kCopyBacks)
    if (c.slot == slot && offset >= c.offset.Here() && offset < c.offset.Here() + c.size.Here()) return true;
  return false;
}
inline const ArrayDuplicate* ArrayOf(u32 slot) {
  for (const ArrayDuplicate& a : kArrayDuplicates)
    if (a.slot == slot) return &a;
  return nullptr;
}

// What the runner of an entry that returns nothing answers.
constexpr HRESULT kNoResult = static_cast<HRESULT>(0x8BADF00Du);

// Calls entry Member of a function table: a first pointer argument is
// `record`, every other argument names slot and position; `passed` receives
// the bits of every argument as sent.
template <auto Member>
struct Invoke;
template <typename R, typename... Args, R (UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...)>
struct Invoke<Member> {
  static constexpr u32 kArgs = sizeof...(Args);
  using Returns = R;
  template <typename T>
  static T Arg(u32 slot, u32 i, void* record) {
    if constexpr (std::is_pointer_v<T>) {
      return i == 0 ? static_cast<T>(record) : reinterpret_cast<T>(static_cast<std::uintptr_t>(0x1000 * slot + i));
    } else {
      return static_cast<T>(0x70000000u + 0x100 * slot + i);
    }
  }
  template <std::size_t... I>
  static HRESULT Call(const D3DDDI_DEVICEFUNCS& table, HANDLE device, [[maybe_unused]] u32 slot,
                      [[maybe_unused]] void* record, std::vector<u64>* passed, std::index_sequence<I...>) {
    (passed->push_back(ArgBits(Arg<Args>(slot, static_cast<u32>(I), record))), ...);
    if constexpr (std::is_void_v<R>) {
      (table.*Member)(device, Arg<Args>(slot, static_cast<u32>(I), record)...);
      return kNoResult;
    } else {
      return (table.*Member)(device, Arg<Args>(slot, static_cast<u32>(I), record)...);
    }
  }
  static HRESULT Run(const D3DDDI_DEVICEFUNCS& table, HANDLE device, u32 slot, void* record, std::vector<u64>* passed) {
    return Call(table, device, slot, record, passed, std::index_sequence_for<Args...>{});
  }
};

// The record's members stand where the rows say, with the argument counts
// they give.
#define UMDMUX_EXPECTED_PLACE(slot, member, passing, args, x64, x86, from, returns)              \
  static_assert(offsetof(D3DDDI_DEVICEFUNCS, member) == sizeof(void*) * (slot), #member);        \
  static_assert(Invoke<&D3DDDI_DEVICEFUNCS::member>::kArgs == (args), #member " argument count"); \
  static_assert(std::is_same_v<Invoke<&D3DDDI_DEVICEFUNCS::member>::Returns, returns>, #member " result");
UMDMUX_EXPECTED_DEVICE_SLOTS(UMDMUX_EXPECTED_PLACE)
#undef UMDMUX_EXPECTED_PLACE

using Runner = HRESULT (*)(const D3DDDI_DEVICEFUNCS&, HANDLE, u32, void*, std::vector<u64>*);
constexpr Runner kSlotRunners[] = {
#define UMDMUX_SLOT_RUNNER(slot, member, passing, args, x64, x86, from, returns) &Invoke<&D3DDDI_DEVICEFUNCS::member>::Run,
    UMDMUX_EXPECTED_DEVICE_SLOTS(UMDMUX_SLOT_RUNNER)
#undef UMDMUX_SLOT_RUNNER
};

// The device callbacks the driver makes.
enum class Handling {
  kPlain,           // the runtime gets the driver's own record, with the runtime's device handle
  kRecordCopy,      // the runtime gets a copy of the whole record
  kTrailer,         // a copy whose private data carries the GPU's allocation trailer
  kRoutingHeader,   // the escape: a copy whose private data follows a routing header
  kEngineAffinity,  // the driver's own record, its EngineAffinity set for GPUs above 0
};

struct ExpectedCallback {
  u32 entry;
  const char* name;
  Handling handling;
  Bytes record;       // bytes of the record, where the runtime gets a copy
  Bytes dataPointer;  // kTrailer, kRoutingHeader: the private data's pointer ...
  Bytes dataSize;     // ... and its u32 size
  u32 from;           // the interface level whose table first has it
};

// X(entry, member, handling, record bytes x64/x86, data pointer x64/x86, data size x64/x86, the interface
// level it comes with)
#define UMDMUX_EXPECTED_DEVICE_CALLBACKS(X)                                         \
  X(0, pfnAllocateCb, kTrailer, 40, 24, 0, 0, 8, 4, 0x000C)                         \
  X(1, pfnDeallocateCb, kRecordCopy, 24, 12, 0, 0, 0, 0, 0x000C)                    \
  X(2, pfnSetPriorityCb, kRecordCopy, 32, 16, 0, 0, 0, 0, 0x000C)                   \
  X(3, pfnQueryResidencyCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                       \
  X(4, pfnSetDisplayModeCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                       \
  X(5, pfnPresentCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                              \
  X(6, pfnRenderCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                               \
  X(7, pfnLockCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                                 \
  X(8, pfnUnlockCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                               \
  X(9, pfnEscapeCb, kRoutingHeader, 40, 20, 16, 8, 24, 12, 0x000C)                  \
  X(10, pfnCreateOverlayCb, kTrailer, 72, 52, 48, 40, 56, 44, 0x000C)               \
  X(11, pfnUpdateOverlayCb, kTrailer, 64, 48, 48, 40, 56, 44, 0x000C)               \
  X(12, pfnFlipOverlayCb, kTrailer, 24, 16, 8, 8, 16, 12, 0x000C)                   \
  X(13, pfnDestroyOverlayCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                      \
  X(14, pfnCreateContextCb, kEngineAffinity, 0, 0, 0, 0, 0, 0, 0x000C)              \
  X(15, pfnDestroyContextCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                      \
  X(16, pfnCreateSynchronizationObjectCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)         \
  X(17, pfnDestroySynchronizationObjectCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)        \
  X(18, pfnWaitForSynchronizationObjectCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)        \
  X(19, pfnSignalSynchronizationObjectCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)         \
  X(20, pfnSetAsyncCallbacksCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)                   \
  X(21, pfnSetDisplayPrivateDriverFormatCb, kPlain, 0, 0, 0, 0, 0, 0, 0x000C)       \
  X(22, pfnOfferAllocationsCb, kPlain, 0, 0, 0, 0, 0, 0, 0x3004)                    \
  X(23, pfnReclaimAllocationsCb, kPlain, 0, 0, 0, 0, 0, 0, 0x3004)                  \
  X(24, pfnCreateSynchronizationObject2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x3004)        \
  X(25, pfnWaitForSynchronizationObject2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x3004)       \
  X(26, pfnSignalSynchronizationObject2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x3004)        \
  X(27, pfnPresentMultiPlaneOverlayCb, kPlain, 0, 0, 0, 0, 0, 0, 0x3004)            \
  X(28, pfnLogUMDMarkerCb, kPlain, 0, 0, 0, 0, 0, 0, 0x4002)                        \
  X(29, pfnMakeResidentCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                        \
  X(30, pfnEvictCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                               \
  X(31, pfnWaitForSynchronizationObjectFromCpuCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002) \
  X(32, pfnSignalSynchronizationObjectFromCpuCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)  \
  X(33, pfnWaitForSynchronizationObjectFromGpuCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002) \
  X(34, pfnSignalSynchronizationObjectFromGpuCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)  \
  X(35, pfnCreatePagingQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                   \
  X(36, pfnDestroyPagingQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                  \
  X(37, pfnLock2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                               \
  X(38, pfnUnlock2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                             \
  X(39, pfnInvalidateCacheCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                     \
  X(40, pfnReserveGpuVirtualAddressCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)            \
  X(41, pfnMapGpuVirtualAddressCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                \
  X(42, pfnFreeGpuVirtualAddressCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)               \
  X(43, pfnUpdateGpuVirtualAddressCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)             \
  X(44, pfnCreateContextVirtualCb, kEngineAffinity, 0, 0, 0, 0, 0, 0, 0x5002)       \
  X(45, pfnSubmitCommandCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                       \
  X(46, pfnDeallocate2Cb, kRecordCopy, 32, 16, 0, 0, 0, 0, 0x5002)                  \
  X(47, pfnSignalSynchronizationObjectFromGpu2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002) \
  X(48, pfnReclaimAllocations2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002)                 \
  X(49, pfnGetResourcePresentPrivateDriverDataCb, kPlain, 0, 0, 0, 0, 0, 0, 0x5002) \
  X(50, pfnUpdateAllocationPropertyCb, kPlain, 0, 0, 0, 0, 0, 0, 0x6000)            \
  X(51, pfnOfferAllocations2Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x6000)                   \
  X(52, pfnReclaimAllocations3Cb, kPlain, 0, 0, 0, 0, 0, 0, 0x6001)                 \
  X(53, pfnAcquireResourceCb, kPlain, 0, 0, 0, 0, 0, 0, 0x6001)                     \
  X(54, pfnReleaseResourceCb, kPlain, 0, 0, 0, 0, 0, 0, 0x6002)                     \
  X(55, pfnCreateHwContextCb, kEngineAffinity, 0, 0, 0, 0, 0, 0, 0x7000)            \
  X(56, pfnDestroyHwContextCb, kPlain, 0, 0, 0, 0, 0, 0, 0x7000)                    \
  X(57, pfnCreateHwQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x7000)                       \
  X(58, pfnDestroyHwQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x7000)                      \
  X(59, pfnSubmitCommandToHwQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x7000)              \
  X(60, pfnSubmitWaitForSyncObjectsToHwQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x7000)   \
  X(61, pfnSubmitSignalSyncObjectsToHwQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x7000)    \
  X(62, pfnSubmitPresentBltToHwQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0x9001)           \
  X(63, pfnSubmitPresentToHwQueueCb, kPlain, 0, 0, 0, 0, 0, 0, 0xA001)              \
  X(64, pfnSubmitHistorySequenceCb, kPlain, 0, 0, 0, 0, 0, 0, 0xB003)

constexpr ExpectedCallback kExpectedCallbacks[] = {
#define UMDMUX_EXPECTED_CALLBACK(entry, member, handling, r64, r86, p64, p86, s64, s86, from) \
  {entry, #member, Handling::handling, {r64, r86}, {p64, p86}, {s64, s86}, from},
    UMDMUX_EXPECTED_DEVICE_CALLBACKS(UMDMUX_EXPECTED_CALLBACK)
#undef UMDMUX_EXPECTED_CALLBACK
};
static_assert(sizeof kExpectedCallbacks / sizeof kExpectedCallbacks[0] == 65, "one row per device callback");
constexpr bool CallbacksInOrder() {
  for (u32 k = 0; k < sizeof kExpectedCallbacks / sizeof kExpectedCallbacks[0]; ++k)
    if (kExpectedCallbacks[k].entry != k) return false;
  return true;
}
static_assert(CallbacksInOrder(), "row k is entry k");

// Fields of the runtime's copy that come back to the driver's record,
// whatever the runtime returned.
struct CallbackCopyBack {
  u32 entry;
  const char* field;
  Bytes offset, size;
};
constexpr CallbackCopyBack kCallbackCopyBacks[] = {
    {0, "hResource", {16, 8}, {8, 4}},
    {0, "hKMResource", {24, 12}, {4, 4}},
    {0, "NumAllocations", {28, 16}, {4, 4}},
    {0, "pAllocationInfo", {32, 20}, {8, 4}},
    {10, "VidPnSourceId", {0, 0}, {4, 4}},
    {10, "OverlayInfo.hAllocation", {8, 4}, {4, 4}},
    {10, "OverlayInfo.DstRect", {12, 8}, {16, 16}},
    {10, "OverlayInfo.SrcRect", {28, 24}, {16, 16}},
    {10, "hKernelOverlay", {64, 48}, {4, 4}},
};
inline bool CallbackCopiedBack(u32 entry, u32 offset) {
  for (const CallbackCopyBack& c : kCallbackCopyBacks)
    if (c.entry == entry && offset >= c.offset.Here() && offset < c.offset.Here() + c.size.Here()) return true;
  return false;
}

// Calls entry Member of a callback table with `record`, or with 1 for the
// one entry that takes a BOOL.
template <auto Member>
struct InvokeCallback;
template <typename Arg, HRESULT (UMDMUX_APIENTRY* D3DDDI_DEVICECALLBACKS::*Member)(HANDLE, Arg)>
struct InvokeCallback<Member> {
  static HRESULT Run(const D3DDDI_DEVICECALLBACKS& table, HANDLE handle, void* record) {
    if constexpr (std::is_pointer_v<Arg>)
      return (table.*Member)(handle, static_cast<Arg>(record));
    else
      return (table.*Member)(handle, 1);
  }
};

#define UMDMUX_EXPECTED_CALLBACK_PLACE(entry, member, handling, r64, r86, p64, p86, s64, s86, from) \
  static_assert(offsetof(D3DDDI_DEVICECALLBACKS, member) == sizeof(void*) * (entry), #member);
UMDMUX_EXPECTED_DEVICE_CALLBACKS(UMDMUX_EXPECTED_CALLBACK_PLACE)
#undef UMDMUX_EXPECTED_CALLBACK_PLACE

using CallbackRunner = HRESULT (*)(const D3DDDI_DEVICECALLBACKS&, HANDLE, void*);
constexpr CallbackRunner kCallbackRunners[] = {
#define UMDMUX_CALLBACK_RUNNER(entry, member, handling, r64, r86, p64, p86, s64, s86, from) \
  &InvokeCallback<&D3DDDI_DEVICECALLBACKS::member>::Run,
    UMDMUX_EXPECTED_DEVICE_CALLBACKS(UMDMUX_CALLBACK_RUNNER)
#undef UMDMUX_CALLBACK_RUNNER
};

constexpr u32 kAllocationTrailerBytes = 64;
constexpr u32 kRoutingHeaderBytes = 76;

}  // namespace slots
}  // namespace peers
}  // namespace umdmux
