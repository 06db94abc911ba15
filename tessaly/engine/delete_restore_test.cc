/*
 * Soft-deletes and restores an order with its lines and notes through the engine and checks which
 * rows follow it, which refusals come back and that a refused call leaves the order as it was.
 * Seed() builds the starting rows, remove() and restore() make the engine calls, and states()
 * reads the rows back as words. A test that changes the dictionary, the rights or the options
 * calls Rebuild() and then Seed() before it acts. Versions are passed in by hand, so the order of
 * calls matters: a seeded order has version 1, its delete makes that 2 and its restore 3.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/durable.h"
#include "tessaly/engine/enginetest/entry_hooks.h"
#include "tessaly/engine/units.h"
#include "tessaly/record/conflict.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;

// Dereferences the result without a check, so pass only text that NewText accepts.
value::Value text(std::string_view s) { return *value::NewText(s); }
value::Value integer(std::int64_t n) { return value::NewInteger(n); }

// Returns a reference into the dictionary, so edits through it take effect in place. An unknown
// name aborts the whole test program rather than failing one test.
dict::Entity& entityOf(dict::Dictionary& d, std::string_view name) {
  for (dict::Entity& e : d.entities) {
    if (e.name == name) return e;
  }
  std::abort();
}

// Notes deleted softly, as their record is.
void softNotes(dict::Dictionary& d) {
  dict::Entity& notes = entityOf(d, "NOTE");
  notes.delete_mode = "soft";
  notes.system.deleted_at = "DELETED";
}

// The orders fixture with soft-deleted notes: the order A1 with the lines
// 1 and 2, the note 1, and the line 3 deleted on its own an hour earlier.
class DeleteTest : public enginetest::DurableTest {
 protected:
  // Runs before SetUp, so the notes are already soft when the rows are seeded.
  DeleteTest() { softNotes(builder_.dictionary); }

  void SetUp() override {
    DurableTest::SetUp();
    Seed();
  }

  // An ASSERT that fails in here returns from Seed only; the calling test goes on without the
  // remaining rows.
  void Seed() {
    Result<record::Record> order = bed_.Insert("ORDER", {{"ORDNO", text("A1")}});
    ASSERT_TRUE(order) << order.error().message();
    order_ = *order;
    for (std::int64_t no : {1, 2, 3}) {
      ASSERT_TRUE(bed_.Insert("LINE", {{"ORDNO", text("A1")}, {"LINENO", integer(no)}}));
    }
    ASSERT_TRUE(bed_.Insert("NOTE", {{"ORDNO", text("A1")}, {"NOTENO", integer(1)}}));
    Result<std::unique_ptr<store::Tx>> tx =
        bed_.inner->Begin(ctx_, store::TxMode::Write, {.Actor = "setup", .Now = bed_.clock->Now()});
    ASSERT_TRUE(tx);
    ASSERT_TRUE((*tx)->SoftDelete(ctx_, "LINE", {text("A1"), integer(3)}, 1));
    ASSERT_TRUE((*tx)->Commit());
    bed_.clock->Advance(std::chrono::hours(1));
  }

  // "deleted" or "active" per row: the order, lines 1 to 3, the note.
  std::vector<std::string> states() {
    std::vector<std::string> out;
    auto state = [&](std::string_view entity, record::ID id) {
      Result<record::Record> row = bed_.Get(entity, id);
      if (!row) return std::string("missing");
      if (!row->DeletedAt) return std::string("active");
      // Compares with the clock as it stands at this call, so read the states before advancing the
      // clock. A row deleted by remove() turns from "deleted now" to "deleted before" once an hour
      // is added.
      return *row->DeletedAt == bed_.clock->Now() ? std::string("deleted now")
                                                  : std::string("deleted before");
    };
    // The tests index this result: 0 is the order, 1 to 3 are the lines and 4 is the note.
    out.push_back(state("ORDER", {text("A1")}));
    for (std::int64_t no : {1, 2, 3}) out.push_back(state("LINE", {text("A1"), integer(no)}));
    out.push_back(state("NOTE", {text("A1"), integer(1)}));
    return out;
  }
  // Dereferences the row unchecked, so the order must be stored. It also works after a soft
  // delete, since the row can still be read then.
  std::int64_t version() { return bed_.Get("ORDER", {text("A1")})->Version; }

  // The default of 1 fits a freshly seeded order. After a delete and a restore the caller has to
  // pass 3.
  Status remove(std::int64_t expected = 1, const auth::Principal& who = enginetest::User("ann")) {
    return engine().Delete(ctx_, who, "ORDER", {text("A1")}, expected);
  }
  Status restore(std::int64_t expected) {
    return engine().Restore(ctx_, enginetest::User("ann"), "ORDER", {text("A1")}, expected);
  }

  record::Record order_;
};

TEST_F(DeleteTest, RecordAndLinesShareOneDeletionTime) {
  Status deleted = remove();
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(states(), (std::vector<std::string>{"deleted now", "deleted now", "deleted now",
                                                "deleted before", "deleted now"}));
  // With the clock moved on, a restore that looked for rows deleted at the present time would find
  // none; it has to go by the time stored on the order.
  bed_.clock->Advance(std::chrono::hours(1));
  Status restored = restore(2);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(states(),
            (std::vector<std::string>{"active", "active", "active", "deleted before", "active"}));
}

TEST_F(DeleteTest, WrongStateOrVersionWritesNothing) {
  // Version 1 is the right one here, so the refusal comes from the state: an active order cannot
  // be restored.
  Status early = restore(1);
  ASSERT_FALSE(early);
  EXPECT_EQ(early.error().message(), "engine: the record is not in that state");
  // The order is active, so only the version is wrong: 0 is passed and 1 is stored, which gives a
  // Conflict instead of a state error.
  Status stale = remove(0);
  ASSERT_FALSE(stale);
  ASSERT_NE(stale.error().As<record::Conflict>(), nullptr) << stale.error().message();
  EXPECT_EQ(version(), 1);
  EXPECT_EQ(states()[1], "active");

  ASSERT_TRUE(remove());
  // Passes the current version 2, so that a version conflict cannot hide the state error of
  // deleting twice.
  Status twice = remove(2);
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(ErrState));
  EXPECT_EQ(version(), 2);
}

TEST_F(DeleteTest, DictionaryAndRightsRefusals) {
  // An empty change leaves the dictionary as softNotes() made it, and an empty deny list leaves
  // every right granted. Each case sets one of the two, so the expected message has a single
  // cause.
  struct testCase {
    std::string name;
    std::function<void(dict::Dictionary&)> change;
    std::vector<std::string> deny;  // action, entity
    std::string want;
  };
  const std::vector<testCase> cases = {
      {"hard delete",
       [](dict::Dictionary& d) { entityOf(d, "ORDER").delete_mode = "hard"; },
       {},
       "engine: not allowed: ORDER records cannot be deleted or restored"},
      {"no delete",
       [](dict::Dictionary& d) { entityOf(d, "ORDER").delete_mode = "none"; },
       {},
       "engine: not allowed: ORDER records cannot be deleted or restored"},
      {"read only",
       [](dict::Dictionary& d) { entityOf(d, "ORDER").exposure = "read"; },
       {},
       "engine: not allowed: ORDER records cannot be deleted or restored"},
      {"lines not soft",
       [](dict::Dictionary& d) { entityOf(d, "NOTE").delete_mode = "hard"; },
       {},
       "engine: not allowed: NOTE lines cannot be deleted with their record"},
      {"record refused", {}, {"delete", "ORDER"}, "engine: not allowed: delete ORDER"},
      {"line refused", {}, {"delete", "LINE"}, "engine: not allowed: delete LINE"},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // Starts from a new fixture in each round, since the changes are made in place and would
    // otherwise add up. The soft notes have to be set again each time.
    builder_.dictionary = enginetest::Fixture();
    softNotes(builder_.dictionary);
    // The two rights cases have no change, and calling an empty std::function would throw.
    if (tc.change) tc.change(builder_.dictionary);
    // Cleared first so that a denial from an earlier case cannot decide this one.
    builder_.authorizer->Clear();
    builder_.authorizer->Allow(Any, Any, Any, Any);
    if (!tc.deny.empty()) builder_.authorizer->Deny("ann", tc.deny[0], tc.deny[1], "");
    Rebuild();
    Seed();
    Status got = remove();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message(), tc.want);
    // Holds for the NOTE and LINE refusals too: a dependent entity that cannot be deleted keeps
    // the order itself active.
    EXPECT_EQ(states()[0], "active");
    // Restore gives the same refusals.
    Status back = restore(1);
    ASSERT_FALSE(back);
    // In the rights cases the expected text names the delete action, so for restore only the
    // failure itself is checked there.
    if (tc.deny.empty()) {
      EXPECT_EQ(back.error().message(), tc.want);
    }
    // A line entity's right is asked before its delete mode is looked at.
    if (tc.name == "lines not soft") {
      std::vector<std::string> asked = builder_.authorizer->Asked();
      EXPECT_NE(std::find(asked.begin(), asked.end(), "delete NOTE"), asked.end());
    }
  }
}

// Notes joined by CUSTNO instead of the order's key are not the order's own, so a delete passes
// them by. Their hard delete mode then does not block it, unlike in the "lines not soft" case
// above.
TEST_F(DeleteTest, SharedNotesStayAlone) {
  builder_.dictionary = enginetest::Fixture();  // notes deleted for good
  for (dict::Relation& r : builder_.dictionary.relations) {
    if (r.name == "ORDER_NOTES") r.from_keys = {"CUSTNO"};
  }
  Rebuild();
  Seed();
  Status deleted = remove();
  ASSERT_TRUE(deleted) << deleted.error().message();
  EXPECT_EQ(states(), (std::vector<std::string>{"deleted now", "deleted now", "deleted now",
                                                "deleted before", "active"}));
  ASSERT_TRUE(restore(2));
  // The note was never deleted, so the restore has nothing to do for it.
  EXPECT_EQ(states()[4], "active");
}

TEST_F(DeleteTest, DeletePolicyRunsAsDurableUnit) {
  // Shared between the engine's hook and the test, which reads what was recorded and later sets
  // on_delete on the same object.
  auto policies = std::make_shared<enginetest::RecordingPolicies>();
  builder_.options = {WithDeletionPolicies([policies](std::string_view entity) {
    app::EntityOverrides hooks;
    // Only ORDER gets the policy; other entities get overrides with nothing set.
    if (entity == "ORDER") hooks.DeletePolicy = policies;
    return hooks;
  })};
  Rebuild();
  Seed();
  // No entry session: the unit's session holds only the principal.
  Status deleted = remove();
  ASSERT_TRUE(deleted) << deleted.error().message();
  // A single entry shows that the policy ran once, for the order and not again for each line.
  ASSERT_EQ(policies->ops.size(), 1u);
  const work::OperationID op = policies->ops[0];
  EXPECT_EQ(op.Command, "tessaly.delete.ORDER");
  EXPECT_EQ(op.ID.size(), 26u);
  EXPECT_EQ(op.ID.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
  ASSERT_EQ(policies->deleted.size(), 1u);
  EXPECT_FALSE(policies->deleted[0].DeletedAt);  // as read, before the writes
  EXPECT_EQ(states()[0], "deleted now");

  // Reads the operation's stored result straight from the store, under the key made from the ID
  // the policy saw. This shows that the delete left a durable record and not just changed rows.
  Result<std::unique_ptr<store::Tx>> tx = bed_.inner->Begin(ctx_, store::TxMode::ReadSnapshot, {});
  ASSERT_TRUE(tx);
  Result<std::string> bytes =
      dynamic_cast<store::EffectsTx&>(**tx).ReadOperation(ctx_, operationKey(op, ""));
  (void)(*tx)->Rollback();
  ASSERT_TRUE(bytes) << bytes.error().message();
  Result<storedCommandResult> stored = decodeCommandResult(*bytes);
  ASSERT_TRUE(stored) << stored.error().message();
  EXPECT_EQ(stored->Entity, "ORDER");
  // Ties the stored result to this very operation, not merely to the same entity.
  EXPECT_EQ(stored->Fingerprint, op.Fingerprint);

  // No restore policy: a plain transaction.
  ASSERT_TRUE(restore(2));
  // The count stays at 1, so the restore did not go through the delete policy.
  EXPECT_EQ(policies->ops.size(), 1u);
  EXPECT_EQ(states()[0], "active");

  // A failing policy ends the delete and nothing stays written.
  policies->on_delete = [](const Context& ctx, work::Unit& unit, const record::Record&) {
    (void)unit.W().SoftDelete(ctx, "LINE", {text("A1"), integer(1)}, 3);
    return Status(std::unexpected(Error::New("policy says no")));
  };
  // Version 3 is current here: 1 when seeded, 2 after the delete, 3 after the restore.
  Status refused = remove(3);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "policy says no");
  EXPECT_EQ(states()[1], "active");
  EXPECT_EQ(version(), 3);
}

TEST_F(DeleteTest, GuardQuestionWaitsForConfirmation) {
  // Answers each call with a question whose cancelling button is "no", so the delete can go ahead
  // only through a confirmation.
  auto guard = std::make_shared<enginetest::EditGuardFake>(
      [](auth::Action, const record::Record*) -> Result<app::Verdict> {
        return app::Verdict{
            .Outcome = app::Outcome::Ask,
            .Message = {},
            .Decision = work::Decision{
                .ID = "sure", .Buttons = {{.ID = "yes"}, {.ID = "no"}}, .Cancel = "no"}};
      });
  // Only ORDER has a guard; a null result means the owner has none.
  builder_.options = {WithEditGuards(
      [guard](std::string_view owner) { return owner == "ORDER" ? guard : nullptr; })};
  Rebuild();
  Seed();
  // Loading for the guard computes the order's age, which needs the date.
  const Context entry = WithEntrySession(ctx_, SessionOf());
  Status asked = engine().Delete(entry, enginetest::User("ann"), "ORDER", {text("A1")}, 1);
  ASSERT_FALSE(asked);
  // The question travels inside the error, so asked has to stay alive as long as this pointer is
  // used.
  const GuardQuestion* question = asked.error().As<GuardQuestion>();
  ASSERT_NE(question, nullptr) << asked.error().message();
  EXPECT_EQ(states()[0], "active");
  ASSERT_EQ(guard->Calls().size(), 1u);
  EXPECT_EQ(guard->Calls()[0].action, "delete");

  // The cancelling button and another principal are both denied, and neither uses up the question:
  // ann's "yes" below still works.
  EXPECT_TRUE(question->Confirm(ctx_, enginetest::User("ann"), "no").error().Is(ErrDenied));
  EXPECT_TRUE(question->Confirm(ctx_, enginetest::User("bob"), "yes").error().Is(ErrDenied));
  EXPECT_EQ(states()[0], "active");
  Status confirmed = question->Confirm(ctx_, enginetest::User("ann"), "yes");
  ASSERT_TRUE(confirmed) << confirmed.error().message();
  EXPECT_EQ(states()[0], "deleted now");
  // Still one call: confirming carries out the delete without asking the guard a second time.
  EXPECT_EQ(guard->Calls().size(), 1u);

  // A guard that refuses.
  auto refusing = std::make_shared<enginetest::EditGuardFake>(
      [](auth::Action, const record::Record*) -> Result<app::Verdict> {
        // Unlike Ask, this outcome offers nothing to confirm; the message reaches the caller in a
        // GuardRefused error.
        return app::Verdict{.Outcome = app::Outcome::Cancel, .Message = "Closed.", .Decision = {}};
      });
  builder_.options = {WithEditGuards(
      [refusing](std::string_view owner) { return owner == "ORDER" ? refusing : nullptr; })};
  Rebuild();
  Seed();
  Status refused = engine().Delete(entry, enginetest::User("ann"), "ORDER", {text("A1")}, 1);
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().As<GuardRefused>(), nullptr) << refused.error().message();
  EXPECT_EQ(refused.error().As<GuardRefused>()->Message, "Closed.");
  EXPECT_EQ(states()[0], "active");
}

}  // namespace
}  // namespace tessaly::engine
