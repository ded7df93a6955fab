/*
 * Keeps a key/value cache inside one shared-memory object that several processes map. The object
 * holds a header, recency heads and tails, hash buckets, a class table and the item area, in that
 * order. Links are offsets from the start of the object, because each process may map it at a
 * different address, and 0 ends a list. open must succeed first; set, get and remove then take the
 * store lock, look the key up in its hash chain and keep its size class's recency list current.
 * Freed items return to their class, and a full class evicts its least recently used item.
 */
#include "shmc/shmc.h"

#include <pthread.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "ipc_log.h"
#include "ipc_shm_object.h"
#include "shmc/lookup3.h"

namespace rk::ipc {

const char* shmc_strerror(int err) {
  static constexpr const char* kTexts[] = {
      "success",           "key not found",      "key already exit",      "too large object",
      "user provided space error", "out of memory", "token not exist", "shmc already created",
      "shmc version conflict",
  };
  // Codes outside the table, negative ones included, get a fixed text instead of an out-of-range
  // read.
  if (err < 0 || static_cast<size_t>(err) >= std::size(kTexts)) return "unknow shmc error";
  return kTexts[err];
}

// The store's lock sits where the recorder's read/write lock always sat, so every offset
// after it stays. It is a robust process-shared mutex instead: a POSIX read/write lock has
// no robust form, and a process that died holding one would hang every later access.
union ShmcStoreLock {
  pthread_mutex_t mutex;
  pthread_rwlock_t layout;  // the slot's size
};
// A larger mutex would grow the union and shift every later field.
static_assert(sizeof(pthread_mutex_t) <= sizeof(pthread_rwlock_t));

// Start of the object: magic, the 13 attribute words, then the two process-shared locks.
struct ShmcStore::Header {
  uint32_t magic;
  uint32_t mem_limit;
  uint32_t hash_buckets;
  uint32_t mode;
  uint32_t min_value;
  uint32_t item_max;
  float growth;
  uint32_t evict;
  uint32_t one;
  uint32_t zero;
  // Bytes carved from the item area so far. Releasing an item does not lower it; only clearing the
  // contents sets it back.
  uint32_t bytes_used;
  uint32_t nclasses;
  // A high-water mark: removing items does not lower it.
  uint32_t longest_chain;
  // Live items; the count also bounds the chain walks.
  uint32_t items;
  ShmcStoreLock store_lock;
  pthread_mutex_t lru_mutex;
};
// The magic and 13 words of 4 bytes each: 14 * 4 = 56.
static_assert(offsetof(ShmcStore::Header, store_lock) == 56);

struct ShmcStore::Item {
  uint32_t prev;  // recency list
  uint32_t next;
  uint32_t hnext;  // hash chain; also the free-list link
  uint32_t cls;
  uint32_t flags;
  // Key and value offsets count from the start of the object, not of the item.
  uint32_t key_off;
  uint32_t key_len;
  uint32_t val_off;
  uint32_t val_len;
};
static_assert(sizeof(ShmcStore::Item) == kShmcItemHeader);

namespace {

// Marks a live item; release clears it, so find does not match a freed one.
constexpr uint32_t kFlagSet = 1;
constexpr uint32_t kMaxMemLimit = 64u << 20;
constexpr uint32_t kMaxBuckets = 1u << 22;

constexpr size_t align8(size_t v) { return (v + 7u) & ~static_cast<size_t>(7u); }

// Used here for the recency mutex, which is always taken with the store lock already held. Keep
// that order, or two processes can deadlock.
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* m) : m_(m) { lock_process_shared_mutex(m_); }
  ~MutexGuard() { pthread_mutex_unlock(m_); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;

 private:
  pthread_mutex_t* m_;
};

// Checks the caller's attributes as well as those read back from a shared header. The limits keep
// the layout sums small, and a NaN growth fails the comparisons.
bool attributes_sane(const ShmcAttributes& a) {
  return a.mem_limit > 0 && a.mem_limit <= kMaxMemLimit && a.hash_buckets > 0 && a.hash_buckets <= kMaxBuckets &&
         a.item_max >= kShmcItemHeader + 8 && a.item_max <= a.mem_limit && a.growth > 1.0f && a.growth <= 16.0f &&
         a.min_value <= a.item_max;
}

}  // namespace

// Holds the store's lock for one operation; rc() is SHMC_SUCCESS when it is held.
class ShmcStore::Locked {
 public:
  explicit Locked(const ShmcStore& s) : s_(s), rc_(s.lock_store()) {}
  ~Locked() {
    // Unlocks only what was locked; after a failed lock the mutex is not ours.
    if (rc_ == SHMC_SUCCESS) pthread_mutex_unlock(&s_.header()->store_lock.mutex);
  }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;
  int rc() const { return rc_; }

 private:
  const ShmcStore& s_;
  int rc_;
};

// After a holder's death the contents are cleared before the mutex is marked consistent. Should
// this process die halfway, the next one to lock is told again and starts the clearing over.
int ShmcStore::lock_store() const {
  pthread_mutex_t* m = &header()->store_lock.mutex;
  const int rc = pthread_mutex_lock(m);
  if (rc == 0) return SHMC_SUCCESS;
  if (rc == EOWNERDEAD) {
    // The holder died inside a change: chains, lists and counts may be half-linked. The
    // contents are dropped rather than trusted; readers then find keys missing, which they
    // already handle, and writers store theirs again.
    clear_contents();
    pthread_mutex_consistent(m);
    IPC_LOGE("shared store: a process died holding its lock; contents dropped");
    return SHMC_SUCCESS;
  }
  return SHMC_VERSION_CONFLICT;
}

// Expects the store lock to be held. Item memory is not wiped: with bytes_used at 0 the area is
// carved afresh, so the old items and free lists no longer matter.
void ShmcStore::clear_contents() const {
  Header* h = header();
  // The tails follow the heads directly, so one memset clears both arrays.
  std::memset(heads(), 0, 2u * sizeof(uint32_t) * nclasses_);
  std::memset(buckets(), 0, sizeof(uint32_t) * static_cast<size_t>(nbuckets_));
  // Only the free-list head is reset; the item size and page count beside it are still needed.
  for (uint32_t c = 0; c < nclasses_; ++c) class_table()[3u * c] = 0;
  h->bytes_used = 0;
  h->items = 0;
  h->longest_chain = 0;
}

// while_held must not call set, get, remove or stats on this store: they take the same mutex,
// which is not recursive.
int ShmcStore::hold_lock(const std::function<void()>& while_held) {
  if (!is_open()) return SHMC_TOKEN_NOT_EXIST;
  const Locked l(*this);
  if (l.rc() != SHMC_SUCCESS) return l.rc();
  while_held();
  return SHMC_SUCCESS;
}

// Returns the item sizes in ascending order, or nothing for bad attributes. A min_value of 28 with
// the 36-byte item header gives 64; with growth 2 and item_max 1024 the classes are 64, 128, 256,
// 512 and 1024.
std::vector<uint32_t> shmc_class_sizes(const ShmcAttributes& attrs) {
  std::vector<uint32_t> sizes;
  if (!attributes_sane(attrs)) return sizes;
  auto size = static_cast<uint32_t>(align8(kShmcItemHeader + attrs.min_value));
  // One place is kept for the final item_max class. The cap also ends the loop when growth is so
  // small that rounding repeats a size: 64 * 1.01 is cut to 64 again.
  while (size < attrs.item_max && sizes.size() + 1 < kShmcMaxClasses) {
    sizes.push_back(size);
    const double next = static_cast<double>(size) * static_cast<double>(attrs.growth);
    size = static_cast<uint32_t>(align8(static_cast<size_t>(next)));
  }
  sizes.push_back(attrs.item_max);
  return sizes;
}

ShmcStore::Header* ShmcStore::header() const { return static_cast<Header*>(static_cast<void*>(map_.data())); }
uint32_t* ShmcStore::heads() const { return static_cast<uint32_t*>(static_cast<void*>(map_.data() + heads_off_)); }
uint32_t* ShmcStore::tails() const { return heads() + nclasses_; }
uint32_t* ShmcStore::buckets() const { return static_cast<uint32_t*>(static_cast<void*>(map_.data() + buckets_off_)); }
uint32_t* ShmcStore::class_table() const { return static_cast<uint32_t*>(static_cast<void*>(map_.data() + classes_off_)); }

// Offset 0 lies below the item area, so the end of a list comes back as null too; the recency
// functions rely on that.
ShmcStore::Item* ShmcStore::item_at(uint32_t off) const {
  // Offsets come from a memory another process writes too: never follow one outside the
  // item area.
  if (off < items_off_ || static_cast<size_t>(off) + sizeof(Item) > map_.size() || (off & 3u) != 0) return nullptr;
  return static_cast<Item*>(static_cast<void*>(map_.data() + off));
}

const char* ShmcStore::key_of(const Item& it) const {
  if (static_cast<size_t>(it.key_off) + it.key_len > map_.size()) return nullptr;
  return reinterpret_cast<const char*>(map_.data() + it.key_off);
}

namespace {

struct Offsets {
  size_t heads, buckets, classes, items, total;
};

// Computes where each part begins. With a 200-byte header, 5 classes and 1000 buckets, the heads
// start at 200, the buckets at 240, the classes at 4240 and the items at 4304 (4300 rounded up to
// 8).
Offsets offsets_for(uint32_t nclasses, uint32_t nbuckets, uint32_t mem_limit, size_t header_size) {
  Offsets o{};
  o.heads = align8(header_size);
  o.buckets = o.heads + 8u * nclasses;
  o.classes = o.buckets + 4u * static_cast<size_t>(nbuckets);
  o.items = align8(o.classes + 12u * nclasses);
  o.total = o.items + mem_limit;
  return o;
}

}  // namespace

// Attaches to an existing store or creates one, and is meant to run under the creation lock. An
// existing store keeps its own attributes; attrs must still be valid but then has no effect on the
// layout.
int ShmcStore::open(std::string_view name, const ShmcAttributes& attrs) {
  created_ = false;
  const std::vector<uint32_t> sizes = shmc_class_sizes(attrs);
  if (sizes.empty()) return SHMC_USER_SPACE;

  if (map_.attach(name)) {
    if (map_.size() < sizeof(Header) || header()->magic != kShmcMagic || !layout_from_header()) {
      map_ = ShmMapping();
      return SHMC_VERSION_CONFLICT;
    }
    return SHMC_SUCCESS;
  }
  const Offsets o = offsets_for(static_cast<uint32_t>(sizes.size()), attrs.hash_buckets, attrs.mem_limit, sizeof(Header));
  if (map_.open_or_create(name, o.total, attrs.mode) != ShmMapping::OpenResult::created) {
    // Somebody created it without the creation lock, or the system refused.
    map_ = ShmMapping();
    return SHMC_OUT_OF_MEMORY;
  }
  initialise(attrs);
  created_ = true;
  return SHMC_SUCCESS;
}

// Relies on the new object being zero-filled: heads, tails and buckets are not written here, and
// zero already means empty.
void ShmcStore::initialise(const ShmcAttributes& attrs) {
  const std::vector<uint32_t> sizes = shmc_class_sizes(attrs);
  Header* h = header();
  h->mem_limit = attrs.mem_limit;
  h->hash_buckets = attrs.hash_buckets;
  h->mode = attrs.mode;
  h->min_value = attrs.min_value;
  h->item_max = attrs.item_max;
  h->growth = attrs.growth;
  h->evict = attrs.evict;
  h->one = 1;
  h->zero = 0;
  h->bytes_used = 0;
  h->nclasses = static_cast<uint32_t>(sizes.size());
  h->longest_chain = 0;
  h->items = 0;

  init_process_shared_mutex(&h->store_lock.mutex);
  init_process_shared_mutex(&h->lru_mutex);

  // Must come after the header fields are set and before class_table(), whose offset it computes.
  layout_from_header();
  for (uint32_t c = 0; c < nclasses_; ++c) {
    // Three words per class: free-list head, item size and items carved at a time.
    uint32_t* entry = class_table() + 3u * c;
    entry[0] = 0;
    entry[1] = sizes[c];
    // With item_max 1024, a 64-byte class carves 16 items at a time and the largest class one.
    entry[2] = std::max<uint32_t>(1u, attrs.item_max / sizes[c]);
  }
  // The magic goes last: an attaching process trusts the rest once it sees it.
  __atomic_store_n(&h->magic, kShmcMagic, __ATOMIC_RELEASE);
}

bool ShmcStore::layout_from_header() {
  const Header* h = header();
  ShmcAttributes a;
  a.mem_limit = h->mem_limit;
  a.hash_buckets = h->hash_buckets;
  a.min_value = h->min_value;
  a.item_max = h->item_max;
  a.growth = h->growth;
  if (!attributes_sane(a) || h->nclasses == 0 || h->nclasses > kShmcMaxClasses) return false;
  const Offsets o = offsets_for(h->nclasses, h->hash_buckets, h->mem_limit, sizeof(Header));
  // The counts must add up to exactly the mapped size, so a header that does not match its object
  // is refused.
  if (o.total != map_.size()) return false;
  // The counts and offsets are kept in this process, so later changes to these header words do not
  // move the layout.
  nclasses_ = h->nclasses;
  nbuckets_ = h->hash_buckets;
  heads_off_ = o.heads;
  buckets_off_ = o.buckets;
  classes_off_ = o.classes;
  items_off_ = o.items;
  return true;
}

uint32_t ShmcStore::bucket_of(std::string_view key) const {
  return hashlittle(key.data(), key.size(), 0) % nbuckets_;
}

// Returns the item's offset, or 0 when the key is missing or the chain leads outside the item
// area. The caller holds the store lock.
uint32_t ShmcStore::find(std::string_view key, uint32_t bucket, uint32_t* prev_in_chain) const {
  uint32_t prev = 0;
  uint32_t off = buckets()[bucket];
  // A sound chain has no more links than there are items, so the guard ends the walk even if a
  // damaged chain loops.
  uint32_t guard = header()->items + 1;
  while (off != 0 && guard-- > 0) {
    const Item* it = item_at(off);
    if (it == nullptr) return 0;
    const char* k = key_of(*it);
    if (k != nullptr && (it->flags & kFlagSet) != 0 && it->key_len == key.size() &&
        std::memcmp(k, key.data(), key.size()) == 0) {
      if (prev_in_chain != nullptr) *prev_in_chain = prev;
      return off;
    }
    prev = off;
    off = it->hnext;
  }
  return 0;
}

// Finds the bucket by hashing the stored key again, so it must run before release, which sets the
// key length to 0.
void ShmcStore::hash_unlink(uint32_t off) {
  Item* it = item_at(off);
  const char* k = key_of(*it);
  if (k == nullptr) return;
  const uint32_t b = bucket_of(std::string_view(k, it->key_len));
  // link points at the word that refers to the current item, be it the bucket or the previous
  // hnext, so removing the first item needs no special case.
  uint32_t* link = &buckets()[b];
  uint32_t guard = header()->items + 1;
  while (*link != 0 && guard-- > 0) {
    if (*link == off) {
      *link = it->hnext;
      it->hnext = 0;
      return;
    }
    Item* cur = item_at(*link);
    if (cur == nullptr) return;
    link = &cur->hnext;
  }
}

// Makes the item the most recently used of its class. The caller holds the recency mutex, and the
// item must not be on the list already.
void ShmcStore::lru_link_head(uint32_t off) {
  Item* it = item_at(off);
  const uint32_t c = it->cls;
  it->prev = 0;
  it->next = heads()[c];
  if (Item* old = item_at(heads()[c]); old != nullptr) old->prev = off;
  heads()[c] = off;
  // In an empty class the first item is also the tail.
  if (tails()[c] == 0) tails()[c] = off;
}

// A missing neighbour means the item is at that end of the list, so the class's head or tail moves
// instead. The caller holds the recency mutex.
void ShmcStore::lru_unlink(uint32_t off) {
  Item* it = item_at(off);
  const uint32_t c = it->cls;
  if (Item* p = item_at(it->prev); p != nullptr) {
    p->next = it->next;
  } else {
    heads()[c] = it->next;
  }
  if (Item* n = item_at(it->next); n != nullptr) {
    n->prev = it->prev;
  } else {
    tails()[c] = it->prev;
  }
  it->prev = it->next = 0;
}

// Puts the item on its class's free list. It must have left its hash chain first, because hnext is
// reused here as the free-list link.
void ShmcStore::release(uint32_t off) {
  Item* it = item_at(off);
  it->flags = 0;
  it->key_len = it->val_len = 0;
  uint32_t* entry = class_table() + 3u * it->cls;
  it->hnext = entry[0];
  entry[0] = off;
  if (header()->items > 0) header()->items--;
}

// Takes an item from the class's free list, refilling the list first by carving and then by
// eviction. Returns 0 when neither yields one. The item comes back unlinked, and the caller fills
// it in.
uint32_t ShmcStore::allocate(uint32_t cls) {
  Header* h = header();
  uint32_t* entry = class_table() + 3u * cls;
  if (entry[0] == 0) {
    // Carve fresh items from the remaining memory: a page's worth, or what still fits, so
    // that eviction starts only when the memory limit itself is reached.
    const uint32_t size = entry[1];
    // Taking the minimum keeps the unsigned subtraction from wrapping if bytes_used exceeds the
    // limit.
    const uint32_t remaining = h->mem_limit - std::min(h->bytes_used, h->mem_limit);
    // With 100 bytes left, a 64-byte class gets 100 / 64 = 1 item even if its page holds 16.
    const uint32_t count = std::min(entry[2], remaining / size);
    for (uint32_t i = 0; i < count; ++i) {
      const auto off = static_cast<uint32_t>(items_off_ + h->bytes_used);
      h->bytes_used += size;
      Item* it = item_at(off);
      std::memset(it, 0, sizeof(Item));
      it->cls = cls;
      it->hnext = entry[0];
      entry[0] = off;
    }
  }
  // Eviction stays inside the class, since carved memory does not change its size. A class without
  // items of its own has no victim, so the call returns 0 although other classes hold data.
  if (entry[0] == 0 && h->evict != 0) {
    uint32_t victim = 0;
    {
      MutexGuard g(&h->lru_mutex);
      victim = tails()[cls];
      if (victim != 0) lru_unlink(victim);
    }
    if (victim != 0) {
      // The hash link goes before release, which erases the key and reuses hnext.
      hash_unlink(victim);
      release(victim);
    }
  }
  const uint32_t off = entry[0];
  if (off == 0) return 0;
  Item* it = item_at(off);
  if (it == nullptr) return 0;
  entry[0] = it->hnext;
  it->hnext = 0;
  return off;
}

// Replaces any value under the key. The old item is released before the new one is allocated, so a
// call that fails after that point leaves the key missing.
int ShmcStore::set(std::string_view key, std::span<const uint8_t> value) {
  if (!is_open()) return SHMC_TOKEN_NOT_EXIST;
  if (key.empty() || key.size() > kShmcMaxKey) return SHMC_USER_SPACE;
  Header* h = header();
  // Header, key and value share one item, so the largest value shrinks as the key grows.
  const size_t total = kShmcItemHeader + key.size() + value.size();
  if (total > h->item_max) return SHMC_TOO_LARGE;

  const Locked w(*this);
  if (w.rc() != SHMC_SUCCESS) return w.rc();
  const uint32_t b = bucket_of(key);
  if (const uint32_t old = find(key, b, nullptr); old != 0) {
    {
      MutexGuard g(&h->lru_mutex);
      lru_unlink(old);
    }
    hash_unlink(old);
    release(old);
  }
  uint32_t cls = 0;
  while (cls < nclasses_ && class_table()[3u * cls + 1] < total) ++cls;
  // The last class is created with item_max, which total was checked against, so this is reached
  // only if the shared class table has changed.
  if (cls == nclasses_) return SHMC_TOO_LARGE;
  const uint32_t off = allocate(cls);
  if (off == 0) return SHMC_OUT_OF_MEMORY;

  Item* it = item_at(off);
  it->cls = cls;
  // The key follows the item header and the value follows the key without padding. An item at 4304
  // with a 6-byte key has its key at 4340 and its value at 4346, so values may be unaligned and
  // are copied with memcpy.
  it->key_off = off + kShmcItemHeader;
  it->key_len = static_cast<uint32_t>(key.size());
  it->val_off = it->key_off + it->key_len;
  it->val_len = static_cast<uint32_t>(value.size());
  std::memcpy(map_.data() + it->key_off, key.data(), key.size());
  if (!value.empty()) std::memcpy(map_.data() + it->val_off, value.data(), value.size());
  it->flags = kFlagSet;

  // The item enters the chain only once it is complete, at the front of its bucket.
  it->hnext = buckets()[b];
  buckets()[b] = off;
  // Counts the bucket's chain from the new item, only to update the longest_chain statistic.
  uint32_t chain = 0;
  for (uint32_t o = off; o != 0 && chain <= h->items + 1; ++chain) {
    const Item* c = item_at(o);
    if (c == nullptr) break;
    o = c->hnext;
  }
  h->longest_chain = std::max(h->longest_chain, chain);
  {
    MutexGuard g(&h->lru_mutex);
    lru_link_head(off);
  }
  h->items++;
  return SHMC_SUCCESS;
}

// Copies the value out and makes the item the most recently used of its class, so reading also
// protects it from eviction.
int ShmcStore::get(std::string_view key, std::span<uint8_t> buf, size_t* value_len) {
  if (!is_open()) return SHMC_TOKEN_NOT_EXIST;
  if (key.empty() || key.size() > kShmcMaxKey) return SHMC_USER_SPACE;
  Header* h = header();
  const Locked r(*this);
  if (r.rc() != SHMC_SUCCESS) return r.rc();
  const uint32_t off = find(key, bucket_of(key), nullptr);
  if (off == 0) return SHMC_KEY_NOT_FOUND;
  const Item* it = item_at(off);
  // The value's range comes from shared memory and is checked against the mapping before the copy.
  if (static_cast<size_t>(it->val_off) + it->val_len > map_.size()) return SHMC_VERSION_CONFLICT;
  // The length is reported before the size check, so a caller with too small a buffer learns how
  // much it needs. That early return leaves both the buffer and the recency order unchanged.
  if (value_len != nullptr) *value_len = it->val_len;
  if (buf.size() < it->val_len) return SHMC_USER_SPACE;
  {
    MutexGuard g(&h->lru_mutex);
    lru_unlink(off);
    lru_link_head(off);
  }
  if (it->val_len > 0) std::memcpy(buf.data(), map_.data() + it->val_off, it->val_len);
  return SHMC_SUCCESS;
}

int ShmcStore::get(std::string_view key, std::vector<uint8_t>& out) {
  if (!is_open()) return SHMC_TOKEN_NOT_EXIST;
  // An item, header and key included, is at most item_max long, so this buffer fits any stored
  // value and no second call is needed. out changes only on success.
  std::vector<uint8_t> buf(header()->item_max);
  size_t len = 0;
  const int rc = get(key, buf, &len);
  if (rc == SHMC_SUCCESS) {
    buf.resize(len);
    out = std::move(buf);
  }
  return rc;
}

// Takes the item off the recency list, then off its hash chain, then frees it. The last two steps
// must keep that order, because release erases the key that hash_unlink hashes.
int ShmcStore::remove(std::string_view key) {
  if (!is_open()) return SHMC_TOKEN_NOT_EXIST;
  if (key.empty() || key.size() > kShmcMaxKey) return SHMC_USER_SPACE;
  Header* h = header();
  const Locked w(*this);
  if (w.rc() != SHMC_SUCCESS) return w.rc();
  const uint32_t off = find(key, bucket_of(key), nullptr);
  if (off == 0) return SHMC_KEY_NOT_FOUND;
  {
    MutexGuard g(&h->lru_mutex);
    lru_unlink(off);
  }
  hash_unlink(off);
  release(off);
  return SHMC_SUCCESS;
}

// Reads the counters under the store lock so that they belong together. A closed store, or a lock
// that cannot be taken, gives the default values rather than an error.
ShmcStats ShmcStore::stats() const {
  ShmcStats s;
  if (!is_open()) return s;
  Header* h = header();
  const Locked r(*this);
  if (r.rc() != SHMC_SUCCESS) return s;
  s.bytes_used = h->bytes_used;
  s.items = h->items;
  s.classes = h->nclasses;
  s.longest_chain = h->longest_chain;
  s.mem_limit = h->mem_limit;
  return s;
}

}  // namespace rk::ipc
