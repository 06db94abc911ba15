#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"
#include "tessaly/engine/enginetest/peer.h"
#include "tessaly/engine/help_testing.h"

namespace tessaly::engine {
namespace {

using enginetest::Any;
using enginetest::Dec;
using enginetest::Int;
using enginetest::Peer;
using enginetest::Shown;
using enginetest::Text;
using ::testing::ElementsAreArray;

class CalculationsTest : public enginetest::EngineTest {
 protected:
  CalculationsTest() { rights().Allow(Any, Any, Any, Any); }

  static record::Draft draft(std::string entity, bool stored, record::ValueMap values) {
    record::Draft d;
    d.Entity = std::move(entity);
    if (stored) d.Base = record::Record{.Entity = d.Entity, .Version = 1};
    d.Values = std::move(values);
    return d;
  }
};

TEST_F(CalculationsTest, Binding) {
  std::vector<std::string> bound;
  for (const auto& [name, _] : Peer::calculations(engine())) bound.push_back(name);
  EXPECT_THAT(bound, ElementsAreArray({"LINE", "ORDER"}));
  EXPECT_TRUE(engine().UsesCalculatedBusinessDate());
}

TEST_F(CalculationsTest, Results) {
  struct testCase {
    std::string name;
    record::Draft draft;
    std::optional<record::ValueMap> given;
    std::string deny = "";  // a field of the draft's entity the user may not view
    std::vector<std::string> want;
  };
  const std::vector<testCase> cases = {
      {.name = "a stale result is replaced",
       .draft = draft("LINE", true, {{"QTY", Int(2)}, {"PRICE", Dec(150, 2)}}),
       .given = record::ValueMap{{"AMOUNT", Dec(9900, 2)}},
       .want = {"AMOUNT=3.00"}},
      {.name = "a stored draft without an input computes nothing and drops the stale result",
       .draft = draft("LINE", true, {{"QTY", Int(2)}}),
       .given = record::ValueMap{{"AMOUNT", Dec(9900, 2)}},
       .want = {}},
      {.name = "a new draft computes with blank values",
       .draft = draft("LINE", false, {{"PRICE", Dec(150, 2)}}),
       .given = std::nullopt,
       .want = {"AMOUNT=0.00"}},
      {.name = "an input the user may not view",
       .draft = draft("LINE", true, {{"QTY", Int(2)}, {"PRICE", Dec(150, 2)}}),
       .given = std::nullopt,
       .deny = "PRICE",
       .want = {}},
      {.name = "a result the user may not view",
       .draft = draft("LINE", true, {{"QTY", Int(2)}, {"PRICE", Dec(150, 2)}}),
       .given = std::nullopt,
       .deny = "AMOUNT",
       .want = {}},
      {.name = "a temporary draft is never calculated",
       .draft = record::NewTemporaryDraft("LINE", "owner", {{"QTY", Int(2)}}),
       .given = record::ValueMap{{"AMOUNT", Dec(9900, 2)}},
       .want = {"AMOUNT=99.00"}},
      {.name = "an entity without calculated fields",
       .draft = draft("CUSTOMER", true, {{"NAME", Text("Acme")}}),
       .given = std::nullopt,
       .want = {"none"}},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    rights().Clear();
    if (!tc.deny.empty()) rights().Deny(Any, "view", tc.draft.Entity, tc.deny);
    rights().Allow(Any, Any, Any, Any);
    Result<std::optional<record::ValueMap>> got =
        Peer::calculate(engine(), ctx_, ann_, tc.draft, tc.given);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_THAT(Shown(*got), ElementsAreArray(tc.want));
  }
}

TEST_F(CalculationsTest, BusinessDateAndProjectedInputs) {
  const record::Draft order = draft(
      "ORDER", true,
      {{"ORDNO", Text("A1")}, {"ORDDATE", enginetest::Date(2024, 3, 1)}, {"CUSTNO", Text("C1")}});
  const record::ValueMap given = {{"CUSTNAME", Text("Acme")}};

  Result<std::optional<record::ValueMap>> none =
      Peer::calculate(engine(), ctx_, ann_, order, given);
  ASSERT_FALSE(none);
  const Invalid* invalid = none.error().As<Invalid>();
  ASSERT_NE(invalid, nullptr);
  ASSERT_EQ(invalid->Problems.size(), 1u);
  EXPECT_EQ(invalid->Problems[0].Line, -1);
  EXPECT_EQ(invalid->Problems[0].Message, "calculation AGE: business date is required");

  app::Session session;
  session.Principal = ann_;
  session.BusinessDate = enginetest::Date(2024, 3, 5);
  Result<std::optional<record::ValueMap>> got =
      Peer::calculate(engine(), WithEntrySession(ctx_, session), ann_, order, given);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_THAT(Shown(*got), ElementsAreArray({"AGE=4", "CUSTNAME=Acme", "HEADING=A1 Acme"}));
}

}  // namespace
}  // namespace tessaly::engine
