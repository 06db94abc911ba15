/*
 * These tests match typed descriptions to CATALOG items and run the description check that prices
 * a service line. The fixture opens a store with the match statements, and each test inserts the
 * items it needs. A check works on a draft built from a line: field changes come back in the
 * result's Patch, while the pricing memory comes back in the line's Working. A test therefore
 * reads new prices from the Patch and the new basis from the edited line.
 */
#include "quillstone/tessalyqs/orderform/service_catalog.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orderform/service_test_util.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/workspace/natives_test_util.h"
#include "tessaly/record/conflict.h"

namespace quillstone::tessalyqs {
namespace {

namespace entry = tessaly::entry;
namespace record = tessaly::record;
namespace value = tessaly::value;
using namespace testing;  // NOLINT(google-build-using-namespace)
using tessaly::Context;

const schema::Table& table(std::string_view name) { return legacyTable(name); }

// A line described as `name` at QUANTITY 1.00 and PRICE `cents`, its
// memory seeded with that name.
record::Line line(std::string_view name, std::int64_t cents) {
  // Rate is the price in whole dollars, so 2500 cents give "25". That agrees with PRICE at
  // QUANTITY 1.00 for the amounts the tests read back.
  return blankLine(
      {{"I_NAME", text(name)}, {"QUANTITY", money(100)}, {"PRICE", money(cents)}},
      orders::Basis{
          .Rate = std::to_string(cents / 100), .Seconds = "0", .Name = std::string(name)});
}

// Rows are written and read through the fixture's transaction tx_, so a check sees an insert,
// update or deletion made earlier in the same test.
class ServiceCatalogTest : public NativesTest {
 protected:
  void SetUp() override { open(ServiceCatalogMatchStatements()); }

  // An item priced at `price` hundredths.
  std::int64_t item(std::string_view id, std::string_view name, std::int64_t price = 1000,
                    std::string_view kind = "") {
    // ITEM_PRICE has four places, so hundredths are multiplied by 100: the default 1000 becomes
    // 100000 units at scale 4, which is 10.0000.
    return insert("CATALOG", {{"ITEM_ID", text(id)},
                              {"ITEM_NAME", text(name)},
                              {"ITEM_PRICE", value::NewDecimal(price * 100, 4).value()},
                              {"PRICE_TYPE", text(kind)},
                              {"ITEM_TIME", text("00:30:00")}});
  }
  // The name of the item found, or "-" when there is no single match. A failed lookup also gives
  // "-", but it has already failed the test with its message.
  std::string matched(std::string_view typed) {
    auto found = MatchServiceCatalog(Context::Background(), *tx_, typed);
    EXPECT_TRUE(found) << found.error().message();
    return found && *found ? canonicalText((*found)->Values, "ITEM_NAME") : "-";
  }
  // The description check of `edited` as the window runs it.
  tessaly::Result<entry::Result> describe(record::Line& edited, const entry::Eval& eval,
                                          std::int64_t net = 0) {
    // The check takes a draft, so the line's values and memory are copied into one. The null
    // catalog behavior is what makes the "add" answer report that the item definition is
    // unavailable.
    record::Draft draft;
    draft.Entity = "OR_LINES";
    draft.Values = edited.Values;
    draft.Working = edited.Working;
    auto out = ValidateServiceDescription(Context::Background(), nullptr, *tx_, draft, net,
                                          tessaly::app::Session{}, table("OR_LINES"), eval);
    // Only the memory is written back. The line's Values keep what the test set, so a second call
    // on the same line starts from the same text.
    edited.Working = draft.Working;
    return out;
  }
  // An entry event that resumes the I_NAME check with the answer to `decision`. A cancelled answer
  // names no button.
  static entry::Eval answered(std::string decision, std::string button, bool cancelled = false) {
    return {.Field = "I_NAME",
            .Resume = entry::ResumeInput{
                .Answer = tessaly::work::Answer{.DecisionID = std::move(decision),
                                                .Cancelled = cancelled,
                                                .Button = std::move(button)}}};
  }
};

// Each item rules out a wrong order of lookup. "9871" also begins the name of X1, so finding ZEBRA
// RUG shows that the number wins. "A7" begins both A71 and A72, and although only B1 has a name
// starting with it, the ambiguous number ends the search. "A7 ON" begins no number and so falls
// through to the name.
TEST_F(ServiceCatalogTest, MatchesByNumberThenByName) {
  item("09871", "ZEBRA RUG");
  item("X1", "9871 FOOT RUG");
  item("0.0", "ZERO RATED");
  item("A71", "FIRST A7");
  item("A72", "SECOND A7");
  item("B1", "A7 ONLY");
  EXPECT_EQ(matched("9871"), "ZEBRA RUG") << "the number is padded and tried first";
  EXPECT_EQ(matched("0.0"), "ZERO RATED") << "a zero number is looked up as typed";
  EXPECT_EQ(matched("A7"), "-") << "two items by number: the name is not tried";
  EXPECT_EQ(matched("  "), "-");
  EXPECT_EQ(matched("A7 ON"), "A7 ONLY");

  record::Line typed = line("OLD", 1000);
  (*typed.Values)["I_NAME"] = text("A7");
  // EntryValue differs from the text now in the line, so the description counts as changed and the
  // ambiguous "A7" leads to a question. Its Facts carry the typed text.
  auto asked = describe(typed, {.Field = "I_NAME", .EntryValue = text("OLD")});
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "qs.catalog.missing");
  EXPECT_EQ(asked->Decision->Facts, "A7");
  EXPECT_EQ(asked->Decision->Cancel, "review");
}

TEST_F(ServiceCatalogTest, AnswersToTheMissingItemQuestion) {
  record::Line typed = line("OLD", 1000);
  (*typed.Values)["I_NAME"] = text("steam clean");
  // An empty `price` means that the answer must not be accepted. The other strings are compared
  // even when empty, so a case also proves that no unexpected message, lookup or error appears.
  struct Case {
    std::string name;
    entry::Eval eval;
    std::string message, lookup, error;
    std::string price = "";  // the patched PRICE, when accepted
  };
  const std::vector<Case> cases = {
      {"select", answered("qs.catalog.missing", "select"), "", "qs.catalog.select", ""},
      {"review", answered("qs.catalog.missing", "review"),
       "Continue editing the service description.", "", ""},
      {"add without a definition", answered("qs.catalog.missing", "add"),
       "Item definition is unavailable.", "", ""},
      {"another button", answered("qs.catalog.missing", "maybe"), "", "",
       "unknown missing Catalog choice"},
      {"accept as typed", answered("qs.catalog.missing", "accept"), "", "", "", "10.00"},
      {"the list cancelled", answered("qs.catalog.select", "", true), "", "", "", "0.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from its own copy, because the check writes the line's memory.
    record::Line edited = typed;
    auto result = describe(edited, c.eval);
    EXPECT_EQ(failure(result), c.error);
    // A refused answer has no result to look into; its error text has just been compared.
    if (!result) continue;
    EXPECT_EQ(result->Message, c.message);
    EXPECT_EQ(result->Lookup, c.lookup);
    EXPECT_EQ(result->Accept, !c.price.empty());
    if (c.price.empty()) continue;
    EXPECT_EQ(result->Patch.at("I_NAME").String(), "STEAM CLEAN");
    // The Patch holds only changed fields. Accepting the text as typed may leave PRICE out, and
    // then the line's own 10.00 is the price that stands.
    EXPECT_EQ(result->Patch.contains("PRICE") ? result->Patch.at("PRICE").String()
                                              : canonicalText(edited.Values, "PRICE"),
              c.price);
  }
  // Cancelling the Help list keeps the typed text but drops the old pricing: the line moves to the
  // non-catalog group, and its basis restarts at rate 0 and no time under the new upper-case name.
  record::Line cancelled = typed;
  auto reset = describe(cancelled, answered("qs.catalog.select", "", true));
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->Patch.at("GROUP").String(), "NON CATALOG ITEMS");
  auto memory = readServiceDetails(cancelled.Working);
  ASSERT_TRUE(memory) << memory.error().message();
  EXPECT_EQ(memory->Basis, (orders::Basis{.Rate = "0", .Seconds = "0", .Name = "STEAM CLEAN"}));
}

// Three ways to finish without a question: unchanged text is accepted with an empty Patch, leaving
// backward restores the text held on entry, and blank text gets a message.
TEST_F(ServiceCatalogTest, SettlesWithoutAsking) {
  record::Line same = line("RUG", 2500);
  auto unchanged = describe(same, {.Field = "I_NAME", .EntryValue = text("RUG")});
  ASSERT_TRUE(unchanged) << unchanged.error().message();
  EXPECT_TRUE(unchanged->Accept);
  EXPECT_TRUE(unchanged->Patch.empty());

  record::Line back = line("RUG", 2500);
  (*back.Values)["I_NAME"] = text("half typed");
  // Moving backward drops "half typed" instead of looking it up, so leaving the field that way
  // never traps the user in a question.
  auto backward = describe(
      back, {.Field = "I_NAME", .EntryValue = text("RUG"), .Direction = entry::Direction::Reverse});
  ASSERT_TRUE(backward);
  EXPECT_EQ(backward->Patch.at("I_NAME").String(), "RUG");

  (*back.Values)["I_NAME"] = text(" ");
  auto blank = describe(back, {.Field = "I_NAME"});
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->Message, "Enter a service description, or choose an item from Help.");
}

TEST_F(ServiceCatalogTest, ChosenItemsArePricedAndCheckedAgainstTheirVersion) {
  // A "%" item is priced from the other lines' net: 10.0000 percent of 50000 cents is 50.00, and
  // the basis then keeps the rate 50 with the item's ID.
  const std::int64_t percent = item("P1", "DEODORIZE", 1000, "%");
  const record::Record chosen = get("CATALOG", percent);
  record::Line edited = line("OLD", 1000);
  entry::Eval picked{.Field = "I_NAME"};
  picked.Intent.Selection = chosen;
  auto priced = describe(edited, picked, 50000);
  ASSERT_TRUE(priced) << priced.error().message();
  EXPECT_TRUE(priced->Accept) << priced->Message;
  EXPECT_EQ(priced->Focus, "QUANTITY");
  EXPECT_EQ(priced->Patch.at("PRICE").String(), "50.00");
  auto memory = readServiceDetails(edited.Working);
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->Basis.Rate, "50");
  EXPECT_EQ(memory->Basis.CatalogID, percent);

  // `chosen` was read before this update, so its version is now behind the stored row and the
  // selection must fail with a Conflict, not price the line from old data.
  update("CATALOG", percent, {{"ITEM_NAME", text("DEODORIZE PLUS")}});
  record::Line stale = line("OLD", 1000);
  auto changed = describe(stale, picked);
  ASSERT_FALSE(changed);
  EXPECT_NE(changed.error().As<record::Conflict>(), nullptr) << changed.error().message();
  const std::int64_t gone = item("P2", "GONE");
  // The record is read while the item still exists and the item is deleted afterwards, as when a
  // row vanishes between opening Help and choosing from it.
  picked.Intent.Selection = get("CATALOG", gone);
  softDelete("CATALOG", gone);
  auto deleted = describe(stale, picked);
  ASSERT_FALSE(deleted);
  EXPECT_NE(deleted.error().As<record::Conflict>(), nullptr) << deleted.error().message();
}

// Index 1 leaves out line B, and the removed line is skipped, so the sum is 20000 + 30000 = 50000.
TEST(ServiceCatalog, OtherLinesNet) {
  record::Line removed = line("OLD", 99999);
  removed.Remove = true;
  record::Draft draft;
  draft.Entity = "ORDERS";
  draft.Lines = record::LineMap{
      {"order_services",
       std::vector<record::Line>{line("A", 20000), line("B", 5000), removed, line("C", 30000)}}};
  auto net = ServiceSelectionOtherNet(draft, 1);
  ASSERT_TRUE(net) << net.error().message();
  EXPECT_EQ(*net, 50000);
}

}  // namespace
}  // namespace quillstone::tessalyqs
