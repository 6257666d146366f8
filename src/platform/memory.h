// The one allocator of the logic: a block is zero-filled unless its owner
// writes every byte itself. The host backend counts live blocks and can be
// told to fail the Nth allocation, so that every "no memory" path is
// reachable from a test.
#pragma once

#include <new>

#include "platform/types.h"

namespace umdmux {
namespace mem {

void* Alloc(std::size_t size);          // zero-filled, null when no memory
void* AllocUnfilled(std::size_t size);  // for an owner that writes every byte; null when no memory
void Free(void* block);                 // null is ignored

template <typename T, typename... Args>
T* New(Args&&... args) {
  void* block = Alloc(sizeof(T));
  return block ? new (block) T(static_cast<Args&&>(args)...) : nullptr;
}

template <typename T>
void Delete(T* object) {
  if (object) {
    object->~T();
    Free(object);
  }
}

// Owner of one per-call buffer: freed on every way out of the scope.
class Buffer {
 public:
  explicit Buffer(std::size_t size) : data_(static_cast<u8*>(Alloc(size))) {}
  ~Buffer() { Free(data_); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;

  u8* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  u8* data_;
};

// A driver's few bytes are copied in place, in runs of 16, 8 or 4 bytes of
// which the last ends at the end: the C runtime's memcpy costs more in its
// call and its dispatch than such a copy does. Longer runs go to memcpy.
// The two ranges never overlap.
constexpr std::size_t kInlineCopyLimit = 64;

template <std::size_t Run>
inline void CopyRun(u8* to, const u8* from) {
  u8 run[Run];
  std::memcpy(run, from, Run);
  std::memcpy(to, run, Run);
}

inline void CopyBytes(void* to, const void* from, std::size_t n) {
  u8* t = static_cast<u8*>(to);
  const u8* f = static_cast<const u8*>(from);
  if (n > kInlineCopyLimit) {
    std::memcpy(t, f, n);
  } else if (n >= 16) {
    for (std::size_t i = 0; i + 16 < n; i += 16) CopyRun<16>(t + i, f + i);
    CopyRun<16>(t + n - 16, f + n - 16);
  } else if (n >= 8) {
    CopyRun<8>(t, f);
    CopyRun<8>(t + n - 8, f + n - 8);
  } else if (n >= 4) {
    CopyRun<4>(t, f);
    CopyRun<4>(t + n - 4, f + n - 4);
  } else {
    for (; n; --n) *t++ = *f++;
  }
}

// Owner of one per-call buffer of a size known only at the call: zeros,
// then `length` bytes copied from `source` (zeros when it is null), then
// zeros again, each byte written once. On the stack up to kInlineBytes,
// which holds 3.5 KiB of driver data with the largest tag the proxy adds and
// stays below the stack-probe threshold, and on the heap beyond; null only
// when a heap block cannot be had. A buffer of ordinary size thus costs no
// allocator call.
class CallBuffer {
 public:
  static constexpr std::size_t kInlineDriverData = 3584;
  static constexpr std::size_t kInlineTagRoom = 76;  // the larger tag: a routing header (a trailer is 64)
  static constexpr std::size_t kInlineBytes = kInlineDriverData + kInlineTagRoom;
  static_assert(kInlineBytes + 256 < 4096, "the buffer and its frame stay within one stack page");

  CallBuffer(std::size_t zerosBefore, const void* source, std::size_t length, std::size_t zerosAfter)
      : data_(inline_) {
    const std::size_t size = zerosBefore + length + zerosAfter;
    if (size > kInlineBytes) data_ = static_cast<u8*>(AllocUnfilled(size));
    if (!data_) return;
    std::memset(data_, 0, zerosBefore);
    if (source)
      CopyBytes(data_ + zerosBefore, source, length);
    else
      std::memset(data_ + zerosBefore, 0, length);
    std::memset(data_ + zerosBefore + length, 0, zerosAfter);
  }
  ~CallBuffer() {
    if (data_ != inline_) Free(data_);
  }
  CallBuffer(const CallBuffer&) = delete;
  CallBuffer& operator=(const CallBuffer&) = delete;

  u8* get() const { return data_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  u8* data_;
  alignas(8) u8 inline_[kInlineBytes];
};

}  // namespace mem
}  // namespace umdmux
