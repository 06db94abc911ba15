/*
 * Builds entry runtimes for drafts of the orders fixture and checks which fields they offer, when
 * the engine refuses to build one, and how an entered draft becomes a saved record. A draft comes
 * from Fresh(), from stored() or by hand, goes to EntryRuntime, and the test then reads Fields()
 * or drives an entry::State with BeginDirection and Step. A Step returns the next state instead of
 * changing the one passed in, so the test must keep the result. Tests that add engine options or
 * alter the builder's dictionary call Build again before they make their drafts.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/app/contract.h"
#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/enginetest/record_hooks.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/engine/orders_testing.h"
#include "tessaly/entry/runtime.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::EntityOf;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

// Joins a field's name and page, so that one list comparison covers the fields, their order and
// their screens: CUSTNO on page 0 becomes "CUSTNO@0".
std::vector<std::string> names(const std::vector<entry::Field>& fields) {
  std::vector<std::string> out;
  for (const entry::Field& f : fields) out.push_back(f.Name + "@" + std::to_string(f.Page));
  return out;
}

// The orders fixture with the customer C1 and every right granted; ORDER
// entered with a recording field entry.
class EntryRuntimeTest : public enginetest::EntryTest {
 protected:
  void SetUp() override { Build(); }

  // Adds the one-row form "keys" before `change` runs, so `change` sees the extended dictionary
  // and can still alter it. SetUp has already built once when a test calls this, so the call
  // replaces that setup. The base version must be called by its qualified name, as a plain Build
  // here would call this function again without end.
  void Build(const std::function<void(enginetest::Builder&)>& change = {}) {
    EntryTest::Build([&](enginetest::Builder& builder) {
      dict::Form keys{
          .name = "keys",
          .title = "Keys",
          .screens = {{.title = "K", .regions = {{.title = "K", .rows = {{"ORDNO"}}}}}}};
      EntityOf(builder.dictionary, "ORDER").forms.push_back(keys);
      if (change) change(builder);
    });
  }

  // The holder is new on each call, but the two fakes inside are the fixture's own, so log_ can be
  // read after the runtime has run.
  std::shared_ptr<const app::Hook> behavior() const {
    auto hooks = std::make_shared<app::EntityOverrides>();
    hooks->FieldEntry = fields_;
    hooks->SaveDecision = save_;
    return hooks;
  }

  // Gives a draft with a stored Base, which Fresh() has not. A failed insert is recorded with
  // EXPECT and answered with an empty draft, because gtest's ASSERT macros cannot be used in a
  // function that returns a value.
  record::Draft stored() {
    Result<record::Record> order =
        bed_.Insert("ORDER", {{"ORDNO", Text("A1")}, {"CUSTNO", Text("C1")}});
    EXPECT_TRUE(order) << order.error().message();
    return order ? Loaded(*order->ID) : record::Draft{};
  }

  // Always supplies a draft and the fixture's behavior; tests that need a null draft or no
  // behavior call EntryRuntime themselves.
  Result<std::shared_ptr<const entry::Runtime>> runtime(
      const record::Draft& d, std::string_view form = "main",
      const std::vector<record::Record>& sources = {}) const {
    return engine().EntryRuntime(ctx_, ann_, &d, form, behavior(), sources);
  }

  std::shared_ptr<enginetest::FieldEntryFake> fields_ =
      std::make_shared<enginetest::FieldEntryFake>();
  // Must stay above save_: members are initialized in the order of declaration, and the
  // initializer of save_ uses the log.
  enginetest::HookLog log_;
  std::shared_ptr<enginetest::SaveDecisionFake> save_ =
      std::make_shared<enginetest::SaveDecisionFake>(log_);
};

TEST_F(EntryRuntimeTest, FollowsTheFormScreenByScreen) {
  // The calculated AGE and HEADING take no input: the field policies
  // refuse adding or editing them.
  const std::vector<std::string> header = {"ORDDATE@0", "CUSTNO@0", "DUE@0", "PRIORITY@0",
                                           "NOTE@0"};
  const std::vector<std::string> lines = {
      "$lines.ORDER_LINES@1", "ITEM1@1", "QTY1@1", "ITEM2@1", "QTY2@1", "ITEM3@1", "QTY3@1"};
  // The two expected lists differ only in the key. A new order starts with ORDNO and has 1 + 5 + 7
  // = 13 fields; a stored one starts with ORDDATE and has 12, since its key is no longer open to
  // entry.
  std::vector<std::string> added = {"ORDNO@0"};
  added.insert(added.end(), header.begin(), header.end());
  added.insert(added.end(), lines.begin(), lines.end());
  std::vector<std::string> edited = header;
  edited.insert(edited.end(), lines.begin(), lines.end());

  Result<std::shared_ptr<const entry::Runtime>> rt = runtime(Fresh());
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_THAT(names((*rt)->Fields()), ElementsAreArray(added));
  rt = runtime(stored());
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_THAT(names((*rt)->Fields()), ElementsAreArray(edited));
  // Index 1 is CUSTNO only in the list of the stored order; for a new order ORDNO comes first and
  // moves it to index 2.
  EXPECT_THAT((*rt)->Fields()[1].UndoKeys, ElementsAre("custno.previous"));
}

// A field disappears when its edit right is denied, but the line control stays even with every
// action on LINE denied. Its presence therefore tells nothing about the user's rights on the
// lines.
TEST_F(EntryRuntimeTest, LeavesOutFieldsTheUserMayNotEditAndKeepsTheLineControl) {
  // Loaded before the denials, so that they bear only on the building of the runtime.
  const record::Draft d = stored();
  rights_->Deny("ann", "edit", "ORDER", "DUE");
  rights_->Deny("ann", "edit", "ORDER", "NOTE");
  rights_->Deny("ann", Any, "LINE", Any);
  Result<std::shared_ptr<const entry::Runtime>> rt = runtime(d);
  ASSERT_TRUE(rt) << rt.error().message();
  std::vector<std::string> got = names((*rt)->Fields());
  EXPECT_THAT(got, ::testing::Not(::testing::Contains("DUE@0")));
  EXPECT_THAT(got, ::testing::Not(::testing::Contains("NOTE@0")));
  EXPECT_THAT(got, ::testing::Contains("$lines.ORDER_LINES@1"));
}

// The form has ORDNO as its only field, and a stored record's key cannot be edited. A new draft
// thus gets one field and a stored one none, which is answered with ErrDenied and not with an
// empty runtime.
TEST_F(EntryRuntimeTest, KeyOnlyFormOffersKeysOnlyToNewRecords) {
  Result<std::shared_ptr<const entry::Runtime>> rt = runtime(Fresh(), "keys");
  ASSERT_TRUE(rt) << rt.error().message();
  EXPECT_THAT(names((*rt)->Fields()), ElementsAre("ORDNO@0"));

  record::Draft d = stored();
  record::Record other = *d.Base;
  // No enterable field is reported before too many duplicate sources.
  rt = runtime(d, "keys", {other, other});
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().message(), "engine: not allowed: no editable fields in this form");
  EXPECT_TRUE(rt.error().Is(ErrDenied));
}

TEST_F(EntryRuntimeTest, RefusesWhatCannotBeEntered) {
  record::Draft d = stored();
  record::Draft deleted = d;
  // Any time will do, as a DeletedAt that holds a value is what marks the base as deleted.
  deleted.Base->DeletedAt = Instant{};
  record::Draft n = Fresh();
  record::Record customer{.Entity = "CUSTOMER", .ID = record::ID{Text("C1")}};
  // The entity is right but the identity has no key value, so this source fails on its identity
  // where `customer` fails on its entity.
  record::Record short_id{.Entity = "ORDER", .ID = record::ID{}};
  struct Case {
    std::string name;
    const record::Draft* draft;
    std::string form;
    std::vector<record::Record> sources;
    std::string want;
  };
  // Each case departs from a usable call in one argument: the draft, the form or the sources. Two
  // customers are wrong both in number and in entity, and the expected message shows that the
  // number is checked first.
  const std::vector<Case> cases = {
      {"no draft", nullptr, "main", {}, "engine: invalid input: draft is required"},
      {"deleted", &deleted, "main", {}, "engine: not allowed"},
      {"unknown form",
       &d,
       "nope",
       {},
       "store: unknown entity, field, statement or sequence: unknown form"},
      {"two sources",
       &n,
       "main",
       {customer, customer},
       "engine: invalid input: one duplicate source is allowed"},
      {"other entity", &n, "main", {customer}, "engine: invalid input: invalid duplicate source"},
      {"short identity", &n, "main", {short_id}, "engine: invalid input: invalid duplicate source"},
  };
  for (const Case& c : cases) {
    Result<std::shared_ptr<const entry::Runtime>> rt =
        engine().EntryRuntime(ctx_, ann_, c.draft, c.form, behavior(), c.sources);
    ASSERT_FALSE(rt) << c.name;
    EXPECT_EQ(rt.error().message(), c.want) << c.name;
  }
}

TEST_F(EntryRuntimeTest, RepeatedFieldIsRefusedByTheRuntime) {
  // The dictionary refuses such a form; the engine's copy is changed after
  // the check.
  EntityOf(enginetest::Peer::dictionary(*bed_.engine), "ORDER")
      .forms[0]
      .screens[0]
      .regions[1]
      .rows.push_back({"NOTE"});
  Result<std::shared_ptr<const entry::Runtime>> rt = runtime(Fresh());
  ASSERT_FALSE(rt);
  // Either error kind passes: what counts is that building fails, and the message is printed in
  // case the kind is a third one.
  EXPECT_TRUE(rt.error().Is(entry::ErrIntent) || rt.error().Is(ErrInput)) << rt.error().message();
}

TEST_F(EntryRuntimeTest, EntryBindingsNeedTheApplicationsFieldEntry) {
  record::Draft d = stored();
  // The lack of the behavior shows when the runtime is built, before any field is entered, and the
  // message names both the field and the behavior it needs.
  for (std::string form : {"main", "lines"}) {
    Result<std::shared_ptr<const entry::Runtime>> rt =
        engine().EntryRuntime(ctx_, ann_, &d, form, nullptr);
    ASSERT_FALSE(rt) << form;
    EXPECT_EQ(rt.error().message(),
              "engine: ORDER.CUSTNO has entry bindings but no app.FieldEntry behavior")
        << form;
  }
}

TEST_F(EntryRuntimeTest, ReadOnlyEntityCannotBeEntered) {
  Build([](enginetest::Builder& b) { EntityOf(b.dictionary, "CUSTOMER").exposure = "read"; });
  record::Draft d;
  d.Entity = "CUSTOMER";
  // An engaged but empty map makes this a new customer with nothing entered. Without a Base the
  // refusal cannot come from a deleted record, which is answered with the same message, so it must
  // come from the exposure.
  d.Values.emplace();
  Result<std::shared_ptr<const entry::Runtime>> rt =
      engine().EntryRuntime(ctx_, ann_, &d, "main", nullptr);
  ASSERT_FALSE(rt);
  EXPECT_EQ(rt.error().message(), "engine: not allowed");
}

// The guard's verdict comes back as the error of EntryRuntime: Cancel as GuardRefused, Ask as
// GuardQuestion. In both cases there is no runtime to work with.
TEST_F(EntryRuntimeTest, EditGuardRefusalOrQuestionIsTheAnswer) {
  for (app::Outcome outcome : {app::Outcome::Cancel, app::Outcome::Ask}) {
    // `outcome` is captured by value because the guard is handed to the engine, which lives on
    // after this pass of the loop.
    auto guard =
        std::make_shared<enginetest::EditGuardFake>([outcome](auth::Action, const record::Record*) {
          app::Verdict v{.Outcome = outcome, .Message = "busy", .Decision = {}};
          // Only Ask carries a decision; for Cancel the message is enough.
          if (outcome == app::Outcome::Ask) {
            v.Decision = work::Decision{
                .ID = "q",
                .Question = "Sure?",
                .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
                .Cancel = "no"};
          }
          return tessaly::Result<app::Verdict>(v);
        });
    Build([&](enginetest::Builder& b) {
      b.options.push_back(WithEditGuards(enginetest::HookFor("ORDER", guard)));
    });
    Result<std::shared_ptr<const entry::Runtime>> rt = runtime(stored());
    ASSERT_FALSE(rt);
    if (outcome == app::Outcome::Cancel) {
      ASSERT_NE(rt.error().As<GuardRefused>(), nullptr) << rt.error().message();
    } else {
      ASSERT_NE(rt.error().As<GuardQuestion>(), nullptr) << rt.error().message();
    }
    // The guard is in place before stored() runs, so a count of one also shows that inserting and
    // loading the order did not ask it.
    ASSERT_EQ(guard->Calls().size(), 1u);
    EXPECT_EQ(guard->Calls()[0].action, "edit");
  }
}

TEST_F(EntryRuntimeTest, DuplicateComesFromTheStoredBaseElseTheGivenSource) {
  record::Draft d = stored();
  // Copied before the two notes are set, so the sources differ in NOTE alone and the duplicated
  // text tells which one was used.
  record::Record other = *d.Base;
  (*other.Values)["NOTE"] = Text("from other");
  (*d.Base->Values)["NOTE"] = Text("from base");
  Result<std::shared_ptr<const entry::Runtime>> rt = runtime(d, "main", {other});
  ASSERT_TRUE(rt) << rt.error().message();
  Result<entry::State> s = (*rt)->BeginDirection(ctx_, d, "main", entry::Direction::Forward);
  ASSERT_TRUE(s) << s.error().message();
  // CanDuplicate and DuplicateField are given no field name and work on the active field, so NOTE
  // has to be made active first.
  s = (*rt)->Step(ctx_, *s, {.Kind = entry::IntentKind::Jump, .Field = "NOTE"});
  ASSERT_TRUE(s) << s.error().message();
  ASSERT_TRUE((*rt)->CanDuplicate(*s));
  s = (*rt)->Step(ctx_, *s, {.Kind = entry::IntentKind::DuplicateField});
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Draft->Values->at("NOTE").String(), "from base");

  // A new draft without a base and without a given source has nothing to copy from.
  record::Draft n = Fresh();
  rt = runtime(n);
  ASSERT_TRUE(rt) << rt.error().message();
  s = (*rt)->BeginDirection(ctx_, n, "main", entry::Direction::Forward);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_FALSE((*rt)->CanDuplicate(*s));
}

// A new order entered on its main form, with one line entered beside it,
// saved by the plain save.
TEST_F(EntryRuntimeTest, EnteredRecordWithALineIsSaved) {
  // Lines are numbered by their Defaults, as their key cannot be entered.
  auto numbered = std::make_shared<enginetest::DefaultsFake>(
      [](const app::Session&, store::Reader&, record::Draft& line) -> Status {
        (*line.Values)["LINENO"] = enginetest::Int(1);
        return {};
      });
  Build([&](enginetest::Builder& b) {
    b.options.push_back(WithDefaults(enginetest::HookFor("LINE", numbered)));
  });
  record::Draft d = Fresh();
  // BeginLine gives the entry object and its first state apart: `l` stays the same throughout,
  // while `s` is replaced after each step.
  Result<LineStart> line = engine().BeginLine(ctx_, ann_, &d, "main", "ORDER_LINES", -1, nullptr);
  ASSERT_TRUE(line) << line.error().message();
  const LineEntry& l = *line->Line;
  entry::State s = line->State;
  // An ASSERT inside a lambda leaves only the lambda, so after a failed step `s` keeps its old
  // value and the test goes on.
  auto step = [&](const LineEntry& entry, entry::Intent intent) {
    Result<entry::State> next = entry.Step(ctx_, ann_, &s, intent);
    ASSERT_TRUE(next) << next.error().message();
    s = *std::move(next);
  };
  EXPECT_EQ(s.Active, "ITEM");
  step(l, {.Kind = entry::IntentKind::Input, .Value = "W1"});
  step(l, {.Kind = entry::IntentKind::Next});
  step(l, {.Kind = entry::IntentKind::Input, .Value = "3"});
  step(l, {.Kind = entry::IntentKind::Save});
  // Save does not finish the line at once but leaves a question in Pending. The answer names that
  // question and takes its revision from the current state, so it can only be built after this
  // step.
  ASSERT_TRUE(s.Pending && s.Pending->Decision);
  step(l, {.Kind = entry::IntentKind::Answer,
           .Answer = work::Answer{
               .DecisionID = "tessaly.save", .Button = "save", .Revision = s.Pending->Revision}});
  // The result is a separate draft and `d` keeps its revision, which is why the two can be
  // compared. The rest of the test must go on with *applied, since `d` does not have the line.
  Result<record::Draft> applied = l.Apply(ctx_, ann_, &d, &s);
  ASSERT_TRUE(applied) << applied.error().message();
  EXPECT_EQ(applied->Revision, d.Revision + 1);
  // The quick-entry window shows the new line, so that entry going over
  // its slots keeps it.
  EXPECT_EQ(applied->Values->at("ITEM1").String(), "W1");

  Result<std::shared_ptr<const entry::Runtime>> rt = runtime(*applied);
  ASSERT_TRUE(rt) << rt.error().message();
  Result<entry::State> begun =
      (*rt)->BeginDirection(ctx_, *applied, "main", entry::Direction::Forward);
  ASSERT_TRUE(begun) << begun.error().message();
  entry::State p = *begun;
  auto parent = [&](entry::Intent intent) {
    Result<entry::State> next = (*rt)->Step(ctx_, p, intent);
    ASSERT_TRUE(next) << next.error().message();
    p = *std::move(next);
  };
  EXPECT_EQ(p.Active, "ORDNO");
  parent({.Kind = entry::IntentKind::Input, .Value = "B7"});
  // The jumps pass over ORDDATE and DUE, which stay as Fresh() left them.
  parent({.Kind = entry::IntentKind::Jump, .Field = "CUSTNO"});
  parent({.Kind = entry::IntentKind::Input, .Value = "C1"});
  parent({.Kind = entry::IntentKind::Jump, .Field = "PRIORITY"});
  parent({.Kind = entry::IntentKind::Input, .Value = "2"});
  parent({.Kind = entry::IntentKind::Save});
  // The walk stops at the line control field; the request layer carries
  // it on.
  while (!p.Pending && p.FlowIntent()) parent(*p.FlowIntent());
  // The loop above also ends when there is no further flow intent. Only the pending question is
  // accepted here; otherwise the active field and the number of issues show where the walk
  // stopped.
  ASSERT_TRUE(p.Pending && p.Pending->Decision) << p.Active << " " << p.Issues.size();
  parent({.Kind = entry::IntentKind::Answer,
          .Answer = work::Answer{
              .DecisionID = "tessaly.save", .Button = "save", .Revision = p.Pending->Revision}});
  ASSERT_TRUE(p.Ready && p.Done);
  // The line was begun with a null behavior, so this single entry comes from the order's own
  // runtime.
  EXPECT_THAT(log_.Hooks(), ElementsAre("SaveChoice"));
  // No step enters CUSTNAME; it follows from the customer C1.
  EXPECT_EQ(p.Draft->Virtual->at("CUSTNAME").String(), "Acme");

  // Ready and Done only say that the draft is complete; this call writes the order together with
  // its line.
  Result<record::ID> id = engine().Save(ctx_, ann_.Principal, p.Draft.get());
  ASSERT_TRUE(id) << id.error().message();
  Result<record::Draft> loaded = engine().Load(ctx_, ann_.Principal, "ORDER", *id);
  ASSERT_TRUE(loaded) << loaded.error().message();
  EXPECT_EQ(loaded->Values->at("CUSTNO").String(), "C1");
  const auto& rows = *loaded->Lines->at("ORDER_LINES");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Values->at("ITEM").String(), "W1");
  EXPECT_EQ(rows[0].Values->at("QTY").String(), "3");
  // The line was entered while the order had no number yet, and no step gave it one, so B7 must
  // have been carried over from the order.
  EXPECT_EQ(rows[0].Values->at("ORDNO").String(), "B7");
}

}  // namespace
}  // namespace tessaly::engine
