/*
 * Checks which line changes an application callback may hand back, by calling
 * Engine::checkEntryLines through Peer with a prior draft and a changed clone of it. Small
 * builders make stored rows, new rows and an order around them. The tests then look at three
 * things: the exact questions put to the authorizer, the text of the refusal, and the values
 * rewritten in the candidate. The last test covers sameEntryValues, the comparison that decides
 * whether the values of a row count as changed.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Peer;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

value::Value text(std::string_view t) { return *value::NewText(t); }
value::Value integer(std::int64_t n) { return value::NewInteger(n); }
value::Value decimal(std::int64_t units, int scale) { return *value::NewDecimal(units, scale); }

// Base and Values start out equal, so the row reads as unchanged. The identity is the pair of
// order and line number, for example A1 and 2. merge() keeps entries that already exist, so extra
// cannot replace either key.
record::Line stored(std::int64_t no, record::ValueMap extra = {}) {
  record::ValueMap values = {{"ORDNO", text("A1")}, {"LINENO", integer(no)}};
  values.merge(extra);
  record::Record base{.Entity = "LINE",
                      .ID = record::ID{text("A1"), integer(no)},
                      .Version = 1,
                      .Values = values,
                      .DeletedAt = {},
                      .UpdatedBy = "setup",
                      .UpdatedAt = {}};
  return {.Working = {}, .Virtual = {}, .Base = std::move(base), .Values = std::move(values)};
}

// The absent base is what makes the row a new one.
record::Line added(record::ValueMap values) {
  return {.Working = {}, .Virtual = {}, .Base = {}, .Values = std::move(values)};
}

record::Draft order(std::vector<record::Line> lines) {
  record::Draft d;
  d.Entity = "ORDER";
  d.Values = record::ValueMap{{"ORDNO", text("A1")}};
  d.Lines = record::LineMap{{"ORDER_LINES", std::move(lines)}};
  return d;
}

// The collection must already be present with rows set, as both are dereferenced without a test.
std::vector<record::Line>& rows(record::Draft& d, const std::string& relation = "ORDER_LINES") {
  return *(*d.Lines)[relation];
}

class EntryLinesTest : public enginetest::EngineTest {
 protected:
  static record::Draft prior() {
    // Row 0 has a quantity and a price of 1.00 for the cases that change values; row 1 has only
    // its keys.
    return order({stored(1, {{"QTY", integer(1)}, {"PRICE", decimal(100, 2)}}), stored(2)});
  }

  Status check(const record::Draft& before, record::Draft& candidate) {
    // Clears the questions recorded so far, so that Asked() afterwards covers this one check.
    // Rights granted earlier stay in force.
    rights().Forget();
    return Peer::checkEntryLines(engine(), ctx_, ann_, before, candidate);
  }
};

TEST_F(EntryLinesTest, UnchangedRowsNeedNoRight) {
  const record::Draft before = prior();
  record::Draft candidate = record::CloneDraft(before);
  // Swapping the rows shows that they are matched by identity: compared by position, both would
  // differ. No right is granted in this test, so any question would also show up as a refusal or
  // in the log.
  std::swap(rows(candidate)[0], rows(candidate)[1]);
  ASSERT_TRUE(check(before, candidate));
  EXPECT_TRUE(rights().Asked().empty());
}

TEST_F(EntryLinesTest, AsksTheRightsOfEachChange) {
  struct rightsCase {
    std::string name;
    // Receives the prior draft as well, because a mark can only be taken away if the prior row had
    // one.
    std::function<void(record::Draft& before, record::Draft& candidate)> change;
    // In the order asked. For a changed QTY the check itself asks view LINE, edit LINE, view
    // LINE.QTY and edit LINE.QTY. The wrapper adds one question after the third and three after
    // the fourth, which makes eight.
    std::vector<std::string> asked;
  };
  // The field-policy wrapper adds its questions about the entity and, for
  // "add" and "edit" of a field, the view of both.
  const std::vector<rightsCase> cases = {
      {"changed value",
       [](record::Draft&, record::Draft& c) { (*rows(c)[0].Values)["QTY"] = integer(2); },
       {"view LINE", "edit LINE", "view LINE.QTY", "view LINE", "edit LINE.QTY", "edit LINE",
        "view LINE", "view LINE.QTY"}},
      {"marked",
       [](record::Draft&, record::Draft& c) { rows(c)[1].Remove = true; },
       {"view LINE", "delete LINE"}},
      {"unmarked",
       [](record::Draft& b, record::Draft& c) {
         rows(b)[1].Remove = true;
         rows(c)[1].Remove = false;
       },
       {"view LINE", "delete LINE"}},
      {"new row",
       [](record::Draft&, record::Draft& c) {
         rows(c).push_back(added({{"ITEM", text("nut")}}));
       },
       {"view LINE", "add LINE", "view LINE.ITEM", "view LINE", "add LINE.ITEM", "add LINE",
        "view LINE", "view LINE.ITEM"}},
      {"marked new row",
       [](record::Draft&, record::Draft& c) {
         rows(c).push_back(added({}));
         // The row has no base, so the mark adds no delete question: there is nothing stored to
         // delete.
         rows(c).back().Remove = true;
       },
       {"view LINE", "add LINE"}},
  };
  // Everything is granted, since a refusal would end the check and cut the list short.
  rights().Allow("ann", Any, Any, Any);
  for (const rightsCase& c : cases) {
    SCOPED_TRACE(c.name);
    record::Draft before = prior();
    record::Draft candidate = record::CloneDraft(before);
    c.change(before, candidate);
    ASSERT_TRUE(check(before, candidate));
    EXPECT_THAT(rights().Asked(), ElementsAreArray(c.asked));
  }
}

// All rights are granted, so each refusal comes from a rule about the lines and not from the
// authorizer.
TEST_F(EntryLinesTest, RefusesWhatCallbacksMayNotChange) {
  struct refusal {
    std::string name;
    std::function<void(record::Draft&)> change;
    std::string want;
  };
  const std::vector<refusal> cases = {
      {"parent link of a new row",
       [](record::Draft& c) {
         // Refused even though A1 is the right parent: the link is not the callback's to set,
         // whatever its value.
         rows(c).push_back(added({{"ORDNO", text("A1")}}));
       },
       "engine: not allowed"},
      {"key of a stored row", [](record::Draft& c) { (*rows(c)[1].Values)["LINENO"] = integer(7); },
       "engine: not allowed"},
      {"stamp of a new note",
       [](record::Draft& c) {
         (*c.Lines)["ORDER_NOTES"] = std::vector{added({{"WRITER", text("ann")}})};
       },
       "engine: not allowed"},
      {"removed field", [](record::Draft& c) { rows(c)[0].Values->erase("QTY"); },
       "engine: invalid input: callback removed child field QTY"},
      {"undeclared field",
       [](record::Draft& c) {
         rows(c).push_back(added({{"NOPE", text("x")}}));
       },
       "engine: invalid input: callback supplied invalid child field NOPE"},
      {"field of another kind", [](record::Draft& c) { (*rows(c)[0].Values)["QTY"] = text("2"); },
       "engine: invalid input: callback supplied invalid child field QTY"},
      {"unknown collection",
       [](record::Draft& c) { (*c.Lines)["ORDER_CUSTOMER"] = std::vector{added({})}; },
       "engine: invalid input: unknown draft collection"},
      {"value typed input refuses",
       [](record::Draft& c) { (*rows(c)[0].Values)["PRICE"] = decimal(1005, 3); },
       "Order line PRICE: allows at most 2 decimal places"},
  };
  rights().Allow("ann", Any, Any, Any);
  for (const refusal& c : cases) {
    SCOPED_TRACE(c.name);
    const record::Draft before = prior();
    record::Draft candidate = record::CloneDraft(before);
    c.change(candidate);
    Status refused = check(before, candidate);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.want);
  }

  // The table compares only texts. This repeats the price of 1.005 to make sure that its error is
  // a rejection, which can be shown to the user.
  record::Draft candidate = prior();
  (*rows(candidate)[0].Values)["PRICE"] = decimal(1005, 3);
  Status rejected = check(prior(), candidate);
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().As<entry::Rejection>(), nullptr);
}

TEST_F(EntryLinesTest, RefusesByTheChildsDeclarations) {
  struct declared {
    std::string name;
    std::function<void(dict::Entity& line)> declare;
    std::function<void(record::Draft&)> change;
    std::string want;
  };
  const std::vector<declared> cases = {
      {"not editable", [](dict::Entity& line) { line.exposure = "read"; },
       [](record::Draft& c) { (*rows(c)[0].Values)["QTY"] = integer(2); }, "engine: not allowed"},
      {"not deletable", [](dict::Entity& line) { line.delete_mode = "none"; },
       [](record::Draft& c) { rows(c)[0].Remove = true; }, "engine: not allowed"},
      {"deletable", [](dict::Entity&) {}, [](record::Draft& c) { rows(c)[0].Remove = true; }, ""},
  };
  for (const declared& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case from a new dictionary, so that a declaration changed by one case does not
    // reach the next.
    builder_.dictionary = enginetest::Fixture();
    // The position has to be that of LINE in the fixture, because the cases change its rows.
    c.declare(builder_.dictionary.entities[2]);
    // The engine is built again after the declaration has changed, so that the check runs against
    // the new dictionary.
    Rebuild();
    rights().Allow("ann", Any, Any, Any);
    const record::Draft before = prior();
    record::Draft candidate = record::CloneDraft(before);
    c.change(candidate);
    // The last case makes the same mark under the unchanged declaration and passes, which ties the
    // refusal before it to delete_mode.
    enginetest::ExpectStatus(check(before, candidate), c.want);
  }
}

TEST_F(EntryLinesTest, RewritesChangedValuesAsInputGivesThem) {
  rights().Allow("ann", Any, Any, Any);
  const record::Draft before = prior();
  record::Draft candidate = record::CloneDraft(before);
  (*rows(candidate)[0].Values)["PRICE"] = decimal(15, 1);
  // The null price passes without being read as input and stays null. The line number is accepted
  // because the row has no base yet.
  rows(candidate).push_back(
      added({{"LINENO", integer(3)}, {"PRICE", value::Null(value::Decimal)}}));
  ASSERT_TRUE(check(before, candidate));
  EXPECT_EQ(rows(candidate)[0].Values->at("PRICE").String(), "1.50");
  EXPECT_TRUE(rows(candidate)[2].Values->at("PRICE").IsNull());
  EXPECT_EQ(rows(candidate)[2].Values->at("LINENO"), integer(3)) << "a new row may set its key";
}

TEST_F(EntryLinesTest, PassesOnAuthorizerErrorsAndRefusals) {
  rights().Allow("ann", Any, Any, Any);
  // Only the field is denied. The question about adding a LINE still passes, so the refusal must
  // name LINE.ITEM.
  rights().Deny("ann", "add", "LINE", "ITEM");
  record::Draft candidate = prior();
  rows(candidate).push_back(added({{"ITEM", text("nut")}}));
  Status refused = check(prior(), candidate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: not allowed: add LINE.ITEM");

  // View of LINE is the first question for a changed row, so this failure comes before the denied
  // field is reached. It has to come through with its own text and not as a refusal.
  rights().Fail("ann", "view", "LINE", "", Error::New("authorizer down"));
  Status failed = check(prior(), candidate);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "authorizer down");
}

TEST_F(EntryLinesTest, AllowsAThousandRowsPerCollection) {
  std::vector<record::Line> thousand;
  // Fills the collection exactly to the limit, which must still pass; the single row added below
  // goes over it.
  for (int i = 1; i <= MaxLines; ++i) thousand.push_back(stored(i));
  const record::Draft before = order(thousand);
  record::Draft candidate = record::CloneDraft(before);
  ASSERT_TRUE(check(before, candidate));
  rows(candidate).push_back(added({}));
  Status refused = check(before, candidate);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: invalid input: too many draft rows");
  // The limit is tested before any row is looked at, so the refused draft caused no question.
  EXPECT_TRUE(rights().Asked().empty());
}

// checkEntryLines skips a stored row when this comparison finds no difference, so anything it
// missed would go unchecked.
TEST(SameEntryValuesTest, ComparesNamesAndValues) {
  const std::optional<record::ValueMap> absent;
  const std::optional<record::ValueMap> empty = record::ValueMap{};
  const std::optional<record::ValueMap> one = record::ValueMap{{"A", integer(1)}};
  // A missing map and an empty one hold the same values, namely none.
  EXPECT_TRUE(sameEntryValues(absent, empty));
  EXPECT_TRUE(sameEntryValues(one, record::ValueMap{{"A", integer(1)}}));
  EXPECT_FALSE(sameEntryValues(one, empty));
  // Kind counts as well as amount: the integer 1 is not the decimal 1, and a null integer is not
  // the integer 1.
  EXPECT_FALSE(sameEntryValues(one, record::ValueMap{{"A", decimal(1, 0)}}));
  EXPECT_FALSE(sameEntryValues(one, record::ValueMap{{"A", value::Null(value::Integer)}}));
  EXPECT_FALSE(sameEntryValues(one, record::ValueMap{{"B", integer(1)}}));
}

}  // namespace
}  // namespace tessaly::engine
