/*
 * Keeps elements as raw bytes in one heap block that realloc grows and shrinks. Operations given
 * an iterator first turn it into a checked index, and insertion and removal then go through the
 * index versions. Adding or removing an element may move the block, so iterators and element
 * pointers obtained earlier must be fetched again. Elements are moved with memcpy and memmove, so
 * they must be trivially copyable. Nothing here locks; a vector shared between threads needs the
 * caller's own lock.
 */
#include "cvector.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

unsigned char* data_of(cvector cv) { return static_cast<unsigned char*>(cv->cv_pdata); }

// Index of an iterator, or SIZE_MAX when it does not point at an element boundary in
// [begin, end].
size_t index_of(cvector cv, citerator iter) {
  if (iter == nullptr || cv->cv_pdata == nullptr) return SIZE_MAX;
  // Compared as integers because ordering pointers from unrelated blocks is not defined by the
  // language.
  const auto p = reinterpret_cast<uintptr_t>(iter);
  const auto base = reinterpret_cast<uintptr_t>(cv->cv_pdata);
  if (p < base) return SIZE_MAX;
  const uintptr_t off = p - base;
  // With 8-byte elements and length 3, offset 16 is index 2, offset 24 is the end position 3, and
  // offset 12 is refused.
  if (off % cv->cv_size != 0) return SIZE_MAX;
  const size_t idx = off / cv->cv_size;
  return idx <= cv->cv_len ? idx : SIZE_MAX;
}

// Changes the capacity only; the caller must not pass less than the length. The division tests for
// overflow before the multiplication can wrap, and refusing 0 keeps the capacity at 1 or more, so
// doubling always makes progress.
bool resize(cvector cv, size_t capacity) {
  if (capacity == 0 || capacity > std::numeric_limits<size_t>::max() / cv->cv_size) return false;
  void* p = std::realloc(cv->cv_pdata, capacity * cv->cv_size);
  if (p == nullptr) return false;  // the old block stays valid and untouched
  cv->cv_pdata = p;
  cv->cv_tot_len = capacity;
  return true;
}

// Must run before an element address is computed, because growing may move the block.
bool ensure_room(cvector cv) {
  if (cv->cv_len < cv->cv_tot_len) return true;
  if (cv->cv_tot_len > std::numeric_limits<size_t>::max() / 2) return false;
  return resize(cv, cv->cv_tot_len * 2);
}

}  // namespace

cvector cvector_create_ex(size_t element_size, size_t capacity) {
  if (element_size == 0) return nullptr;
  if (capacity == 0) capacity = CVECTOR_MIN_CAPACITY;
  auto* cv = static_cast<cvector>(std::calloc(1, sizeof(cvector_s)));
  if (cv == nullptr) return nullptr;
  cv->cv_size = element_size;
  // calloc left cv_pdata null, so this first realloc acts as malloc.
  if (!resize(cv, capacity)) {
    std::free(cv);
    return nullptr;
  }
  return cv;
}

cvector cvector_create(size_t element_size) { return cvector_create_ex(element_size, CVECTOR_MIN_CAPACITY); }

void cvector_destroy(cvector cv) {
  if (cv == nullptr) return;
  std::free(cv->cv_pdata);
  std::free(cv);
}

int cvector_length(const cvector cv) { return cv == nullptr ? -1 : static_cast<int>(cv->cv_len); }

int cvector_pushback(cvector cv, const void* memb) {
  if (cv == nullptr || memb == nullptr || !ensure_room(cv)) return CVEPUSHBACK;
  std::memcpy(data_of(cv) + cv->cv_len * cv->cv_size, memb, cv->cv_size);
  cv->cv_len++;
  return 0;
}

citerator cvector_begin(cvector cv) { return cv == nullptr ? nullptr : cv->cv_pdata; }

citerator cvector_end(cvector cv) { return cv == nullptr ? nullptr : data_of(cv) + cv->cv_len * cv->cv_size; }

// Steps without a bounds check; a loop has to stop by comparing with cvector_end.
citerator cvector_next(cvector cv, citerator iter) {
  if (cv == nullptr || iter == nullptr) return nullptr;
  return static_cast<unsigned char*>(iter) + cv->cv_size;
}

citerator cvector_iter_at(cvector cv, size_t index) {
  if (cv == nullptr || index >= cv->cv_len) return nullptr;
  return data_of(cv) + index * cv->cv_size;
}

int cvector_iter_val(cvector cv, citerator iter, void* memb) {
  if (cv == nullptr || memb == nullptr) return -1;
  const size_t idx = index_of(cv, iter);
  // index_of accepts the end position for the sake of insertion, but there is no element to read
  // there.
  if (idx == SIZE_MAX || idx >= cv->cv_len) return -1;
  std::memcpy(memb, iter, cv->cv_size);
  return 0;
}

void* cvector_val_at(cvector cv, size_t index) { return cvector_iter_at(cv, index); }

int cvector_insert_at(cvector cv, size_t index, const void* memb) {
  // An index past the length would leave uninitialised elements in the gap: refused.
  if (cv == nullptr || memb == nullptr || index > cv->cv_len || !ensure_room(cv)) return CVEINSERT;
  unsigned char* at = data_of(cv) + index * cv->cv_size;
  // Regions overlap, hence memmove. Inserting at 1 with length 3 shifts two elements; inserting at
  // the length shifts none.
  std::memmove(at + cv->cv_size, at, (cv->cv_len - index) * cv->cv_size);
  std::memcpy(at, memb, cv->cv_size);
  cv->cv_len++;
  return 0;
}

int cvector_insert(cvector cv, citerator iter, const void* memb) {
  if (cv == nullptr) return CVEINSERT;
  const size_t idx = index_of(cv, iter);
  if (idx == SIZE_MAX) return CVEINSERT;
  return cvector_insert_at(cv, idx, memb);
}

int cvector_rm_at(cvector cv, size_t index) {
  if (cv == nullptr || index >= cv->cv_len) return CVERM;
  unsigned char* at = data_of(cv) + index * cv->cv_size;
  std::memmove(at, at + cv->cv_size, (cv->cv_len - index - 1) * cv->cv_size);
  cv->cv_len--;
  // At capacity 16, dropping to length 3 halves it to 8, while length 4 keeps 16. The halved
  // capacity still holds every element, and the gap between the shrink and growth points avoids
  // reallocating back and forth.
  if (cv->cv_tot_len >= 16 && cv->cv_tot_len > 4 * cv->cv_len) {
    resize(cv, cv->cv_tot_len / 2);  // a failed shrink keeps the larger block: harmless
  }
  return 0;
}

int cvector_rm(cvector cv, citerator iter) {
  if (cv == nullptr) return CVERM;
  const size_t idx = index_of(cv, iter);
  // The end iterator passes this test and is refused by cvector_rm_at.
  if (idx == SIZE_MAX) return CVERM;
  return cvector_rm_at(cv, idx);
}
