// cvector: a growable array of fixed-size elements, copied in and out by value. The SDK's
// timeout and work lists are cvectors. Growth doubles the capacity; after a removal the
// capacity is halved when it is at least 16 and more than four times the length. A failed
// reallocation leaves the array as it was.
#pragma once

#include <cstddef>

struct cvector_s {
  void* cv_pdata;
  size_t cv_len;       // elements in use
  size_t cv_tot_len;   // capacity in elements
  size_t cv_size;      // element size in bytes
};
using cvector = cvector_s*;
using citerator = void*;

enum : int { CVEPUSHBACK = 2, CVEINSERT = 4, CVERM = 5 };
constexpr size_t CVECTOR_MIN_CAPACITY = 4;

cvector cvector_create(size_t element_size);
cvector cvector_create_ex(size_t element_size, size_t capacity);
void cvector_destroy(cvector cv);
int cvector_length(const cvector cv);  // -1 for NULL
int cvector_pushback(cvector cv, const void* memb);
citerator cvector_begin(cvector cv);
citerator cvector_end(cvector cv);  // one past the last element
citerator cvector_next(cvector cv, citerator iter);
citerator cvector_iter_at(cvector cv, size_t index);  // NULL past the end
int cvector_iter_val(cvector cv, citerator iter, void* memb);  // 0 or -1
void* cvector_val_at(cvector cv, size_t index);  // NULL past the end
// Inserts before iter (iter may be cvector_end); 0 or CVEINSERT.
int cvector_insert(cvector cv, citerator iter, const void* memb);
// Inserts at an index from 0 to the length; 0 or CVEINSERT.
int cvector_insert_at(cvector cv, size_t index, const void* memb);
int cvector_rm(cvector cv, citerator iter);  // 0 or CVERM
int cvector_rm_at(cvector cv, size_t index);
