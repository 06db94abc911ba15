// Writes and versions, transactions and their lifecycle, sequences, named
// statements, opening and migrating.
#include <gmock/gmock.h>

#include <chrono>
#include <thread>

#include "tessaly/record/conflict.h"
#include "tessaly/store/storetest/storetest.h"
#include "tessaly/value/testing.h"

namespace tessaly::store::storetest {
namespace {

using ::testing::ElementsAre;

// A write transaction of `db` that inserted an item named `name` and
// committed.
Result<std::unique_ptr<Tx>> CommittedInsert(const Context& ctx, DB& db, const Stamp& stamp,
                                            std::string_view name) {
  // Hands back the handle after a successful commit, so the tests can call an ended transaction.
  // An error in any step returns early and no handle is given.
  TY_ASSIGN_OR_RETURN(std::unique_ptr<Tx> tx, db.Begin(ctx, TxMode::Write, stamp));
  TY_TRY(StatusOf(tx->Insert(ctx, "items", {{"NAME", Text(name)}})));
  TY_TRY(tx->Commit());
  return tx;
}

}  // namespace

TEST_P(StoreTest, WriteInsertGivesANewRecordAtVersionOne) {
  // The price 1.5 is given at scale 1 while PRICE has scale 2, so it must come back as 1.50, which
  // is 150 units.
  record::ID id = InsertItem({{"NAME", Text("Ada")}, {"PRICE", Decimal(15, 1)}});
  ASSERT_EQ(id.size(), 1u);
  // Taken before Read, which moves the clock: the insert ran at second 1, and the read will be at
  // second 2.
  Stamp stamp{.Actor = "ann", .Now = At(clock_)};

  Result<record::Record> row = Read("items", id);
  ASSERT_TRUE(row) << row.error().message();
  EXPECT_EQ(row->Entity, "items");
  EXPECT_THAT(*row->ID, ElementsAre(id.front()));
  EXPECT_EQ(row->Version, 1);
  EXPECT_EQ(row->UpdatedBy, stamp.Actor);
  EXPECT_EQ(row->UpdatedAt, stamp.Now);
  EXPECT_FALSE(row->DeletedAt);
  EXPECT_EQ(row->Values->at("NAME"), Text("Ada"));
  // A decimal is stored at its field's scale.
  EXPECT_EQ(row->Values->at("PRICE"), Decimal(150, 2));

  record::ID other = InsertItem({{"NAME", Text("Bea")}});
  EXPECT_FALSE(other == id);
}

TEST_P(StoreTest, WriteRefusesUnknownNamesAndKinds) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  // The calls run in the order listed, in one transaction, before ExpectRefusals looks at them. A
  // refusal must therefore leave the transaction usable, unlike a failed Exec, or a later case
  // would give the wrong error. The update of an unknown field passes the current version 1, so a
  // conflict cannot be the reason for its refusal. The malformed identity has two parts where
  // items has one key field.
  ExpectRefusals({
      {"unknown entity", StatusOf((*tx)->Insert(ctx_, "nope", {})), &ErrUnknown},
      {"unknown field", StatusOf((*tx)->Insert(ctx_, "items", {{"NOPE", Text("x")}})), &ErrUnknown},
      {"wrong kind", StatusOf((*tx)->Insert(ctx_, "items", {{"QTY", Text("x")}})), &value::ErrKind},
      {"update of an unknown field", (*tx)->Update(ctx_, "items", id, 1, {{"NOPE", Text("x")}}),
       &ErrUnknown},
      {"get of a missing record", StatusOf((*tx)->Get(ctx_, "items", {value::NewInteger(999)})),
       &ErrNotFound},
      {"get of a malformed identity",
       StatusOf((*tx)->Get(ctx_, "items", {value::NewInteger(1), value::NewInteger(2)})),
       &ErrUnknown},
      {"update of a missing record", (*tx)->Update(ctx_, "items", {value::NewInteger(999)}, 1, {}),
       &ErrNotFound},
      {"soft delete of a missing record",
       (*tx)->SoftDelete(ctx_, "items", {value::NewInteger(999)}, 1), &ErrNotFound},
  });
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, WriteRefusesAnIdentityOfAnotherKind) {
  InsertItem({{"NAME", Text("Ada")}});
  // ID is an integer key, so the text "1" must be refused as malformed, not converted and not
  // reported as a missing record.
  Result<record::Record> row = Read("items", {Text("1")});
  ASSERT_FALSE(row);
  EXPECT_TRUE(row.error().Is(ErrUnknown)) << row.error().message();
}

TEST_P(StoreTest, WriteVersionsMoveByOneAndConflictsNameTheChanger) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}, {"QTY", value::NewInteger(1)}});
  // Passes versions 1, 2 and 3 and leaves the item at version 4 with QTY 4.
  for (std::int64_t version = 1; version < 4; ++version) {
    ASSERT_TRUE(Write([&](Tx& tx) {
      return tx.Update(ctx_, "items", id, version, {{"QTY", value::NewInteger(version + 1)}});
    }));
  }
  // The clock stands at 4 here, after one insert and three updates. The next Write runs at second
  // 5, hence the one second added when the conflict is checked.
  Instant changed_at = At(clock_);
  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    Result<record::Record> before = tx.Get(ctx_, "items", id);
    EXPECT_EQ(before->Version, 4);
    TY_TRY(tx.Update(ctx_, "items", id, 4, {{"NAME", Text("Ann")}}));
    // The transaction reads its own write.
    Result<record::Record> after = tx.Get(ctx_, "items", id);
    EXPECT_EQ(after->Version, 5);
    EXPECT_EQ(after->Values->at("NAME"), Text("Ann"));
    EXPECT_EQ(after->Values->at("QTY"), value::NewInteger(4));
    return {};
  }));

  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    // Version 4 was replaced by 5 in the transaction before, so this must fail with a conflict
    // that describes that change. The function still returns success, so the commit must work: a
    // conflict does not end the transaction.
    Status stale = tx.Update(ctx_, "items", id, 4, {{"NAME", Text("Bob")}});
    EXPECT_FALSE(stale);
    const record::Conflict* conflict = stale ? nullptr : stale.error().As<record::Conflict>();
    EXPECT_NE(conflict, nullptr);
    if (conflict != nullptr) {
      EXPECT_EQ(conflict->Entity, "items");
      EXPECT_THAT(conflict->ID, ElementsAre(id.front()));
      EXPECT_EQ(conflict->Expected, 4);
      EXPECT_EQ(conflict->Found, 5);
      EXPECT_EQ(conflict->ChangedBy, "ann");
      EXPECT_EQ(conflict->ChangedAt, changed_at + std::chrono::seconds{1});
    }
    return {};
  }));
  EXPECT_EQ(Read("items", id)->Values->at("NAME"), Text("Ann"));
}

TEST_P(StoreTest, WriteAnEmptyUpdateStillMovesVersionAndStamps) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  Stamp stamp = NextStamp("bob");
  // Calls db_->Begin directly because the fixture's Begin stamps with the default actor, ann.
  Result<std::unique_ptr<Tx>> tx = db_->Begin(ctx_, TxMode::Write, stamp);
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Update(ctx_, "items", id, 1, {}));
  ASSERT_TRUE((*tx)->Commit());

  Result<record::Record> row = Read("items", id);
  EXPECT_EQ(row->Version, 2);
  EXPECT_EQ(row->UpdatedBy, "bob");
  EXPECT_EQ(row->UpdatedAt, stamp.Now);
  EXPECT_EQ(row->Values->at("NAME"), Text("Ada"));
}

TEST_P(StoreTest, WriteSoftDeleteAndRestore) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  // Version 1 is the current one, so the refusal comes from the item not being deleted.
  Status restore_active = Write([&](Tx& tx) { return tx.Restore(ctx_, "items", id, 1); });
  ASSERT_FALSE(restore_active);
  EXPECT_TRUE(restore_active.error().Is(ErrNotFound));

  ASSERT_TRUE(Write([&](Tx& tx) { return tx.SoftDelete(ctx_, "items", id, 1); }));
  // Must be taken before the Read below moves the clock.
  Instant deleted_at = At(clock_);
  Result<record::Record> deleted = Read("items", id);
  ASSERT_TRUE(deleted) << "a deleted record is still found";
  EXPECT_EQ(deleted->DeletedAt, deleted_at);
  EXPECT_EQ(deleted->Version, 2);

  // The version is the current one, so this fails because the item is already deleted. The refusal
  // leaves version 2 in place, which the restore then passes to reach 3.
  Status twice = Write([&](Tx& tx) { return tx.SoftDelete(ctx_, "items", id, 2); });
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().Is(ErrNotFound));

  ASSERT_TRUE(Write([&](Tx& tx) { return tx.Restore(ctx_, "items", id, 2); }));
  Result<record::Record> restored = Read("items", id);
  EXPECT_FALSE(restored->DeletedAt);
  EXPECT_EQ(restored->Version, 3);
}

TEST_P(StoreTest, WriteAUniqueKeyRefusesADuplicate) {
  InsertItem({{"NAME", Text("Ada")}, {"CODE", Text("A1")}});
  record::ID bea = InsertItem({{"NAME", Text("Bea")}, {"CODE", Text("B1")}});
  // Two items without a CODE are both accepted, so an absent code does not count as a duplicate.
  InsertItem({{"NAME", Text("no code")}});
  InsertItem({{"NAME", Text("no code either")}});

  Status insert = Write([&](Tx& tx) {
    return StatusOf(tx.Insert(ctx_, "items", {{"NAME", Text("Cy")}, {"CODE", Text("A1")}}));
  });
  ASSERT_FALSE(insert);
  EXPECT_TRUE(insert.error().Is(ErrUnique)) << insert.error().message();

  Status update = Write([&](Tx& tx) {
    return tx.Update(ctx_, "items", bea, 1, {{"CODE", Text("A1")}});
  });
  ASSERT_FALSE(update);
  EXPECT_TRUE(update.error().Is(ErrUnique)) << update.error().message();
  // Passing version 1 again shows that the refused update did not move Bea's version.
  EXPECT_TRUE(Write([&](Tx& tx) { return tx.Update(ctx_, "items", bea, 1, {}); }));
}

TEST_P(StoreTest, WriteRollbackForgetsAndCommitPublishes) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  Result<record::ID> added = (*tx)->Insert(ctx_, "items", {{"NAME", Text("Bea")}});
  ASSERT_TRUE(added);
  ASSERT_TRUE((*tx)->Update(ctx_, "items", id, 1, {{"NAME", Text("Ann")}}));
  // Read inside the transaction, so the uncommitted rename and insert must both show.
  EXPECT_THAT(Names(*SelectAll(ctx_, **tx, {.Entity = "items", .Key = "name", .Limit = 5})),
              ElementsAre("Ann", "Bea"));
  ASSERT_TRUE((*tx)->Rollback());

  Result<record::Record> after = Read("items", id);
  EXPECT_EQ(after->Version, 1);
  EXPECT_EQ(after->Values->at("NAME"), Text("Ada"));
  EXPECT_TRUE(Read("items", *added).error().Is(ErrNotFound));
}

TEST_P(StoreTest, WriteAReadSnapshotRefusesEveryWrite) {
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx);
  Tx& snapshot = **tx;
  // The arguments name an existing item at its current version, so a bad argument cannot hide the
  // expected ErrReadOnly. Restore shows that the mode is checked first: in a write transaction an
  // item that is not deleted gives ErrNotFound.
  std::vector<std::pair<std::string, Status>> writes = {
      {"Insert", StatusOf(snapshot.Insert(ctx_, "items", {{"NAME", Text("x")}}))},
      {"Update", snapshot.Update(ctx_, "items", id, 1, {})},
      {"SoftDelete", snapshot.SoftDelete(ctx_, "items", id, 1)},
      {"Restore", snapshot.Restore(ctx_, "items", id, 1)},
      {"HardDelete", snapshot.HardDelete(ctx_, "items", id, 1)},
      {"Next", StatusOf(snapshot.Next(ctx_, "test.counter"))},
      {"Exec", StatusOf(snapshot.Exec(ctx_, "test.rename", {id.front(), Text("Bo")}))},
  };
  for (const auto& [name, status] : writes) {
    SCOPED_TRACE(name);
    ASSERT_FALSE(status);
    EXPECT_TRUE(status.error().Is(ErrReadOnly)) << status.error().message();
  }
  EXPECT_TRUE(snapshot.Get(ctx_, "items", id));
  (void)snapshot.Rollback();
  EXPECT_EQ(Read("items", id)->Version, 1);
}

TEST_P(StoreTest, WriteAnEndedTransactionRefusesEverything) {
  Result<std::unique_ptr<Tx>> tx = CommittedInsert(ctx_, *db_, NextStamp(), "Ada");
  ASSERT_TRUE(tx) << tx.error().message();
  // A second commit must fail, as must writing and reading. The names are then read in a new
  // transaction, where the first insert stands and Bea is absent.
  EXPECT_FALSE((*tx)->Commit());
  EXPECT_FALSE((*tx)->Insert(ctx_, "items", {{"NAME", Text("Bea")}}));
  EXPECT_FALSE((*tx)->Select(ctx_, {.Entity = "items", .Key = "name", .Limit = 1}));
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 5}), ElementsAre("Ada"));
}

TEST_P(StoreTest, WriteAnEndedTransactionStillRollsBack) {
  Result<std::unique_ptr<Tx>> tx = CommittedInsert(ctx_, *db_, NextStamp(), "Ada");
  ASSERT_TRUE(tx) << tx.error().message();
  // Rollback after a commit succeeds, even twice, and undoes nothing, so cleanup code can call it
  // without knowing how the transaction ended.
  EXPECT_TRUE((*tx)->Rollback());
  EXPECT_TRUE((*tx)->Rollback());
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 5}), ElementsAre("Ada"));
}

TEST_P(StoreTest, SequencesBelongToTheTransaction) {
  auto next = [&](Tx& tx) { return tx.Next(ctx_, "test.counter"); };
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  // The counter starts at 41. value_or(0) turns a failed call into a mismatch instead of reading a
  // value that is not there.
  EXPECT_EQ(next(**tx).value_or(0), 42);
  EXPECT_EQ(next(**tx).value_or(0), 43);
  ASSERT_TRUE((*tx)->Rollback());

  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    // It is 42 again because the rollback gave back both numbers. This time the commit keeps it,
    // so the next transaction gets 43.
    EXPECT_EQ(next(tx).value_or(0), 42);
    return {};
  }));
  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    EXPECT_EQ(next(tx).value_or(0), 43);
    // This refusal and the overflow below happen inside a Write that must commit, so a failed Next
    // does not end the transaction.
    Result<std::int64_t> unknown = tx.Next(ctx_, "test.nope");
    EXPECT_TRUE(!unknown && unknown.error().Is(ErrUnknown));
    Result<std::int64_t> full = tx.Next(ctx_, "test.full");
    EXPECT_TRUE(!full && full.error().Is(value::ErrOverflow));
    return {};
  }));
}

TEST_P(StoreTest, StatementsRunByNameAndForm) {
  InsertFive();
  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    Result<std::int64_t> count = tx.Exec(ctx_, "test.rename", {ids_["Cy"].front(), Text("Cyd")});
    EXPECT_EQ(count.value_or(0), 1);
    return StatusOf(count);
  }));

  // InSnapshot needs a value type; the bool carries no information, and the assertion tests
  // whether the function succeeded.
  ASSERT_TRUE(InSnapshot<bool>([&](Tx& tx) -> Result<bool> {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<Rows> rows, tx.Query(ctx_, "test.prices", {}));
    std::vector<std::string> names;
    while (rows->Next()) {
      std::vector<value::Value> values = rows->Values();
      EXPECT_EQ(values.size(), 2u);
      names.push_back(values[0].String());
      EXPECT_EQ(values[1].Kind(), value::Decimal);
    }
    EXPECT_TRUE(rows->Err());
    EXPECT_TRUE(rows->Close());
    EXPECT_TRUE(rows->Close());
    EXPECT_THAT(names, ElementsAre("Ada", "Bea", "Cyd", "Dot", "Eve"));
    return true;
  }));

  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  // The name alone is not enough: a statement declared with Writes runs through Exec and the
  // others through Query, and the wrong form is refused like an unknown name.
  ExpectRefusals({
      {"query of a writing statement", StatusOf((*tx)->Query(ctx_, "test.rename", {})),
       &ErrUnknown},
      {"exec of a reading statement", StatusOf((*tx)->Exec(ctx_, "test.count", {})), &ErrUnknown},
      {"unknown query", StatusOf((*tx)->Query(ctx_, "test.nope", {})), &ErrUnknown},
      {"unknown exec", StatusOf((*tx)->Exec(ctx_, "test.nope", {})), &ErrUnknown},
  });
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, StatementsAFailedExecFailsTheTransaction) {
  InsertFive();
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  Result<std::int64_t> broken = (*tx)->Exec(ctx_, "test.broken", {});
  ASSERT_FALSE(broken);

  // This update would be valid otherwise, as Ada is at version 1. It must return an error that
  // matches the one Exec gave, so the transaction has to remember that failure.
  Status later = (*tx)->Update(ctx_, "items", ids_["Ada"], 1, {});
  ASSERT_FALSE(later);
  EXPECT_TRUE(later.error().Is(broken.error())) << later.error().message();
  EXPECT_FALSE((*tx)->Commit());
  (void)(*tx)->Rollback();
}

TEST_P(StoreTest, StatementsAFailedExecLeavesNothingBehind) {
  InsertFive();
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  ASSERT_FALSE((*tx)->Exec(ctx_, "test.broken", {}));
  // The body inserted "half done" before failing. The commit is tried as well, so neither the
  // failed statement nor the commit may leave that sixth name behind.
  EXPECT_FALSE((*tx)->Commit());
  (void)(*tx)->Rollback();

  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 10}),
              ElementsAre("Ada", "Bea", "Cy", "Dot", "Eve"));
  EXPECT_EQ(Read("items", ids_["Ada"])->Version, 1);
}

TEST_P(StoreTest, StatementsRowsEndWithTheirTransaction) {
  InsertFive();
  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(tx);
  Result<std::unique_ptr<Rows>> rows = (*tx)->Query(ctx_, "test.count", {});
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_TRUE((*rows)->Next());
  EXPECT_THAT((*rows)->Values(), ElementsAre(value::NewInteger(5)));
  (void)(*tx)->Rollback();
  // The rows object outlives the transaction here; Next must answer false and Close must remain
  // callable.
  EXPECT_FALSE((*rows)->Next());
  (void)(*rows)->Close();
}

TEST_P(StoreTest, OpenRefusesAStatementWithUnsoundResults) {
  driver_ = subject_->NewDriver(DefaultSettings());
  std::vector<Statement> statements = Statements();
  // Writes and Results contradict each other: Exec returns a count and has no place for columns.
  statements.push_back({.Name = "test.rename2", .Writes = true, .Results = {{value::Integer}}});
  Result<std::unique_ptr<DB>> db = driver_->Open(ctx_, {}, Dictionary(), statements);
  ASSERT_FALSE(db);
  // The whole text is compared, so a refusal for another reason does not pass and drivers must
  // agree on the wording.
  EXPECT_EQ(db.error().message(), "store: statement test.rename2: Exec does not return columns");
}

TEST_P(StoreTest, OpenServesTransactionsOnlyAfterMigrations) {
  Result<std::unique_ptr<DB>> db = Open(DefaultSettings());
  ASSERT_TRUE(db) << db.error().message();
  // The -1 stands for a failed call, so it cannot be mistaken for version 0, where no migration
  // has run.
  EXPECT_EQ((*db)->Migrator().Current(ctx_).value_or(-1), 0);
  EXPECT_FALSE((*db)->Begin(ctx_, TxMode::ReadSnapshot, NextStamp()));

  std::vector<Migration> migrations = {
      {.Version = 1,
       .Name = "first item",
       .Up = [](const Context& ctx, Writer& writer) -> Status {
         return StatusOf(writer.Insert(ctx, "items", {{"NAME", Text("seeded")}}));
       }},
  };
  Status applied = (*db)->Migrator().Apply(ctx_, migrations);
  // A driver may refuse to run migrations with ErrReadOnly; the empty list must then still open
  // the database for transactions.
  if (!applied && applied.error().Is(ErrReadOnly)) {
    ASSERT_TRUE((*db)->Migrator().Apply(ctx_, {}));
  } else {
    ASSERT_TRUE(applied) << applied.error().message();
    EXPECT_EQ((*db)->Migrator().Current(ctx_).value_or(-1), 1);
    // Applying again runs nothing.
    ASSERT_TRUE((*db)->Migrator().Apply(ctx_, migrations));
  }
  Result<std::unique_ptr<Tx>> tx = (*db)->Begin(ctx_, TxMode::ReadSnapshot, NextStamp());
  ASSERT_TRUE(tx) << tx.error().message();
  // The outcome of the first Apply is still held in applied. One seeded item, not two, shows that
  // the second Apply did not run the migration again.
  if (applied) {
    EXPECT_THAT(Names(*SelectAll(ctx_, **tx, {.Entity = "items", .Key = "name", .Limit = 5})),
                ElementsAre("seeded"));
  }
  (void)(*tx)->Rollback();
  ASSERT_TRUE((*db)->Close());
  EXPECT_FALSE((*db)->Begin(ctx_, TxMode::ReadSnapshot, NextStamp()));
}

TEST_P(StoreTest, BeginASecondTransactionWaitsOrIsRefused) {
  Result<std::unique_ptr<Tx>> first = Begin(TxMode::Write);
  ASSERT_TRUE(first);

  // A second Begin while the first is active ends when its context does.
  Status timed_out;
  // Begin waits on a thread of its own, apart from the one that holds the first transaction. The
  // empty stamp keeps the thread from touching clock_, and join comes before timed_out is read, so
  // the two threads do not use it at once.
  std::thread waiter([&] {
    auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(50));
    timed_out = StatusOf(db_->Begin(ctx, TxMode::ReadSnapshot, {}));
    cancel();
  });
  waiter.join();
  ASSERT_FALSE(timed_out);
  // Two answers are allowed: the driver waits until the 50 milliseconds are over, or it refuses
  // with ErrMaintenance.
  EXPECT_TRUE(timed_out.error().Is(ErrDeadlineExceeded) || timed_out.error().Is(ErrMaintenance))
      << timed_out.error().message();

  auto [canceled, cancel] = WithCancel(Context::Background());
  // Canceled before Begin is called. This context has no deadline, so a driver that ignored the
  // cancellation could wait for the first transaction without end.
  cancel();
  Result<std::unique_ptr<Tx>> refused = db_->Begin(canceled, TxMode::ReadSnapshot, {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrCanceled) || refused.error().Is(ErrMaintenance))
      << refused.error().message();

  ASSERT_TRUE((*first)->Commit());
  Result<std::unique_ptr<Tx>> next = Begin(TxMode::ReadSnapshot);
  ASSERT_TRUE(next) << next.error().message();
  (void)(*next)->Rollback();
}

}  // namespace tessaly::store::storetest
