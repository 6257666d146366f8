/*
 * Keeps the handles in 64 singly linked chains whose heads lie in the table itself and hold no
 * key. The heads must be set up first, because insertion, removal, the empty test and clearing all
 * follow their links.
 */
#include "policy/primary_table.h"

#include "platform/memory.h"

namespace umdmux {
namespace {

PrimaryNode* BucketOf(PrimaryTable* table, HANDLE handle) {
  // The low five bits are dropped, and the mask needs a power-of-two bucket count: handle 0x1240
  // shifts to 146 and lands in bucket 18.
  return &table->Buckets[(reinterpret_cast<std::uintptr_t>(handle) >> 5) & (kPrimaryBucketCount - 1)];
}

}  // namespace

void InitPrimaryTable(PrimaryTable* table) {
  for (PrimaryNode& head : table->Buckets) head = PrimaryNode{nullptr, kPrimaryHeadTag, nullptr, nullptr};
}

HRESULT InsertPrimary(PrimaryTable* table, HANDLE handle) {
  PrimaryNode* head = BucketOf(table, handle);
  for (PrimaryNode* n = head->Next; n; n = n->Next) {
    // A handle added twice keeps one node, so one removal takes it out.
    if (n->Key == handle) {
      n->Value = handle;
      return S_OK;
    }
  }
  auto* node = mem::New<PrimaryNode>();
  if (!node) return E_FAIL;
  *node = PrimaryNode{head->Next, kPrimaryNodeTag, handle, handle};
  head->Next = node;
  return S_OK;
}

HRESULT RemovePrimary(PrimaryTable* table, HANDLE handle) {
  for (PrimaryNode* prev = BucketOf(table, handle); prev->Next; prev = prev->Next) {
    PrimaryNode* n = prev->Next;
    if (n->Key == handle) {
      prev->Next = n->Next;
      mem::Delete(n);
      return S_OK;
    }
  }
  return E_FAIL;
}

bool IsPrimaryTableEmpty(const PrimaryTable* table) {
  for (const PrimaryNode& head : table->Buckets)
    if (head.Next) return false;
  return true;
}

// Leaves each head with a null link, so the table can be filled again.
void ClearPrimaries(PrimaryTable* table) {
  for (PrimaryNode& head : table->Buckets) {
    while (PrimaryNode* n = head.Next) {
      head.Next = n->Next;
      mem::Delete(n);
    }
  }
}

}  // namespace umdmux
