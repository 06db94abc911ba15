/*
 * Checks how an edit guard's verdict travels from a fake guard through CheckGuard, requireGuard
 * and ApplyField to the caller. The fixture guards ORDER alone, and its fake returns whatever
 * verdict a test has last put in verdict_, or Continue when there is none. Both the rights fake
 * and the guard fake record their calls, so the tests can prove not just the result but also the
 * order of the checks and that a refused call never reached the guard. The last test needs no
 * engine and drives GuardQuestion directly.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::EditGuardFake;
using enginetest::Failure;
using enginetest::Peer;
using enginetest::Text;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A question that meets all the conditions of CanConfirm except the confirm action, which a test
// adds or leaves out. Other tests break it in one respect at a time.
work::Decision yesNo() {
  return work::Decision{.ID = "sure",
                        .Question = "Sure?",
                        .Buttons = {{.ID = "yes", .Label = "Yes"}, {.ID = "no", .Label = "No"}},
                        .Cancel = "no"};
}

app::Verdict ask(work::Decision decision) {
  return app::Verdict{.Outcome = app::Outcome::Ask, .Message = "Why?", .Decision = decision};
}

// ORDER guarded by a fake that answers with verdict_, one stored order O1,
// and every right granted to ann.
class GuardsTest : public enginetest::EngineTest {
 protected:
  GuardsTest() {
    // The other entities get a null guard, which lets CUSTOMER stand for the unguarded case.
    builder_.options.push_back(WithEditGuards(
        [this](std::string_view owner) { return owner == "ORDER" ? guard_ : nullptr; }));
    rights().Allow("ann", Any, Any, Any);
  }

  void SetUp() override {
    EngineTest::SetUp();
    Result<record::Record> stored = bed_.Insert("ORDER", {{"ORDNO", Text("O1")}});
    ASSERT_TRUE(stored) << stored.error().message();
    order_ = *stored;
    // Drops the questions recorded during setup, so that Asked() lists just those of the test
    // itself.
    rights().Forget();
  }

  Result<app::Verdict> check(auth::Action action, std::string_view entity,
                             const record::Record* base) {
    return engine().CheckGuard(ctx_, session_, action, entity, base);
  }

  // Changes the stored order behind the test's back, as "bob".
  void changeOrder() {
    Result<std::unique_ptr<store::Tx>> tx =
        bed_.db->Begin(ctx_, store::TxMode::Write, {.Actor = "bob", .Now = bed_.clock->Now()});
    ASSERT_TRUE(tx) << tx.error().message();
    // No value changes, but the update still raises the stored version by one, while order_ keeps
    // the old version and so becomes stale.
    ASSERT_TRUE((*tx)->Update(ctx_, "ORDER", *order_.ID, order_.Version, {}));
    ASSERT_TRUE((*tx)->Commit());
  }

  std::optional<app::Verdict> verdict_;
  // The lambda reads verdict_ when it is called, not when it is built, so a test can change the
  // answer between two calls.
  std::shared_ptr<EditGuardFake> guard_ = std::make_shared<EditGuardFake>(
      [this](auth::Action, const record::Record*) -> Result<app::Verdict> {
        if (verdict_) return *verdict_;
        return app::Verdict{.Outcome = app::Outcome::Continue};
      });
  const app::Session session_{.ID = "s1", .Principal = ann_};
  record::Record order_;
};

TEST_F(GuardsTest, UnguardedEntityContinuesAfterEveryCheck) {
  Result<app::Verdict> verdict = check(auth::ActionAdd, "CUSTOMER", nullptr);
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_EQ(verdict->Outcome, app::Outcome::Continue);
  // The right to the action comes first, then the view rights on the entity and its key field.
  // They are asked although CUSTOMER has no guard.
  EXPECT_THAT(rights().Asked(), ElementsAre("add CUSTOMER", "view CUSTOMER", "view CUSTOMER.CUSTNO",
                                            "view CUSTOMER"));

  // Losing the view right on the key field alone is enough to stop an add.
  rights().Deny("ann", "view", "CUSTOMER", "CUSTNO");
  verdict = check(auth::ActionAdd, "CUSTOMER", nullptr);
  EXPECT_EQ(Failure(verdict), "engine: not allowed: view CUSTOMER.CUSTNO");
}

// The rights fake would allow everything here, so the empty Asked() list is what proves that these
// refusals come before any right is asked.
TEST_F(GuardsTest, RefusesEntityAndActionBeforeAnyRight) {
  // The exposure has to be changed before Rebuild, which makes the engine from the builder; Forget
  // then clears what the rebuilding may have asked.
  builder_.dictionary.entities[3].exposure = "read";  // NOTE
  Rebuild();
  rights().Forget();
  struct Case {
    const char* name;
    auth::Action action;
    std::string entity;
    bool base;
    const ErrorKind& kind;
    const char* text;
  };
  const Case cases[] = {
      {"unknown entity", auth::ActionAdd, "NOPE", false, store::ErrUnknown,
       "store: unknown entity, field, statement or sequence: entity \"NOPE\""},
      {"read-only entity", auth::ActionAdd, "NOTE", false, ErrDenied, "engine: not allowed"},
      {"add with a base", auth::ActionAdd, "ORDER", true, ErrInput, "engine: invalid input"},
      {"edit without a base", auth::ActionEdit, "ORDER", false, ErrInput, "engine: invalid input"},
      {"unguarded action", auth::ActionView, "ORDER", true, ErrInput, "engine: invalid input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // order_ just serves as a base that is not null; all these cases are refused before the record
    // is read.
    Result<app::Verdict> verdict = check(c.action, c.entity, c.base ? &order_ : nullptr);
    ASSERT_FALSE(verdict);
    EXPECT_TRUE(verdict.error().Is(c.kind));
    EXPECT_EQ(verdict.error().message(), c.text);
  }
  EXPECT_THAT(rights().Asked(), IsEmpty());
  EXPECT_THAT(guard_->Calls(), IsEmpty());
}

TEST_F(GuardsTest, AsksGuardWithStoredRecordAfterRights) {
  record::Record seen = order_;
  // The ID and version stay, and they are all that the comparison with the store needs. The guard
  // must still receive the full stored record, which sameRecord checks below.
  seen.Values->clear();  // what the user saw need not be all of it
  Result<app::Verdict> verdict = check(auth::ActionDelete, "ORDER", &seen);
  ASSERT_TRUE(verdict) << verdict.error().message();
  EXPECT_THAT(rights().Asked(),
              ElementsAre("delete ORDER", "view ORDER", "view ORDER.ORDNO", "view ORDER"));
  std::vector<EditGuardFake::Call> calls = guard_->Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].action, "delete");
  ASSERT_TRUE(calls[0].record);
  EXPECT_TRUE(sameRecord(*calls[0].record, order_));
  EXPECT_NE(calls[0].session.Tables, nullptr);
  // The guard's reader and the tables of its session must be the same object, so that both give
  // the guard one view of the data.
  EXPECT_EQ(calls[0].reader, calls[0].session.Tables.get());

  rights().Deny("ann", "restore", "ORDER", "");
  verdict = check(auth::ActionRestore, "ORDER", &order_);
  EXPECT_EQ(Failure(verdict), "engine: not allowed: restore ORDER");
  // Still one call, the earlier delete: the denied restore stopped before the guard.
  EXPECT_EQ(guard_->Calls().size(), 1u);
}

TEST_F(GuardsTest, StaleBaseIsConflictWithoutGuard) {
  changeOrder();
  Result<app::Verdict> verdict = check(auth::ActionEdit, "ORDER", &order_);
  ASSERT_FALSE(verdict);
  const record::Conflict* conflict = verdict.error().As<record::Conflict>();
  ASSERT_NE(conflict, nullptr) << verdict.error().message();
  EXPECT_EQ(conflict->Entity, "ORDER");
  EXPECT_EQ(conflict->Expected, order_.Version);
  EXPECT_EQ(conflict->Found, order_.Version + 1);
  EXPECT_EQ(conflict->ChangedBy, "bob");
  // Holds as long as the test clock still gives the time that changeOrder stamped on its update.
  EXPECT_EQ(conflict->ChangedAt, bed_.clock->Now());
  EXPECT_THAT(guard_->Calls(), IsEmpty());

  record::Record other = order_;
  other.Entity = "CUSTOMER";
  record::Record longer = order_;
  // One ID part too many for the key of ORDER. Both bases are also stale by now, yet they give
  // ErrInput and not a conflict, because the shape of the base is checked before the stored record
  // is read.
  longer.ID->push_back(Text("x"));
  for (const record::Record* base : {&other, &longer}) {
    verdict = check(auth::ActionEdit, "ORDER", base);
    ASSERT_FALSE(verdict);
    EXPECT_EQ(verdict.error().message(), "engine: invalid input");
  }
}

TEST_F(GuardsTest, JudgesVerdicts) {
  // Has a dialog and neither buttons nor cancel, so its form is valid and the refusal comes from
  // the dialog's undeclared name.
  work::Decision undeclared = yesNo();
  undeclared.Buttons.clear();
  undeclared.Cancel.clear();
  undeclared.Dialog = work::DialogRef{.Name = "nowhere"};
  struct Case {
    const char* name;
    app::Verdict verdict;
    const char* want;
  };
  const Case cases[] = {
      {"continue with a question",
       {.Outcome = app::Outcome::Continue, .Message = {}, .Decision = yesNo()},
       "engine: invalid input: a completed guard cannot return a question"},
      {"cancel with a question",
       {.Outcome = app::Outcome::Cancel, .Message = {}, .Decision = yesNo()},
       "engine: invalid input: a completed guard cannot return a question"},
      {"ask without a question",
       {.Outcome = app::Outcome::Ask},
       "engine: invalid input: guard Ask requires a decision"},
      {"outcome 0", {.Outcome = app::Outcome{0}}, "engine: invalid input: invalid guard outcome"},
      {"outcome 4", {.Outcome = app::Outcome{4}}, "engine: invalid input: invalid guard outcome"},
      {"undeclared dialog", ask(undeclared),
       "store: unknown entity, field, statement or sequence: undeclared GetBox"},
      {"invalid question", ask(work::Decision{.ID = "q"}),
       "decision: exactly one of buttons or dialog is required"},
      {"cancel", {.Outcome = app::Outcome::Cancel, .Message = "Locked."}, ""},
      {"ask", ask(yesNo()), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verdict_ = c.verdict;
    Result<app::Verdict> got = check(auth::ActionEdit, "ORDER", &order_);
    // An empty want marks a verdict that must come back unchanged; the others must fail with
    // exactly that text.
    if (*c.want != '\0') {
      EXPECT_EQ(Failure(got), c.want);
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(got->Outcome, c.verdict.Outcome);
    EXPECT_EQ(got->Message, c.verdict.Message);
    EXPECT_EQ(got->Decision.has_value(), c.verdict.Decision.has_value());
  }
}

TEST_F(GuardsTest, RequireGuardMakesErrors) {
  struct Case {
    const char* name;
    app::Verdict verdict;
    const char* text;
    bool denied;
  };
  const Case cases[] = {
      {"continue drops its message",
       {.Outcome = app::Outcome::Continue, .Message = "Fine."},
       "",
       false},
      {"refusal", {.Outcome = app::Outcome::Cancel, .Message = "Locked."}, "Locked.", true},
      {"refusal without message",
       {.Outcome = app::Outcome::Cancel},
       "This action is not available for this record.",
       true},
      {"question", ask(yesNo()), "Confirm the pending action before continuing.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verdict_ = c.verdict;
    Status got = Peer::requireGuard(engine(), ctx_, session_, auth::ActionEdit, "ORDER", &order_);
    enginetest::ExpectStatus(got, c.text);
    if (got) continue;
    // A refusal matches ErrDenied and carries GuardRefused; a question does neither. A caller that
    // treats every ErrDenied as final therefore does not swallow a question.
    EXPECT_EQ(got.error().Is(ErrDenied), c.denied);
    EXPECT_EQ(got.error().As<GuardRefused>() != nullptr, c.denied);
    const GuardQuestion* question = got.error().As<GuardQuestion>();
    EXPECT_EQ(question != nullptr, !c.denied);
    if (question == nullptr) continue;
    EXPECT_EQ(question->Decision.ID, "sure");
    // yesNo() has the right buttons, so it is the lacking confirm action that makes the question
    // unconfirmable, and pressing \"yes\" gives ErrInput.
    EXPECT_FALSE(question->CanConfirm());
    EXPECT_TRUE(question->Confirm(ctx_, ann_, "yes").error().Is(ErrInput));
  }
}

TEST_F(GuardsTest, ApplyFieldOnStoredDraftAsksEditGuard) {
  // Calculated fields of ORDER need the entry session's business date.
  const Context ctx = WithEntrySession(
      ctx_, {.ID = "s1", .Principal = ann_, .BusinessDate = enginetest::Date(2024, 3, 5)});
  record::Draft stored;
  stored.Entity = "ORDER";
  // The base makes this a draft of a stored record, which is what brings the edit guard in.
  stored.Base = order_;
  stored.Values = order_.Values;
  const std::string before = *stored.ToJSON();
  struct Case {
    const char* name;
    app::Verdict verdict;
    const char* want;
  };
  const Case cases[] = {
      {"refused", {.Outcome = app::Outcome::Cancel, .Message = "Locked."}, "Locked."},
      {"asked", ask(yesNo()), "Confirm the pending action before continuing."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    verdict_ = c.verdict;
    EXPECT_EQ(Failure(engine().ApplyField(ctx, ann_, &stored, "NOTE", "x")), c.want);
    // Comparing the whole JSON shows that a refused or questioned change leaves no trace in the
    // draft, its revision included.
    EXPECT_EQ(*stored.ToJSON(), before);
  }
  verdict_.reset();
  ASSERT_EQ(Failure(engine().ApplyField(ctx, ann_, &stored, "NOTE", "x")), "");
  // One, not three: the two attempts that the guard stopped did not count as revisions.
  EXPECT_EQ(stored.Revision, 1);
  std::vector<EditGuardFake::Call> calls = guard_->Calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[2].action, "edit");
  EXPECT_EQ(calls[2].session.Principal.user_id, "ann");

  record::Draft fresh;
  fresh.Entity = "ORDER";
  fresh.Values.emplace();
  // This verdict would refuse the change if the guard were asked. The success and the unchanged
  // count of 3 calls show that a draft without a base does not ask it here.
  verdict_ = app::Verdict{.Outcome = app::Outcome::Cancel};
  ASSERT_TRUE(engine().ApplyField(ctx, ann_, &fresh, "NOTE", "x"));
  EXPECT_EQ(guard_->Calls().size(), 3u);
}

TEST(GuardQuestionTest, Confirm) {
  int ran = 0;
  // Refuses anyone but ann, so the test can tell an error of the action itself, where ran goes up,
  // from a refusal by Confirm, where it does not.
  auto action = [&ran](const Context&, const auth::Principal& who) -> Status {
    ++ran;
    if (who.user_id != "ann") return std::unexpected(Error(ErrDenied));
    return {};
  };
  const Context ctx = Context::Background();
  const auth::Principal ann{.user_id = "ann"};

  GuardQuestion question(yesNo(), action);
  ASSERT_TRUE(question.CanConfirm());
  EXPECT_TRUE(question.Confirm(ctx, ann, "yes"));
  EXPECT_EQ(ran, 1);
  EXPECT_TRUE(question.Confirm(ctx, {.user_id = "bob"}, "yes").error().Is(ErrDenied));
  EXPECT_EQ(ran, 2);
  // The cancel button, an unknown ID and an empty ID all give the same denial, and ran stays at 2.
  for (const char* refused : {"no", "maybe", ""}) {
    SCOPED_TRACE(refused);
    Status got = question.Confirm(ctx, ann, refused);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "engine: not allowed");
  }
  EXPECT_EQ(ran, 2);

  work::Decision three = yesNo();
  three.Buttons.push_back({.ID = "later", .Label = "Later"});
  work::Decision one = yesNo();
  one.Buttons.pop_back();
  work::Decision dialog = yesNo();
  dialog.Dialog = work::DialogRef{.Name = "period"};
  work::Decision no_cancel = yesNo();
  no_cancel.Cancel.clear();
  // Each decision breaks one condition of CanConfirm: three buttons, one button, a dialog, no
  // cancel button. \"yes\" is offered in all four, so the refusal cannot come from the button.
  for (const work::Decision& d : {three, one, dialog, no_cancel}) {
    GuardQuestion unconfirmable(d, action);
    EXPECT_FALSE(unconfirmable.CanConfirm());
    Status got = unconfirmable.Confirm(ctx, ann, "yes");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), "engine: invalid input");
  }
  EXPECT_EQ(ran, 2);
}

}  // namespace
}  // namespace tessaly::engine
