// One timeline of what reached a fake vendor driver's device functions and
// what reached the kernel companion through the runtime's escape callback,
// in the order it happened, so that a case can assert an order across both.
// It takes the driver's call hook and the runtime's call hook while it lives;
// the driver answers every call with its configured result.
#pragma once

#include <string>
#include <vector>

#include "peers/fake_runtime_device.h"
#include "peers/fake_vendor.h"
#include "peers/wire_figures.h"

namespace umdmux {
namespace peers {

class CallTimeline {
 public:
  explicit CallTimeline(int vendor) : vendor_(VendorState(vendor)) {
    vendor_->hookContext = this;
    vendor_->onDeviceCall = &OnDriverCall;
    RuntimeDevices().onCall = [this](u32 index, void* record, u8* data) {
      if (index == figures::kEscapeCallbackIndex) OnEscape(static_cast<const D3DDDICB_ESCAPE*>(record), data);
    };
  }
  ~CallTimeline() {
    vendor_->onDeviceCall = nullptr;
    vendor_->hookContext = nullptr;
    RuntimeDevices().onCall = nullptr;
  }
  CallTimeline(const CallTimeline&) = delete;
  CallTimeline& operator=(const CallTimeline&) = delete;

  // "driver <slot>" for a device function; "app-info", "hold", "release"
  // for the proxy's own messages, "escape" for any other escape.
  const std::vector<std::string>& Events() const { return events_; }
  void Clear() { events_.clear(); }

 private:
  static HRESULT OnDriverCall(FakeVendorState* state, const FakeDeviceCall& call) {
    static_cast<CallTimeline*>(state->hookContext)->events_.push_back("driver " + std::to_string(call.slot));
    return state->deviceResult;
  }

  void OnEscape(const D3DDDICB_ESCAPE* escape, const u8* data) {
    namespace f = figures;
    const u32 size = escape->PrivateDriverDataSize;
    const bool own = data && size >= f::kRoutingHeaderBytes && ReadU32(data, f::kTargetAt) == f::kOwnTarget &&
                     ReadU32(data, f::kDataSizeAt) == size;
    const u32 command = own ? ReadU32(data, f::kCommandAt) : 0;
    if (command == f::kAppInfoCommand && size == f::kAppInfoMessageBytes)
      events_.push_back("app-info");
    else if (command == f::kHoldCommand && size == f::kHoldMessageBytes)
      events_.push_back(ReadU32(data, f::kHoldFlagsAt) & f::kHoldBit ? "hold" : "release");
    else
      events_.push_back("escape");
  }

  FakeVendorState* vendor_;
  std::vector<std::string> events_;
};

}  // namespace peers
}  // namespace umdmux
