// The reasons a DLL entry point is called for, as the Windows loader passes
// them; the fake drivers count loads and unloads with them.
#pragma once

namespace umdmux {
namespace peers {

constexpr unsigned long kDllProcessDetach = 0;
constexpr unsigned long kDllProcessAttach = 1;

}  // namespace peers
}  // namespace umdmux
