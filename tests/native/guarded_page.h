// Bytes that end right before a page nobody may touch, so that reading or
// writing one byte beyond them faults instead of passing unnoticed.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>

namespace umdmux {
namespace testing_machine {

class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size) : page_(static_cast<std::size_t>(::sysconf(_SC_PAGESIZE))) {
    if (size > page_) return;
    void* map = ::mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) return;
    base_ = static_cast<unsigned char*>(map);
    if (::mprotect(base_ + page_, page_, PROT_NONE) != 0) return;
    bytes_ = base_ + page_ - size;
  }
  ~GuardedBytes() {
    if (base_) ::munmap(base_, 2 * page_);
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;

  // Null when the pages could not be set up.
  void* get() const { return bytes_; }

 private:
  std::size_t page_;
  unsigned char* base_ = nullptr;
  unsigned char* bytes_ = nullptr;
};

}  // namespace testing_machine
}  // namespace umdmux
