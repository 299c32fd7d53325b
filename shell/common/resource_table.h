#pragma once
// Resources a page call creates and later calls name by id (a line reader, a loaded store, a
// request, an update offer). Ids start at 1 and are never reused within a run. Thread-safe.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

namespace tw {

template <typename T>
class ResourceTable {
 public:
  std::uint64_t add(T value) {
    std::lock_guard lock(mutex_);
    const std::uint64_t id = next_++;
    items_.emplace(id, std::move(value));
    return id;
  }

  // A pointer to the resource, valid until it is erased; null for an unknown id.
  T* get(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : &it->second;
  }

  // Removes the resource and hands it over.
  std::optional<T> take(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(id);
    if (it == items_.end()) return std::nullopt;
    std::optional<T> out(std::move(it->second));
    items_.erase(it);
    return out;
  }

  bool erase(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    return items_.erase(id) > 0;
  }

  // Runs `fn` on each resource under the lock.
  template <typename Fn>
  void for_each(Fn fn) {
    std::lock_guard lock(mutex_);
    for (auto& [id, v] : items_) fn(id, v);
  }

 private:
  std::mutex mutex_;
  std::uint64_t next_ = 1;
  std::map<std::uint64_t, T> items_;
};

}  // namespace tw
