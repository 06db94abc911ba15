/*
 * Drives Calculate, Percentage and PartyCompensation on in-memory Values and an Evaluation, and
 * checks the questions they return and the amounts they settle on. In the Calculate tests a call
 * to must may open a question, answer writes the reply into eval.Approved, and the next must with
 * the same figures takes it. The review's progress lives in values and the replies in eval, so a
 * test that wants to start again from one point has to put back what it changed in both.
 */
#include "quillstone/commission/review.h"

#include <gtest/gtest.h>

#include <string>

#include "quillstone/orders/values.h"

namespace quillstone::commission {
namespace {

// Unwraps the result without a check, so a literal that does not parse ends the test with an
// exception rather than a failed expectation.
Exact exact(std::string_view text) { return Exact::Read(text).value(); }

std::string text(const Values& values, const std::string& name) {
  return std::string(orders::TextOf(values, name));
}

// Draws "call1", "call2", ... so that a restart shows in the facts.
Random counter() {
  // The count is shared through the pointer, so copies of the function go on with one sequence.
  // Putting back a saved Evaluation therefore does not rewind it, and a restarted review still
  // draws a fresh value.
  auto n = std::make_shared<int>(0);
  return [n] { return "call" + std::to_string(++*n); };
}

class CalculateTest : public ::testing::Test {
 protected:
  Result<Reviewed> run(std::string_view amount, std::string_view minimum, std::string_view base,
                       std::string_view pin = "pin") {
    return Calculate(eval, values, "AGENT_COM", "minimum_AGENT", "excess_AGENT", pin, exact(amount),
                     exact(minimum), exact(base));
  }
  Reviewed must(std::string_view amount, std::string_view minimum, std::string_view base,
                std::string_view pin = "pin") {
    // EXPECT is used because ASSERT cannot return from a function with a result. After an error
    // the caller goes on with an empty Reviewed, which has no Question.
    auto r = run(amount, minimum, base, pin);
    EXPECT_TRUE(r) << r.error().message();
    return r.value_or(Reviewed{});
  }
  void answer(const Reviewed& r, const std::string& choice) {
    // A failure here leaves answer alone, not the calling test, which runs on without the
    // approval.
    ASSERT_TRUE(r.Question);
    // The approval is stored under the question's code and holds its key; the chosen button goes
    // beside it under the code with "_choice" added. A later reply to the same code replaces both.
    eval.Approved[r.Question->Code] = r.Question->Key;
    eval.Approved[r.Question->Code + "_choice"] = choice;
  }

  Evaluation eval{.Field = "AGENT_COM", .Action = "next", .Focus = 1, .Random = counter()};
  Values values;
};

TEST_F(CalculateTest, BelowTheMinimumAsksOnceAndTakesTheAnswer) {
  Reviewed asked = must("40", "50", "500");
  ASSERT_TRUE(asked.Question);
  EXPECT_EQ(asked.Amount, Exact(40));
  EXPECT_EQ(asked.Question->Code, "minimum_AGENT");
  // The key strings together the first random draw, the field with minimum, base and pin as a JSON
  // list, a 1, and the amount 40. The draw makes a restarted review's key differ even with the
  // same figures.
  EXPECT_EQ(asked.Question->Key, R"(call1/["AGENT_COM","50","500","pin"]/1/40)");
  EXPECT_EQ(asked.Question->Default, "increase");
  EXPECT_EQ(asked.Question->CancelChoice, "keep");
  EXPECT_TRUE(asked.Question->Inputs.empty());
  // The stage is kept as JSON text in values, under a name built from the question's code. This is
  // how the second call knows that it is in mid-review.
  EXPECT_NE(text(values, "_COMPENSATION_minimum_AGENT").find(R"("Stage":"minimum")"),
            std::string::npos);

  for (const auto& [choice, want] : {std::pair{"increase", 50}, std::pair{"keep", 40}}) {
    SCOPED_TRACE(choice);
    // Both choices must start from the open question, so the values are saved before the answer
    // and put back at the end of the pass. The approval needs no such care, since the second
    // answer overwrites it.
    Values kept = values;
    answer(asked, choice);
    Reviewed done = must("40", "50", "500");
    EXPECT_FALSE(done.Question);
    EXPECT_EQ(done.Amount, Exact(want));
    // Asked again in the same visit with the same figures, nothing is asked.
    EXPECT_FALSE(must("40", "50", "500").Question);
    values = kept;
  }
}

TEST_F(CalculateTest, AboveTheBaseAsksForTheAmount) {
  // With a minimum of 0 the first question cannot arise, so 600 against a base of 500 leads
  // straight to the excess question.
  Reviewed asked = must("600", "0", "500");
  ASSERT_TRUE(asked.Question);
  EXPECT_EQ(asked.Question->Code, "excess_AGENT");
  ASSERT_EQ(asked.Question->Inputs.size(), 1u);
  const Input& in = asked.Question->Inputs[0];
  EXPECT_EQ(in.Name, "COMPENSATION");
  EXPECT_EQ(in.Type, "decimal");
  EXPECT_EQ(in.Value, "600.00");
  EXPECT_EQ(in.MaxAbs, 9999999);

  const Values open = values;
  answer(asked, "apply");
  // The typed amount travels apart from the choice, in Details under the question's code and the
  // input's name. With "apply" it replaces 600 by 450.
  eval.Details["excess_AGENT"] = {{"COMPENSATION", "450.00"}};
  EXPECT_EQ(must("600", "0", "500").Amount, Exact(450));

  values = open;
  // Details still holds 450.00 from the first answer, so the 600 expected below shows that "keep"
  // disregards a typed amount.
  answer(asked, "keep");
  EXPECT_EQ(must("600", "0", "500").Amount, Exact(600));
}

TEST_F(CalculateTest, BothQuestionsInOneVisit) {
  // A minimum above the base lets one amount raise both questions: 30 is below 50, and once
  // increased to 50 it is above 20. The second question must offer 50.00, the answered amount, not
  // the original 30.
  Reviewed minimum = must("30", "50", "20");
  ASSERT_TRUE(minimum.Question);
  EXPECT_EQ(minimum.Question->Code, "minimum_AGENT");
  answer(minimum, "increase");
  Reviewed excess = must("30", "50", "20");
  ASSERT_TRUE(excess.Question);
  EXPECT_EQ(excess.Question->Code, "excess_AGENT");
  EXPECT_EQ(excess.Question->Inputs[0].Value, "50.00");
}

TEST_F(CalculateTest, RestartsWhenItsFactsChange) {
  // A finished review: asked, kept.
  answer(must("40", "50", "500"), "keep");
  ASSERT_FALSE(must("40", "50", "500").Question);
  // Both halves of the finished review are saved, because the approvals sit in eval and the
  // progress in values. Restoring just one would let a case inherit changes from the case before
  // it.
  const Evaluation finished = eval;
  const Values memory = values;

  struct Case {
    const char* name;
    std::function<void(Evaluation&)> change;
    const char* minimum;
    const char* base;
    const char* pin;
  };
  const Case restarts[] = {
      {"new visit", [](Evaluation& e) { e.Focus = 2; }, "50", "500", "pin"},
      {"new input", [](Evaluation& e) { e.Input["AGENT_COM"] = "41.00"; }, "50", "500", "pin"},
      {"other minimum", [](Evaluation&) {}, "60", "500", "pin"},
      {"other base", [](Evaluation&) {}, "50", "400", "pin"},
      {"other reference", [](Evaluation&) {}, "50", "500", "other"},
  };
  for (const Case& c : restarts) {
    SCOPED_TRACE(c.name);
    eval = finished;
    values = memory;
    c.change(eval);
    // The amount of 40 is below both minimums used, 50 and 60, so a restart shows as the minimum
    // question being asked again despite the old approval.
    Reviewed again = must("40", c.minimum, c.base, c.pin);
    ASSERT_TRUE(again.Question);
    EXPECT_EQ(again.Question->Code, "minimum_AGENT");
  }

  // The same text typed again is no new input.
  eval = finished;
  values = memory;
  eval.Input["AGENT_COM"] = "40.00";
  EXPECT_FALSE(must("40", "50", "500").Question);

  // A save pass started from another field keeps the finished review.
  eval = finished;
  values = memory;
  eval.Action = "save";
  eval.Focus = 7;
  eval.CallingField = "WORK_DATE";
  eval.CallingFocus = 6;
  EXPECT_FALSE(must("40", "50", "500").Question);
  EXPECT_EQ(must("40", "50", "500").Amount, Exact(40));
}

TEST(PercentageTest, ZeroBaseLeavesTheAmount) {
  Values v{
      {"SOURCE_PRC", "10.00"}, {"SOURCE_COM", "7.00"}, {"_COMMISSION_DEPENDENCY_SOURCE_PRC", "x"}};
  Evaluation e{.Field = "SOURCE_PRC", .Focus = 1, .Random = counter()};
  auto q = Percentage(e, v, "SOURCE_PRC", "SOURCE_COM", "SOURCE_COM", "minimum_SOURCE",
                      "excess_SOURCE", "", Exact(), Exact());
  ASSERT_TRUE(q);
  EXPECT_FALSE(*q);
  EXPECT_EQ(text(v, "SOURCE_COM"), "7.00");
  // The entry has to remain with no text in it: at() would throw if the key had been erased.
  EXPECT_FALSE(v.at("_COMMISSION_DEPENDENCY_SOURCE_PRC").has_value());
}

TEST(PartyCompensationTest, PercentagesAndAmountsOfTheHeader) {
  struct Case {
    const char* name;
    Values values;
    const char* field;
    const char* party;
    const char* want_prc;
    const char* want_com;
  };
  // The base is 500 throughout. A percentage of 10.00 gives 50.00 and an amount of 25.00 gives
  // 5.00 back, but on a posted order the amount stays at 0.00. A zero amount sets the percentage
  // to 0.00 and keeps its own text "0" unformatted.
  const Case cases[] = {
      {"source percentage of 500",
       {{"SOURCE_PRC", "10.00"}, {"SOURCE_COM", "0.00"}},
       "SOURCE_PRC",
       "SOURCE",
       "10.00",
       "50.00"},
      {"agent percentage on a posted order",
       {{"AGENT_PRC", "10.00"}, {"AGENT_COM", "0.00"}, {"POSTED", "true"}},
       "AGENT_PRC",
       "AGENT",
       "10.00",
       "0.00"},
      {"zero source amount",
       {{"SOURCE_PRC", "5.00"}, {"SOURCE_COM", "0"}},
       "SOURCE_COM",
       "SOURCE",
       "0.00",
       "0"},
      {"agent amount gives its rate",
       {{"AGENT_PRC", "0.00"}, {"AGENT_COM", "25.00"}},
       "AGENT_COM",
       "AGENT",
       "5.00",
       "25.00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Values v = c.values;
    Evaluation e{.Field = c.field, .Action = "next", .Focus = 1, .Random = counter()};
    auto q = PartyCompensation(e, v, c.party, "", Exact(500), false, false);
    ASSERT_TRUE(q) << q.error().message();
    EXPECT_FALSE(*q);
    const std::string p = c.party;
    EXPECT_EQ(text(v, p + "_PRC"), c.want_prc);
    EXPECT_EQ(text(v, p + "_COM"), c.want_com);
  }
}

}  // namespace
}  // namespace quillstone::commission
