/*
 * Holds the process's single Profile behind a mutex for writers and an atomic pointer for readers.
 * Once set, the cell is never emptied in this file, so the published pointer stays valid for the
 * rest of the process.
 */
#include "app/profile_cell.hpp"

#include <atomic>
#include <mutex>
#include <optional>

namespace orvek {

namespace {

std::mutex cell_mutex;
std::optional<Profile> cell;
std::atomic<const Profile*> published{nullptr};

}  // namespace

bool set_profile(Profile profile) {
  std::lock_guard hold(cell_mutex);
  if (cell) {
    return false;
  }
  cell.emplace(std::move(profile));
  // The release store follows emplace, so a reader whose acquire load sees the pointer also sees
  // the fully constructed profile.
  published.store(&*cell, std::memory_order_release);
  return true;
}

// A reader takes no lock; before set_profile succeeds, the pointer is still its initial nullptr.
const Profile* current_profile() { return published.load(std::memory_order_acquire); }

}  // namespace orvek
