/*
 * Builds a two-GPU context on a freshly reset host, lets fake drivers 0 and 1 fill its tables, and
 * destroys it through the service table. Close clears the handle, so the destructor after an
 * explicit Close passes null to the destroy service.
 */
#include "fuzz/xop/xop_rig.h"

#include "peers/fake_xop_driver.h"
#include "platform/host_machine.h"
#include "platform/memory.h"
#include "xop/xop_services.h"

namespace umdmux {
namespace fuzz_xop {

Rig::Rig() {
  host::Reset();
  for (int v = 0; v < peers::kVendorCount; ++v) peers::ResetXopDriverState(peers::XopDriverState(v));
  FillServiceTable(&table);
  auto* bound = mem::New<XopContext>();
  // Without memory the handle stays null, but the service table is already filled.
  if (!bound) return;
  bound->GpuCount = 2;
  const PFNXDX_INITXOPSERVICES init[2] = {&peers::FakeXopDriver<0>::XdxInitXopServices,
                                          &peers::FakeXopDriver<1>::XdxInitXopServices};
  for (u32 g = 0; g < 2; ++g) {
    devices_[g].DriverDevice = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(0xDE0000 + 0x100 * g));
    devices_[g].GpuIndex = g;
    bound->Devices[g] = &devices_[g];
    XopInitRequest request = {};
    request.Version = kXopVersion;
    request.pTable = &bound->DriverTables[g];
    request.GpuIndex = g;
    init[g](devices_[g].DriverDevice, &request);
  }
  context = HandleOfContext(bound);
}

Rig::~Rig() { Close(); }

void Rig::Close() {
  table.pfnXopDestroyContext(context);
  context = nullptr;
}

}  // namespace fuzz_xop
}  // namespace umdmux
