// What every fuzz body shares: a reader over the fuzzer's bytes, a verdict
// that keeps the first broken invariant, and the host machine with the fake
// vendor drivers installed. The bodies run under libFuzzer and, replaying the
// corpus, inside the ordinary test program; neither depends on the other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/host_machine.h"
#include "platform/types.h"

namespace umdmux {
namespace fuzz {

constexpr char kSystemDir[] = "C:\\Windows\\System32";

inline std::string SystemPath(const std::string& name) { return std::string(kSystemDir) + "\\" + name; }

// Reads the input front to back; past its end every read yields zeros, so
// that any prefix of a good input is a good input too.
class ByteReader {
 public:
  ByteReader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  u8 U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  u16 U16() { return static_cast<u16>(U8() | U8() << 8); }
  u32 U32() { return U16() | static_cast<u32>(U16()) << 16; }
  std::vector<u8> Bytes(std::size_t n);
  std::vector<u8> Rest() { return Bytes(size_ - pos_); }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

// The text before the first NUL among the first max bytes.
inline std::string BoundedString(const void* text, std::size_t max) {
  const char* s = static_cast<const char*>(text);
  std::size_t n = 0;
  while (n < max && s[n]) ++n;
  return std::string(s, n);
}

// The first broken invariant, in words; empty while all hold.
class Verdict {
 public:
  bool Check(bool holds, const std::string& what) {
    if (!holds && first_.empty()) first_ = what;
    return holds;
  }
  // No leak and no misuse of a simulated resource.
  void CheckHostClean(const char* when);
  bool Ok() const { return first_.empty(); }
  const std::string& Result() const { return first_; }

 private:
  std::string first_;
};

// Fake vendor driver modules: VendorModule(i) exports FakeVendor<i>'s
// OpenAdapter; NoExportModule has no OpenAdapter at all.
const host::ModuleDef& VendorModule(int index);
const host::ModuleDef& NoExportModule();

// host::Reset, fresh vendor states, and the two default drivers installed in
// the system directory as vendors 0 and 1.
void ResetMachine();

}  // namespace fuzz
}  // namespace umdmux
