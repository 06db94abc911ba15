// The optional capabilities: durable operations, edit locks and
// reservations, record matching, related selects and file status; and the
// tables facade over the store. A capability the driver does not offer
// skips its test.
#include <gmock/gmock.h>

#include "tessaly/store/capabilities.h"
#include "tessaly/store/storetest/storetest.h"
#include "tessaly/store/tables.h"
#include "tessaly/value/testing.h"

namespace tessaly::store::storetest {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The principal has to be the actor of the transaction that claims the key: a key for "bob" is
// refused in a transaction begun by "ann".
const OperationKey saveKey{.Principal = "ann", .Command = "tessaly.save.items", .ID = "op-1"};

// A line of `item` at `position`.
Result<record::ID> InsertLine(const Context& ctx, Writer& writer, const record::ID& item,
                              int position, std::string_view text) {
  // Uses the first value of the item's identity, so the identity must not be empty. Whether the
  // item exists is not checked here; the orphan test passes 999 and needs the insert to succeed.
  return writer.Insert(
      ctx, "lines",
      {{"ITEM", item.front()}, {"POS", value::NewInteger(position)}, {"TEXT", Text(text)}});
}

// Two items, "active" and "deleted", which is soft-deleted, and their
// lines: L1 and L4 of "active", L4 soft-deleted, and L2 of "deleted". The
// items' identities go to `ids` under their names.
Status InsertLinedItems(const Context& ctx, Writer& writer,
                        std::map<std::string, record::ID>& ids) {
  for (const char* name : {"active", "deleted"}) {
    TY_ASSIGN_OR_RETURN(ids[name], writer.Insert(ctx, "items", {{"NAME", Text(name)}}));
  }
  // L1 and L4 share an item and take positions 0 and 1, while L2 starts again at 0 under the other
  // item. The tests expect the order L1, L4, L2 from this.
  TY_TRY(InsertLine(ctx, writer, ids["active"], 0, "L1"));
  TY_TRY(InsertLine(ctx, writer, ids["deleted"], 0, "L2"));
  TY_ASSIGN_OR_RETURN(record::ID l4, InsertLine(ctx, writer, ids["active"], 1, "L4"));
  // A record just inserted has version 1, so 1 is the expected version for both soft deletes.
  TY_TRY(writer.SoftDelete(ctx, "lines", l4, 1));
  // The item is deleted after its line was added, and L2 itself stays active. That gives the tests
  // an active row under a deleted parent, next to L4, a deleted row under an active one.
  return writer.SoftDelete(ctx, "items", ids["deleted"], 1);
}

// The texts of the lines, in the order of their key "item", whose parent
// lies in `parents` and that themselves lie in `rows`.
std::vector<std::string> RelatedTexts(const Context& ctx, RelatedReader& related,
                                      DeletedScope parents, DeletedScope rows) {
  // The limit of 10 is well above the number of lines any test here stores, so the first page is
  // the whole result and no paging is needed.
  Result<Page> page = related.SelectRelated(ctx, {.Select = {.Entity = "lines",
                                                             .Key = "item",
                                                             .From = Position::First,
                                                             .Limit = 10,
                                                             .Deleted = rows},
                                                  .Relation = "item_lines",
                                                  .ParentDeleted = parents});
  EXPECT_TRUE(page) << page.error().message();
  // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is recorded
  // above and the function leaves before it reads the page. The test has failed by then, even
  // where a matcher such as Not(Contains("orphan")) would accept the placeholder.
  if (!page) return {"<failed>"};
  std::vector<std::string> texts;
  for (const record::Record& row : page->Rows) texts.push_back(row.Values->at("TEXT").String());
  return texts;
}

// Renames the item through the joined tables and then fails the call.
void RenameAndFail(const Context& ctx, Tables& joined, const record::ID& id) {
  // Kept outside the callback so that the error coming out of Transaction can be compared with the
  // very one that went in.
  Error failure = Error::New("hook failed");
  Status failed = joined.Transaction(ctx, [&](const Context& inner, Writer& writer) -> Status {
    // The writer given to the callback must not offer RecordReserver, whatever the driver's own
    // transaction offers.
    EXPECT_EQ(dynamic_cast<RecordReserver*>(&writer), nullptr);
    // Expects version 1, so the item must be freshly inserted and can be renamed this way only
    // once. If the update itself failed, its error would come back instead and the check for
    // `failure` below would catch it.
    TY_TRY(writer.Update(inner, "items", id, 1, {{"NAME", Text("Ann")}}));
    return std::unexpected(failure);
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(failure)) << failed.error().message();
}

}  // namespace

// Declares `name` in the scope of the test, which is why it is not wrapped in a block. GTEST_SKIP
// returns from the enclosing function, so the macro belongs directly in a test body, before
// anything that needs the capability. `object` is a raw pointer; the cast gives null when its
// class lacks the interface.
#define TY_CAPABILITY_OR_SKIP(type, name, object) \
  auto* name = dynamic_cast<type*>(object);       \
  if (name == nullptr) GTEST_SKIP() << "the driver has no " #type

// Follows one operation through its life: claimed, completed and committed in one transaction,
// then replayed in a second and read in a snapshot.
TEST_P(StoreTest, EffectsClaimsAndCompletions) {
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(EffectsTx, effects, tx->get());
  auto* effects_db = dynamic_cast<EffectsDB*>(db_.get());
  EXPECT_TRUE(effects_db != nullptr && effects_db->DurableCommands());

  Result<Claim> claim = effects->ClaimOperation(ctx_, saveKey, "fp-1");
  ASSERT_TRUE(claim) << claim.error().message();
  EXPECT_FALSE(claim->Done);
  // An open claim is not handed out twice, not even to the same transaction with the same
  // fingerprint.
  Result<Claim> again = effects->ClaimOperation(ctx_, saveKey, "fp-1");
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrOperationReuse));
  ASSERT_TRUE(effects->CompleteOperation(ctx_, saveKey, "result-1"));
  // The refused second completion must leave the first result in place; the replay below expects
  // "result-1". It must not spoil the transaction either, since the commit has to succeed.
  Status completed_twice = effects->CompleteOperation(ctx_, saveKey, "result-2");
  ASSERT_FALSE(completed_twice);
  EXPECT_TRUE(completed_twice.error().Is(ErrOperationReuse));
  ASSERT_TRUE((*tx)->Commit());

  // Starts only after the commit above, because a store may run one transaction at a time.
  ASSERT_TRUE(Write([&](Tx& next) -> Status {
    auto* e = dynamic_cast<EffectsTx*>(&next);
    // With the same fingerprint, a claim on a completed operation succeeds with Done set and
    // carries the stored result. It opens nothing, so this transaction commits without completing
    // it again.
    Result<Claim> replay = e->ClaimOperation(ctx_, saveKey, "fp-1");
    EXPECT_TRUE(replay && replay->Done);
    EXPECT_EQ(replay ? replay->Stored : "", "result-1");
    // The fingerprint tells a replay from a different request: "fp-1" is answered with the result,
    // "fp-2" under the same key is refused.
    Result<Claim> other = e->ClaimOperation(ctx_, saveKey, "fp-2");
    EXPECT_TRUE(!other && other.error().Is(ErrOperationReuse));
    // A sub-operation under the same identity is an operation of its own.
    OperationKey sub = saveKey;
    sub.Name = "mail";
    Result<Claim> fresh = e->ClaimOperation(ctx_, sub, "fp-2");
    EXPECT_TRUE(fresh && !fresh->Done);
    // The new claim has to be completed, as a transaction with an open claim cannot commit. An
    // empty result is allowed.
    return e->CompleteOperation(ctx_, sub, "");
  }));

  // The stored result is read in a snapshot too, with no principal check.
  Result<std::string> stored = InSnapshot<std::string>([&](Tx& snapshot) {
    OperationKey key = saveKey;
    return dynamic_cast<EffectsTx&>(snapshot).ReadOperation(ctx_, key);
  });
  EXPECT_EQ(stored.value_or(""), "result-1");
}

// A completed result replaced by what its caller still needs answers the
// replay with it, the fingerprint as it was; a rollback keeps the result,
// and there is nothing to replace without a completed operation.
TEST_P(StoreTest, EffectsReplaceACompletedResult) {
  {
    Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
    ASSERT_TRUE(tx);
    TY_CAPABILITY_OR_SKIP(EffectsTx, effects, tx->get());
    ASSERT_TRUE(effects->ClaimOperation(ctx_, saveKey, "fp-1"));
    // A claim that is still open has no result to replace, so this gives ErrNotFound. The claim
    // survives the refusal and can be completed below.
    Status open = effects->ReplaceOperationResult(ctx_, saveKey, "kept");
    ASSERT_FALSE(open);
    EXPECT_TRUE(open.error().Is(ErrNotFound)) << open.error().message();
    // Large enough to be kept apart from its record where a driver does so.
    ASSERT_TRUE(effects->CompleteOperation(ctx_, saveKey, std::string(1 << 17, 'r')));
    ASSERT_TRUE((*tx)->Commit());
  }
  // Runs the replacement in a transaction of its own. Returning an error after a successful
  // replacement is what makes the write roll back, so replace(false) itself reports a failure.
  const auto replace = [&](bool commit) {
    return Write([&](Tx& next) -> Status {
      TY_TRY(dynamic_cast<EffectsTx&>(next).ReplaceOperationResult(ctx_, saveKey, "kept"));
      if (!commit) return std::unexpected(Error::New("rolled back"));
      return {};
    });
  };
  // Gives the error's message in place of a result, so that a failed read shows up in the
  // comparison with its cause.
  const auto replayed = [&]() -> std::string {
    Result<std::string> stored = InSnapshot<std::string>([&](Tx& snapshot) {
      return dynamic_cast<EffectsTx&>(snapshot).ReadOperation(ctx_, saveKey);
    });
    return stored ? *stored : stored.error().message();
  };
  // The rollback comes first, while the 131072-character result is still stored; after the
  // committed replacement there would be nothing left to tell the two outcomes apart.
  EXPECT_FALSE(replace(false));
  EXPECT_EQ(replayed(), std::string(1 << 17, 'r'));
  ASSERT_TRUE(replace(true));
  EXPECT_EQ(replayed(), "kept");
  ASSERT_TRUE(Write([&](Tx& next) -> Status {
    auto& e = dynamic_cast<EffectsTx&>(next);
    Result<Claim> replay = e.ClaimOperation(ctx_, saveKey, "fp-1");
    EXPECT_TRUE(replay && replay->Done);
    EXPECT_EQ(replay ? replay->Stored : "", "kept");
    OperationKey never = saveKey;
    never.ID = "never";
    // The key differs from the completed one only in its ID, which is enough to make it an
    // operation that was never run.
    Status none = e.ReplaceOperationResult(ctx_, never, "kept");
    EXPECT_TRUE(!none && none.error().Is(ErrNotFound));
    return {};
  }));
}

TEST_P(StoreTest, EffectsClaimsBelongToTheTransaction) {
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(EffectsTx, effects, tx->get());

  // A claim that is never completed cannot commit.
  ASSERT_TRUE(effects->ClaimOperation(ctx_, saveKey, "fp-1"));
  // A failed commit still ends the transaction. The next Begin relies on that, as `tx` remains in
  // scope without a rollback.
  EXPECT_FALSE((*tx)->Commit());

  // A completed claim that is rolled back leaves nothing behind.
  Result<std::unique_ptr<Tx>> rolled = Begin(TxMode::Write);
  ASSERT_TRUE(rolled);
  auto* e = dynamic_cast<EffectsTx*>(rolled->get());
  ASSERT_TRUE(e->ClaimOperation(ctx_, saveKey, "fp-1"));
  ASSERT_TRUE(e->CompleteOperation(ctx_, saveKey, "result-1"));
  ASSERT_TRUE((*rolled)->Rollback());

  // Both transactions used the same key, so finding nothing here covers the failed commit as well
  // as the rollback.
  Result<std::string> read = InSnapshot<std::string>([&](Tx& snapshot) {
    return dynamic_cast<EffectsTx&>(snapshot).ReadOperation(ctx_, saveKey);
  });
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrNotFound));
}

TEST_P(StoreTest, EffectsRefuseBadKeysAndReadSnapshots) {
  // The actor is named explicitly because the cases for another principal depend on it differing
  // from "bob".
  Result<std::unique_ptr<Tx>> tx = db_->Begin(ctx_, TxMode::Write, NextStamp("ann"));
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(EffectsTx, effects, tx->get());
  OperationKey other_user = saveKey;
  other_user.Principal = "bob";
  OperationKey no_command = saveKey;
  no_command.Command.clear();
  OperationKey no_id = saveKey;
  no_id.ID.clear();
  // All the calls run in the order written, inside one transaction, while the list is being built.
  // The later cases rely on the earlier refusals leaving no trace: the completion must find no
  // claim and the last read no operation. A nullptr stands where no particular error kind is
  // named.
  ExpectRefusals({
      {"another principal", StatusOf(effects->ClaimOperation(ctx_, other_user, "fp")), &ErrUnknown},
      {"no command", StatusOf(effects->ClaimOperation(ctx_, no_command, "fp")), &ErrUnknown},
      {"no identifier", StatusOf(effects->ClaimOperation(ctx_, no_id, "fp")), &ErrUnknown},
      {"no fingerprint", StatusOf(effects->ClaimOperation(ctx_, saveKey, "")), &ErrUnknown},
      {"completion without a claim", effects->CompleteOperation(ctx_, saveKey, "r"),
       &ErrOperationReuse},
      {"audit of another principal", effects->AppendAudit(ctx_, other_user, "{}"), &ErrUnknown},
      {"audit without payload", effects->AppendAudit(ctx_, saveKey, std::nullopt), nullptr},
      {"outbox without kind", effects->EnqueueOutbox(ctx_, saveKey, "", "m1", "p"), &ErrUnknown},
      {"outbox without message key", effects->EnqueueOutbox(ctx_, saveKey, "mail", "", "p"),
       &ErrUnknown},
      {"outbox without payload", effects->EnqueueOutbox(ctx_, saveKey, "mail", "m1", std::nullopt),
       nullptr},
      {"read of nothing", StatusOf(effects->ReadOperation(ctx_, saveKey)), &ErrNotFound},
  });
  (void)(*tx)->Rollback();

  Result<std::unique_ptr<Tx>> snapshot = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(snapshot);
  // Used without a null check: a driver whose write transaction has the interface is expected to
  // offer it on snapshots too, where ReadOperation is needed.
  auto* read_only = dynamic_cast<EffectsTx*>(snapshot->get());
  ExpectRefusals({
      {"claim", StatusOf(read_only->ClaimOperation(ctx_, saveKey, "fp")), &ErrReadOnly},
      {"complete", read_only->CompleteOperation(ctx_, saveKey, "r"), &ErrReadOnly},
      {"audit", read_only->AppendAudit(ctx_, saveKey, "{}"), &ErrReadOnly},
      {"outbox", read_only->EnqueueOutbox(ctx_, saveKey, "mail", "m1", "p"), &ErrReadOnly},
  });
  // Operation locks are a separate capability, so they are checked only if offered and do not skip
  // the rest of the test.
  if (auto* locks = dynamic_cast<OperationLockTx*>(snapshot->get())) {
    ExpectRefusals({{"operation lock", locks->LockOperation(ctx_, saveKey), &ErrReadOnly}});
  }
  (void)(*snapshot)->Rollback();
}

TEST_P(StoreTest, EffectsOutboxMessagesAreKeptOnce) {
  // Each call uses the same key, kind and message key, so the payload alone decides between a
  // repeat and a conflict. The cast to a reference throws if the interface is missing, so the
  // first call comes after the skip check.
  auto enqueue = [&](Tx& tx, std::string_view payload) {
    return dynamic_cast<EffectsTx&>(tx).EnqueueOutbox(ctx_, saveKey, "mail", "m1", payload);
  };
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(EffectsTx, effects, tx->get());
  ASSERT_TRUE(enqueue(**tx, "hello"));
  // Repeating a message with an equal payload succeeds; with another payload it is refused, and
  // the transaction can still commit afterwards.
  EXPECT_TRUE(enqueue(**tx, "hello"));
  Status changed = enqueue(**tx, "bye");
  ASSERT_FALSE(changed);
  EXPECT_TRUE(changed.error().Is(ErrOperationReuse));
  ASSERT_TRUE(effects->AppendAudit(ctx_, saveKey, R"({"saved":true})"));
  ASSERT_TRUE((*tx)->Commit());

  // The same two rules must hold against a message that an earlier transaction committed, not just
  // one pending in the current transaction.
  ASSERT_TRUE(Write([&](Tx& next) -> Status {
    EXPECT_TRUE(enqueue(next, "hello"));
    Status later = enqueue(next, "bye");
    EXPECT_TRUE(!later && later.error().Is(ErrOperationReuse));
    return {};
  }));
}

// Covers only the successful lock; the refusal in a snapshot is checked together with the other
// read-only refusals.
TEST_P(StoreTest, EffectsOperationLocksNeedAWriteTransaction) {
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(OperationLockTx, locks, tx->get());
  EXPECT_TRUE(locks->LockOperation(ctx_, saveKey));
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, EditLocksAndReservationsInASharedStore) {
  Settings settings = DefaultSettings();
  settings.shared = true;
  // Comes before the capability is looked up, so that `locker` belongs to the database opened with
  // the shared setting.
  Reopen(settings);
  TY_CAPABILITY_OR_SKIP(EditLocker, locker, db_.get());
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  record::Record row = *Read("items", id);

  // Each copy spoils one thing in a good record. Version 0 cannot match, since a stored record
  // starts at version 1.
  record::Record stale = row;
  stale.Version = 0;
  record::Record unknown = row;
  unknown.Entity = "nope";
  record::Record no_identity = row;
  no_identity.ID.reset();
  ExpectRefusals({
      {"a moved version", locker->LockEdit(ctx_, "draft-1", stale), &ErrRecordBusy},
      {"no owner", locker->LockEdit(ctx_, "", row), &ErrUnknown},
      {"unknown entity", locker->LockEdit(ctx_, "draft-1", unknown), &ErrUnknown},
      {"no identity", locker->LockEdit(ctx_, "draft-1", no_identity), &ErrUnknown},
  });
  // Succeeds right after four refusals, which shows that a refused attempt leaves no lock behind.
  ASSERT_TRUE(locker->LockEdit(ctx_, "draft-1", row));
  // The lock is not re-entrant: even "draft-1" cannot take it again. It also stops writes and
  // reservations from transactions that were begun without an edit owner.
  ExpectRefusals({
      {"locked again by its owner", locker->LockEdit(ctx_, "draft-1", row), &ErrRecordBusy},
      {"locked by another", locker->LockEdit(ctx_, "draft-2", row), &ErrRecordBusy},
      {"written by another session", Write([&](Tx& tx) {
         return tx.Update(ctx_, "items", id, 1, {{"NAME", Text("Bo")}});
       }),
       &ErrRecordBusy},
      {"reserved by another session", Write([&](Tx& tx) { return Reserve(ctx_, tx, "items", id); }),
       &ErrRecordBusy},
  });

  // The owner's own session reserves and writes the locked record.
  Context owned = WithEditOwner(ctx_, "draft-1");
  // The owner is taken from the context given to Begin. The calls below pass the plain ctx_ and
  // still count as the owner's.
  Result<std::unique_ptr<Tx>> tx = db_->Begin(owned, TxMode::Write, NextStamp());
  ASSERT_TRUE(tx);
  EXPECT_TRUE(NeedsReservations(**tx));
  // Neither refusal may end the transaction, because the real reservation, the update and the
  // commit follow in it.
  ExpectRefusals({
      {"reserve a missing row", Reserve(ctx_, **tx, "items", {value::NewInteger(999)}),
       &ErrNotFound},
      {"reserve in an unknown entity", Reserve(ctx_, **tx, "nope", id), &ErrUnknown},
  });
  ASSERT_TRUE(Reserve(ctx_, **tx, "items", id));
  ASSERT_TRUE((*tx)->Update(ctx_, "items", id, 1, {{"NAME", Text("Ann")}}));
  ASSERT_TRUE((*tx)->Commit());

  locker->ReleaseEdit("draft-1");
  record::Record current = *Read("items", id);
  // `row` still says version 1 while the update stored version 2, so the lock is refused although
  // nobody holds one. The freshly read record is accepted.
  EXPECT_FALSE(locker->LockEdit(ctx_, "draft-2", row)) << "the version moved on";
  ASSERT_TRUE(locker->LockEdit(ctx_, "draft-2", current));
  locker->ReleaseEdit("draft-2");
  // Once both owners have released, a session without an owner can write again, expecting version
  // 2. The empty map changes no field.
  EXPECT_TRUE(Write([&](Tx& t) { return t.Update(ctx_, "items", id, 2, {}); }));
}

// The counterpart of the shared case: the calls succeed but hold nobody back, so callers need not
// ask first which kind of store they have.
TEST_P(StoreTest, EditLocksDoNothingInAStoreWithoutReservations) {
  TY_CAPABILITY_OR_SKIP(EditLocker, locker, db_.get());
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  record::Record row = *Read("items", id);
  ASSERT_TRUE(locker->LockEdit(ctx_, "draft-1", row));
  // A second owner gets the lock that the shared store refuses with ErrRecordBusy.
  EXPECT_TRUE(locker->LockEdit(ctx_, "draft-2", row));
  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    EXPECT_FALSE(NeedsReservations(tx));
    // Reserve succeeds even though the transaction needs no reservations, and the update below
    // passes despite the two edit locks.
    TY_TRY(Reserve(ctx_, tx, "items", id));
    return tx.Update(ctx_, "items", id, 1, {});
  }));
  locker->ReleaseEdit("draft-1");
}

TEST_P(StoreTest, RecordMatcherEvaluatesAsItsKeyDoes) {
  record::ID id = InsertItem({{"NAME", Text("Bertha")}, {"QTY", value::NewInteger(3)}});
  // The record is soft-deleted first, so the match expected below also shows that the matcher does
  // not leave out deleted records.
  ASSERT_TRUE(Write([&](Tx& tx) { return tx.SoftDelete(ctx_, "items", id, 1); }));
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(RecordMatcher, matcher, tx->get());
  Filter prefix{.All = true,
                .Conditions = {{.Field = "NAME", .Op = "prefix", .Value = Text("ber")}}};

  // The key decides how text compares: "ber" is a prefix of "Bertha" under name_nocase but not
  // under name. Each value_or gives the opposite of the expected answer, so an error cannot pass
  // for a result.
  EXPECT_EQ(matcher->Matches(ctx_, "items", "name_nocase", id, prefix).value_or(false), true);
  EXPECT_EQ(matcher->Matches(ctx_, "items", "name", id, prefix).value_or(true), false);
  // A record that does not exist simply fails to match; it is not an error, unlike an unknown key
  // or entity.
  EXPECT_EQ(
      matcher->Matches(ctx_, "items", "name", {value::NewInteger(999)}, prefix).value_or(true),
      false);
  ExpectRefusals({
      {"unknown key", StatusOf(matcher->Matches(ctx_, "items", "nope", id, prefix)), &ErrUnknown},
      {"unknown entity", StatusOf(matcher->Matches(ctx_, "nope", "", id, prefix)), &ErrUnknown},
  });
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, RelatedSelectsKeepRowsByTheirParents) {
  ASSERT_TRUE(Write([&](Tx& tx) { return InsertLinedItems(ctx_, tx, ids_); }));
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(RelatedReader, related, tx->get());
  auto texts = [&](DeletedScope parents, DeletedScope rows) {
    return RelatedTexts(ctx_, *related, parents, rows);
  };
  // The two scopes apply independently, one to the item and one to the line. L1 is active under an
  // active item; L4 appears once deleted lines are admitted; L2 needs a scope that admits its
  // deleted item.
  EXPECT_THAT(texts(DeletedScope::ActiveOnly, DeletedScope::ActiveOnly), ElementsAre("L1"));
  EXPECT_THAT(texts(DeletedScope::ActiveOnly, DeletedScope::ActiveAndDeleted),
              ElementsAre("L1", "L4"));
  EXPECT_THAT(texts(DeletedScope::DeletedOnly, DeletedScope::ActiveAndDeleted), ElementsAre("L2"));
  EXPECT_THAT(texts(DeletedScope::ActiveAndDeleted, DeletedScope::ActiveAndDeleted),
              ElementsAre("L1", "L4", "L2"));

  store::Select lines{.Entity = "lines", .Key = "item", .From = Position::First, .Limit = 10};
  // A relation has to be named, as an empty one is refused like an unknown one. Parent scope 3
  // lies just past the last defined scope, 2.
  ExpectRefusals({
      {"no relation", StatusOf(related->SelectRelated(ctx_, {.Select = lines})), &ErrUnknown},
      {"unknown relation",
       StatusOf(related->SelectRelated(ctx_, {.Select = lines, .Relation = "nope"})), &ErrUnknown},
      {"parent scope 3",
       StatusOf(related->SelectRelated(
           ctx_, {.Select = lines, .Relation = "item_lines", .ParentDeleted = DeletedScope{3}})),
       &ErrUnknown},
  });
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, RelatedSelectsKeepTheRowsOwnStateUnderADeletedParent) {
  ASSERT_TRUE(Write([&](Tx& tx) { return InsertLinedItems(ctx_, tx, ids_); }));
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(RelatedReader, related, tx->get());
  // Soft-deleting an item does not delete its lines, so L2 still counts as active. L4 is left out
  // for its own deletion, whatever the scope of the parents.
  EXPECT_THAT(RelatedTexts(ctx_, *related, DeletedScope::DeletedOnly, DeletedScope::ActiveOnly),
              ElementsAre("L2"));
  EXPECT_THAT(
      RelatedTexts(ctx_, *related, DeletedScope::ActiveAndDeleted, DeletedScope::ActiveOnly),
      ElementsAre("L1", "L2"));
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, RelatedSelectsLeaveOutRowsWithoutAParent) {
  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    TY_TRY(InsertLinedItems(ctx_, tx, ids_));
    // StatusOf drops the new identity, since the callback returns only a status. No item has the
    // identity 999.
    return StatusOf(InsertLine(ctx_, tx, {value::NewInteger(999)}, 0, "orphan"));
  }));
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(RelatedReader, related, tx->get());
  // Even the widest parent scope asks for a parent that exists, so the orphan must be missing
  // under all three.
  for (DeletedScope parents :
       {DeletedScope::ActiveOnly, DeletedScope::DeletedOnly, DeletedScope::ActiveAndDeleted}) {
    SCOPED_TRACE(static_cast<int>(parents));
    EXPECT_THAT(RelatedTexts(ctx_, *related, parents, DeletedScope::ActiveAndDeleted),
                Not(Contains("orphan")));
  }
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, FileStatusCountsEveryRow) {
  InsertFive();
  // Ada is deleted to show that the count includes soft-deleted rows: it stays at 5.
  ASSERT_TRUE(Write([&](Tx& tx) { return tx.SoftDelete(ctx_, "items", ids_["Ada"], 1); }));
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx);
  TY_CAPABILITY_OR_SKIP(FileStatusReader, files, tx->get());

  // Without an identity there is no row to number, so Number is 0, yet the count is still given.
  Result<FileStatus> none = files->FileStatus(ctx_, "items", "ID", {});
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_EQ(none->Number, 0);
  EXPECT_EQ(none->Count, 5);
  // An empty order also gives the number 0, even for a row that exists, whereas an order other
  // than "ID" is refused below.
  Result<FileStatus> no_order = files->FileStatus(ctx_, "items", "", ids_["Eve"]);
  ASSERT_TRUE(no_order) << no_order.error().message();
  EXPECT_EQ(no_order->Number, 0);

  // Eve was the third item appended.
  Result<FileStatus> eve = files->FileStatus(ctx_, "items", "ID", ids_["Eve"]);
  ASSERT_TRUE(eve) << eve.error().message();
  EXPECT_EQ(eve->Number, 3);
  EXPECT_EQ(eve->Count, 5);
  EXPECT_EQ(files->FileStatus(ctx_, "items", "ID", {value::NewInteger(999)})->Number, 0);
  ExpectRefusals({
      {"another order", StatusOf(files->FileStatus(ctx_, "items", "NAME", ids_["Eve"])),
       &ErrUnknown},
      {"unknown entity", StatusOf(files->FileStatus(ctx_, "nope", "ID", {})), &ErrUnknown},
  });
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, TablesOverTheStore) {
  // The facade gets a function rather than a fixed stamp, so it can ask for a stamp whenever it
  // begins a transaction.
  std::unique_ptr<Tables> tables = NewTables(db_.get(), [&] { return NextStamp(); });
  Result<record::ID> id = tables->Insert(ctx_, "items", {{"NAME", Text("Ada")}});
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_EQ(tables->Get(ctx_, "items", *id)->Version, 1);
  ASSERT_TRUE(tables->Update(ctx_, "items", *id, 1, {{"NAME", Text("Ann")}}));
  EXPECT_EQ(tables->Next(ctx_, "test.counter").value_or(0), 42);
  EXPECT_EQ(tables->Next(ctx_, "test.counter").value_or(0), 43);

  // Inside a transaction of the facade, a single call on the same database
  // would wait for itself; it fails at once.
  Status nested;
  ASSERT_TRUE(tables->Transaction(ctx_, [&](const Context& ctx, Writer& writer) -> Status {
    // Uses the context handed to the callback. The error is kept aside rather than returned, so
    // that the outer transaction goes on and can commit.
    nested = StatusOf(tables->Get(ctx, "items", *id));
    return writer.Update(ctx, "items", *id, 2, {});
  }));
  ASSERT_FALSE(nested);
  EXPECT_TRUE(nested.error().Is(ErrNestedTransaction));

  // Rows read to the end end their snapshot, so the next call can begin.
  Result<std::unique_ptr<Rows>> rows = tables->Query(ctx_, "test.count", {});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE((*rows)->Next());
  // The insert above is the only one, so the count is 1.
  EXPECT_THAT((*rows)->Values(), ElementsAre(value::NewInteger(1)));
  EXPECT_FALSE((*rows)->Next());
  // The insert stored version 1, the update 2 and the update inside the transaction 3; the refused
  // nested read changed nothing.
  EXPECT_EQ(tables->Get(ctx_, "items", *id)->Version, 3);
}

TEST_P(StoreTest, JoinedTablesWorkInTheUnitsTransaction) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  std::unique_ptr<Tables> joined = JoinTables(**tx);
  // A failed ASSERT inside the helper returns only from the helper; this wrapper stops the test as
  // well.
  ASSERT_NO_FATAL_FAILURE(RenameAndFail(ctx_, *joined, id));
  // Reads through the joined tables before the commit, so it sees the unit's own uncommitted
  // write.
  ASSERT_TRUE(joined->Snapshot(ctx_, [&](const Context& ctx, Reader& reader) -> Status {
    TY_ASSIGN_OR_RETURN(record::Record row, reader.Get(ctx, "items", id));
    EXPECT_EQ(row.Values->at("NAME"), Text("Ann"));
    return {};
  }));
  // The unit decides: what the failed call wrote commits with it.
  ASSERT_TRUE((*tx)->Commit());
  EXPECT_EQ(Read("items", id)->Values->at("NAME"), Text("Ann"));
}

TEST_P(StoreTest, JoinedTablesRollBackWithTheUnit) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  // The temporary tables object lives until the helper has returned, and its end leaves the
  // transaction open for the rollback below.
  ASSERT_NO_FATAL_FAILURE(RenameAndFail(ctx_, *JoinTables(**tx), id));
  ASSERT_TRUE((*tx)->Rollback());
  // The rename went through the joined tables, yet the unit's rollback undoes it, so the name is
  // "Ada" again.
  EXPECT_EQ(Read("items", id)->Values->at("NAME"), Text("Ada"));
}

}  // namespace tessaly::store::storetest
