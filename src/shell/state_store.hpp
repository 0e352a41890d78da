// The application's state store: one shared value per type, the first one managed stays.
#pragma once

#include <any>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>

namespace orvek::shell {

// The name a missing state is reported under: T::kStateName when the type has one.
template <typename T>
std::string state_type_name() {
  if constexpr (requires { T::kStateName; }) {
    return std::string(T::kStateName);
  } else {
    return typeid(T).name();
  }
}

class StateStore {
 public:
  // False (and `value` released) when a value of this type is already stored.
  template <typename T>
  bool manage(std::shared_ptr<T> value) {
    std::lock_guard hold(mutex_);
    return values_.try_emplace(std::type_index(typeid(T)), std::move(value)).second;
  }

  // Nothing when no value of this type is stored.
  template <typename T>
  std::shared_ptr<T> try_state() const {
    std::lock_guard hold(mutex_);
    const auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::any_cast<std::shared_ptr<T>>(it->second);
  }

  // A missing value is a fault of the program: stops with
  // "state() called before manage() for {type name}".
  template <typename T>
  std::shared_ptr<T> state() const {
    auto value = try_state<T>();
    if (value == nullptr) abort_missing(state_type_name<T>());
    return value;
  }

 private:
  [[noreturn]] static void abort_missing(const std::string& type_name);

  mutable std::mutex mutex_;
  std::map<std::type_index, std::any> values_;  // guarded by mutex_
};

}  // namespace orvek::shell
