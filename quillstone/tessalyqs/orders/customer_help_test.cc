/*
 * Checks the customer Help rules at three levels: the role test on plain text, the declaration on
 * a hand-built entity, and the lookup hook on drafts with a session and profile from HeaderTest.
 * Hook answers are flattened to one line by spec, so filters, UseDeclared and error messages can
 * share one table of expected strings. A last test covers the job captions of job_labels.h.
 */
#include "quillstone/tessalyqs/orders/customer_help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/tessalyqs/orders/header_test_util.h"
#include "quillstone/tessalyqs/orders/job_labels.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

// A lookup answer as "field op value|field op value" ("all" or "any"
// first), or "declared".
std::string spec(const tessaly::Result<tessaly::app::LookupSpec>& answer) {
  // UseDeclared arrives as an error but is a normal answer, so it gets its own word; any other
  // error shows its message, which lets the tables below expect failures by text.
  if (!answer) {
    return answer.error().Is(tessaly::app::UseDeclared) ? "declared" : answer.error().message();
  }
  if (!answer->Where) return "no filter";
  std::string out = answer->Where->All ? "all" : "any";
  // A null value prints as "null", so a null test on VOIDED reads "VOIDED null null": field,
  // operator, value.
  for (const auto& c : answer->Where->Conditions) {
    out += " | " + c.Field + " " + c.Op + " " + (c.Value.IsNull() ? "null" : c.Value.String());
  }
  return out;
}

// The cases fix the edges of the prefix rule: "2" serves both sides, empty text serves neither,
// lower case "s" is not "S", and "BS" is billing only because its first letter decides.
TEST(CustomerRoleTest, RoleAllows) {
  struct Case {
    std::string site_bill;
    bool site, billing;
  } cases[] = {{"S", true, false}, {"B", false, true}, {"2", true, true},
               {"", false, false}, {"s", false, false}, {"BS", false, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.site_bill);
    EXPECT_EQ(CustomerRoleAllows(c.site_bill, "S"), c.site);
    EXPECT_EQ(CustomerRoleAllows(c.site_bill, "B"), c.billing);
  }
}

TEST(CustomerHelpTest, DeclarationGivesTheFourCustomerFieldsTheirList) {
  tessaly::dict::Entity orders{.name = "ORDERS"};
  // SOURCE is the control: a field outside the four must come through the declaration without a
  // lookup.
  for (const char* name : {"PHONE", "COMPANY", "BILL_TO", "BILL_PHONE", "SOURCE"}) {
    orders.fields.push_back({.name = name});
  }
  ASSERT_TRUE(declareOrderCustomerHelp(&orders));
  for (const auto& field : orders.fields) {
    SCOPED_TRACE(field.name);
    if (field.name == "SOURCE") {
      EXPECT_FALSE(field.lookup);
      continue;
    }
    ASSERT_TRUE(field.lookup);
    EXPECT_EQ(field.lookup->entity, "CUSTOMER");
    EXPECT_EQ(field.lookup->title, "Customers");
    EXPECT_TRUE(field.lookup->allow);
    ASSERT_EQ(field.lookup->columns.size(), 2u);
    EXPECT_EQ(field.lookup->columns[0].key, "by_name");
    EXPECT_EQ(field.lookup->columns[1].key, "by_phone");
    EXPECT_EQ(field.lookup->returns, field.name.ends_with("PHONE") ? "PHONE" : "ACCT_NAME");
  }
  // Dropping the last two fields removes SOURCE and BILL_PHONE. Three customer fields remain, so
  // the count of four fails although each remaining field still gets its list.
  orders.fields.pop_back();
  orders.fields.pop_back();
  EXPECT_EQ(failure(declareOrderCustomerHelp(&orders)),
            "Order structure is missing customer Help fields");
  tessaly::dict::Entity other{.name = "CUSTOMER"};
  EXPECT_EQ(failure(declareOrderCustomerHelp(&other)),
            "Order customer Help declaration requires ORDERS");
}

TEST_F(HeaderTest, HelpListsNarrowedForTheField) {
  const OrderCustomerHelp help;
  // Each call builds a fresh draft, so no case can see changes made to the draft of an earlier
  // one.
  const auto ask = [&](std::string_view entity, std::string_view field) {
    record::Draft draft = orderDraft(std::string(entity));
    return spec(help.LookupFor(Context::Background(), session_, draft, field));
  };
  constexpr std::string_view kSite = "any | SITE_BILL prefix S | SITE_BILL prefix 2";
  constexpr std::string_view kBilling = "any | SITE_BILL prefix B | SITE_BILL prefix 2";
  struct Case {
    std::string entity, field, want;
  } cases[] = {
      {"ORDERS", "PHONE", std::string(kSite)},
      {"CONTRACT", "COMPANY", std::string(kSite)},
      {"ORDERS", "BILL_PHONE", std::string(kBilling)},
      {"ORDERS", "BILL_TO", std::string(kBilling)},
      {"ORDERS", "AGENT", "any | CLASS prefix A"},
      {"CONTRACT", "TECH2", "any | CLASS prefix T"},
      {"ORDERS", "SOURCE", "declared"},
      {"CUSTOMER", "PHONE", "Order customer Help requires its Order draft"},
      {"CUSTOMER", "TECH1", "Order agent Help requires its Order draft"},
      {"$search.ORDERS", "by_PHONE", "declared"},
  };
  // These cases run before HIDE_VOID is set below; that is why by_PHONE on the order search is
  // still expected to give "declared" here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entity + " " + c.field);
    EXPECT_EQ(ask(c.entity, c.field), c.want);
  }
  // With voided orders hidden, the same search keys now give the VOIDED filter. Only by_PO_NO
  // keeps the declared list, because the hook answers it before it reads the profile.
  profile({{"HIDE_VOID", boolean(true)}});
  for (const char* key : {"by_PHONE", "by_WORK_ORDER", "by_PO_NO"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(ask("$search.ORDERS", key), std::string_view(key) == "by_PO_NO"
                                              ? "declared"
                                              : "any | VOIDED = false | VOIDED null null");
  }
}

// A trailing number is carried into the caption, as in TECH1 to "Technician 1". An unknown base
// name gives an empty caption even with a number after it, and so does a name made of digits
// alone.
TEST(JobLabelsTest, CaptionsByBaseName) {
  EXPECT_EQ(jobCaptions().size(), 73u);
  struct Case {
    std::string field, caption;
  } cases[] = {
      {"TECH_PRC3", "Technician % 3"}, {"QUANTITY", "Quantity"},  {"TECH1", "Technician 1"},
      {"COMMENTS", "Notes"},          {"QS_RECE_RECE_DESC", "Notes"}, {"TIME", "Time"},
      {"I_TIME", "Time"},             {"UNKNOWN", ""},            {"UNKNOWN12", ""},
      {"12", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(jobFieldLabel(c.field), c.caption) << c.field;
}

}  // namespace
}  // namespace quillstone::tessalyqs
