// Everything the proxy sends towards the kernel companion in one fixed
// two-GPU session, written as text: every adapter-information query's size,
// each GPU driver's share of the widened reply (608-byte GpuInfoBlocks, the
// second one fixed up), and the private data of every escape (routing header,
// hold, release and application information) and of every allocation and
// overlay callback (allocation trailer) as the runtime received it. None of
// these holds a pointer, so umdmux64.dll and umdmux32.dll must write the
// same file; tests/wine/same_bytes.sh compares the two.
// Usage: umdmux_wire.exe <output file>. Exit code 0 when every step worked.
#include <cstdio>
#include <string>
#include <vector>

#include "machine/wine_machine.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace wine {
namespace {

namespace figures = peers::figures;

constexpr char kNameA[] = "wireA.dll";
constexpr char kNameB[] = "wireB.dll";
constexpr u32 kShare = 608;  // a GpuInfoBlock: the reply is fixed up for drivers asking for this size

using peers::FakeRuntimeDevice;
using peers::FakeVendor;
using peers::RuntimeDevices;

class WireSession {
 public:
  int Run(const char* path) {
    for (const std::string& p : m_.Start()) Fail(p);
    for (const std::string& p : m_.Build(
             MachineSpec::TwoGpus()
                 .Records({peers::MakeGpuInfoBlock("first GPU", 400, 0x11), peers::MakeGpuInfoBlock("second GPU", 608, 0x22)})
                 .Driver(kNameA, 0)
                 .Driver(kNameB, 1)
                 .VendorNames({kNameA, kNameB})))
      Fail(p);

    Step(m_.Open() == S_OK, "OpenAdapter");
    Share(0, "share GPU 0");
    FakeRuntimeDevice device;
    Step(m_.record.pAdapterFuncs->pfnCreateDevice(m_.record.hAdapter, &device.Record()) == S_OK, "pfnCreateDevice");
    DriverCallbacks();
    Primary(device);
    Step(device.funcs.pfnDestroyDevice(device.record.hDevice) == S_OK, "pfnDestroyDevice");
    Step(m_.Close() == S_OK, "pfnCloseAdapter");
    Step(m_.OpenGpu(1) == S_OK, "XopOpenAdapter9 of GPU 1");
    Share(1, "share GPU 1");
    Step(m_.Close() == S_OK, "pfnCloseAdapter of GPU 1");
    for (const std::string& p : m_.Stop()) Fail(p);

    for (u32 size : m_.runtime.kernel.querySizes) Line("query", std::to_string(size));
    for (const peers::CallbackCall& c : RuntimeDevices().calls)
      if (!c.data.empty()) Line("callback " + std::to_string(c.index), Hex(c.data));
    return Write(path);
  }

 private:
  void Fail(const std::string& what) { failures_.push_back(what); }
  void Step(bool ok, const std::string& what) {
    if (!ok) Fail(what);
  }
  void Line(const std::string& label, const std::string& value) { lines_.push_back(label + " " + value); }
  static std::string Hex(const std::vector<u8>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (u8 b : bytes) {
      text += kDigits[b >> 4];
      text += kDigits[b & 15];
    }
    return text;
  }

  // The driver of GPU `gpu` asks for its GpuInfoBlock.
  void Share(int vendor, const std::string& label) {
    std::vector<u8> share(kShare, 0xEE);
    D3DDDICB_QUERYADAPTERINFO query = {share.data(), kShare};
    const peers::FakeVendorState* s = peers::VendorState(vendor);
    Step(s->callbacksSeen.pfnQueryAdapterInfoCb &&
             s->callbacksSeen.pfnQueryAdapterInfoCb(s->openSeen.hAdapter, &query) == S_OK,
         label);
    Line(label, Hex(share));
  }

  // The driver's escape and its allocation and overlay callbacks, each with
  // private data of its own.
  void DriverCallbacks() {
    const D3DDDI_DEVICECALLBACKS& cb = FakeVendor<0>::Callbacks();
    const HANDLE device = FakeVendor<0>::ProxyDeviceHandle();
    u8 escapeData[16], allocData[20], overlayData[8];
    for (u32 i = 0; i < sizeof escapeData; ++i) escapeData[i] = static_cast<u8>(0xE0 + i);
    for (u32 i = 0; i < sizeof allocData; ++i) allocData[i] = static_cast<u8>(0xA0 + i);
    for (u32 i = 0; i < sizeof overlayData; ++i) overlayData[i] = static_cast<u8>(0x70 + i);
    D3DDDICB_ESCAPE escape = {};
    escape.pPrivateDriverData = escapeData;
    escape.PrivateDriverDataSize = sizeof escapeData;
    Step(cb.pfnEscapeCb(FakeVendor<0>::ProxyAdapterHandle(), &escape) == S_OK, "pfnEscapeCb");
    D3DDDICB_ALLOCATE alloc = {};
    alloc.pPrivateDriverData = allocData;
    alloc.PrivateDriverDataSize = sizeof allocData;
    Step(cb.pfnAllocateCb(device, &alloc) == S_OK, "pfnAllocateCb");
    D3DDDICB_CREATEOVERLAY create = {};
    create.OverlayInfo.pPrivateDriverData = overlayData;
    create.OverlayInfo.PrivateDriverDataSize = sizeof overlayData;
    Step(cb.pfnCreateOverlayCb(device, &create) == S_OK, "pfnCreateOverlayCb");
    D3DDDICB_UPDATEOVERLAY update = {};
    update.OverlayInfo = create.OverlayInfo;
    Step(cb.pfnUpdateOverlayCb(device, &update) == S_OK, "pfnUpdateOverlayCb");
    D3DDDICB_FLIPOVERLAY flip = {};
    flip.pPrivateDriverData = overlayData;
    flip.PrivateDriverDataSize = sizeof overlayData;
    Step(cb.pfnFlipOverlayCb(device, &flip) == S_OK, "pfnFlipOverlayCb");
  }

  // A primary: the hold goes out, and the release when it is destroyed.
  void Primary(FakeRuntimeDevice& device) {
    D3DDDIARG_CREATERESOURCE create = {};
    create.Flags = figures::kPrimary;
    create.hResource = reinterpret_cast<HANDLE>(0x7E5);
    Step(device.funcs.pfnCreateResource(device.record.hDevice, &create) == S_OK, "pfnCreateResource");
    Step(device.funcs.pfnDestroyResource(device.record.hDevice, create.hResource) == S_OK, "pfnDestroyResource");
  }

  int Write(const char* path) {
    FILE* out = std::fopen(path, "w");
    if (!out) Fail(std::string("cannot write ") + path);
    for (const std::string& line : lines_)
      if (out) std::fprintf(out, "%s\n", line.c_str());
    if (out) std::fclose(out);
    std::printf("wire: %zu lines written to %s by %s\n", lines_.size(), path, kProxyFile);
    for (const std::string& f : failures_) std::printf("wire: failed: %s\n", f.c_str());
    return failures_.empty() ? 0 : 1;
  }

  Machine m_;
  std::vector<std::string> lines_;
  std::vector<std::string> failures_;
};

}  // namespace
}  // namespace wine
}  // namespace umdmux

int main(int argc, char** argv) {
  if (argc != 2) {
    std::printf("usage: umdmux_wire.exe <output file>\n");
    return 2;
  }
  umdmux::wine::WireSession session;
  return session.Run(argv[1]);
}
