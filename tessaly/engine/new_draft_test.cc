/*
 * Exercises how a new draft is made: a Defaults hook fills it, the engine checks and normalises
 * what the hook supplied, and rights, forms and edit guards decide whether the caller gets it.
 * Each test first calls Build, which installs recording fakes and rebuilds the engine, and then
 * asks for a draft, mostly through make. The fakes keep a log of their calls, so a test can tell a
 * refusal before the hook ran from one after it. The last test goes on to use a finished draft
 * with the scroll window hooks.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Dec;
using enginetest::DefaultsFake;
using enginetest::EditGuardFake;
using enginetest::Failure;
using enginetest::HookFor;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Shown;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

using Fill = std::function<void(record::Draft&)>;

// The orders fixture with the customer C1 (Acme), ann holding the role
// "accounts" (which CUSTOMER.CREDIT needs) and every right.
class NewDraftTest : public enginetest::EngineTest {
 protected:
  // Everything is granted up front, so a test names only the rights it takes away.
  NewDraftTest() { rights().Allow(Any, Any, Any, Any); }

  // Replaces the base fixture's SetUp without calling it, so a test must call Build before it uses
  // make or engine().
  void SetUp() override {}

  // Builds the engine with a Defaults hook for `entity` that runs `fill`
  // and, when given, an edit guard for it.
  void Build(std::string entity, Fill fill, std::shared_ptr<EditGuardFake> guard = nullptr,
             const std::function<void(dict::Dictionary&)>& change = {}) {
    // The hook holds its own copy of fill, because it runs long after Build has returned.
    defaults_ = std::make_shared<DefaultsFake>(
        [fill](const app::Session&, store::Reader&, record::Draft& draft) -> Status {
          // Calling an empty std::function throws, so a test that passes {} gets a hook that
          // succeeds and fills nothing.
          if (fill) fill(draft);
          return {};
        });
    builder_.dictionary = enginetest::Fixture();
    // The dictionary has to be changed before Rebuild, which is where the engine is made from the
    // builder.
    if (change) change(builder_.dictionary);
    // Assigning, not appending, drops the hooks of an earlier Build, so a test can call Build once
    // per case.
    builder_.options = {WithDefaults(HookFor(entity, defaults_))};
    if (guard) builder_.options.push_back(WithEditGuards(HookFor(entity, guard)));
    Rebuild();
    ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", Text("C1")}, {"NAME", Text("Acme")}}));
  }

  // Goes through Peer because it must set the form and the standalone flag, which the NewDraft
  // call used further down does not take. With standalone false the draft is made as for a line,
  // and the form and the edit guard are passed over.
  Result<record::Draft> make(std::string_view entity, std::string form = "",
                             bool standalone = true) {
    app::Session session;
    session.Principal = ann_;
    session.BusinessDate = enginetest::Date(2024, 3, 5);
    session.Form = std::move(form);
    return Peer::newDraftSession(engine(), dated_, session, entity, standalone);
  }

  // Replaced by each Build, so its log covers the engine built last and no earlier one.
  std::shared_ptr<DefaultsFake> defaults_;
  const auth::Principal ann_{.user_id = "ann", .roles = {"accounts"}};
  // Members are initialised in the order they are declared, so ann_ has to stay above dated_,
  // which is made from it.
  const Context dated_ = enginetest::DatedContext(ann_);
};

// In each case the hook makes one change it may not make, and the exact message shows which check
// caught it.
TEST_F(NewDraftTest, DefaultsAreChecked) {
  struct testCase {
    std::string name;
    std::string entity;
    Fill fill;
    std::string want;
  };
  // Returns a fill that sets one field. It captures copies, since the locals of this call are gone
  // when the hook runs.
  auto set = [](std::string field, value::Value v) {
    return [field, v](record::Draft& d) { d.Values->insert_or_assign(field, v); };
  };
  // Undeclared names and wrong types are invalid fields, fields the hook may not set are "not
  // allowed", and a changed revision or owner counts as a changed identity. The limits are missed
  // by one: Dec(1234, 3) is 1.234, three places where CREDIT takes two, and the CUSTNO text has
  // nine characters where eight fit.
  const std::vector<testCase> cases = {
      {.name = "a text in an integer field",
       .entity = "ORDER",
       .fill = set("PRIORITY", Text("1")),
       .want = "engine: invalid input: Defaults supplied invalid field PRIORITY"},
      {.name = "an undeclared name",
       .entity = "ORDER",
       .fill = set("NOPE", Text("1")),
       .want = "engine: invalid input: Defaults supplied invalid field NOPE"},
      {.name = "the record order",
       .entity = "ORDER",
       .fill = set("SEQ", Int(1)),
       .want = "engine: not allowed"},
      {.name = "a stamp field",
       .entity = "ORDER",
       .fill = set("CREATEDBY", Text("x")),
       .want = "engine: not allowed"},
      {.name = "a revision",
       .entity = "ORDER",
       .fill = [](record::Draft& d) { d.Revision = 1; },
       .want = "engine: invalid input: Defaults changed draft identity"},
      {.name = "an owner",
       .entity = "ORDER",
       .fill = [](record::Draft& d) { d.Owner = "s1"; },
       .want = "engine: invalid input: Defaults changed draft identity"},
      {.name = "too many decimal places",
       .entity = "CUSTOMER",
       .fill = set("CREDIT", Dec(1234, 3)),
       .want = "engine: invalid input: Defaults CREDIT: allows at most 2 decimal places"},
      {.name = "a text beyond the width",
       .entity = "CUSTOMER",
       .fill = set("CUSTNO", Text("123456789")),
       .want = "engine: invalid input: Defaults CUSTNO: longer than 8 characters"},
      {.name = "a read-only projection",
       .entity = "ORDER",
       .fill =
           [](record::Draft& d) {
             // Projections sit in Virtual, apart from Values, and a callback may not supply them.
             // The message expected is the one that projectionChanged builds.
             d.Virtual = record::ValueMap{{"CUSTNAME", Text("x")}};
           },
       .want = "engine: invalid input: application callback supplied a read-only projection"},
      {.name = "a line of an undeclared collection",
       .entity = "ORDER",
       .fill = [](record::Draft& d) { (*d.Lines)["NOPE"] = std::vector<record::Line>{}; },
       .want = "engine: invalid input: unknown line relation NOPE"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    Build(tc.entity, tc.fill);
    EXPECT_EQ(Failure(make(tc.entity)), tc.want);
    // One call shows that the hook ran and that its result was refused, not the request. The count
    // starts at zero because Build made a new fake.
    EXPECT_THAT(defaults_->Calls(), SizeIs(1));
  }
}

// Valid defaults are brought to the form of their field: Dec(15, 1) is 1.5 and comes back as
// "1.50", with the two places of CREDIT. A null that the hook sets stays in the draft as a null.
TEST_F(NewDraftTest, DefaultsAreNormalised) {
  Build("CUSTOMER", [](record::Draft& d) {
    d.Values->insert_or_assign("CREDIT", Dec(15, 1));
    d.Values->insert_or_assign("NAME", value::Null(value::Text));
  });
  Result<record::Draft> draft = make("CUSTOMER");
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->Values->at("CREDIT").String(), "1.50");
  EXPECT_TRUE(draft->Values->at("NAME").IsNull());
  // A new draft has no stored record behind it, hence no Base and revision 0.
  EXPECT_FALSE(draft->Base);
  EXPECT_EQ(draft->Revision, 0);

  ASSERT_THAT(defaults_->Calls(), SizeIs(1));
  const enginetest::HookCall call = defaults_->Calls()[0];
  ASSERT_NE(call.session.Tables, nullptr);
  // The reader handed to the hook is the very object the session carries in Tables, so both ways
  // of reading see the same data.
  EXPECT_EQ(call.reader, call.session.Tables.get());
  // The log holds the draft as the hook received it; otherwise the CREDIT set by the hook would
  // show here.
  EXPECT_THAT(Shown(call.draft.Values), IsEmpty());
}

TEST_F(NewDraftTest, Rights) {
  Build("ORDER", [](record::Draft& d) { d.Values->insert_or_assign("NOTE", Text("hi")); });
  // Called after Build, so that the questions checked below are those of this one draft.
  rights().Forget();
  Result<record::Draft> draft = make("ORDER");
  ASSERT_TRUE(draft) << draft.error().message();
  std::vector<std::string> asked = rights().Asked();
  // The right to add the entity is asked before that of any field.
  EXPECT_EQ(asked.front(), "add ORDER");
  EXPECT_THAT(asked,
              ::testing::IsSupersetOf({"view ORDER.ORDNO", "view ORDER.NOTE", "add ORDER.NOTE"}));

  // A default needs both rights on its field. Lacking either one refuses the whole draft; the
  // field is not quietly left out.
  for (std::string action : {"view", "add"}) {
    SCOPED_TRACE(action);
    // Each round starts again from a full grant, so that the denial of "view" does not linger in
    // the round for "add".
    rights().Clear();
    rights().Allow(Any, Any, Any, Any);
    rights().Deny("ann", action, "ORDER", "NOTE");
    EXPECT_EQ(Failure(make("ORDER")), "engine: not allowed: " + action + " ORDER.NOTE");
  }
}

// An entity exposed as "read" cannot be added to, even by a principal with every right, and the
// hook's empty log shows that the refusal comes first.
TEST_F(NewDraftTest, AReadEntityIsRefusedBeforeAnyHook) {
  Build("CUSTOMER", {}, nullptr, [](dict::Dictionary& d) {
    for (dict::Entity& e : d.entities) {
      if (e.name == "CUSTOMER") e.exposure = "read";
    }
  });
  Result<record::Draft> draft = engine().NewDraft(dated_, ann_, "CUSTOMER");
  ASSERT_FALSE(draft);
  EXPECT_EQ(draft.error().message(), "engine: not allowed");
  EXPECT_THAT(defaults_->Calls(), IsEmpty());
  // An unknown entity keeps the store's own error and is not reported as a missing right.
  EXPECT_EQ(Failure(engine().NewDraft(dated_, ann_, "NOWHERE")),
            "store: unknown entity, field, statement or sequence: entity \"NOWHERE\"");
}

// The form name and the edit guard matter only when the draft stands on its own.
TEST_F(NewDraftTest, FormAndGuardOnlyForStandaloneDrafts) {
  auto guard = std::make_shared<EditGuardFake>(
      [](auth::Action, const record::Record*) -> Result<app::Verdict> {
        return app::Verdict{
            .Outcome = app::Outcome::Cancel, .Message = "No new orders today.", .Decision = {}};
      });
  Build("ORDER", {}, guard);
  EXPECT_EQ(Failure(make("ORDER", "nope")), "engine: invalid input: unknown form");
  // The unknown form is caught before the Defaults hook gets to run.
  EXPECT_THAT(defaults_->Calls(), IsEmpty());
  Result<record::Draft> refused = make("ORDER");
  ASSERT_FALSE(refused);
  // A Cancel verdict is an ErrDenied to code that tests the error, while its message is the
  // guard's own text without the engine's prefix.
  EXPECT_TRUE(refused.error().Is(ErrDenied));
  EXPECT_EQ(refused.error().message(), "No new orders today.");
  // Two drafts were asked for but the guard was called once, as the unknown form had already ended
  // the first attempt.
  ASSERT_THAT(guard->Calls(), SizeIs(1));
  EXPECT_EQ(guard->Calls()[0].action, "add");

  // The same unknown form passes for a line draft, and the guard's count stays at 1.
  Result<record::Draft> line = make("ORDER", "nope", false);
  EXPECT_TRUE(line) << line.error().message();
  EXPECT_THAT(guard->Calls(), SizeIs(1));
}

// An Ask verdict reaches the caller as an error of type GuardQuestion that carries the decision.
// It is not an ErrDenied, so a caller can tell a question from a refusal.
TEST_F(NewDraftTest, AGuardQuestionDropsTheFilledDraft) {
  auto guard = std::make_shared<EditGuardFake>(
      [](auth::Action, const record::Record*) -> Result<app::Verdict> {
        work::Decision question;
        question.ID = "qs.sure";
        question.Question = "Really?";
        question.Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}};
        question.Cancel = "no";
        return app::Verdict{.Outcome = app::Outcome::Ask, .Message = {}, .Decision = question};
      });
  Build(
      "ORDER", [](record::Draft& d) { d.Values->insert_or_assign("NOTE", Text("hi")); }, guard);
  Result<record::Draft> draft = make("ORDER");
  ASSERT_FALSE(draft);
  const GuardQuestion* question = draft.error().As<GuardQuestion>();
  ASSERT_NE(question, nullptr) << draft.error().message();
  EXPECT_EQ(question->Decision.ID, "qs.sure");
  EXPECT_FALSE(draft.error().Is(ErrDenied));
  // The hook did run, yet the caller receives only the question and no draft.
  EXPECT_THAT(defaults_->Calls(), SizeIs(1));
}

TEST_F(NewDraftTest, WithoutHooksTheDraftIsEmpty) {
  // The hook is registered for ORDER and the draft is made for CUSTOMER, so it must not be
  // applied.
  Build("ORDER", {});
  Result<record::Draft> draft = make("CUSTOMER");
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_THAT(Shown(draft->Values), IsEmpty());
  // Lines is present though empty, while Virtual is absent altogether.
  EXPECT_TRUE(draft->Lines && draft->Lines->empty());
  EXPECT_FALSE(draft->Virtual);
}

// A new draft made for the form "lines" shows that form's window W2 (one
// slot, ITEMB1), whose slot can be left and whose shortcut scrolls.
TEST_F(NewDraftTest, TheWindowsOfTheSessionsForm) {
  const Fill two_lines = [](record::Draft& d) {
    std::vector<record::Line> lines(2);
    lines[0].Values = record::ValueMap{{"ITEM", Text("I1")}};
    lines[1].Values = record::ValueMap{{"ITEM", Text("I2")}};
    (*d.Lines)["ORDER_LINES"] = std::move(lines);
  };
  Build("ORDER", two_lines, nullptr, [](dict::Dictionary& d) {
    for (dict::Entity& e : d.entities) {
      if (e.name != "ORDER") continue;
      // Copied by value, because the push_back calls below may move the elements of e.fields.
      dict::Field offset = *std::ranges::find(e.fields, "LINEOFS", &dict::Field::name);
      offset.name = "LOFS2";
      dict::Field slot = *std::ranges::find(e.fields, "ITEM1", &dict::Field::name);
      slot.name = "ITEMB1";
      e.fields.push_back(offset);
      e.fields.push_back(slot);
      e.forms[1].screens[0].regions.push_back(
          {.title = "Quick", .wide = false, .rows = {{"ITEMB1"}}, .lines = {}});
      e.forms[1].scroll_windows.push_back({.name = "W2",
                                           .relation = "ORDER_LINES",
                                           .offset = "LOFS2",
                                           .columns = {{.source = "ITEM", .fields = {"ITEMB1"}}}});
    }
  });
  // Reduces a draft to its window fields. The prefix "ITEM" takes in ITEMB1 as well as ITEM1 to
  // ITEM3.
  auto windows = [](const record::Draft& draft) {
    std::vector<std::string> out;
    for (const std::string& s : Shown(draft.Values)) {
      if (s.starts_with("ITEM") || s.starts_with("LINEOFS") || s.starts_with("LOFS2")) {
        out.push_back(s);
      }
    }
    return out;
  };
  struct testCase {
    std::string form;
    bool standalone;
    std::vector<std::string> want;
  };
  // At offset 0 the single slot of W2 shows I1, while the three slots of the other window show I1,
  // I2 and nothing. The third case names the form too, but as a line draft it gets the same window
  // as with no form.
  for (const testCase& tc :
       {testCase{"lines", true, {"ITEMB1=I1", "LOFS2=0"}},
        testCase{"", true, {"ITEM1=I1", "ITEM2=I2", "ITEM3=", "LINEOFS=0"}},
        testCase{"lines", false, {"ITEM1=I1", "ITEM2=I2", "ITEM3=", "LINEOFS=0"}}}) {
    SCOPED_TRACE(tc.form + (tc.standalone ? " standalone" : " line"));
    Result<record::Draft> draft = make("ORDER", tc.form, tc.standalone);
    ASSERT_TRUE(draft) << draft.error().message();
    EXPECT_EQ(windows(*draft), tc.want);
  }

  Result<record::Draft> draft = make("ORDER", "lines");
  ASSERT_TRUE(draft) << draft.error().message();
  entry::Hooks hooks;
  app::Session session;
  session.Principal = ann_;
  Peer::bindScrollWindowActions(engine(), hooks, *Peer::entity(engine(), "ORDER").value(), session,
                                "lines");
  record::Draft typed = *draft;
  // Typing changes only the slot at first; the line behind it still holds I1 until Commit runs.
  typed.Values->insert_or_assign("ITEMB1", Text("NEW"));
  entry::Eval eval;
  eval.Field = "ITEMB1";
  eval.Phase = entry::Phase::Depart;
  eval.Qualified = true;
  Status committed = hooks.Commit(dated_, *draft, typed, eval);
  ASSERT_TRUE(committed) << committed.error().message();
  EXPECT_EQ((*typed.Lines->at("ORDER_LINES"))[0].Values->at("ITEM").String(), "NEW");

  eval.Phase = entry::Phase::Shortcut;
  Result<entry::Result> ran =
      hooks.RunShortcut(dated_, typed, eval, "$scroll:5:linesW2", {{"motion", "DOWN"}});
  ASSERT_TRUE(ran) << ran.error().message();
  EXPECT_THAT(windows(typed), ElementsAre("ITEMB1=I2", "LOFS2=1"));
}

}  // namespace
}  // namespace tessaly::engine
