/*
 * Runs Dates, AddMonths, BillingInstallments and the JSON form of their types against fixed
 * results. The larger tests loop over a table of cases, with SCOPED_TRACE marking the case in a
 * failure message. ASSERT guards the places where a Result is then dereferenced, since reading the
 * value of a failed one is not allowed; EXPECT lets the remaining cases run. Many expected days
 * follow from 2024-01-01 being a Monday and 2024 a leap year. The tests share no state and can run
 * in any order.
 */
#include "quillstone/recurrence/recurrence.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tessaly/base/json_codec.h"

namespace quillstone::contracts {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drops Lines, so a comparison through it cannot tell which rule made a day due.
std::vector<std::string> datesOf(const Plan& plan) {
  std::vector<std::string> dates;
  for (const ServiceDay& day : plan.Days) dates.push_back(day.Date);
  return dates;
}

// Frequency 12 takes its pattern from the one date: 2024-01-17 is a third Wednesday and stands for
// the third Wednesday of each month. The text is not checked here, and some tests pass an empty or
// malformed one.
Rule monthly(std::string date) { return Rule{"12", "", {std::move(date)}}; }

// One call of Dates and the days it must give. The length in months is passed apart from the end
// date and can stop the visits before the end does, so a case sets both.
struct WindowCase {
  std::string name;
  std::string start;
  std::string end;
  int months;
  std::vector<Rule> rules;
  std::vector<std::string> want;
};

// Duration and end date can disagree. In the first case 2025-01-15 is again a third Wednesday and
// inside the window, yet 12 months at 12 visits a year stop at 2024-12-18; the quarterly case
// leaves out 2025-01-08 in the same way. Twice a year over 13 months goes by the end date instead:
// 2025-01-08 comes before 2025-02-08 and counts as a third visit.
TEST(DatesTest, ServiceDaysOfEachFamily) {
  // Where a month has no fifth weekday, monthly takes the last one (2024-02-28 after 2024-01-31),
  // while yearly passes over February 2025 with its four Thursdays and waits for 2025-05-29. A
  // monthly date before the start moves the first visit only: 2024-01-03 with a start of
  // 2024-01-10 gives 2024-01-10, then first Wednesdays again. A weekday set names the days due at
  // frequency 104 but the days off at 208 and 312.
  const std::vector<WindowCase> cases = {
      {"monthly third Wednesday stops at the twelfth visit", "2024-01-17", "2025-01-15", 12,
       {monthly("2024-01-17")},
       {"2024-01-17", "2024-02-21", "2024-03-20", "2024-04-17", "2024-05-15", "2024-06-19",
        "2024-07-17", "2024-08-21", "2024-09-18", "2024-10-16", "2024-11-20", "2024-12-18"}},
      {"fifth Wednesday falls back to the last one", "2024-01-31", "2024-07-29", 6,
       {monthly("2024-01-31")},
       {"2024-01-31", "2024-02-28", "2024-03-27", "2024-04-24", "2024-05-29", "2024-06-26"}},
      {"quarterly", "2024-01-10", "2025-01-08", 12, {Rule{"4", "", {"2024-01-10"}}},
       {"2024-01-10", "2024-04-10", "2024-07-10", "2024-10-09"}},
      {"twice a year, the end date decides", "2024-01-10", "2025-02-08", 13,
       {Rule{"2", "", {"2024-01-10"}}}, {"2024-01-10", "2024-07-10", "2025-01-08"}},
      {"twice a month on two dates", "2024-01-03", "2024-04-01", 3,
       {Rule{"24", "", {"2024-01-03", "2024-01-17"}}},
       {"2024-01-03", "2024-01-17", "2024-02-07", "2024-02-21", "2024-03-06", "2024-03-20"}},
      {"yearly first Wednesday", "2024-02-01", "2027-01-30", 36, {Rule{"1", "", {"2024-02-07"}}},
       {"2024-02-07", "2025-02-05", "2026-02-04"}},
      {"yearly waits for the next fifth Thursday", "2024-02-01", "2026-01-30", 24,
       {Rule{"1", "", {"2024-02-29"}}}, {"2024-02-29", "2025-05-29"}},
      {"monthly date before the start, first week", "2024-01-10", "2024-04-08", 3,
       {monthly("2024-01-03")}, {"2024-01-10", "2024-02-07", "2024-03-06"}},
      {"monthly scan steps back past the month's end", "2024-01-20", "2024-04-18", 3,
       {monthly("2024-01-10")}, {"2024-01-31", "2024-02-14", "2024-03-13"}},
      {"weekday set 2,5 includes Mondays and Thursdays", "2024-01-01", "2024-01-07", 1,
       {Rule{"104", "2,5", {}}}, {"2024-01-01", "2024-01-04"}},
      {"weekday set 1,6,7 excludes the weekend and Friday", "2024-01-01", "2024-01-07", 1,
       {Rule{"208", "1,6,7", {}}}, {"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04"}},
      {"weekday set 1 excludes Sundays", "2024-01-01", "2024-01-07", 1, {Rule{"312", "1", {}}},
       {"2024-01-01", "2024-01-02", "2024-01-03", "2024-01-04", "2024-01-05", "2024-01-06"}},
      {"every other Monday", "2024-01-01", "2024-01-31", 1, {Rule{"26", "2", {}}},
       {"2024-01-01", "2024-01-15", "2024-01-29"}},
      {"daily, the end date included", "2024-01-01", "2024-01-03", 1, {Rule{"365", "", {}}},
       {"2024-01-01", "2024-01-02", "2024-01-03"}},
      {"an end date equal to the start", "2024-01-01", "2024-01-01", 1, {Rule{"365", "", {}}},
       {"2024-01-01"}},
      {"an empty monthly date records nothing", "2024-01-01", "2024-02-01", 1, {monthly("")},
       {}},
      {"12.0 and blanks around 12 are monthly", "2024-01-01", "2024-01-30", 1,
       {Rule{"12.0", "", {"2024-01-01"}}, Rule{" 12 ", "", {"2024-01-01"}}},
       {"2024-01-01"}},
  };
  for (const WindowCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Plan> plan = Dates(c.start, c.end, c.months, c.rules);
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_EQ(datesOf(*plan), c.want);
    // A skipped rule would otherwise show up just as missing days. For the empty monthly date this
    // also proves that it causes neither an error nor a warning.
    EXPECT_THAT(plan->Warnings, IsEmpty());
  }
}

TEST(DatesTest, LinesDueTheSameDayShareOneServiceDay) {
  // Rule 1 is due on the five Mondays 1, 8, 15, 22 and 29 January. Rule 2 wants the first Monday
  // of a month, which in this window is 2024-01-01 alone, so one day lists both positions.
  const Result<Plan> plan = Dates("2024-01-01", "2024-01-30", 1,
                                  {Rule{"52", "2", {}}, monthly("2024-01-01")});
  ASSERT_TRUE(plan);
  // Asserted because the lines below index up to Days[4].
  ASSERT_EQ(plan->Days.size(), 5U);
  EXPECT_EQ(plan->Days[0], (ServiceDay{"2024-01-01", {1, 2}}));
  for (std::size_t i = 1; i < plan->Days.size(); ++i) EXPECT_THAT(plan->Days[i].Lines, ElementsAre(1));
  EXPECT_EQ(plan->Days[4].Date, "2024-01-29");
}

TEST(DatesTest, InvalidFrequenciesWarnAndTheOtherLinesGoOn) {
  // "7" reads as code 70, which is not in kFrequencyCodes; "0.35" has a nonzero second place; the
  // empty text holds no number.
  for (const std::string frequency : {"7", "0.35", ""}) {
    SCOPED_TRACE(frequency);
    const Result<Plan> plan =
        Dates("2024-01-01", "2024-01-02", 1, {Rule{frequency, "", {}}, Rule{"365", "", {}}});
    ASSERT_TRUE(plan);
    EXPECT_THAT(plan->Warnings, ElementsAre(Warning{1, "Invalid Frequency in line 1"}));
    EXPECT_EQ(plan->Days.size(), 2U);
  }
  // An end before the start: no days, but still the warnings.
  const Result<Plan> backwards = Dates("2024-01-10", "2024-01-01", 1,
                                       {Rule{"365", "", {}}, Rule{"7", "", {}}, monthly("x")});
  // Rule 3 has the malformed date "x", yet the call succeeds: in an empty window the frequencies
  // are still checked but that date raises no error. The warning counts positions among all the
  // rules given, hence 2.
  ASSERT_TRUE(backwards);
  EXPECT_THAT(backwards->Days, IsEmpty());
  EXPECT_THAT(backwards->Warnings, ElementsAre(Warning{2, "Invalid Frequency in line 2"}));
}

// The limits are tried from both sides: 99 rules or 99 months pass, 100 do not. Ten years from
// 2024-01-01 reach 2034-01-01; from 2024-02-29 they reach 2034-03-01, as 2034 has no February 29.
TEST(DatesTest, RefusesBadWindowsAndRules) {
  const std::vector<Rule> ninety_nine(99, Rule{"365", "", {}});
  const std::vector<Rule> hundred(100, Rule{"365", "", {}});
  EXPECT_TRUE(Dates("2024-01-01", "2024-01-02", 1, ninety_nine));
  EXPECT_TRUE(Dates("2024-01-01", "2024-01-02", 0, {}));
  EXPECT_TRUE(Dates("2024-01-01", "2034-01-01", 99, {}));
  EXPECT_TRUE(Dates("2024-02-29", "2034-03-01", 99, {}));
  struct Case {
    std::string start, end;
    int months;
    std::vector<Rule> rules;
    std::string want;
  };
  // The two range cases pass 99 months, the most allowed, so that the window alone is at fault.
  // 2023-02-29 also lies before its start, but the error names the date: a malformed end is
  // refused before the order of the dates matters. The weekday " 2" is refused for its blank,
  // unlike a frequency with blanks around it.
  const std::vector<Case> cases = {
      {"2024-01-01", "2024-01-02", 1, hundred, "invalid contract duration or service count"},
      {"2024-01-01", "2024-01-02", 100, {}, "invalid contract duration or service count"},
      {"2024-01-01", "2024-01-02", -1, {}, "invalid contract duration or service count"},
      {"2024-01-01", "2034-01-02", 99, {}, "contract range exceeds the duration picture"},
      {"2024-02-29", "2034-03-02", 99, {}, "contract range exceeds the duration picture"},
      {"2024-1-01", "2024-01-02", 1, {}, "invalid contract date \"2024-1-01\""},
      {"2024-01-01", "2023-02-29", 1, {}, "invalid contract date \"2023-02-29\""},
      {"0000-01-01", "2024-01-02", 1, {}, "invalid contract date \"0000-01-01\""},
      {"2024-01-01", "2024-02-01", 1, {monthly("2024-13-01")},
       "invalid contract date \"2024-13-01\""},
      {"2024-01-01", "2024-02-01", 1, {Rule{"24", "", {"2024-01-03"}}},
       "line 1 requires 2 service dates"},
      {"2024-01-01", "2024-02-01", 1, {Rule{"1", "", {}}}, "line 1 requires a service date"},
      {"2024-01-01", "2024-02-01", 1, {Rule{"52", "8", {}}},
       "line 1 requires a weekday from 1 to 7"},
      {"2024-01-01", "2024-02-01", 1, {Rule{"52", " 2", {}}},
       "line 1 requires a weekday from 1 to 7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    const Result<Plan> plan = Dates(c.start, c.end, c.months, c.rules);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().message(), c.want);
  }
}

TEST(AddMonthsTest, ClampsToTheMonthEnd) {
  struct Case {
    std::string start;
    int months;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"2024-01-31", 1, "2024-02-29"}, {"2023-01-31", 1, "2023-02-28"},
      {"2024-03-31", 1, "2024-04-30"}, {"2024-02-29", 12, "2025-02-28"},
      {"2024-01-15", 12, "2025-01-15"}, {"2024-01-15", 0, "2024-01-15"},
      {"2024-11-30", 3, "2025-02-28"}, {"9999-06-15", 6, "9999-12-15"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start);
    // A failed call becomes the text "error", which equals no wanted date, so it is reported and
    // the loop goes on.
    EXPECT_EQ(AddMonths(c.start, c.months).value_or("error"), c.want);
  }
  // The year limit applies to the result: 9999-06-15 plus 6 months stays in 9999, plus 12 leaves
  // it. A start that is no real date, such as 2024-02-30, gives the same message as an offset out
  // of range.
  EXPECT_EQ(AddMonths("9999-06-15", 12).error().message(), "contract date exceeds supported year");
  EXPECT_EQ(AddMonths("2024-01-15", 1000).error().message(), "invalid contract month offset");
  EXPECT_EQ(AddMonths("2024-01-15", -1).error().message(), "invalid contract month offset");
  EXPECT_EQ(AddMonths("2024-02-30", 1).error().message(), "invalid contract month offset");
}

// Every installment but the last is the rounded share; the last takes the
// remainder, so that the installments add up to the contract exactly.
TEST(BillingInstallmentsTest, TheLastTakesTheRemainder) {
  struct Case {
    std::string total, tax, second;
    int count;
    BillingAmounts share, last;
  };
  // 9855.00 over 7 rounds to 1407.86; six of these make 8447.16 and leave 1407.84. 0.05 over 2 is
  // 0.025, rounded to 0.03, which leaves 0.02. Each tax is split by itself and the service price
  // is taken from the split values: 33.34 less 2.34 is 31.00.
  const std::vector<Case> cases = {
      {"100.00", "7.00", "0.00", 3, {"33.33", "2.33", "0.00", "31.00"},
       {"33.34", "2.34", "0.00", "31.00"}},
      {"9855.00", "0.00", "0.00", 7, {"1407.86", "0.00", "0.00", "1407.86"},
       {"1407.84", "0.00", "0.00", "1407.84"}},
      {"0.00", "0.00", "0.00", 3, {"0.00", "0.00", "0.00", "0.00"},
       {"0.00", "0.00", "0.00", "0.00"}},
      {"-10.00", "0.00", "0.00", 3, {"-3.33", "0.00", "0.00", "-3.33"},
       {"-3.34", "0.00", "0.00", "-3.34"}},
      {"0.05", "0.00", "0.00", 2, {"0.03", "0.00", "0.00", "0.03"},
       {"0.02", "0.00", "0.00", "0.02"}},
      {"100.00", "7.00", "1.00", 1, {}, {"100.00", "7.00", "1.00", "92.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total + " over " + std::to_string(c.count));
    const auto shares = BillingInstallments(c.total, c.tax, c.second, c.count);
    ASSERT_TRUE(shares) << shares.error().message();
    // The count must be at least 1 here, or the cast would wrap to a huge size; a count of 0 is
    // tested after the loop. With 1 there is no rounded share, so that case leaves it empty.
    std::vector<BillingAmounts> want(static_cast<std::size_t>(c.count - 1), c.share);
    want.push_back(c.last);
    EXPECT_EQ(*shares, want);
  }
  EXPECT_THAT(BillingInstallments("100.00", "1.00", "0.00", 0).value(), IsEmpty());
  EXPECT_EQ(BillingInstallments("1.00", "0", "0", 100).error().message(),
            "installments must be between 0 and 99");
  EXPECT_EQ(BillingInstallments("1.00", "0", "0", -1).error().message(),
            "installments must be between 0 and 99");
  // A third decimal place is refused, not rounded.
  EXPECT_FALSE(BillingInstallments("1.005", "0", "0", 2));
}

// Empty members differ: a rule's weekdays and dates and a plan's warnings are left out, but empty
// days are written as null.
TEST(RecurrenceJSONTest, EmptyMembersAreLeftOutAndReadBack) {
  EXPECT_EQ(tessaly::json::ToText(Rule{"12", "", {}}).value(), R"({"frequency":"12"})");
  EXPECT_EQ(tessaly::json::ToText(Plan{}).value(), R"({"days":null})");
  const Plan plan{{ServiceDay{"2024-01-01", {1, 2}}}, {Warning{3, "Invalid Frequency in line 3"}}};
  const std::string text = tessaly::json::ToText(plan).value();
  EXPECT_EQ(text,
            R"({"days":[{"date":"2024-01-01","lines":[1,2]}],)"
            R"("warnings":[{"line":3,"message":"Invalid Frequency in line 3"}]})");
  EXPECT_EQ(tessaly::json::FromText<Plan>(text).value(), plan);
  const Rule rule{"24", "", {"2024-01-03", "2024-01-17"}};
  // The rule has no weekdays, so equality holds only if the member left out reads back as empty.
  EXPECT_EQ(tessaly::json::FromText<Rule>(tessaly::json::ToText(rule).value()).value(), rule);
}

}  // namespace
}  // namespace quillstone::contracts
