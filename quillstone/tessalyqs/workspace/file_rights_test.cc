/*
 * Checks the rights answers and the search keys, each from a table of inputs and expected results.
 * The rights table sets a principal holding only "*" against a clerk whose roles come close to the
 * requests, so that a looser match would show. Null and non-text keys are tried apart from the
 * table, since they take other paths.
 */
#include "quillstone/tessalyqs/workspace/file_rights.h"

#include <gtest/gtest.h>

#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::auth::Principal;
using tessaly::auth::Target;

TEST(FileRightsTest, AnswersFromTheRoles) {
  const Principal all{.user_id = "boss", .roles = {"*"}};
  // The first two roles miss ORDERS by letter case and by a trailing blank, so the clerk cannot
  // edit ORDERS. The edit:REGISTER and purge:ORDERS roles are exact, yet must not lift those two
  // bans.
  const Principal clerk{.user_id = "clerk",
                        .roles = {"edit:orders", "edit:ORDERS ", "view:ORDERS", "edit:CUSTOMER",
                                  "command:ORDERS", "edit:REGISTER", "purge:ORDERS"}};
  const struct {
    const char* name;
    // The last row binds this reference to a temporary, whose life the braced initialiser extends
    // to that of the array.
    const Principal& principal;
    const char* action;
    Target target;
    bool want;
  } cases[] = {
      {"star views", all, "view", {.entity = "CATALOG"}, true},
      {"star purges customers", all, "purge", {.entity = "CUSTOMER"}, true},
      {"nobody purges orders", all, "purge", {.entity = "ORDERS"}, false},
      {"nobody edits the register", all, "edit", {.entity = "REGISTER"}, false},
      {"role purge:ORDERS does not help", clerk, "purge", {.entity = "ORDERS"}, false},
      {"role edit:REGISTER does not help", clerk, "edit", {.entity = "REGISTER"}, false},
      {"lower-case or blank-padded role", clerk, "edit", {.entity = "ORDERS"}, false},
      {"exact role", clerk, "view", {.entity = "ORDERS"}, true},
      {"field answered from the entity",
       clerk,
       "view",
       {.entity = "ORDERS", .field = "PO_NO"},
       true},
      {"notes save needs edit",
       clerk,
       "command",
       {.entity = "CUSTOMER", .command = "qs.notes.save"},
       true},
      {"notes save not by the command role",
       clerk,
       "command",
       {.entity = "ORDERS", .command = "qs.notes.save"},
       false},
      {"other command needs the command role",
       clerk,
       "command",
       {.entity = "CUSTOMER", .command = "qs.customer.merge"},
       false},
      {"command role allows every command",
       clerk,
       "command",
       {.entity = "ORDERS", .command = "qs.order.post"},
       true},
      {"no roles", Principal{.user_id = "nobody"}, "view", {.entity = "ZIP"}, false},
  };
  const FileRights rights;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got =
        rights.Allowed(tessaly::Context::Background(), c.principal, c.action, c.target);
    // A refusal is the value false, not an error, so a result must be there before it is read.
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(SearchUpperTest, KeysOfTexts) {
  const SearchUpper upper;
  // Spelled out instead of using kSearchUpperName, so that an edit of the constant fails here.
  EXPECT_EQ(upper.Name(), "quillstone.search-upper.v1");
  // Accented letters such as è, û and ó are raised, while ß, ł, ź and the Greek letters stay:
  // "łódź" gives "łÓDź".
  const struct {
    const char* text;
    const char* want;
  } cases[] = {
      {"Crème brûlée", "CRÈME BRÛLÉE"}, {"straße", "STRAßE"}, {"łódź", "łÓDź"}, {"αβγ", "αβγ"},
      {"main st   ", "MAIN ST"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto got = upper.Key(*value::NewText(c.text));
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, *value::NewText(c.want));
  }
  const auto null = upper.Key(value::Null(value::Text));
  ASSERT_TRUE(null.has_value());
  EXPECT_TRUE(null->IsNull());
  EXPECT_EQ(null->Kind(), value::Text);

  // A number is refused, not keyed as the text "7".
  const auto integer = upper.Key(value::NewInteger(7));
  ASSERT_FALSE(integer.has_value());
  EXPECT_TRUE(integer.error().Is(value::ErrKind));
}

}  // namespace
}  // namespace quillstone::tessalyqs
