#include "xbase/cdx/cursor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "xbase/cdx/bag.h"
#include "xbase/cdx/test_fixtures.h"

namespace xbase::cdx {
namespace {

// The same entries in an ascending and in a descending tag.
class CursorTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    bag_ = cdxtest::NewBag({cdxtest::CharacterTag("NAMES", 4, false, GetParam())});
    ASSERT_NE(bag_, nullptr);
    ASSERT_TRUE(
        tag().Build({{"AA", 1}, {"AA", 2}, {"AB", 3}, {"BA", 4}, {"BA", 5}, {"BB", 6}, {"CA", 7}}));
    cursor_ = tag().NewCursor();
  }

  Tag& tag() { return bag_->tag(0); }

  // The record numbers from the cursor's place to the end, moving forward.
  std::vector<std::uint32_t> Rest() {
    std::vector<std::uint32_t> recnos;
    while (cursor_->Valid()) {
      recnos.push_back(cursor_->recno());
      EXPECT_TRUE(cursor_->Next());
    }
    return recnos;
  }

  // A bag of one tag of five-character keys (in the direction of the
  // test) holding `entries`, which reads every node from the file: many
  // leaves, and each move between them a read. Null when it cannot be made.
  std::unique_ptr<Bag> Uncached(const std::vector<Entry>& entries) {
    BagOptions options;
    options.cache_nodes = 0;
    std::unique_ptr<Bag> bag =
        cdxtest::NewBag({cdxtest::CharacterTag("NUMBERS", 5, false, GetParam())}, options);
    if (bag == nullptr || !bag->tag(0).Build(entries)) return nullptr;
    return bag;
  }

  // The record numbers in the tag's order: ascending, or reversed.
  std::vector<std::uint32_t> InOrder(std::vector<std::uint32_t> ascending) {
    if (GetParam()) std::reverse(ascending.begin(), ascending.end());
    return ascending;
  }

  std::unique_ptr<Bag> bag_;
  std::unique_ptr<Cursor> cursor_;
};

TEST_P(CursorTest, WalksInTheTagsOrder) {
  ASSERT_TRUE(cursor_->Top());
  EXPECT_EQ(Rest(), InOrder({1, 2, 3, 4, 5, 6, 7}));
  EXPECT_TRUE(cursor_->AfterEnd());
  ASSERT_TRUE(cursor_->Next());
  EXPECT_TRUE(cursor_->AfterEnd());
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_EQ(cursor_->recno(), InOrder({1, 2, 3, 4, 5, 6, 7}).back());
  ASSERT_TRUE(cursor_->Top());
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_TRUE(cursor_->BeforeStart());
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_TRUE(cursor_->BeforeStart());
  ASSERT_TRUE(cursor_->Next());
  EXPECT_EQ(cursor_->recno(), InOrder({1, 2, 3, 4, 5, 6, 7}).front());
}

TEST_P(CursorTest, SeeksExactAndSoft) {
  const bool descending = GetParam();
  struct Case {
    const char* key;
    bool soft;
    bool found;
    std::uint32_t ascending;  // the record landed on; 0 after the end
    std::uint32_t descending;
  };
  for (const Case& c : {
           Case{"B", false, true, 4, 6},  // a partial key: the first of its keys in order
           Case{"AB  ", false, true, 3, 3},
           Case{"BA", false, true, 4, 5},  // equal keys: by record number in the tag's order
           Case{"AC", false, false, 0, 0},
           Case{"AC", true, false, 4, 3},
           Case{"Z", true, false, 0, 7},
           Case{"0", true, false, 1, 0},
           Case{"", false, true, 1, 7},
       }) {
    SCOPED_TRACE(testing::Message() << "seek " << c.key << (c.soft ? " soft" : ""));
    Result<bool> found = cursor_->Seek(c.key, c.soft);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(*found, c.found);
    std::uint32_t want = descending ? c.descending : c.ascending;
    if (want == 0) {
      EXPECT_TRUE(cursor_->AfterEnd());
    } else {
      ASSERT_TRUE(cursor_->Valid());
      EXPECT_EQ(cursor_->recno(), want);
    }
  }
}

TEST_P(CursorTest, StaysWithinItsScope) {
  cursor_->SetScope("AB", "BA");
  ASSERT_TRUE(cursor_->Top());
  EXPECT_EQ(Rest(), InOrder({3, 4, 5}));
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_EQ(cursor_->recno(), InOrder({3, 4, 5}).back());
  ASSERT_TRUE(cursor_->Bottom());
  EXPECT_EQ(cursor_->recno(), InOrder({3, 4, 5}).back());
  ASSERT_TRUE(cursor_->Top());
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_TRUE(cursor_->BeforeStart());

  Result<bool> found = cursor_->Seek("AA");
  ASSERT_TRUE(found);
  EXPECT_FALSE(*found);
  EXPECT_TRUE(cursor_->AfterEnd());
  found = cursor_->Seek("A", /*soft=*/true);
  ASSERT_TRUE(found);
  EXPECT_TRUE(*found);
  EXPECT_EQ(cursor_->recno(), 3u);

  // A record outside the scope: the cursor sits beside the scope.
  Result<bool> placed = cursor_->Goto("CA", 7);
  ASSERT_TRUE(placed);
  EXPECT_FALSE(*placed);
  EXPECT_FALSE(cursor_->Valid());
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_EQ(Rest(), GetParam() ? std::vector<std::uint32_t>{} : std::vector<std::uint32_t>{5});

  cursor_->SetScope("", "");
  ASSERT_TRUE(cursor_->Top());
  EXPECT_EQ(Rest().size(), 7u);
}

TEST_P(CursorTest, GotoARecordTheTagLacksSitsBetweenItsNeighbours) {
  Result<bool> placed = cursor_->Goto("BA", 9);
  ASSERT_TRUE(placed);
  EXPECT_FALSE(*placed);
  ASSERT_TRUE(cursor_->Next());
  EXPECT_EQ(cursor_->recno(), GetParam() ? 5u : 6u);
  ASSERT_TRUE(cursor_->Goto("BA", 9));
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_EQ(cursor_->recno(), GetParam() ? 6u : 5u);

  placed = cursor_->Goto("BA", 4);
  ASSERT_TRUE(placed);
  EXPECT_TRUE(*placed);
  EXPECT_EQ(cursor_->recno(), 4u);
}

// The cursor's entry is removed and others come and go around it; its next
// move goes on from where it was.
TEST_P(CursorTest, FindsItsPlaceAgainAfterChanges) {
  bag_ = nullptr;
  bag_ = cdxtest::NewBag({cdxtest::CharacterTag("NAMES", 6, false, GetParam())});
  ASSERT_NE(bag_, nullptr);
  std::vector<Entry> entries;
  for (std::uint32_t recno = 1; recno <= 500; ++recno) {
    entries.push_back({fmt::format("{:06}", recno * 2), recno});
  }
  ASSERT_TRUE(tag().Build(entries));
  cursor_ = tag().NewCursor();

  Result<bool> found = cursor_->Seek("000500");
  ASSERT_TRUE(found && *found);
  ASSERT_EQ(cursor_->recno(), 250u);
  ASSERT_TRUE(tag().Remove("000500", 250));
  for (std::uint32_t recno = 501; recno <= 1500; ++recno) {
    ASSERT_TRUE(tag().Insert(fmt::format("{:06}", (recno - 500) * 2 + 1), recno));
  }
  ASSERT_TRUE(cursor_->Next());
  EXPECT_EQ(cursor_->key(), GetParam() ? "000499" : "000501");
  ASSERT_TRUE(cursor_->Prev());
  EXPECT_EQ(cursor_->key(), GetParam() ? "000501" : "000499");
}

// The entries ahead in either direction, as far as the leaf goes; the
// fixture's seven entries share one leaf.
TEST_P(CursorTest, NamesTheRecordsAheadOnItsLeaf) {
  const std::vector<std::uint32_t> order = InOrder({1, 2, 3, 4, 5, 6, 7});
  EXPECT_EQ(cursor_->RecnoAhead(1, true), 0u) << "not on an entry";
  ASSERT_TRUE(cursor_->Top());
  ASSERT_TRUE(cursor_->Next());
  for (std::size_t distance = 0; distance < 8; ++distance) {
    std::uint32_t forward = 1 + distance < order.size() ? order[1 + distance] : 0;
    std::uint32_t back = distance <= 1 ? order[1 - distance] : 0;
    EXPECT_EQ(cursor_->RecnoAhead(distance, true), forward) << distance;
    EXPECT_EQ(cursor_->RecnoAhead(distance, false), back) << distance;
  }
}

// In a descending tag, the entry a seek lands on may close the leaf before
// the one the descent reached; the walk from it is still complete.
TEST_P(CursorTest, SeekAtEveryLeafBoundaryWalksOn) {
  std::vector<Entry> entries;
  for (std::uint32_t n = 1; n <= 3000; ++n) entries.push_back({fmt::format("{:05}", 2 * n), n});
  std::unique_ptr<Bag> created = Uncached(entries);
  ASSERT_NE(created, nullptr);
  Tag& numbers = created->tag(0);
  Result<int> height = numbers.Height();
  ASSERT_TRUE(height);
  ASSERT_GE(*height, 2);
  std::unique_ptr<Cursor> cursor = numbers.NewCursor();
  for (std::uint32_t n = 1; n <= 3000; ++n) {
    // An odd key is missing: the soft seek lands on its neighbour in order.
    std::uint64_t before = created->stats().pages_read;
    Result<bool> found = cursor->Seek(fmt::format("{:05}", 2 * n + 1), /*soft=*/true);
    ASSERT_TRUE(found);
    ASSERT_LE(created->stats().pages_read - before, static_cast<std::uint64_t>(*height));
    std::uint32_t landed = GetParam() ? n : n + 1;
    if (landed > 3000) {
      ASSERT_TRUE(cursor->AfterEnd());
      continue;
    }
    ASSERT_EQ(cursor->recno(), landed);
    ASSERT_TRUE(cursor->Next());
    std::uint32_t after = GetParam() ? landed - 1 : landed + 1;
    if (after == 0 || after > 3000) {
      ASSERT_TRUE(cursor->AfterEnd());
    } else {
      ASSERT_EQ(cursor->recno(), after) << "after seeking " << 2 * n + 1;
    }
  }
}

// A count holds the file once; what it counts is what a walk from the top
// meets, over scopes that begin and end inside leaves, at their edges,
// across many leaves and outside every key.
TEST_P(CursorTest, CountsWhatAWalkFromTheTopMeets) {
  std::vector<Entry> entries;
  // Each key twice, so that a scope's bound falls between equal keys too.
  for (std::uint32_t n = 1; n <= 3000; ++n) entries.push_back({fmt::format("{:05}", n / 2), n});
  std::unique_ptr<Bag> created = Uncached(entries);
  ASSERT_NE(created, nullptr);
  Tag& numbers = created->tag(0);
  std::unique_ptr<Cursor> walker = numbers.NewCursor();
  std::unique_ptr<Cursor> counter = numbers.NewCursor();
  for (const auto& [low, high] : std::vector<std::pair<std::string, std::string>>{
           {"", ""},
           {"00000", "01500"},
           {"00001", "00001"},
           {"00100", "00740"},
           {"0", "0"},
           {"007", "012"},
           {"01499", "99999"},
           {"02000", "03000"},
           {"00500", "00400"},
       }) {
    SCOPED_TRACE(testing::Message() << "scope " << low << " to " << high);
    // A key is in scope when its first bytes reach the low bound and do
    // not pass the high one.
    const auto within = [&](const Entry& e) {
      return e.key.substr(0, low.size()) >= low &&
             (high.empty() || e.key.substr(0, high.size()) <= high);
    };
    const auto expected = static_cast<std::uint64_t>(std::ranges::count_if(entries, within));
    walker->SetScope(low, high);
    counter->SetScope(low, high);
    std::uint64_t walked = 0;
    ASSERT_TRUE(walker->Top());
    for (; walker->Valid(); ++walked) ASSERT_TRUE(walker->Next());
    Result<std::uint64_t> counted = counter->Count();
    ASSERT_TRUE(counted) << counted.error().message();
    EXPECT_EQ(walked, expected);
    EXPECT_EQ(*counted, expected);
    EXPECT_TRUE(counter->AfterEnd());
  }
  cursor_->SetScope("AB", "BA");
  Result<std::uint64_t> small = cursor_->Count();
  ASSERT_TRUE(small);
  EXPECT_EQ(*small, 3u);
}

INSTANTIATE_TEST_SUITE_P(Directions, CursorTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Descending" : "Ascending";
                         });

}  // namespace
}  // namespace xbase::cdx
