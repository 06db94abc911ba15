/*
 * Checks which view questions searchRights asks, in what order, and which error it returns. The
 * fixture grants ann view on everything, and single tests then deny or fail one field. Each check
 * clears the recorded questions but not the grants and denials, so Asked covers the latest call
 * alone while a Deny holds until the end of its test. The selects are never run against the store.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Peer;
using ::testing::ElementsAre;

// The operator and the value 1 are fillers: searchRights reads only the field name of a condition.
store::Condition equal(std::string field) {
  return {
      .Field = std::move(field), .Op = std::string(store::OpEqual), .Value = value::NewInteger(1)};
}

store::Filter where(std::vector<std::string> fields, std::vector<store::Filter> groups = {}) {
  store::Filter filter{.All = true, .Conditions = {}, .Groups = std::move(groups)};
  for (std::string& f : fields) filter.Conditions.push_back(equal(std::move(f)));
  return filter;
}

store::Select select(std::string key, std::optional<store::Filter> filter = {},
                     std::vector<std::string> fields = {}) {
  return {.Entity = "ORDER",
          .Fields = std::move(fields),
          .Where = std::move(filter),
          .Key = std::move(key),
          .From = store::Position::First,
          .Limit = 10};
}

class SearchRightsTest : public enginetest::EngineTest {
 protected:
  // Set in the constructor because the dictionary must be changed before EngineTest::SetUp runs.
  SearchRightsTest() { builder_.dictionary.entities[0].exposure = "none"; }  // CUSTOMER is hidden

  void SetUp() override {
    EngineTest::SetUp();
    rights().Allow("ann", "view", Any, Any);
  }

  Status check(const store::Select& s) {
    rights().Forget();
    return Peer::searchRights(engine(), ctx_, ann_, s);
  }
};

// The key's fields come first, then the filter's own conditions, then its groups: one entity
// question plus two for each of five fields makes eleven.
TEST_F(SearchRightsTest, AsksTheEntityThenTheKeyAndFilterFields) {
  ASSERT_TRUE(check(select("BYCUST", where({"NOTE"}, {where({"DUE"})}))));
  // Every field question is followed by the field-policy wrapper's question
  // about the entity.
  EXPECT_THAT(rights().Asked(),
              ElementsAre("view ORDER", "view ORDER.CUSTNO", "view ORDER", "view ORDER.ORDDATE",
                          "view ORDER", "view ORDER.ORDNO", "view ORDER", "view ORDER.NOTE",
                          "view ORDER", "view ORDER.DUE", "view ORDER"));

  // A key name that matches nothing adds no fields, so the entity question alone remains;
  // searchRights does not reject the key itself.
  ASSERT_TRUE(check(select("NOSUCHKEY")));
  EXPECT_THAT(rights().Asked(), ElementsAre("view ORDER"));
}

// Repeated fields are not merged: SEQ comes up twice in the record order and is asked about twice.
TEST_F(SearchRightsTest, TheRecordOrderIsTheEmptyKey) {
  ASSERT_TRUE(check(select("")));
  EXPECT_THAT(rights().Asked(), ElementsAre("view ORDER", "view ORDER.SEQ", "view ORDER",
                                            "view ORDER.SEQ", "view ORDER"));
  rights().Deny("ann", "view", "ORDER", "SEQ");
  Status refused = check(select(""));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "engine: not allowed: view ORDER.SEQ");
}

TEST_F(SearchRightsTest, RefusesFilteringOnAFieldTheUserMayNotView) {
  rights().Deny("ann", "view", "ORDER", "NOTE");
  Status filtered = check(select("BYNO", where({"NOTE"})));
  ASSERT_FALSE(filtered);
  EXPECT_TRUE(filtered.error().Is(ErrDenied));
  EXPECT_EQ(filtered.error().message(), "engine: not allowed: view ORDER.NOTE");
  // The denial of NOTE still holds, but requested fields are only tested for being stored; the
  // view question goes to the key and filter fields.
  EXPECT_TRUE(check(select("BYNO", std::nullopt, {"ORDNO", "NOTE"})))
      << "a requested field is removed from the rows instead";
}

TEST_F(SearchRightsTest, RefusesNonstoredFieldsAfterTheirViewCheck) {
  // One select for each way a field gets in: the requested fields, a filter condition behind a
  // stored field, and a nested group.
  const std::vector<store::Select> selects = {
      select("BYNO", std::nullopt, {"ITEM1"}),      // entry-only
      select("BYNO", where({"ORDNO", "ITEM1"})),    // entry-only in the filter
      select("BYNO", where({}, {where({"AGE"})})),  // calculated
  };
  for (const store::Select& s : selects) {
    Status refused = check(s);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrInput));
    EXPECT_THAT(refused.error().message(),
                ::testing::MatchesRegex("engine: invalid input: nonstored field (ITEM1|AGE) "
                                        "cannot be used in a stored query"));
  }
  // The view question precedes the refusal, so a user without the right gets the denial and does
  // not learn that the field is nonstored.
  rights().Deny("ann", "view", "ORDER", "ITEM1");
  Status hidden = check(selects[0]);
  ASSERT_FALSE(hidden);
  EXPECT_EQ(hidden.error().message(), "engine: not allowed: view ORDER.ITEM1");
}

TEST_F(SearchRightsTest, PassesOnTheErrorsOfTheEntityAndTheAuthorizer) {
  store::Select hidden = select("BYNO");
  hidden.Entity = "CUSTOMER";
  Status unknown = check(hidden);
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().Is(store::ErrUnknown));
  // The entity lookup fails first, so the authorizer is not asked at all.
  EXPECT_TRUE(rights().Asked().empty());

  // A failure of the authorizer comes through with its own message and is not turned into a
  // denial.
  rights().Fail("ann", "view", "ORDER", "ORDNO", Error::New("authorizer down"));
  Status failed = check(select("BYNO"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message(), "authorizer down");
}

}  // namespace
}  // namespace tessaly::engine
