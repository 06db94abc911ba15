// The draft comparisons that decide whether an adoption moves the revision
// on and whether a pending answer still fits.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaly/entry/machine.h"
#include "tessaly/entry/testing.h"

namespace tessaly::entry {
namespace {

using testing::DraftOf;
using testing::T;

// Gives the cases something to change at each level: a field value, a row resting on stored record
// 7 at version 2, and a related record.
record::Draft withLines() {
  record::Draft d = DraftOf({{"A", "a"}});
  // Lines has to hold a map before it is dereferenced below, and the same goes for Related.
  d.Lines.emplace();
  (*d.Lines)["L"] = std::vector<record::Line>{
      {.Base =
           record::Record{.Entity = "rows", .ID = record::ID{value::NewInteger(7)}, .Version = 2},
       .Values = record::ValueMap{{"qty", T("1")}}}};
  d.Related.emplace();
  (*d.Related)["customer"] = record::Related{.Relation = "customer", .Values = record::ValueMap{}};
  return d;
}

TEST(SameDraftValuesTest, ComparesValuesLinesAndRelatedRecords) {
  struct Case {
    const char* name;
    std::function<void(record::Draft&)> change;
    bool same;
  };
  // Each case makes a single kind of change. Changing a row's stored version counts, but changing
  // only its stored values does not, because the shallow comparison looks at the stored record's
  // identity alone. Renaming the related record keeps the table size at one, so only the lookup by
  // key can notice it.
  const std::vector<Case> cases = {
      {"a copy", [](record::Draft&) {}, true},
      {"another revision and owner",
       [](record::Draft& d) {
         d.Revision = 9;
         d.Owner = "other";
       },
       true},
      {"a value", [](record::Draft& d) { (*d.Values)["A"] = T("b"); }, false},
      {"a working value", [](record::Draft& d) { record::SetWorking(d, "w", T("1")); }, false},
      {"a virtual value",
       [](record::Draft& d) {
         d.Virtual = record::ValueMap{{"v", T("1")}};
       },
       false},
      {"an extra relation without rows", [](record::Draft& d) { (*d.Lines)["M"].emplace(); },
       false},
      {"a row's removal mark", [](record::Draft& d) { (*(*d.Lines)["L"])[0].Remove = true; },
       false},
      {"a row's value", [](record::Draft& d) { (*(*d.Lines)["L"])[0].Values->at("qty") = T("2"); },
       false},
      {"a row's stored version", [](record::Draft& d) { (*(*d.Lines)["L"])[0].Base->Version = 3; },
       false},
      {"a row's stored values only",
       [](record::Draft& d) { (*(*d.Lines)["L"])[0].Base->Values = record::ValueMap{}; }, true},
      {"a related record missing", [](record::Draft& d) { d.Related->erase("customer"); }, false},
      {"a related record renamed",
       [](record::Draft& d) {
         auto node = d.Related->extract("customer");
         node.key() = "payer";
         d.Related->insert(std::move(node));
       },
       false},
      {"a related record's missing mark",
       [](record::Draft& d) { (*d.Related)["customer"]->Missing = true; }, false},
  };
  const record::Draft base = withLines();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh clone for each case keeps the changes from adding up and leaves base as it was.
    record::Draft changed = record::CloneDraft(base);
    c.change(changed);
    EXPECT_EQ(sameDraftValues(base, changed), c.same);
    // The helpers walk the relations of their first argument only, so swapping the arguments shows
    // that an addition on either side is noticed.
    EXPECT_EQ(sameDraftValues(changed, base), c.same);
  }
}

TEST(SameIdentityTest, ComparesEntityVersionAndIdentifier) {
  const record::Record row{.Entity = "rows", .ID = record::ID{value::NewInteger(7)}, .Version = 2};
  record::Record other_id = row;
  other_id.ID = record::ID{value::NewInteger(8)};
  record::Record longer_id = row;
  // The identifier becomes 7, 1 and still begins like the original 7, so a comparison that stopped
  // at the shorter length would wrongly match them.
  longer_id.ID->push_back(value::NewInteger(1));
  record::Record other_version = row;
  other_version.Version = 3;
  record::Record other_values = row;
  other_values.Values = record::ValueMap{{"x", T("1")}};
  EXPECT_TRUE(sameIdentity(std::nullopt, std::nullopt));
  EXPECT_FALSE(sameIdentity(row, std::nullopt));
  // The same pair goes through both comparisons: other stored values leave the identity alone but
  // make the records differ.
  EXPECT_TRUE(sameIdentity(row, other_values));
  EXPECT_FALSE(sameRecord(row, other_values));
  EXPECT_FALSE(sameIdentity(row, other_id));
  EXPECT_FALSE(sameIdentity(row, longer_id));
  EXPECT_FALSE(sameIdentity(row, other_version));
}

}  // namespace
}  // namespace tessaly::entry
