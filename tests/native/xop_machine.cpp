#include "xop_machine.h"

namespace umdmux {
namespace testing_machine {

void XopMachine::TearDown() {
  DestroyContext();
  for (u32 g = 0; g < kXopGpus; ++g) DestroyDevice(g);
  for (u32 g = 0; g < kXopGpus; ++g) CloseGpu(g);
  Machine::TearDown();
}

XopQueryAdaptersArgs XopMachine::QueryArgs(u32 version) {
  XopQueryAdaptersArgs args = {};
  args.Version = version;
  record = runtime.OpenRecord();
  args.pOpenAdapter = &record;
  args.pServiceTable = &table;
  return args;
}

HRESULT XopMachine::OpenGpu(u32 gpu) {
  ClientAdapter& a = adapters_[gpu];
  a.record = runtime.OpenRecord();
  a.record.pAdapterFuncs = &a.funcs;
  XopOpenAdapterArgs args = {gpu, &a.record};
  const HRESULT result = XopOpenAdapter9(&args);
  a.open = result == S_OK;
  return result;
}

HRESULT XopMachine::CreateDevice(u32 gpu) {
  ClientAdapter& a = adapters_[gpu];
  const HRESULT result = a.funcs.pfnCreateDevice(a.record.hAdapter, &runtimeDevices[gpu].Record());
  deviceMade_[gpu] = result == S_OK;
  return result;
}

u32 XopMachine::CreateContext(std::vector<HANDLE> devices) {
  // Kept in a member because contextArgs, which tests can use again, goes on pointing into this
  // list after the call.
  devices_ = std::move(devices);
  contextArgs.GpuCount = static_cast<u32>(devices_.size());
  contextArgs.pDevices = devices_.empty() ? nullptr : devices_.data();
  const u32 code = table.pfnXopCreateContext(&contextArgs);
  context = contextArgs.Context;
  return code;
}

XopContextHandle XopMachine::OtherContext(std::vector<HANDLE> devices) {
  XopCreateContextArgs args = {};
  args.GpuCount = static_cast<u32>(devices.size());
  args.pDevices = devices.data();
  EXPECT_EQ(table.pfnXopCreateContext(&args), kXopOk);
  return args.Context;
}

void XopMachine::OpenBoth() {
  XopQueryAdaptersArgs args = QueryArgs();
  ASSERT_EQ(Query(&args), S_OK);
  for (u32 g = 0; g < kXopGpus; ++g) {
    ASSERT_EQ(OpenGpu(g), S_OK);
    ASSERT_EQ(CreateDevice(g), S_OK);
  }
}

void XopMachine::BindBoth() {
  OpenBoth();
  ASSERT_EQ(CreateContext({Device(0), Device(1)}), kXopOk);
}

void XopMachine::DestroyContext() {
  if (context) XopDestroyContext(context);
  context = nullptr;
}

void XopMachine::DestroyDevice(u32 gpu) {
  if (deviceMade_[gpu]) runtimeDevices[gpu].funcs.pfnDestroyDevice(Device(gpu));
  deviceMade_[gpu] = false;
}

void XopMachine::CloseGpu(u32 gpu) {
  ClientAdapter& a = adapters_[gpu];
  if (a.open) a.funcs.pfnCloseAdapter(a.record.hAdapter);
  a.open = false;
}

}  // namespace testing_machine
}  // namespace umdmux
