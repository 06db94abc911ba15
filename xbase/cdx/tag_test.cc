#include "xbase/cdx/tag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "xbase/cdx/bag.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/test_fixtures.h"

namespace xbase::cdx {
namespace {

using cdxtest::Listing;
using cdxtest::ReadAll;
using cdxtest::ReadListing;
using cdxtest::ReadTestdata;

std::uint32_t le32(const std::string& bytes, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

std::unique_ptr<Bag> MustOpen(std::string bytes, BagOptions options) {
  Result<std::unique_ptr<Bag>> bag =
      Bag::Open(std::make_unique<MemFile>(std::move(bytes)), options);
  EXPECT_TRUE(bag) << bag.error().message();
  return bag ? std::move(bag).value() : nullptr;
}

using cdxtest::CharacterTag;

// A bag of one tag in memory with a small cache; `file` keeps a handle on
// its bytes.
std::unique_ptr<Bag> NewBag(const TagSpec& spec, MemFile** file = nullptr) {
  BagOptions options;
  options.cache_nodes = 64;
  return cdxtest::NewBag({spec}, options, file);
}

// A new bag in memory with the tags of `model`, all empty.
std::unique_ptr<Bag> CreateLike(Bag& model, MemFile** file) {
  std::vector<TagSpec> specs;
  for (std::size_t t = 0; t < model.tag_count(); ++t) specs.push_back(model.tag(t).spec());
  return cdxtest::NewBag(specs, {}, file);
}

// The JOBS fixture, opened, and a new bag in memory with its tags, all
// empty.
struct JobsLike {
  JobsLike() {
    fixture = MustOpen(ReadTestdata("JOBS.cdx"), cdxtest::OptionsFor(listing));
    if (fixture != nullptr) created = CreateLike(*fixture, &file);
  }

  Listing listing = ReadListing("JOBS");
  std::unique_ptr<Bag> fixture;
  MemFile* file = nullptr;
  std::unique_ptr<Bag> created;  // null when either failed
};

std::vector<Entry> Sorted(std::vector<Entry> entries) {
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.recno < b.recno;
  });
  return entries;
}

std::vector<Entry> InTagOrder(const Tag& tag, std::vector<Entry> entries) {
  entries = Sorted(std::move(entries));
  if (tag.descending()) std::reverse(entries.begin(), entries.end());
  return entries;
}

// The table's side of keeping the tags of a table: every record's key of
// every tag (absent where a FOR condition is false), and the maintenance
// calls that follow a change of one record.
class Table {
 public:
  explicit Table(Bag& bag) : bag_(bag), keys_(bag.tag_count()) {}

  void Load(std::size_t tag, std::uint32_t recno, std::string key) {
    keys_[tag][recno] = std::move(key);
  }

  void Change(std::size_t t, std::uint32_t recno, std::optional<std::string> key) {
    Tag& tag = bag_.tag(t);
    auto& keys = keys_[t];
    if (auto old = keys.find(recno); old != keys.end()) {
      std::string previous = old->second;
      keys.erase(old);
      Result<bool> removed = tag.Remove(previous, recno);
      ASSERT_TRUE(removed) << removed.error().message();
      if (tag.unique() && *removed) {
        // The lowest other record with the key now holds it.
        for (const auto& [other, other_key] : keys) {
          if (other_key == previous) {
            ASSERT_TRUE(tag.Insert(previous, other));
            break;
          }
        }
      }
    }
    if (key) {
      keys[recno] = *key;
      Result<bool> added = tag.Insert(*key, recno);
      ASSERT_TRUE(added) << added.error().message();
    }
  }

  // What the tag must hold: every record's key, or in a unique tag each
  // key's lowest record.
  std::vector<Entry> Expected(std::size_t t) {
    std::vector<Entry> entries;
    std::set<std::string> seen;
    for (const auto& [recno, key] : keys_[t]) {
      if (bag_.tag(t).unique() && !seen.insert(key).second) continue;
      entries.push_back({key, recno});
    }
    return entries;
  }

  // Every record's key, as a rebuild gets them.
  std::vector<Entry> AllKeys(std::size_t t) {
    std::vector<Entry> entries;
    for (const auto& [recno, key] : keys_[t]) entries.push_back({key, recno});
    return entries;
  }

 private:
  Bag& bag_;
  std::vector<std::map<std::uint32_t, std::string>> keys_;
};

// New keys for a tag: mostly keys some record already has, else one of
// them with a byte changed, so that keys repeat and share prefixes as they
// do in real tables.
class KeyMaker {
 public:
  KeyMaker(const Tag& tag, const std::vector<Entry>& known, std::mt19937& random)
      : tag_(tag), random_(random) {
    for (const Entry& entry : known) vocabulary_.push_back(entry.key);
  }

  std::string Make() {
    switch (tag_.key_type()) {
      case KeyType::kNumeric:
        return EncodeNumberKey(static_cast<double>(pick(-200000, 200000)) / 100);
      case KeyType::kDate:
        return EncodeDateKey(pick(0, 20) == 0 ? 0 : pick(2451545, 2462000));
      default:
        break;
    }
    std::string key = vocabulary_.empty() ? std::string(tag_.key_length(), ' ')
                                          : vocabulary_[pick(0, vocabulary_.size() - 1)];
    if (pick(0, 9) < 4) {
      static constexpr std::string_view kBytes = "  ABCDEZ019";
      key[pick(0, key.size() - 1)] = kBytes[pick(0, kBytes.size() - 1)];
    }
    return key;
  }

 private:
  std::int64_t pick(std::int64_t low, std::int64_t high) {
    return std::uniform_int_distribution<std::int64_t>(low, high)(random_);
  }

  const Tag& tag_;
  std::mt19937& random_;
  std::vector<std::string> vocabulary_;
};

// Ten thousand record changes over `jobs`, an index of the JOBS table,
// each maintained in every tag; then every tag must hold what a rebuild
// from scratch holds, in the same order, also after the file is opened
// again.
void MaintainJobsAndCompareWithRebuild(std::string jobs) {
  Listing listing = ReadListing("JOBS");
  BagOptions options = cdxtest::OptionsFor(listing, true);
  options.cache_nodes = 32;  // small, so that nodes are read back from the file
  auto file = std::make_unique<MemFile>(std::move(jobs));
  MemFile* bytes = file.get();
  Result<std::unique_ptr<Bag>> opened = Bag::Open(std::move(file), options);
  ASSERT_TRUE(opened) << opened.error().message();
  Bag& bag = **opened;

  Table table(bag);
  std::vector<std::string> schedulers = cdxtest::ReadDbfField("JOBS.dbf", "SCHEDULER");
  std::mt19937 random(20240305);
  std::vector<KeyMaker> makers;
  for (std::size_t t = 0; t < bag.tag_count(); ++t) {
    Tag& tag = bag.tag(t);
    if (tag.unique()) {
      for (std::size_t r = 0; r < schedulers.size(); ++r) {
        table.Load(t, static_cast<std::uint32_t>(r + 1), schedulers[r]);
      }
    } else {
      for (const Entry& entry : listing.entries[tag.name()]) table.Load(t, entry.recno, entry.key);
    }
    makers.emplace_back(tag, listing.entries[tag.name()], random);
  }

  std::uint32_t records = 2500;
  auto chance = [&](int percent) {
    return std::uniform_int_distribution<int>(0, 99)(random) < percent;
  };
  for (int change = 0; change < 10000; ++change) {
    bool append = chance(15);
    std::uint32_t recno =
        append ? ++records : std::uniform_int_distribution<std::uint32_t>(1, records)(random);
    bool grouped = chance(50);
    if (grouped) {
      ASSERT_TRUE(bag.Lock());
    }
    for (std::size_t t = 0; t < bag.tag_count(); ++t) {
      if (!append && !chance(30)) continue;
      std::optional<std::string> key = makers[t].Make();
      if (bag.tag(t).has_for() && chance(20)) key.reset();
      ASSERT_NO_FATAL_FAILURE(table.Change(t, recno, key)) << "change " << change;
    }
    if (grouped) {
      ASSERT_TRUE(bag.Unlock());
    }
  }

  std::unique_ptr<Bag> reopened = MustOpen(bytes->contents(), cdxtest::OptionsFor(listing));
  ASSERT_NE(reopened, nullptr);
  for (std::size_t t = 0; t < bag.tag_count(); ++t) {
    Tag& tag = bag.tag(t);
    SCOPED_TRACE(tag.name());
    std::vector<Entry> expected = InTagOrder(tag, table.Expected(t));
    Result<std::vector<Entry>> maintained = ReadAll(tag);
    ASSERT_TRUE(maintained) << maintained.error().message();
    EXPECT_EQ(*maintained, expected);
    Result<std::uint64_t> count = tag.KeyCount();
    ASSERT_TRUE(count);
    EXPECT_EQ(*count, expected.size());

    Result<std::vector<Entry>> read_again = ReadAll(reopened->tag(t));
    ASSERT_TRUE(read_again) << read_again.error().message();
    EXPECT_EQ(*read_again, expected);

    std::unique_ptr<Bag> rebuilt = NewBag(tag.spec());
    ASSERT_TRUE(rebuilt->tag(0).Build(table.AllKeys(t)));
    Result<std::vector<Entry>> built = ReadAll(rebuilt->tag(0));
    ASSERT_TRUE(built) << built.error().message();
    EXPECT_EQ(*built, *maintained);

    // Every entry is found by a seek down the maintained tree.
    std::unique_ptr<Cursor> cursor = reopened->tag(t).NewCursor();
    for (const Entry& entry : expected) {
      Result<bool> found = cursor->Goto(entry.key, entry.recno);
      ASSERT_TRUE(found && *found);
    }
  }
}

TEST(TagTest, RandomMaintenanceOfJobsEqualsRebuild) {
  MaintainJobsAndCompareWithRebuild(ReadTestdata("JOBS.cdx"));
}

// The same from the JOBS index as a build writes it, every leaf and
// interior node as full as it goes.
TEST(TagTest, RandomMaintenanceOfABuiltJobsEqualsRebuild) {
  JobsLike jobs;
  ASSERT_NE(jobs.created, nullptr);
  for (std::size_t t = 0; t < jobs.created->tag_count(); ++t) {
    Tag& tag = jobs.created->tag(t);
    ASSERT_TRUE(tag.Build(jobs.listing.entries[tag.name()]));
  }
  MaintainJobsAndCompareWithRebuild(jobs.file->contents());
}

// Growing a tag to several levels and emptying it again splits, merges and
// frees nodes; the freed pages serve the next growth.
TEST(TagTest, InsertsAndRemovalsSplitMergeAndReusePages) {
  MemFile* file = nullptr;
  std::unique_ptr<Bag> bag = NewBag(CharacterTag("NAMES", 24), &file);
  Tag& tag = bag->tag(0);
  std::mt19937 random(7);
  std::vector<Entry> entries;
  for (std::uint32_t recno = 1; recno <= 6000; ++recno) {
    std::string key = fmt::format("{:<24}", std::uniform_int_distribution<int>(0, 2000)(random));
    entries.push_back({key, recno});
  }
  std::shuffle(entries.begin(), entries.end(), random);
  for (const Entry& entry : entries) ASSERT_TRUE(tag.Insert(entry.key, entry.recno));
  Result<int> height = tag.Height();
  ASSERT_TRUE(height);
  EXPECT_GE(*height, 3);
  Result<std::uint64_t> size = file->Size();
  ASSERT_TRUE(size);
  const std::uint64_t grown = *size;

  // Emptied in another order and filled again in the first, the tree needs
  // the same number of nodes, and every one comes from the free list.
  for (int round = 0; round < 2; ++round) {
    std::vector<Entry> removals = entries;
    std::shuffle(removals.begin(), removals.end(), random);
    for (std::size_t i = 0; i < removals.size(); ++i) {
      Result<bool> removed = tag.Remove(removals[i].key, removals[i].recno);
      ASSERT_TRUE(removed && *removed) << i;
      if (i % 1000 == 999) {
        std::vector<Entry> rest(removals.begin() + static_cast<std::ptrdiff_t>(i + 1),
                                removals.end());
        Result<std::vector<Entry>> read = ReadAll(tag);
        ASSERT_TRUE(read) << read.error().message();
        ASSERT_EQ(*read, Sorted(rest)) << "after " << i + 1 << " removals";
      }
    }
    Result<bool> again = tag.Remove(entries[0].key, entries[0].recno);
    ASSERT_TRUE(again);
    EXPECT_FALSE(*again);
    height = tag.Height();
    ASSERT_TRUE(height);
    EXPECT_EQ(*height, 1);
    for (const Entry& entry : entries) ASSERT_TRUE(tag.Insert(entry.key, entry.recno));
    Result<std::vector<Entry>> read = ReadAll(tag);
    ASSERT_TRUE(read);
    ASSERT_EQ(*read, Sorted(entries));
    size = file->Size();
    ASSERT_TRUE(size);
    EXPECT_EQ(*size, grown) << "round " << round;
  }
}

// Keys of the greatest length: two to a leaf, two to an interior node, and
// a tree many levels high.
TEST(TagTest, LongestKeysKeepTheirOrder) {
  std::unique_ptr<Bag> bag = NewBag(CharacterTag("WIDE", kMaxKeyLength));
  Tag& tag = bag->tag(0);
  std::mt19937 random(3);
  std::vector<Entry> entries;
  for (std::uint32_t recno = 1; recno <= 300; ++recno) {
    std::string key(kMaxKeyLength, ' ');
    for (std::size_t i = 0; i < key.size(); i += 7) {
      key[i] = static_cast<char>('A' + std::uniform_int_distribution<int>(0, 25)(random));
    }
    entries.push_back({key, recno});
    ASSERT_TRUE(tag.Insert(key, recno));
  }
  Result<int> height = tag.Height();
  ASSERT_TRUE(height);
  EXPECT_GE(*height, 6);
  std::shuffle(entries.begin(), entries.end(), random);
  for (std::size_t i = 0; i < 200; ++i) ASSERT_TRUE(tag.Remove(entries[i].key, entries[i].recno));
  entries.erase(entries.begin(), entries.begin() + 200);
  EXPECT_EQ(*ReadAll(tag), Sorted(entries));
}

// Binary keys drop trailing NULs, not blanks: numbers whose doubles end in
// zero bytes, and logical keys.
TEST(TagTest, NumericAndLogicalKeys) {
  TagSpec amount = CharacterTag("AMOUNT", kNumericKeyLength);
  amount.key_type = KeyType::kNumeric;
  TagSpec paid = CharacterTag("PAID", kLogicalKeyLength);
  paid.key_type = KeyType::kLogical;
  std::unique_ptr<Bag> bag = cdxtest::NewBag({amount, paid});
  std::vector<double> values = {100, -2.5, 0, 1e6, 32, -100, 0.125};
  std::vector<Entry> numbers;
  for (std::uint32_t recno = 1; recno <= values.size(); ++recno) {
    numbers.push_back({EncodeNumberKey(values[recno - 1]), recno});
    ASSERT_TRUE(bag->tag(0).Insert(numbers.back().key, recno));
    ASSERT_TRUE(bag->tag(1).Insert(EncodeLogicalKey(recno % 2 == 0), recno));
  }
  Result<std::vector<Entry>> read = ReadAll(bag->tag(0));
  ASSERT_TRUE(read);
  std::vector<double> order;
  for (const Entry& entry : *read) order.push_back(DecodeNumberKey(entry.key));
  EXPECT_EQ(order, (std::vector<double>{-100, -2.5, 0, 0.125, 32, 100, 1e6}));
  EXPECT_EQ(*read, Sorted(numbers));
  EXPECT_EQ(
      *ReadAll(bag->tag(1)),
      (std::vector<Entry>{{"F", 1}, {"F", 3}, {"F", 5}, {"F", 7}, {"T", 2}, {"T", 4}, {"T", 6}}));
}

TEST(TagTest, InsertOfAnEntryHeldAlreadyChangesNothing) {
  std::unique_ptr<Bag> bag = NewBag(CharacterTag("NAMES", 4));
  Tag& tag = bag->tag(0);
  Result<bool> first = tag.Insert("AB", 3);
  Result<bool> second = tag.Insert("AB  ", 3);
  ASSERT_TRUE(first && second);
  EXPECT_TRUE(*first);
  EXPECT_FALSE(*second);
  EXPECT_EQ(*ReadAll(tag), (std::vector<Entry>{{"AB  ", 3}}));
}

TEST(TagTest, UniqueTagKeepsTheLowestRecordOfEachKey) {
  std::unique_ptr<Bag> bag = NewBag(CharacterTag("CODE", 3, /*unique=*/true));
  Tag& tag = bag->tag(0);
  for (std::uint32_t recno : {5, 3, 7}) ASSERT_TRUE(tag.Insert("K", recno));
  ASSERT_TRUE(tag.Insert("J", 9));
  EXPECT_EQ(*ReadAll(tag), (std::vector<Entry>{{"J  ", 9}, {"K  ", 3}}));

  Result<bool> not_holder = tag.Remove("K", 5);
  ASSERT_TRUE(not_holder);
  EXPECT_FALSE(*not_holder);
  Result<bool> holder = tag.Remove("K", 3);
  ASSERT_TRUE(holder);
  EXPECT_TRUE(*holder);
  EXPECT_EQ(*ReadAll(tag), (std::vector<Entry>{{"J  ", 9}}));

  ASSERT_TRUE(tag.Build({{"K", 8}, {"K", 2}, {"J", 4}, {"K", 6}}));
  EXPECT_EQ(*ReadAll(tag), (std::vector<Entry>{{"J  ", 4}, {"K  ", 2}}));
}

// Built from every record's SCHEDULER, the unique tag holds what the
// runtime's JB_TECH holds.
TEST(TagTest, UniqueBuildMatchesTheRuntime) {
  Listing listing = ReadListing("JOBS");
  std::vector<Entry> entries;
  std::vector<std::string> schedulers = cdxtest::ReadDbfField("JOBS.dbf", "SCHEDULER");
  for (std::size_t r = 0; r < schedulers.size(); ++r) {
    entries.push_back({schedulers[r], static_cast<std::uint32_t>(r + 1)});
  }
  std::reverse(entries.begin(), entries.end());
  std::unique_ptr<Bag> bag = NewBag(CharacterTag("JB_TECH", 8, /*unique=*/true));
  ASSERT_TRUE(bag->tag(0).Build(entries));
  EXPECT_EQ(*ReadAll(bag->tag(0)), listing.entries["JB_TECH"]);
}

// Keys that agree in their first 8, 16 or 24 bytes and differ after, some
// given to several records: a build gives them in key order, then record
// order, and a unique tag keeps each key's lowest record, whether they
// come shuffled or in that order already.
TEST(TagTest, BuildOrdersKeysThatShareLongPrefixes) {
  std::mt19937 random(5);
  std::vector<Entry> entries;
  for (std::uint32_t recno = 1; recno <= 3000; ++recno) {
    std::string key(30, 'A');
    const std::size_t at = 7 + 8 * (random() % 3);  // just before an edge of 8
    key[at] = static_cast<char>('A' + random() % 3);
    key[at + 1] = static_cast<char>('A' + random() % 3);
    key[29] = static_cast<char>('A' + random() % 2);
    entries.push_back({key, recno});
  }
  std::shuffle(entries.begin(), entries.end(), random);
  std::vector<Entry> ordered = entries;
  std::sort(ordered.begin(), ordered.end(), [](const Entry& a, const Entry& b) {
    return a.key != b.key ? a.key < b.key : a.recno < b.recno;
  });
  std::vector<Entry> first_of_each;
  for (const Entry& entry : ordered) {
    if (first_of_each.empty() || first_of_each.back().key != entry.key)
      first_of_each.push_back(entry);
  }
  for (const std::vector<Entry>* given : {&entries, &ordered}) {
    for (const bool unique : {false, true}) {
      std::unique_ptr<Bag> bag = NewBag(CharacterTag("LONG", 30, unique));
      ASSERT_TRUE(bag->tag(0).Build(*given));
      EXPECT_EQ(*ReadAll(bag->tag(0)), unique ? first_of_each : ordered)
          << unique << (given == &ordered ? " ordered" : " shuffled");
    }
  }
}

// Every tag of JOBS built by us from the runtime's own keys, shuffled, gives
// the runtime's order; and the bag takes exactly as many pages as the
// runtime's, since both fill every node as far as it goes.
TEST(TagTest, BuildFromFixtureKeysGivesTheFixtureOrder) {
  JobsLike jobs;
  ASSERT_NE(jobs.created, nullptr);
  Listing& listing = jobs.listing;
  Bag& fixture = *jobs.fixture;
  std::unique_ptr<Bag>& created = jobs.created;
  MemFile* file = jobs.file;
  std::mt19937 random(11);
  for (std::size_t t = 0; t < created->tag_count(); ++t) {
    Tag& tag = created->tag(t);
    SCOPED_TRACE(tag.name());
    std::vector<Entry> entries = listing.entries[tag.name()];
    std::shuffle(entries.begin(), entries.end(), random);
    ASSERT_TRUE(tag.Build(entries));
    EXPECT_EQ(*ReadAll(tag), listing.entries[tag.name()]);
    Result<int> ours = tag.Height();
    Result<int> theirs = fixture.tag(t).Height();
    ASSERT_TRUE(ours && theirs);
    EXPECT_EQ(*ours, *theirs);
  }
  EXPECT_EQ(file->contents().size(), ReadTestdata("JOBS.cdx").size());
}

// A new bag of the legacy tags is the runtime's empty bag, byte for byte,
// but for the directory's change counter and the runtime's own mark.
TEST(TagTest, CreatedBagMatchesTheRuntimesEmptyBag) {
  std::string theirs = ReadTestdata("JOBS0.cdx");
  Listing listing = ReadListing("JOBS1");
  std::unique_ptr<Bag> fixture = MustOpen(theirs, cdxtest::OptionsFor(listing));
  ASSERT_NE(fixture, nullptr);
  MemFile* file = nullptr;
  std::unique_ptr<Bag> created = CreateLike(*fixture, &file);
  ASSERT_NE(created, nullptr);
  std::string ours = file->contents();
  ASSERT_EQ(ours.size(), theirs.size());
  for (std::size_t at = kHeaderCounter; at < kHeaderCounter + 4; ++at) ours[at] = theirs[at];
  for (std::size_t at = 20; at < 24; ++at) ours[at] = theirs[at];
  EXPECT_TRUE(ours == theirs);
}

TEST(TagTest, ChangeCounterRisesOncePerLockedSession) {
  MemFile* file = nullptr;
  std::unique_ptr<Bag> bag = NewBag(CharacterTag("NAMES", 4), &file);
  Tag& tag = bag->tag(0);
  auto counter = [&] { return le32(file->contents(), tag.header_offset() + kHeaderCounter); };
  std::uint32_t start = counter();
  ASSERT_TRUE(tag.Insert("A", 1));
  EXPECT_EQ(counter(), start + 1);
  ASSERT_TRUE(bag->Lock());
  ASSERT_TRUE(tag.Insert("B", 2));
  ASSERT_TRUE(tag.Remove("A", 1));
  ASSERT_TRUE(bag->Unlock());
  EXPECT_EQ(counter(), start + 2);
  Result<bool> absent = tag.Remove("Z", 9);
  ASSERT_TRUE(absent);
  EXPECT_EQ(counter(), start + 2);
}

// A file in memory that counts its writes and fails them while `failing`
// is set.
class WatchedFile final : public File {
 public:
  explicit WatchedFile(std::unique_ptr<MemFile> file) : file_(std::move(file)) {}

  Result<std::size_t> ReadAt(std::uint64_t offset, char* out, std::size_t size) override {
    return file_->ReadAt(offset, out, size);
  }
  Status WriteAt(std::uint64_t offset, std::string_view data) override {
    if (failing) return std::unexpected(Errorf("write refused"));
    ++writes;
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

  int writes = 0;
  bool failing = false;

 private:
  std::unique_ptr<MemFile> file_;
};

// A new bag of one tag of 6-byte codes on a WatchedFile; `bytes` is
// another handle on the file's bytes.
struct WatchedBag {
  explicit WatchedBag(BagOptions options) {
    auto memory = std::make_unique<MemFile>();
    bytes = memory->Reopen();
    auto watched = std::make_unique<WatchedFile>(std::move(memory));
    file = watched.get();
    Result<std::unique_ptr<Bag>> created =
        Bag::Create(std::move(watched), {CharacterTag("CODES", 6)}, std::move(options));
    EXPECT_TRUE(created) << created.error().message();
    if (created) bag = std::move(created).value();
  }

  std::unique_ptr<MemFile> bytes;
  WatchedFile* file = nullptr;
  std::unique_ptr<Bag> bag;
};

std::vector<Entry> NumberedEntries(std::uint32_t first, std::uint32_t last) {
  std::vector<Entry> entries;
  for (std::uint32_t recno = first; recno <= last; ++recno) {
    entries.push_back({fmt::format("{:06}", recno), recno});
  }
  return entries;
}

// The changes made under one lock are read back at once but reach the
// file only when the lock ends, each run of pages in one write.
TEST(TagTest, ChangesReachTheFileWhenTheLockEnds) {
  BagOptions uncached;
  uncached.cache_nodes = 0;  // every read goes to the pages
  WatchedBag watched(uncached);
  ASSERT_NE(watched.bag, nullptr);
  MemFile& bytes = *watched.bytes;
  WatchedFile& file = *watched.file;
  Bag& bag = *watched.bag;
  Tag& tag = bag.tag(0);
  file.writes = 0;
  ASSERT_TRUE(tag.Build(NumberedEntries(1, 3000)));
  // The new pages in one run, the directory's free list and counter, and
  // the tag's root and counter.
  EXPECT_LE(file.writes, 4);

  std::string before = bytes.contents();
  ASSERT_TRUE(bag.Lock());
  ASSERT_TRUE(tag.Insert("000000", 3001));
  ASSERT_TRUE(tag.Remove("000007", 7));
  EXPECT_TRUE(bytes.contents() == before);
  Result<std::vector<Entry>> held = ReadAll(tag);
  ASSERT_TRUE(held) << held.error().message();
  ASSERT_TRUE(bag.Unlock());
  EXPECT_FALSE(bytes.contents() == before);
  std::vector<Entry> expected = NumberedEntries(1, 3000);
  expected.erase(expected.begin() + 6);
  expected.insert(expected.begin(), Entry{"000000", 3001});
  EXPECT_EQ(*held, expected);
  std::unique_ptr<Bag> reopened = MustOpen(bytes.contents(), {});
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(*ReadAll(reopened->tag(0)), expected);
}

// A bag that writes at Sync holds the changes of many locks and writes
// them together; one that goes without a Sync writes them as it goes.
TEST(TagTest, ABagThatWritesAtSyncHoldsItsChangesUntilThen) {
  BagOptions options;
  options.write_at_sync = true;
  WatchedBag watched(options);
  ASSERT_NE(watched.bag, nullptr);
  MemFile& bytes = *watched.bytes;
  WatchedFile& file = *watched.file;
  Tag& tag = watched.bag->tag(0);
  ASSERT_TRUE(tag.Build(NumberedEntries(1, 2000)));
  ASSERT_TRUE(watched.bag->Sync());
  std::string built = bytes.contents();

  file.writes = 0;
  for (std::uint32_t recno = 2001; recno <= 2100; ++recno) {
    ASSERT_TRUE(tag.Insert(fmt::format("{:06}", recno), recno));
  }
  EXPECT_EQ(file.writes, 0);
  EXPECT_TRUE(bytes.contents() == built);
  ASSERT_TRUE(watched.bag->Sync());
  EXPECT_LE(file.writes, 4);
  std::unique_ptr<Bag> synced = MustOpen(bytes.contents(), {});
  ASSERT_NE(synced, nullptr);
  EXPECT_EQ(*ReadAll(synced->tag(0)), NumberedEntries(1, 2100));

  ASSERT_TRUE(tag.Remove("000001", 1));
  watched.bag.reset();
  std::unique_ptr<Bag> closed = MustOpen(bytes.contents(), {});
  ASSERT_NE(closed, nullptr);
  EXPECT_EQ(*ReadAll(closed->tag(0)), NumberedEntries(2, 2100));
}

// Writes that fail when the lock ends fail the change, and the bag goes
// on from what the file holds.
TEST(TagTest, ChangesThatCannotBeWrittenAreForgotten) {
  WatchedBag watched({});
  ASSERT_NE(watched.bag, nullptr);
  MemFile& bytes = *watched.bytes;
  WatchedFile& file = *watched.file;
  Bag& bag = *watched.bag;
  Tag& tag = bag.tag(0);
  ASSERT_TRUE(tag.Build(NumberedEntries(1, 2000)));
  std::string built = bytes.contents();

  file.failing = true;
  ASSERT_FALSE(tag.Build(NumberedEntries(5000, 9000)));
  ASSERT_TRUE(bag.Lock());
  ASSERT_TRUE(tag.Insert("000000", 2001));
  EXPECT_FALSE(bag.Unlock());
  file.failing = false;
  EXPECT_TRUE(bytes.contents() == built);
  EXPECT_EQ(*ReadAll(tag), NumberedEntries(1, 2000));

  ASSERT_TRUE(tag.Insert("002001", 2001));
  std::unique_ptr<Bag> reopened = MustOpen(bytes.contents(), {});
  ASSERT_NE(reopened, nullptr);
  EXPECT_EQ(*ReadAll(reopened->tag(0)), NumberedEntries(1, 2001));
}

// Entries reads the leaves a run of pages at a time: whether the leaves
// lie one after another, on pages freed by an older tree, or wherever
// splits put them, it gives every entry in the tree's order, as a cursor
// walks them.
TEST(TagTest, EntriesGivesTheTreesOrderWhereverItsLeavesLie) {
  const auto expectEntriesAsWalked = [](Tag& tag) {
    std::string keys;
    std::vector<std::uint32_t> recnos;
    ASSERT_TRUE(tag.Entries(keys, recnos));
    std::vector<Entry> read;
    for (std::size_t i = 0; i < recnos.size(); ++i) {
      read.push_back({keys.substr(i * tag.key_length(), tag.key_length()), recnos[i]});
    }
    Result<std::vector<Entry>> walked = ReadAll(tag);
    ASSERT_TRUE(walked) << walked.error().message();
    if (tag.descending()) std::reverse(walked->begin(), walked->end());
    EXPECT_EQ(read, *walked);
  };
  JobsLike jobs;
  ASSERT_NE(jobs.fixture, nullptr);
  for (std::size_t t = 0; t < jobs.fixture->tag_count(); ++t) {
    SCOPED_TRACE(jobs.fixture->tag(t).name());
    expectEntriesAsWalked(jobs.fixture->tag(t));
  }
  BagOptions uncached;
  uncached.cache_nodes = 0;  // every leaf comes from its page
  std::unique_ptr<Bag> bag = cdxtest::NewBag({CharacterTag("CODES", 6)}, uncached);
  ASSERT_NE(bag, nullptr);
  Tag& tag = bag->tag(0);
  SCOPED_TRACE("built, rebuilt, then grown by inserts");
  ASSERT_TRUE(tag.Build(NumberedEntries(1, 3000)));
  expectEntriesAsWalked(tag);
  ASSERT_TRUE(tag.Build(NumberedEntries(1, 4000)));
  expectEntriesAsWalked(tag);
  std::vector<Entry> more = NumberedEntries(4001, 8000);
  std::shuffle(more.begin(), more.end(), std::mt19937(5));
  for (const Entry& entry : more) ASSERT_TRUE(tag.Insert(entry.key, entry.recno));
  expectEntriesAsWalked(tag);
  Result<std::vector<Entry>> all = ReadAll(tag);
  ASSERT_TRUE(all);
  EXPECT_EQ(*all, NumberedEntries(1, 8000));
}

// The value of a read that must not fail.
template <typename T>
T Must(Result<T> result) {
  EXPECT_TRUE(result) << result.error().message();
  return result ? std::move(result).value() : T{};
}

// Where a cursor lands after each of a run of moves: seeks of whole keys,
// their first bytes and keys between them, steps on from each, the ends,
// Goto and scopes.
std::vector<std::string> Landings(Tag& tag, const std::vector<Entry>& entries) {
  std::unique_ptr<Cursor> cursor = tag.NewCursor();
  std::vector<std::string> out;
  const auto note = [&](const Status& moved) {
    if (!moved) {
      out.push_back("error " + moved.error().message());
    } else if (cursor->Valid()) {
      out.push_back(fmt::format("{} {}", cursor->key(), cursor->recno()));
    } else {
      out.push_back(cursor->AfterEnd() ? "end" : "start");
    }
  };
  const auto seek = [&](const std::string& key, bool soft) {
    Result<bool> found = cursor->Seek(key, soft);
    out.push_back(found ? (*found ? "found" : "missed") : "error");
    note({});
    for (int i = 0; i < 2; ++i) note(cursor->Next());
    for (int i = 0; i < 3; ++i) note(cursor->Prev());
  };
  note(cursor->Top());
  note(cursor->Prev());
  note(cursor->Bottom());
  note(cursor->Next());
  note(cursor->Prev());
  for (std::size_t i = 0; i < entries.size(); i += 37) {
    const std::string& key = entries[i].key;
    seek(key, false);
    seek(key.substr(0, 3), false);
    std::string above = key;
    above.back() = static_cast<char>(above.back() + 1);
    seek(above, true);
    seek(above, false);
    Result<bool> there = cursor->Goto(key, entries[i].recno);
    out.push_back(there && *there ? "there" : "not there");
    note(cursor->Next());
    Result<bool> beside = cursor->Goto(key, entries[i].recno + 100000);
    out.push_back(beside && !*beside ? "beside" : "not beside");
    note(cursor->Prev());
    const std::string& high = entries[std::min(i + 300, entries.size() - 1)].key;
    cursor->SetScope(std::min(key, high).substr(0, 4), std::max(key, high).substr(0, 4));
    note(cursor->Top());
    note(cursor->Prev());
    note(cursor->Bottom());
    note(cursor->Next());
    cursor->SetScope("", "");
  }
  return out;
}

// A tag built later answers every read as the tree a build writes, in any
// order its entries come; its first change writes the tree, which then
// takes the change as the built one does, and a cursor placed before the
// change finds its place again.
TEST(TagTest, ATagBuiltLaterReadsAsABuiltOneAndThenTakesAChange) {
  JobsLike jobs;
  ASSERT_NE(jobs.created, nullptr);
  MemFile* later_file = nullptr;
  std::unique_ptr<Bag> later = CreateLike(*jobs.fixture, &later_file);
  ASSERT_NE(later, nullptr);
  std::mt19937 random(31);
  for (std::size_t t = 0; t < jobs.created->tag_count(); ++t) {
    Tag& built = jobs.created->tag(t);
    Tag& lazy = later->tag(t);
    std::vector<Entry> entries = jobs.listing.entries[built.name()];
    for (const bool shuffled : {false, true}) {
      SCOPED_TRACE(fmt::format("{}{}", built.name(), shuffled ? ", shuffled" : ""));
      if (shuffled) std::shuffle(entries.begin(), entries.end(), random);
      std::string keys;
      std::vector<std::uint32_t> recnos;
      for (const Entry& entry : entries) {
        std::string key = entry.key;
        key.resize(built.key_length(), PadByte(built.key_type()));
        keys += key;
        recnos.push_back(entry.recno);
      }
      if (built.unique() && !entries.empty()) {
        // A second record of a key, which a unique tag leaves out.
        keys += keys.substr(0, built.key_length());
        recnos.push_back(100000);
      }
      ASSERT_TRUE(built.Build(keys, recnos));
      ASSERT_TRUE(lazy.BuildLater(std::make_shared<const std::string>(keys), recnos));
      const std::vector<Entry> ordered = InTagOrder(built, entries);
      EXPECT_EQ(Must(ReadAll(lazy)), Must(ReadAll(built)));
      EXPECT_EQ(Must(lazy.KeyCount()), Must(built.KeyCount()));
      std::string built_keys, lazy_keys;
      std::vector<std::uint32_t> built_recnos, lazy_recnos;
      ASSERT_TRUE(built.Entries(built_keys, built_recnos));
      ASSERT_TRUE(lazy.Entries(lazy_keys, lazy_recnos));
      EXPECT_EQ(lazy_keys, built_keys);
      EXPECT_EQ(lazy_recnos, built_recnos);
      EXPECT_EQ(Landings(lazy, ordered), Landings(built, ordered));
      if (entries.empty()) continue;

      std::unique_ptr<Cursor> built_cursor = built.NewCursor();
      std::unique_ptr<Cursor> lazy_cursor = lazy.NewCursor();
      const Entry& middle = ordered[ordered.size() / 2];
      ASSERT_TRUE(Must(built_cursor->Goto(middle.key, middle.recno)));
      ASSERT_TRUE(Must(lazy_cursor->Goto(middle.key, middle.recno)));
      const Entry& gone = ordered[ordered.size() / 2 + 1];
      const Entry added{ordered[ordered.size() / 3].key, 200000};
      for (Tag* tag : {&built, &lazy}) {
        EXPECT_TRUE(Must(tag->Remove(gone.key, gone.recno)));
        EXPECT_EQ(Must(tag->Insert(added.key, added.recno)), !built.unique());
      }
      ASSERT_TRUE(built_cursor->Next());
      ASSERT_TRUE(lazy_cursor->Next());
      ASSERT_TRUE(lazy_cursor->Valid());
      EXPECT_EQ(lazy_cursor->key(), built_cursor->key());
      EXPECT_EQ(lazy_cursor->recno(), built_cursor->recno());
      EXPECT_TRUE(lazy.Check());
      EXPECT_EQ(Must(ReadAll(lazy)), Must(ReadAll(built)));
      EXPECT_EQ(Must(lazy.Height()), Must(built.Height()));
      EXPECT_EQ(Landings(lazy, ordered), Landings(built, ordered));
    }
  }
}

TEST(TagTest, ReadOnlyBagRefusesChanges) {
  std::unique_ptr<Bag> bag = MustOpen(ReadTestdata("JOBS1.cdx"), {});
  ASSERT_NE(bag, nullptr);
  Result<bool> inserted = bag->tag(0).Insert("00001", 2);
  ASSERT_FALSE(inserted);
  EXPECT_TRUE(inserted.error().Is(ErrReadOnly));
  EXPECT_FALSE(bag->tag(0).Build({}));
  EXPECT_FALSE(bag->AddTag(CharacterTag("MORE", 4)));
}

TEST(TagTest, AddTagChecksItsDefinition) {
  std::unique_ptr<Bag> bag = NewBag(CharacterTag("NAMES", 4));
  TagSpec numeric = CharacterTag("AMOUNT", 6);
  numeric.key_type = KeyType::kNumeric;
  TagSpec long_name = CharacterTag("ELEVENCHARS", 4);
  TagSpec bad_name = CharacterTag("1ST", 4);
  TagSpec no_expression = CharacterTag("BARE", 4);
  no_expression.key_expression.clear();
  TagSpec too_long = CharacterTag("WIDE", kMaxKeyLength + 1);
  for (const TagSpec& spec :
       {CharacterTag("names", 4), numeric, long_name, bad_name, no_expression, too_long}) {
    Result<Tag*> added = bag->AddTag(spec);
    ASSERT_FALSE(added) << spec.name;
    EXPECT_TRUE(added.error().Is(ErrInvalid)) << added.error().message();
  }
  Result<Tag*> added = bag->AddTag(CharacterTag("more", 4));
  ASSERT_TRUE(added) << added.error().message();
  EXPECT_EQ((*added)->name(), "MORE");
  EXPECT_EQ(bag->FindTag("More"), *added);
}

}  // namespace
}  // namespace xbase::cdx
