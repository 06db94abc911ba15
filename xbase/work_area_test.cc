#include "xbase/work_area.h"

#include <gtest/gtest.h>

#include "xbase/session.h"
#include "xbase/test_util.h"

namespace xbase {
namespace {

using testing::ReadBytes;
using testing::TempDir;
using testing::TestData;

constexpr OpenOptions kExclusive{.shared = false, .read_only = false};
constexpr OpenOptions kShared{.shared = true, .read_only = false};

// A record takes 20 bytes: the deletion byte, then 4 + 6 + 8 + 1 bytes of fields. The raw records
// and file offsets in the tests below depend on this layout, so a changed length here shifts them
// all.
const std::vector<Field> kFields = {
    {"NAME", 'C', 4, 0, 0}, {"AMT", 'N', 6, 2, 0}, {"D", 'D', 8, 0, 0}, {"OK", 'L', 1, 0, 0}};

// Gives null after noting a test failure when the table or the area cannot be opened, so callers
// check the result before using it. The area takes over the table, and it gets no memory
// variables.
std::unique_ptr<WorkArea> open(const std::string& path, OpenOptions options,
                               std::string alias = "A") {
  Result<std::unique_ptr<Table>> table = Table::Open(Env::Default(), path, options);
  EXPECT_TRUE(table) << table.error().message();
  if (!table) return nullptr;
  Result<std::unique_ptr<WorkArea>> area = WorkArea::Open(std::move(alias), std::move(*table));
  EXPECT_TRUE(area) << area.error().message();
  return area ? std::move(*area) : nullptr;
}

// A table of `count` records named "R1", "R2" ... in `dir`.
std::string tableOf(const TempDir& dir, int count) {
  // The file name is fixed, so a directory holds one such table. NAME has 4 bytes, which fits "R1"
  // to "R999"; AMT, D and OK stay blank.
  std::string path = dir.File("T.DBF");
  EXPECT_TRUE(Table::Create(Env::Default(), path, kFields));
  std::unique_ptr<WorkArea> area = open(path, kExclusive);
  for (int i = 1; i <= count; ++i) {
    EXPECT_TRUE(area->Append());
    EXPECT_TRUE(area->FieldPut(1, Value::Character("R" + std::to_string(i))));
  }
  // The area is exclusive and holds its appended records back, so the close is what puts them in
  // the file for the next open.
  EXPECT_TRUE(area->Close());
  return path;
}

// A character field comes back at its full length, so record 3 reads as "R3" and two blanks.
std::string name(const WorkArea& area) { return area.FieldGet(1).value().bytes(); }

TEST(NavigationTest, MovesInRecordOrderAndStopsAtBothEnds) {
  TempDir dir;
  std::unique_ptr<WorkArea> area = open(tableOf(dir, 3), kExclusive);
  ASSERT_NE(area, nullptr);
  EXPECT_EQ(area->RecNo(), 1u);
  EXPECT_FALSE(area->Eof());
  EXPECT_FALSE(area->Bof());

  ASSERT_TRUE(area->Skip(-1));  // before the first record: stays on it
  EXPECT_EQ(area->RecNo(), 1u);
  EXPECT_TRUE(area->Bof());
  // Counts from record 1, where the failed step back left the area: 1 + 2 = 3. A move that
  // succeeds clears Bof again.
  ASSERT_TRUE(area->Skip(2));
  EXPECT_EQ(name(*area), "R3  ");
  EXPECT_FALSE(area->Bof());
  ASSERT_TRUE(area->Skip());  // past the last: the blank record at the end
  EXPECT_TRUE(area->Eof());
  EXPECT_EQ(area->RecNo(), 4u);
  // The blank record is as long as a real one, 20 bytes, and its deletion byte is a blank too,
  // which is why Deleted is false here.
  EXPECT_EQ(area->Record(), std::string(20, ' '));
  EXPECT_FALSE(area->Deleted());
  // The end of file counts as position 4, one past the last record, so one step back lands on
  // record 3.
  ASSERT_TRUE(area->Skip(-1));
  EXPECT_EQ(area->RecNo(), 3u);
  EXPECT_FALSE(area->Eof());

  // Zero, the first number past the table and one far beyond it all end at the same place, record
  // count plus 1, and not at the number asked for.
  for (std::uint32_t outside : {0u, 4u, 99u}) {
    ASSERT_TRUE(area->GoTo(outside));
    EXPECT_TRUE(area->Eof());
    EXPECT_EQ(area->RecNo(), 4u);
  }
  ASSERT_TRUE(area->GoBottom());
  EXPECT_EQ(name(*area), "R3  ");
  ASSERT_TRUE(area->GoTo(2));
  EXPECT_EQ(name(*area), "R2  ");
  EXPECT_EQ(area->LastRec().value(), 3u);
}

TEST(NavigationTest, AnEmptyTableIsAtBothEnds) {
  TempDir dir;
  std::unique_ptr<WorkArea> area = open(dir.Copy("JOBS0.dbf"), kExclusive);
  ASSERT_NE(area, nullptr);
  // Each pass checks the position and then moves: pass 0 sees what the open left, pass 1 what
  // GoBottom left, pass 2 what Skip(1) left. With no records, RecNo is 0 + 1.
  for (int step = 0; step < 3; ++step) {
    EXPECT_TRUE(area->Eof());
    EXPECT_TRUE(area->Bof());
    EXPECT_EQ(area->RecNo(), 1u);
    ASSERT_TRUE(step == 0 ? area->GoBottom() : area->Skip(step == 1 ? 1 : -1));
  }
}

TEST(FieldTest, ReadsAndWritesEachType) {
  TempDir dir;
  std::unique_ptr<WorkArea> area = open(tableOf(dir, 1), kExclusive);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(area->FieldPut(2, Value::Numeric(-3.456)));
  ASSERT_TRUE(area->FieldPut(3, Value::OfDate(DateFromCivil(2023, 12, 31))));
  ASSERT_TRUE(area->FieldPut(4, Value::Logical(true)));
  // The number is rounded to the field's 2 decimals and set to the right in its 6 bytes: -3.456
  // becomes " -3.46". The blank deletion byte and "R1" padded to 4 come before it, the date and T
  // after it.
  EXPECT_EQ(area->Record(), " R1   -3.4620231231T");

  Value amount = area->FieldGet(2).value();
  // The value is read back from the text in the buffer, so the third decimal is gone, and width
  // and decimals are those of the field.
  EXPECT_EQ(amount.numeric(), -3.46);
  EXPECT_EQ(amount.number().width, 6);
  EXPECT_EQ(amount.number().decimals, 2);
  EXPECT_EQ(area->FieldGet(3).value().date(), DateFromCivil(2023, 12, 31));

  // Logical letters other writers use, blank numbers and dates.
  for (char letter : {'t', 'y', 'Y'}) {
    // The 14 blanks cover AMT (6) and D (8), which puts the letter in OK, the last byte of the 20.
    ASSERT_TRUE(area->PutRecord(" R1  " + std::string(14, ' ') + letter));
    EXPECT_TRUE(area->FieldGet(4).value().logical()) << letter;
    EXPECT_EQ(area->FieldGet(2).value().numeric(), 0);
    EXPECT_TRUE(area->FieldGet(3).value().date().empty());
  }
  // Holds an overflowed number, a date with day 32 and an unknown logical letter. Reading them
  // gives 0, the empty date and false, not errors.
  ASSERT_TRUE(area->PutRecord(" R1  ******20231232?"));
  EXPECT_FALSE(area->FieldGet(4).value().logical());
  EXPECT_EQ(area->FieldGet(2).value().numeric(), 0);
  EXPECT_TRUE(area->FieldGet(3).value().date().empty());

  Status mismatch = area->FieldPut(2, Value::Character("1"));
  ASSERT_FALSE(mismatch);
  EXPECT_TRUE(mismatch.error().Is(ErrInvalid));
  // The first record has 4 bytes where 20 are needed; the second has the right length but a
  // deletion byte that is neither a blank nor an asterisk.
  EXPECT_TRUE(area->PutRecord("xR1 ").error().Is(ErrInvalid));
  EXPECT_TRUE(area->PutRecord("?" + std::string(19, ' ')).error().Is(ErrInvalid));
  EXPECT_TRUE(area->FieldGet(5).error().Is(ErrInvalid));

  std::unique_ptr<WorkArea> codes = open(dir.Copy("CODES.dbf"), kExclusive, "C");
  ASSERT_NE(codes, nullptr);
  EXPECT_EQ(codes->fields()[1].type, 'M');
  EXPECT_TRUE(codes->FieldGet(2).error().Is(ErrUnsupported));
  EXPECT_EQ(codes->FieldGet(3).value().numeric(), 1);
}

TEST(ChangeTest, TheBufferReachesTheFileWhenTheAreaMoves) {
  TempDir dir;
  std::string path = tableOf(dir, 2);
  std::unique_ptr<WorkArea> area = open(path, kExclusive);
  ASSERT_NE(area, nullptr);
  ASSERT_TRUE(area->FieldPut(1, Value::Character("NEW")));
  ASSERT_TRUE(area->Delete());
  EXPECT_TRUE(area->Deleted());
  std::string on_disk = ReadBytes(path);
  // Record 1 starts at byte 162 of the file, and 5 bytes cover its deletion byte and NAME. Record
  // n starts at 162 + (n - 1) * 20.
  EXPECT_EQ(on_disk.substr(162, 5), " R1  ");  // not written yet

  ASSERT_TRUE(area->Skip());
  EXPECT_EQ(ReadBytes(path).substr(162, 5), "*NEW ");
  // Loads record 1 again, so the deletion mark seen next comes from the written record and not
  // from the buffer it was set in.
  ASSERT_TRUE(area->GoTop());
  EXPECT_TRUE(area->Deleted());
  ASSERT_TRUE(area->Recall());
  ASSERT_TRUE(area->Flush());
  EXPECT_EQ(ReadBytes(path).substr(162, 5), " NEW ");

  // The table has 2 records, so this is the end of file, where there is no record to change.
  ASSERT_TRUE(area->GoTo(3));
  EXPECT_TRUE(area->FieldPut(1, Value::Character("X")).error().Is(ErrNoRecord));
  EXPECT_TRUE(area->Delete().error().Is(ErrNoRecord));
}

// An exclusive area holds the records it appends until it flushes, and
// keeps the records it reads in memory; a shared one writes everything at
// once and reads every record from the file. At each flush and at the
// close both leave the same bytes, and both read back what they wrote.
TEST(ChangeTest, ExclusiveAndSharedAreasLeaveTheSameBytes) {
  // Records long enough that the appends fill more than one batch.
  const std::vector<Field> fields = {{"NAME", 'C', 6, 0, 0}, {"NOTE", 'C', 1000, 0, 0}};
  constexpr std::uint32_t kCount = 1500;
  TempDir dir;
  std::vector<std::string> commits[2];  // the file at each flush and after the close
  for (OpenOptions options : {kExclusive, kShared}) {
    SCOPED_TRACE(options.shared ? "shared" : "exclusive");
    std::string path = dir.File(options.shared ? "S.DBF" : "X.DBF");
    ASSERT_TRUE(Table::Create(Env::Default(), path, fields));
    std::unique_ptr<WorkArea> area = open(path, options);
    ASSERT_NE(area, nullptr);
    // Append(false) keeps the locks of the records appended earlier. The shared pass needs them:
    // Truncate below drops such records, and each dropped record must be locked. An ASSERT in a
    // lambda leaves the lambda, not the test.
    auto append = [&](const std::string& text) {
      ASSERT_TRUE(area->Append(false));
      ASSERT_TRUE(area->FieldPut(1, Value::Character(text)));
      ASSERT_TRUE(area->FieldPut(2, Value::Character("note " + text)));
    };
    // The lock comes after the move and before the change, because locking the current record of a
    // shared table reads it again.
    auto put = [&](std::uint32_t recno, const std::string& text) {
      ASSERT_TRUE(area->GoTo(recno));
      ASSERT_TRUE(area->RLock(recno).value());
      ASSERT_TRUE(area->FieldPut(1, Value::Character(text)));
    };
    // Uses EXPECT because ASSERT needs a function that returns void, and this one returns the
    // name.
    auto nameAt = [&](std::uint32_t recno) {
      EXPECT_TRUE(area->GoTo(recno));
      return area->FieldGet(1).value().bytes();
    };
    std::vector<std::string>& commit = commits[options.shared ? 1 : 0];

    for (std::uint32_t i = 1; i <= kCount; ++i) append(fmt::format("A{}", i));
    // Read before the first flush, while the exclusive area may still hold the record in memory.
    EXPECT_EQ(nameAt(700), "A700  ");
    put(3, "B3");
    EXPECT_EQ(nameAt(3), "B3    ");
    EXPECT_EQ(area->LastRec().value(), kCount);
    ASSERT_TRUE(area->Flush());
    commit.push_back(ReadBytes(path));

    put(2, "C2");
    EXPECT_EQ(nameAt(2), "C2    ");
    EXPECT_EQ(nameAt(kCount), fmt::format("A{} ", kCount));  // the last block, cut short
    EXPECT_EQ(nameAt(kCount - 99), fmt::format("A{} ", kCount - 99));
    append("D1");
    append("D2");
    ASSERT_TRUE(area->Flush());
    commit.push_back(ReadBytes(path));
    EXPECT_EQ(nameAt(kCount + 1), "D1    ");

    // Keeps records 1 to 1400 and drops 1401 to 1502, which takes in the last 100 of the first
    // batch as well as D1 and D2. E1 then becomes record 1401.
    ASSERT_TRUE(area->Truncate(kCount - 100));
    append("E1");
    ASSERT_TRUE(area->Flush());
    commit.push_back(ReadBytes(path));
    // Record 1401 was read as "A1401" earlier, so this also shows that the exclusive area does not
    // serve the dropped record from memory.
    EXPECT_EQ(nameAt(kCount - 99), "E1    ");
    EXPECT_EQ(area->LastRec().value(), kCount - 99);

    // Drops E1 after it was flushed. F1 and F2 become records 1401 and 1402, and no flush follows,
    // so the close has to write them.
    ASSERT_TRUE(area->Truncate(kCount - 100));
    append("F1");
    append("F2");
    EXPECT_EQ(nameAt(kCount - 98), "F2    ");
    ASSERT_TRUE(area->Close());
    commit.push_back(ReadBytes(path));
  }
  ASSERT_EQ(commits[0].size(), commits[1].size());
  for (std::size_t i = 0; i < commits[0].size(); ++i) {
    // Compares with == inside EXPECT_TRUE, so a mismatch names the commit without printing two
    // files of about 1.5 million bytes.
    EXPECT_TRUE(commits[0][i] == commits[1][i]) << "commit " << i;
  }
}

TEST(ChangeTest, ReadOnlyAreasRefuseChanges) {
  TempDir dir;
  std::string path = tableOf(dir, 1);
  std::unique_ptr<WorkArea> area = open(path, OpenOptions{.shared = true, .read_only = true});
  ASSERT_NE(area, nullptr);
  std::string before = ReadBytes(path);
  EXPECT_TRUE(area->FieldPut(1, Value::Character("X")).error().Is(ErrReadOnly));
  EXPECT_TRUE(area->Delete().error().Is(ErrReadOnly));
  EXPECT_TRUE(area->Append().error().Is(ErrReadOnly));
  // A read-only open gets an error here, not the false that means another open holds the record.
  EXPECT_TRUE(area->RLock(1).error().Is(ErrReadOnly));
  ASSERT_TRUE(area->Close());
  EXPECT_EQ(ReadBytes(path), before);
}

TEST(LockTest, ASharedAreaWritesOnlyTheRecordsItLocked) {
  TempDir dir;
  std::string path = tableOf(dir, 3);
  std::unique_ptr<WorkArea> area = open(path, kShared);
  ASSERT_NE(area, nullptr);
  // The record can be read without a lock, but in a shared table each change asks for one first.
  EXPECT_TRUE(area->FieldPut(1, Value::Character("X")).error().Is(ErrNotLocked));
  EXPECT_TRUE(area->Recall().error().Is(ErrNotLocked));

  ASSERT_TRUE(area->RLock(1).value());
  ASSERT_TRUE(area->RLock(2).value());  // additive
  ASSERT_TRUE(area->FieldPut(1, Value::Character("X")));
  ASSERT_TRUE(area->RUnlock(1));  // writes the change before letting go
  EXPECT_EQ(ReadBytes(path).substr(162, 5), " X   ");
  EXPECT_TRUE(area->FieldPut(1, Value::Character("Y")).error().Is(ErrNotLocked));
  EXPECT_TRUE(area->table().Locked(2));

  // An append keeps the other locks only when asked to; its record stays
  // locked.
  ASSERT_TRUE(area->Append(false));
  EXPECT_EQ(area->RecNo(), 4u);
  EXPECT_TRUE(area->table().Locked(2));
  EXPECT_TRUE(area->table().Locked(4));
  ASSERT_TRUE(area->FieldPut(1, Value::Character("R4")));
  // Writes R4 while its lock still stands, then lets go of 2 and 4 and locks the new record 5.
  ASSERT_TRUE(area->Append());
  EXPECT_EQ(area->table().locks(), (std::set<std::uint32_t>{5}));
  // Record 4 starts 3 records of 20 bytes after byte 162.
  EXPECT_EQ(ReadBytes(path).substr(162 + 3 * 20, 5), " R4  ");
  EXPECT_TRUE(area->RLock(9).error().Is(ErrNoRecord));
}

TEST(LockTest, RecordsAppendedByAnotherOpenComeIntoView) {
  TempDir dir;
  std::string path = tableOf(dir, 1);
  std::unique_ptr<WorkArea> reader = open(path, kShared, "R");
  std::unique_ptr<WorkArea> writer = open(path, kShared, "W");
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(writer->Append());
  ASSERT_TRUE(writer->FieldPut(1, Value::Character("R2")));
  ASSERT_TRUE(writer->Flush());

  // The count the reader knows is still the one from its open. Its skip goes beyond that count,
  // which makes it read the count again and find record 2.
  EXPECT_EQ(reader->table().record_count(), 1u);
  ASSERT_TRUE(reader->Skip());
  EXPECT_FALSE(reader->Eof());
  EXPECT_EQ(name(*reader), "R2  ");
  EXPECT_EQ(reader->LastRec().value(), 2u);
  // Record locks of one open hold against every other open of the file.
  EXPECT_FALSE(reader->RLock(2).value());
  ASSERT_TRUE(writer->RUnlock(2));
  EXPECT_TRUE(reader->RLock(2).value());
}

// The files of the POSIX environment, counting how often their size is
// asked: a shared table asks it with every read of its record count.
class SizeCountingEnv final : public testing::ForwardingEnv {
 public:
  // Wraps the file that the base environment opens. Each wrapper keeps a pointer to this object's
  // counter, so the environment must outlive the files opened through it.
  Result<std::unique_ptr<File>> OpenFile(const std::string& path, FileOptions options) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, ForwardingEnv::OpenFile(path, options));
    return std::unique_ptr<File>(new counted(std::move(file), &sizes));
  }
  int sizes = 0;

 private:
  // Passes each call on to the wrapped file unchanged; Size also adds to the shared counter before
  // it asks.
  class counted final : public File {
   public:
    counted(std::unique_ptr<File> file, int* sizes) : file_(std::move(file)), sizes_(sizes) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
      return file_->ReadAt(offset, out, size);
    }
    Status WriteAt(std::uint64_t offset, std::string_view data) override {
      return file_->WriteAt(offset, data);
    }
    Result<std::uint64_t> Size() override {
      ++*sizes_;
      return file_->Size();
    }
    Status Sync() override { return file_->Sync(); }
    Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) override {
      return file_->TryLock(offset, length, mode);
    }
    Status Unlock(std::uint64_t offset, std::uint64_t length) override {
      return file_->Unlock(offset, length);
    }
    Result<bool> LockedByOthers(std::uint64_t offset, std::uint64_t length) override {
      return file_->LockedByOthers(offset, length);
    }
    Status Truncate(std::uint64_t size) override { return file_->Truncate(size); }
    Status Close() override { return file_->Close(); }

   private:
    std::unique_ptr<File> file_;
    int* sizes_;
  };
};

TEST(LockTest, AWalkReadsTheRecordCountOnceAndSeesAppendsAtItsEnd) {
  TempDir dir;
  std::string path = tableOf(dir, 40);
  SizeCountingEnv env;
  std::unique_ptr<WorkArea> reader =
      std::move(WorkArea::Open("R", Table::Open(env, path, kShared).value()).value());
  // Opened through the default environment, so the writer's own size requests do not enter the
  // count.
  std::unique_ptr<WorkArea> writer = open(path, kShared, "W");
  ASSERT_NE(writer, nullptr);
  // Leaves out what opening the reader's table asked, so that the walk alone is measured.
  env.sizes = 0;
  int seen = 0;
  ASSERT_TRUE(reader->GoTop());
  while (!reader->Eof()) {
    ++seen;
    if (reader->RecNo() == 40) {
      // Appended while the walk is under way: the step past the last
      // record known reads the count again and finds it.
      ASSERT_TRUE(writer->Append());
      ASSERT_TRUE(writer->FieldPut(1, Value::Character("R41")));
      ASSERT_TRUE(writer->Flush());
    }
    ASSERT_TRUE(reader->Skip());
  }
  EXPECT_EQ(seen, 41);
  // The top, the step past record 40, and the one past record 41.
  EXPECT_LE(env.sizes, 3);
}

TEST(LockTest, AWalkEndsWhereAnotherOpenDroppedTheRecords) {
  TempDir dir;
  std::string path = tableOf(dir, 3);
  std::unique_ptr<WorkArea> reader = open(path, kShared, "R");
  std::unique_ptr<WorkArea> writer = open(path, kShared, "W");
  ASSERT_NE(reader, nullptr);
  ASSERT_NE(writer, nullptr);
  ASSERT_TRUE(reader->GoTop());
  // Truncate in a shared open needs a lock on each record it drops, here 2 and 3.
  ASSERT_TRUE(writer->RLock(2).value());
  ASSERT_TRUE(writer->RLock(3).value());
  ASSERT_TRUE(writer->Truncate(1));

  // The reader still believes in 3 records, so record 2 looks like a valid target. The load finds
  // it gone and moves to the end of file instead of failing.
  ASSERT_TRUE(reader->Skip());
  EXPECT_TRUE(reader->Eof());
  EXPECT_EQ(reader->LastRec().value(), 1u);
}

// An index bag that notes what it hears.
class RecordingBag final : public IndexBag {
 public:
  explicit RecordingBag(std::vector<std::string>* log) : log_(log) {}
  Status RecordWritten(const RecordChange& change) override {
    const Value* who = change.variables ? change.variables->Find("WHO") : nullptr;
    log_->push_back(fmt::format("{} [{}] [{}]{}", change.recno, change.before, change.after,
                                who ? " " + who->bytes() : ""));
    return {};
  }
  Status Flush() override {
    log_->push_back("flush");
    return {};
  }
  Status Close() override {
    log_->push_back("close");
    return {};
  }

 private:
  std::vector<std::string>* log_;
};

TEST(IndexBagTest, HearsEveryRecordWritten) {
  TempDir dir;
  std::unique_ptr<WorkArea> area = open(tableOf(dir, 1), kExclusive);
  ASSERT_NE(area, nullptr);
  std::vector<std::string> log;
  area->AttachIndex(std::make_unique<RecordingBag>(&log));

  ASSERT_TRUE(area->Append());
  ASSERT_TRUE(area->FieldPut(1, Value::Character("B")));
  // The move writes the appended record, and that is when the bag hears of it, already with its
  // name and with an empty "before".
  ASSERT_TRUE(area->GoTop());
  ASSERT_TRUE(area->Delete());
  ASSERT_TRUE(area->Flush());
  ASSERT_TRUE(area->Recall());
  // Recall and PutRecord both change the buffer before it is written, so the bag hears of one
  // change, from the deleted record straight to the final one.
  ASSERT_TRUE(area->PutRecord(" R1  ******        F"));
  ASSERT_TRUE(area->Close());
  // The 19 bytes of record 1 after its deletion byte: a blank or an asterisk in front of it tells
  // the two states apart.
  const std::string r1 = "R1" + std::string(17, ' ');
  EXPECT_EQ(log, (std::vector<std::string>{
                     "2 [] [ B" + std::string(18, ' ') + "]",  // appended: heard once
                     "1 [ " + r1 + "] [*" + r1 + "]",
                     "flush",
                     "1 [*" + r1 + "] [ R1  ******        F]",
                     "flush",
                     "close",
                 }));
}

TEST(IndexBagTest, SeesTheSessionsMemoryVariables) {
  TempDir dir;
  std::vector<std::string> log;  // outlives the session, whose close the bag hears
  Session session;
  ASSERT_TRUE(session.UseArea(tableOf(dir, 1), "T", kExclusive));
  session.Current()->AttachIndex(std::make_unique<RecordingBag>(&log));
  // Set after the area was opened and the bag attached, and in lower case; the bag still finds it
  // as WHO, because the area refers to the session's variables and names ignore case.
  session.variables().Set("who", Value::Character("me"));
  ASSERT_TRUE(session.Current()->Append());
  EXPECT_TRUE(log.empty());
  // Writes the appended record even though no field was put, then flushes the bag: two log lines.
  ASSERT_TRUE(session.Current()->Flush());
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "2 [] [" + std::string(20, ' ') + "] me");
}

TEST(SessionTest, AreasByAlias) {
  TempDir dir;
  std::string jobs = dir.Copy("JOBS1.dbf");
  std::string codes = dir.Copy("CODES.dbf");
  Session session;
  EXPECT_FALSE(session.Used());
  ASSERT_TRUE(session.UseArea(jobs, "TY1", OpenOptions{}));
  ASSERT_TRUE(session.UseArea(codes, "TY2", OpenOptions{}));
  EXPECT_EQ(session.Current()->alias(), "TY2");
  EXPECT_EQ(session.Select("ty1"), 1);
  EXPECT_EQ(session.Select("TY3"), 0);

  // Aliases are compared without regard to case, so "Ty2" collides with the open TY2.
  Status duplicate = session.UseArea(codes, "Ty2", OpenOptions{});
  ASSERT_FALSE(duplicate);
  EXPECT_TRUE(duplicate.error().Is(ErrInvalid));
  // An alias that begins with a digit is refused.
  EXPECT_TRUE(session.UseArea(codes, "2TY", OpenOptions{}).error().Is(ErrInvalid));
  EXPECT_TRUE(session.UseArea(dir.File("NONE.DBF"), "TY3", OpenOptions{}).error().Is(ErrNotExist));
  EXPECT_TRUE(session.SelectArea("TY9").error().Is(ErrInvalid));

  ASSERT_TRUE(session.SelectArea("TY1"));
  // Closes the selected area, which is why TY1 is selected first. Used then turns false although
  // TY2 is still open, as it tells of the selected area.
  ASSERT_TRUE(session.CloseArea());
  EXPECT_FALSE(session.Used());
  EXPECT_EQ(session.Select("TY1"), 0);
  ASSERT_TRUE(session.CloseArea());  // nothing open: nothing to do
  ASSERT_TRUE(session.UseArea(jobs, "TY3", OpenOptions{}));
  EXPECT_EQ(session.Select("TY3"), 1);  // the lowest free number

  // Field names resolve in the selected area, memory variables everywhere.
  session.variables().Set("Limit", Value::Numeric(3));
  Expression expression = session.Compile("LEN(TRIM(WORK_ORDER)) + limit").value();
  // The trimmed WORK_ORDER of the current record has 5 characters, and 5 + 3 = 8.
  EXPECT_EQ(session.Eval(expression).value().numeric(), 8);
  ASSERT_TRUE(session.CloseAll());
  EXPECT_EQ(session.Eval(session.Compile("limit * 2").value()).value().numeric(), 6);
  // Names are looked up at each evaluation, so the expression compiled while the table was open
  // now fails on the field, and the error names it.
  EXPECT_EQ(session.Eval(expression).error().As<RuntimeError>()->operation, "WORK_ORDER");
}

}  // namespace
}  // namespace xbase
