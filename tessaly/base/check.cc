/*
 * Ends the process after printing a message by explicit length, since a string_view need not end
 * in a NUL.
 */
#include "tessaly/base/check.h"

#include <cstdio>
#include <cstdlib>

namespace tessaly {

void Fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::abort();
}

}  // namespace tessaly
