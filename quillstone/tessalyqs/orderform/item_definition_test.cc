/*
 * Exercises the new-item question and the save of its answer against a test workspace, first by
 * calling the two functions directly and then through the service line's description check. The
 * fixture builds one catalog behaviour with "$" as currency and uses it both as the workspace's
 * CATALOG hook and as the argument of the calls. Outcomes are read back from the stored CATALOG
 * and COUNTERS records as well as from the returned values, so a refusal is also shown to have
 * left nothing behind.
 */
#include "quillstone/tessalyqs/orderform/item_definition.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "quillstone/tessalyqs/orderform/service_catalog.h"
#include "quillstone/tessalyqs/orderform/service_test_util.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace record = tessaly::record;
using tessaly::Context;
using testing::textValue;

// New items defined from a job's service line, on the workspace's catalog
// of a user whose currency is "$".
class ItemDefinitionTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    auto reader = CatalogProfileReader({.Inventory = false, .Currency = "$"});
    ASSERT_TRUE(reader) << reader.error().message();
    auto behavior = NewCatalog(*reader);
    ASSERT_TRUE(behavior) << behavior.error().message();
    catalog_ = *behavior;
    // The same catalog_ object supplies the entity and its hooks, so the workspace and the direct
    // calls in the tests follow one set of defaults and checks.
    testing::ReferenceSetup setup{.Entities = {catalog_->Entity()},
                                  .Hooks = {{"CATALOG", catalog_}}};
    for (auto& s : catalog_->Statements()) {
      if (s.Name != kCounterFindStatement) setup.Statements.push_back(std::move(s));
    }
    open(std::move(setup));
  }

  // A session whose user may edit orders, and add to the catalog only
  // when `may_add`.
  tessaly::app::Session user(bool may_add = true) const {
    // The roles are assigned, not appended, so nothing the base session held can grant the add
    // right. The two kinds of user differ in "add:CATALOG" alone.
    tessaly::app::Session out = session();
    out.Principal.roles = {"edit:ORDERS", "view:CATALOG"};
    if (may_add) out.Principal.roles.push_back("add:CATALOG");
    return out;
  }
  tessaly::Result<tessaly::entry::Result> ask(const tessaly::app::Session& who,
                                              std::string_view name) {
    return newOrderItem(*catalog_, Context::Background(), who, *tables_, textValue(name));
  }
  tessaly::Result<record::Record> saveItem(const tessaly::app::Session& who,
                                           const record::ValueMap& values) {
    // No Facts are set, because saveOrderItem reads only the values; matching the facts to the
    // line belongs to the description check tested last.
    return saveOrderItem(*catalog_, Context::Background(), who, *tables_,
                         tessaly::work::Answer{.DecisionID = "qs.catalog.add", .Values = values});
  }
  // The ITEM_ID of every live catalog item named `name`.
  std::vector<std::string> numbersOf(std::string_view name) {
    // Returns a list, not a flag, so an item saved twice would show up as two numbers and fail the
    // comparisons with a single one.
    std::vector<std::string> out;
    for (const record::Record& item : records("CATALOG")) {
      if (!item.DeletedAt && valueOf(item, "ITEM_NAME").String() == name) {
        out.push_back(valueOf(item, "ITEM_ID").String());
      }
    }
    return out;
  }
  // Gives a missing entry and a null one different texts, so a failed expectation tells which of
  // the two it met.
  static std::string shown(const record::ValueMap& values, const std::string& field) {
    auto found = values.find(field);
    return found == values.end() ? "<absent>" : catalogString(found->second).value_or("<null>");
  }

  std::shared_ptr<const CatalogBehavior> catalog_;
};

TEST_F(ItemDefinitionTest, AsksWithTheTypedNameOverTheCatalogDefaults) {
  auto asked = ask(user(), "GUTTER CLEAN");
  ASSERT_TRUE(asked) << asked.error().message();
  // The decision is dereferenced just below, so its absence has to end the test here; the same
  // holds for the dialog further down.
  ASSERT_TRUE(asked->Decision);
  const tessaly::work::Decision& decision = *asked->Decision;
  EXPECT_TRUE(decision.Validate());
  EXPECT_EQ(decision.ID, "qs.catalog.add");
  EXPECT_EQ(decision.Title, "New item");
  EXPECT_EQ(decision.Question,
            "Saving adds this item to the Catalog even if you cancel the order.");
  EXPECT_EQ(decision.Facts, "GUTTER CLEAN");
  ASSERT_TRUE(decision.Dialog);
  EXPECT_EQ(decision.Dialog->Name, "qs_order_define_item");
  const record::ValueMap& initial = *decision.Dialog->Initial;
  // All eight dialog fields must be present. Those without a default are skipped when the question
  // is built, so a lost default would lower this count.
  EXPECT_EQ(initial.size(), 8u);
  EXPECT_EQ(shown(initial, "ITEM_NAME"), "GUTTER CLEAN");
  EXPECT_EQ(shown(initial, "ITEM_TIME"), "00:00:00");
  // COMMISSION, ITEM_TAX and PRICE_TYPE are not set by the question itself; these texts show that
  // the catalog's defaults reached the dialog.
  EXPECT_EQ(shown(initial, "COMMISSION"), "1.0");
  EXPECT_EQ(shown(initial, "ITEM_TAX"), "0");
  EXPECT_EQ(shown(initial, "PRICE_TYPE"), "$");
}

TEST_F(ItemDefinitionTest, SavesANumberedItemAtOnceInTheWorkspaceCurrency) {
  // The cases share one workspace and run in order, so the second expects the number after the
  // first. An empty error marks a case that must save.
  struct Case {
    std::string name, kind, error, number;
  } cases[] = {
      {"DRAIN FLUSH", "$", "", "00001"},
      {"HALF OFF", "%", "", "00002"},
      {"EURO CLEAN", "EUR", "catalog currency changed", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Only three of the eight fields are answered; the COMMISSION of "1.0" expected below can
    // therefore only come from the defaults.
    auto saved = saveItem(user(), {{"ITEM_NAME", textValue(c.name)},
                                   {"ITEM_TIME", textValue("01:30:00")},
                                   {"PRICE_TYPE", textValue(c.kind)}});
    if (!c.error.empty()) {
      ASSERT_FALSE(saved);
      EXPECT_EQ(saved.error().message(), c.error);
      // The currency is compared before the insert, so the refused item must not be found in the
      // catalog either.
      EXPECT_TRUE(numbersOf(c.name).empty());
      continue;
    }
    ASSERT_TRUE(saved) << saved.error().message();
    EXPECT_EQ(shown(*saved->Values, "ITEM_ID"), c.number);
    EXPECT_EQ(shown(*saved->Values, "ITEM_TIME"), "01:30:00");
    EXPECT_EQ(shown(*saved->Values, "COMMISSION"), "1.0");
    // Committed on its own: the job that asked may still be abandoned.
    EXPECT_EQ(numbersOf(c.name), std::vector<std::string>{c.number});
  }
}

TEST_F(ItemDefinitionTest, NoQuestionAndNoItemWithoutTheRightToAddOne) {
  auto asked = ask(user(false), "GUTTER CLEAN");
  ASSERT_FALSE(asked);
  EXPECT_TRUE(asked.error().Is(tessaly::engine::ErrDenied)) << asked.error().message();
  // The name and the "$" price type would be accepted from a user with the right, which leaves the
  // missing right as the reason for the failure.
  auto saved = saveItem(user(false), {{"ITEM_NAME", textValue("GUTTER CLEAN")},
                                      {"PRICE_TYPE", textValue("$")}});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().Is(tessaly::engine::ErrDenied)) << saved.error().message();
  EXPECT_TRUE(numbersOf("GUTTER CLEAN").empty());
  // Looks past the catalog to the counters: a denied call must not have created the "ITEM NO"
  // counter by drawing a number.
  std::vector<std::string> counters;
  for (const record::Record& row : records("COUNTERS")) {
    counters.push_back(valueOf(row, "NAME").String());
  }
  EXPECT_EQ(std::ranges::count(counters, "ITEM NO"), 0);
}

// The description check of a service line answers the "add" choice with
// the question, and the dialog's answer with the new item selected.
TEST_F(ItemDefinitionTest, TheServiceLineDefinesAndSelectsTheItem) {
  // The line as the user left it: a typed description the catalog does not hold, and a quantity of
  // 100 at scale 2, which is 1.00.
  record::Draft line = testing::blankLineDraft(
      "OR_LINES",
      {{"I_NAME", textValue("STEAM CLEAN")},
       {"QUANTITY", tessaly::value::NewDecimal(100, 2).value()}},
      orders::Basis{.Rate = "0", .Seconds = "0", .Name = "STEAM CLEAN"});
  // Plays one resumed turn of the entry on I_NAME. The dialog name is empty when the answer comes
  // from a plain question and is given when it comes from the item dialog.
  const auto describe = [&](tessaly::work::Answer answer, std::string dialog = "") {
    const tessaly::entry::Eval eval{
        .Field = "I_NAME",
        .Resume = tessaly::entry::ResumeInput{.Answer = std::move(answer),
                                              .Dialog = std::move(dialog)}};
    return ValidateServiceDescription(Context::Background(), catalog_.get(), *tables_, line, 0,
                                      user(), testing::legacyTable("OR_LINES"), eval);
  };
  // First turn: choosing "add" on the missing-item question has to lead to the second question,
  // not straight to a saved item.
  auto asked = describe({.DecisionID = "qs.catalog.missing", .Button = "add"});
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  EXPECT_EQ(asked->Decision->ID, "qs.catalog.add");

  // Starts from the values the question offered, as a user would who fills in only the price.
  record::ValueMap values = *asked->Decision->Dialog->Initial;
  values["ITEM_PRICE"] = tessaly::value::ParseDecimal("45.0000", 4).value();
  // The facts hold the description the question was asked for. "OTHER" differs from the line's
  // "STEAM CLEAN", so this answer belongs to another description and must be refused.
  auto stale = describe({.DecisionID = "qs.catalog.add", .Values = values, .Facts = "OTHER"},
                        "qs_order_define_item");
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().message(), "item definition no longer matches this line");
  // The mismatch has to stop the turn before anything is saved.
  EXPECT_TRUE(numbersOf("STEAM CLEAN").empty());

  // Same values with matching facts: the item is saved and selected in one turn.
  auto selected = describe(
      {.DecisionID = "qs.catalog.add", .Values = values, .Facts = "STEAM CLEAN"},
      "qs_order_define_item");
  ASSERT_TRUE(selected) << selected.error().message();
  EXPECT_TRUE(selected->Accept) << selected->Message;
  // The number is still the first one, so the refused turn above did not use one up.
  EXPECT_EQ(numbersOf("STEAM CLEAN"), std::vector<std::string>{"00001"});
  // The price was entered with four decimals as 45.0000 and reaches the line's patch with two.
  EXPECT_EQ(shown(selected->Patch, "PRICE"), "45.00");
}

}  // namespace
}  // namespace quillstone::tessalyqs
