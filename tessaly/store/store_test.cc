/*
 * Runs the check of declared result columns over a table of accepted and refused statements,
 * comparing whole error texts.
 */
#include "tessaly/store/store.h"

#include <gtest/gtest.h>

namespace tessaly::store {
namespace {

TEST(StatementTest, ValidateResults) {
  struct Case {
    std::string name;
    Statement statement;
    std::string want;  // empty for success
  };
  // The accepted scales reach the upper limit of 9, and the refused ones lie just outside the
  // range, at -1 and 10. In the app.list case the first column is good, so the error must count to
  // 2.
  std::vector<Case> cases = {
      {"query", {.Name = "q", .Results = {{value::Text}, {value::Decimal, 2}, {value::Float}}}, ""},
      {"exec without columns", {.Name = "w", .Writes = true}, ""},
      {"decimal at the largest scale", {.Name = "q", .Results = {{value::Decimal, 9}}}, ""},
      {"exec with a column",
       {.Name = "app.touch", .Writes = true, .Results = {{value::Integer}}},
       "store: statement app.touch: Exec does not return columns"},
      {"text with a scale",
       {.Name = "app.list", .Results = {{value::Integer}, {value::Text, 2}}},
       "store: statement app.list result 2 has invalid type/scale"},
      {"kind 0",
       {.Name = "q", .Results = {{value::Kind{}}}},
       "store: statement q result 1 has invalid type/scale"},
      {"kind 9",
       {.Name = "q", .Results = {{value::Kind{9}}}},
       "store: statement q result 1 has invalid type/scale"},
      {"decimal scale 10",
       {.Name = "q", .Results = {{value::Decimal, 10}}},
       "store: statement q result 1 has invalid type/scale"},
      {"negative scale",
       {.Name = "q", .Results = {{value::Decimal, -1}}},
       "store: statement q result 1 has invalid type/scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Status status = c.statement.ValidateResults();
    // A streamed message is evaluated only when its expectation fails, so error() is not called on
    // a success here. Below, ASSERT_FALSE ends the whole test before error() could be read from a
    // success.
    if (c.want.empty()) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message(), c.want);
    }
  }
}

}  // namespace
}  // namespace tessaly::store
