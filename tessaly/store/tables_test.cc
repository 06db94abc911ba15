/*
 * Checks both forms of the facade against spies that count calls and fail on demand. A spy
 * database hands its log and its faults by reference to the transactions it begins, and these hand
 * them on to their rows, so a test sets faults first, makes calls, and then reads the counts. The
 * fixture's tests use the database form with a counting stamp function. The joined form is tested
 * last, over a spy transaction built directly, with no database behind it.
 */
#include "tessaly/store/tables.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tessaly/store/capabilities.h"

namespace tessaly::store {
namespace {

using ::testing::ElementsAre;

// The error of a result, without its value.
template <class T>
Status statusOf(const Result<T>& result) {
  if (!result) return std::unexpected(result.error());
  return {};
}

// What a spy database saw: every begin, commit and rollback, and every
// operation run in its transactions.
struct Log {
  // Attempts, not successes: a begin that is told to fail is still entered here and in stamps.
  std::vector<TxMode> begins;
  std::vector<Stamp> stamps;
  int commits = 0;
  int rollbacks = 0;
  int reserves = 0;
  std::vector<std::string> calls;
  // Counts every Close that reaches the inner rows, so closing them twice would show up as 2.
  int rows_closed = 0;
};

// Failures a spy database injects.
struct Faults {
  // An empty optional means the step succeeds. The spies hold this struct by reference and look at
  // it on each call, so a fault set or reset later also applies to transactions already open.
  std::optional<Error> begin;
  std::optional<Error> commit;
  std::optional<Error> rollback;
  std::optional<Error> query;
  std::optional<Error> rows_close;
  std::optional<Error> rows_err;
};

// Rows that count down. With a count of 2, Next gives true twice, with Values giving 1 and then 0,
// and the third Next gives false.
class spyRows : public Rows {
 public:
  spyRows(Log& log, const Faults& faults, int count) : log_(log), faults_(faults), left_(count) {}

  bool Next() override {
    if (left_ == 0) return false;
    --left_;
    return true;
  }
  std::vector<value::Value> Values() const override { return {value::NewInteger(left_)}; }
  Status Err() const override {
    // The error appears once the countdown reaches 0, so the Next that gives false is followed by
    // a failing Err, as when a read breaks off.
    if (left_ == 0 && faults_.rows_err) return std::unexpected(*faults_.rows_err);
    return {};
  }
  Status Close() override {
    ++log_.rows_closed;
    if (faults_.rows_close) return std::unexpected(*faults_.rows_close);
    return {};
  }

 private:
  Log& log_;
  const Faults& faults_;
  int left_;
};

// A transaction that records what it is asked and offers a capability, so
// that tests can see whether a view hides it.
class spyTx : public Tx, public RecordReserver {
 public:
  spyTx(Log& log, const Faults& faults) : log_(log), faults_(faults) {}

  Result<record::Record> Get(const Context&, std::string_view entity, const record::ID&) override {
    log_.calls.push_back("Get");
    // Echoes the entity asked for, with a fixed version, so a test can call Get without setting up
    // any data.
    return record::Record{.Entity = std::string(entity), .Version = 3};
  }
  Result<std::unique_ptr<Rows>> Query(const Context&, std::string_view,
                                      const std::vector<value::Value>&) override {
    log_.calls.push_back("Query");
    if (faults_.query) return std::unexpected(*faults_.query);
    // Two rows, the number that the reading loops in the tests expect to see.
    return std::make_unique<spyRows>(log_, faults_, 2);
  }
  Result<Page> Select(const Context&, const store::Select&) override {
    log_.calls.push_back("Select");
    return Page{.HasNext = true};
  }
  Result<record::ID> Insert(const Context&, std::string_view, const record::ValueMap&) override {
    log_.calls.push_back("Insert");
    return record::ID{value::NewInteger(7)};
  }
  Status Update(const Context&, std::string_view, const record::ID&, std::int64_t,
                const record::ValueMap&) override {
    log_.calls.push_back("Update");
    return {};
  }
  Status SoftDelete(const Context&, std::string_view, const record::ID&, std::int64_t) override {
    log_.calls.push_back("SoftDelete");
    return {};
  }
  Status Restore(const Context&, std::string_view, const record::ID&, std::int64_t) override {
    log_.calls.push_back("Restore");
    return {};
  }
  Status HardDelete(const Context&, std::string_view, const record::ID&, std::int64_t) override {
    log_.calls.push_back("HardDelete");
    // The one operation that fails without any fault being set. It gives the tests a failing write
    // to send through the single-call path.
    return std::unexpected(Error::New("spy: hard delete refused"));
  }
  Result<std::int64_t> Next(const Context&, std::string_view) override {
    log_.calls.push_back("Next");
    return 41;
  }
  Result<std::int64_t> Exec(const Context&, std::string_view,
                            const std::vector<value::Value>&) override {
    log_.calls.push_back("Exec");
    return 2;
  }
  Status Commit() override {
    // Counted before the fault is looked at, so a failed commit counts as well. Rollback does the
    // same.
    ++log_.commits;
    if (faults_.commit) return std::unexpected(*faults_.commit);
    return {};
  }
  Status Rollback() override {
    ++log_.rollbacks;
    if (faults_.rollback) return std::unexpected(*faults_.rollback);
    return {};
  }
  Status ReserveRecord(const Context&, std::string_view, const record::ID&) override {
    // A reservation would succeed and be counted, so a count of 0 in a test means that the call
    // never got here.
    ++log_.reserves;
    return {};
  }

 private:
  Log& log_;
  const Faults& faults_;
};

// Owns the log and faults its transactions refer to, so it must outlive them. Both are public for
// the tests to set and read.
class spyDB : public DB {
 public:
  // The facade has no use for these three, so a call to one of them ends the test program instead
  // of passing unnoticed.
  store::Backup& Backup() override { std::abort(); }
  store::Inspector& Inspector() override { std::abort(); }
  store::Migrator& Migrator() override { std::abort(); }
  Status Close() override { return {}; }

  Result<std::unique_ptr<Tx>> Begin(const Context&, TxMode mode, const Stamp& stamp) override {
    // Recorded before the fault is looked at, so tests can tell a begin that failed from one that
    // was never tried.
    log.begins.push_back(mode);
    log.stamps.push_back(stamp);
    if (faults.begin) return std::unexpected(*faults.begin);
    return std::make_unique<spyTx>(log, faults);
  }

  Log log;
  Faults faults;
};

class TablesTest : public ::testing::Test {
 protected:
  Stamp nextStamp() {
    // Counted up first, so the first stamp carries second 1, and stamps_ equals the number of
    // stamps handed out so far.
    ++stamps_;
    return Stamp{.Actor = "ann", .Now = Instant{std::chrono::seconds{stamps_}}};
  }

  Context ctx_ = Context::Background();
  spyDB db_;
  int stamps_ = 0;
  // Declared last, since it takes the address of db_ and its stamp function uses stamps_. Being
  // destroyed first, it never outlives either.
  std::unique_ptr<Tables> tables_ = NewTables(&db_, [this] { return nextStamp(); });
};

TEST_F(TablesTest, SnapshotRollsBackAndKeepsTheFunctionsError) {
  Error failure = Error::New("function failed");
  // Makes each rollback fail, so the test also shows that this error neither spoils a good result
  // nor hides the function's own.
  db_.faults.rollback = Error::New("rollback failed");

  Status ok = tables_->Snapshot(ctx_, [](const Context&, Reader&) -> Status { return {}; });
  Status failed = tables_->Snapshot(
      ctx_, [&](const Context&, Reader&) -> Status { return std::unexpected(failure); });

  EXPECT_TRUE(ok);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(failure));
  EXPECT_EQ(failed.error().message(), "function failed");
  EXPECT_THAT(db_.log.begins, ElementsAre(TxMode::ReadSnapshot, TxMode::ReadSnapshot));
  EXPECT_EQ(db_.log.commits, 0);
  // One rollback for each of the two calls, whether the function succeeded or failed.
  EXPECT_EQ(db_.log.rollbacks, 2);
}

TEST_F(TablesTest, TransactionCommitsOnceOnSuccessAndNeverOnFailure) {
  Error failure = Error::New("function failed");

  Status failed = tables_->Transaction(
      ctx_, [&](const Context&, Writer&) -> Status { return std::unexpected(failure); });
  ASSERT_FALSE(failed);
  // The same error must come back, not merely some failure, which is why it is compared with Is.
  EXPECT_TRUE(failed.error().Is(failure));
  EXPECT_EQ(db_.log.commits, 0);
  EXPECT_EQ(db_.log.rollbacks, 1);

  Status ok = tables_->Transaction(ctx_, [](const Context&, Writer&) -> Status { return {}; });
  EXPECT_TRUE(ok);
  EXPECT_EQ(db_.log.commits, 1);
  // The rollback after a commit changes nothing; it is issued all the same.
  EXPECT_EQ(db_.log.rollbacks, 2);
  EXPECT_THAT(db_.log.begins, ElementsAre(TxMode::Write, TxMode::Write));
}

TEST_F(TablesTest, TransactionGivesTheCommitsError) {
  Error commit = Error::New("commit failed");
  db_.faults.commit = commit;
  // With both steps failing, only the commit's error may surface; the rollback issued after it
  // must not replace it.
  db_.faults.rollback = Error::New("rollback failed");

  Status result = tables_->Transaction(ctx_, [](const Context&, Writer&) -> Status { return {}; });

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(commit));
}

TEST_F(TablesTest, InsertWithAFailedCommitGivesNoIdentity) {
  // The spy's Insert still succeeds and gives identity 7, so it is the commit alone that must keep
  // the identity from the caller.
  db_.faults.commit = Error::New("commit failed");
  Result<record::ID> id = tables_->Insert(ctx_, "orders", {});
  ASSERT_FALSE(id);
  EXPECT_EQ(id.error().message(), "commit failed");

  // The same facade works again after a failure, because the second Insert begins a new
  // transaction.
  db_.faults.commit.reset();
  id = tables_->Insert(ctx_, "orders", {});
  ASSERT_TRUE(id);
  EXPECT_EQ(*id, record::ID{value::NewInteger(7)});
}

TEST_F(TablesTest, ABeginFailureIsReturnedAndRunsNothing) {
  Error busy = Errorf("{}: busy", ErrMaintenance);
  db_.faults.begin = busy;
  bool called = false;

  Status result = tables_->Transaction(ctx_, [&](const Context&, Writer&) -> Status {
    called = true;
    return {};
  });

  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().Is(busy));
  EXPECT_FALSE(called);
  // No transaction came into being, so there is none to roll back.
  EXPECT_EQ(db_.log.rollbacks, 0);
}

TEST_F(TablesTest, EachSingleCallIsOneTransactionWithAFreshStamp) {
  record::ID id{value::NewInteger(1)};
  // One row per single call: the name the spy logs, the mode it must begin in, and a run that
  // gives true on success. Query is left out because its snapshot outlives the call, and
  // HardDelete because the spy refuses it.
  struct Case {
    std::string call;
    TxMode mode;
    std::function<bool(Tables&)> run;
  };
  Context ctx = ctx_;
  std::vector<Case> cases = {
      {"Get", TxMode::ReadSnapshot,
       [&](Tables& t) { return t.Get(ctx, "orders", id).has_value(); }},
      {"Select", TxMode::ReadSnapshot,
       [&](Tables& t) { return t.Select(ctx, {.Entity = "orders"}).has_value(); }},
      {"Insert", TxMode::Write, [&](Tables& t) { return t.Insert(ctx, "orders", {}).has_value(); }},
      {"Update", TxMode::Write,
       [&](Tables& t) { return t.Update(ctx, "orders", id, 1, {}).has_value(); }},
      {"SoftDelete", TxMode::Write,
       [&](Tables& t) { return t.SoftDelete(ctx, "orders", id, 1).has_value(); }},
      {"Restore", TxMode::Write,
       [&](Tables& t) { return t.Restore(ctx, "orders", id, 1).has_value(); }},
      {"Next", TxMode::Write, [&](Tables& t) { return t.Next(ctx, "seq").value_or(0) == 41; }},
      {"Exec", TxMode::Write, [&](Tables& t) { return t.Exec(ctx, "x", {}).value_or(0) == 2; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    // A fresh log for each case lets the checks below ask for exact counts. stamps_ belongs to the
    // fixture and keeps counting.
    db_.log = Log{};
    EXPECT_TRUE(c.run(*tables_));
    EXPECT_THAT(db_.log.calls, ElementsAre(c.call));
    EXPECT_THAT(db_.log.begins, ElementsAre(c.mode));
    EXPECT_EQ(db_.log.commits, c.mode == TxMode::Write ? 1 : 0);
    // One in both modes: a read ends by rollback, and a write issues one after its commit.
    EXPECT_EQ(db_.log.rollbacks, 1);
  }

  // A failed write is rolled back and never committed.
  db_.log = Log{};
  Status refused = tables_->HardDelete(ctx_, "orders", id, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "spy: hard delete refused");
  EXPECT_EQ(db_.log.commits, 0);
  EXPECT_EQ(db_.log.rollbacks, 1);

  // Every transaction asked for its own stamp.
  EXPECT_EQ(db_.log.stamps.size(), 1u);
  // Eight cases and the refused HardDelete make nine stamps. The log holds only one, as it was
  // last reset just before HardDelete.
  EXPECT_EQ(stamps_, static_cast<int>(cases.size()) + 1);
}

TEST_F(TablesTest, QueryRowsEndTheirSnapshotWhenReadToTheEnd) {
  // The loop reads to the end without seeing this error, since Next gives only a bool. It must
  // still be there when Close is called.
  db_.faults.rollback = Error::New("rollback failed");
  Result<std::unique_ptr<Rows>> rows = tables_->Query(ctx_, "q", {});
  ASSERT_TRUE(rows);
  // The snapshot has to stay open after Query returns, or the rows would have nothing to read
  // from.
  EXPECT_EQ(db_.log.rollbacks, 0);

  int seen = 0;
  while ((*rows)->Next()) {
    EXPECT_EQ((*rows)->Values().size(), 1u);
    ++seen;
  }
  EXPECT_EQ(seen, 2);
  // The third Next, the one that gave false, closed the inner rows and rolled back with no call to
  // Close.
  EXPECT_EQ(db_.log.rollbacks, 1);
  EXPECT_EQ(db_.log.rows_closed, 1);
  EXPECT_FALSE((*rows)->Next());

  // Close gives the result of the close that ended the rows, and does
  // nothing more.
  Status first = (*rows)->Close();
  Status again = (*rows)->Close();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message(), "rollback failed");
  ASSERT_FALSE(again);
  // Both calls hand out the stored result, so a caller who closes late or twice still learns of
  // the failed rollback.
  EXPECT_TRUE(again.error().Is(first.error()));
  EXPECT_EQ(db_.log.rollbacks, 1);
  EXPECT_EQ(db_.log.rows_closed, 1);
}

TEST_F(TablesTest, QueryRowsCloseJoinsTheirErrors) {
  Error rows_err = Error::New("rows failed");
  Error close_err = Error::New("close failed");
  Error rollback_err = Error::New("rollback failed");
  // Three faults at three steps: the error of the rows is recorded by the last Next, and the other
  // two arise in the Close that Next then calls.
  db_.faults.rows_err = rows_err;
  db_.faults.rows_close = close_err;
  db_.faults.rollback = rollback_err;

  Result<std::unique_ptr<Rows>> rows = tables_->Query(ctx_, "q", {});
  ASSERT_TRUE(rows);
  while ((*rows)->Next()) {
  }
  Status err = (*rows)->Err();
  ASSERT_FALSE(err);
  // Err gives the error that stopped the reading. The failures of closing and rolling back are
  // left to Close.
  EXPECT_TRUE(err.error().Is(rows_err));

  Status closed = (*rows)->Close();
  ASSERT_FALSE(closed);
  // Is finds each part of a joined error, so all three checks must hold on the one result.
  EXPECT_TRUE(closed.error().Is(rows_err));
  EXPECT_TRUE(closed.error().Is(close_err));
  EXPECT_TRUE(closed.error().Is(rollback_err));
}

TEST_F(TablesTest, ClosingQueryRowsEarlyEndsTheSnapshot) {
  Result<std::unique_ptr<Rows>> rows = tables_->Query(ctx_, "q", {});
  ASSERT_TRUE(rows);
  EXPECT_TRUE((*rows)->Close());
  EXPECT_EQ(db_.log.rollbacks, 1);
  // The spy still has two rows to give, so this false comes from the wrapper, which remembers that
  // it has ended.
  EXPECT_FALSE((*rows)->Next());
  EXPECT_TRUE((*rows)->Close());
  EXPECT_EQ(db_.log.rollbacks, 1);
}

TEST_F(TablesTest, AFailedQueryRollsBack) {
  Error failure = Errorf("{}: query x", ErrUnknown);
  db_.faults.query = failure;
  Result<std::unique_ptr<Rows>> rows = tables_->Query(ctx_, "x", {});
  ASSERT_FALSE(rows);
  EXPECT_TRUE(rows.error().Is(failure));
  // No rows were made that could own the transaction, so Query itself has to end it before
  // returning the error.
  EXPECT_EQ(db_.log.rollbacks, 1);
}

TEST_F(TablesTest, WithoutADatabaseEveryCallFails) {
  std::unique_ptr<Tables> none = NewTables(nullptr, [] { return Stamp{}; });
  record::ID id{value::NewInteger(1)};
  // One entry for each operation of Tables, reduced to a Status so that results of different types
  // fit in one list. An operation added later needs an entry here too.
  std::vector<Status> results = {
      none->Snapshot(ctx_, [](const Context&, Reader&) -> Status { return {}; }),
      none->Transaction(ctx_, [](const Context&, Writer&) -> Status { return {}; }),
      statusOf(none->Get(ctx_, "orders", id)),
      statusOf(none->Query(ctx_, "q", {})),
      statusOf(none->Select(ctx_, {})),
      statusOf(none->Insert(ctx_, "orders", {})),
      none->Update(ctx_, "orders", id, 1, {}),
      none->SoftDelete(ctx_, "orders", id, 1),
      none->Restore(ctx_, "orders", id, 1),
      none->HardDelete(ctx_, "orders", id, 1),
      statusOf(none->Next(ctx_, "seq")),
      statusOf(none->Exec(ctx_, "x", {})),
  };
  for (std::size_t i = 0; i < results.size(); ++i) {
    // The index is printed on failure, as it is the only clue to which call of the list went
    // wrong.
    ASSERT_FALSE(results[i]) << i;
    EXPECT_TRUE(results[i].error().Is(ErrUnknown)) << i;
  }
}

TEST_F(TablesTest, ViewsHideTheTransactionAndItsCapabilities) {
  ASSERT_TRUE(tables_->Transaction(ctx_, [&](const Context& ctx, Writer& writer) -> Status {
    // The spy transaction is both a Tx and a RecordReserver, so these casts would succeed if it
    // were handed over bare. They give null because the view is a separate object that forwards
    // calls.
    EXPECT_EQ(dynamic_cast<Tx*>(&writer), nullptr);
    EXPECT_EQ(dynamic_cast<RecordReserver*>(&writer), nullptr);
    // Expected to succeed without reaching the spy, which the count of 0 at the end confirms.
    EXPECT_TRUE(Reserve(ctx, writer, "orders", {value::NewInteger(1)}));
    return {};
  }));
  ASSERT_TRUE(tables_->Snapshot(ctx_, [&](const Context&, Reader& reader) -> Status {
    // A read view must not even be a Writer, although the transaction behind it is one.
    EXPECT_EQ(dynamic_cast<Writer*>(&reader), nullptr);
    EXPECT_EQ(dynamic_cast<RecordReserver*>(&reader), nullptr);
    return {};
  }));
  EXPECT_EQ(db_.log.reserves, 0);
}

TEST_F(TablesTest, ACallInsideATransactionOfTheSameDatabaseFailsAtOnce) {
  Status inner_result;
  ASSERT_TRUE(tables_->Transaction(ctx_, [&](const Context& ctx, Writer&) -> Status {
    // Kept outside the lambda because the function returns success all the same: the refused call
    // doesn't spoil the outer transaction, which goes on to commit.
    inner_result = statusOf(tables_->Insert(ctx, "orders", {}));
    return {};
  }));
  ASSERT_FALSE(inner_result);
  EXPECT_TRUE(inner_result.error().Is(ErrNestedTransaction));
  // Only the outer transaction was begun; the inner call was refused before it reached the
  // database.
  EXPECT_EQ(db_.log.begins.size(), 1u);

  // A unit of work marks its context the same way.
  Context in_unit = WithOpenTransaction(ctx_, db_);
  Result<record::Record> got = tables_->Get(in_unit, "orders", {value::NewInteger(1)});
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrNestedTransaction));
  EXPECT_EQ(db_.log.begins.size(), 1u);

  // A transaction of another database is no obstacle.
  spyDB other;
  Context in_other = WithOpenTransaction(ctx_, other);
  EXPECT_TRUE(tables_->Get(in_other, "orders", {value::NewInteger(1)}));
  // Marking a second database must keep the first mark, or a call back to the outer database would
  // no longer be refused.
  EXPECT_TRUE(HasOpenTransaction(WithOpenTransaction(in_other, db_), other));
}

TEST(JoinedTablesTest, CallsWorkInTheJoinedTransaction) {
  Log log;
  Faults faults;
  // Built by hand in place of a database, as JoinTables needs only a writer. The log and faults
  // are declared before it because it refers to both.
  spyTx tx(log, faults);
  std::unique_ptr<Tables> joined = JoinTables(tx);
  Context ctx = Context::Background();
  Error failure = Error::New("function failed");

  EXPECT_TRUE(joined->Insert(ctx, "orders", {}));
  Status failed = joined->Transaction(ctx, [&](const Context& inner, Writer& writer) -> Status {
    EXPECT_EQ(dynamic_cast<RecordReserver*>(&writer), nullptr);
    EXPECT_TRUE(writer.Update(inner, "orders", {value::NewInteger(7)}, 1, {}));
    return std::unexpected(failure);
  });
  ASSERT_FALSE(failed);
  // The function's error comes back, yet nothing is undone: ending the transaction is left to
  // whoever holds it.
  EXPECT_TRUE(failed.error().Is(failure));
  EXPECT_TRUE(joined->Snapshot(ctx, [](const Context& inner, Reader& reader) -> Status {
    return statusOf(reader.Get(inner, "orders", {value::NewInteger(7)}));
  }));

  // Three routes to the same transaction, in call order: Insert forwarded directly, Update through
  // the write view and Get through the read view.
  EXPECT_THAT(log.calls, ElementsAre("Insert", "Update", "Get"));
  EXPECT_EQ(log.commits, 0);
  EXPECT_EQ(log.rollbacks, 0);
  EXPECT_EQ(log.reserves, 0);
}

}  // namespace
}  // namespace tessaly::store
