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
      std::memcpy(data_ + zerosBefore, source, length);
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
