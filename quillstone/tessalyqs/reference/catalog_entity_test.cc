/*
 * Drives the catalog behaviour through a working engine and its tables, then checks its
 * statements, geometry, entity and name reader on their own. In the CatalogTest fixture one
 * behaviour object serves as both the entity and its hooks; tests make a draft with fresh or
 * stored, write values straight into it, and pass it to save or to Prepare, When and Valid. Order
 * matters, because a draft keeps the settings it was opened under: setCountry before fresh decides
 * the draft's currency, while setCountry after it makes the save stale. The plain TEST cases build
 * their own behaviour and use no engine.
 */
#include "quillstone/tessalyqs/reference/catalog_entity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace engine = tessaly::engine;
namespace entry = tessaly::entry;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::record::Draft;
using testing::problemsOf;
using testing::textValue;

// Key of the SYSTEM row that setCountry rewrites. The currency of the session's new drafts follows
// this row's COUNTRY, so the currency tests depend on it being the session user's row.
constexpr std::int64_t kMary = 2;

// Keeps a field that is not in the map apart from one that is there without a text, so an expected
// "<null>", as for LAST_DATE, cannot be met by a field the defaults left out.
std::string textIn(const tessaly::record::ValueMap& values, const std::string& field) {
  auto found = values.find(field);
  return found == values.end() ? "<absent>" : catalogString(found->second).value_or("<null>");
}

class CatalogTest : public testing::ReferenceWorkspace {
 protected:
  void SetUp() override {
    // Inventory is off and the currency is "$" here. SaveChecks relies on the first to have
    // OPTIMUM refused; the currency gives way to the one that goes with the user's country, as the
    // U.K. case shows.
    auto reader = CatalogProfileReader({.Inventory = false, .Currency = "$"});
    ASSERT_TRUE(reader) << reader.error().message();
    auto behavior = NewCatalog(*reader);
    ASSERT_TRUE(behavior) << behavior.error().message();
    catalog_ = *behavior;
    testing::ReferenceSetup setup{.Entities = {catalog_->Entity()},
                                  .Hooks = {{"CATALOG", catalog_}}};
    // Statements returns its vector by value and the loop keeps it alive, so moving elements out
    // leaves the behaviour untouched. The counter lookup is not passed on here;
    // CatalogStatementsTest runs it from the full list.
    for (auto& s : catalog_->Statements()) {
      if (s.Name != kCounterFindStatement) setup.Statements.push_back(std::move(s));
    }
    open(std::move(setup));
  }

  // A new item from the engine, with `values` set over its defaults.
  Draft fresh(const std::map<std::string, std::string>& values = {}) {
    // The values go in after the defaults and so replace them, and they go in without passing
    // Valid. That is how a test brings a duplicate name to the save without the question having
    // been asked at entry.
    auto draft = engine_->NewDraftSession(Context::Background(), session(), "CATALOG");
    EXPECT_TRUE(draft) << draft.error().message();
    // ASSERT cannot be used in a function that returns a value, so a failed draft is recorded by
    // EXPECT and an empty one is returned. Dereferencing the failed result below would be
    // undefined.
    if (!draft) return {};
    for (const auto& [field, text] : values) (*draft->Values)[field] = textValue(text);
    return *draft;
  }

  // The stored item named `name`, loaded for an edit whose snapshot is
  // taken as the form would.
  Draft stored(std::string_view name) {
    for (const auto& record : records("CATALOG")) {
      // Deleted records are passed over, and the first live record of the name wins. When two live
      // items share a name, as at the end of the duplicate test, only the earlier one in the
      // record order can be reached this way.
      if (!record.DeletedAt && valueOf(record, "ITEM_NAME").String() == name) {
        auto draft = engine_->Load(Context::Background(), session().Principal, "CATALOG", *record.ID);
        EXPECT_TRUE(draft) << draft.error().message();
        if (!draft) return {};
        // Prepare stores the settings snapshot when the draft has none yet. A draft without one
        // has no settings to be checked against, and capturedCatalogSettings fails on it. The
        // field named here only gives Prepare a field to work on.
        EXPECT_TRUE(catalog_->Prepare(Context::Background(), session(), tables_.get(), *draft,
                                      {.Field = "ITEM_NAME", .Handler = "catalog"}));
        return *draft;
      }
    }
    // Marks the test as failed but lets it run on, so the caller goes on with an empty draft and
    // may report further failures that follow from this one.
    ADD_FAILURE() << "no " << name;
    return {};
  }

  tessaly::Result<engine::CommandExecution> save(const Draft& draft,
                                                 std::vector<tessaly::work::Answer> answers = {}) {
    // The counter is raised before use, giving save-1, save-2 and so on within a test. Saving the
    // same draft twice, first without and then with an answer, therefore sends two operations with
    // different IDs.
    return engine_->SaveSession(Context::Background(), session(),
                                {.Op = {.ID = "save-" + std::to_string(++saves_)},
                                 .Draft = draft,
                                 .Answers = std::move(answers)});
  }

  // Saves a new item and gives its ITEM_ID.
  std::string saveNew(const std::string& name) {
    // The name must not be in use yet: a duplicate would end in decision_required instead of done,
    // and the lookup below returns the first record bearing the name, which could be the older
    // item.
    auto run = save(fresh({{"ITEM_NAME", name}}));
    EXPECT_TRUE(run) << run.error().message();
    if (!run) return "";
    EXPECT_EQ(run->Result.Outcome, "done");
    for (const auto& record : records("CATALOG")) {
      if (valueOf(record, "ITEM_NAME").String() == name) return valueOf(record, "ITEM_ID").String();
    }
    return "";
  }

  tessaly::Result<entry::Result> valid(Draft& draft, std::string field,
                                       std::optional<tessaly::work::Answer> answer = {}) {
    // Imitates leaving the field forwards after something was put into it: the value on entry was
    // empty, and Assigned is set. The name to be checked is the one in the draft, not one in this
    // structure.
    entry::Eval eval{.Field = std::move(field),
                     .EntryValue = textValue(""),
                     .Handler = "catalog",
                     .Phase = entry::Phase::Depart,
                     .Direction = entry::Direction::Forward,
                     .Assigned = true};
    // Resume is set only when there is an answer. Without it the call is a first visit, which may
    // ask the question; with it the call settles a question asked before.
    if (answer) eval.Resume = entry::ResumeInput{.Answer = std::move(answer)};
    return catalog_->Valid(Context::Background(), session(), tables_.get(), draft, eval);
  }

  void setCountry(std::string_view country) {
    auto done = inWrite([&](store::Writer& w) -> tessaly::Status {
      // The row is read first because Update takes the version it is meant to replace. Only
      // COUNTRY is given in the change, and a failed read leaves the lambda with its error before
      // anything is written.
      TY_ASSIGN_OR_RETURN(auto row, w.Get(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}));
      return w.Update(Context::Background(), "SYSTEM", {value::NewInteger(kMary)}, row.Version,
                      {{"COUNTRY", textValue(country)}});
    });
    // A failed ASSERT here returns from this helper only; the calling test is marked as failed but
    // carries on.
    ASSERT_TRUE(done) << done.error().message();
  }

  std::shared_ptr<const CatalogBehavior> catalog_;
  int saves_ = 0;
};

TEST_F(CatalogTest, NewItemDefaultsAndThePriceTypesOfTheUsersCurrency) {
  for (auto [country, currency] : {std::pair{"U.S.A.", "$"}, std::pair{"U.K.", "\xC2\xA3"}}) {
    SCOPED_TRACE(country);
    // Must come before fresh, since the draft takes its currency from the settings in force when
    // it is made.
    setCountry(country);
    Draft draft = fresh();
    ASSERT_TRUE(draft.Values);
    // ITEM_ID starts empty because a number is given only at the save, so a draft that is dropped
    // uses none up. ITEM_PRICE starts with four decimals, 0.0000, while ON_HAND is a whole number.
    for (auto [field, want] : {std::pair{"ITEM_TIME", "HH:MM:SS"}, {"COMMISSION", "1.0"},
                               {"ITEM_TAX", "0"}, {"PRICE_TYPE", currency}, {"ITEM_NAME", ""},
                               {"ITEM_ID", ""}, {"ITEM_PRICE", "0.0000"}, {"ON_HAND", "0"},
                               {"LAST_DATE", "<null>"}}) {
      EXPECT_EQ(textIn(*draft.Values, field), want) << field;
    }
    auto snapshot = capturedCatalogSettings(draft);
    ASSERT_TRUE(snapshot) << snapshot.error().message();
    EXPECT_EQ(snapshot->Options.Currency, currency);
    EXPECT_EQ(snapshot->Context.size(), 64u);

    auto prepared = catalog_->Prepare(Context::Background(), session(), tables_.get(), draft,
                                      {.Field = "PRICE_TYPE", .Handler = "catalog"});
    ASSERT_TRUE(prepared) << prepared.error().message();
    ASSERT_TRUE(prepared->Items);
    std::vector<std::string> offered;
    for (const auto& choice : *prepared->Items) offered.push_back(choice.value + "=" + choice.label);
    // Each choice is written as value=label. The user is offered the own currency and the
    // percentage only; the symbol of the other country must not appear.
    EXPECT_EQ(offered, (std::vector<std::string>{std::string(currency) + "=" + currency, "%=%"}));
  }
  std::vector<std::string> declared;
  for (const auto& field : catalog_->Entity().fields) {
    if (field.name == "PRICE_TYPE") {
      for (const auto& choice : field.items) declared.push_back(choice.value);
      EXPECT_EQ(field.picture, "@! COMBOBOX");
    }
  }
  // The entity is built without a session and so cannot know the user's currency. It declares both
  // symbols and the percentage, and Prepare narrows these three to the two that apply.
  EXPECT_EQ(declared, (std::vector<std::string>{"$", "\xC2\xA3", "%"}));
}

TEST_F(CatalogTest, WhichFieldsAreEntered) {
  Draft off = fresh();
  Draft on = fresh();
  // Replaces the snapshot taken by fresh with one that has inventory on. The stored settings still
  // say off, which does no harm here: When is given no reader, so it decides from the draft alone
  // and never compares the Context "x".
  tessaly::record::SetWorking(on, std::string(kCatalogSettingsKey),
                              textValue(R"({"Options":{"inventory":true,"currency":"$"},"Context":"x"})"));
  const struct {
    const char* field;
    bool without_inventory;
    // The cases fall into three groups: fields entered under both settings, fields entered only
    // with inventory on (OPTIMUM, MINIMUM, VENDOR), and fields entered under neither, such as
    // ITEM_ID and ON_HAND.
    bool with_inventory;
  } cases[] = {{"ITEM_NAME", true, true},  {"PRICE_TYPE", true, true}, {"OPTIMUM", false, true},
               {"MINIMUM", false, true},   {"VENDOR", false, true},    {"ON_HAND", false, false},
               {"FROZEN", false, false},   {"AVAILABLE", false, false}, {"ITEM_ID", false, false},
               {"LAST_DATE", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto without = catalog_->When(Context::Background(), session(), off,
                                  {.Field = c.field, .Handler = "catalog"});
    ASSERT_TRUE(without) << without.error().message();
    EXPECT_EQ(*without, c.without_inventory);
    auto with = catalog_->When(Context::Background(), session(), on,
                               {.Field = c.field, .Handler = "catalog"});
    ASSERT_TRUE(with);
    EXPECT_EQ(*with, c.with_inventory);
  }
  // This draft is made outside the engine, so neither Defaults nor Prepare has run on it. When
  // must fail then, even for ITEM_NAME, which would be entered under either setting.
  Draft bare = testing::draftOf("CATALOG");
  auto unsnapped = catalog_->When(Context::Background(), session(), bare,
                                  {.Field = "ITEM_NAME", .Handler = "catalog"});
  ASSERT_FALSE(unsnapped);
  EXPECT_EQ(unsnapped.error().message(), "catalog edit has no settings snapshot");
}

TEST_F(CatalogTest, NewItemsAreNumberedFromTheItemCounter) {
  EXPECT_EQ(saveNew("OIL CHANGE"), "00001");
  EXPECT_EQ(saveNew("TIRE ROTATION"), "00002");
  std::vector<std::string> counters;
  for (const auto& row : records("COUNTERS")) {
    counters.push_back(valueOf(row, "NAME").String() + "=" + valueOf(row, "VALUE").String());
  }
  // The counter holds the last number given: after 00001 and 00002 it stands at 2. A single row
  // shows that the first save created the counter and the second raised it.
  EXPECT_EQ(counters, std::vector<std::string>{"ITEM NO=2"});
}

TEST_F(CatalogTest, SaveChecks) {
  // The item that the cases naming OIL CHANGE edit. They share it in order, so what the accepted
  // "empty tax" case stores is the starting point of "percentage"; a new case that saves should
  // leave the name alone.
  saveNew("OIL CHANGE");
  struct Case {
    std::string name;
    std::string stored;  // the item edited; a new one when empty
    std::map<std::string, value::Value> values;
    std::string problem;  // empty: the save is done
  } cases[] = {
      {"new number", "", {{"ITEM_NAME", textValue("WAX")}, {"ITEM_ID", textValue("00007")}},
       "ITEM_ID: This value is maintained by its owning operation."},
      {"number", "OIL CHANGE", {{"ITEM_ID", textValue("00009")}},
       "ITEM_ID: This value is maintained by its owning operation."},
      {"inventory off", "OIL CHANGE", {{"OPTIMUM", value::NewInteger(5)}},
       "OPTIMUM: This value is maintained by its owning operation."},
      {"on hand", "", {{"ITEM_NAME", textValue("WAX")}, {"ON_HAND", value::NewInteger(3)}},
       "ON_HAND: This value is maintained by its owning operation."},
      {"blank name", "OIL CHANGE", {{"ITEM_NAME", textValue("  ")}}, "ITEM_NAME: Enter a service name."},
      {"empty price type", "OIL CHANGE", {{"PRICE_TYPE", textValue("")}},
       "PRICE_TYPE: Choose the configured unit-price symbol or percentage."},
      {"other currency", "OIL CHANGE", {{"PRICE_TYPE", textValue("\xC2\xA3")}},
       "PRICE_TYPE: Choose the configured unit-price symbol or percentage."},
      {"tax", "OIL CHANGE", {{"ITEM_TAX", textValue("4")}},
       "ITEM_TAX: Choose no tax, tax 1, tax 2, or both."},
      {"record order", "OIL CHANGE", {{"qs_physical_tie", value::NewInteger(77)}},
       "qs_physical_tie: Record order is maintained by the application."},
      {"empty tax", "OIL CHANGE", {{"ITEM_TAX", textValue("")}}, ""},
      {"percentage", "OIL CHANGE", {{"PRICE_TYPE", textValue("%")}, {"ITEM_TAX", textValue("2")}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Draft draft = c.stored.empty() ? fresh() : stored(c.stored);
    // Written past the form, so a field When would not open, such as ON_HAND raised from 0 to 3,
    // still reaches the save and has to be refused there.
    for (const auto& [field, v] : c.values) (*draft.Values)[field] = v;
    auto run = save(draft);
    if (c.problem.empty()) {
      ASSERT_TRUE(run) << problemsOf(run.error()).front();
      EXPECT_EQ(run->Result.Outcome, "done");
    } else {
      ASSERT_FALSE(run) << run->Result.Outcome;
      // The whole list is compared, so each refusal must report exactly one problem. Note the
      // difference between empty values: an empty PRICE_TYPE is refused, while an empty ITEM_TAX
      // is accepted and only a value such as 4 is not.
      EXPECT_EQ(problemsOf(run.error()), std::vector<std::string>{c.problem});
    }
  }
}

TEST_F(CatalogTest, ChangedSettingsRefuseTheSave) {
  setCountry("U.S.A.");
  Draft draft = fresh({{"ITEM_NAME", "WAX"}});
  // The draft was opened under "$" and the settings now give the other symbol. The save reads them
  // again, finds the difference and refuses, though nothing in the draft itself was touched.
  setCountry("U.K.");
  auto run = save(draft);
  ASSERT_FALSE(run);
  EXPECT_EQ(problemsOf(run.error()),
            std::vector<std::string>{
                "PRICE_TYPE: Catalog settings changed; reopen the item before saving."});
  // A new draft takes a new snapshot and the new default PRICE_TYPE, so the same name now saves.
  Draft reopened = fresh({{"ITEM_NAME", "WAX"}});
  auto again = save(reopened);
  ASSERT_TRUE(again) << problemsOf(again.error()).front();
  EXPECT_EQ(again->Result.Outcome, "done");
}

TEST_F(CatalogTest, DuplicateNameAtEntryAndAtSave) {
  saveNew("BRAKE PADS");
  Draft draft = fresh({{"ITEM_NAME", "BRAKE PADS"}});
  auto asked = valid(draft, "ITEM_NAME");
  ASSERT_TRUE(asked) << asked.error().message();
  ASSERT_TRUE(asked->Decision);
  const tessaly::work::Decision& question = *asked->Decision;
  EXPECT_EQ(question.ID, "qs.catalog.duplicate");
  EXPECT_EQ(question.Title, "Duplicate service");
  EXPECT_EQ(question.Question, "An item with this name already exists. Accept this as another item?");
  ASSERT_EQ(question.Buttons.size(), 2u);
  EXPECT_EQ(question.Buttons[0].ID + "=" + question.Buttons[0].Label, "accept=Accept");
  EXPECT_EQ(question.Buttons[1].ID + "=" + question.Buttons[1].Label, "review=Review");
  // Both the default and the cancel button are "review", so neither confirming without a choice
  // nor dismissing the question accepts a duplicate.
  EXPECT_EQ(question.Default, "review");
  EXPECT_EQ(question.Cancel, "review");
  // The facts are the name key itself. They tie an answer to the name it was given for, and the
  // same key is what the draft keeps after acceptance.
  const std::string key = question.Facts;
  EXPECT_EQ(key, catalog::NameKey("BRAKE PADS"));

  // The second answer carries the accept button but is also marked as cancelled; the cancellation
  // must win. Neither answer may leave an approval behind, or the acceptance below would prove
  // nothing.
  for (auto answer : {tessaly::work::Answer{.DecisionID = question.ID, .Button = "review", .Facts = key},
                      tessaly::work::Answer{.DecisionID = question.ID, .Cancelled = true,
                                            .Button = "accept", .Facts = key}}) {
    auto refused = valid(draft, "ITEM_NAME", answer);
    ASSERT_TRUE(refused);
    EXPECT_FALSE(refused->Accept);
    EXPECT_EQ(refused->Message, "Review the service name.");
  }
  auto accepted = valid(draft, "ITEM_NAME",
                        tessaly::work::Answer{.DecisionID = question.ID, .Button = "accept", .Facts = key});
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(accepted->Accept) << accepted->Message;
  EXPECT_EQ(textIn(*draft.Working, std::string(kCatalogApprovalKey)), key);
  // No answer is passed this time. The name passes because its key equals the one kept in the
  // draft's working memory.
  auto again = valid(draft, "ITEM_NAME");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->Accept) << "an accepted name is not asked again";
  auto direct = save(draft);
  ASSERT_TRUE(direct) << problemsOf(direct.error()).front();
  EXPECT_EQ(direct->Result.Outcome, "done") << "nor at save";

  // This draft never went through Valid and holds no approval, so the save itself has to ask. The
  // question comes back as a successful result with the outcome decision_required, not as an
  // error.
  const Draft unasked = fresh({{"ITEM_NAME", "BRAKE PADS"}});
  auto at_save = save(unasked);
  ASSERT_TRUE(at_save) << problemsOf(at_save.error()).front();
  ASSERT_EQ(at_save->Result.Outcome, "decision_required");
  ASSERT_TRUE(at_save->Decision);
  EXPECT_EQ(at_save->Decision->ID, "qs.catalog.duplicate");
  // Sends back the scope, facts and revision of the question just received, so the answer belongs
  // to that question and not merely to one with the same ID.
  auto answer = [&](std::string button) {
    return tessaly::work::Answer{.Scope = at_save->Scope,
                                 .DecisionID = at_save->Decision->ID,
                                 .Button = std::move(button),
                                 .Facts = at_save->Decision->Facts,
                                 .Revision = at_save->Revision};
  };
  auto reviewed = save(unasked, {answer("review")});
  ASSERT_TRUE(reviewed) << problemsOf(reviewed.error()).front();
  EXPECT_EQ(reviewed->Result.Outcome, "cancelled");

  // Two live items now bear this name, so a plain duplicate check would find the other one. Only
  // ITEM_UNIT changes, the name key stays as stored, and the save goes through without a question.
  Draft edited = stored("BRAKE PADS");
  (*edited.Values)["ITEM_UNIT"] = textValue("SET");
  auto unchanged = save(edited);
  ASSERT_TRUE(unchanged) << problemsOf(unchanged.error()).front();
  EXPECT_EQ(unchanged->Result.Outcome, "done") << "a name that keeps its key is never asked about";
}

TEST_F(CatalogTest, SearchByItemNumber) {
  const struct {
    // "42" is padded to five places as 00042, and " 7 " loses its blanks first. A null is accepted
    // without a patch; six digits do not fit the five places and are refused.
    std::optional<std::string> typed;
    std::string patched;
    std::string message;
  } cases[] = {
      {"42", "00042", ""},
      {" 7 ", "00007", ""},
      {std::nullopt, "", ""},
      {"123456", "", "Enter an item number within its field width."},
  };
  const entry::Eval eval{.Field = "by_ITEM_ID", .Handler = "catalog-search"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.typed.value_or("null"));
    // The same handler tells a search from a form by the draft it gets. This temporary draft is
    // accepted; for the CATALOG draft further down When answers false and Valid fails.
    Draft search = tessaly::record::NewTemporaryDraft(
        "$search.CATALOG", "s1",
        {{"by_ITEM_ID", c.typed ? textValue(*c.typed) : value::Null(value::Text)}});
    auto when = catalog_->When(Context::Background(), session(), search, eval);
    ASSERT_TRUE(when);
    EXPECT_TRUE(*when);
    auto result = catalog_->Valid(Context::Background(), session(), tables_.get(), search, eval);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_EQ(result->Message, c.message);
    EXPECT_EQ(result->Accept, c.message.empty());
    auto patched = result->Patch.find("by_ITEM_ID");
    // A missing patch and an empty one both read as an empty text here, so the refused and the
    // null case are compared in the same way.
    EXPECT_EQ(patched == result->Patch.end() ? "" : patched->second.String(), c.patched);
  }
  Draft form = fresh();
  auto when = catalog_->When(Context::Background(), session(), form, eval);
  ASSERT_TRUE(when);
  EXPECT_FALSE(*when);
  auto other = catalog_->Valid(Context::Background(), session(), tables_.get(), form, eval);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "invalid Catalog Search reader");
}

// The name test ignores trailing blanks and case, the item itself and
// deleted items, and tells a doubled blank inside apart.
TEST_F(CatalogTest, NameTest) {
  saveNew("OIL CHANGE");
  saveNew("WAX");
  std::int64_t oil = 0;
  tessaly::record::Record wax;
  for (const auto& record : records("CATALOG")) {
    if (valueOf(record, "ITEM_NAME").String() == "OIL CHANGE") oil = *record.ID->front().Integer();
    if (valueOf(record, "ITEM_NAME").String() == "WAX") wax = record;
  }
  // The deletion needs the version read above. It is soft: the row stays in the table, and the
  // name test has to skip it for WAX to be free again.
  auto deleted = inWrite([&](store::Writer& w) {
    return w.SoftDelete(Context::Background(), "CATALOG", *wax.ID, wax.Version);
  });
  ASSERT_TRUE(deleted) << deleted.error().message();
  // Id 0 leaves out neither stored item, as for an item not saved yet; with its own id OIL CHANGE
  // does not count as its own duplicate. The last case shows that whole names are compared, not
  // beginnings.
  const struct {
    std::int64_t id;
    const char* name;
    bool taken;
  } cases[] = {{0, "oil change  ", true}, {0, "Oil Change", true}, {0, "OIL  CHANGE", false},
               {oil, "OIL CHANGE", false}, {0, "WAX", false},       {0, "OIL", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto taken = catalogNameExists(Context::Background(), *tables_, c.id, c.name);
    ASSERT_TRUE(taken) << taken.error().message();
    EXPECT_EQ(*taken, c.taken);
  }
}

TEST(CatalogStatementsTest, SQLiteTexts) {
  auto reader = CatalogProfileReader({.Currency = "$"});
  ASSERT_TRUE(reader);
  auto behavior = NewCatalog(*reader);
  ASSERT_TRUE(behavior) << behavior.error().message();
  const auto legacy = schema::LoadRuntime();
  ASSERT_TRUE(legacy.has_value());
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db.has_value());
  // The span of one element creates the CATALOG table alone from the run-time structure. The
  // counter and system tables are made by hand below, with few columns.
  ASSERT_TRUE(conversion::sqlitetest::CreateEarlierStore(**db, std::span(legacy->Table("CATALOG"), 1)));
  ASSERT_TRUE((*db)->Script(
      "CREATE TABLE qs_ty_counters(id INTEGER PRIMARY KEY, deleted_at TEXT, NAME TEXT);"
      "CREATE TABLE qs_ty_system(id INTEGER PRIMARY KEY, version INTEGER, deleted_at TEXT, "
      "USER_NAME TEXT, COUNTRY TEXT);"
      "INSERT INTO CATALOG (id, version, ITEM_ID, ITEM_NAME, deleted_at) VALUES "
      "(1, 1, '00001', 'OIL', NULL), (2, 1, '00002', NULL, NULL), (3, 1, '00001', 'WAX', 'x');"
      "INSERT INTO qs_ty_counters VALUES (1, 'x', 'ITEM NO'), (2, NULL, 'ITEM NO'), (3, NULL, 'ITEM NO');"
      "INSERT INTO qs_ty_system VALUES (1, 3, NULL, ' Mary ', 'U.K.'), (2, 1, 'x', 'MARY', NULL),"
      "(3, 4, NULL, 'TOM', NULL);"));
  auto writer = (*db)->Writer((*behavior)->Statements());
  // For 00001 the answer is 2, the live row 1 and the deleted row 3, so a deleted item keeps its
  // number occupied. The counter lookup skips deleted row 1 and returns 2, the first live one, not
  // 3. The profile ignores case and outer blanks. The names query drops the given id and deleted
  // rows, but a null name still comes back, as an empty text.
  const struct {
    const char* statement;
    std::vector<value::Value> args;
    std::vector<std::string> rows;
  } cases[] = {
      {"qs.counter.find", {textValue("ITEM NO")}, {"2"}},
      {"qs.counter.find", {textValue("SOURCE NO")}, {}},
      {"qs.catalog.number_occupied", {textValue("00001")}, {"2"}},
      {"qs.catalog.profile", {textValue("mary")}, {"1|3|U.K."}},
      {"qs.catalog.names", {value::NewInteger(1)}, {""}},
      {"qs.catalog.names", {value::NewInteger(9)}, {"OIL", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.statement);
    auto rows = conversion::sqlitetest::RowTexts(*writer, c.statement, c.args);
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, c.rows);
  }
}

TEST(CatalogGeometryTest, LayoutOfTheForm) {
  auto reader = CatalogProfileReader({.Currency = "$"});
  ASSERT_TRUE(reader);
  auto behavior = NewCatalog(*reader);
  ASSERT_TRUE(behavior) << behavior.error().message();
  auto geometry = (*behavior)->Geometry();
  ASSERT_TRUE(geometry) << geometry.error().message();
  // Each box reads left, top, width, height. The brackets around AVAILABLE show how tightly they
  // fit: "(" ends at 250 + 4 = 254, the field runs from 255 to 255 + 33 = 288, and ")" starts at
  // 290.
  testing::expectGeometry(
      *geometry,
      {
          {"frame-502", "frame", {163, 4, 153, 71}, "", "Costing"},
          {"frame-501", "frame", {4, 4, 156, 217}, "", "General"},
          {"frame-503", "frame", {163, 81, 153, 140}, "", "Inventory"},
          {"caption-22", "label", {7, 12, 47, 8}, "ITEM_ID", "Item I.D.       :"},
          {"caption-23", "label", {7, 40, 49, 8}, "ITEM_NAME", "Item Name     :"},
          {"caption-24", "label", {7, 68, 49, 8}, "ITEM_UNIT", "Item Unit       :"},
          {"caption-25", "label", {7, 96, 50, 8}, "ITEM_TIME", "Time Per Unit :"},
          {"caption-26", "label", {7, 124, 50, 8}, "ITEM_PRICE", "Item Price      :"},
          {"caption-27", "label", {7, 180, 50, 8}, "ITEM_GROUP", "Category        :"},
          {"caption-28", "label", {105, 124, 19, 8}, "PRICE_TYPE", "Type:"},
          {"caption-29", "label", {167, 12, 34, 8}, "I_MATERIAL", "Material  :"},
          {"caption-30", "label", {167, 37, 33, 8}, "I_LABOR", "Labor     :"},
          {"caption-31", "label", {167, 62, 32, 8}, "I_OTHER", "Other     :"},
          {"caption-32", "label", {167, 89, 37, 8}, "ON_HAND", "On Hand  :"},
          {"caption-33", "label", {250, 89, 4, 8}, "AVAILABLE", "("},
          {"caption-34", "label", {290, 89, 4, 8}, "AVAILABLE", ")"},
          {"caption-35", "label", {167, 119, 36, 8}, "FROZEN", "Frozen     :"},
          {"caption-36", "label", {167, 149, 35, 8}, "OPTIMUM", "Optimum  :"},
          {"caption-37", "label", {167, 178, 35, 8}, "MINIMUM", "Minimum  :"},
          {"caption-38", "label", {167, 208, 35, 8}, "VENDOR", "Vendor    :"},
          {"caption-42", "label", {7, 152, 50, 8}, "ITEM_TAX", "Taxable        :"},
          {"caption-43", "label", {7, 208, 50, 8}, "COMMISSION", "Comm. Factor :"},
          {"rc-101", "field", {59, 11, 97, 10}, "ITEM_ID", ""},
          {"rc-102", "field", {59, 39, 97, 10}, "ITEM_NAME", ""},
          {"rc-103", "field", {59, 67, 97, 10}, "ITEM_UNIT", ""},
          {"rc-104", "field", {59, 95, 97, 10}, "ITEM_TIME", ""},
          {"rc-105", "field", {59, 123, 42, 10}, "ITEM_PRICE", ""},
          {"rc-106", "field", {127, 123, 29, 10}, "PRICE_TYPE", ""},
          {"rc-107", "field", {59, 151, 16, 10}, "ITEM_TAX", ""},
          {"rc-108", "field", {59, 179, 97, 10}, "ITEM_GROUP", ""},
          {"rc-109", "field", {59, 207, 25, 10}, "COMMISSION", ""},
          {"rc-110", "field", {207, 11, 105, 10}, "I_MATERIAL", ""},
          {"rc-111", "field", {207, 36, 105, 10}, "I_LABOR", ""},
          {"rc-112", "field", {207, 61, 105, 10}, "I_OTHER", ""},
          {"rc-113", "field", {211, 88, 33, 10}, "ON_HAND", ""},
          {"rc-114", "field", {255, 88, 33, 10}, "AVAILABLE", ""},
          {"rc-115", "field", {211, 118, 101, 10}, "FROZEN", ""},
          {"rc-116", "field", {211, 148, 101, 10}, "OPTIMUM", ""},
          {"rc-117", "field", {211, 177, 101, 10}, "MINIMUM", ""},
          {"rc-118", "field", {211, 207, 101, 10}, "VENDOR", ""},
      });
  auto layout = (*behavior)->Layout(Context::Background(), {}, "CATALOG", "catalog");
  ASSERT_TRUE(layout) << layout.error().message();
  // Layout must give the map of the same geometry, so what is checked above also holds for what a
  // form receives. The empty session shows that the geometry does not depend on the user.
  EXPECT_EQ(*layout, *tessaly::layout::Map(*geometry));
  // Each pair gets one half right, so both the entity and the form name have to match. The answer
  // for the others is a JSON null, not an error.
  for (auto [entity, form] : {std::pair{"CATALOG", "items"}, std::pair{"PERSON", "catalog"}}) {
    auto none = (*behavior)->Layout(Context::Background(), {}, entity, form);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->is_null()) << entity << "/" << form;
  }
}

TEST(CatalogEntityTest, Declaration) {
  auto reader = CatalogProfileReader({.Currency = "$"});
  ASSERT_TRUE(reader);
  auto behavior = NewCatalog(*reader);
  ASSERT_TRUE(behavior) << behavior.error().message();
  const tessaly::dict::Entity entity = (*behavior)->Entity();
  EXPECT_EQ(entity.name, "CATALOG");
  EXPECT_EQ(entity.table, "CATALOG");
  EXPECT_EQ(entity.label, "Services & items");
  EXPECT_EQ(entity.exposure, "crud");
  EXPECT_EQ(entity.delete_mode, "soft");
  EXPECT_EQ(entity.list, (std::vector<std::string>{"ITEM_NAME", "ITEM_ID"}));
  ASSERT_FALSE(entity.fields.empty());
  EXPECT_EQ(entity.fields.front().name, "id");
  EXPECT_EQ(entity.fields.back().name, "AVAILABLE");
  // AVAILABLE is worked out rather than entered: with 10 on hand and 3 frozen it is 7. It
  // therefore has no entry handler in the table below.
  EXPECT_EQ(entity.fields.back().computed, "ON_HAND-FROZEN");
  const struct {
    const char* field;
    const char* label;
    const char* picture;
    // Whether the field names an entry handler, not whether it can be entered: ITEM_ID and ON_HAND
    // are bound, yet When keeps them closed under both inventory settings.
    bool bound;
  } cases[] = {
      {"ITEM_ID", "Item I.D.", "", true},
      {"ITEM_NAME", "Item Name", "@K!", true},
      {"ITEM_TIME", "Time Per Unit", "@! NN:NN:NN", true},
      {"ITEM_PRICE", "Item Price", "999,999.9999", true},
      {"I_MATERIAL", "Material", "@K 999,999.9999", true},
      {"ON_HAND", "On Hand", "@K 999,999", true},
      {"VENDOR", "Vendor", "@K!", true},
      {"AVAILABLE", "Available", "999,999", false},
      {"LAST_DATE", "", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.field);
    auto field = std::find_if(entity.fields.begin(), entity.fields.end(),
                              [&](const auto& f) { return f.name == c.field; });
    // Must be an ASSERT, since the lines after it dereference the iterator.
    ASSERT_NE(field, entity.fields.end());
    EXPECT_EQ(field->label, c.label);
    EXPECT_EQ(field->picture, c.picture);
    EXPECT_EQ(field->entry.has_value(), c.bound);
    if (c.bound) {
      EXPECT_EQ(field->entry->valid, "catalog");
    }
  }
  std::vector<std::string> keys;
  for (const auto& key : entity.search_keys) keys.push_back(key.name);
  EXPECT_EQ(keys, (std::vector<std::string>{"by_ITEM_ID", "by_ITEM_NAME"}));
  ASSERT_EQ(entity.get_keys.size(), 2u);
  EXPECT_EQ(entity.get_keys[0].title, "Item I.D.");
  ASSERT_TRUE(entity.get_keys[0].entry);
  // Only the item number has a handler in the search, because what is typed has to be padded to
  // the stored form; the name is searched as typed.
  EXPECT_EQ(entity.get_keys[0].entry->valid, "catalog-search");
  EXPECT_EQ(entity.get_keys[1].title, "Item Name");
  EXPECT_FALSE(entity.get_keys[1].entry);
  ASSERT_EQ(entity.forms.size(), 1u);
  EXPECT_EQ(entity.forms[0].name, "catalog");
  EXPECT_EQ(entity.forms[0].title, "Items Catalog");
  std::vector<std::string> regions;
  for (const auto& region : entity.forms[0].screens.at(0).regions) regions.push_back(region.title);
  EXPECT_EQ(regions, (std::vector<std::string>{"General", "Costing", "Inventory"}));
}

// The name test's rows are closed however it ends.
TEST(CatalogNameTest, ShapeErrorsAndClosedRows) {
  using Row = testing::ScriptedReader::Row;
  // In the first case the match is on the second row and both sides have trailing blanks, so the
  // search must read on and trim both. The third row has two values and fails, even though its
  // first equals the name.
  const struct {
    std::vector<Row> rows;
    bool failing;
    const char* name;
    std::string want;
  } cases[] = {
      {{{textValue("OIL")}, {textValue("wax  ")}}, false, "WAX ", "true"},
      {{{textValue("OIL")}}, false, "WAX", "false"},
      {{{textValue("A"), textValue("B")}}, false, "A", "catalog name reader returned an invalid shape"},
      {{}, true, "A", "read failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    testing::ScriptedReader reader;
    reader.answers["qs.catalog.names"] = c.rows;
    if (c.failing) reader.failure = tessaly::Error::New("read failed");
    auto taken = catalogNameExists(Context::Background(), reader, 1, c.name);
    // Folds the answer and the error message into one text, so that all four outcomes can be
    // compared with a single column.
    EXPECT_EQ(taken ? (*taken ? "true" : "false") : taken.error().message(), c.want);
    // Exactly one close is expected on each path: a match, no match, a row of the wrong shape and
    // a failed read. An early return that skipped the close, or a second close, would show here.
    EXPECT_EQ(reader.closed, 1);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
