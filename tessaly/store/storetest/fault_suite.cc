// Injected faults: lost races, failing commits and failing rollbacks lose
// the transaction's writes and never keep the database busy. A driver that
// cannot inject faults skips these tests.
#include <gmock/gmock.h>

#include "tessaly/store/storetest/storetest.h"
#include "tessaly/store/tables.h"

namespace tessaly::store::storetest {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

}  // namespace

// The pointer is declared in the test's own scope, so the macro can't be wrapped in a block.
// GTEST_SKIP returns from the enclosing function, so this belongs directly in a test body, before
// any work that needs faults.
#define TY_FAULTS_OR_SKIP(name)            \
  Faults* name = subject_->FaultsOf(*db_); \
  if (name == nullptr) GTEST_SKIP() << "the driver injects no faults"

TEST_P(StoreTest, FaultsARetriedTransactionRunsWhole) {
  TY_FAULTS_OR_SKIP(faults);
  // Two attempts fail with ErrRetry and the third goes through, hence 3 attempts below. The cap of
  // 5 ends the loop if the retries never stop.
  faults->FailWithRetry(2);
  int attempts = 0;
  Status result;
  do {
    ++attempts;
    result = Write([&](Tx& tx) -> Status {
      // The attempt number goes into the name, so the one surviving row tells which attempt was
      // kept.
      TY_TRY(tx.Insert(ctx_, "items", {{"NAME", Text(fmt::format("try {}", attempts))}}));
      return StatusOf(tx.Next(ctx_, "test.counter"));
    });
  } while (!result && result.error().Is(ErrRetry) && attempts < 5);
  ASSERT_TRUE(result) << result.error().message();
  EXPECT_EQ(attempts, 3);
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 5}), ElementsAre("try 3"));
  ASSERT_TRUE(Write([&](Tx& tx) -> Status {
    // Only the kept attempt may advance the counter. Numbers kept from the two failed attempts
    // would push this one past 43.
    EXPECT_EQ(tx.Next(ctx_, "test.counter").value_or(0), 43);
    return {};
  }));
}

TEST_P(StoreTest, FaultsAFailedCommitLosesItsWrites) {
  TY_FAULTS_OR_SKIP(faults);
  record::ID id = InsertItem({{"NAME", Text("Ada")}});
  Error disk = Error::New("test: disk full");
  faults->FailCommit(disk);

  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  // One changed row and one new row, so the lost commit is checked for both kinds of write.
  ASSERT_TRUE((*tx)->Update(ctx_, "items", id, 1, {{"NAME", Text("Ann")}}));
  ASSERT_TRUE((*tx)->Insert(ctx_, "items", {{"NAME", Text("Bea")}}));
  Status committed = (*tx)->Commit();
  ASSERT_FALSE(committed);
  EXPECT_TRUE(committed.error().Is(disk));
  // After the failed commit a rollback is still accepted, but further writes are refused.
  EXPECT_TRUE((*tx)->Rollback());
  EXPECT_FALSE((*tx)->Insert(ctx_, "items", {{"NAME", Text("Cy")}}));

  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 5}), ElementsAre("Ada"));
  EXPECT_EQ(Read("items", id)->Version, 1);
}

TEST_P(StoreTest, FaultsAFailedRollbackStillEndsTheTransaction) {
  TY_FAULTS_OR_SKIP(faults);
  Error lost = Error::New("test: rollback failed");
  faults->FailRollback(lost);

  Result<std::unique_ptr<Tx>> tx = Begin(TxMode::Write);
  ASSERT_TRUE(tx);
  ASSERT_TRUE((*tx)->Insert(ctx_, "items", {{"NAME", Text("Ada")}}));
  Status rolled_back = (*tx)->Rollback();
  ASSERT_FALSE(rolled_back);
  EXPECT_TRUE(rolled_back.error().Is(lost));

  // The database is free at once, and nothing was written.
  auto [ctx, cancel] = WithTimeout(ctx_, std::chrono::seconds(2));
  // The timeout turns a database that is still held into a failed Begin instead of a hanging test.
  // The read below uses ctx_, because this context is cancelled first.
  Result<std::unique_ptr<Tx>> next = Begin(TxMode::ReadSnapshot, ctx);
  cancel();
  ASSERT_TRUE(next) << next.error().message();
  EXPECT_THAT(*SelectAll(ctx_, **next, {.Entity = "items", .Key = "name", .Limit = 5}), IsEmpty());
  EXPECT_TRUE((*next)->Rollback());
}

TEST_P(StoreTest, FaultsTablesInsertWithAFailedCommitGivesNoIdentity) {
  TY_FAULTS_OR_SKIP(faults);
  std::unique_ptr<Tables> tables = NewTables(db_.get(), [&] { return NextStamp(); });
  Error disk = Error::New("test: disk full");
  faults->FailCommit(disk);

  // The row was inserted before the commit failed, yet the caller must get the commit's error and
  // not an identity that leads to no row.
  Result<record::ID> id = tables->Insert(ctx_, "items", {{"NAME", Text("Ada")}});
  ASSERT_FALSE(id);
  EXPECT_TRUE(id.error().Is(disk));
  EXPECT_THAT(MustFetchNames({.Entity = "items", .Key = "name", .Limit = 5}), IsEmpty());
}

}  // namespace tessaly::store::storetest
