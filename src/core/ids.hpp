// Record ids: random UUID version 4 text, lower-case, 8-4-4-4-12.
#pragma once

#include <string>

namespace orvek {

// Reads 16 bytes from the kernel's random source. The program cannot go on without ids,
// so a failing source ends the process with a message on standard error.
std::string new_id();

}  // namespace orvek
