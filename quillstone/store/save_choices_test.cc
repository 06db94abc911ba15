/*
 * Runs the save-choice functions over tables of cases and compares the results in full. The check
 * of a staged choice needs a context from BuildOrderSaveChoices first, because the policy carries
 * that context's fingerprint; fieldMessage then turns the returned status into text that a table
 * can hold. The last test sends a context through JSON and back. The tests share no state, so they
 * can run in any order.
 */
#include "quillstone/store/save_choices.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/base/quote.h"

namespace quillstone::store {
namespace {

// An empty total counts as zero, while "abc" is no amount and leaves "J" alone. The pair "0.00"
// and "0.01" marks the edge: one cent keeps the type. "R" and "A" keep theirs even at zero, and so
// does an order that is not posted.
TEST(SaveChoicesTest, FinalOrderType) {
  const struct {
    std::string chosen;
    bool posted;
    std::string total;
    std::string want;
  } cases[] = {
      {"P", true, "", "C"},     {"P", true, "0.00", "C"}, {"J", true, "0.00", "C"},
      {"E", true, "0", "C"},    {"J", true, "0.01", "J"}, {"J", false, "0.00", "J"},
      {"R", true, "0.00", "R"}, {"A", true, "0.00", "A"}, {"J", true, "abc", "J"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FinalOrderType(c.chosen, c.posted, c.total), c.want)
        << c.chosen << " " << c.posted << " " << c.total;
  }
}

// The text is trimmed before it is read, so " 7 " gives "07". "0" and "100" lie just outside the
// range 1 to 99 and must leave the shown company empty, as text that is no number does.
TEST(SaveChoicesTest, DefaultCompanyEnablesNumbers) {
  const struct {
    std::string company;
    bool enabled;
    std::string shown;
  } cases[] = {
      {" 7 ", true, "07"}, {"99", true, "99"}, {"0", false, ""},
      {"100", false, ""},  {"AB", false, ""},  {"", false, ""},
  };
  for (const auto& c : cases) {
    const OrderSaveChoicesContext context = BuildOrderSaveChoices("ann", 4, 2, c.company, "shared");
    EXPECT_EQ(context.Enabled, c.enabled) << tessaly::Quote(c.company);
    EXPECT_EQ(context.DefaultCompany, c.shown) << c.company;
    EXPECT_EQ(context.Numbering, "shared");
    EXPECT_EQ(context.Fingerprint.size(), 64u);
  }
  // Every input is sealed, the untrimmed company text included.
  const std::string base = BuildOrderSaveChoices("ann", 4, 2, "7", "shared").Fingerprint;
  // Each of these calls differs from the base in a single argument, so the failing line tells
  // which input has dropped out of the fingerprint.
  EXPECT_NE(base, BuildOrderSaveChoices("bob", 4, 2, "7", "shared").Fingerprint);
  EXPECT_NE(base, BuildOrderSaveChoices("ann", 5, 2, "7", "shared").Fingerprint);
  EXPECT_NE(base, BuildOrderSaveChoices("ann", 4, 3, "7", "shared").Fingerprint);
  // " 7" and "7" both show as company "07"; the fingerprints differ only because the stored text
  // is sealed as it stands.
  EXPECT_NE(base, BuildOrderSaveChoices("ann", 4, 2, " 7", "shared").Fingerprint);
  EXPECT_NE(base, BuildOrderSaveChoices("ann", 4, 2, "7", "company").Fingerprint);
}

// Reduces a status to one comparable string: "accepted", the first field and its message for a
// ValidationError, or the plain message of another error. A ValidationError must hold at least one
// field, since begin() is dereferenced, and further fields do not show in the result.
std::string fieldMessage(const Status& status) {
  if (status) return "accepted";
  const auto* fields = status.error().As<ValidationError>();
  if (fields == nullptr) return status.error().message();
  return fields->Fields.begin()->first + ": " + fields->Fields.begin()->second;
}

TEST(SaveChoicesTest, CheckRefusesInOrder) {
  // The three contexts differ in default company and numbering mode: company 07 with shared
  // counters, no company with shared counters, and no company with per-company counters. They must
  // outlive the table below, which points to them.
  const OrderSaveChoicesContext on = BuildOrderSaveChoices("ann", 4, 2, "7", "shared");
  const OrderSaveChoicesContext off = BuildOrderSaveChoices("ann", 4, 2, "", "shared");
  const OrderSaveChoicesContext counters = BuildOrderSaveChoices("ann", 4, 2, "", "company");
  const std::string bad_company = "COMPANY_ID: Choose a company number from 00 to 99.";
  const std::string preferences =
      "COMPANY_ID: Set a default company from 01 to 99 in Legacy preferences before using "
      "per-company counters.";
  // Apart from the fault under test the refused cases are mostly consistent, so the expected text
  // shows which check answered. In "type not the final one" a posted "J" at 0.00 becomes "C",
  // which the order's "J" contradicts. In "one digit" order and policy agree on "0", so the
  // complaint is about the number itself.
  const struct {
    std::string name;
    const OrderSaveChoicesContext* context;
    Values order;
    OrderSaveChoicesPolicy policy;
    bool posted;
    std::string want;
  } cases[] = {
      {"stale context", &on, {{"TYPE", "J"}, {"COMPANY_ID", "07"}},
       {.Context = "old", .Company = "07", .ChosenType = "J", .Total = "5.00"}, false,
       std::string(ErrConflict.text())},
      {"unknown type", &on, {{"TYPE", "C"}, {"COMPANY_ID", "07"}},
       {.Context = on.Fingerprint, .Company = "07", .ChosenType = "C", .Total = "0.00"}, true,
       std::string(ErrInvalid.text())},
      {"type not the final one", &on, {{"TYPE", "J"}, {"COMPANY_ID", "07"}},
       {.Context = on.Fingerprint, .Company = "07", .ChosenType = "J", .Total = "0.00"}, true,
       std::string(ErrInvalid.text())},
      {"no charge", &on, {{"TYPE", "C"}, {"COMPANY_ID", "07"}},
       {.Context = on.Fingerprint, .Company = "07", .ChosenType = "J", .Total = "0.00"}, true,
       "accepted"},
      {"another company staged", &on, {{"TYPE", "J"}, {"COMPANY_ID", "08"}},
       {.Context = on.Fingerprint, .Company = "07", .ChosenType = "J", .Total = "5.00"}, false,
       std::string(ErrInvalid.text())},
      {"total no amount", &on, {{"TYPE", "J"}, {"COMPANY_ID", "07"}},
       {.Context = on.Fingerprint, .Company = "07", .ChosenType = "J", .Total = "5.001"}, false,
       std::string(ErrInvalid.text())},
      {"one digit", &on, {{"TYPE", "J"}, {"COMPANY_ID", "0"}},
       {.Context = on.Fingerprint, .Company = "0", .ChosenType = "J", .Total = "5.00"}, false,
       bad_company},
      {"all companies", &on, {{"TYPE", "J"}, {"COMPANY_ID", "00"}},
       {.Context = on.Fingerprint, .Company = "00", .ChosenType = "J", .Total = "5.00"}, false,
       "accepted"},
      {"company while off", &off, {{"TYPE", "J"}, {"COMPANY_ID", "07"}},
       {.Context = off.Fingerprint, .Company = "07", .ChosenType = "J", .Total = "5.00"}, false,
       std::string(ErrInvalid.text())},
      {"off without company", &off, {{"TYPE", "E"}},
       {.Context = off.Fingerprint, .ChosenType = "E", .Total = ""}, false, "accepted"},
      {"counters without default", &counters, {{"TYPE", "J"}},
       {.Context = counters.Fingerprint, .ChosenType = "J", .Total = "5.00"}, false, preferences},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fieldMessage(CheckOrderSaveChoices(*c.context, c.order, c.policy, c.posted)),
              c.want)
        << c.name;
  }
}

// The whole text must equal the prompt, so "Streetsboro Rd" stays, and "Street" in CITY stays
// because it is another field's prompt. COMPANY has two prompts. A null or blank first name counts
// as no name, so the salutation goes too.
TEST(SaveChoicesTest, HeaderPrompts) {
  const struct {
    std::string field;
    std::string input;
    Values current;
    // Compared as the entire patch, so an unexpected extra field fails the case just as a missing
    // one does.
    Values want;
  } cases[] = {
      {"STREET", "Street", {}, {{"STREET", ""}}},
      {"STREET", "Street   ", {}, {{"STREET", ""}}},
      {"STREET", "Streetsboro Rd", {}, {}},
      {"COMPANY", "Company", {}, {{"COMPANY", ""}}},
      {"COMPANY", "Company Name", {}, {{"COMPANY", ""}}},
      {"COMPANY", "Company Store", {}, {}},
      {"F_NAME", "First Name", {}, {{"F_NAME", ""}}},
      {"CITY", "Street", {}, {}},
      {"L_NAME", "", {}, {{"SALUTATION", ""}}},
      {"L_NAME", "Last Name", {{"F_NAME", "  "}}, {{"L_NAME", ""}, {"SALUTATION", ""}}},
      {"L_NAME", "", {{"F_NAME", "JOHN"}}, {}},
      {"L_NAME", "SMITH", {}, {}},
      {"BILL_LNAME", " ", {{"BILL_FNAME", std::nullopt}}, {{"BILL_SALUT", ""}}},
      {"BILL_LNAME", "", {{"BILL_FNAME", "ANN"}}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderHeaderDependencies(c.current, c.field, c.input), c.want)
        << c.field << " " << tessaly::Quote(c.input);
  }
}

TEST(SaveChoicesTest, ContextReadsBack) {
  // Company "7" makes each member differ from its default value, so a member lost in writing or
  // reading breaks the final comparison.
  const OrderSaveChoicesContext context = BuildOrderSaveChoices("ann", 4, 2, "7", "company");
  tessaly::json::Writer out;
  ASSERT_TRUE(context.WriteJSON(out));
  auto tree = tessaly::json::Parse(out.text());
  ASSERT_TRUE(tree);
  auto back = OrderSaveChoicesContext::ReadJSON(*tree);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, context);
}

}  // namespace
}  // namespace quillstone::store
