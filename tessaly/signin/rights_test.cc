/*
 * Tables of rights texts check how roles are parsed and matched; the second test runs through
 * both, as it hands the parser's result to Allowed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tessaly/signin/internal.h"
#include "tessaly/signin/signin.h"

namespace tessaly::signin {
namespace {

using ::testing::ElementsAreArray;

TEST(RightsTest, ARightsTextGivesTheTrimmedNonEmptyRolesInOrder) {
  struct Case {
    std::string_view rights;
    std::vector<std::string> roles;
  };
  // Texts of nothing but blanks and commas give no roles, and "b,a" shows that the roles are not
  // sorted.
  const Case cases[] = {
      {"", {}},
      {" , ,", {}},
      {"view:ORDERS", {"view:ORDERS"}},
      {" edit:ORDERS ,, view:ORDERS,\t* ", {"edit:ORDERS", "view:ORDERS", "*"}},
      {"b,a", {"b", "a"}},
  };
  for (const Case& c : cases) {
    const auth::Principal p = principal("ann", c.rights);
    EXPECT_EQ(p.user_id, "ann");
    EXPECT_THAT(p.roles, ElementsAreArray(c.roles)) << c.rights;
  }
}

TEST(RightsTest, ARoleAllowsExactlyItsActionOnItsEntity) {
  struct Case {
    std::string_view rights;
    auth::Action action;
    std::string entity;
    bool allowed;
  };
  // With an empty entity the compared name is "view:", so the role "view" fails for want of the
  // colon. Only a lone "*" is a wildcard; "**" is compared as plain text.
  const Case cases[] = {
      {"", auth::ActionView, "ORDERS", false},
      {"view:ORDERS", auth::ActionView, "ORDERS", true},
      {"view:orders", auth::ActionView, "ORDERS", false},
      {"view:ORDERS", auth::ActionEdit, "ORDERS", false},
      {"view:ORDERS", auth::ActionView, "ORDERS2", false},
      {"view:ORDERS2", auth::ActionView, "ORDERS", false},
      {"view", auth::ActionView, "", false},
      {"view:", auth::ActionView, "", true},
      {"edit:CUSTOMER, view:ORDERS", auth::ActionView, "ORDERS", true},
      {"*", auth::ActionDelete, "ANYTHING", true},
      {"**", auth::ActionDelete, "ANYTHING", false},
  };
  const Rights rights;
  for (const Case& c : cases) {
    Result<bool> allowed = rights.Allowed(Context::Background(), principal("ann", c.rights),
                                          c.action, {.entity = c.entity, .field = "X"});
    // This asks whether there is an answer at all; the answer itself is *allowed.
    ASSERT_TRUE(allowed);
    EXPECT_EQ(*allowed, c.allowed) << c.rights << " " << c.action << " " << c.entity;
  }
}

}  // namespace
}  // namespace tessaly::signin
