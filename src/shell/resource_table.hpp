// Native objects the page holds by number (an update handle, for instance) until it
// closes them with `plugin:resources|close`.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

namespace orvek::shell {

class ResourceTable {
 public:
  // A fresh id for `resource`; ids are never reused within a process.
  std::uint32_t add(std::shared_ptr<void> resource);
  std::shared_ptr<void> get(std::uint32_t rid) const;
  // False when the id names nothing.
  bool close(std::uint32_t rid);

 private:
  mutable std::mutex mutex_;
  std::uint32_t next_ = 1;                                   // guarded by mutex_
  std::map<std::uint32_t, std::shared_ptr<void>> resources_;  // guarded by mutex_
};

}  // namespace orvek::shell
