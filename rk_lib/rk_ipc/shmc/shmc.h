// shmc: the shared-memory key/value store both processes on the recorder bus attach to.
// A memcached-style slab store in one POSIX shared-memory object: size classes, a lookup3
// hash table, one recency list per class with least-recently-used eviction at the memory
// limit. Every position inside the object is an offset from its start (0 = none), so the
// processes may map it at different addresses. One robust process-shared mutex guards the
// store (a process that dies holding it costs the store's contents, never a hang); the
// recency lists have their own process-shared mutex because a read moves an item.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "ipc_shm_object.h"

namespace rk::ipc {

// Results of the store (numbers are the bus's own).
enum ShmcError : int {
  SHMC_SUCCESS = 0,
  SHMC_KEY_NOT_FOUND = 1,
  SHMC_KEY_EXISTS = 2,
  SHMC_TOO_LARGE = 3,
  SHMC_USER_SPACE = 4,
  SHMC_OUT_OF_MEMORY = 5,
  SHMC_TOKEN_NOT_EXIST = 6,
  SHMC_ALREADY_CREATED = 7,
  SHMC_VERSION_CONFLICT = 8,
};
const char* shmc_strerror(int err);

inline constexpr uint32_t kShmcMagic = 10101012u;
inline constexpr uint32_t kShmcItemHeader = 36u;
inline constexpr uint32_t kShmcMaxKey = 250u;
inline constexpr uint32_t kShmcMaxClasses = 32u;

struct ShmcAttributes {
  uint32_t mem_limit = 524288;
  uint32_t hash_buckets = 65536;
  // Owner-only: the recorder runs as the same user, and nobody else has business here.
  uint32_t mode = 0600;
  uint32_t min_value = 8;
  uint32_t item_max = 51200;
  float growth = 4.0f;
  uint32_t evict = 1;
};

struct ShmcStats {
  uint32_t bytes_used = 0;
  uint32_t items = 0;
  uint32_t classes = 0;
  uint32_t longest_chain = 0;
  uint32_t mem_limit = 0;
};

// Size classes for a set of attributes: item sizes (header + key + value) in bytes.
std::vector<uint32_t> shmc_class_sizes(const ShmcAttributes& attrs);

class ShmcStore {
 public:
  ShmcStore() = default;

  // Attaches to the named store or creates it. The caller holds the bus CreationLock so
  // that a new store is initialised before anybody else sees it. SHMC_SUCCESS,
  // SHMC_VERSION_CONFLICT (wrong magic or layout) or SHMC_OUT_OF_MEMORY (cannot map).
  int open(std::string_view name, const ShmcAttributes& attrs);
  bool is_open() const { return map_.valid(); }
  bool created() const { return created_; }

  // Stores a value under a key, replacing an item with the same key.
  int set(std::string_view key, std::span<const uint8_t> value);
  // Copies the value into buf. *value_len receives the stored length. A buffer smaller
  // than the value is SHMC_USER_SPACE and buf is left unchanged. Marks the item recent.
  int get(std::string_view key, std::span<uint8_t> buf, size_t* value_len);
  int get(std::string_view key, std::vector<uint8_t>& out);
  int remove(std::string_view key);

  ShmcStats stats() const;
  // Runs while_held with the store's lock taken (the recorder stand-in dies in there to play
  // a recorder that crashes inside the store).
  int hold_lock(const std::function<void()>& while_held);

  // The object layout (defined with the code).
  struct Header;
  struct Item;

 private:
  Header* header() const;
  Item* item_at(uint32_t off) const;
  uint32_t* heads() const;
  uint32_t* tails() const;
  uint32_t* buckets() const;
  uint32_t* class_table() const;  // per class: free head, item size, items per page
  const char* key_of(const Item& it) const;

  class Locked;
  int lock_store() const;
  void clear_contents() const;
  void initialise(const ShmcAttributes& attrs);
  bool layout_from_header();
  uint32_t find(std::string_view key, uint32_t bucket, uint32_t* prev_in_chain) const;
  uint32_t bucket_of(std::string_view key) const;
  void hash_unlink(uint32_t off);
  void lru_link_head(uint32_t off);
  void lru_unlink(uint32_t off);
  uint32_t allocate(uint32_t cls);
  void release(uint32_t off);

  ShmMapping map_;
  bool created_ = false;
  uint32_t nclasses_ = 0;
  uint32_t nbuckets_ = 0;
  size_t heads_off_ = 0;
  size_t buckets_off_ = 0;
  size_t classes_off_ = 0;
  size_t items_off_ = 0;
};

}  // namespace rk::ipc
