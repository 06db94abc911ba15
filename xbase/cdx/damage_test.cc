// Index files damaged on purpose: every damage is refused with an error
// that says what is wrong, and nothing is read outside the file or the
// page (the sanitizers watch every case).
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "xbase/cdx/bag.h"
#include "xbase/cdx/cdx_format.h"
#include "xbase/cdx/coding.h"
#include "xbase/cdx/test_fixtures.h"

namespace xbase::cdx {
namespace {

// Places in JOBS.cdx: the tag JB_ORDER (key length 5) has its header at
// 1536 and an interior root at 3584 over leaves at 2560, 3072, 4096...
constexpr std::size_t kDirectoryLeaf = 1024;
constexpr std::size_t kOrderHeader = 1536;
constexpr std::size_t kOrderRoot = 3584;
constexpr std::size_t kOrderLeaf = 2560;
constexpr std::size_t kOrderSecondLeaf = 3072;
constexpr std::size_t kOrderThirdLeaf = 4096;
constexpr std::size_t kOrderInteriorEntry = 5 + kInteriorEntryExtra;

// Opens the bag and reads every tag both ways and seeks its first key; the
// first failure met.
Status ReadEverything(std::string bytes) {
  cdxtest::Listing listing = cdxtest::ReadListing("JOBS");
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<Bag> bag,
      Bag::Open(std::make_unique<MemFile>(std::move(bytes)), cdxtest::OptionsFor(listing)));
  for (std::size_t t = 0; t < bag->tag_count(); ++t) {
    Tag& tag = bag->tag(t);
    TY_TRY(cdxtest::ReadAll(tag));
    std::unique_ptr<Cursor> cursor = tag.NewCursor();
    TY_TRY(cursor->Bottom());
    while (cursor->Valid()) TY_TRY(cursor->Prev());
    TY_TRY(cursor->Seek(listing.entries[tag.name()].front().key));
    TY_TRY(tag.KeyCount());
  }
  return {};
}

struct Damage {
  const char* name;
  std::function<void(std::string&)> apply;
  const char* message;  // a part of the error's text
};

class DamageTest : public ::testing::TestWithParam<Damage> {};

TEST_P(DamageTest, IsRefused) {
  std::string bytes = cdxtest::ReadTestdata("JOBS.cdx");
  GetParam().apply(bytes);
  Status read = ReadEverything(std::move(bytes));
  ASSERT_FALSE(read) << "damage went unnoticed";
  EXPECT_TRUE(read.error().Is(ErrCorrupt)) << read.error().message();
  EXPECT_NE(read.error().message().find(GetParam().message), std::string::npos)
      << read.error().message();
}

void putLE32(std::string& bytes, std::size_t at, std::uint32_t value) {
  PutLE32(bytes.data() + at, value);
}

void putLE16(std::string& bytes, std::size_t at, std::uint16_t value) {
  PutLE16(bytes.data() + at, value);
}

INSTANTIATE_TEST_SUITE_P(
    Files, DamageTest,
    ::testing::Values(
        Damage{"RootPastTheEnd",
               [](std::string& b) { putLE32(b, kOrderHeader + kHeaderRoot, 0x00F00000); },
               "node offset 15728640 lies past the end of the file"},
        Damage{"RootOffPage",
               [](std::string& b) { putLE32(b, kOrderHeader + kHeaderRoot, kOrderRoot + 3); },
               "node offset 3587 is not a node's page"},
        // JB_UPPER, the last tag, has its header at 171008 and its last
        // leaves beyond the cut.
        Damage{"TruncatedFile", [](std::string& b) { b.resize(344 * kPageSize); },
               "tag JB_UPPER: cdx: damaged index file: node offset 176128 lies past the end"},
        Damage{"LeafKeyCountTooLarge",
               [](std::string& b) { putLE16(b, kOrderLeaf + kNodeKeyCount, 200); },
               "node 2560: 200 keys do not fit"},
        Damage{"InteriorKeyCountTooLarge",
               [](std::string& b) { putLE16(b, kOrderRoot + kNodeKeyCount, 60); },
               "node 3584: 60 keys do not fit"},
        Damage{"InteriorWithoutKeys",
               [](std::string& b) { putLE16(b, kOrderRoot + kNodeKeyCount, 0); },
               "interior node without keys"},
        Damage{"RecordMaskOfOtherWidth",
               [](std::string& b) { putLE32(b, kOrderLeaf + kLeafRecordMask, 0x1FFFF); },
               "masks disagree with their bit counts"},
        Damage{"RecordBitsBeyondTheEntry",
               [](std::string& b) { b[kOrderLeaf + kLeafRecordBits] = 40; },
               "bit counts 40, 3 and 3 do not fit 3 bytes"},
        Damage{"CountBitsTooWide", [](std::string& b) { b[kOrderLeaf + kLeafDuplicateBits] = 9; },
               "bit counts 18, 9 and 3 do not fit 3 bytes"},
        Damage{"NoBytesAnEntry", [](std::string& b) { b[kOrderLeaf + kLeafEntryBytes] = 0; },
               "0 bytes an entry"},
        Damage{"AttributesUnknown",
               [](std::string& b) { putLE16(b, kOrderLeaf + kNodeAttributes, 6); },
               "attributes 0x6"},
        Damage{"TrailLongerThanTheKey",
               [](std::string& b) {
                 char& high = b[kOrderLeaf + kLeafEntries + 2];
                 high = static_cast<char>((high & 0x03) | 7 << 5);
               },
               "key 0 shares 0 and pads 7 of 5 bytes"},
        Damage{"InteriorKeysOutOfOrder",
               [](std::string& b) {
                 std::size_t first = kOrderRoot + kInteriorEntries;
                 std::swap_ranges(b.begin() + first, b.begin() + first + 5,
                                  b.begin() + first + kOrderInteriorEntry);
               },
               "node 3584: key 1 out of order"},
        Damage{"ChildIsItsOwnParent",
               [](std::string& b) {
                 PutBE32(b.data() + kOrderRoot + kInteriorEntries + 5 + 4, kOrderRoot);
               },
               "tree deeper than 32 levels"},
        Damage{"SiblingCycle",
               [](std::string& b) {
                 putLE32(b, kOrderSecondLeaf + kNodeRight, kOrderLeaf);
                 putLE32(b, kOrderLeaf + kNodeLeft, kOrderSecondLeaf);
               },
               "keys out of order between nodes 3072 and 2560"},
        Damage{"SiblingLinksDisagree",
               [](std::string& b) { putLE32(b, kOrderLeaf + kNodeRight, kOrderThirdLeaf); },
               "sibling links of nodes 2560 and 4096 disagree"},
        Damage{"TagHeaderPastTheEnd",
               [](std::string& b) {
                 // The first directory entry (4 bytes) names JB_BAL's header.
                 putLE32(
                     b, kDirectoryLeaf + kLeafEntries,
                     (GetLE32(b.data() + kDirectoryLeaf + kLeafEntries) & 0xFF000000) | 0x00FFFE00);
               },
               "tag JB_BAL: cdx: damaged index file: header offset 16776704 outside the file"},
        Damage{"KeyLengthZero",
               [](std::string& b) { putLE16(b, kOrderHeader + kHeaderKeyLength, 0); },
               "tag JB_ORDER: cdx: damaged index file: key length 0"},
        Damage{"ExpressionOutsideThePool",
               [](std::string& b) { putLE16(b, kOrderHeader + kHeaderKeyPosition, 505); },
               "key expression at 505 of length 11 outside the header"},
        Damage{"DirectionUnknown",
               [](std::string& b) { putLE16(b, kOrderHeader + kHeaderDirection, 7); },
               "direction 7"},
        Damage{"NoTagDirectory", [](std::string& b) { b.resize(1000); },
               "1000 bytes hold no tag directory"}),
    [](const ::testing::TestParamInfo<Damage>& info) { return info.param.name; });

// The full check reads what a seek does not look at: every interior entry
// must be its child's greatest. The runtime's own file passes it. An entry
// raised to the first of the next child's entries, which every seek still
// survives (it goes on along the leaves), or lowered to it below its own
// child's greatest, does not.
TEST(DamageTest, CheckSeesAnInteriorEntryThatIsNotItsChildsGreatest) {
  const std::size_t first = kOrderRoot + kInteriorEntries;
  const std::size_t second = first + kOrderInteriorEntry;
  cdxtest::Listing listing = cdxtest::ReadListing("JOBS");
  const std::string clean = cdxtest::ReadTestdata("JOBS.cdx");
  // The entry after the first child's greatest, as an interior entry has
  // it: the key, then the record number.
  const std::vector<Entry>& order = listing.entries["JB_ORDER"];
  const Entry greatest{clean.substr(first, 5), GetBE32(clean.data() + first + 5)};
  auto after = std::find(order.begin(), order.end(), greatest);
  ASSERT_TRUE(after != order.end() && after + 1 != order.end());
  std::string next = (after + 1)->key;
  next.resize(5 + 4);
  PutBE32(next.data() + 5, (after + 1)->recno);
  const struct {
    const char* name;
    std::size_t at;     // the entry replaced; 0 for none
    const char* entry;  // the entry the check names, empty when it passes
  } cases[] = {
      {"as written", 0, ""},
      {"above", first, "entry 1 of node 3584"},
      {"below", second, "entry 2 of node 3584"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = clean;
    if (c.at != 0) bytes.replace(c.at, next.size(), next);
    Result<std::unique_ptr<Bag>> bag =
        Bag::Open(std::make_unique<MemFile>(std::move(bytes)), cdxtest::OptionsFor(listing));
    ASSERT_TRUE(bag) << bag.error().message();
    for (std::size_t t = 0; t < (*bag)->tag_count(); ++t) {
      Tag& tag = (*bag)->tag(t);
      Status checked = tag.Check();
      if (c.at == 0 || tag.header_offset() != kOrderHeader) {
        EXPECT_TRUE(checked) << checked.error().message();
        continue;
      }
      ASSERT_FALSE(checked) << "damage went unnoticed";
      EXPECT_TRUE(checked.error().Is(ErrCorrupt));
      const std::string& message = checked.error().message();
      EXPECT_NE(message.find(c.entry), std::string::npos) << message;
      EXPECT_NE(message.find(std::string("lies ") + c.name), std::string::npos) << message;
    }
  }
}

// Two empty leaves that point at each other, under a root that still
// names one of them: a walk would go round for ever.
TEST(DamageTest, CycleOfEmptyLeavesIsRefused) {
  MemFile* file = nullptr;
  std::unique_ptr<Bag> created = cdxtest::NewBag({cdxtest::CharacterTag("CODES", 4)}, {}, &file);
  ASSERT_NE(created, nullptr);
  std::vector<Entry> entries;
  for (std::uint32_t recno = 1; recno <= 400; ++recno) {
    entries.push_back({fmt::format("{:04}", recno), recno});
  }
  Tag& tag = created->tag(0);
  ASSERT_TRUE(tag.Build(entries));
  std::string bytes = file->contents();
  std::uint32_t root = GetLE32(bytes.data() + tag.header_offset() + kHeaderRoot);
  std::uint32_t a = GetBE32(bytes.data() + root + kInteriorEntries + 4 + 4);
  std::uint32_t b = GetBE32(bytes.data() + root + kInteriorEntries + 4 + 8 + 4 + 4);
  for (auto [leaf, other] : {std::pair{a, b}, std::pair{b, a}}) {
    putLE16(bytes, leaf + kNodeKeyCount, 0);
    putLE32(bytes, leaf + kNodeLeft, other);
    putLE32(bytes, leaf + kNodeRight, other);
  }
  Result<std::unique_ptr<Bag>> bag = Bag::Open(std::make_unique<MemFile>(bytes), {});
  ASSERT_TRUE(bag) << bag.error().message();
  std::unique_ptr<Cursor> cursor = (*bag)->tag(0).NewCursor();
  Status top = cursor->Top();
  ASSERT_FALSE(top);
  EXPECT_TRUE(top.error().Is(ErrCorrupt));
  EXPECT_NE(top.error().message().find("a cycle of sibling pointers"), std::string::npos)
      << top.error().message();
}

// A free list that leads to a page in use is dropped, never followed: the
// page is not handed out again and the tag that owns it stays intact.
TEST(DamageTest, FreeListIntoALiveNodeIsNotFollowed) {
  std::string bytes = cdxtest::ReadTestdata("JOBS.cdx");
  putLE32(bytes, kDirectoryOffset + kHeaderFreeList, kOrderLeaf);
  cdxtest::Listing listing = cdxtest::ReadListing("JOBS");
  auto file = std::make_unique<MemFile>(std::move(bytes));
  MemFile* memory = file.get();
  Result<std::unique_ptr<Bag>> bag =
      Bag::Open(std::move(file), cdxtest::OptionsFor(listing, /*writable=*/true));
  ASSERT_TRUE(bag) << bag.error().message();
  Tag* name = (*bag)->FindTag("JB_NAME");
  std::vector<Entry> names = listing.entries["JB_NAME"];
  for (std::uint32_t recno = 2501; recno <= 2800; ++recno) {
    std::string key = fmt::format("{:<38}", recno);
    ASSERT_TRUE(name->Insert(key, recno));
    names.push_back({key, recno});
  }
  EXPECT_EQ(GetLE32(memory->contents().data() + kHeaderFreeList), kNoFreePage);
  Result<std::vector<Entry>> order = cdxtest::ReadAll(*(*bag)->FindTag("JB_ORDER"));
  ASSERT_TRUE(order) << order.error().message();
  EXPECT_EQ(*order, listing.entries["JB_ORDER"]);
  std::sort(names.begin(), names.end(), [](const Entry& x, const Entry& y) {
    return x.key != y.key ? x.key < y.key : x.recno < y.recno;
  });
  EXPECT_EQ(*cdxtest::ReadAll(*name), names);
}

}  // namespace
}  // namespace xbase::cdx
