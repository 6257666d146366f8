// Basic types of the runtime interface, independent of any system header so
// that the logic builds the same on Windows and on the host simulation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "umdmux/apientry.h"

namespace umdmux {

// The two layouts of the interface: x64, and x86 (a 32-bit process, also
// under WOW64). A pinned figure names both, each from its layout sheet.
constexpr bool kX86 = sizeof(void*) == 4;
constexpr std::size_t Abi(std::size_t x64, std::size_t x86) { return kX86 ? x86 : x64; }

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i32 = std::int32_t;

using HANDLE = void*;
using HRESULT = std::int32_t;
using UINT = std::uint32_t;
using INT = std::int32_t;
using BOOL = std::int32_t;
using D3DKMT_HANDLE = std::uint32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);

constexpr u32 D3D_UMD_INTERFACE_VERSION_VISTA = 0x000C;
constexpr u32 D3D_UMD_INTERFACE_VERSION_WIN7 = 0x2003;
constexpr u32 D3D_UMD_INTERFACE_VERSION_WIN8 = 0x3004;
constexpr u32 D3D_UMD_INTERFACE_VERSION_WDDM1_3 = 0x4002;
constexpr u32 D3D_UMD_INTERFACE_VERSION_WDDM2_0 = 0x5002;
constexpr u32 D3D_UMD_INTERFACE_VERSION_WDDM2_1_2 = 0x6001;
constexpr u32 D3D_UMD_INTERFACE_VERSION_WDDM2_4 = 0x9001;
constexpr u32 D3D_UMD_INTERFACE_VERSION_WDDM3_1 = 0x10000;

// Little-endian field access into wire buffers; x86, x64 and the host are
// all little-endian, so a byte copy is the exact encoding.
inline u32 ReadU32(const void* base, std::size_t offset) {
  u32 v;
  std::memcpy(&v, static_cast<const u8*>(base) + offset, sizeof v);
  return v;
}
inline u16 ReadU16(const void* base, std::size_t offset) {
  u16 v;
  std::memcpy(&v, static_cast<const u8*>(base) + offset, sizeof v);
  return v;
}
inline void WriteU32(void* base, std::size_t offset, u32 v) {
  std::memcpy(static_cast<u8*>(base) + offset, &v, sizeof v);
}
inline u64 ReadU64(const void* base, std::size_t offset) {
  u64 v;
  std::memcpy(&v, static_cast<const u8*>(base) + offset, sizeof v);
  return v;
}
inline void WriteU64(void* base, std::size_t offset, u64 v) {
  std::memcpy(static_cast<u8*>(base) + offset, &v, sizeof v);
}
// A pointer of the build's own width, wherever it sits in a buffer.
template <typename T>
T* ReadPointer(const void* base, std::size_t offset) {
  T* p;
  std::memcpy(&p, static_cast<const u8*>(base) + offset, sizeof p);
  return p;
}
inline void WritePointer(void* base, std::size_t offset, const void* p) {
  std::memcpy(static_cast<u8*>(base) + offset, &p, sizeof p);
}

// ASCII-only lower-casing, as the C library does in its default locale:
// the image name, the blacklist patterns and the registry prefix.
inline char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline char16_t LowerAscii(char16_t c) {
  return (c >= u'A' && c <= u'Z') ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// A private-data size grown by what the proxy adds to it, computed in 64 bits;
// false when it no longer fits the 32-bit size field of the record it goes in.
inline bool WidenSize(u64 wide, u32* size) {
  if (wide > UINT32_MAX) return false;
  *size = static_cast<u32>(wide);
  return true;
}

// Whether an array of `count` records of `each` bytes fits the address space:
// always in a 64-bit process, not for every count in a 32-bit one.
inline bool ArrayFits(u32 count, std::size_t each) { return count <= SIZE_MAX / each; }

}  // namespace umdmux
