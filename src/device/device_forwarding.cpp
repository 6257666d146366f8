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
  static HRESULT Pass(ProxyDevice* device, Args... args) {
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

template <typename... Args, HRESULT (UMDMUX_APIENTRY* D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...), typename Rule>
struct Forward<Member, Rule> {
  static HRESULT UMDMUX_APIENTRY Entry(HANDLE hDevice, Args... args) {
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

// pfnCreateResource: a primary the driver created is tracked.
HRESULT ForwardCreateResource(ProxyDevice* device, D3DDDIARG_CREATERESOURCE* create) {
  const HRESULT result = device->DriverFuncs.pfnCreateResource(device->GetDriverDevice(), create);
  if (result == S_OK && (create->Flags & kResourceFlagPrimary))
    AddPrimary(device->Adapter, device->RuntimeDevice, create->hResource);
  return result;
}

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

}  // namespace

const D3DDDI_DEVICEFUNCS DeviceForwardTable = {
#define UMDMUX_FORWARD_ENTRY(slot, member, prototype, rule) ForwardEntry<&D3DDDI_DEVICEFUNCS::member, rule>(),
    UMDMUX_DEVICE_FUNCS(UMDMUX_FORWARD_ENTRY)
#undef UMDMUX_FORWARD_ENTRY
};

}  // namespace umdmux
