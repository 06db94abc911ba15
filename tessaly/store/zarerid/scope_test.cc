#include "tessaly/store/zarerid/scope.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessaly::store::zarerid {
namespace {

TEST(KeyScope, ApplySendsOnlyTheBoundsThatAreSet) {
  struct Case {
    keyScope scope;
    std::string want;
  };
  const Case cases[] = {
      {{}, R"({"tag":"T"})"},
      {{.residual = true, .empty = true}, R"({"tag":"T"})"},
      {{.low = std::string("A\x00\xff", 3)}, R"({"low":"4100ff","tag":"T"})"},
      {{.high = "20240101"}, R"({"high":"3230323430313031","tag":"T"})"},
      {{.low = "\x7f", .high = "\x80"}, R"({"high":"80","low":"7f","tag":"T"})"},
  };
  for (const Case& c : cases) {
    nlohmann::json arguments = {{"tag", "T"}};
    c.scope.apply(arguments);
    EXPECT_EQ(arguments.dump(), c.want) << c.want;
  }
}

}  // namespace
}  // namespace tessaly::store::zarerid
