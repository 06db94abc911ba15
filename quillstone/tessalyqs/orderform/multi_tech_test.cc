/*
 * Tests the technicians dialog at three levels: its declaration, its field entry and shortcut
 * called directly, and a full run through the engine. The fixture's helpers follow the real path:
 * job makes an order, open asks the dialog, dialogOf builds the draft the engine would hold, valid
 * enters an amount and answer hands the result back. That dialog draft must be kept and passed
 * along, because its working memory carries the review copy from step to step. A recurring check
 * is that the order stays unchanged until Apply and then takes its rows from the held copy. One
 * further test covers the dialog for a new catalog item.
 */
#include "quillstone/tessalyqs/orderform/multi_tech.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/orderform/item_definition.h"
#include "quillstone/tessalyqs/orderform/order_form.h"
#include "quillstone/tessalyqs/orderform/technician_window.h"
#include "quillstone/tessalyqs/orders/calculation_state.h"
#include "quillstone/tessalyqs/orders/technician_memory.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/test_util.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/time.h"
#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
using tessaly::Context;
using tessaly::record::ValueMap;

// The result refers into custom's own dialogs, so custom must outlive it and gain no dialog while
// the reference is in use.
const dict::Dialog& dialogNamed(const tessaly::app::Custom& custom, std::string_view name) {
  auto found = std::ranges::find(custom.Definition.dialogs, name, &dict::Dialog::name);
  EXPECT_NE(found, custom.Definition.dialogs.end()) << name;
  return *found;
}

// Like dialogNamed, this returns a reference into its argument, so the dialog passed in has to
// live as long as the field is used.
const dict::Field& fieldNamed(const dict::Dialog& dialog, std::string_view name) {
  auto found = std::ranges::find(dialog.fields, name, &dict::Field::name);
  EXPECT_NE(found, dialog.fields.end()) << name;
  return *found;
}

// SALES alone, then nine technician groups of seven fields each, labelled
// by column, each field entered in the dialog only.
TEST(MultiTechDialogTest, SalesAndNineTechnicianRows) {
  tessaly::app::Custom custom;
  ASSERT_TRUE(declareMultiTech(custom));
  const dict::Dialog& dialog = dialogNamed(custom, "qs_multi_tech");
  EXPECT_EQ(dialog.title, "Multiple technicians");
  EXPECT_TRUE(dialog.group_rows);
  // One SALES field and nine rows of seven: 1 + 9 * 7 = 64.
  EXPECT_EQ(dialog.fields.size(), 64u);
  ASSERT_EQ(dialog.groups.size(), 10u);
  EXPECT_EQ(dialog.groups[0].title, "");
  EXPECT_EQ(dialog.groups[0].fields, std::vector<std::string>{"SALES"});
  EXPECT_EQ(dialog.groups[9].title, "Technician 9");
  // Group 0 holds SALES, so group n is technician n. The list also fixes the order of entry, with
  // the percentage directly before the bonus that is worked out from it.
  EXPECT_EQ(dialog.groups[3].fields,
            (std::vector<std::string>{"TECH3", "TIME3", "LABOR3", "TECH_PRC3", "TECH_COM3", "RATE3",
                                      "BONUS3"}));
  // The pictures tell where a field was taken from: RATE4 has the add-on dialog's picture, while
  // BONUS4 has the technician window's, which differs from the add-on dialog's BONUS.
  const struct {
    std::string_view field, label, picture;
  } expected[] = {
      {"SALES", "Add-on sales", "@K 99,999.99"},
      {"RATE4", "Extra percentage", "@K 99.99"},
      {"TECH4", "Technician", "@K!"},
      {"TECH_PRC4", "Comm. %", "@KZ 999.99"},
      {"BONUS4", "Bonus", "@KZ 99,999.99"},
  };
  for (const auto& e : expected) {
    SCOPED_TRACE(e.field);
    const dict::Field& field = fieldNamed(dialog, e.field);
    EXPECT_EQ(field.label, e.label);
    EXPECT_EQ(field.picture, e.picture);
    EXPECT_FALSE(field.entry_only);
    EXPECT_TRUE(field.column.empty());
  }
  // The row's bonus is the technician row's own, not the add-on's; the
  // technician keeps the window's Help.
  EXPECT_EQ(fieldNamed(dialog, "BONUS4").width, 7);
  ASSERT_TRUE(fieldNamed(dialog, "TECH4").lookup);
  EXPECT_EQ(fieldNamed(dialog, "TECH4").lookup->entity, "PERSON");
  // A definition without its registered hook would pass every check above, yet its fields would
  // have no entry rules.
  EXPECT_TRUE(custom.Dialogs.contains("qs_multi_tech"));
}

TEST(ItemDefinitionDialogTest, EightCatalogFieldsEnteredByTheCatalog) {
  // The catalog needs a profile for its currency; the test sets nothing else in it.
  auto reader = CatalogProfileReader({.Currency = "$"});
  ASSERT_TRUE(reader);
  auto catalog = NewCatalog(std::move(*reader));
  ASSERT_TRUE(catalog) << catalog.error().message();
  tessaly::app::Custom custom;
  declareItemDefinition(custom, *catalog);
  const dict::Dialog& dialog = dialogNamed(custom, "qs_order_define_item");
  EXPECT_EQ(dialog.title, "New item");
  std::vector<std::string> names;
  for (const dict::Field& field : dialog.fields) {
    names.push_back(field.name);
    // The comparison works in both directions: ITEM_NAME must be required and each of the other
    // fields must not be.
    EXPECT_EQ(field.required, field.name == "ITEM_NAME") << field.name;
    // The dialog's fields are derived from catalog fields, and these three checks make sure that
    // no column, import or entry setting of the catalog comes along with them.
    EXPECT_TRUE(field.column.empty()) << field.name;
    EXPECT_FALSE(field.import) << field.name;
    EXPECT_FALSE(field.entry) << field.name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"ITEM_NAME", "ITEM_UNIT", "ITEM_TIME", "ITEM_PRICE",
                                             "PRICE_TYPE", "ITEM_TAX", "ITEM_GROUP",
                                             "COMMISSION"}));
  // The single group must list the fields in the same order as the dialog itself, so the names
  // collected above serve for both checks.
  ASSERT_EQ(dialog.groups.size(), 1u);
  EXPECT_EQ(dialog.groups[0].fields, names);
  auto entry = std::dynamic_pointer_cast<const tessaly::app::FieldEntry>(
      custom.Dialogs.at("qs_order_define_item"));
  ASSERT_NE(entry, nullptr);
  // The hook must check fields without taking part in saving: it has the FieldEntry interface and
  // not SaveHooks.
  EXPECT_EQ(std::dynamic_pointer_cast<const tessaly::app::SaveHooks>(entry), nullptr);
  // Labels and pictures stay the catalog's.
  const dict::Entity entity = (*catalog)->Entity();
  auto price = std::ranges::find(entity.fields, "ITEM_PRICE", &dict::Field::name);
  ASSERT_NE(price, entity.fields.end());
  EXPECT_EQ(fieldNamed(dialog, "ITEM_PRICE").label, price->label);
  EXPECT_EQ(fieldNamed(dialog, "ITEM_PRICE").picture, price->picture);
}

// The dialog over a job in the workspace: a user whose tax profile has
// the rates 5% and 2%, an order of one service line of 100.00 under both
// taxes, and technician rows of the test's making.
class MultiTechTest : public testing::PostingTest {
 public:
  void SetUp() override {
    openPosting();
    // The rates are in hundredths of a percent: 500 is 5% and 200 is 2%. The user name must match
    // the one in session(), or the previews would not use these rates.
    profile("PLAIN", "U.S.", 500, 200);
    commit();
    // ASSERT_TRUE leaves SetUp at once on a failure, so form_ is set from a result that is known
    // to hold a form.
    auto form = jobServiceFields(5, "ORDERS", "OR_LINES");
    ASSERT_TRUE(form) << form.error().message();
    form_ = *form;
  }

  // An order with `rows` technician rows, each named by `techs` (blank
  // past its end); a row named "O/S" is the over/short row. A named row
  // remembers the add-on rate `rate`.
  static tessaly::record::Draft job(std::size_t rows, std::vector<std::string> techs = {},
                                    std::string rate = "") {
    tessaly::record::Draft draft =
        testing::orderDraft("ORDERS", tessaly::record::ValueMap{{"ZIP", testing::text("99999")}});
    // A price of 100.00 with 5.00 and 2.00 of tax gives the total of 107.00 that the tests expect
    // in the review copy.
    tessaly::record::Line service{.Values = tessaly::record::ValueMap{
                                      {"PRICE", testing::text("100.00")},
                                      {"I_TAX", testing::text("3")},
                                      {"I_TIME", testing::text("")},
                                      {"PAY_COMM", testing::text("1.0")}}};
    draft.Lines = tessaly::record::LineMap{{"order_services", std::vector{service}}};
    // Adds the blank technician rows the way the form does. The pointer to the rows is taken after
    // this, when the list has its full length.
    EXPECT_TRUE(ensureOrderTechnicianRows(draft, static_cast<std::int64_t>(rows)));
    std::vector<tessaly::record::Line>& lines = *technicianLines(draft);
    // Bounded by both lengths: names beyond the number of rows are dropped, and rows beyond the
    // names stay blank.
    for (std::size_t i = 0; i < techs.size() && i < lines.size(); ++i) {
      tessaly::record::Line& line = lines[i];
      // TIME is what marks the over/short row for the dialog's entry; the name is there for the
      // reader. The row gets no rule memory here and is left to the preparation at opening.
      if (techs[i] == "O/S") {
        (*line.Values)["TECH"] = testing::text("OVER/SHORT");
        (*line.Values)["TIME"] = testing::text("O/S");
        continue;
      }
      (*line.Values)["TECH"] = testing::text(techs[i]);
      // The rule has seen the row: its memory stands as a review left it.
      technicianRuleMemoryState memory{.Identity = "ROW" + std::to_string(i),
                                       .Values = quillstone::entry::Values{{"TECH", techs[i]}},
                                       .Original = quillstone::entry::Values{},
                                       .Approved = std::map<std::string, std::string>{},
                                       .Details = std::map<std::string, quillstone::entry::Values>{}};
      // This is the key techRate reads. With an empty rate the key is left out, which is the case
      // that has to show as 0.00.
      if (!rate.empty()) (*memory.Values)["_TECH_ADDON"] = rate;
      EXPECT_TRUE(storeTechnicianRuleMemory(line, memory));
    }
    return draft;
  }

  // The principal is the user whose tax profile SetUp stores, and the session ID is the one
  // dialogOf gives to its draft.
  tessaly::app::Session session() const {
    return {.ID = "s1", .Principal = {.user_id = "PLAIN", .roles = {"*"}}};
  }

  tessaly::Result<tessaly::entry::Result> open(tessaly::record::Draft& draft) {
    // Without a Resume in the Eval this is the opening call. It changes the draft it is given,
    // which then has nine live rows.
    return editTechnicians(*form_, Context::Background(), session(), *tx_, draft,
                           {.Field = "TECH1"});
  }
  // The dialog draft the engine begins the GetBox with.
  tessaly::record::Draft dialogOf(const tessaly::entry::Result& opened) {
    // Callers first assert that the result holds a decision, as both the decision and its dialog
    // are dereferenced here.
    const tessaly::work::DialogRef& ref = *opened.Decision->Dialog;
    tessaly::record::Draft dialog =
        tessaly::record::NewTemporaryDraft(ref.Name, "s1", ref.Initial.value_or(ValueMap{}));
    // The review copy travels in this working memory. Without it every check of a row field would
    // fail with the missing review error.
    dialog.Working = ref.Working;
    return dialog;
  }
  // The answer to the dialog as the nested entry hands it back.
  tessaly::Result<tessaly::entry::Result> answer(tessaly::record::Draft& draft,
                                                 const tessaly::record::Draft& dialog,
                                                 bool cancelled) {
    tessaly::work::Answer answered{.DecisionID = "qs_multi_tech", .Cancelled = cancelled};
    // A cancelled answer carries no values, so the Cancel path has to manage without them.
    if (!cancelled) answered.Values = *dialog.Values;
    // The copy is handed over through DialogWorking, apart from the answer's values, which is the
    // separation that the Apply tests depend on.
    tessaly::entry::Eval eval{.Field = "TECH1",
                     .Resume = tessaly::entry::ResumeInput{.DialogValues = *dialog.Values,
                                                  .DialogWorking = dialog.Working.value_or(
                                                      ValueMap{}),
                                                  .Answer = answered,
                                                  .Dialog = "qs_multi_tech"}};
    return editTechnicians(*form_, Context::Background(), session(), *tx_, draft, eval);
  }
  // Valid reads the entered value from the dialog draft and not from an argument, so the amount is
  // written there first. It stays there after a refusal, as typed text would.
  tessaly::Result<tessaly::entry::Result> valid(tessaly::record::Draft& dialog,
                                                std::string_view field, std::string_view amount) {
    (*dialog.Values)[std::string(field)] = tessaly::value::ParseDecimal(amount, 2).value();
    return entry_.Valid(Context::Background(), session(), tx_.get(), dialog,
                        {.Field = std::string(field), .Phase = tessaly::entry::Phase::Depart});
  }
  static std::string shown(const ValueMap& values, const std::string& name) {
    auto found = values.find(name);
    return found == values.end() ? "<none>" : found->second.String();
  }
  static std::string shown(const tessaly::record::Draft& draft, const std::string& name) {
    return draft.Values ? shown(*draft.Values, name) : "<none>";
  }
  // One "TECH/BONUS" text for each row. Taken before and after a step and compared, the lists show
  // whether names, bonuses or the number of rows changed.
  static std::vector<std::string> techs(const tessaly::record::Draft& draft) {
    std::vector<std::string> out;
    for (const tessaly::record::Line& line : *technicianLines(draft)) {
      out.push_back(shown(*line.Values, "TECH") + "/" + shown(*line.Values, "BONUS"));
    }
    return out;
  }

  std::shared_ptr<const OrderServiceFields> form_;
  // One entry serves all the steps of a test; what changes from step to step is kept in the dialog
  // draft.
  multiTechEntry entry_;
};

TEST_F(MultiTechTest, OpensWithNineRowsAndTheAddonSales) {
  // Covers three kinds of row at once: a named one with a rate, the over/short row and a blank
  // one.
  tessaly::record::Draft draft = job(3, {"SMITH", "O/S"}, "2.5");
  auto opened = open(draft);
  ASSERT_TRUE(opened) << opened.error().message();
  ASSERT_TRUE(opened->Decision);
  EXPECT_EQ(opened->Decision->ID, "qs_multi_tech");
  EXPECT_EQ(opened->Decision->Title, "Multiple technicians");
  // The engine is not involved in this test, so the decision's own consistency is checked
  // explicitly.
  ASSERT_TRUE(opened->Decision->Validate());
  const tessaly::work::DialogRef& ref = *opened->Decision->Dialog;
  EXPECT_EQ(ref.Name, "qs_multi_tech");
  EXPECT_EQ(ref.AcceptLabel, "Apply");
  // Three rows gain six blank ones; each live row has its rule memory.
  EXPECT_EQ(liveTechnicianIndices(draft).size(), 9u);
  for (const tessaly::record::Line& line : *technicianLines(draft)) {
    EXPECT_TRUE(loadTechnicianRuleMemory(line));
  }
  const ValueMap& initial = *ref.Initial;
  EXPECT_EQ(shown(initial, "SALES"), "0.00");  // not posted
  EXPECT_EQ(shown(initial, "TECH1"), "SMITH");
  // The rate was remembered as "2.5" and is shown at two decimals, which proves that it went
  // through techRate.
  EXPECT_EQ(shown(initial, "RATE1"), "2.50");
  EXPECT_EQ(shown(initial, "TIME2"), "O/S");
  // Row 9 did not exist before the opening, so its rate shows that a row added there has readable
  // rule memory with no percentage in it.
  EXPECT_EQ(shown(initial, "RATE9"), "0.00");
  // The review copy holds the order and all its rows.
  auto review = readTechReview(ref.Working);
  ASSERT_TRUE(review) << review.error().message();
  EXPECT_EQ(review->Order.Entity, "ORDERS");
  // The copy must be taken after the rows were filled; an earlier copy would hold three.
  EXPECT_EQ(technicianLines(review->Order)->size(), 9u);
  EXPECT_EQ(review->Totals.Total, "107.00");

  // Cancel keeps the rows that opening added, and nothing else changes.
  const std::vector<std::string> before = techs(draft);
  auto cancelled = answer(draft, dialogOf(*opened), true);
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_TRUE(cancelled->Accept);
  // Cancel puts the focus back on the field from which the dialog was called.
  EXPECT_EQ(cancelled->Focus, "TECH1");
  EXPECT_EQ(techs(draft), before);
}

TEST_F(MultiTechTest, AddonSalesOfAPostedOrRememberedJob) {
  // An empty remembered means that the order has no such amount; "0.00" is a remembered zero,
  // which must win over the computed 10.00.
  struct Case {
    std::string name;
    bool posted;
    std::optional<std::string> remembered;
    std::string sales;
  } cases[] = {
      // 107.00 - 5.00 - 2.00 - 90.00: posting left the stored BASE_PRICE
      // net of both taxes.
      {"posted", true, std::nullopt, "10.00"},
      {"not posted", false, std::nullopt, "0.00"},
      {"remembered on a posted job", true, "0.00", "0.00"},
      {"remembered unreadable", false, "abc", "0.00"},
      {"remembered", false, "12.345", "12.35"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tessaly::record::Draft draft = job(1);
    // The stored net of 90.00 is used as it is. Were the stored taxes of 4.00 and 1.00 taken off
    // it as well, the net would be 85.00 and the sales 15.00 instead of 10.00.
    draft.Base = tessaly::record::Record{
        .Entity = "ORDERS",
        .ID = tessaly::record::ID{tessaly::value::NewInteger(7)},
        .Version = 1,
        .Values = ValueMap{{"POSTED", testing::boolean(c.posted)},
                           {"BASE_PRICE", testing::money(9000)},
                           {"TAX_TOTAL", testing::money(400)},
                           {"OTHER_TAX", testing::money(100)}}};
    // The stored job is entered with its lines' money live.
    orders::CalculationSnapshot snapshot;
    // SourceID and Version repeat the ID and version of the Base record above, so the policy
    // belongs to that stored job.
    snapshot.Policy = {.SourceID = 7, .Version = 1, .Mode = "edit", .Proof = std::string(64, 'a')};
    ASSERT_TRUE(setOrderCalculationState(draft, snapshot));
    // Left out when the case has none: an entry in the working memory, even an empty one, would
    // replace the computed amount.
    if (c.remembered) {
      tessaly::record::SetWorking(draft, "_ADDON_SALES", testing::text(*c.remembered));
    }
    auto opened = open(draft);
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(shown(*opened->Decision->Dialog->Initial, "SALES"), c.sales);
  }
}

TEST_F(MultiTechTest, WhichGETsAreEnteredAndTheBonusProposed) {
  // Row 1 and row 3 are named, row 2 is over/short and rows 4 to 9 are blank, so each branch of
  // When has a row to test.
  tessaly::record::Draft draft = job(3, {"SMITH", "O/S", "JONES"});
  auto opened = open(draft);
  ASSERT_TRUE(opened) << opened.error().message();
  tessaly::record::Draft dialog = dialogOf(*opened);
  const struct {
    std::string field;
    bool entered;
  } gets[] = {{"SALES", true}, {"TECH1", true},   {"LABOR1", true},  {"TECH2", false},
              {"BONUS2", false}, {"TECH4", true}, {"TIME4", false}, {"RATE4", false}};
  // TECH2 is closed although it is a name field, because the over/short check comes first. In
  // blank row 4 the name is open and the time and rate are closed until it is filled.
  for (const auto& get : gets) {
    auto when = entry_.When(Context::Background(), session(), dialog, {.Field = get.field});
    ASSERT_TRUE(when) << when.error().message();
    EXPECT_EQ(*when, get.entered) << get.field;
  }

  (*dialog.Values)["SALES"] = tessaly::value::ParseDecimal("200.00", 2).value();
  (*dialog.Values)["RATE3"] = tessaly::value::ParseDecimal("2.50", 2).value();
  (*dialog.Values)["RATE2"] = tessaly::value::ParseDecimal("2.50", 2).value();
  // 2.50 percent of 200.00 is 5.00. Row 2 has the same rate, so the lack of a proposal there must
  // come from its being the over/short row and not from a missing percentage.
  const struct {
    std::string field;
    tessaly::entry::IntentKind intent;
    std::string proposed;
  } arrivals[] = {
      {"BONUS3", tessaly::entry::IntentKind::Next, "5.00"},
      {"BONUS3", tessaly::entry::IntentKind::Accept, "<none>"},
      {"BONUS3", tessaly::entry::IntentKind::Save, "<none>"},
      {"BONUS2", tessaly::entry::IntentKind::Next, "<none>"},  // the over/short row
      {"TECH3", tessaly::entry::IntentKind::Next, "<none>"},
  };
  for (const auto& arrival : arrivals) {
    SCOPED_TRACE(arrival.field);
    auto prepared = entry_.Prepare(
        Context::Background(), session(), tx_.get(), dialog,
        {.Field = arrival.field, .Phase = tessaly::entry::Phase::Arrive, .Intent = {.Kind = arrival.intent}});
    ASSERT_TRUE(prepared) << prepared.error().message();
    // Prepare accepts the arrival in every case; whether a bonus was proposed shows in the patch
    // alone.
    EXPECT_TRUE(prepared->Accept);
    EXPECT_EQ(shown(prepared->Patch, arrival.field), arrival.proposed);
  }

  // The row need not be filled for its Help to work: row 5 is blank in this dialog.
  auto help = entry_.LookupFor(Context::Background(), session(), dialog, "TECH5");
  ASSERT_TRUE(help) << help.error().message();
  ASSERT_TRUE(help->Where);
  ASSERT_EQ(help->Where->Conditions.size(), 1u);
  EXPECT_EQ(help->Where->Conditions[0].Field, "CLASS");
  EXPECT_EQ(help->Where->Conditions[0].Op, "prefix");
  EXPECT_EQ(help->Where->Conditions[0].Value.String(), "T");
  // The error here is a signal to use the declared lookup, so the test checks its kind and not its
  // text.
  auto other = entry_.LookupFor(Context::Background(), session(), dialog, "SALES");
  ASSERT_FALSE(other);
  EXPECT_TRUE(other.error().Is(tessaly::app::UseDeclared));
}

// Choosing a technician in a blank row takes that technician's add-on
// rate into the row's extra percentage, on the copy and on the screen.
TEST_F(MultiTechTest, ChoosingATechnicianSetsTheRowsRate) {
  // One technician has a rate of 2.75 and the next is stored without one, which has to end as 0.00
  // and not as an error. The first name in the cases is not inserted here and comes with the
  // fixture.
  insert("PERSON", {{"ACCT_NAME", testing::text("ANN LEE")},
                    {"CLASS", testing::text("T")},
                    {"ADDON_RATE", tessaly::value::ParseDecimal("2.75", 2).value()}});
  insert("PERSON", {{"ACCT_NAME", testing::text("BOB KIM")}, {"CLASS", testing::text("T")}});
  const struct {
    std::string tech, rate;
  } cases[] = {{"TOM BAKER", "5.00"}, {"ANN LEE", "2.75"}, {"BOB KIM", "0.00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tech);
    // A new order for each case, so no rate or question carries over. The first three rows are
    // named, which makes row 4 the first blank one.
    tessaly::record::Draft draft = job(3, {"SMITH", "JONES", "BROWN"});
    auto opened = open(draft);
    ASSERT_TRUE(opened) << opened.error().message();
    tessaly::record::Draft dialog = dialogOf(*opened);
    EXPECT_EQ(shown(dialog, "RATE4"), "0.00");
    (*dialog.Values)["TECH4"] = testing::text(c.tech);
    // The technician rule's questions on the way (a technician's minimum
    // wages) are answered with their default.
    tessaly::entry::Eval eval{.Field = "TECH4", .Phase = tessaly::entry::Phase::Depart};
    auto chosen = entry_.Valid(Context::Background(), session(), tx_.get(), dialog, eval);
    // Each pass answers one question and checks the same field again. The loop ends at an error or
    // a result without a question, and after five rounds at the latest; the assertions below then
    // fail if a question is still open.
    for (int asked = 0; chosen && chosen->Decision && asked < 5; ++asked) {
      const tessaly::work::Decision& question = *chosen->Decision;
      // The question's facts are sent back unchanged along with its ID, so that the answer belongs
      // to the question that was asked.
      eval.Resume = tessaly::entry::ResumeInput{.Answer = tessaly::work::Answer{
                                                    .DecisionID = question.ID,
                                                    .Button = question.Default,
                                                    .Facts = question.Facts}};
      chosen = entry_.Valid(Context::Background(), session(), tx_.get(), dialog, eval);
    }
    ASSERT_TRUE(chosen) << chosen.error().message();
    ASSERT_TRUE(chosen->Accept) << chosen->Message;
    // The patch is what updates the screen; the copy is checked separately below, as the two are
    // set by different steps.
    EXPECT_EQ(shown(chosen->Patch, "RATE4"), c.rate);
    auto review = readTechReview(dialog.Working);
    ASSERT_TRUE(review) << review.error().message();
    // The fourth live row is looked up in the same way as the entry does it, so the test does not
    // depend on where the row stands in the full list.
    auto rate = techRate((*technicianLines(review->Order))[liveTechnicianIndices(review->Order)[3]]);
    ASSERT_TRUE(rate) << rate.error().message();
    EXPECT_EQ(rate->String(), c.rate);
  }
}

TEST_F(MultiTechTest, AmountsAreCheckedOnTheCopyAndAppliedOnlyFromIt) {
  tessaly::record::Draft draft = job(3, {"SMITH", "JONES", "BROWN"});
  auto opened = open(draft);
  ASSERT_TRUE(opened) << opened.error().message();
  tessaly::record::Draft dialog = dialogOf(*opened);
  const std::vector<std::string> before = techs(draft);

  // The limits are 99.99 for the percentage and 99,999.99 for the amounts. The refused values lie
  // just above them, and 99.99 itself must pass. The refusals come first, so they are tried on an
  // untouched copy.
  const struct {
    std::string field, amount;
    bool accepted;
  } entered[] = {
      {"RATE3", "100.00", false}, {"BONUS3", "100000.00", false}, {"SALES", "100000.00", false},
      {"RATE3", "99.99", true},   {"BONUS2", "12.50", true},      {"SALES", "0.00", true},
  };
  for (const auto& e : entered) {
    SCOPED_TRACE(e.field + " " + e.amount);
    // A full copy of the working memory, not a reference, so that a change made by a refused check
    // would show in the comparison.
    const ValueMap kept = *dialog.Working;
    auto checked = valid(dialog, e.field, e.amount);
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(checked->Accept, e.accepted);
    if (!e.accepted) {
      EXPECT_EQ(checked->Message, "Amount exceeds the field limit.");
      EXPECT_TRUE(*dialog.Working == kept);  // the copy stays as it was
    }
  }
  // Nothing of the order changed while the dialog was open, nor when it
  // is cancelled after these edits.
  EXPECT_EQ(techs(draft), before);
  auto cancelled = answer(draft, dialog, true);
  ASSERT_TRUE(cancelled) << cancelled.error().message();
  EXPECT_EQ(techs(draft), before);
  // The sales typed into the dialog belong to the dialog draft, so after Cancel the order must not
  // remember them.
  EXPECT_FALSE(draft.Working && draft.Working->contains("_ADDON_SALES"));
  auto review = readTechReview(dialog.Working);
  ASSERT_TRUE(review);
  const std::vector<tessaly::record::Line>& copied = *technicianLines(review->Order);
  // No row is removed in this order, so position 2 is screen row 3 and position 1 is row 2.
  auto rate = loadTechnicianRuleMemory(copied[2]);
  ASSERT_TRUE(rate);
  EXPECT_EQ(rate->Values->at("_TECH_ADDON"), "99.99");
  EXPECT_EQ(shown(*copied[1].Values, "BONUS"), "12.50");

  // A client's answer that carries a copy of its own making: only the copy
  // the server held for the dialog reaches the rows.
  tessaly::record::Draft forged = job(1, {"MALLORY"});
  // Built with the same store function as a real copy, so it could be decoded. If it has no
  // effect, that is because it was not read, not because it was malformed.
  techReview mallory{.Order = forged};
  tessaly::record::Draft carrier;
  ASSERT_TRUE(mallory.store(carrier));
  tessaly::work::Answer sent{.DecisionID = "qs_multi_tech", .Values = *carrier.Working};
  // The one value that Apply does take from the answer; the rest of the answer is the other copy.
  sent.Values["SALES"] = dialog.Values->at("SALES");
  // The two copies sit side by side: the answer and DialogValues carry the sent one, DialogWorking
  // the held one. The rows that arrive in the order tell which was used.
  tessaly::entry::Eval eval{.Field = "TECH1",
                   .Intent = {.Kind = tessaly::entry::IntentKind::Answer, .Answer = sent},
                   .Resume = tessaly::entry::ResumeInput{.DialogValues = *carrier.Working,
                                                .DialogWorking = *dialog.Working,
                                                .Answer = sent,
                                                .Dialog = "qs_multi_tech"}};
  auto applied = editTechnicians(*form_, Context::Background(), session(), *tx_, draft, eval);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_TRUE(applied->Accept);
  // The first row was not edited and keeps its bonus, while the second has the 12.50 that was
  // accepted into the held copy.
  EXPECT_EQ(techs(draft)[0], "SMITH/0.00");
  EXPECT_EQ(techs(draft)[1], "JONES/12.50");
  // After Apply the patch refills the technician window, so the screen shows the new rows.
  EXPECT_EQ(shown(applied->Patch, "TECH1"), "SMITH");
  EXPECT_EQ(draft.Working->at("_ADDON_SALES").String(), "0.00");
  // The next opening shows the remembered amount.
  auto again = open(draft);
  // This draft has a remembered amount by now, so the opening shows that one instead of computing
  // it.
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ(shown(*again->Decision->Dialog->Initial, "SALES"), "0.00");

  // An answer of another dialog, or none, is refused.
  tessaly::entry::Eval stray{.Field = "TECH1",
                    .Resume = tessaly::entry::ResumeInput{.Answer = tessaly::work::Answer{
                                                     .DecisionID = "qs_multi_tech"},
                                                 .Dialog = "qs_technician_addon"}};
  // The decision ID is the right one and the dialog name is not, which shows that the name is
  // checked as well.
  auto refused = editTechnicians(*form_, Context::Background(), session(), *tx_, draft, stray);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "unexpected technician answer");
}

// A dialog of the test's that stands for the order form: leaving its NOTE
// runs the form's Alt+T action on the job the test holds.
class jobNote final : public forwardingFieldEntry {
 public:
  // Both arguments are kept by reference, so the form and the job must outlive this entry.
  jobNote(const OrderServiceFields& form, tessaly::record::Draft& job) : form_(form), job_(job) {}
  tessaly::Result<tessaly::entry::Result> Valid(const Context& ctx,
                                                const tessaly::app::Session& session,
                                                tessaly::store::Reader* reader,
                                                tessaly::record::Draft&,
                                                const tessaly::entry::Eval& eval) const override {
    // The first call opens the dialog. When the dialog is answered this runs again with the Resume
    // filled in, and the same function then applies the rows.
    TY_ASSIGN_OR_RETURN(tessaly::entry::Result result,
                        editTechnicians(form_, ctx, session, *reader, job_, eval));
    // The window's values are the order form's, not this dialog's.
    result.Patch.clear();
    return result;
  }

 private:
  const OrderServiceFields& form_;
  // A reference, so a const Valid can still change the test's order, and the test can look at that
  // order between the engine's steps.
  tessaly::record::Draft& job_;
};

// Through the engine's nested entry: the dialog opens on the review copy
// the server keeps, an answer a client sends while it is open is refused,
// and Apply brings the rows edited in the dialog to the job.
TEST_F(MultiTechTest, TheEngineAppliesOnlyTheCopyItHeld) {
  tessaly::record::Draft draft = job(2, {"TOM BAKER", "JAMAL WRIGHT"});
  // The test's transaction is finished and released before the engine works on the same database.
  // tx_ is null from here on, so the open, answer and valid helpers cannot be used in this test.
  ASSERT_TRUE(tx_->Commit());
  tx_.reset();
  tessaly::app::Custom declared;
  ASSERT_TRUE(declareMultiTech(declared));
  tessaly::dict::Dictionary dictionary = testing::dictionaryOf(ws_.Definition);
  // The files are dropped and the dialogs replaced, which leaves the engine just the dialogs under
  // test to build.
  dictionary.files.clear();
  dictionary.dialogs = declared.Definition.dialogs;
  // The stand-in definition lacks the Personnel keys the Help orders by.
  for (dict::Field& field : dictionary.dialogs.back().fields) field.lookup.reset();
  // Added after the loop above, which relies on the technicians dialog being the last in the list.
  dictionary.dialogs.push_back({.name = "qs_test_job",
                                .title = "Job",
                                .fields = {{.name = "NOTE",
                                            .label = "Note",
                                            .type = tessaly::value::Text,
                                            .width = 8,
                                            .blank = "empty"}}});
  // Holds references to the form and to draft; both live to the end of the test.
  const auto note = std::make_shared<const jobNote>(*form_, draft);
  const testing::StillClock clock(tessaly::ParseRFC3339("2026-12-28T15:30:00Z").value());
  auto engine = tessaly::engine::New(
      db_.get(), dictionary, std::make_shared<const FileRights>(), &clock,
      {tessaly::engine::WithDialogs(
          [&](std::string_view name) -> std::shared_ptr<const tessaly::app::Hook> {
            if (name == "qs_test_job") return note;
            return declared.Dialog(name);
          })});
  ASSERT_TRUE(engine) << engine.error().message();
  const Context ctx = Context::Background();
  const tessaly::work::DialogRef ref{.Name = "qs_test_job"};
  auto built = (*engine)->DialogRuntime(ctx, session(), &ref);
  ASSERT_TRUE(built) << built.error().message();
  const auto runtime = built->Runtime;
  auto state = runtime->Begin(ctx, *built->Draft, "qs_test_job");
  ASSERT_TRUE(state) << state.error().message();
  // Leaving NOTE runs its Valid and with it the shortcut, whose decision becomes the pending
  // dialog.
  state = runtime->Step(ctx, *state, {.Kind = tessaly::entry::IntentKind::Next});
  ASSERT_TRUE(state) << state.error().message();
  ASSERT_TRUE(state->Pending && state->Pending->Dialog);
  EXPECT_EQ(state->Pending->Dialog->Active, "SALES");
  // The job already has its nine rows although nothing is applied yet: the opening adds them to
  // the order itself.
  EXPECT_EQ(liveTechnicianIndices(draft).size(), 9u);

  // A copy of the client's making, sent as the answer.
  tessaly::record::Draft carrier;
  ASSERT_TRUE((techReview{.Order = job(1, {"MALLORY"})}.store(carrier)));
  // The decision ID and the revision are the current ones, so the refusal cannot be put down to a
  // stale answer. The result goes into its own variable, and the test continues from the unchanged
  // state.
  auto forged = runtime->Step(
      ctx, *state,
      {.Kind = tessaly::entry::IntentKind::Answer,
       .Answer = tessaly::work::Answer{.DecisionID = "qs_multi_tech",
                                       .Values = *carrier.Working,
                                       .Revision = state->Pending->Revision}});
  EXPECT_FALSE(forged);

  // A step of the dialog's own entry; the technician rule's questions on
  // the way (a technician's minimum wages) are answered with their default.
  const auto nested = [&](tessaly::entry::Intent in) {
    // in is a copy that becomes the answer to each question, so every further pass answers instead
    // of repeating the first step. A fatal assertion leaves just this lambda, not the test.
    for (int asked = 0; asked < 20; ++asked) {
      auto next = runtime->Step(ctx, *state,
                                {.Kind = tessaly::entry::IntentKind::DialogStep,
                                 .Dialog = std::make_shared<const tessaly::entry::Intent>(in)});
      ASSERT_TRUE(next) << next.error().message();
      state = std::move(next);
      const std::shared_ptr<const tessaly::entry::State> inner =
          state->Pending ? state->Pending->Dialog : nullptr;
      // Done when the dialog has closed or asks nothing more. The outer state's pending dialog is
      // the normal case while the dialog is open.
      if (!inner || !inner->Pending || !inner->Pending->Decision) return;
      const tessaly::work::Decision& question = *inner->Pending->Decision;
      // Questions of the technician rule are answered with their default; any other question is
      // unexpected and fails the test.
      ASSERT_TRUE(question.ID.starts_with("qs.order.technician.")) << question.ID;
      in = {.Kind = tessaly::entry::IntentKind::Answer,
            .Answer = tessaly::work::Answer{.DecisionID = question.ID,
                                            .Button = question.Default,
                                            .Facts = question.Facts,
                                            .Revision = inner->Pending->Revision}};
    }
    FAIL() << "the dialog kept asking";
  };
  // Entry starts on SALES, so this sets the sales that the bonuses are worked out from.
  nested({.Kind = tessaly::entry::IntentKind::Input, .Value = "30.00"});
  // The jump crosses row 1 on its way, which is where the first technician's rate and bonus come
  // in without being typed.
  nested({.Kind = tessaly::entry::IntentKind::Jump, .Field = "BONUS2"});
  nested({.Kind = tessaly::entry::IntentKind::Input, .Value = "12.50"});
  EXPECT_EQ(techs(draft)[1], "JAMAL WRIGHT/0.00") << "nothing of the job changes while it is open";
  // Accepting the inner dialog also resumes the outer NOTE field with the answer, so the rows are
  // in the job when this returns.
  nested({.Kind = tessaly::entry::IntentKind::Accept});
  EXPECT_FALSE(state->Pending);
  // Passing TOM BAKER's row took his add-on rate into RATE1 and proposed
  // his bonus from it.
  auto baker = loadTechnicianRuleMemory((*technicianLines(draft))[0]);
  ASSERT_TRUE(baker) << baker.error().message();
  // The rate is in the job's own row memory, so it came over with the copy's row and not through a
  // value on the screen.
  EXPECT_EQ(baker->Values->at("_TECH_ADDON"), "5.00");
  // 5.00 percent of the 30.00 entered as sales is 1.50.
  EXPECT_EQ(techs(draft)[0], "TOM BAKER/1.50");
  EXPECT_EQ(techs(draft)[1], "JAMAL WRIGHT/12.50");
  // The amount is remembered in the job as text, just as it was entered in the dialog.
  EXPECT_EQ(draft.Working->at("_ADDON_SALES").String(), "30.00");
}

}  // namespace
}  // namespace quillstone::tessalyqs
