// What the proxy calls in a vendor driver: its exports by name. The adapter
// and device entries it reaches through the tables the driver fills are the
// runtime interface's own (platform/ddi.h).
#pragma once

namespace umdmux {

constexpr char kVendorOpenAdapterExport[] = "OpenAdapter";       // required
constexpr char kVendorXopInitExport[] = "XdxInitXopServices";  // optional

}  // namespace umdmux
