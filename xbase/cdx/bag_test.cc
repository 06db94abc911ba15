/*
 * Checks bags opened from stored index files against listings of what each file holds: tag
 * definitions, entry order both ways, seeks and placements. The parameterized tests run once per
 * fixture name, on a bag that SetUp opens over the file's bytes in memory. The last test opens its
 * own bag, because it counts page reads and needs the node cache off.
 */
#include "xbase/cdx/bag.h"

#include <gtest/gtest.h>

#include "xbase/cdx/test_fixtures.h"

namespace xbase::cdx {
namespace {

class FixtureTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    listing_ = cdxtest::ReadListing(GetParam());
    auto file = std::make_unique<MemFile>(cdxtest::ReadTestdata(std::string(GetParam()) + ".cdx"));
    // The options are derived from the listing, so the listing has to be read first.
    Result<std::unique_ptr<Bag>> bag = Bag::Open(std::move(file), cdxtest::OptionsFor(listing_));
    // A fatal failure here keeps the test body from running, so no test dereferences a null bag_.
    ASSERT_TRUE(bag) << bag.error().message();
    bag_ = std::move(bag).value();
  }

  cdxtest::Listing listing_;
  std::unique_ptr<Bag> bag_;
};

TEST_P(FixtureTest, TagsInCreationOrderWithTheirDefinitions) {
  // Fatal, because the loop indexes the bag's tags by the listing's count.
  ASSERT_EQ(bag_->tag_count(), listing_.tags.size());
  for (std::size_t i = 0; i < listing_.tags.size(); ++i) {
    const cdxtest::ListedTag& want = listing_.tags[i];
    Tag& tag = bag_->tag(i);
    SCOPED_TRACE(want.name);
    EXPECT_EQ(tag.name(), want.name);
    EXPECT_EQ(tag.spec().key_expression, want.expression);
    EXPECT_EQ(tag.spec().for_expression, want.for_expression);
    EXPECT_EQ(tag.has_for(), !want.for_expression.empty());
    EXPECT_EQ(tag.unique(), want.unique);
    EXPECT_EQ(tag.descending(), want.descending);
    Result<std::uint64_t> count = tag.KeyCount();
    ASSERT_TRUE(count) << count.error().message();
    EXPECT_EQ(*count, want.key_count);
    EXPECT_EQ(bag_->FindTag(want.name), &tag);
  }
  // In a fixture without this tag both lookups give null and still compare equal.
  EXPECT_EQ(bag_->FindTag("jb_order"), bag_->FindTag("JB_ORDER"));
  EXPECT_EQ(bag_->FindTag("NO_SUCH"), nullptr);
}

TEST_P(FixtureTest, ReadsEveryTagInListedOrderBothWays) {
  for (std::size_t i = 0; i < bag_->tag_count(); ++i) {
    Tag& tag = bag_->tag(i);
    SCOPED_TRACE(tag.name());
    const std::vector<Entry>& want = listing_.entries[tag.name()];
    Result<std::vector<Entry>> forward = cdxtest::ReadAll(tag);
    ASSERT_TRUE(forward) << forward.error().message();
    EXPECT_EQ(*forward, want);

    std::unique_ptr<Cursor> cursor = tag.NewCursor();
    ASSERT_TRUE(cursor->Bottom());
    std::vector<Entry> backward;
    while (cursor->Valid()) {
      // The key is copied, since key() is a view of the cursor's own string, which the next move
      // may overwrite.
      backward.push_back({std::string(cursor->key()), cursor->recno()});
      ASSERT_TRUE(cursor->Prev());
    }
    EXPECT_TRUE(cursor->BeforeStart());
    EXPECT_EQ(std::vector<Entry>(backward.rbegin(), backward.rend()), want);
  }
}

TEST_P(FixtureTest, FindsEveryListedKey) {
  for (std::size_t i = 0; i < bag_->tag_count(); ++i) {
    Tag& tag = bag_->tag(i);
    SCOPED_TRACE(tag.name());
    const std::vector<Entry>& listed = listing_.entries[tag.name()];
    std::unique_ptr<Cursor> cursor = tag.NewCursor();
    for (std::size_t k = 0; k < listed.size(); ++k) {
      const Entry& entry = listed[k];
      Result<bool> found = cursor->Seek(entry.key);
      ASSERT_TRUE(found) << found.error().message();
      ASSERT_TRUE(*found) << "entry " << k;
      ASSERT_EQ(cursor->key(), entry.key);
      // The seek lands on the first of equal keys in the tag's order.
      std::size_t first = k;
      while (first > 0 && listed[first - 1].key == entry.key) --first;
      // With listed keys A, A, B and k = 1, `first` steps back to 0, so the record expected is
      // that of entry 0.
      ASSERT_EQ(cursor->recno(), listed[first].recno) << "entry " << k;

      // Goto also takes the record number, so it reaches entry k itself even among equal keys.
      Result<bool> placed = cursor->Goto(entry.key, entry.recno);
      ASSERT_TRUE(placed && *placed) << "entry " << k;
      ASSERT_EQ(cursor->recno(), entry.recno);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Fixtures, FixtureTest,
                         ::testing::Values("JOBS", "JOBS1", "JOBS0", "CODES"));

// A seek descends from the root to one leaf and reads nothing else.
TEST(BagTest, SeekReadsNoMorePagesThanTheTreeIsHigh) {
  cdxtest::Listing listing = cdxtest::ReadListing("JOBS");
  BagOptions options = cdxtest::OptionsFor(listing);
  // With no nodes kept, each node a seek visits counts as a page read; cached nodes would hide
  // extra visits.
  options.cache_nodes = 0;
  Result<std::unique_ptr<Bag>> bag =
      Bag::Open(std::make_unique<MemFile>(cdxtest::ReadTestdata("JOBS.cdx")), options);
  ASSERT_TRUE(bag) << bag.error().message();
  for (std::size_t i = 0; i < (*bag)->tag_count(); ++i) {
    Tag& tag = (*bag)->tag(i);
    SCOPED_TRACE(tag.name());
    Result<int> height = tag.Height();
    ASSERT_TRUE(height);
    std::unique_ptr<Cursor> cursor = tag.NewCursor();
    for (const Entry& entry : listing.entries[tag.name()]) {
      // The counter runs on for the whole bag, so each seek is measured by difference; Height has
      // already done its reading.
      std::uint64_t before = (*bag)->stats().pages_read;
      ASSERT_TRUE(cursor->Seek(entry.key));
      // In a tag of height 2 a seek may read the root and one leaf, even when a descending seek
      // lands on the last entry of the leaf to the left.
      ASSERT_LE((*bag)->stats().pages_read - before, static_cast<std::uint64_t>(*height));
    }
  }
}

}  // namespace
}  // namespace xbase::cdx
