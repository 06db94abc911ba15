/*
 * Exercises the positioning of a Help page at typed text, and the prefix measure and date display
 * behind it, against small in-memory lists of PEOPLE rows. Most cases build a bed, run locate
 * through one read snapshot and compare the rows shown, the highlighted row and the matched
 * length. The bed's counters of selects and matches are checked as well, so an extra read can fail
 * a test even when the page is right. Each case builds its own bed, because those counters belong
 * to the bed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/engine/help_internal.h"
#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::HelpBed;
using enginetest::HelpBuilder;
using ::testing::ElementsAreArray;

const Context kCtx = Context::Background();

HelpBed bedWith(const std::vector<record::ValueMap>& rows) {
  return enginetest::PeopleBed(HelpBuilder(), rows);
}

// With `matcher` false the reader does not offer store::RecordMatcher, so a case-free or
// normalised key cannot be measured.
HelpBed namesBed(const std::vector<std::string>& names, bool matcher = true) {
  return enginetest::NamesBed(HelpBuilder(), names, matcher);
}

// A search key of PEOPLE.
const dict::SearchKey& keyOf(std::string_view name) {
  // Static because the returned reference points into this entity and has to outlive the call.
  static const dict::Entity people = [] {
    for (const dict::Entity& e : enginetest::HelpDictionary().entities) {
      if (e.name == "PEOPLE") return e;
    }
    return dict::Entity{};
  }();
  const dict::SearchKey* key = findSearchKey(people, name);
  EXPECT_NE(key, nullptr) << name;
  return *key;
}

// What one locate call gave. `page` and `matched` count only when `ok` is set; `err` keeps its
// "not run" text unless locate fails.
struct located {
  HelpPage page;
  std::int64_t matched = 0;
  Error err = Error::New("not run");
  bool ok = false;
};

// Positions a page of PEOPLE ordered by `key` at `needle` typed into
// `field`, in a read snapshot of the bed's database.
located locateIn(HelpBed& bed, std::string_view key, const std::string& field,
                 const value::Value& needle, std::int64_t limit = 25) {
  located out;
  dict::Field searched = bed.engine->Field("PEOPLE", field).value_or(dict::Field{});
  Result<std::unique_ptr<store::Tx>> tx =
      bed.counting->Begin(kCtx, store::TxMode::ReadSnapshot, {.Actor = "u", .Now = {}});
  EXPECT_TRUE(tx) << tx.error().message();
  // From is First and At is empty because locate reuses this select unchanged to show the start of
  // the list, and derives its narrowed, Before and Last reads from copies of it.
  store::Select select{.Entity = "PEOPLE",
                       .Fields = {"ID", field},
                       .Where = store::Filter{.All = true, .Conditions = {}, .Groups = {}},
                       .Key = std::string(key),
                       .From = store::Position::First,
                       .At = {},
                       .Limit = limit,
                       .MaxExamined = 0,
                       .Deleted = store::DeletedScope::ActiveOnly};
  // Reads go through the same transaction that locate gets as its reader, so the pages and the
  // store's matches see one snapshot. It must stay open until locate returns.
  helpReader read = [&](const store::Select& s) { return (*tx)->Select(kCtx, s); };
  Result<std::int64_t> matched =
      locate(out.page, kCtx, **tx, select, keyOf(key), searched, needle, read);
  (void)(*tx)->Rollback();
  if (matched) {
    out.matched = *matched;
    out.ok = true;
  } else {
    out.err = matched.error();
  }
  return out;
}

TEST(LocateTest, TextPrefixes) {
  struct test {
    std::string name;
    std::vector<std::string> rows;
    std::string typed;
    std::vector<std::string> shown;
    std::int64_t selected;
    bool positioned;
    std::int64_t matched;
  };
  const std::vector<std::string> smiths = {"SMALL", "SMITH", "SMYTHE"};
  // For "SMIX" the first row at or beyond it is SMYTHE, which shares 2 characters. The row before,
  // SMITH, shares 3, so the page is read again to end at SMITH, with index 1 selected. Since 3 is
  // less than the 4 typed, Positioned is set. "Q" lands on ROSE with 0 matched, and so does PETER
  // before it, so the list is shown from its start.
  const std::vector<test> tests = {
      {"found", smiths, "SMI", {"SMITH", "SMYTHE"}, 0, false, 3},
      {"row before matches better", smiths, "SMIX", {"SMALL", "SMITH"}, 1, true, 3},
      {"beyond the last, no character", smiths, "ZZ", smiths, 0, true, 0},
      {"beyond the last, one character",
       {"SMALL", "SMITH", "SMYTHE", "ZEBRA"},
       "ZZ",
       {"SMALL", "SMITH", "SMYTHE", "ZEBRA"},
       3,
       true,
       1},
      {"between, no character",
       {"PAUL", "PETER", "ROSE"},
       "Q",
       {"PAUL", "PETER", "ROSE"},
       0,
       true,
       0},
      {"empty list", {}, "SMI", {}, 0, true, 0},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.name);
    HelpBed bed = namesBed(t.rows);
    located got = locateIn(bed, "BYNAME", "NAME", enginetest::Text(t.typed));
    ASSERT_TRUE(got.ok) << got.err.message();
    EXPECT_THAT(enginetest::Column(got.page.Page, "NAME"), ElementsAreArray(t.shown));
    EXPECT_EQ(got.page.Selected, t.selected);
    EXPECT_EQ(got.page.Positioned, t.positioned);
    EXPECT_EQ(got.matched, t.matched);
    // The ascending cases need at most four: the landing page, the one row before it, the page
    // ending there and the first page. A descending text key adds a probe for the greatest value
    // with the prefix.
    EXPECT_LE(bed.counting->reads().selects, 5);
  }
}

TEST(LocateTest, MovesBackWithALimitOfOne) {
  HelpBed bed = namesBed({"SMALL", "SMITH", "SMYTHE"});
  located got = locateIn(bed, "BYNAME", "NAME", enginetest::Text("SMIX"), 1);
  ASSERT_TRUE(got.ok) << got.err.message();
  EXPECT_THAT(enginetest::Column(got.page.Page, "NAME"), ElementsAreArray({"SMITH"}));
  EXPECT_TRUE(got.page.Page.HasNext);
  // The one-row read before the landing row is the page.
  EXPECT_EQ(bed.counting->reads().selects, 2);
}

// Numbers match all or nothing: 200 counts all 3 characters of its display, while 150 lands on 200
// and counts 0. Neither the step back to a better row nor the return to the first page applies to
// them.
TEST(LocateTest, WholeValues) {
  struct test {
    std::int64_t typed;
    std::vector<std::string> shown;
    bool positioned;
    std::int64_t matched;
  };
  const std::vector<test> tests = {
      {200, {"200"}, false, 3},
      // The next value, never the first page.
      {150, {"200"}, true, 0},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.typed);
    HelpBed bed = bedWith({{{"SIZE", enginetest::Int(100)}}, {{"SIZE", enginetest::Int(200)}}});
    located got = locateIn(bed, "BYSIZE", "SIZE", enginetest::Int(t.typed));
    ASSERT_TRUE(got.ok) << got.err.message();
    EXPECT_THAT(enginetest::Column(got.page.Page, "SIZE"), ElementsAreArray(t.shown));
    // The landing page begins at 200, and the one-row read before it finds 100, which is what sets
    // HasPrevious.
    EXPECT_TRUE(got.page.Page.HasPrevious);
    EXPECT_EQ(got.page.Selected, 0);
    EXPECT_EQ(got.page.Positioned, t.positioned);
    EXPECT_EQ(got.matched, t.matched);
  }
}

// The key walks SNOW, SMYTHE, SMITH, SMALL, SA. Starting at values up to "SM" itself would skip
// all three names that begin with it and land on SA, so a one-row probe first finds SMYTHE and the
// page starts there. SNOW is the row left before it.
TEST(LocateTest, DescendingKeyStartsAtTheGreatestValueWithThePrefix) {
  HelpBed bed = namesBed({"SMALL", "SMITH", "SMYTHE", "SNOW", "SA"});
  located got = locateIn(bed, "BYDESC", "NAME", enginetest::Text("SM"));
  ASSERT_TRUE(got.ok) << got.err.message();
  EXPECT_THAT(enginetest::Column(got.page.Page, "NAME"),
              ElementsAreArray({"SMYTHE", "SMITH", "SMALL", "SA"}));
  EXPECT_TRUE(got.page.Page.HasPrevious);
  EXPECT_FALSE(got.page.Positioned);
  EXPECT_EQ(got.matched, 2);
}

TEST(LocateTest, CaseFreeKeyAsksTheStore) {
  struct test {
    std::string typed;
    std::int64_t matched;
    int matches;  // store matches asked for the landing row
  };
  // The whole text first, then bisection: "sm" and "smi" for "smix".
  const std::vector<test> tests = {{"smi", 3, 1}, {"smix", 3, 3}};
  for (const test& t : tests) {
    SCOPED_TRACE(t.typed);
    // A single row keeps the count exact, as no neighbouring row is measured. "smix" sorts after
    // SMITH, so that case reaches the row through the last page.
    HelpBed bed = namesBed({"SMITH"});
    located got = locateIn(bed, "BYNOCASE", "NAME", enginetest::Text(t.typed));
    ASSERT_TRUE(got.ok) << got.err.message();
    EXPECT_THAT(enginetest::Column(got.page.Page, "NAME"), ElementsAreArray({"SMITH"}));
    EXPECT_EQ(got.matched, t.matched);
    EXPECT_EQ(bed.counting->reads().matches, t.matches);
  }
}

TEST(LocateTest, NormalizedKeyWithoutMatcherIsRefused) {
  // The list needs a row: the refusal comes from measuring the landing row, and an empty list
  // returns before that.
  HelpBed bed = namesBed({"SMITH"}, /*matcher=*/false);
  located got = locateIn(bed, "BYNOCASE", "NAME", enginetest::Text("SMI"));
  ASSERT_FALSE(got.ok);
  EXPECT_TRUE(got.err.Is(ErrInput));
  EXPECT_EQ(got.err.message(),
            "engine: invalid input: normalized Help positioning needs exact-row predicate "
            "matching");
}

TEST(HelpPrefixLengthTest, ApplicationNormalizerTriesShorterPrefixes) {
  struct test {
    std::string stored;
    std::string typed;
    std::int64_t matched;
    int matches;
  };
  // Reversed, "AB" keys as "BA": "AB" matches although "A" does not, which
  // bisection would miss.
  const std::vector<test> tests = {
      {"AB", "ABX", 2, 2},
      {"SMITH", "SMI", 0, 3},
      {"SMITH", "", 0, 0},
  };
  for (const test& t : tests) {
    SCOPED_TRACE(t.stored + "/" + t.typed);
    HelpBed bed = namesBed({t.stored});
    Result<std::unique_ptr<store::Tx>> tx =
        bed.counting->Begin(kCtx, store::TxMode::ReadSnapshot, {.Actor = "u", .Now = {}});
    ASSERT_TRUE(tx);
    Result<record::Record> row = (*tx)->Get(kCtx, "PEOPLE", {enginetest::Int(1)});
    ASSERT_TRUE(row);
    Result<std::int64_t> matched = helpPrefixLength(
        kCtx, **tx, "PEOPLE", keyOf("BYREV"), *bed.engine->Field("PEOPLE", "NAME"), t.typed, *row);
    (void)(*tx)->Rollback();
    ASSERT_TRUE(matched) << matched.error().message();
    EXPECT_EQ(*matched, t.matched);
    EXPECT_EQ(bed.counting->reads().matches, t.matches);
  }
}

TEST(HelpDisplayTest, DatesFollowThePicture) {
  const dict::Field date{.name = "D", .type = value::Date};
  dict::Field european = date;
  // Lower case on purpose: the picture is upper-cased before the search for "E".
  european.picture = "@e";
  const dict::Field text{.name = "T", .type = value::Text};
  const value::Value march7 = enginetest::Date(2024, 3, 7);
  EXPECT_EQ(helpDisplay(date, march7), "03/07/2024");
  EXPECT_EQ(helpDisplay(european, march7), "07/03/2024");
  EXPECT_EQ(helpDisplay(date, value::Null(value::Date)), "");
  // The field's type decides, not the look of the text, so a text shaped like a date stays as it
  // is.
  EXPECT_EQ(helpDisplay(text, enginetest::Text("2024-03-07")), "2024-03-07");
}

// The measure runs on the displayed form, month first. In year-first order these dates would share
// 9 characters instead of 4.
TEST(LocateTest, DatesMatchTheirDisplay) {
  HelpBed bed =
      bedWith({{{"BORN", enginetest::Date(2024, 3, 7)}}, {{"BORN", enginetest::Date(2024, 3, 9)}}});
  located got = locateIn(bed, "BYBORN", "BORN", enginetest::Date(2024, 3, 8));
  ASSERT_TRUE(got.ok) << got.err.message();
  // 03/09/2024 and 03/07/2024 both share "03/0" with 03/08/2024, so the
  // page moves back to end at the earlier date.
  EXPECT_THAT(enginetest::Column(got.page.Page, "BORN"), ElementsAreArray({"2024-03-07"}));
  EXPECT_TRUE(got.page.Positioned);
  EXPECT_EQ(got.matched, 4);
}

}  // namespace
}  // namespace tessaly::engine
