/*
 * Checks that preserveProjections lets a callback change a draft's values and lines but not its
 * projections. Each case starts from the same draft, changes it inside the callback and expects
 * either the callback's result or the projection error. A last test covers callbacks that fail or
 * return false.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaly/engine/errors.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

value::Value text(std::string_view t) { return *value::NewText(t); }
value::Value decimal(std::int64_t units, int scale) { return *value::NewDecimal(units, scale); }

// With `stored` left at 0 the line is unsaved; a positive number gives it a Base whose key is A1
// and that number.
record::Line line(std::optional<record::ValueMap> projection, std::int64_t stored = 0) {
  record::Line l{.Working = {},
                 .Virtual = std::move(projection),
                 .Base = {},
                 .Values = record::ValueMap{{"QTY", value::NewInteger(1)}}};
  if (stored > 0) {
    l.Base = record::Record{.Entity = "LINE",
                            .ID = record::ID{text("A1"), value::NewInteger(stored)},
                            .Version = 1,
                            .Values = {},
                            .DeletedAt = {},
                            .UpdatedBy = {},
                            .UpdatedAt = {}};
  }
  return l;
}

// The amount has two places, so amount(100) is 1.00.
record::ValueMap amount(std::int64_t cents) { return {{"AMOUNT", decimal(cents, 2)}}; }

// The cases pick lines by index: 0 is stored with 1.00, 1 is stored without a projection, 2 is
// unsaved with 2.00 and 3 is unsaved with an empty projection.
record::Draft draft() {
  record::Draft d;
  d.Entity = "ORDER";
  d.Values = record::ValueMap{{"ORDNO", text("A1")}};
  d.Virtual = record::ValueMap{{"CUSTNAME", text("Ann")}};
  d.Lines =
      record::LineMap{{"ORDER_LINES", std::vector{line(amount(100), 1), line(std::nullopt, 2),
                                                  line(amount(200)), line(record::ValueMap{})}}};
  return d;
}

// Returns a reference into the draft, so that a case changes the draft itself.
std::vector<record::Line>& lines(record::Draft& d) { return *(*d.Lines)["ORDER_LINES"]; }

TEST(PreserveProjectionsTest, RefusesChangedProjections) {
  struct guardCase {
    std::string name;
    std::function<void(record::Draft&)> change;
    bool refused = false;
  };
  // The cases that must pass come first. A second unsaved line with 2.00 is refused because the
  // draft had only one, and 1000 at scale 3 is refused although 1.000 equals 1.00 in amount,
  // because the scale counts too.
  const std::vector<guardCase> cases = {
      {"values changed",
       [](record::Draft& d) {
         (*d.Values)["ORDNO"] = text("B2");
         (*lines(d)[0].Values)["QTY"] = value::NewInteger(5);
       }},
      {"projection replaced by an equal value",
       [](record::Draft& d) { (*lines(d)[0].Virtual)["AMOUNT"] = decimal(100, 2); }},
      {"stored line deleted", [](record::Draft& d) { lines(d).erase(lines(d).begin()); }},
      {"new line without projections added",
       [](record::Draft& d) { lines(d).push_back(line(std::nullopt)); }},
      {"new lines reordered", [](record::Draft& d) { std::swap(lines(d)[2], lines(d)[3]); }},
      {"projection changed", [](record::Draft& d) { (*d.Virtual)["CUSTNAME"] = text("Bob"); },
       true},
      {"projection added", [](record::Draft& d) { (*d.Virtual)["CUSTCITY"] = text("Graz"); }, true},
      {"projection removed", [](record::Draft& d) { d.Virtual.reset(); }, true},
      {"stored line's projection changed",
       [](record::Draft& d) { lines(d)[0].Virtual = amount(101); }, true},
      {"stored line's empty projection filled",
       [](record::Draft& d) { lines(d)[1].Virtual = amount(100); }, true},
      {"new line with the projections of another",
       [](record::Draft& d) { lines(d).push_back(line(amount(200))); }, true},
      {"new line's projection changed", [](record::Draft& d) { lines(d)[2].Virtual = amount(1); },
       true},
      {"decimal of another scale",
       [](record::Draft& d) { (*lines(d)[0].Virtual)["AMOUNT"] = decimal(1000, 3); }, true},
  };
  for (const guardCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Made anew for each case, because the callback changes it in place.
    record::Draft d = draft();
    Result<int> got = preserveProjections(d, [&]() -> Result<int> {
      c.change(d);
      return 7;
    });
    if (!c.refused) {
      ASSERT_TRUE(got) << got.error().message();
      // The callback's own result comes through unchanged.
      EXPECT_EQ(*got, 7);
      continue;
    }
    ASSERT_FALSE(got);
    EXPECT_TRUE(got.error().Is(ErrInput));
    EXPECT_EQ(got.error().message(),
              "engine: invalid input: application callback supplied a read-only projection");
  }
}

// The callback both drops a projection and fails. Its own error must win, or the cause of the
// failure would be hidden behind the projection message.
TEST(PreserveProjectionsTest, GivesBackTheCallbacksOwnError) {
  record::Draft d = draft();
  const Error own = Error::New("callback failed");
  Status failed = preserveProjections(d, [&]() -> Status {
    d.Virtual.reset();
    return std::unexpected(own);
  });
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(own));

  // The draft is compared with its state at the start of this call, so the earlier reset does not
  // count against it. The result holds false, which must not be mistaken for a failure.
  Result<bool> when = preserveProjections(d, [] { return Result<bool>(false); });
  ASSERT_TRUE(when);
  EXPECT_FALSE(*when);
}

}  // namespace
}  // namespace tessaly::engine
