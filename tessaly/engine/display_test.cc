/*
 * Checks how a loaded draft is finished: relation control first, then display values, then scroll
 * windows. Each test calls Build() with the hooks it needs, which sets up the store and the order
 * A1. It then either loads A1 through the engine or hands a draft made by hand to
 * Peer::displayLoaded. The fakes record their calls, so the tests can also check what a hook was
 * given and whether it ran at all.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/draft_hooks.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::DisplayFake;
using enginetest::Failure;
using enginetest::HookFor;
using enginetest::Int;
using enginetest::Peer;
using enginetest::RelationControlFake;
using enginetest::Text;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// The orders fixture with the customers C1 (Acme) and C2 (Beta) and the
// order A1 of C1, every right granted to ann unless a test denies it;
// the hooks given are registered for ORDER.
class DisplayTest : public enginetest::HelpBedTest {
 protected:
  // A null hook is not registered at all, which is what makes UsesDisplay() false. Tests call this
  // themselves rather than from SetUp because the hooks differ, and the tests with case tables
  // call it once per case to start again from the same rows.
  void Build(std::shared_ptr<const app::Hook> control, std::shared_ptr<const app::Hook> display) {
    enginetest::Builder builder;
    if (control) builder.options.push_back(WithRelationControls(HookFor("ORDER", control)));
    if (display) builder.options.push_back(WithDisplays(HookFor("ORDER", display)));
    // A fatal failure inside BuildBed leaves only BuildBed; this macro makes Build() stop as well,
    // before it uses the bed.
    ASSERT_NO_FATAL_FAILURE(BuildBed(std::move(builder)));
    for (auto [no, name] : {std::pair{"C1", "Acme"}, std::pair{"C2", "Beta"}}) {
      ASSERT_TRUE(bed_.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"NAME", Text(name)}}));
    }
    Result<record::Record> order = bed_.Insert(
        "ORDER", {{"ORDNO", Text("A1")}, {"CUSTNO", Text("C1")}, {"NOTE", Text("hello")}});
    ASSERT_TRUE(order) << order.error().message();
    // Kept so that a test can make a draft with a Base without going through Load.
    stored_ = *order;
  }

  Result<record::Draft> load() { return engine().Load(ctx_, ann_, "ORDER", {Text("A1")}); }

  const auth::Principal ann_ = enginetest::User("ann");
  record::Record stored_;
};

// The draft has a Base, so it is the lack of hooks alone that skips both hook steps. Related stays
// unset because prepareLoadedRelations returns before it makes snapshots.
TEST_F(DisplayTest, WithoutHooksOnlyTheWindowsAreSetUp) {
  Build(nullptr, nullptr);
  EXPECT_FALSE(engine().UsesDisplay());
  record::Draft draft;
  draft.Entity = "ORDER";
  draft.Base = stored_;
  draft.Values = stored_.Values;
  ASSERT_EQ(Failure(Peer::displayLoaded(engine(), ctx_, ann_, draft)), "");
  EXPECT_EQ(draft.Values->at("LINEOFS").String(), "0");
  EXPECT_FALSE(draft.Related);
}

// Both hooks are registered, but the draft has no Base, so neither is called. Values was never set
// here, so finding LINEOFS in it shows that the window step creates the values itself.
TEST_F(DisplayTest, ANewDraftRunsNoHook) {
  auto control = std::make_shared<RelationControlFake>();
  auto display = std::make_shared<DisplayFake>();
  Build(control, display);
  EXPECT_TRUE(engine().UsesDisplay());
  record::Draft draft;
  draft.Entity = "ORDER";
  ASSERT_EQ(Failure(Peer::displayLoaded(engine(), ctx_, ann_, draft)), "");
  EXPECT_THAT(control->Calls(), IsEmpty());
  EXPECT_THAT(display->Calls(), IsEmpty());
  EXPECT_EQ(draft.Values->at("LINEOFS").String(), "0");
}

TEST_F(DisplayTest, RelationControlComesBeforeTheSnapshots) {
  auto control = std::make_shared<RelationControlFake>(
      [](const app::Session&, record::Draft& draft) -> Status {
        // The stored order belongs to C1. The snapshots are made after this change, so CUSTNAME
        // below reads "Beta"; made before it, they would give "Acme".
        draft.Values->insert_or_assign("CUSTNO", Text("C2"));
        return {};
      });
  Build(control, nullptr);
  app::Session entry;
  entry.Principal = ann_;
  entry.BusinessDate = enginetest::Date(2024, 3, 5);
  entry.Company = "ACME";
  entry.Form = "main";
  // The entry session travels in the context. The hook sees its Company but an empty Form, so the
  // session a hook gets is not a plain copy of the caller's.
  Result<record::Draft> draft =
      engine().Load(WithEntrySession(ctx_, entry), ann_, "ORDER", {Text("A1")});
  ASSERT_TRUE(draft) << draft.error().message();
  EXPECT_EQ(draft->Values->at("CUSTNO").String(), "C2");
  EXPECT_EQ(draft->Virtual->at("CUSTNAME").String(), "Beta");
  ASSERT_THAT(control->Calls(), SizeIs(1));
  const enginetest::HookCall call = control->Calls()[0];
  EXPECT_EQ(call.session.Company, "ACME");
  EXPECT_EQ(call.session.Form, "");
  EXPECT_NE(call.session.Tables, nullptr);
  // The hook saw the loaded draft before its related snapshots were made.
  EXPECT_FALSE(call.draft.Related && !call.draft.Related->empty());
  // The read snapshot opened for the related records has to be closed again when Load returns.
  EXPECT_EQ(bed_.counting->open(), 0);
}

TEST_F(DisplayTest, RelationControlRefusals) {
  struct testCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    std::string want;
  };
  const std::string identity =
      "engine: invalid input: RelationControl changed stored record identity";
  // The first four cases fail on identity, which includes the version of the base record: raising
  // it by one is enough. The last two keep the identity and fail on a value. Text("1") is not
  // converted for the integer field PRIORITY, since the kinds have to be equal.
  const std::vector<testCase> cases = {
      {.name = "an owner", .change = [](record::Draft& d) { d.Owner = "s1"; }, .want = identity},
      {.name = "no base", .change = [](record::Draft& d) { d.Base.reset(); }, .want = identity},
      {.name = "another version",
       .change = [](record::Draft& d) { ++d.Base->Version; },
       .want = identity},
      {.name = "another entity",
       .change = [](record::Draft& d) { d.Entity = "CUSTOMER"; },
       .want = identity},
      {.name = "text in an integer field",
       .change = [](record::Draft& d) { d.Values->insert_or_assign("PRIORITY", Text("1")); },
       .want = "engine: invalid input: RelationControl supplied invalid field PRIORITY"},
      {.name = "an undeclared name",
       .change = [](record::Draft& d) { d.Values->insert_or_assign("NOPE", Int(1)); },
       .want = "engine: invalid input: RelationControl supplied invalid field NOPE"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // The hook refers to tc, which lives until the end of this round; load() runs within it, and
    // the next round builds a new hook.
    Build(
        std::make_shared<RelationControlFake>([&](const app::Session&, record::Draft& d) -> Status {
          tc.change(d);
          return {};
        }),
        nullptr);
    Result<record::Draft> draft = load();
    ASSERT_FALSE(draft);
    // Checks the error's kind apart from its message, since callers can test for ErrInput.
    EXPECT_TRUE(draft.error().Is(ErrInput));
    EXPECT_EQ(draft.error().message(), tc.want);
  }
}

TEST_F(DisplayTest, DisplayValues) {
  struct testCase {
    std::string name;
    record::ValueMap given;
    std::string want_note;
    std::string want_due = "";  // checked when not empty
    std::string want = "";
  };
  // A display value is laid over the stored ones field by field, so fields the hook does not name
  // stay. A null counts as a value: it replaces the stored one if it has the field's kind, as the
  // Date null does for DUE. Text("x") for DUE has the wrong kind and fails the whole load instead
  // of being skipped.
  const std::vector<testCase> cases = {
      {.name = "a value replaces the stored one",
       .given = {{"NOTE", Text("shown")}},
       .want_note = "shown"},
      {.name = "a null of the field's kind",
       .given = {{"DUE", value::Null(value::Date)}},
       .want_note = "hello",
       .want_due = "null"},
      {.name = "nothing: the values stay", .given = {}, .want_note = "hello"},
      {.name = "a value of another kind",
       .given = {{"DUE", Text("x")}},
       .want_note = "",
       .want = "engine: invalid input: Display supplied invalid field DUE"},
      {.name = "an undeclared name",
       .given = {{"NOPE", Text("x")}},
       .want_note = "",
       .want = "engine: invalid input: Display supplied invalid field NOPE"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto display = std::make_shared<DisplayFake>(
        [&](const app::Session&, store::Reader&,
            const record::Record&) -> Result<record::ValueMap> { return tc.given; });
    Build(nullptr, display);
    Result<record::Draft> draft = load();
    if (!tc.want.empty()) {
      ASSERT_FALSE(draft);
      EXPECT_EQ(draft.error().message(), tc.want);
      // A refused load has no draft to look at.
      continue;
    }
    ASSERT_TRUE(draft) << draft.error().message();
    EXPECT_EQ(draft->Values->at("NOTE").String(), tc.want_note);
    if (!tc.want_due.empty()) {
      EXPECT_TRUE(draft->Values->at("DUE").IsNull());
    }
    EXPECT_EQ(draft->Values->at("CUSTNO").String(), "C1");
    ASSERT_THAT(display->Calls(), SizeIs(1));
    // The hook was given the stored record, so its NOTE is "hello" even in the case where the
    // draft ends up with "shown".
    EXPECT_EQ(display->Calls()[0].record.Values->at("NOTE").String(), "hello");
    // The reader passed on its own and the session's Tables are the same object, so a hook can use
    // either.
    EXPECT_EQ(display->Calls()[0].reader, display->Calls()[0].session.Tables.get());
  }
}

TEST_F(DisplayTest, ADisplayValueTheUserMayNotViewIsRemoved) {
  auto display = std::make_shared<DisplayFake>(
      [](const app::Session&, store::Reader&, const record::Record&) -> Result<record::ValueMap> {
        return record::ValueMap{{"NOTE", Text("secret")}, {"DUE", value::Null(value::Date)}};
      });
  Build(nullptr, display);
  // Denied after Build(), so only the load below runs without the right.
  rights_->Deny("ann", "view", "ORDER", "NOTE");
  Result<record::Draft> draft = load();
  ASSERT_TRUE(draft) << draft.error().message();
  // The hook supplied NOTE, but the check of rights runs on the merged values and takes the name
  // out altogether. That differs from DUE, which stays in the map with a null.
  EXPECT_FALSE(draft->Values->contains("NOTE"));
  EXPECT_TRUE(draft->Values->at("DUE").IsNull());
}

}  // namespace
}  // namespace tessaly::engine
