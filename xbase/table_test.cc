#include "xbase/table.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <numeric>
#include <utility>

#include "xbase/dbf_format.h"
#include "xbase/test_util.h"
#include "xbase/work_area.h"

namespace xbase {
namespace {

using testing::FixedDateEnv;
using testing::ReadBytes;
using testing::TempDir;
using testing::TestData;
using testing::WriteBytes;

constexpr OpenOptions kReadOnly{.shared = true, .read_only = true};
constexpr OpenOptions kWritable{.shared = false, .read_only = false};

std::unique_ptr<Table> mustOpen(const std::string& path, OpenOptions options) {
  Result<std::unique_ptr<Table>> table = Table::Open(Env::Default(), path, options);
  EXPECT_TRUE(table) << table.error().message();
  return table ? std::move(*table) : nullptr;
}

std::vector<Field> jobsFields() {
  return {
      {"WORK_ORDER", 'C', 5, 0, 1}, {"L_NAME", 'C', 15, 0, 6},    {"F_NAME", 'C', 15, 0, 21},
      {"COMPANY", 'C', 35, 0, 36},  {"WORK_DATE", 'D', 8, 0, 71}, {"WORK_TIME", 'C', 5, 0, 79},
      {"SCHEDULER", 'C', 8, 0, 84}, {"BALANCE", 'N', 9, 2, 92},   {"POSTED", 'L', 1, 0, 101},
      {"VOIDED", 'L', 1, 0, 102},   {"DUE_DATE", 'D', 8, 0, 103}, {"QTY", 'N', 6, 0, 111},
  };
}

TEST(FixtureTest, HeadersAndFieldsOfTheRuntimesTables) {
  struct Case {
    std::string file;
    std::uint8_t version;
    std::uint32_t count;
    int header_length;
    int record_length;
    std::vector<Field> fields;
  };
  const Case cases[] = {
      {"JOBS.dbf", 0x03, 2500, 418, 117, jobsFields()},
      {"JOBS1.dbf", 0x03, 1, 418, 117, jobsFields()},
      {"JOBS0.dbf", 0x03, 0, 418, 117, jobsFields()},
      {"CODES.dbf",
       0xF5,
       40,
       130,
       24,
       {{"CODE", 'C', 10, 0, 1}, {"NOTE", 'M', 10, 0, 11}, {"N", 'N', 3, 0, 21}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    std::unique_ptr<Table> table = mustOpen(TestData(c.file), kReadOnly);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->header().version, c.version);
    EXPECT_EQ(table->record_count(), c.count);
    EXPECT_EQ(table->header().header_length, c.header_length);
    EXPECT_EQ(table->record_length(), c.record_length);
    EXPECT_EQ(table->header().flags, 0x01);  // a production index belongs to each
    EXPECT_EQ(table->fields(), c.fields);
  }
}

TEST(FixtureTest, DeletionMarks) {
  std::unique_ptr<Table> jobs = mustOpen(TestData("JOBS.dbf"), kReadOnly);
  ASSERT_NE(jobs, nullptr);
  std::vector<std::uint32_t> deleted;
  for (std::uint32_t recno = 1; recno <= jobs->record_count(); ++recno) {
    Result<std::string> record = jobs->Read(recno);
    ASSERT_TRUE(record) << record.error().message();
    ASSERT_TRUE((*record)[0] == ' ' || (*record)[0] == '*') << recno;
    if ((*record)[0] == '*') deleted.push_back(recno);
  }
  ASSERT_EQ(deleted.size(), 193u);
  EXPECT_EQ(std::vector<std::uint32_t>(deleted.begin(), deleted.begin() + 5),
            (std::vector<std::uint32_t>{9, 26, 39, 61, 66}));
  EXPECT_EQ(std::accumulate(deleted.begin(), deleted.end(), 0u), 233616u);

  std::unique_ptr<Table> one = mustOpen(TestData("JOBS1.dbf"), kReadOnly);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->Read(1).value()[0], '*');
  EXPECT_TRUE(one->Read(2).error().Is(ErrNoRecord));
}

TEST(CreateTest, WritesTheRuntimesLayout) {
  TempDir dir;
  FixedDateEnv env(CivilDate{2026, 12, 27});
  const std::vector<Field> fields = {
      {"name", 'C', 10, 0, 0}, {"BIG", 'C', 300, 0, 0}, {"AMT", 'N', 9, 2, 0},
      {"D", 'D', 8, 0, 0},     {"OK", 'L', 1, 0, 0},
  };
  std::string path = dir.File("NEW.DBF");
  ASSERT_TRUE(Table::Create(env, path, fields));

  std::string bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 32u + 5 * 32 + 2 + 1);
  EXPECT_EQ(bytes.substr(0, 12), std::string("\x03\x7E\x0C\x1B\0\0\0\0\xC2\0\x49\x01", 12));
  EXPECT_EQ(bytes.substr(12, 20), std::string(20, '\0'));  // no flags, no code page
  EXPECT_EQ(bytes.substr(32, 32),
            std::string("NAME\0\0\0\0\0\0\0C\0\0\0\0\x0A", 17) + std::string(15, '\0'));
  EXPECT_EQ(bytes.substr(64 + 11, 7), std::string("C\0\0\0\0\x2C\x01", 7));  // 300 as LE16
  EXPECT_EQ(bytes.substr(96 + 11, 7), std::string("N\0\0\0\0\x09\x02", 7));
  EXPECT_EQ(bytes.substr(192, 3), std::string("\x0D\0\x1A", 3));

  // Two records through a work area, the second deleted.
  {
    Result<std::unique_ptr<Table>> table = Table::Open(env, path, kWritable);
    ASSERT_TRUE(table) << table.error().message();
    Result<std::unique_ptr<WorkArea>> area = WorkArea::Open("NEW", std::move(*table));
    ASSERT_TRUE(area);
    WorkArea& a = **area;
    ASSERT_TRUE(a.Append());
    ASSERT_TRUE(a.FieldPut(1, Value::Character("Ab\xE9z")));
    ASSERT_TRUE(a.FieldPut(2, Value::Character(std::string(300, 'x'))));
    ASSERT_TRUE(a.FieldPut(3, Value::Numeric(-12.5)));
    ASSERT_TRUE(a.FieldPut(4, Value::OfDate(DateFromCivil(2024, 3, 5))));
    ASSERT_TRUE(a.FieldPut(5, Value::Logical(true)));
    ASSERT_TRUE(a.Append());
    ASSERT_TRUE(a.FieldPut(3, Value::Numeric(1e9)));  // too wide: asterisks
    ASSERT_TRUE(a.Delete());
    ASSERT_TRUE(a.Flush());
  }
  bytes = ReadBytes(path);
  ASSERT_EQ(bytes.size(), 194u + 2 * 329 + 1);
  EXPECT_EQ(bytes.substr(4, 4), std::string("\x02\0\0\0", 4));
  std::string first = " Ab\xE9z      " + std::string(300, 'x') + "   -12.5020240305T";
  std::string second = "*" + std::string(310, ' ') + "*********" + std::string(9, ' ');
  EXPECT_EQ(bytes.substr(194, 329), first);
  EXPECT_EQ(bytes.substr(194 + 329, 329), second);
  EXPECT_EQ(bytes.back(), '\x1A');

  // It reads back as written.
  std::unique_ptr<Table> reopened = mustOpen(path, kReadOnly);
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(reopened->fields()[1], (Field{"BIG", 'C', 300, 0, 11}));
  EXPECT_EQ(reopened->Read(1).value(), first);
  EXPECT_EQ(reopened->Read(2).value(), second);
}

TEST(CreateTest, RefusesBadFieldsAndWritesNothing) {
  const std::vector<std::vector<Field>> cases = {
      {},
      {{"", 'C', 1, 0, 0}},
      {{"1ST", 'C', 1, 0, 0}},
      {{"TOO_LONG_NAME", 'C', 1, 0, 0}},
      {{"A", 'C', 1, 0, 0}, {"a", 'N', 3, 0, 0}},
      {{"A", 'C', 0, 0, 0}},
      {{"A", 'C', 65536, 0, 0}},
      {{"A", 'N', 21, 0, 0}},
      {{"A", 'N', 5, 4, 0}},
      {{"A", 'D', 10, 0, 0}},
      {{"A", 'L', 2, 0, 0}},
      {{"A", 'M', 10, 0, 0}},
      {{"A", 'F', 10, 2, 0}},
  };
  TempDir dir;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::string path = dir.File("BAD.DBF");
    Status created = Table::Create(Env::Default(), path, cases[i]);
    ASSERT_FALSE(created) << "case " << i;
    EXPECT_TRUE(created.error().Is(ErrInvalid)) << created.error().message();
    EXPECT_FALSE(Env::Default().FileExists(path));
  }
}

TEST(CreateTest, DoesNotReplaceATableInUse) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  std::unique_ptr<Table> open = mustOpen(path, kReadOnly);
  ASSERT_NE(open, nullptr);
  Status created = Table::Create(Env::Default(), path, std::vector<Field>{{"A", 'C', 1, 0, 0}});
  ASSERT_FALSE(created);
  EXPECT_TRUE(created.error().Is(ErrInUse));
  EXPECT_EQ(ReadBytes(path), ReadBytes(TestData("JOBS1.dbf")));

  ASSERT_TRUE(open->Close());
  ASSERT_TRUE(Table::Create(Env::Default(), path, std::vector<Field>{{"A", 'C', 1, 0, 0}}));
  EXPECT_EQ(mustOpen(path, kReadOnly)->record_length(), 2);
}

// JOBS1.dbf with `bytes` written at `offset` (and cut at `size` when set).
std::string damagedJobs1(std::size_t offset, std::string bytes, std::size_t size = 0) {
  std::string file = ReadBytes(TestData("JOBS1.dbf"));
  file.replace(offset, bytes.size(), bytes);
  if (size > 0) file.resize(size);
  return file;
}

TEST(OpenTest, RefusesDamagedHeadersAndChangesNothing) {
  struct Case {
    std::string name;
    std::string file;
    const ErrorKind& kind;
    bool also_read_only;  // refused by a read-only open too
  };
  const Case cases[] = {
      {"truncated header", damagedJobs1(0, "", 20), ErrCorrupt, true},
      {"header longer than the file", damagedJobs1(8, std::string("\x00\x10", 2)), ErrCorrupt,
       true},
      {"record length not the fields'", damagedJobs1(10, std::string("\x76\x00", 2)), ErrCorrupt,
       true},
      {"descriptor past the header", damagedJobs1(8, std::string("\x80\x00", 2)), ErrCorrupt, true},
      {"no end of the descriptors", damagedJobs1(416, "X"), ErrCorrupt, true},
      {"date field of 10 bytes", damagedJobs1(32 * 5 + 16, "\x0A"), ErrCorrupt, true},
      {"repeated field name", damagedJobs1(64, std::string("WORK_ORDER\0", 11)), ErrCorrupt, true},
      {"float field", damagedJobs1(32 + 11, "F"), ErrUnsupported, true},
      {"Visual FoxPro table", damagedJobs1(0, "\x30"), ErrUnsupported, true},
      {"count larger than the file", damagedJobs1(4, "\x02"), ErrCorrupt, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("DAMAGED.DBF");
    WriteBytes(path, c.file);
    Result<std::unique_ptr<Table>> writable = Table::Open(Env::Default(), path, kWritable);
    ASSERT_FALSE(writable);
    EXPECT_TRUE(writable.error().Is(c.kind)) << writable.error().message();
    EXPECT_NE(writable.error().message().find(path), std::string::npos);
    Result<std::unique_ptr<Table>> read_only = Table::Open(Env::Default(), path, kReadOnly);
    EXPECT_EQ(!read_only, c.also_read_only);
    EXPECT_EQ(ReadBytes(path), c.file);
  }
}

TEST(OpenTest, ReadsDamagedTailsAsFarAsTheyGo) {
  std::string full = ReadBytes(TestData("JOBS.dbf"));
  struct Case {
    std::string name;
    std::string file;
    std::uint32_t count;
    bool writable;
  };
  std::string counted_more = full;
  counted_more[5] = '\x0A';  // 2500 + 256 * 2 records claimed
  const Case cases[] = {
      {"no end marker", full.substr(0, full.size() - 1), 2500, true},
      {"count larger than the file", counted_more, 2500, false},
      {"last record cut short", full.substr(0, 418 + 2499 * 117 + 50), 2499, false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string path = dir.File("TAIL.DBF");
    WriteBytes(path, c.file);
    std::unique_ptr<Table> table = mustOpen(path, kReadOnly);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->record_count(), c.count);
    EXPECT_EQ(table->Read(c.count).value(), full.substr(418 + (c.count - 1) * 117, 117));
    EXPECT_TRUE(table->Read(c.count + 1).error().Is(ErrNoRecord));
    OpenOptions shared_writable{.shared = true, .read_only = false};
    EXPECT_EQ(static_cast<bool>(Table::Open(Env::Default(), path, shared_writable)), c.writable);
  }
}

TEST(OpenTest, FindsTheFileWhateverTheCaseOfItsName) {
  TempDir dir;
  dir.Copy("JOBS1.dbf");
  std::unique_ptr<Table> table = mustOpen(dir.File("jobs1.DBF"), kReadOnly);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table->path(), dir.File("JOBS1.dbf"));
  Result<std::unique_ptr<Table>> missing =
      Table::Open(Env::Default(), dir.File("NONE.DBF"), kReadOnly);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(ErrNotExist));
  EXPECT_EQ(missing.error().message(),
            "open " + dir.File("NONE.DBF") + ": No such file or directory");
}

// The POSIX environment with injected faults: the write that comes after
// `writes_left` successful ones fails, and so does every rename when
// `fail_renames` is set. It counts the bytes read in `bytes_read`.
class FaultyEnv final : public testing::ForwardingEnv {
 public:
  int writes_left = -1;  // no fault
  bool fail_renames = false;
  std::size_t bytes_read = 0;
  int reads = 0;

  Result<std::unique_ptr<File>> OpenFile(const std::string& path, FileOptions options) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, ForwardingEnv::OpenFile(path, options));
    return std::unique_ptr<File>(std::make_unique<FaultyFile>(this, std::move(file)));
  }
  Result<std::unique_ptr<File>> CreateFile(const std::string& path) override {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, ForwardingEnv::CreateFile(path));
    return std::unique_ptr<File>(std::make_unique<FaultyFile>(this, std::move(file)));
  }
  Status RenameFile(const std::string& from, const std::string& to) override {
    if (fail_renames) return std::unexpected(Errorf("rename {}: {}: injected", from, ErrIO));
    return ForwardingEnv::RenameFile(from, to);
  }

 private:
  class FaultyFile final : public File {
   public:
    FaultyFile(FaultyEnv* env, std::unique_ptr<File> file) : env_(env), file_(std::move(file)) {}
    Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
      Result<std::size_t> got = file_->ReadAt(offset, out, size);
      ++env_->reads;
      if (got) env_->bytes_read += *got;
      return got;
    }
    Status WriteAt(std::uint64_t offset, std::string_view data) override {
      if (env_->writes_left == 0) return std::unexpected(Errorf("write: {}: injected", ErrIO));
      if (env_->writes_left > 0) --env_->writes_left;
      return file_->WriteAt(offset, data);
    }
    Result<std::uint64_t> Size() override { return file_->Size(); }
    Status Sync() override { return file_->Sync(); }
    Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) override {
      return file_->TryLock(offset, length, mode);
    }
    Status Unlock(std::uint64_t offset, std::uint64_t length) override {
      return file_->Unlock(offset, length);
    }
    Status Close() override { return file_->Close(); }

   private:
    FaultyEnv* env_;
    std::unique_ptr<File> file_;
  };
};

// An exclusive open keeps the records it has read. As the table grows
// under it, by appends written at once and by appends held, what it reads
// must still be the file's, an earlier record's change included.
TEST(KeptTest, RecordsReadFollowTheTableAsItGrows) {
  TempDir dir;
  std::string path = dir.File("GROW.DBF");
  const std::vector<Field> fields = {{"N", 'C', 6, 0, 0}};
  ASSERT_TRUE(Table::Create(Env::Default(), path, fields));
  std::unique_ptr<Table> table = mustOpen(path, kWritable);
  ASSERT_NE(table, nullptr);
  auto record = [](std::uint32_t n) { return fmt::format(" {:06}", n); };
  for (std::uint32_t n = 1; n <= 600; ++n) {
    Result<std::uint32_t> appended =
        n % 3 == 0 ? table->AppendHeld(record(n)) : table->Append(record(n));
    ASSERT_TRUE(appended) << appended.error().message();
    if (n % 5 == 0) {
      ASSERT_TRUE(table->Flush());
    }
    ASSERT_EQ(table->Read(n).value(), record(n));
    ASSERT_EQ(table->Read((n + 1) / 2).value(), record((n + 1) / 2));
  }
  ASSERT_TRUE(table->Write(7, " CHANGE"));
  ASSERT_TRUE(table->Append(record(601)));
  EXPECT_EQ(table->Read(601).value(), record(601));
  EXPECT_EQ(table->Read(7).value(), " CHANGE");
  ASSERT_TRUE(table->Close());

  std::unique_ptr<Table> reopened = mustOpen(path, kReadOnly);
  ASSERT_EQ(reopened->record_count(), 601u);
  for (std::uint32_t n = 1; n <= 601; ++n) {
    EXPECT_EQ(reopened->Read(n).value(), n == 7 ? " CHANGE" : record(n)) << n;
  }
}

// An exclusive open reads a record alone, again if need be, until another
// record of its block is read, and then the block whole: one record looked
// up in a big table costs that record, a walk one read a block.
TEST(KeptTest, OneRecordLookedUpCostsThatRecord) {
  TempDir dir;
  std::string path = dir.File("LOOK.DBF");
  const std::vector<Field> fields = {{"N", 'C', 6, 0, 0}};
  ASSERT_TRUE(Table::Create(Env::Default(), path, fields));
  auto record = [](std::uint32_t n) { return fmt::format(" {:06}", n); };
  {
    std::unique_ptr<Table> table = mustOpen(path, kWritable);
    for (std::uint32_t n = 1; n <= 1000; ++n) ASSERT_TRUE(table->AppendHeld(record(n)));
    ASSERT_TRUE(table->Close());
  }
  FaultyEnv env;
  Result<std::unique_ptr<Table>> table = Table::Open(env, path, kWritable);
  ASSERT_TRUE(table) << table.error().message();
  const std::size_t length = record(1).size();
  const struct {
    std::uint32_t recno;
    std::size_t bytes;
  } reads[] = {{500, length}, {500, length}, {501, 1000 * length}, {2, 0}, {500, 0}};
  for (const auto& r : reads) {
    SCOPED_TRACE(r.recno);
    env.bytes_read = 0;
    EXPECT_EQ((*table)->Read(r.recno).value(), record(r.recno));
    EXPECT_EQ(env.bytes_read, r.bytes);
  }
  // A write goes to the file and to the block kept.
  ASSERT_TRUE((*table)->Write(3, " CHANGE"));
  EXPECT_EQ((*table)->Read(3).value(), " CHANGE");
  ASSERT_TRUE((*table)->Close());
}

// A run of records reads as its records one by one do: from the blocks
// kept and the records held in an exclusive open, from the file in a
// shared one, whose count it refreshes when the run passes it.
TEST(KeptTest, ARunReadsAsItsRecordsDo) {
  TempDir dir;
  std::string path = dir.File("RUN.DBF");
  const std::vector<Field> fields = {{"N", 'C', 6, 0, 0}};
  ASSERT_TRUE(Table::Create(Env::Default(), path, fields));
  auto record = [](std::uint32_t n) { return fmt::format(" {:06}", n); };
  auto records = [&](std::uint32_t first, std::uint32_t count) {
    std::string out;
    for (std::uint32_t n = first; n < first + count; ++n) out += record(n);
    return out;
  };
  std::string run;
  {
    std::unique_ptr<Table> table = mustOpen(path, kWritable);
    for (std::uint32_t n = 1; n <= 5; ++n) ASSERT_TRUE(table->Append(record(n)));
    ASSERT_TRUE(table->Read(2));  // a block kept
    for (std::uint32_t n = 6; n <= 7; ++n) ASSERT_TRUE(table->AppendHeld(record(n)));
    ASSERT_TRUE(table->ReadRun(1, 7, run));
    EXPECT_EQ(run, records(1, 7));
    ASSERT_TRUE(table->Close());
  }
  std::unique_ptr<Table> reader = mustOpen(path, kReadOnly);
  std::unique_ptr<Table> writer = mustOpen(path, {.shared = true, .read_only = false});
  ASSERT_TRUE(writer->Append(record(8)));
  ASSERT_TRUE(writer->UnlockAll());
  ASSERT_TRUE(reader->ReadRun(3, 6, run));
  EXPECT_EQ(run, records(3, 6));
  ASSERT_TRUE(reader->ReadRun(8, 0, run));
  EXPECT_EQ(run, "");
  for (auto [first, count] : {std::pair{0u, 1u}, {8u, 2u}, {9u, 1u}}) {
    Status read = reader->ReadRun(first, count, run);
    ASSERT_FALSE(read) << first;
    EXPECT_TRUE(read.error().Is(ErrNoRecord)) << read.error().message();
  }
  // Records another open drops after the reader learned the count are no
  // records, as they are to a read of one record, not a damaged file.
  for (std::uint32_t n = 6; n <= 8; ++n) ASSERT_TRUE(writer->Lock(n).value());
  ASSERT_TRUE(writer->Truncate(5));
  ASSERT_EQ(reader->record_count(), 8u);
  Status read = reader->ReadRun(4, 4, run);
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrNoRecord)) << read.error().message();
  ASSERT_TRUE(reader->ReadRun(4, 2, run));
  EXPECT_EQ(run, records(4, 2));
}

// Under Runs a shared open reads a walk's records several at a time, in
// the direction the walk goes, each as the file held it when its run was
// read: what this open writes shows at once, what another open writes once
// the record is read again, which the end of the guard makes sure of.
// Records another open drops meanwhile read as without the guard.
TEST(SharedTest, RunsReadAWalksRecordsSeveralAtATime) {
  TempDir dir;
  std::string path = dir.File("RUNS.DBF");
  const std::vector<Field> fields = {{"N", 'C', 6, 0, 0}};
  ASSERT_TRUE(Table::Create(Env::Default(), path, fields));
  auto record = [](std::uint32_t n) { return fmt::format(" {:06}", n); };
  constexpr OpenOptions kShared{.shared = true, .read_only = false};
  std::unique_ptr<Table> other = mustOpen(path, kShared);
  for (std::uint32_t n = 1; n <= 2000; ++n) ASSERT_TRUE(other->Append(record(n)));
  ASSERT_TRUE(other->UnlockAll());
  FaultyEnv env;
  std::unique_ptr<Table> table = std::move(Table::Open(env, path, kShared).value());

  // Forward, backward, and jumps across the table: every record as it is,
  // in far fewer reads than records.
  std::vector<std::uint32_t> walk(600);
  std::iota(walk.begin(), walk.begin() + 300, 1);
  std::iota(walk.begin() + 300, walk.begin() + 500, 1500);
  std::reverse(walk.begin() + 300, walk.begin() + 500);
  for (std::size_t i = 500; i < walk.size(); ++i) walk[i] = 1 + (i * 997) % 2000;
  {
    Table::Runs runs = table->HoldRuns();
    env.reads = 0;
    for (std::size_t i = 0; i < 500; ++i) {
      ASSERT_EQ(table->Read(walk[i]).value(), record(walk[i])) << walk[i];
    }
    EXPECT_LT(env.reads * 20, 500);
    for (std::size_t i = 500; i < walk.size(); ++i) {
      ASSERT_EQ(table->Read(walk[i]).value(), record(walk[i])) << walk[i];
    }
  }
  env.reads = 0;
  ASSERT_EQ(table->Read(10).value(), record(10));
  ASSERT_EQ(table->Read(11).value(), record(11));
  EXPECT_EQ(env.reads, 2);  // without the guard, each record alone

  {
    Table::Runs runs = table->HoldRuns();
    ASSERT_EQ(table->Read(100).value(), record(100));
    // Another open's change to a record of the run shows once it is read
    // again; this open's own at once.
    ASSERT_TRUE(other->Lock(101).value());
    ASSERT_TRUE(other->Write(101, " THEIRS"));
    ASSERT_TRUE(other->UnlockAll());
    ASSERT_TRUE(table->Lock(102).value());
    ASSERT_TRUE(table->Write(102, " MINE  "));
    EXPECT_EQ(table->Read(101).value(), record(101));
    EXPECT_EQ(table->Read(102).value(), " MINE  ");
    // A nested guard leaves the run to the outer one.
    { Table::Runs inner = table->HoldRuns(); }
    EXPECT_EQ(table->Read(101).value(), record(101));
  }
  EXPECT_EQ(table->Read(101).value(), " THEIRS");

  // The last records, dropped by another open after this one learned the
  // count: those still there read, the dropped ones are no records.
  ASSERT_EQ(table->Read(2000).value(), record(2000));
  for (std::uint32_t n = 1991; n <= 2000; ++n) ASSERT_TRUE(other->Lock(n).value());
  ASSERT_TRUE(other->Truncate(1995));
  Table::Runs runs = table->HoldRuns();
  EXPECT_EQ(table->Read(1990).value(), record(1990));
  EXPECT_EQ(table->Read(1995).value(), record(1995));
  Result<std::string> gone = table->Read(1996);
  ASSERT_FALSE(gone);
  EXPECT_TRUE(gone.error().Is(ErrNoRecord)) << gone.error().message();
}

TEST(FaultTest, AFailedAppendCountsNoRecord) {
  for (int writes : {0, 1}) {  // the record fails, or the new count
    SCOPED_TRACE(writes);
    TempDir dir;
    std::string path = dir.Copy("JOBS1.dbf");
    FaultyEnv env;
    Result<std::unique_ptr<Table>> table = Table::Open(env, path, kWritable);
    ASSERT_TRUE(table);
    env.writes_left = writes;
    Result<std::uint32_t> appended = (*table)->Append((*table)->BlankRecord());
    ASSERT_FALSE(appended);
    EXPECT_TRUE(appended.error().Is(ErrIO));
    EXPECT_EQ((*table)->record_count(), 1u);
    ASSERT_TRUE((*table)->Close());
    std::unique_ptr<Table> reopened = mustOpen(path, kWritable);
    ASSERT_NE(reopened, nullptr);
    // The record written before its count stands past the count, and a
    // reader counts it as the runtime does, by the whole records the file
    // holds; a truncate to the count the append started from takes it
    // out, and the file ends at the end marker.
    EXPECT_EQ(reopened->record_count(), writes == 1 ? 2u : 1u);
    const std::size_t whole = static_cast<std::size_t>(reopened->header().header_length +
                                                       reopened->record_length() + 1);
    EXPECT_EQ(ReadBytes(path).size() > whole, writes == 1);
    ASSERT_TRUE(reopened->Truncate(1));
    ASSERT_TRUE(reopened->Close());
    const std::string bytes = ReadBytes(path);
    ASSERT_EQ(bytes.size(), whole);
    EXPECT_EQ(bytes.back(), '\x1A');
  }
}

// The POSIX environment, except that the first pause of a retry runs
// `asleep` first.
class PausingEnv final : public testing::ForwardingEnv {
 public:
  std::function<void()> asleep;

  void Sleep(std::chrono::microseconds duration) override {
    if (asleep) std::exchange(asleep, nullptr)();
    ForwardingEnv::Sleep(duration);
  }
};

// The truncate that takes out the part of a record a stopped append left
// past the count keeps that place when another desk appends and counts a
// record there meanwhile: after the truncate read the count, while it waits for
// the header lock.
TEST(FaultTest, ATruncateToTheCountKeepsARecordAnotherDeskAppendedMeanwhile) {
  TempDir dir;
  const std::string path = dir.Copy("JOBS1.dbf");
  {
    FaultyEnv env;
    std::unique_ptr<Table> stopped = std::move(Table::Open(env, path, kWritable).value());
    env.writes_left = 1;  // the record, not its count
    ASSERT_FALSE(stopped->Append(stopped->BlankRecord()));
    env.writes_left = -1;
    ASSERT_TRUE(stopped->Close());
  }
  // Of the record it wrote only a part reached the disk: a whole record
  // past the count would be counted, as an xBase runtime counts it.
  {
    std::string bytes = ReadBytes(path);
    bytes.resize(bytes.size() - 10);
    WriteBytes(path, bytes);
  }
  constexpr OpenOptions kShared{.shared = true, .read_only = false};
  // The other desk holds the header lock as the truncate begins, then
  // lets go and appends.
  std::unique_ptr<File> held = std::move(Env::Default().OpenFile(path, {.writable = true}).value());
  ASSERT_TRUE(held->TryLock(dbf::kLockHeader, 1, LockMode::kExclusive).value());
  std::unique_ptr<Table> desk = mustOpen(path, kShared);
  std::string theirs = desk->BlankRecord();
  theirs.replace(1, 5, "A0002");
  PausingEnv env;
  bool appended = false;
  env.asleep = [&] {
    ASSERT_TRUE(held->Unlock(dbf::kLockHeader, 1));
    ASSERT_EQ(desk->Append(theirs).value(), 2u);
    ASSERT_TRUE(desk->UnlockAll());
    appended = true;
  };
  std::unique_ptr<Table> recovering = std::move(Table::Open(env, path, kShared).value());
  ASSERT_EQ(recovering->record_count(), 1u);
  ASSERT_TRUE(recovering->Truncate(1));
  ASSERT_TRUE(appended);
  ASSERT_TRUE(recovering->Close());
  ASSERT_TRUE(desk->Close());
  std::unique_ptr<Table> reopened = mustOpen(path, kReadOnly);
  ASSERT_EQ(reopened->record_count(), 2u);
  EXPECT_EQ(reopened->Read(2).value(), theirs);
  EXPECT_EQ(ReadBytes(path).size(), static_cast<std::size_t>(reopened->header().header_length +
                                                             2 * reopened->record_length() + 1));
}

// Another program appends to a table this one has open and stops between
// its record and its count: the next append of ours goes after that record,
// and its count covers both.
TEST(SharedTest, AnotherProgramsInterruptedAppendIsNotWrittenOver) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  OpenOptions shared_writable{.shared = true, .read_only = false};
  std::unique_ptr<Table> ours = mustOpen(path, shared_writable);
  ASSERT_NE(ours, nullptr);
  ASSERT_EQ(ours->record_count(), 1u);

  std::string theirs = ours->BlankRecord();
  theirs.replace(1, 5, "THEIR");
  std::string bytes = ReadBytes(path);
  bytes.insert(418 + 117, theirs);  // before the end marker; the count stays 1
  WriteBytes(path, bytes);

  std::string mine = ours->BlankRecord();
  mine.replace(1, 5, "MINE ");
  ASSERT_EQ(ours->Append(mine).value(), 3u);
  EXPECT_EQ(ours->Read(2).value(), theirs);
  ASSERT_TRUE(ours->Close());
  bytes = ReadBytes(path);
  EXPECT_EQ(bytes.size(), 418u + 3 * 117 + 1);
  EXPECT_EQ(bytes.substr(418 + 117, 2 * 117), theirs + mine);
  EXPECT_EQ(static_cast<unsigned char>(bytes[4]), 3u);
}

TEST(FaultTest, AFailedFlushCountsNoHeldRecord) {
  for (int writes : {0, 1}) {  // the records fail, or their count
    SCOPED_TRACE(writes);
    TempDir dir;
    FaultyEnv env;
    std::string path = dir.Copy("JOBS1.dbf");
    std::unique_ptr<Table> table = std::move(Table::Open(env, path, kWritable).value());
    ASSERT_EQ(table->AppendHeld(table->BlankRecord()).value(), 2u);
    ASSERT_EQ(table->AppendHeld(table->BlankRecord()).value(), 3u);
    env.writes_left = writes;
    Status flushed = table->Flush();
    ASSERT_FALSE(flushed);
    EXPECT_TRUE(flushed.error().Is(ErrIO));
    env.writes_left = 0;
    EXPECT_FALSE(table->Close());
    // Records written whole before their count count, as the runtime
    // counts them; a truncate to the count before takes them out.
    EXPECT_EQ(mustOpen(path, kWritable)->record_count(), writes == 1 ? 3u : 1u);
  }
}

TEST(FaultTest, AFailedCreateLeavesTheOldTable) {
  TempDir dir;
  std::string path = dir.Copy("JOBS1.dbf");
  const std::vector<Field> fields = {{"A", 'C', 1, 0, 0}};
  for (bool renames : {false, true}) {
    FaultyEnv env;
    env.writes_left = renames ? -1 : 0;
    env.fail_renames = renames;
    Status created = Table::Create(env, path, fields);
    ASSERT_FALSE(created);
    EXPECT_TRUE(created.error().Is(ErrIO));
    EXPECT_EQ(ReadBytes(path), ReadBytes(TestData("JOBS1.dbf")));
    EXPECT_FALSE(env.FileExists(path + ".tmp"));
  }
}

}  // namespace
}  // namespace xbase
