// Which shell commands ("plugin:<group>|<command>") a window may call. The program's own
// commands are not listed: every window may call them.
#pragma once

#include <set>
#include <string>
#include <string_view>

namespace orvek::shell {

class AccessList {
 public:
  // The commands resolved for window `main`: the default sets of core, dialog, log, opener
  // and updater, and of the process plug-in only `restart`.
  static AccessList for_main_window();

  bool allows(std::string_view window, std::string_view command) const;
  std::size_t size() const { return granted_.size(); }

 private:
  std::string window_;
  std::set<std::string, std::less<>> granted_;
};

}  // namespace orvek::shell
