// Locks between processes: each check that another process makes runs in a
// child forked for it, which reports by its exit status.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "xbase/dbf_format.h"
#include "xbase/guard.h"
#include "xbase/order.h"
#include "xbase/table.h"
#include "xbase/test_util.h"
#include "xbase/work_area.h"

namespace xbase {
namespace {

using testing::TempDir;

constexpr OpenOptions kShared{.shared = true, .read_only = false};
constexpr OpenOptions kSharedReadOnly{.shared = true, .read_only = true};
constexpr OpenOptions kExclusive{.shared = false, .read_only = false};

// Runs `check` in a child process and returns its result: 0 for success,
// else the number of the step that failed. A child that has not ended
// after ten seconds is killed and counts as failed.
int inChild(const std::function<int()>& check) {
  // The child starts with a copy of the test's memory and descriptors. The checks open the path
  // afresh instead of using the test's own Table, so that they stand as a separate open of the
  // file.
  pid_t pid = ::fork();
  // _exit ends the child without running destructors or exit handlers, so the copied test state is
  // not unwound a second time and buffered output is not written twice. An exit status keeps eight
  // bits, so a check has to return a number from 0 to 255.
  if (pid == 0) ::_exit(check());
  // The negative results stand apart from whatever a child can report: -1 when the fork fails, -2
  // when the child ends by a signal, -3 when it is killed at the deadline.
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child still runs, which lets the loop look at the
    // deadline. A check that blocks on a lock thus ends as a failed test and does not hang the
    // run.
    pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      // The blocking wait after the kill has reaped the child, so no zombie is left for the tests
      // that follow.
      return -3;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

std::unique_ptr<Table> open(const std::string& path, OpenOptions options) {
  Result<std::unique_ptr<Table>> table = Table::Open(Env::Default(), path, options);
  return table ? std::move(*table) : nullptr;
}

// What another process finds when it tries to lock `recno`: 1 taken,
// 0 busy, -1 an error.
int lockInOtherProcess(const std::string& path, std::uint32_t recno) {
  return inChild([&] {
    std::unique_ptr<Table> table = open(path, kShared);
    // The failure codes 10 and 11 differ from both 0 and 1, so a child that could not open the
    // table or ask for the lock is not mistaken for one that found the record busy or free.
    if (table == nullptr) return 10;
    Result<bool> locked = table->Lock(recno);
    if (!locked) return 11;
    return *locked ? 1 : 0;
  });
}

// 0 for success, 1 for ErrInUse, 3 for ErrGuarded, 2 for any other error.
template <typename T>
int outcome(const Result<T>& result) {
  // The numbers double as the child's exit status and match kOpened, kInUse and kGuarded further
  // down; 2 has no constant, since no case expects it.
  if (result) return 0;
  if (result.error().Is(ErrInUse)) return 1;
  return result.error().Is(ErrGuarded) ? 3 : 2;
}

// What another process meets when it opens `path`, as outcome gives it.
int openInOtherProcess(const std::string& path, OpenOptions options) {
  return inChild([&] { return outcome(Table::Open(Env::Default(), path, options)); });
}

// What another process meets when it guards the table at `path`.
int guardInOtherProcess(const std::string& path) {
  return inChild([&] { return outcome(GuardHandle::OpenTable(Env::Default(), path)); });
}

TEST(ProcessLockTest, ARecordLockIsBusyForOthersUntilUnlocked) {
  TempDir dir;
  std::string path = dir.Copy("JOBS.dbf");
  std::unique_ptr<Table> table = open(path, kShared);
  ASSERT_NE(table, nullptr);
  // Result<bool> has two levels: an error, or whether the lock was granted. Without value() the
  // assertion would also pass for a record that was merely busy.
  ASSERT_TRUE(table->Lock(7).value());
  ASSERT_TRUE(table->Lock(8).value());  // additive

  EXPECT_EQ(lockInOtherProcess(path, 7), 0);
  EXPECT_EQ(lockInOtherProcess(path, 8), 0);
  // Record 9 shows that the two locks do not spread to their neighbour. The lock the child takes
  // on it ends with the child.
  EXPECT_EQ(lockInOtherProcess(path, 9), 1);
  ASSERT_TRUE(table->Unlock(7));
  EXPECT_EQ(lockInOtherProcess(path, 7), 1);
  EXPECT_EQ(lockInOtherProcess(path, 8), 0);
  ASSERT_TRUE(table->Close());
  EXPECT_EQ(lockInOtherProcess(path, 8), 1);
}

// A run is one range for other opens: each of its records is busy for
// them while it is held, none is when another open holds one of them, and
// each is given back alone.
TEST(ProcessLockTest, ARunOfRecordsIsLockedWholeOrNotAtAll) {
  TempDir dir;
  std::string path = dir.Copy("JOBS.dbf");
  std::unique_ptr<Table> table = open(path, kShared);
  // This second open lives in the same process. Locks belong to an open and not to the process, so
  // it can compete with `table` as another process would.
  std::unique_ptr<Table> other = open(path, kShared);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(table->Lock(4).value());
  ASSERT_TRUE(table->LockRun(3, 6).value());  // over one it holds already
  for (std::uint32_t n = 3; n <= 6; ++n) {
    EXPECT_TRUE(table->Locked(n)) << n;
    EXPECT_EQ(lockInOtherProcess(path, n), 0) << n;
  }
  EXPECT_EQ(lockInOtherProcess(path, 2), 1);
  EXPECT_EQ(lockInOtherProcess(path, 7), 1);
  // Giving back a record from the middle splits the run: 5 becomes free while 4 and 6 on either
  // side stay held.
  ASSERT_TRUE(table->Unlock(5));
  EXPECT_EQ(lockInOtherProcess(path, 5), 1);
  EXPECT_EQ(lockInOtherProcess(path, 4), 0);
  EXPECT_EQ(lockInOtherProcess(path, 6), 0);

  // Another open holds the run's last record: none of the run is taken.
  ASSERT_TRUE(other->Lock(10).value());
  EXPECT_FALSE(table->LockRun(8, 10).value());
  // Records 8 and 9 were free, so taking the run one record at a time and stopping at 10 would
  // leave them held. Both this open and another process are asked, as they see different state.
  for (std::uint32_t n : {8u, 9u}) {
    EXPECT_FALSE(table->Locked(n)) << n;
    EXPECT_EQ(lockInOtherProcess(path, n), 1) << n;
  }

  // Records past the table, and a reversed run, are refused as errors.
  EXPECT_FALSE(table->LockRun(2499, 2501));
  EXPECT_FALSE(table->Locked(2499));
  EXPECT_FALSE(table->LockRun(9, 8));
  ASSERT_TRUE(table->UnlockAll());
  for (std::uint32_t n = 3; n <= 6; ++n) EXPECT_EQ(lockInOtherProcess(path, n), 1) << n;
}

TEST(ProcessLockTest, AnExclusiveOpenFailsWhileAnyOtherOpenExists) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  std::unique_ptr<Table> shared = open(path, kSharedReadOnly);
  ASSERT_NE(shared, nullptr);
  // A shared read-only open is enough to keep exclusive opens out, read-only ones included, while
  // a further shared open still succeeds.
  EXPECT_EQ(openInOtherProcess(path, kExclusive), 1);
  EXPECT_EQ(openInOtherProcess(path, OpenOptions{.shared = false, .read_only = true}), 1);
  EXPECT_EQ(openInOtherProcess(path, kShared), 0);
  ASSERT_TRUE(shared->Close());
  EXPECT_EQ(openInOtherProcess(path, kExclusive), 0);

  // The child that has just opened the table exclusively has exited and its lock went with it, so
  // this open can succeed.
  std::unique_ptr<Table> exclusive = open(path, kExclusive);
  ASSERT_NE(exclusive, nullptr);
  EXPECT_EQ(openInOtherProcess(path, kSharedReadOnly), 1);
  EXPECT_EQ(openInOtherProcess(path, kExclusive), 1);
}

TEST(ProcessLockTest, ClosingAnotherDescriptorOfTheFileDropsNoLock) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  std::unique_ptr<Table> table = open(path, kShared);
  ASSERT_NE(table, nullptr);
  ASSERT_TRUE(table->Lock(1).value());

  // Classic POSIX record locks belong to the process and vanish when it closes any descriptor of
  // the file. Closing a second table and then a plain file checks that the locks used here do not
  // behave that way.
  std::unique_ptr<Table> second = open(path, kSharedReadOnly);
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(second->Close());
  Result<std::unique_ptr<File>> plain = Env::Default().OpenFile(path, FileOptions{});
  ASSERT_TRUE(plain);
  ASSERT_TRUE((*plain)->Close());

  EXPECT_EQ(lockInOtherProcess(path, 1), 0);
  EXPECT_EQ(openInOtherProcess(path, kExclusive), 1);
}

TEST(ProcessLockTest, AnAppendedRecordStaysLocked) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  Result<std::unique_ptr<WorkArea>> area = WorkArea::Open("J", open(path, kShared));
  ASSERT_TRUE(area);
  ASSERT_TRUE((*area)->RLock(1).value());
  ASSERT_TRUE((*area)->Append(false));
  // The copied table holds one record, so the append lands on record 2. Append(false) keeps the
  // lock on record 1 beside the new one.
  ASSERT_EQ((*area)->RecNo(), 2u);
  EXPECT_EQ(lockInOtherProcess(path, 2), 0);
  EXPECT_EQ(lockInOtherProcess(path, 1), 0);
  ASSERT_TRUE((*area)->Append(true));  // gives up the others
  EXPECT_EQ(lockInOtherProcess(path, 3), 0);
  EXPECT_EQ(lockInOtherProcess(path, 2), 1);
  EXPECT_EQ(lockInOtherProcess(path, 1), 1);
}

TEST(ProcessLockTest, AppendsOfTwoProcessesAtOnceLoseNothing) {
  TempDir dir;
  std::string path = dir.File("LOG.DBF");
  ASSERT_TRUE(Table::Create(Env::Default(), path, std::vector<Field>{{"WHO", 'C', 6, 0, 0}}));
  constexpr int kEach = 500;
  auto appendAll = [&](char who) {
    std::unique_ptr<Table> table = open(path, kShared);
    if (table == nullptr) return 20;
    for (int i = 0; i < kEach; ++i) {
      // The leading blank is the deletion mark, and the letter with five digits fills the six
      // bytes of WHO. Each record is therefore seven bytes long and unlike all the others, for
      // example " C00499".
      std::string record = fmt::format(" {}{:05}", who, i);
      Result<std::uint32_t> recno = table->Append(record);
      if (!recno) return 21;
      if (!table->Unlock(*recno)) return 22;
    }
    return table->Close() ? 0 : 23;
  };
  // The fork is done by hand because inChild waits for its child, while here the parent has to
  // append at the same time.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(appendAll('C'));
  ASSERT_GT(pid, 0);
  // EXPECT is used so that a failure in the parent still goes on to waitpid and the child is
  // reaped.
  EXPECT_EQ(appendAll('P'), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  std::unique_ptr<Table> table = open(path, kSharedReadOnly);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->record_count(), 2u * kEach);
  std::set<std::string> records;
  for (std::uint32_t recno = 1; recno <= table->record_count(); ++recno) {
    records.insert(table->Read(recno).value());
  }
  // Had two appends landed on the same record number, one record would have been overwritten and
  // fewer than 1000 distinct ones would be found.
  EXPECT_EQ(records.size(), 2u * kEach);
  EXPECT_EQ(records.count(" P00499"), 1u);
  EXPECT_EQ(records.count(" C00499"), 1u);
  std::string bytes = testing::ReadBytes(path);
  // With 500 records from each process this is 32 + 32 + 2 + 1000 * 7 + 1 = 7067 bytes. The single
  // byte at the end shows that no append left an end-of-file mark behind between records.
  EXPECT_EQ(bytes.size(), 32u + 32 + 2 + 2 * kEach * 7 + 1);
  EXPECT_EQ(bytes.back(), static_cast<char>(dbf::kEndOfFile));
}

// A shared area that walks a table, in record order and in an index
// order, sees the records ahead of it as the file holds them when it gets
// there: a change another process makes to one of them, and a record it
// appends at the end.
TEST(ProcessScanTest, AScanSeesWhatAnotherProcessChangesAndAppendsAhead) {
  for (std::string_view order : {"", "NAME"}) {
    SCOPED_TRACE(order);
    TempDir dir;
    std::string path = dir.File("T.DBF");
    std::string bag = dir.File("T.CDX");
    constexpr int kName = 1;
    constexpr int kAmount = 2;
    {
      ASSERT_TRUE(Table::Create(Env::Default(), path,
                                std::vector<Field>{{"NAME", 'C', 4, 0, 0}, {"AMT", 'N', 3, 0, 0}}));
      // The exclusive area lives only to the end of this block. It has to be gone before the
      // reader below can open the table shared.
      Result<std::unique_ptr<WorkArea>> area = WorkArea::Open("T", open(path, kExclusive));
      ASSERT_TRUE(area);
      for (int i = 1; i <= 4; ++i) {
        ASSERT_TRUE((*area)->Append());
        ASSERT_TRUE((*area)->FieldPut(kName, Value::Character(fmt::format("R{}", i))));
        ASSERT_TRUE((*area)->FieldPut(kAmount, Value::Numeric(i)));
      }
      ASSERT_TRUE((*area)->OrdCreate(OrderSpec{.bag = bag, .tag = "NAME", .key = "NAME"}));
    }
    Result<std::unique_ptr<WorkArea>> reader = WorkArea::Open("T", open(path, kSharedReadOnly));
    ASSERT_TRUE(reader);
    WorkArea& area = **reader;
    ASSERT_TRUE(area.OrdListAdd(bag));
    ASSERT_TRUE(area.OrdSetFocus(order));
    auto seen = [&] {
      // The name comes back padded to its four bytes, so record 1 reads as "R1  1": "R1", two
      // blanks, then the amount.
      return fmt::format("{}{}", area.FieldGet(kName).value().bytes(),
                         area.FieldGet(kAmount).value().numeric());
    };
    ASSERT_TRUE(area.GoTop());
    std::vector<std::string> walked{seen()};
    ASSERT_TRUE(area.Skip());
    walked.push_back(seen());

    // The reader stands on record 2 at this point. Record 3 changes and record 5 is added ahead of
    // it, so a scan working from what it knew at the start would show 3 for R3 and stop at R4.
    int changed = inChild([&] {
      Result<std::unique_ptr<WorkArea>> writer = WorkArea::Open("T", open(path, kShared));
      if (!writer || !(*writer)->OrdListAdd(bag) || !(*writer)->GoTo(3)) return 10;
      // value_or(false) treats an error and a busy record alike, as a failed step.
      if (!(*writer)->RLock(3).value_or(false)) return 11;
      if (!(*writer)->FieldPut(kAmount, Value::Numeric(30))) return 12;
      // No RLock is needed for the new record, because Append leaves it locked.
      if (!(*writer)->Append() || !(*writer)->FieldPut(kName, Value::Character("R5")) ||
          !(*writer)->FieldPut(kAmount, Value::Numeric(5))) {
        return 13;
      }
      return (*writer)->Close() ? 0 : 14;
    });
    ASSERT_EQ(changed, 0);
    ASSERT_TRUE(area.Skip());
    while (!area.Eof()) {
      walked.push_back(seen());
      ASSERT_TRUE(area.Skip());
    }
    EXPECT_EQ(walked, (std::vector<std::string>{"R1  1", "R2  2", "R3  30", "R4  4", "R5  5"}));
    // At the end of the file the record number is one past the last record, so 6 confirms that the
    // reader counts the appended fifth record.
    EXPECT_EQ(area.RecNo(), 6u);
  }
}

constexpr int kOpened = 0;
constexpr int kInUse = 1;
constexpr int kGuarded = 3;

// An open of a table and the outcome it should meet.
struct OpenCase {
  const char* name;
  OpenOptions options;
  int want;
};

TEST(GuardTest, AGuardKeepsWritableOpensOutUntilItIsClosed) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  Result<std::unique_ptr<GuardHandle>> guard = GuardHandle::OpenTable(Env::Default(), path);
  ASSERT_TRUE(guard) << guard.error().message();

  const OpenCase cases[] = {
      {"shared writable", kShared, kGuarded},
      {"exclusive", kExclusive, kGuarded},
      {"exclusive read-only", OpenOptions{.shared = false, .read_only = true}, kGuarded},
      {"shared read-only", kSharedReadOnly, kOpened},
  };
  for (const OpenCase& c : cases) {
    EXPECT_EQ(openInOtherProcess(path, c.options), c.want) << c.name << " in another process";
    // The locks belong to the guard's own open: they hold in its process too.
    EXPECT_EQ(outcome(Table::Open(Env::Default(), path, c.options)), c.want) << c.name;
  }
  EXPECT_EQ(guardInOtherProcess(path), kOpened);  // guards share the file
  // Creating a table over a guarded one has to be refused too. `!created` is tested first because
  // error() may be asked only of a failed status, and the opens after the guard closes show that
  // the table is still usable.
  Status created = Table::Create(Env::Default(), path, std::vector<Field>{{"A", 'C', 1, 0, 0}});
  EXPECT_TRUE(!created && created.error().Is(ErrGuarded));

  ASSERT_TRUE((*guard)->Close());
  EXPECT_EQ(openInOtherProcess(path, kShared), kOpened);
  EXPECT_EQ(openInOtherProcess(path, kExclusive), kOpened);
}

TEST(GuardTest, AGuardFailsWhileTheTableIsOpenForWriting) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  const OpenCase cases[] = {
      {"shared writable", kShared, kInUse},
      {"exclusive", kExclusive, kInUse},
      {"shared read-only", kSharedReadOnly, kOpened},
  };
  for (const OpenCase& c : cases) {
    // The table closes at the end of each round, so one case does not disturb the next, and no
    // open is left when the guard after the loop is taken.
    std::unique_ptr<Table> table = open(path, c.options);
    ASSERT_NE(table, nullptr) << c.name;
    EXPECT_EQ(guardInOtherProcess(path), c.want) << c.name;
    EXPECT_EQ(outcome(GuardHandle::OpenTable(Env::Default(), path)), c.want) << c.name;
  }
  // Once the writers have closed, a guard is granted and keeps them out.
  Result<std::unique_ptr<GuardHandle>> guard = GuardHandle::OpenTable(Env::Default(), path);
  ASSERT_TRUE(guard);
  EXPECT_EQ(openInOtherProcess(path, kShared), kGuarded);
  ASSERT_TRUE((*guard)->Close());
  EXPECT_EQ(guardInOtherProcess(path), kOpened);
}

TEST(GuardTest, ClosingAnotherDescriptorOfTheFileDropsNoGuard) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  Result<std::unique_ptr<GuardHandle>> guard = GuardHandle::OpenTable(Env::Default(), path);
  ASSERT_TRUE(guard);
  Result<std::unique_ptr<GuardHandle>> second = GuardHandle::OpenTable(Env::Default(), path);
  ASSERT_TRUE(second);
  ASSERT_TRUE((*second)->Close());
  std::unique_ptr<Table> reader = open(path, kSharedReadOnly);
  ASSERT_NE(reader, nullptr);
  ASSERT_TRUE(reader->Close());
  // A plain writable OpenFile succeeds beside the guard: a guard is honoured by the opens that ask
  // for it, not enforced on the file by the system.
  Result<std::unique_ptr<File>> plain =
      Env::Default().OpenFile(path, FileOptions{.writable = true});
  ASSERT_TRUE(plain);
  ASSERT_TRUE((*plain)->Close());

  EXPECT_EQ(openInOtherProcess(path, kShared), kGuarded);
  EXPECT_EQ(openInOtherProcess(path, kExclusive), kGuarded);
}

TEST(GuardTest, AnIndexGuardKeepsWritableBagOpensOut) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  std::string bag = dir.File("JOBS1.CDX");
  {
    Result<std::unique_ptr<WorkArea>> area = WorkArea::Open("J", open(path, kExclusive));
    ASSERT_TRUE(area);
    ASSERT_TRUE((*area)->OrdCreate(OrderSpec{.bag = bag, .tag = "ORDER", .key = "WORK_ORDER"}));
  }
  auto attachInOtherProcess = [&](OpenOptions options) {
    return inChild([&] {
      Result<std::unique_ptr<WorkArea>> area = WorkArea::Open("J", open(path, options));
      // The code 10 lies outside the values of outcome, so a table that fails to open is not taken
      // for a result of attaching the bag.
      if (!area) return 10;
      return outcome((*area)->OrdListAdd(bag));
    });
  };
  auto guardIndexInOtherProcess = [&] {
    return inChild([&] { return outcome(GuardHandle::OpenIndex(Env::Default(), bag)); });
  };

  Result<std::unique_ptr<GuardHandle>> guard = GuardHandle::OpenIndex(Env::Default(), bag);
  ASSERT_TRUE(guard) << guard.error().message();
  // Attaching opens the bag writable when the table is writable, and this is what the guard
  // refuses. A read-only table opens its bag read-only and gets in.
  EXPECT_EQ(attachInOtherProcess(kShared), kGuarded);
  EXPECT_EQ(attachInOtherProcess(kSharedReadOnly), kOpened);
  EXPECT_EQ(openInOtherProcess(path, kShared), kOpened);  // the table itself is not guarded
  ASSERT_TRUE((*guard)->Close());
  EXPECT_EQ(attachInOtherProcess(kShared), kOpened);

  Result<std::unique_ptr<WorkArea>> writer = WorkArea::Open("J", open(path, kShared));
  ASSERT_TRUE(writer);
  ASSERT_TRUE((*writer)->OrdListAdd(bag));
  EXPECT_EQ(guardIndexInOtherProcess(), kInUse);
  // Clearing the order list closes the bag while the area and its table stay open, so the claim on
  // the index ends without closing the table.
  ASSERT_TRUE((*writer)->OrdListClear());
  EXPECT_EQ(guardIndexInOtherProcess(), kOpened);
}

}  // namespace
}  // namespace xbase
