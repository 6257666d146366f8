// What the cross-adapter fuzz bodies share: a reader over the fuzzer's bytes,
// a verdict that keeps the first broken invariant, and a two-GPU context
// bound to fake drivers 0 and 1 without adapters behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "umdmux/xop.h"
#include "xop/xop_context.h"

namespace umdmux {
namespace fuzz_xop {

// Reads the input front to back; past its end every read yields zeros.
class Reader {
 public:
  Reader(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  u8 U8() { return pos_ < size_ ? data_[pos_++] : 0; }
  u32 U32() {
    u32 v = 0;
    for (int i = 0; i < 4; ++i) v |= static_cast<u32>(U8()) << (8 * i);
    return v;
  }
  u64 U64() { return U32() | static_cast<u64>(U32()) << 32; }
  // Copies up to n bytes; the rest of out stays as it is.
  void Bytes(u8* out, std::size_t n) {
    for (std::size_t i = 0; i < n && pos_ < size_; ++i) out[i] = data_[pos_++];
  }
  std::size_t Left() const { return size_ - pos_; }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

class Verdict {
 public:
  bool Check(bool holds, const std::string& what) {
    if (!holds && first_.empty()) first_ = what;
    return holds;
  }
  // No live allocation, no misuse of a simulated resource.
  void CheckHostClean(const char* when);
  const std::string& Result() const { return first_; }

 private:
  std::string first_;
};

// host::Reset and fresh fake driver states, then a context of two GPUs whose
// tables fake drivers 0 and 1 filled, and the service table.
class Rig {
 public:
  Rig();
  ~Rig();
  Rig(const Rig&) = delete;
  Rig& operator=(const Rig&) = delete;

  XopContext* Context() const { return ContextFromHandle(context); }
  // Destroys the context before the final check of the host.
  void Close();
  HANDLE DriverDevice(u32 gpu) const { return devices_[gpu].DriverDevice; }

  XopContextHandle context = nullptr;
  XopServiceTable table = {};

 private:
  ProxyDevice devices_[2];
};

}  // namespace fuzz_xop
}  // namespace umdmux
