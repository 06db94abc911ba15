/*
 * Runs the shared store suite against the in-memory store, then tests what this store settles for
 * itself: how a second Begin waits or is refused, where identities come from, key normalizers,
 * native statements, backups, schema checks and options. For the suite, an adapter turns its
 * settings into driver options and reaches the fault injector through the database object. Most of
 * the store's own tests start from a helper that opens and migrates a database, then begin a
 * transaction, work in it and end it. Since one transaction holds the whole store, the order in
 * which transactions end decides what the waiting tests see.
 */
#include "tessaly/store/memstore/memstore.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "tessaly/record/conflict.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/store/storetest/storetest.h"
#include "tessaly/value/testing.h"

namespace tessaly::store::memstore {
namespace {

// The suite's faults through the store's own injector.
class faults : public storetest::Faults {
 public:
  // Keeps a reference to the injector, which is the database object itself, so this adapter may be
  // used only while that database lives.
  explicit faults(FaultInjector& injector) : injector_(injector) {}

  void FailWithRetry(int n) override { injector_.FailWithRetry(n); }
  void FailCommit(Error err) override { injector_.FailCommit(std::move(err)); }
  void FailRollback(Error err) override { injector_.FailRollback(std::move(err)); }

 private:
  FaultInjector& injector_;
};

class subject : public storetest::Subject {
 public:
  std::unique_ptr<Driver> NewDriver(const storetest::Settings& settings) override {
    // The other options keep their defaults. In particular wait stays true, so a suite test that
    // begins a second transaction blocks until the first one ends.
    return memstore::NewDriver(
        Options{.queries = {settings.queries.begin(), settings.queries.end()},
                .execs = {settings.execs.begin(), settings.execs.end()},
                .sequences = settings.sequences,
                .shared = settings.shared});
  }

  // The pointer stays owned by this subject and holds until the next successful call, which
  // replaces the adapter. Null tells the suite that the database injects no faults.
  storetest::Faults* FaultsOf(DB& db) override {
    auto* injector = dynamic_cast<FaultInjector*>(&db);
    if (injector == nullptr) return nullptr;
    faults_ = std::make_unique<faults>(*injector);
    return faults_.get();
  }

 private:
  std::unique_ptr<faults> faults_;
};

using storetest::StoreTest;

INSTANTIATE_TEST_SUITE_P(Memstore, StoreTest,
                         ::testing::Values(storetest::Target{
                             "memstore", [] { return std::make_unique<subject>(); }}),
                         storetest::TargetName);

using storetest::StatusOf;
using storetest::Text;
using ::testing::ElementsAre;

// A database over the suite's dictionary, migrated and ready.
std::unique_ptr<DB> openReady(Options options,
                              dict::Dictionary dictionary = storetest::Dictionary()) {
  // The driver is local and gone when this function returns, so the database has to work without
  // it. Failures are recorded with EXPECT because ASSERT needs a function that returns void; a
  // failed Open gives null.
  Context ctx = Context::Background();
  std::unique_ptr<Driver> driver = NewDriver(std::move(options));
  Result<std::unique_ptr<DB>> db = driver->Open(ctx, {}, dictionary, {});
  EXPECT_TRUE(db) << db.error().message();
  if (!db) return nullptr;
  EXPECT_TRUE((*db)->Migrator().Apply(ctx, {}));
  return std::move(*db);
}

Stamp stamp() { return Stamp{.Actor = "ann", .Now = storetest::At(1)}; }

TEST(MemstoreTest, AWaitingBeginGoesOnWhenTheActiveTransactionEnds) {
  std::unique_ptr<DB> db = openReady({});
  Context ctx = Context::Background();
  Result<std::unique_ptr<Tx>> first = db->Begin(ctx, TxMode::Write, stamp());
  ASSERT_TRUE(first);
  ASSERT_TRUE((*first)->Insert(ctx, "items", {{"NAME", Text("Ada")}}));

  // Atomic because this thread reads it while the waiter may be writing. The plain Status below
  // needs no such care: it is read only after join, which orders the accesses.
  std::atomic<bool> began = false;
  Status second;
  std::thread waiter([&] {
    Result<std::unique_ptr<Tx>> tx = db->Begin(ctx, TxMode::ReadSnapshot, stamp());
    began = true;
    second = StatusOf(tx);
    // It sees what the first transaction committed.
    if (tx) second = StatusOf((*tx)->Get(ctx, "items", {value::NewInteger(1)}));
  });
  // The pause gives a Begin that does not wait time to show itself. A slow machine cannot fail the
  // check wrongly, since a waiter that has not started also leaves the flag false.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_FALSE(began);
  // Must come before join: the waiter cannot go on until this transaction ends. The row inserted
  // above is the first of its entity, so the waiter looks it up by identity 1.
  ASSERT_TRUE((*first)->Commit());
  waiter.join();
  EXPECT_TRUE(second) << second.error().message();
}

TEST(MemstoreTest, CancellingOrClosingEndsAWaitingBegin) {
  std::unique_ptr<DB> db = openReady({});
  Context ctx = Context::Background();
  Result<std::unique_ptr<Tx>> first = db->Begin(ctx, TxMode::Write, stamp());
  ASSERT_TRUE(first);

  // The first transaction stays active through both halves of the test, so only the cancellation
  // can release this waiter. The thread takes its own copy of the context.
  auto [cancellable, cancel] = WithCancel(ctx);
  Status canceled;
  std::thread waiter(
      [&, c = cancellable] { canceled = StatusOf(db->Begin(c, TxMode::Write, stamp())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  cancel();
  waiter.join();
  ASSERT_FALSE(canceled);
  EXPECT_TRUE(canceled.error().Is(ErrCanceled)) << canceled.error().message();

  Status closed;
  // This Begin uses the context that is never cancelled, so it is Close that ends the wait, and
  // with a different error kind than cancellation gives.
  std::thread closing([&] { closed = StatusOf(db->Begin(ctx, TxMode::Write, stamp())); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(db->Close());
  closing.join();
  ASSERT_FALSE(closed);
  EXPECT_TRUE(closed.error().Is(ErrMaintenance)) << closed.error().message();
  // Close also ends the transaction that was active, so its commit fails. Closing a second time is
  // an error too.
  EXPECT_FALSE((*first)->Commit());
  EXPECT_FALSE(db->Close());
}

TEST(MemstoreTest, WithoutWaitingASecondBeginIsRefused) {
  std::unique_ptr<DB> db = openReady({.wait = false});
  Context ctx = Context::Background();
  // Even a read transaction takes the single place, so the write below is refused although nothing
  // has been changed.
  Result<std::unique_ptr<Tx>> first = db->Begin(ctx, TxMode::ReadSnapshot, stamp());
  ASSERT_TRUE(first);
  Result<std::unique_ptr<Tx>> second = db->Begin(ctx, TxMode::Write, stamp());
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrMaintenance));
  (void)(*first)->Rollback();
  EXPECT_TRUE(db->Begin(ctx, TxMode::Write, stamp()));
}

// A dictionary whose one entity has a two-part key of texts.
dict::Dictionary composite() {
  // Two text parts rule out a store-assigned ordinal, so the caller must supply both A and B. N
  // lies outside the key and can be updated.
  dict::Entity pairs{
      .name = "pairs",
      .table = "PAIRS",
      .key = {"A", "B"},
      .fields = {{.name = "A", .column = "A", .type = value::Text},
                 {.name = "B", .column = "B", .type = value::Text},
                 {.name = "N", .column = "N", .type = value::Integer}},
      .exposure = "crud",
      .delete_mode = "hard",
  };
  return dict::Dictionary{.format = 1, .app = "test", .entities = {pairs}};
}

TEST(MemstoreTest, IdentitiesOtherThanOneIntegerComeFromTheValues) {
  std::unique_ptr<DB> db = openReady({}, composite());
  Context ctx = Context::Background();
  Result<std::unique_ptr<Tx>> tx = db->Begin(ctx, TxMode::Write, stamp());
  ASSERT_TRUE(tx);
  Result<record::ID> id = (*tx)->Insert(ctx, "pairs", {{"A", Text("x")}, {"B", Text("y")}});
  ASSERT_TRUE(id) << id.error().message();
  EXPECT_THAT(*id, ElementsAre(Text("x"), Text("y")));

  // The refused calls in this test leave the transaction usable: the same one goes on to update,
  // delete and commit.
  Result<record::ID> again = (*tx)->Insert(ctx, "pairs", {{"A", Text("x")}, {"B", Text("y")}});
  ASSERT_FALSE(again);
  EXPECT_TRUE(again.error().Is(ErrUnique));
  Result<record::ID> partial = (*tx)->Insert(ctx, "pairs", {{"A", Text("x")}});
  ASSERT_FALSE(partial);
  EXPECT_TRUE(partial.error().Is(ErrUnknown));

  // The insert left the row at version 1. This refused update does not raise it, so the next
  // update still passes 1. That one may name B because the value is unchanged, and it takes the
  // row to version 2; the delete expecting 1 is then a conflict and the delete expecting 2
  // succeeds.
  Status rekey = (*tx)->Update(ctx, "pairs", *id, 1, {{"B", Text("z")}});
  ASSERT_FALSE(rekey);
  EXPECT_TRUE(rekey.error().Is(ErrUnsupported));
  ASSERT_TRUE((*tx)->Update(ctx, "pairs", *id, 1, {{"B", Text("y")}, {"N", value::NewInteger(2)}}));

  Status stale = (*tx)->HardDelete(ctx, "pairs", *id, 1);
  ASSERT_FALSE(stale);
  EXPECT_NE(stale.error().As<record::Conflict>(), nullptr);
  ASSERT_TRUE((*tx)->HardDelete(ctx, "pairs", *id, 2));
  EXPECT_TRUE((*tx)->Get(ctx, "pairs", *id).error().Is(ErrNotFound));
  ASSERT_TRUE((*tx)->Commit());
}

// Appends "!" to every text.
class shout : public keycodec::Normalizer {
 public:
  // Expects a text value, which holds here because the key that uses it is built on the text field
  // A.
  Result<value::Value> Key(const value::Value& v) const override {
    return value::NewText(*v.Text() + "!");
  }
  std::string Name() const override { return "shout"; }
};

TEST(MemstoreTest, TheDriverBindsKeysWithTheApplicationsNormalizers) {
  dict::Dictionary dictionary = composite();
  dictionary.entities[0].search_keys = {{.name = "loud",
                                         .parts = {{.field = "A", .normalize = "shout"}},
                                         .nulls = "first",
                                         .tie_breaker = {"A", "B"}}};
  Context ctx = Context::Background();
  std::unique_ptr<Driver> plain = NewDriver({});
  // The dictionary names a normalizer this driver was not given, so Open fails before there is a
  // database.
  EXPECT_FALSE(plain->Open(ctx, {}, dictionary, {}));

  auto* normalized = dynamic_cast<NormalizedDriver*>(plain.get());
  ASSERT_NE(normalized, nullptr);
  std::unique_ptr<Driver> driver = normalized->WithKeyNormalizers({std::make_shared<shout>()});
  ASSERT_NE(driver, nullptr);
  Result<std::unique_ptr<DB>> db = driver->Open(ctx, {}, dictionary, {});
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_TRUE((*db)->Migrator().Apply(ctx, {}));
  Result<std::vector<store::Column>> columns = (*db)->Inspector().Columns(ctx, "PAIRS");
  ASSERT_TRUE(columns);
  // Three declared fields, A, B and N, plus one column for the search key, which comes last.
  EXPECT_EQ(columns->size(), 4u);
  EXPECT_TRUE(columns->back().Name.starts_with("__tyk_"));

  // Conditions on the key's field compare normalized values.
  Result<std::unique_ptr<Tx>> tx = (*db)->Begin(ctx, TxMode::Write, stamp());
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Insert(ctx, "pairs", {{"A", Text("hey")}, {"B", Text("1")}}));
  // The row's key holds "hey!" and the operand "hey" becomes "hey!" as well, so they match.
  // Normalizing only one side would find nothing.
  Result<Page> page = (*tx)->Select(
      ctx, {.Entity = "pairs",
            .Where = Filter{.All = true,
                            .Conditions = {{.Field = "A", .Op = "=", .Value = Text("hey")}}},
            .Key = "loud",
            .From = Position::First,
            .Limit = 5});
  ASSERT_TRUE(page) << page.error().message();
  EXPECT_EQ(page->Rows.size(), 1u);
  // The operand "hey!" becomes "hey!!", which is no prefix of the stored "hey!". Were the operand
  // left as given, the row would be found.
  Result<Page> suffixed = (*tx)->Select(
      ctx, {.Entity = "pairs",
            .Where = Filter{.All = true,
                            .Conditions = {{.Field = "A", .Op = "prefix", .Value = Text("hey!")}}},
            .Key = "loud",
            .From = Position::First,
            .Limit = 5});
  ASSERT_TRUE(suffixed) << suffixed.error().message();
  EXPECT_TRUE(suffixed->Rows.empty());
}

TEST(MemstoreTest, StatementsNeedANativeFunctionOfTheirForm) {
  Context ctx = Context::Background();
  QueryFunc none =
      [](const Context&, Reader&,
         const std::vector<value::Value>&) -> Result<std::vector<std::vector<value::Value>>> {
    return std::vector<std::vector<value::Value>>{};
  };
  std::unique_ptr<Driver> driver = NewDriver({.queries = {{"app.list", none}}});
  auto* supporter = dynamic_cast<StatementSupporter*>(driver.get());
  ASSERT_NE(supporter, nullptr);
  Statement list{.Name = "app.list", .Results = {{value::Integer}}};
  // Same name, but a writing statement needs an exec, and only a query is registered under it.
  Statement write{.Name = "app.list", .Writes = true};
  EXPECT_TRUE(supporter->SupportsStatement(list));
  EXPECT_FALSE(supporter->SupportsStatement(write));
  EXPECT_EQ(driver->Name(), "memstore");

  std::vector<Statement> fine = {list};
  EXPECT_TRUE(driver->Open(ctx, {}, storetest::Dictionary(), fine));
  std::vector<Statement> unknown = {write};
  Result<std::unique_ptr<DB>> refused = driver->Open(ctx, {}, storetest::Dictionary(), unknown);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "memstore: statement app.list has no native function");
}

TEST(MemstoreTest, BackupsAreVerified) {
  std::unique_ptr<DB> db = openReady({.sequences = {{"seq", 7}}});
  Context ctx = Context::Background();
  Result<std::unique_ptr<Tx>> tx = db->Begin(ctx, TxMode::Write, stamp());
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Insert(ctx, "items", {{"NAME", Text("Ada")}}));
  ASSERT_TRUE((*tx)->Commit());
  // The zero Instant means never verified. The fallback is one second so that an error cannot pass
  // for it; the later check falls back to zero for the same reason.
  EXPECT_EQ(db->Backup().LastVerified(ctx).value_or(Instant{std::chrono::seconds{1}}), Instant{});

  std::string path = ::testing::TempDir() + "memstore_backup_test";
  ASSERT_TRUE(db->Backup().Create(ctx, path));
  ASSERT_TRUE(db->Backup().Verify(ctx, path));
  EXPECT_NE(db->Backup().LastVerified(ctx).value_or(Instant{}), Instant{});

  {
    // The inner block closes the stream, so the added line is on disk before Verify reads the
    // file.
    std::ofstream damage(path, std::ios::app);
    damage << "{}\n";
  }
  EXPECT_FALSE(db->Backup().Verify(ctx, path));
  EXPECT_FALSE(db->Backup().Verify(ctx, path + ".missing"));
  std::remove(path.c_str());
}

TEST(MemstoreTest, TheInspectorComparesTheDictionary) {
  std::unique_ptr<DB> db = openReady({});
  Context ctx = Context::Background();
  Result<std::vector<std::string>> tables = db->Inspector().Tables(ctx);
  ASSERT_TRUE(tables);
  EXPECT_THAT(*tables, ElementsAre("ITEMS", "LINES"));
  EXPECT_TRUE(db->Inspector().Check(ctx, storetest::Dictionary())->empty());
  EXPECT_TRUE(db->Inspector().Columns(ctx, "NOPE").error().Is(ErrUnknown));

  dict::Dictionary changed = storetest::Dictionary();
  // The index relies on the field order of the suite's dictionary. The tables were built with
  // scale 2, so only the dictionary side changes.
  changed.entities[0].fields[4].scale = 3;  // PRICE
  changed.entities[1].table = "LINES2";
  Result<std::vector<Error>> problems = db->Inspector().Check(ctx, changed);
  ASSERT_TRUE(problems);
  // Check goes on after the first mismatch and reports both in entity order. The renamed table
  // counts as one problem, not one for each of its columns.
  ASSERT_EQ(problems->size(), 2u);
  EXPECT_EQ((*problems)[0].message(),
            "store: database schema version does not match this program: column ITEMS.PRICE is "
            "decimal(2), the dictionary says decimal(3)");
  EXPECT_TRUE((*problems)[1].Is(ErrSchema));
}

TEST(MemstoreTest, DatabaseCapabilitiesFollowTheOptions) {
  std::unique_ptr<DB> plain = openReady({});
  std::unique_ptr<DB> dedicated = openReady({.dedicated_session = true});
  // A cast to a reference throws if the interface is absent, so the test also proves that the
  // database has it whichever way the option is set.
  EXPECT_FALSE(dynamic_cast<DedicatedSessionDB&>(*plain).DedicatedSession());
  EXPECT_TRUE(dynamic_cast<DedicatedSessionDB&>(*dedicated).DedicatedSession());
  EXPECT_TRUE(dynamic_cast<EffectsDB&>(*plain).DurableCommands());
}

}  // namespace
}  // namespace tessaly::store::memstore
