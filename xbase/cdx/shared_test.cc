// Two opens of one index file, as two processes have them: each handle is
// a lock owner of its own over the same bytes.
#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "xbase/cdx/bag.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/coding.h"
#include "xbase/cdx/test_fixtures.h"

namespace xbase::cdx {
namespace {

std::string Key(int n) { return fmt::format("K{:05}", n); }

class SharedTest : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // A file of the even keys from 0 to 1998, opened by a reader and a
  // writer.
  void Reset() {
    MemFile* file = nullptr;
    std::unique_ptr<Bag> created = cdxtest::NewBag({cdxtest::CharacterTag("CODES", 6)}, {}, &file);
    ASSERT_NE(created, nullptr);
    std::vector<Entry> entries;
    for (int n = 0; n < 2000; n += 2) {
      entries.push_back({Key(n), static_cast<std::uint32_t>(n + 1)});
    }
    ASSERT_TRUE(created->tag(0).Build(entries));
    writer_file_ = std::make_unique<MemFile>(file->contents());
    reader_ = Open(writer_file_->Reopen(), false);
    writer_ = Open(writer_file_->Reopen(), true);
  }

  static std::unique_ptr<Bag> Open(std::unique_ptr<File> file, bool writable) {
    BagOptions options;
    options.shared = true;
    options.writable = writable;
    options.lock_timeout = std::chrono::milliseconds(0);
    Result<std::unique_ptr<Bag>> bag = Bag::Open(std::move(file), options);
    EXPECT_TRUE(bag) << bag.error().message();
    return bag ? std::move(bag).value() : nullptr;
  }

  std::unique_ptr<MemFile> writer_file_;
  std::unique_ptr<Bag> reader_;
  std::unique_ptr<Bag> writer_;
};

// The reader has the tree's pages cached when the writer splits them; the
// change counter tells it not to trust them.
TEST_F(SharedTest, ReaderSeesTheWritersChanges) {
  std::unique_ptr<Cursor> cursor = reader_->tag(0).NewCursor();
  Result<bool> found = cursor->Seek(Key(100));
  ASSERT_TRUE(found && *found);
  Result<int> height = reader_->tag(0).Height();
  ASSERT_TRUE(height);

  for (int n = 1; n < 2000; n += 2) {
    ASSERT_TRUE(writer_->tag(0).Insert(Key(n), static_cast<std::uint32_t>(n + 1)));
  }
  ASSERT_TRUE(writer_->tag(0).Remove(Key(102), 103));

  ASSERT_TRUE(cursor->Next());
  EXPECT_EQ(cursor->key(), Key(101));
  ASSERT_TRUE(cursor->Next());
  EXPECT_EQ(cursor->key(), Key(103));
  found = cursor->Seek(Key(1999));
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
  Result<std::uint64_t> count = reader_->tag(0).KeyCount();
  ASSERT_TRUE(count);
  EXPECT_EQ(*count, 1999u);
  Result<int> grown = reader_->tag(0).Height();
  ASSERT_TRUE(grown);
  EXPECT_GE(*grown, *height);
}

// Another program may change a tag and leave the file's own counter as it
// was. Its change still moves the tag's counter, or the tag's root where
// it writes the tree anew, and either tells the reader that the pages it
// cached are stale: each case leaves the reader only that one sign.
TEST_F(SharedTest, ReaderSeesAChangeThatLeavesTheFilesCounterAsItWas) {
  struct signCase {
    std::string name;
    // The writer writes the tag anew with every key from 0 to 1999, and
    // the tag's counter is put back as it was; else it inserts key 101.
    bool root_moves;
  };
  const std::vector<signCase> cases = {
      {"the tag's counter moves", false},
      {"the tag's root moves", true},
  };
  for (const signCase& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    std::unique_ptr<Cursor> cursor = reader_->tag(0).NewCursor();
    Result<bool> found = cursor->Seek(Key(100));
    ASSERT_TRUE(found && *found);

    const std::uint32_t tag_header = writer_->tag(0).header_offset();
    const std::string before = writer_file_->contents();
    if (c.root_moves) {
      std::vector<Entry> entries;
      for (int n = 0; n < 2000; ++n) entries.push_back({Key(n), static_cast<std::uint32_t>(n + 1)});
      ASSERT_TRUE(writer_->tag(0).Build(entries));
    } else {
      ASSERT_TRUE(writer_->tag(0).Insert(Key(101), 102));
    }
    const std::string after = writer_file_->contents();
    auto field = [](const std::string& bytes, std::size_t offset) { return bytes.substr(offset, 4); };
    ASSERT_EQ(field(before, tag_header + kHeaderRoot) != field(after, tag_header + kHeaderRoot),
              c.root_moves);
    // The other program's change: the file's counter, and in the second
    // case the tag's too, as they were before it.
    ASSERT_TRUE(writer_file_->WriteAt(kDirectoryOffset + kHeaderCounter,
                                      field(before, kDirectoryOffset + kHeaderCounter)));
    if (c.root_moves) {
      ASSERT_TRUE(writer_file_->WriteAt(tag_header + kHeaderCounter,
                                        field(before, tag_header + kHeaderCounter)));
    }

    found = cursor->Seek(Key(101));
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_TRUE(*found);
    EXPECT_EQ(cursor->key(), Key(101));
    EXPECT_EQ(cursor->recno(), 102u);
  }
}

TEST_F(SharedTest, WriterLockKeepsOthersOutUntilItEnds) {
  std::unique_ptr<Bag> other = Open(writer_file_->Reopen(), true);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(writer_->Lock());
  ASSERT_TRUE(writer_->tag(0).Insert(Key(1), 2));
  std::unique_ptr<Cursor> cursor = reader_->tag(0).NewCursor();
  Result<bool> read = cursor->Seek(Key(1));
  ASSERT_FALSE(read);
  EXPECT_TRUE(read.error().Is(ErrBusy)) << read.error().message();
  Result<bool> write = other->tag(0).Insert(Key(3), 4);
  ASSERT_FALSE(write);
  EXPECT_TRUE(write.error().Is(ErrBusy));
  ASSERT_TRUE(writer_->Unlock());

  read = cursor->Seek(Key(1));
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_TRUE(*read);
  write = other->tag(0).Insert(Key(3), 4);
  ASSERT_TRUE(write) << write.error().message();
  EXPECT_TRUE(*write);
}

// A handle that counts the reads and the locks made through it.
class CountedFile final : public File {
 public:
  explicit CountedFile(std::unique_ptr<MemFile> file) : file_(std::move(file)) {}

  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
    ++reads;
    return file_->ReadAt(offset, out, size);
  }
  Status WriteAt(std::uint64_t offset, std::string_view data) override {
    return file_->WriteAt(offset, data);
  }
  Result<std::uint64_t> Size() override { return file_->Size(); }
  Status Sync() override { return file_->Sync(); }
  Result<bool> TryLock(std::uint64_t offset, std::uint64_t length, LockMode mode) override {
    ++locks;
    return file_->TryLock(offset, length, mode);
  }
  Status Unlock(std::uint64_t offset, std::uint64_t length) override {
    return file_->Unlock(offset, length);
  }

  int reads = 0;
  int locks = 0;

 private:
  std::unique_ptr<MemFile> file_;
};

// Under a hold a walk takes the lock and looks at the file once, sees what
// was written before the hold, and keeps writers out until the hold goes;
// the next look after it sees what they wrote then.
TEST_F(SharedTest, AHoldLooksAtTheFileOnceAndKeepsWritersOutUntilItGoes) {
  auto counted = std::make_unique<CountedFile>(writer_file_->Reopen());
  CountedFile& file = *counted;
  std::unique_ptr<Bag> reader = Open(std::move(counted), false);
  ASSERT_NE(reader, nullptr);
  std::unique_ptr<Cursor> cursor = reader->tag(0).NewCursor();
  // The number of entries a walk from the top meets, and the reads and
  // locks it took.
  const auto walk = [&] {
    const int reads = file.reads, locks = file.locks;
    int entries = 0;
    EXPECT_TRUE(cursor->Top());
    for (; cursor->Valid(); ++entries) EXPECT_TRUE(cursor->Next());
    return std::tuple{entries, file.reads - reads, file.locks - locks};
  };
  const auto [alone, alone_reads, alone_locks] = walk();
  EXPECT_EQ(alone, 1000);
  EXPECT_GT(alone_locks, 1000);
  EXPECT_GT(alone_reads, 1000);

  ASSERT_TRUE(writer_->tag(0).Insert(Key(1), 2));
  {
    const int reads = file.reads, locks = file.locks;
    Result<LockGuard> held = reader->tag(0).Hold();
    ASSERT_TRUE(held) << held.error().message();
    const auto [entries, walk_reads, walk_locks] = walk();
    EXPECT_EQ(entries, 1001);
    EXPECT_EQ(walk_locks, 0);
    EXPECT_EQ(file.locks - locks, 1);
    // The headers once and the tree's pages, which the change made it read
    // again, not a look at the file a step.
    EXPECT_LT(20 * (file.reads - reads), alone_reads);
    Result<bool> refused = writer_->tag(0).Insert(Key(3), 4);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrBusy)) << refused.error().message();
  }
  ASSERT_TRUE(writer_->tag(0).Insert(Key(3), 4));
  const auto [after, after_reads, after_locks] = walk();
  EXPECT_EQ(after, 1002);
  EXPECT_GT(after_locks, 1000);
}

TEST_F(SharedTest, RefreshTakesUpATagAnotherProcessAdded) {
  Result<Tag*> added = writer_->AddTag(cdxtest::CharacterTag("MORE", 3));
  ASSERT_TRUE(added) << added.error().message();
  ASSERT_TRUE((*added)->Build({{"ABC", 1}, {"ABB", 2}}));
  EXPECT_EQ(reader_->FindTag("MORE"), nullptr);
  ASSERT_TRUE(reader_->Refresh());
  Tag* more = reader_->FindTag("MORE");
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(reader_->tag_count(), 2u);
  EXPECT_EQ(*cdxtest::ReadAll(*more), (std::vector<Entry>{{"ABB", 2}, {"ABC", 1}}));
}

// Whichever process writes, the directory's and the tag's change counters
// go on rising from what the file holds.
TEST_F(SharedTest, CountersRiseWhoeverWrites) {
  std::unique_ptr<Bag> other = Open(writer_file_->Reopen(), true);
  ASSERT_NE(other, nullptr);
  auto counters = [&] {
    std::string bytes = writer_file_->contents();
    std::uint32_t tag_header = writer_->tag(0).header_offset();
    return std::pair{GetBE32(bytes.data() + kHeaderCounter),
                     GetLE32(bytes.data() + tag_header + kHeaderCounter)};
  };
  auto last = counters();
  for (int n = 1; n <= 6; n += 2) {
    Bag& bag = n % 4 == 1 ? *writer_ : *other;
    ASSERT_TRUE(bag.tag(0).Insert(Key(n), static_cast<std::uint32_t>(n + 1)));
    auto now = counters();
    EXPECT_GT(now.first, last.first) << n;
    EXPECT_GT(now.second, last.second) << n;
    last = now;
  }
}

// A file in memory holds its bytes in blocks: what a write puts across a
// block's end, or far past the end of the file, reads back through every
// handle, with zeros where nothing was written, and its copy is the file.
TEST(MemFileTest, WritesAcrossBlocksAndPastTheEndReadBack) {
  std::string expected(150000, 'a');
  MemFile file(expected);
  std::unique_ptr<MemFile> other = file.Reopen();
  const std::string across(70000, 'b');
  ASSERT_TRUE(file.WriteAt(60000, across));
  expected.replace(60000, across.size(), across);
  ASSERT_TRUE(other->WriteAt(300000, "cd"));
  expected.resize(300000, '\0');
  expected += "cd";
  EXPECT_EQ(*file.Size(), expected.size());
  EXPECT_TRUE(file.contents() == expected);
  std::string read(100000, 'x');
  Result<std::size_t> got = other->ReadAt(250000, read.data(), read.size());
  ASSERT_TRUE(got);
  ASSERT_EQ(*got, 50002u);
  EXPECT_TRUE(read.substr(0, *got) == expected.substr(250000));
  got = file.ReadAt(59990, read.data(), 20);
  ASSERT_TRUE(got);
  EXPECT_EQ(read.substr(0, 20), expected.substr(59990, 20));
  EXPECT_EQ(*file.ReadAt(300002, read.data(), 1), 0u);
}

}  // namespace
}  // namespace xbase::cdx
