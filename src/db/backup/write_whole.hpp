// Writing a whole text to an open file for the backup and the restore.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace orvek::db::backup {

// Writes every byte, retrying short and interrupted writes. A failure is the operating
// system's text; the descriptor stays open either way.
std::expected<void, std::string> write_whole(int fd, std::string_view bytes);

}  // namespace orvek::db::backup
