/*
 * Checks how an engine binds the calculated fields of its dictionary and what it computes from
 * them for drafts and their lines. The tests reach internal steps through Peer: bindCalculations
 * links expressions and sources, calculate works on one draft, and projectLines on the lines of a
 * parent. Tests that need other rights or another dictionary change them before calling the
 * engine. Results are compared as the text that Shown makes of a value map.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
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

  // Makes a draft without lines; `stored` decides whether it has a Base, which is what separates a
  // saved record from a new one in these tests.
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
    // An empty list means an empty value map; the single entry "none" means that no map came back.
    std::vector<std::string> want;
  };
  // With QTY 2 and PRICE 150 at scale 2, AMOUNT is 2 x 1.50 = 3.00, whatever stale 99.00 was
  // given. Without QTY, a stored draft yields no AMOUNT, while a new draft takes the blank QTY as
  // zero and yields 0.00. The temporary draft keeps the given 99.00 because it is passed through
  // uncalculated.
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
    // The cases share one engine, so a refusal left by the previous case has to go first.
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
  // CUSTNAME is left out of the draft and arrives only through `given`, so HEADING can be right
  // only if calculations read projected values too.
  const record::Draft order = draft(
      "ORDER", true,
      {{"ORDNO", Text("A1")}, {"ORDDATE", enginetest::Date(2024, 3, 1)}, {"CUSTNO", Text("C1")}});
  const record::ValueMap given = {{"CUSTNAME", Text("Acme")}};

  Result<std::optional<record::ValueMap>> none =
      Peer::calculate(engine(), ctx_, ann_, order, given);
  // Plain ctx_ brings no business date, which AGE needs; the whole calculation fails instead of
  // leaving AGE out.
  ASSERT_FALSE(none);
  const Invalid* invalid = none.error().As<Invalid>();
  ASSERT_NE(invalid, nullptr);
  ASSERT_EQ(invalid->Problems.size(), 1u);
  EXPECT_EQ(invalid->Problems[0].Line, -1);
  EXPECT_EQ(invalid->Problems[0].Message, "calculation AGE: business date is required");

  app::Session session;
  session.Principal = ann_;
  session.BusinessDate = enginetest::Date(2024, 3, 5);
  // The date travels in the context, not as an argument. From 1 March to 5 March gives AGE 4, and
  // A1 joined with Acme gives HEADING.
  Result<std::optional<record::ValueMap>> got =
      Peer::calculate(engine(), WithEntrySession(ctx_, session), ann_, order, given);
  ASSERT_TRUE(got) << got.error().message();
  EXPECT_THAT(Shown(*got), ElementsAreArray({"AGE=4", "CUSTNAME=Acme", "HEADING=A1 Acme"}));
}

TEST_F(CalculationsTest, BindingRefusals) {
  struct testCase {
    std::string name;
    std::function<void(dict::Dictionary&)> change;
    std::string want;  // the start of the error
  };
  const std::vector<testCase> cases = {
      {"a virtual field without its source",
       [](dict::Dictionary& d) {
         for (dict::Relation& r : d.relations) {
           if (r.name == "ORDER_CUSTOMER") r.virtual_fields[0].field = "NOPE";
         }
       },
       "engine: unknown calculation source CUSTOMER.NOPE"},
      {"an expression that does not compile",
       [](dict::Dictionary& d) {
         for (dict::Entity& e : d.entities) {
           for (dict::Field& f : e.fields) {
             if (f.name == "AMOUNT") f.computed = "QTY *";
           }
         }
       },
       "engine: LINE: "},
  };
  for (const testCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    // A fresh engine for each case undoes the dictionary change of the one before.
    Rebuild();
    // The engine was built from an unchanged dictionary, so the change is made in place and
    // binding is run again by hand to get at the error.
    tc.change(Peer::dictionary(*bed_.engine));
    Status bound = Peer::bindCalculations(*bed_.engine);
    ASSERT_FALSE(bound);
    EXPECT_THAT(bound.error().message(), ::testing::StartsWith(tc.want));
  }
}

TEST_F(CalculationsTest, NewLinesSeeTheirParentsKey) {
  for (dict::Entity& e : builder_.dictionary.entities) {
    if (e.name != "LINE") continue;
    e.fields.push_back(dict::Field{.name = "LABEL",
                                   .label = "Label",
                                   .type = value::Text,
                                   .width = 30,
                                   .blank = "empty",
                                   .computed = R"(CONCAT(ORDNO, "/", ITEM))"});
  }
  Rebuild();
  record::Draft order = draft("ORDER", true, {{"ORDNO", Text("A1")}});
  auto line = [](record::ValueMap values) {
    return record::Line{
        .Working = {}, .Virtual = {}, .Base = {}, .Values = std::move(values), .Remove = false};
  };
  // The first line has no ORDNO and takes A1 from the order; the second has its own Z9, which wins
  // over the parent's.
  order.Lines =
      record::LineMap{{"ORDER_LINES", std::vector<record::Line>{
                                          line({{"ITEM", Text("X")}}),
                                          line({{"ORDNO", Text("Z9")}, {"ITEM", Text("Y")}})}}};
  Result<std::unique_ptr<store::Tx>> tx = bed_.db->Begin(ctx_, store::TxMode::ReadSnapshot, {});
  ASSERT_TRUE(tx);
  Result<std::optional<record::LineMap>> got =
      Peer::projectLines(engine(), ctx_, ann_, **tx, order);
  (void)(*tx)->Rollback();
  ASSERT_TRUE(got) << got.error().message();
  const std::vector<record::Line>& lines = *(*got)->at("ORDER_LINES");
  EXPECT_EQ(lines[0].Virtual->at("LABEL").String(), "A1/X");
  EXPECT_EQ(lines[1].Virtual->at("LABEL").String(), "Z9/Y");
  // The parent's key serves the calculation only and is not written into the line's own values.
  EXPECT_THAT(Shown(lines[0].Values), ElementsAreArray({"ITEM=X"}));
}

}  // namespace
}  // namespace tessaly::engine
