// The device function list read by the tests: each slot's passing rule, and
// a caller of any slot with arguments that name slot and position, so that a
// test walks all 121 slots from the same list that produces the forwarders.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "peers/fake_vendor.h"

namespace umdmux {
namespace peers {
namespace slots {

enum class Kind { kPlain, kCopy, kLock, kArray, kPolicy };

// The rule names of the list, as traits.
struct Plain {
  static constexpr Kind kind = Kind::kPlain;
  static constexpr u32 size = 0;
};
template <u32 N>
struct RecordCopy {
  static constexpr Kind kind = Kind::kCopy;
  static constexpr u32 size = N;
};
struct LockCopy {
  static constexpr Kind kind = Kind::kLock;
  static constexpr u32 size = 64;
};
struct DecodeExecuteCopy {
  static constexpr Kind kind = Kind::kArray;
  static constexpr u32 size = 24;
};
struct DecodeExtensionExecuteCopy {
  static constexpr Kind kind = Kind::kArray;
  static constexpr u32 size = 48;
};
template <auto>
struct Custom {
  static constexpr Kind kind = Kind::kPolicy;
  static constexpr u32 size = 0;
};
// Stand-ins for the policy entries the list names.
inline void ForwardCreateResource() {}
inline void ForwardDestroyResource() {}
inline void ForwardOpenResource() {}
inline void DestroyProxyDevice() {}

struct SlotRule {
  u32 slot;
  const char* name;
  Kind kind;
  u32 size;  // bytes of the record copy
};
constexpr SlotRule kSlotRules[] = {
#define UMDMUX_SLOT_RULE(slot, member, prototype, rule) {slot, #member, rule::kind, rule::size},
    UMDMUX_DEVICE_FUNCS(UMDMUX_SLOT_RULE)
#undef UMDMUX_SLOT_RULE
};

inline bool NeverPublished(u32 slot) { return slot >= 96 && slot <= 98; }

// Calls entry Member of a function table: a first pointer argument points at
// `record`, every other argument names slot and position; `passed` receives
// the bits of every argument as sent.
template <auto Member>
struct Invoke;
template <typename... Args, HRESULT (*D3DDDI_DEVICEFUNCS::*Member)(HANDLE, Args...)>
struct Invoke<Member> {
  template <typename T>
  static T Arg(u32 slot, u32 i, u8* record) {
    if constexpr (std::is_pointer_v<T>) {
      return i == 0 ? reinterpret_cast<T>(record) : reinterpret_cast<T>(static_cast<std::uintptr_t>(0x1000 * slot + i));
    } else {
      return static_cast<T>(0x70000000u + 0x100 * slot + i);
    }
  }
  template <std::size_t... I>
  static HRESULT Call(const D3DDDI_DEVICEFUNCS& table, HANDLE device, [[maybe_unused]] u32 slot,
                      [[maybe_unused]] u8* record, std::vector<u64>* passed, std::index_sequence<I...>) {
    (passed->push_back(ArgBits(Arg<Args>(slot, static_cast<u32>(I), record))), ...);
    return (table.*Member)(device, Arg<Args>(slot, static_cast<u32>(I), record)...);
  }
  static HRESULT Run(const D3DDDI_DEVICEFUNCS& table, HANDLE device, u32 slot, u8* record, std::vector<u64>* passed) {
    return Call(table, device, slot, record, passed, std::index_sequence_for<Args...>{});
  }
};

using Runner = HRESULT (*)(const D3DDDI_DEVICEFUNCS&, HANDLE, u32, u8*, std::vector<u64>*);
constexpr Runner kSlotRunners[] = {
#define UMDMUX_SLOT_RUNNER(slot, member, prototype, rule) &Invoke<&D3DDDI_DEVICEFUNCS::member>::Run,
    UMDMUX_DEVICE_FUNCS(UMDMUX_SLOT_RUNNER)
#undef UMDMUX_SLOT_RUNNER
};

}  // namespace slots
}  // namespace peers
}  // namespace umdmux
