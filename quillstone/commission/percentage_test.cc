/*
 * Checks the exact memory by comparing what a field shows with what the getters return, over maps
 * built by hand in each test. The fixed cases use figures such as 100/3, whose two-decimal text
 * differs from the exact value, so a getter that merely read the text would fail. The last test
 * repeats the round trip over random fractions of both signs.
 */
#include "quillstone/commission/percentage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "tessaly/base/json.h"

namespace quillstone::commission {
namespace {

using ::testing::ElementsAre;

Exact exact(std::string_view text) { return Exact::Read(text).value(); }

std::string text(const Values& values, const std::string& name) {
  return std::string(orders::TextOf(values, name));
}

std::string memberOf(const Values& values, const std::string& name, const char* member) {
  auto tree = tessaly::json::Parse(text(values, name));
  if (!tree || !tree->is_object()) return "<none>";
  return tessaly::json::ReadString(*tessaly::json::Member(*tree, member), member).value_or("?");
}

TEST(UndoKeysTest, NamesTheFourHiddenValuesWithTheRowPrefix) {
  EXPECT_THAT(
      UndoKeys("AGENT_PRC"),
      ElementsAre("_COMMISSION_RATE_AGENT_PRC", "_COMMISSION_AMOUNT_AGENT_PRC",
                  "_COMMISSION_INPUT_ASSIGNED_AGENT_PRC", "_COMMISSION_INPUT_CHANGED_AGENT_PRC"));
  EXPECT_THAT(UndoKeys("T002.TECH_COM"),
              ElementsAre("T002._COMMISSION_RATE_TECH_COM", "T002._COMMISSION_AMOUNT_TECH_COM",
                          "T002._COMMISSION_INPUT_ASSIGNED_TECH_COM",
                          "T002._COMMISSION_INPUT_CHANGED_TECH_COM"));
  EXPECT_TRUE(UndoKeys("WORK_DATE").empty());
  // The bare name must match in full; SOURCE is merely the start of SOURCE_COM.
  EXPECT_TRUE(UndoKeys("SOURCE").empty());
}

TEST(ExactMemoryTest, KeepsTheExactAmountWhileTheFieldShowsItsText) {
  Values v;
  ASSERT_TRUE(SetAmount(v, "AGENT_COM", exact("100/3")));
  EXPECT_EQ(text(v, "AGENT_COM"), "33.33");
  EXPECT_EQ(memberOf(v, "_COMMISSION_AMOUNT_AGENT_COM", "Raw"), "100/3");
  EXPECT_EQ(memberOf(v, "_COMMISSION_AMOUNT_AGENT_COM", "Display"), "33.33");
  EXPECT_EQ(Amount(v, "AGENT_COM"), exact("100/3"));

  // Edited without a token: the field's own figure, and the memory is gone.
  Values edited = v;
  edited["AGENT_COM"] = "33.34";
  EXPECT_EQ(Amount(edited, "AGENT_COM"), exact("33.34"));
  EXPECT_FALSE(edited.at("_COMMISSION_AMOUNT_AGENT_COM").has_value());

  // Retyped as shown under a new token: a change, since 33.33 is not 100/3.
  Values retyped = v;
  retyped["_INPUT_EDIT_AGENT_COM"] = "t1";
  EXPECT_TRUE(InputChanged(retyped, "AGENT_COM"));
  EXPECT_EQ(text(retyped, "_COMMISSION_INPUT_ASSIGNED_AGENT_COM"), "t1");
  EXPECT_FALSE(retyped.at("_COMMISSION_AMOUNT_AGENT_COM").has_value());
  // The token has been assigned by now, so this reads the field's own text, 3333/100.
  EXPECT_EQ(Amount(retyped, "AGENT_COM"), exact("33.33"));

  // A token on a field without memory is no change.
  Values plain{{"AGENT_COM", "33.33"}, {"_INPUT_EDIT_AGENT_COM", "t2"}};
  EXPECT_FALSE(InputChanged(plain, "AGENT_COM"));
  EXPECT_EQ(text(plain, "_COMMISSION_INPUT_CHANGED_AGENT_COM"), "false");
}

TEST(ExactMemoryTest, EffectiveRateOfTheExactAmount) {
  Values v;
  ASSERT_TRUE(SetAmount(v, "SOURCE_COM", exact("33333/1000")));
  EXPECT_EQ(text(v, "SOURCE_COM"), "33.33");
  EXPECT_EQ(memberOf(v, "_COMMISSION_AMOUNT_SOURCE_COM", "Raw"), "33333/1000");
  // 33.333 / 333.33 * 100 is exactly 10, while the shown 33.33 gives 9.9991, as the next line
  // checks.
  EXPECT_EQ(EffectiveRate(Amount(v, "SOURCE_COM"), exact("333.33")), Exact(10));
  EXPECT_EQ(orders::Format(EffectiveRate(exact("33.33"), exact("333.33")), 4), "9.9991");
  EXPECT_EQ(EffectiveRate(exact("50"), Exact()), Exact());
}

TEST(ExactMemoryTest, HeldRateStopsAtTheLargestAFieldShows) {
  // 15 / 0.10 * 100 is 15000, far past the bound.
  EXPECT_EQ(HeldRate(EffectiveRate(exact("15"), exact("0.10"))), exact("999.99"));
  EXPECT_EQ(HeldRate(EffectiveRate(exact("-15"), exact("0.10"))), exact("-999.99"));
  EXPECT_EQ(HeldRate(exact("999.99")), exact("999.99"));
  EXPECT_EQ(HeldRate(exact("-100/3")), exact("-100/3"));
}

TEST(ExactMemoryTest, RangeErrorLeavesTheField) {
  Values v{{"SOURCE_PRC", "1.00"}, {"_INPUT_EDIT_SOURCE_PRC", "t"}};
  auto failed = SetRate(v, "SOURCE_PRC", exact("100000000000000000000"));
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().Is(orders::ErrCalculationRange));
  EXPECT_EQ(text(v, "SOURCE_PRC"), "1.00");
  // SetRate discards the typed input before it tries to format, so the token goes although the
  // field stays.
  EXPECT_FALSE(v.at("_INPUT_EDIT_SOURCE_PRC").has_value());
}

TEST(ExactMemoryTest, RandomFiguresComeBackExactly) {
  std::mt19937_64 gen(35);
  std::uniform_int_distribution<std::int64_t> numerator(-1'000'000'000'000, 1'000'000'000'000);
  std::uniform_int_distribution<std::int64_t> denominator(1, 1'000'000);
  for (int i = 0; i < 3000; ++i) {
    // mpz_class has a constructor for long but none for long long, hence the casts; numerators
    // reach 10^12 and need a 64-bit long.
    const Exact x(mpq_class(mpz_class(static_cast<long>(numerator(gen))),
                            mpz_class(static_cast<long>(denominator(gen)))));
    SCOPED_TRACE(x.Text());
    Values v;
    ASSERT_TRUE(SetAmount(v, "AGENT_COM", x));
    EXPECT_EQ(text(v, "AGENT_COM"), orders::Format(x, 2).value());
    const std::string raw = memberOf(v, "_COMMISSION_AMOUNT_AGENT_COM", "Raw");
    EXPECT_EQ(raw, x.Text());
    EXPECT_EQ(Exact::Read(raw), x);
    const Exact amount = Amount(v, "AGENT_COM");
    EXPECT_EQ(amount, x);
    const Exact base(mpq_class(mpz_class(static_cast<long>(numerator(gen))), 100));
    // A zero base is left out because EffectiveRate answers zero for it, from which the amount
    // cannot be worked back.
    if (!base.IsZero()) {
      EXPECT_EQ(EffectiveRate(amount, base) * base / Exact(100), amount);
    }

    Values negative;
    ASSERT_TRUE(SetAmount(negative, "AGENT_COM", Exact() - x));
    // Negating a figure must mirror its text, so rounding has to treat both signs alike. A
    // positive figure that shows 0.00 must show 0.00 again when negated, not -0.00.
    const std::string shown = text(v, "AGENT_COM");
    const std::string opposite = shown.starts_with('-') ? shown.substr(1) : "-" + shown;
    EXPECT_EQ(text(negative, "AGENT_COM"), shown == "0.00" ? shown : opposite);
  }
}

}  // namespace
}  // namespace quillstone::commission
