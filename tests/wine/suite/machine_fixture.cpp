/*
 * Runs a Machine through each case and turns every problem string it returns into a test failure.
 * SetUp starts the machine and then builds what Description() says, and TearDown stops it. The
 * helpers below read what the fake vendors recorded about loads, opens and callbacks.
 */
#include "suite/machine_fixture.h"

namespace umdmux {
namespace wine {

void WineMachine::SetUp() {
  const std::vector<std::string> problems = machine.Start();
  for (const std::string& p : problems) ADD_FAILURE() << p;
  // The loop reports each problem without stopping; this fatal check then returns, so nothing is
  // built on a machine that failed to start.
  ASSERT_TRUE(problems.empty());
  Build(Description());
}

void WineMachine::TearDown() {
  for (const std::string& p : machine.Stop()) ADD_FAILURE() << p;
}

void WineMachine::Build(const MachineSpec& description) {
  description_ = description;
  for (const std::string& p : machine.Build(description)) ADD_FAILURE() << p;
}

HRESULT WineMachine::DriverQuery(int vendor, void* data, u32 size) {
  const peers::FakeVendorState* v = VendorState(vendor);
  if (!v->callbacksSeen.pfnQueryAdapterInfoCb) {
    ADD_FAILURE() << "fake vendor " << vendor << " was never opened";
    return E_FAIL;
  }
  D3DDDICB_QUERYADAPTERINFO query = {data, size};
  return v->callbacksSeen.pfnQueryAdapterInfoCb(v->openSeen.hAdapter, &query);
}

HRESULT WineMachine::DriverQuery(int vendor, std::vector<u8>* data) {
  return DriverQuery(vendor, data->data(), static_cast<u32>(data->size()));
}

std::vector<bool> WineMachine::LoadedVendors() const {
  std::vector<bool> loaded;
  // One attach and no detach gives true; one of each gives false again.
  for (int i = 0; i < peers::kVendorCount; ++i) loaded.push_back(VendorState(i)->attaches > VendorState(i)->detaches);
  return loaded;
}

std::vector<int> WineMachine::VendorOpens() const {
  std::vector<int> opens;
  for (int i = 0; i < peers::kVendorCount; ++i) opens.push_back(VendorState(i)->opens);
  return opens;
}

}  // namespace wine
}  // namespace umdmux
