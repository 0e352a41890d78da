/*
 * Keeps the page's numbered native objects in one map under one mutex. add hands out ascending ids
 * from next_, get shares the stored pointer or returns null, and close removes the entry.
 */
#include "shell/resource_table.hpp"

namespace orvek::shell {

std::uint32_t ResourceTable::add(std::shared_ptr<void> resource) {
  std::lock_guard hold(mutex_);
  const auto rid = next_++;
  resources_.emplace(rid, std::move(resource));
  return rid;
}

std::shared_ptr<void> ResourceTable::get(std::uint32_t rid) const {
  std::lock_guard hold(mutex_);
  const auto it = resources_.find(rid);
  return it == resources_.end() ? nullptr : it->second;
}

bool ResourceTable::close(std::uint32_t rid) {
  // Declared before the lock guard, so it is destroyed after the guard unlocks and a resource's
  // destructor never runs while mutex_ is held.
  std::shared_ptr<void> released;  // destroyed outside the lock
  std::lock_guard hold(mutex_);
  const auto it = resources_.find(rid);
  if (it == resources_.end()) return false;
  released = std::move(it->second);
  resources_.erase(it);
  return true;
}

}  // namespace orvek::shell
