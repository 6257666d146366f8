// The primary surfaces a process holds on one adapter: a small hash set of
// resource handles, shared by all devices of the adapter.
#pragma once

#include "platform/types.h"

namespace umdmux {

constexpr u32 kPrimaryBucketCount = 64;
constexpr u32 kPrimaryHeadTag = 0xEEEFAB0B;
constexpr u32 kPrimaryNodeTag = 0xEEEFAB0A;

struct PrimaryNode {
  PrimaryNode* Next;
  u32 Tag;
  HANDLE Key;
  HANDLE Value;
};

struct PrimaryTable {
  // Heads share the node layout so that unlinking treats a head as the
  // predecessor of the bucket's first node.
  PrimaryNode Buckets[kPrimaryBucketCount];
};

void InitPrimaryTable(PrimaryTable* table);
HRESULT InsertPrimary(PrimaryTable* table, HANDLE handle);  // E_FAIL: no memory
HRESULT RemovePrimary(PrimaryTable* table, HANDLE handle);  // E_FAIL: not present
bool IsPrimaryTableEmpty(const PrimaryTable* table);
void ClearPrimaries(PrimaryTable* table);

}  // namespace umdmux
