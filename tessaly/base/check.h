// Stops the process on a programming error: a broken precondition that no
// caller can handle, such as a scale outside the range a caller promised.
// Failures that input can cause are errors, never checks.
#ifndef TESSALY_BASE_CHECK_H_
#define TESSALY_BASE_CHECK_H_

#include <string_view>

namespace tessaly {

// Writes `message` and a line feed to standard error and aborts.
[[noreturn]] void Fatal(std::string_view message);

}  // namespace tessaly

#endif  // TESSALY_BASE_CHECK_H_
