// The sign-in tests' check that an operation failed with an error kind.
#ifndef TESSALY_SIGNIN_TESTEXPECT_H_
#define TESSALY_SIGNIN_TESTEXPECT_H_

#include <gtest/gtest.h>

#include <string_view>

#include "tessaly/base/error.h"

namespace tessaly::signin {

inline void expectError(const Status& status, const ErrorKind& kind, std::string_view what = "") {
  ASSERT_FALSE(status) << what;
  EXPECT_TRUE(status.error().Is(kind)) << what << ": " << status.error().message();
}

template <class T>
void expectError(const Result<T>& result, const ErrorKind& kind, std::string_view what = "") {
  ASSERT_FALSE(result) << what;
  EXPECT_TRUE(result.error().Is(kind)) << what << ": " << result.error().message();
}

}  // namespace tessaly::signin

#endif  // TESSALY_SIGNIN_TESTEXPECT_H_
