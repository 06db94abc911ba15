/*
 * Drives the hook set that Peer::entryHooks builds for an entity and compares the answer of each
 * hook with the expected text, value or log entry. SetUp stores an order and keeps two drafts, one
 * loaded and one fresh. A test usually clones a draft, changes the clone as an application
 * callback might, and passes it to one hook. The application side is played by fakes, and those
 * for lines, saving, suspension and aborting write to one shared log that shows whether and in
 * what order they were reached. Fakes are read when the hooks are built, so a test that replaces
 * one must do so before it calls hooks().
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/enginetest/record_hooks.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/engine/orders_testing.h"
#include "tessaly/entry/model.h"

namespace tessaly::engine {
namespace {

using enginetest::Int;
using enginetest::Peer;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// The message of a rejection, "error: " and the text of any other error,
// "success".
std::string outcome(const Status& status) {
  if (status) return "success";
  // The rejection is looked for first so that its text stays bare. That lets a table tell "ORDNO
  // is required", which is a message for the user, from "error: engine: not allowed".
  if (const entry::Rejection* r = status.error().As<entry::Rejection>()) return r->Message;
  return "error: " + status.error().message();
}

template <class T>
std::string outcomeOf(const Result<T>& result) {
  // The value itself is dropped; an error is wrapped again as a Status so that both helpers word
  // it alike.
  if (result) return "success";
  return outcome(std::unexpected(result.error()));
}

// The callbacks of ORDER over the orders fixture with the customer C1, a
// stored order A1 and every right granted.
class EntryCallbacksTest : public enginetest::EntryTest {
 protected:
  void SetUp() override {
    // A fatal assertion inside Build() returns only from Build(), so the macro is needed to end
    // SetUp as well.
    ASSERT_NO_FATAL_FAILURE(Build());
    Result<record::Record> order =
        bed_.Insert("ORDER", {{"ORDNO", Text("A1")}, {"CUSTNO", Text("C1")}});
    ASSERT_TRUE(order) << order.error().message();
    stored_ = Loaded(*order->ID);
    fresh_ = Fresh();
  }

  // Makes a new set of overrides from the fakes held at the time of the call. AbortControl is left
  // unset, which the tests of that hook rely on.
  std::shared_ptr<const app::Hook> behavior() const {
    auto hooks = std::make_shared<app::EntityOverrides>();
    hooks->FieldEntry = fields_;
    hooks->SaveDecision = save_;
    hooks->LineItems = std::make_shared<enginetest::LineItemsFake>(log_);
    hooks->Suspension = suspension_;
    return hooks;
  }
  // With no source record the Duplicate hook stays unbound, so only the duplicate test passes one.
  entry::Hooks hooks(auth::Action action, std::optional<record::Record> source = {}) const {
    return Peer::entryHooks(engine(), ann_, "ORDER", action, behavior(), std::move(source));
  }
  // Makes the evaluation of leaving a field. An unqualified departure does not enforce a required
  // value, as the case "required, not qualified" shows.
  static entry::Eval depart(std::string field, bool qualified = true) {
    return {.Field = std::move(field), .Phase = entry::Phase::Depart, .Qualified = qualified};
  }

  record::Draft stored_;
  record::Draft fresh_;
  std::shared_ptr<enginetest::FieldEntryFake> fields_ =
      std::make_shared<enginetest::FieldEntryFake>();
  // Must stay declared before save_ and suspension_, whose initializers take it: members are
  // initialized in the order of declaration. It is mutable so that the const behavior() can hand
  // it to the line fake as a non-const object.
  mutable enginetest::HookLog log_;
  std::shared_ptr<enginetest::SaveDecisionFake> save_ =
      std::make_shared<enginetest::SaveDecisionFake>(log_);
  std::shared_ptr<enginetest::SuspensionFake> suspension_ =
      std::make_shared<enginetest::SuspensionFake>(log_);
};

// The cases that depart DUE change something other than DUE, so their refusals show that Commit
// examines the whole candidate and not just the field being left.
TEST_F(EntryCallbacksTest, CommitKeepsTheDraftWithinWhatItMayHold) {
  struct Case {
    std::string name;
    // Selects both the draft and the action: the stored order with edit, or the fresh draft with
    // add.
    bool stored;
    std::function<void(record::Draft&)> change;
    entry::Eval eval;
    std::string want;
  };
  // An undo of the field lifts two rules for it: NOTE may then be missing from the candidate, and
  // a required ORDNO may be null. The same removal of NOTE without the undo is an error.
  entry::Eval undo_note = depart("NOTE");
  undo_note.Intent.Kind = entry::IntentKind::UndoField;
  entry::Eval undo_ordno = depart("ORDNO");
  undo_ordno.Intent.Kind = entry::IntentKind::UndoField;
  auto set = [](std::string name, value::Value v) {
    // Captures copies, because the returned function runs in the loop below, long after the
    // arguments of set are gone.
    return [name, v](record::Draft& d) { (*d.Values)[name] = v; };
  };
  // Two kinds of failure are expected. What only a callback could cause, such as an integer in
  // NOTE or a changed base version, is an error. What a user could also type is a rejection with a
  // plain message: 61 characters in NOTE exceed its limit of 60.
  const std::vector<Case> cases = {
      {"removed", true, [](record::Draft& d) { d.Values->erase("NOTE"); }, depart("DUE"),
       "error: engine: invalid input: field callback removed NOTE"},
      {"removed by its undo", true, [](record::Draft& d) { d.Values->erase("NOTE"); }, undo_note,
       "success"},
      {"wrong kind", true, set("NOTE", Int(4)), depart("DUE"),
       "error: engine: invalid input: callback supplied wrong type for NOTE"},
      {"owner", true, [](record::Draft& d) { d.Owner = "x"; }, depart("DUE"),
       "error: engine: invalid input: field callback changed record identity"},
      {"stored made new", true, [](record::Draft& d) { d.Base.reset(); }, depart("DUE"),
       "error: engine: invalid input: field callback changed record identity"},
      {"base swapped", true, [](record::Draft& d) { d.Base->Version += 1; }, depart("DUE"),
       "error: engine: invalid input: field callback changed record identity"},
      {"key of a stored record", true, set("ORDNO", Text("A2")), depart("DUE"),
       "error: engine: not allowed"},
      {"undeclared", true, set("BOGUS", Int(1)), depart("DUE"),
       "error: store: unknown entity, field, statement or sequence: field BOGUS"},
      {"unlisted", true, set("PRIORITY", Int(7)), depart("DUE"), "PRIORITY: choose a listed value"},
      {"too long", true, set("NOTE", Text(std::string(61, 'x'))), depart("DUE"),
       "NOTE: longer than 60 characters"},
      {"required", false, set("ORDNO", value::Null(value::Text)), depart("ORDNO"),
       "ORDNO is required"},
      {"required, not qualified", false, set("ORDNO", value::Null(value::Text)),
       depart("ORDNO", false), "success"},
      {"required, undone", false, set("ORDNO", value::Null(value::Text)), undo_ordno, "success"},
  };
  for (const Case& c : cases) {
    const record::Draft& before = c.stored ? stored_ : fresh_;
    // The change is made to a clone, so Commit has an unchanged draft to compare with and the next
    // case starts from the same state.
    record::Draft candidate = record::CloneDraft(before);
    c.change(candidate);
    entry::Hooks h = hooks(c.stored ? auth::ActionEdit : auth::ActionAdd);
    EXPECT_EQ(outcome(h.Commit(ctx_, before, candidate, c.eval)), c.want) << c.name;
  }
}

// A code another program stored is none of the choices: leaving the field
// keeps it, while another unlisted code is still refused.
TEST_F(EntryCallbacksTest, CommitKeepsAnUnlistedValueTheStoredRecordHolds) {
  // Priority 7 is the code that the table above sees refused when a callback sets it. Here it is
  // inserted directly, so the loaded draft already holds it.
  Result<record::Record> order =
      bed_.Insert("ORDER", {{"ORDNO", Text("A2")}, {"CUSTNO", Text("C1")}, {"PRIORITY", Int(7)}});
  ASSERT_TRUE(order) << order.error().message();
  const record::Draft before = Loaded(*order->ID);
  entry::Hooks h = hooks(auth::ActionEdit);
  record::Draft kept = record::CloneDraft(before);
  EXPECT_EQ(outcome(h.Commit(ctx_, before, kept, depart("PRIORITY"))), "success");
  // The exception covers the held value and not the field: 7 equals the prior value and passes,
  // while 8 differs from it and must be a listed choice.
  record::Draft other = record::CloneDraft(before);
  (*other.Values)["PRIORITY"] = Int(8);
  EXPECT_EQ(outcome(h.Commit(ctx_, before, other, depart("PRIORITY"))),
            "PRIORITY: choose a listed value");
}

// Only the type of the error is checked, not its text: the problem has to arrive as a rejection
// and not as an engine error.
TEST_F(EntryCallbacksTest, CommitRejectsAStrictRelationProblemOfTheDepartedField) {
  record::Draft candidate = record::CloneDraft(stored_);
  (*candidate.Values)["CUSTNO"] = Text("ZZ");
  Status committed = hooks(auth::ActionEdit).Commit(ctx_, stored_, candidate, depart("CUSTNO"));
  ASSERT_FALSE(committed);
  EXPECT_NE(committed.error().As<entry::Rejection>(), nullptr) << committed.error().message();
}

TEST_F(EntryCallbacksTest, CommitOpensItsSnapshotOnlyWhenSomethingChanged) {
  entry::Hooks h = hooks(auth::ActionEdit);
  auto commit = [&](record::Draft& candidate, const entry::Eval& eval) {
    // The counter also holds what earlier calls began, so the helper returns the difference across
    // this one Commit. The candidate is taken by reference because the assertions afterwards read
    // what Commit wrote into it.
    const int begun = bed_.counting->begun();
    Status committed = h.Commit(ctx_, stored_, candidate, eval);
    EXPECT_TRUE(committed) << committed.error().message();
    return bed_.counting->begun() - begun;
  };

  // Nothing changed: only recalculated.
  record::Draft same = record::CloneDraft(stored_);
  (*same.Virtual)["AGE"] = Int(99);
  // No snapshot is begun, yet the forged AGE of 99 is replaced by the value the stored draft
  // shows. A change to a virtual value alone therefore does not count as a change.
  EXPECT_EQ(commit(same, {.Field = "NOTE", .Phase = entry::Phase::Arrive}), 0);
  EXPECT_EQ(same.Virtual->at("AGE").String(), stored_.Virtual->at("AGE").String());

  // A departure commits its field though it did not change.
  record::Draft departed = record::CloneDraft(stored_);
  EXPECT_EQ(commit(departed, depart("NOTE")), 1);

  // A changed line collection alone refreshes the lines.
  record::Draft lined = record::CloneDraft(stored_);
  (*lined.Lines)["ORDER_LINES"] = std::vector<record::Line>{
      {.Values = record::ValueMap{
           {"ITEM", Text("W1")}, {"QTY", Int(2)}, {"PRICE", enginetest::Dec(150, 2)}}}};
  // The evaluation is an arrival, so no departed field can account for the snapshot. AMOUNT was
  // not supplied, and Commit computes it from the line as 2 times 1.50, giving 3.00.
  EXPECT_EQ(commit(lined, {.Field = "$lines.ORDER_LINES", .Phase = entry::Phase::Arrive}), 1);
  EXPECT_EQ((*lined.Lines->at("ORDER_LINES"))[0].Virtual->at("AMOUNT").String(), "3.00");
}

TEST_F(EntryCallbacksTest, SaveChoiceMapsTheAnswer) {
  entry::Hooks h = hooks(auth::ActionEdit);
  // Each of the three valid texts must come back unchanged.
  for (std::string choice : {"save", "discard", "return"}) {
    Result<std::string> got = h.SaveChoice(ctx_, stored_, choice);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, choice);
  }
  // An unknown text reaches the application as no choice, and an answer
  // outside the three ends the step.
  Result<std::string> got = h.SaveChoice(ctx_, stored_, "maybe");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "entry: invalid transition: invalid application Save choice");
  // The log still holds the calls of the loop, so the last entry is the one for "maybe". It
  // carries the default choice, not the unknown text.
  EXPECT_EQ(log_.Calls().back().choice, app::Choice{});
}

TEST_F(EntryCallbacksTest, DuplicateRefusesKeysInEditOnly) {
  record::Record source = *stored_.Base;
  // Leaves one field that may be duplicated but has nothing to copy, which has a message of its
  // own.
  source.Values->erase("DUE");
  entry::Hooks edit = hooks(auth::ActionEdit, source);
  entry::Hooks add = hooks(auth::ActionAdd, source);
  // Folds a value and a refusal into one string, so that both can be compared in the same way.
  auto shown = [&](const entry::Hooks& h, const std::string& field) {
    Result<value::Value> v = h.Duplicate(ctx_, fresh_, field);
    return v ? v->String() : outcomeOf(v);
  };
  EXPECT_EQ(shown(edit, "ORDNO"), "Duplicate is not available in this field.");
  // The same key field is refused under edit but copied under add. The value A1 comes from the
  // source record, not from the draft passed in.
  EXPECT_EQ(shown(add, "ORDNO"), "A1");
  EXPECT_EQ(shown(edit, "SEQ"), "Duplicate is not available in this field.");
  EXPECT_EQ(shown(edit, "CREATEDBY"), "Duplicate is not available in this field.");
  EXPECT_EQ(shown(edit, "DUE"), "No backing value is available for this field.");
  EXPECT_EQ(shown(edit, "CUSTNO"), "C1");
  // Without a source the hook is an empty function, so a caller has to test it before calling.
  EXPECT_FALSE(hooks(auth::ActionAdd).Duplicate);
}

TEST_F(EntryCallbacksTest, FieldEntryGetsAReaderOnlyWhenTheApplicationSuppliedIt) {
  entry::Hooks custom = hooks(auth::ActionEdit);
  record::Draft d = record::CloneDraft(stored_);
  entry::Eval eval{.Field = "CUSTNO", .Phase = entry::Phase::Arrive};
  // The order of these three calls matters, because the assertions below find them by their
  // position in the log of the fake.
  ASSERT_TRUE(custom.Prepare(ctx_, d, eval));
  ASSERT_TRUE(custom.When(ctx_, d, eval));
  ASSERT_TRUE(custom.Valid(ctx_, d, depart("CUSTNO")));
  const auto calls = fields_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_NE(calls[0].reader, nullptr);
  // The evaluations passed in named no handler, so the name was filled in on the way to the
  // application. Prepare and When both carry the "when" handler; only Valid carries the "valid"
  // one.
  EXPECT_EQ(calls[0].eval.Handler, "order.custno.when");
  EXPECT_EQ(calls[1].eval.Handler, "order.custno.when");
  EXPECT_NE(calls[2].reader, nullptr);
  EXPECT_EQ(calls[2].eval.Handler, "order.custno.valid");

  // With no application behavior the hooks still have to answer: Prepare accepts, When says yes
  // and Picture returns a picture.
  entry::Hooks plain = Peer::entryHooks(engine(), ann_, "CUSTOMER", auth::ActionAdd, nullptr);
  record::Draft customer;
  customer.Entity = "CUSTOMER";
  // Gives the hand-made draft an empty value map, which is not the same as having none.
  customer.Values.emplace();
  Result<entry::Result> prepared = plain.Prepare(ctx_, customer, eval);
  ASSERT_TRUE(prepared) << prepared.error().message();
  EXPECT_TRUE(prepared->Accept);
  Result<bool> when = plain.When(ctx_, customer, eval);
  ASSERT_TRUE(when) << when.error().message();
  EXPECT_TRUE(*when);
  Result<std::string> picture = plain.Picture(ctx_, "PHONE");
  ASSERT_TRUE(picture) << picture.error().message();
  EXPECT_EQ(*picture, "@R (999) 999-9999");
  EXPECT_FALSE(plain.AbortControl);
}

TEST_F(EntryCallbacksTest, ControlNeedsALineRelationAndTheViewOfItsLines) {
  entry::Hooks h = hooks(auth::ActionEdit);
  auto control = [&](std::string relation) {
    // The control is called "$lines." followed by the relation, for example "$lines.ORDER_LINES",
    // and also carries the relation separately.
    Result<bool> ok =
        h.Control(ctx_, stored_, {.Name = "$lines." + relation, .Relation = relation}, {});
    return ok ? std::string("true") : outcomeOf(ok);
  };
  EXPECT_EQ(control("ORDER_LINES"), "true");
  EXPECT_EQ(control("ORDER_CUSTOMER"), "error: engine: invalid input: unknown line control");
  // The right is withdrawn after the hooks were built and the same hooks are used again, so this
  // also shows that the right is asked at each call and not once at the start.
  rights_->Deny("ann", "view", "LINE", "");
  EXPECT_EQ(control("ORDER_LINES"), "error: engine: not allowed: view LINE");
}

TEST_F(EntryCallbacksTest, LineChangedAndSuspensionAskTheParentsRightsFirst) {
  entry::Hooks h = hooks(auth::ActionEdit);
  record::Draft d = record::CloneDraft(stored_);
  ASSERT_TRUE(h.LineChanged(ctx_, d, {.Relation = "ORDER_LINES", .Line = 2}));
  ASSERT_TRUE(h.Suspend(ctx_, d));
  ASSERT_TRUE(h.Resume(ctx_, d));
  EXPECT_THAT(log_.Hooks(), ElementsAre("LineChanged", "Suspend", "Resume"));
  // The line number given in the control reaches the application unchanged.
  EXPECT_EQ(log_.Calls()[0].line, 2);

  rights_->Deny("ann", "edit", "ORDER", "");
  // An empty control is enough here, since the missing edit right ends the call first.
  EXPECT_EQ(outcomeOf(h.LineChanged(ctx_, d, {})), "error: engine: not allowed: edit ORDER");
  EXPECT_EQ(outcome(h.Suspend(ctx_, d)), "error: engine: not allowed: edit ORDER");
  // Still the three earlier entries: neither refused call got as far as its fake.
  EXPECT_EQ(log_.Hooks().size(), 3u);
}

TEST_F(EntryCallbacksTest, AbortControlIsBoundOnlyWhenSupplied) {
  auto hooks_with_abort = std::make_shared<app::EntityOverrides>();
  hooks_with_abort->FieldEntry = fields_;
  hooks_with_abort->AbortControl = std::make_shared<enginetest::AbortControlFake>(
      log_, [](record::Draft&) -> Result<entry::Result> {
        // Refusing to abort is a normal result with Accept unset, not an error, which is why the
        // call itself is expected to succeed below.
        return entry::Result{.Accept = false, .Message = "keep it"};
      });
  entry::Hooks h = Peer::entryHooks(engine(), ann_, "ORDER", auth::ActionEdit, hooks_with_abort);
  ASSERT_TRUE(h.AbortControl);
  record::Draft d = record::CloneDraft(stored_);
  Result<entry::Result> aborted = h.AbortControl(ctx_, d, {.Phase = entry::Phase::Aborting});
  ASSERT_TRUE(aborted) << aborted.error().message();
  EXPECT_EQ(aborted->Message, "keep it");
  EXPECT_THAT(log_.Hooks(), ElementsAre("Abort"));
  // The usual behavior has no AbortControl, so the hook stays empty although other application
  // callbacks are present.
  EXPECT_FALSE(hooks(auth::ActionEdit).AbortControl);
}

TEST_F(EntryCallbacksTest, SuspensionMayNotChangeProjections) {
  // Has to come before hooks(), which copies the current pointer into the overrides. The fake
  // overwrites CUSTNAME in the virtual values, which a callback may read but not supply.
  suspension_ =
      std::make_shared<enginetest::SuspensionFake>(log_, [](record::Draft& d, bool) -> Status {
        (*d.Virtual)["CUSTNAME"] = Text("forged");
        return {};
      });
  record::Draft d = record::CloneDraft(stored_);
  EXPECT_THAT(outcome(hooks(auth::ActionEdit).Suspend(ctx_, d)),
              HasSubstr("application callback supplied a read-only projection"));
}

}  // namespace
}  // namespace tessaly::engine
