/*
 * Checks the customer attributes dialog and its entry rule without a store. The first test builds
 * a small entity by hand and looks at what the dialog takes from it and what from its own table.
 * The second asks the entry whether a field opens for different mail answers.
 */
#include "quillstone/tessalyqs/orders/customer_attributes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;

TEST(CustomerAttributesTest, DialogFromTheCustomerEntity) {
  tessaly::dict::Entity customer{.name = "CUSTOMER"};
  // Declared out of dialog order on purpose: PHONE is not a dialog field, while CUST_GROUP and
  // COMMENTS are not declared, so neither kind may show up.
  customer.fields = {
      {.name = "EMAIL", .column = "EMAIL", .label = "E-mail", .type = value::Text, .width = 40,
       .blank = "empty"},
      {.name = "MAIL_OK", .column = "MAIL_OK", .type = value::Bool, .blank = "false"},
      {.name = "PHONE", .column = "PHONE", .type = value::Text, .width = 13},
      {.name = "NEXT_DATE", .column = "NEXT_DATE", .type = value::Date},
      {.name = "MAIL_AS", .column = "MAIL_AS", .type = value::Text, .width = 30},
  };
  const tessaly::dict::Dialog dialog = customerAttributesDialog(customer);
  EXPECT_EQ(dialog.name, "cs_attributes");
  EXPECT_EQ(dialog.title, "Customer attributes");
  std::vector<std::string> shown;
  for (const auto& field : dialog.fields) {
    shown.push_back(field.name + ":" + field.label + ":" + field.picture);
    // A dialog's fields are never stored; the framework refuses the
    // entity-only flag on them.
    EXPECT_FALSE(field.entry_only);
    EXPECT_TRUE(field.column.empty());
  }
  // EMAIL was declared first but comes last, and its label is the dialog's "Email", not the
  // entity's "E-mail".
  EXPECT_EQ(shown, (std::vector<std::string>{"MAIL_OK:Send mail:", "MAIL_AS:Mail as:",
                                             "NEXT_DATE:Next contact:", "EMAIL:Email:@!"}));
  // The last field is EMAIL, whose width and blank come through from the entity unchanged.
  EXPECT_EQ(dialog.fields.back().width, 40);
  EXPECT_EQ(dialog.fields.back().blank, "empty");
  EXPECT_EQ(dialog.fields.front().type, value::Bool);
}

TEST(CustomerAttributesTest, MailAsOnlyWhileMailIsSent) {
  const customerAttributesEntry entry;
  for (const auto& [mail_ok, field, entered] :
       {std::tuple{true, "MAIL_AS", true}, std::tuple{false, "MAIL_AS", false},
        std::tuple{false, "EMAIL", true}}) {
    tessaly::record::Draft draft;
    draft.Entity = "cs_attributes";
    draft.Values = tessaly::record::ValueMap{{"MAIL_OK", value::NewBool(mail_ok)}};
    const tessaly::entry::Eval eval{.Field = field};
    auto when = entry.When(tessaly::Context::Background(), {}, draft, eval);
    ASSERT_TRUE(when) << when.error().message();
    EXPECT_EQ(*when, entered) << field << " " << mail_ok;
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
