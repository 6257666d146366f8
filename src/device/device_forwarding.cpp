// The forwarding entries of the device function table, produced from the
// one list of device functions. Each passes the call to the real driver's
// function of its own slot with the driver's own device handle.
#include <cstring>
#include <type_traits>

#include "adapter/proxy_adapter.h"
#include "device/proxy_device.h"
#include "platform/memory.h"

namespace umdmux {
namespace {

// Every argument goes on exactly as received.
struct Plain {
  template <auto Member, typename... Args>
  static auto Pass(ProxyDevice* device, Args... args) {
    const auto driverFunc = PinnedEntry(device->DriverFuncs.*Member);
    return driverFunc(device->GetDriverDevice(), args...);
  }
};

// The driver works on a private copy of the record; nothing of the copy
// reaches the caller.
struct RecordCopy {
  template <auto Member, typename Record>
  static HRESULT Pass(ProxyDevice* device, const Record* record) {
    HANDLE driverDevice = device->GetDriverDevice();
    const Record copy = *record;
    return (device->DriverFuncs.*Member)(driverDevice, &copy);
  }
};

// A record that grew with the interface: the driver's copy holds the bytes
// a caller of the device's level hands over and zeros after them, so that
// no side reads past what the other wrote; each byte is written once.
template <typename Record>
void CopyAtLevel(const Record* record, u32 level, Record* copy) {
  const std::size_t size = RecordAtLevel<Record>::Size(level);
  std::memcpy(copy, record, size);
  std::memset(reinterpret_cast<u8*>(copy) + size, 0, sizeof(Record) - size);
}

struct LevelRecordCopy {
  template <auto Member, typename Record>
  static HRESULT Pass(ProxyDevice* device, const Record* record) {
    HANDLE driverDevice = device->GetDriverDevice();
    Record copy;
    CopyAtLevel(record, device->Level, &copy);
    return (device->DriverFuncs.*Member)(driverDevice, &copy);
  }
};

// pfnPresent1: a level copy whose BackBufferMultiplicity, the driver's
// output from WDDM 2.1.2 on, comes back to the caller whatever the driver
// returned.
struct Present1Copy {
  template <auto Member>
  static HRESULT Pass(ProxyDevice* device, D3DDDIARG_PRESENT1* present) {
    HANDLE driverDevice = device->GetDriverDevice();
    D3DDDIARG_PRESENT1 copy;
    CopyAtLevel<D3DDDIARG_PRESENT1>(present, device->Level, &copy);
    const HRESULT result = (device->DriverFuncs.*Member)(driverDevice, &copy);
    if (device->Level >= D3D_UMD_INTERFACE_VERSION_WDDM2_1_2) present->BackBufferMultiplicity = copy.BackBufferMultiplicity;
    return result;
  }
};

// A slot the caller's table never holds: it has no forwarding entry.
struct NeverPublished {};

// pfnLock: the lock's outputs come back from the private copy, whatever the
// driver returned.
struct LockCopy {
  template <auto Member>
  static HRESULT Pass(ProxyDevice* device, D3DDDIARG_LOCK* lock) {
    HANDLE driverDevice = device->GetDriverDevice();
    D3DDDIARG_LOCK copy = *lock;
    const HRESULT result = (device->DriverFuncs.*Member)(driverDevice, &copy);
    lock->pSurfData = copy.pSurfData;
    lock->Pitch = copy.Pitch;
    lock->SlicePitch = copy.SlicePitch;
    return result;
  }
};

// A record copy whose array is duplicated too, so that the driver never
// sees the caller's array.
template <typename Record, typename Element, UINT Record::*Count, Element* Record::*Array>
struct ArrayCopy {
  template <auto Member>
  static HRESULT Pass(ProxyDevice* device, const Record* record) {
    HANDLE driverDevice = device->GetDriverDevice();
    Record copy = *record;
    const bool duplicated = copy.*Count > 0 && copy.*Array;
    // In a 32-bit process a count can name more bytes than there are
    // addresses; such an array cannot exist.
    if (duplicated && !ArrayFits(copy.*Count, sizeof(Element))) return E_FAIL;
    const std::size_t bytes = duplicated ? std::size_t{copy.*Count} * sizeof(Element) : 0;
    mem::CallBuffer duplicate(0, copy.*Array, bytes, 0);
    if (duplicated) {
      if (!duplicate) return E_FAIL;
      copy.*Array = reinterpret_cast<Element*>(duplicate.get());
    }
    return (device->DriverFuncs.*Member)(driverDevice, &copy);
  }
};

using DecodeExecuteCopy = ArrayCopy<D3DDDIARG_DECODEEXECUTE, DXVADDI_DECODEBUFFERDESC,
                                    &D3DDDIARG_DECODEEXECUTE::NumCompBuffers,
                                    &D3DDDIARG_DECODEEXECUTE::pCompressedBuffers>;
using DecodeExtensionExecuteCopy =
    ArrayCopy<D3DDDIARG_DECODEEXTENSIONEXECUTE, DXVADDI_PRIVATEBUFFER, &D3DDDIARG_DECODEEXTENSIONEXECUTE::NumBuffers,
              &D3DDDIARG_DECODEEXTENSIONEXECUTE::pBuffers>;

// A slot whose forwarding carries policy: the named function does the work.
template <auto Entry>
struct Custom {
  template <auto Member, typename... Args>
  static HRESULT Pass(ProxyDevice* device, Args... args) {
    return Entry(device, args...);
  }
};

// The forwarding entry of one slot, with exactly that slot's prototype.
template <auto Member, typename Rule>
struct Forward;

template <typename R, typename... Args, R (UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...),
          typename Rule>
struct Forward<Member, Rule> {
  static R UMDMUX_APIENTRY Entry(HANDLE hDevice, Args... args) {
    return Rule::template Pass<Member>(DeviceFromHandle(hDevice), args...);
  }
};

// What the caller's table holds for one slot: the forwarding entry, or null.
template <auto Member, typename Rule>
constexpr auto ForwardEntry() {
  using Entry = std::remove_reference_t<decltype(D3DDDI_DEVICEFUNCS{}.*Member)>;
  if constexpr (std::is_same_v<Rule, NeverPublished>)
    return Entry{nullptr};
  else
    return Entry{&Forward<Member, Rule>::Entry};
}

// pfnCreateResource, and pfnCreateResource2 through which a newer runtime
// creates its primaries: the driver works on the caller's own record, and a
// primary it created is tracked.
struct TracksPrimaries {
  template <auto Member, typename Record>
  static HRESULT Pass(ProxyDevice* device, Record* create) {
    const HRESULT result = (device->DriverFuncs.*Member)(device->GetDriverDevice(), create);
    if (result == S_OK && (create->Flags & kResourceFlagPrimary))
      AddPrimary(device->Adapter, device->RuntimeDevice, create->hResource);
    return result;
  }
};

// pfnDestroyResource: the table is updated before the driver sees the call.
HRESULT ForwardDestroyResource(ProxyDevice* device, HANDLE resource) {
  HANDLE driverDevice = device->GetDriverDevice();
  RemovePrimaryResource(device->Adapter, device->RuntimeDevice, resource);
  return device->DriverFuncs.pfnDestroyResource(driverDevice, resource);
}

// pfnOpenResource: the driver sees its own private data without the
// allocation trailer appended at creation.
HRESULT ForwardOpenResource(ProxyDevice* device, D3DDDIARG_OPENRESOURCE* open) {
  const UINT size = open->PrivateDriverDataSize;
  void* const data = open->pPrivateDriverData;
  if (size >= kernel_wire::allocation_trailer::kSize) {
    open->PrivateDriverDataSize = size - kernel_wire::allocation_trailer::kSize;
    if (open->PrivateDriverDataSize == 0) open->pPrivateDriverData = nullptr;
  }
  const HRESULT result = device->DriverFuncs.pfnOpenResource(device->GetDriverDevice(), open);
  open->PrivateDriverDataSize = size;
  open->pPrivateDriverData = data;
  if (result != S_OK) return result;
  ResourceOpened(device->Adapter, device->RuntimeDevice, open->hResource,
                 (open->Flags & kOpenResourceFlagFullscreen) != 0);
  return result;
}

// How each device function is passed, one line a slot in slot order:
// X(slot, member, rule). A record copy copies the whole record its entry
// takes; a NeverPublished slot stays null in the caller's table whatever the
// driver supplies. pfnReserved1 is a placeholder of the interface.
#define UMDMUX_DEVICE_FUNC_RULES(X)                            \
  X(0, pfnSetRenderState, Plain)                               \
  X(1, pfnUpdateWInfo, Plain)                                  \
  X(2, pfnValidateDevice, Plain)                               \
  X(3, pfnSetTextureStageState, Plain)                         \
  X(4, pfnSetTexture, Plain)                                   \
  X(5, pfnSetPixelShader, Plain)                               \
  X(6, pfnSetPixelShaderConst, Plain)                          \
  X(7, pfnSetStreamSourceUm, Plain)                            \
  X(8, pfnSetIndices, RecordCopy)                              \
  X(9, pfnSetIndicesUm, Plain)                                 \
  X(10, pfnDrawPrimitive, Plain)                               \
  X(11, pfnDrawIndexedPrimitive, Plain)                        \
  X(12, pfnDrawRectPatch, Plain)                               \
  X(13, pfnDrawTriPatch, Plain)                                \
  X(14, pfnDrawPrimitive2, Plain)                              \
  X(15, pfnDrawIndexedPrimitive2, Plain)                       \
  X(16, pfnVolBlt, RecordCopy)                                 \
  X(17, pfnBufBlt, RecordCopy)                                 \
  X(18, pfnTexBlt, RecordCopy)                                 \
  X(19, pfnStateSet, Plain)                                    \
  X(20, pfnSetPriority, RecordCopy)                            \
  X(21, pfnClear, Plain)                                       \
  X(22, pfnUpdatePalette, Plain)                               \
  X(23, pfnSetPalette, RecordCopy)                             \
  X(24, pfnSetVertexShaderConst, Plain)                        \
  X(25, pfnMultiplyTransform, Plain)                           \
  X(26, pfnSetTransform, Plain)                                \
  X(27, pfnSetViewport, Plain)                                 \
  X(28, pfnSetZRange, Plain)                                   \
  X(29, pfnSetMaterial, Plain)                                 \
  X(30, pfnSetLight, Plain)                                    \
  X(31, pfnCreateLight, Plain)                                 \
  X(32, pfnDestroyLight, Plain)                                \
  X(33, pfnSetClipPlane, Plain)                                \
  X(34, pfnGetInfo, Plain)                                     \
  X(35, pfnLock, LockCopy)                                     \
  X(36, pfnUnlock, RecordCopy)                                 \
  X(37, pfnCreateResource, TracksPrimaries)                    \
  X(38, pfnDestroyResource, Custom<&ForwardDestroyResource>)   \
  X(39, pfnSetDisplayMode, RecordCopy)                         \
  X(40, pfnPresent, RecordCopy)                                \
  X(41, pfnFlush, Plain)                                       \
  X(42, pfnCreateVertexShaderFunc, Plain)                      \
  X(43, pfnDeleteVertexShaderFunc, Plain)                      \
  X(44, pfnSetVertexShaderFunc, Plain)                         \
  X(45, pfnCreateVertexShaderDecl, Plain)                      \
  X(46, pfnDeleteVertexShaderDecl, Plain)                      \
  X(47, pfnSetVertexShaderDecl, Plain)                         \
  X(48, pfnSetVertexShaderConstI, Plain)                       \
  X(49, pfnSetVertexShaderConstB, Plain)                       \
  X(50, pfnSetScissorRect, Plain)                              \
  X(51, pfnSetStreamSource, RecordCopy)                        \
  X(52, pfnSetStreamSourceFreq, Plain)                         \
  X(53, pfnSetConvolutionKernelMono, Plain)                    \
  X(54, pfnComposeRects, RecordCopy)                           \
  X(55, pfnBlt, RecordCopy)                                    \
  X(56, pfnColorFill, RecordCopy)                              \
  X(57, pfnDepthFill, RecordCopy)                              \
  X(58, pfnCreateQuery, Plain)                                 \
  X(59, pfnDestroyQuery, Plain)                                \
  X(60, pfnIssueQuery, Plain)                                  \
  X(61, pfnGetQueryData, Plain)                                \
  X(62, pfnSetRenderTarget, RecordCopy)                        \
  X(63, pfnSetDepthStencil, RecordCopy)                        \
  X(64, pfnGenerateMipSubLevels, RecordCopy)                   \
  X(65, pfnSetPixelShaderConstI, Plain)                        \
  X(66, pfnSetPixelShaderConstB, Plain)                        \
  X(67, pfnCreatePixelShader, Plain)                           \
  X(68, pfnDeletePixelShader, Plain)                           \
  X(69, pfnCreateDecodeDevice, Plain)                          \
  X(70, pfnDestroyDecodeDevice, Plain)                         \
  X(71, pfnSetDecodeRenderTarget, RecordCopy)                  \
  X(72, pfnDecodeBeginFrame, Plain)                            \
  X(73, pfnDecodeEndFrame, Plain)                              \
  X(74, pfnDecodeExecute, DecodeExecuteCopy)                   \
  X(75, pfnDecodeExtensionExecute, DecodeExtensionExecuteCopy) \
  X(76, pfnCreateVideoProcessDevice, Plain)                    \
  X(77, pfnDestroyVideoProcessDevice, Plain)                   \
  X(78, pfnVideoProcessBeginFrame, Plain)                      \
  X(79, pfnVideoProcessEndFrame, Plain)                        \
  X(80, pfnSetVideoProcessRenderTarget, RecordCopy)            \
  X(81, pfnVideoProcessBlt, Plain)                             \
  X(82, pfnCreateExtensionDevice, Plain)                       \
  X(83, pfnDestroyExtensionDevice, Plain)                      \
  X(84, pfnExtensionExecute, Plain)                            \
  X(85, pfnCreateOverlay, Plain)                               \
  X(86, pfnUpdateOverlay, Plain)                               \
  X(87, pfnFlipOverlay, Plain)                                 \
  X(88, pfnGetOverlayColorControls, Plain)                     \
  X(89, pfnSetOverlayColorControls, Plain)                     \
  X(90, pfnDestroyOverlay, Plain)                              \
  X(91, pfnDestroyDevice, Custom<&DestroyProxyDevice>)         \
  X(92, pfnQueryResourceResidency, Plain)                      \
  X(93, pfnOpenResource, Custom<&ForwardOpenResource>)         \
  X(94, pfnGetCaptureAllocationHandle, Plain)                  \
  X(95, pfnCaptureToSysMem, Plain)                             \
  X(96, pfnLockAsync, NeverPublished)                          \
  X(97, pfnUnlockAsync, NeverPublished)                        \
  X(98, pfnRename, NeverPublished)                             \
  X(99, pfnCreateVideoProcessor, Plain)                        \
  X(100, pfnSetVideoProcessBltState, Plain)                    \
  X(101, pfnGetVideoProcessBltStatePrivate, Plain)             \
  X(102, pfnSetVideoProcessStreamState, Plain)                 \
  X(103, pfnGetVideoProcessStreamStatePrivate, Plain)          \
  X(104, pfnVideoProcessBltHD, Plain)                          \
  X(105, pfnDestroyVideoProcessor, Plain)                      \
  X(106, pfnCreateAuthenticatedChannel, Plain)                 \
  X(107, pfnAuthenticatedChannelKeyExchange, Plain)            \
  X(108, pfnQueryAuthenticatedChannel, Plain)                  \
  X(109, pfnConfigureAuthenticatedChannel, Plain)              \
  X(110, pfnDestroyAuthenticatedChannel, Plain)                \
  X(111, pfnCreateCryptoSession, Plain)                        \
  X(112, pfnCryptoSessionKeyExchange, Plain)                   \
  X(113, pfnDestroyCryptoSession, Plain)                       \
  X(114, pfnEncryptionBlt, Plain)                              \
  X(115, pfnGetPitch, Plain)                                   \
  X(116, pfnStartSessionKeyRefresh, Plain)                     \
  X(117, pfnFinishSessionKeyRefresh, Plain)                    \
  X(118, pfnGetEncryptionBltKey, Plain)                        \
  X(119, pfnDecryptionBlt, Plain)                              \
  X(120, pfnResolveSharedResource, Plain)                      \
  X(121, pfnVolBlt1, RecordCopy)                               \
  X(122, pfnBufBlt1, RecordCopy)                               \
  X(123, pfnTexBlt1, RecordCopy)                               \
  X(124, pfnDiscard, Plain)                                    \
  X(125, pfnOfferResources, Plain)                             \
  X(126, pfnReclaimResources, Plain)                           \
  X(127, pfnCheckDirectFlipSupport, Plain)                     \
  X(128, pfnCreateResource2, TracksPrimaries)                  \
  X(129, pfnCheckMultiPlaneOverlaySupport, Plain)              \
  X(130, pfnPresentMultiPlaneOverlay, LevelRecordCopy)         \
  X(131, pfnReserved1, NeverPublished)                         \
  X(132, pfnFlush1, Plain)                                     \
  X(133, pfnCheckCounterInfo, Plain)                           \
  X(134, pfnCheckCounter, Plain)                               \
  X(135, pfnUpdateSubresourceUP, Plain)                        \
  X(136, pfnPresent1, Present1Copy)                            \
  X(137, pfnCheckPresentDurationSupport, Plain)                \
  X(138, pfnSetMarker, Plain)                                  \
  X(139, pfnSetMarkerMode, Plain)                              \
  X(140, pfnTrimResidencySet, Plain)                           \
  X(141, pfnAcquireResource, Plain)                            \
  X(142, pfnReleaseResource, Plain)

// Row k is the rule of slot k, and every slot has exactly one.
#define UMDMUX_RULE_PLACE(slot, member, rule) \
  static_assert(offsetof(D3DDDI_DEVICEFUNCS, member) == kTableEntrySize * (slot), #member);
UMDMUX_DEVICE_FUNC_RULES(UMDMUX_RULE_PLACE)
#undef UMDMUX_RULE_PLACE
constexpr u32 kRuleSlots[] = {
#define UMDMUX_RULE_SLOT(slot, member, rule) slot,
    UMDMUX_DEVICE_FUNC_RULES(UMDMUX_RULE_SLOT)
#undef UMDMUX_RULE_SLOT
};
static_assert(OneRowPerEntry(kRuleSlots, kDeviceFuncCount), "one rule for every device function, in slot order");

}  // namespace

const D3DDDI_DEVICEFUNCS DeviceForwardTable = {
#define UMDMUX_FORWARD_ENTRY(slot, member, rule) ForwardEntry<&D3DDDI_DEVICEFUNCS::member, rule>(),
    UMDMUX_DEVICE_FUNC_RULES(UMDMUX_FORWARD_ENTRY)
#undef UMDMUX_FORWARD_ENTRY
};

}  // namespace umdmux
