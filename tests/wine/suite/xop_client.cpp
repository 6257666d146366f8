/*
 * Plays the client's side of the cross-adapter interface: it asks the proxy for the service table,
 * opens an adapter and a device per GPU, and binds the devices into a context that the service
 * calls then use. Each step needs the one before it, and closing runs in reverse. Live flags and
 * the context pointer record what exists, so closing works from a partly built state. Separate
 * helpers read and reset the fake drivers' call logs.
 */
#include "suite/xop_client.h"

namespace umdmux {
namespace wine {

namespace {

constexpr int kXopVendors[] = {0, 1};

// Reads the pointer at slot times the pointer size, treating the table as an array; slot must be
// below the table's slot count, as nothing checks it here.
void* SlotOf(const XopServiceTable& table, u32 slot) {
  void* f;
  std::memcpy(&f, reinterpret_cast<const u8*>(&table) + slot * sizeof(PFNXOP_SERVICE), sizeof f);
  return f;
}

}  // namespace

std::vector<FakeXopCall> EntryCalls(int vendor, u32 entry) {
  const FakeXopState* s = XopDriverState(vendor);
  EXPECT_LE(s->callCount, peers::kFakeXopCallLog) << "fake vendor " << vendor << " recorded only the first calls";
  std::vector<FakeXopCall> out;
  // callCount can exceed the log's capacity, so the loop stops at whichever is smaller.
  for (u32 i = 0; i < s->callCount && i < peers::kFakeXopCallLog; ++i)
    if (s->calls[i].entry == entry) out.push_back(s->calls[i]);
  return out;
}

void ForgetEntryCalls() {
  // Only the counts are reset. Old entries stay in the log but are not read, since EntryCalls
  // stops at the count.
  for (int v : kXopVendors) XopDriverState(v)->callCount = 0;
}

u32 EntryCallCount() {
  u32 n = 0;
  for (int v : kXopVendors) n += XopDriverState(v)->callCount;
  return n;
}

void XopClient::SetUp() {
  TwoGpuMachine::SetUp();
  // A fatal assertion leaves only the function it is in, so a failed base setup must be checked
  // for before the exports are used.
  if (HasFatalFailure()) return;
  ASSERT_NE(machine.proxy.xopQueryAdapters, nullptr) << "umdmux64.dll has no export XopQueryAdapters9";
  ASSERT_NE(machine.proxy.xopOpenAdapter, nullptr) << "umdmux64.dll has no export XopOpenAdapter9";
}

void XopClient::TearDown() {
  // Must come before the base teardown, which checks that every driver module was freed.
  CloseClient();
  TwoGpuMachine::TearDown();
}

XopQueryAdaptersArgs XopClient::QueryArgs(u32 version, u8 fill) {
  XopQueryAdaptersArgs args;
  // The fill comes first so that the fields set below survive it. Both pointers lead to members of
  // the fixture and stay valid after the record is returned by value.
  std::memset(&args, fill, sizeof args);
  args.Version = version;
  queryRecord = runtime.OpenRecord();
  args.pOpenAdapter = &queryRecord;
  args.pServiceTable = &table;
  return args;
}

HRESULT XopClient::OpenAdapterOf(u32 gpuIndex, ClientGpu* g) {
  g->open = runtime.OpenRecord();
  // Gives each GPU a function table of its own, so opening the second does not overwrite the
  // first's functions.
  g->open.pAdapterFuncs = &g->funcs;
  XopOpenAdapterArgs args = {gpuIndex, &g->open};
  const HRESULT result = machine.proxy.xopOpenAdapter(&args);
  g->opened = result == S_OK;
  return result;
}

HRESULT XopClient::CreateDevice(u32 gpu) {
  ClientGpu& g = gpus[gpu];
  const HRESULT result = g.funcs.pfnCreateDevice(g.open.hAdapter, &g.device.Record());
  g.deviceLive = result == S_OK;
  return result;
}

void XopClient::OpenBoth() {
  XopQueryAdaptersArgs args = QueryArgs();
  ASSERT_EQ(Query(&args), S_OK);
  for (u32 g = 0; g < kClientGpus; ++g) {
    ASSERT_EQ(OpenClientGpu(g), S_OK) << g;
    ASSERT_EQ(CreateDevice(g), S_OK) << g;
  }
}

u32 XopClient::CreateContext(std::vector<void*> devices) {
  // Kept in a member because contextArgs goes on pointing at the array after this call returns.
  devices_ = std::move(devices);
  contextArgs.GpuCount = static_cast<u32>(devices_.size());
  contextArgs.pDevices = devices_.data();
  // Written in every case: null when the call fails.
  contextArgs.Context = reinterpret_cast<XopContextHandle>(0xBAD0BAD0);
  const u32 code = table.pfnXopCreateContext(&contextArgs);
  context = contextArgs.Context;
  return code;
}

void XopClient::BindBoth() {
  OpenBoth();
  if (HasFatalFailure()) return;
  ASSERT_EQ(CreateContext({Device(0), Device(1)}), kXopOk);
}

void XopClient::DestroyContext() {
  if (context) table.pfnXopDestroyContext(context);
  context = nullptr;
}

HRESULT XopClient::DestroyDevice(u32 gpu) {
  ClientGpu& g = gpus[gpu];
  if (!g.deviceLive) return S_OK;
  // Cleared before the call, so a second destroy does nothing even if the driver reports failure.
  g.deviceLive = false;
  return g.device.funcs.pfnDestroyDevice(Device(gpu));
}

HRESULT XopClient::CloseClientGpu(u32 gpu) {
  ClientGpu& g = gpus[gpu];
  if (!g.opened) return S_OK;
  g.opened = false;
  return g.funcs.pfnCloseAdapter(g.open.hAdapter);
}

void XopClient::CloseClient() {
  // The context refers to the devices and the devices to their adapters, so they go in that order,
  // across both GPUs. Results are ignored.
  DestroyContext();
  for (u32 g = 0; g < kClientGpus; ++g) DestroyDevice(g);
  for (u32 g = 0; g < kClientGpus; ++g) CloseClientGpu(g);
}

u32 XopClient::Call(u32 slot, void* record) const {
  return reinterpret_cast<PFNXOP_SERVICE>(SlotOf(table, slot))(context, record);
}

void XopClient::CallWithoutResult(u32 slot, void* record) const {
  reinterpret_cast<PFNXOP_SERVICE_NORESULT>(SlotOf(table, slot))(context, record);
}

}  // namespace wine
}  // namespace umdmux
