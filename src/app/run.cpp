#include "app/run.hpp"

namespace orvek {

int run(int /*argc*/, char** /*argv*/) { return 0; }

}  // namespace orvek
