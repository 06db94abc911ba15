/*
 * These tests pin how report parameters are checked, have their dates fixed for a day, and are
 * resolved from entered text to typed values and display texts. Small builders make a parameter
 * and wrap it in a definition, then tables of cases run through a loop that compares display text
 * and error message. Validation is tested on pairs of parameters, single resolution on one
 * parameter with no neighbours, and full resolution on ordered lists where a later answer depends
 * on an earlier one. Days are passed in as text, so the results do not depend on when the tests
 * run.
 */
#include "tessaly/report/definition/parameters.h"

#include <gtest/gtest.h>

#include <functional>

namespace tessaly::report::definition {
namespace {

// The title is derived from the name, so an expected message such as "D title: use a valid report
// date" shows that the title, not the name, is what the user reads.
Parameter param(std::string name, std::string kind, std::string default_text = "") {
  Parameter p;
  p.Name = std::move(name);
  p.Title = p.Name + " title";
  p.Kind = std::move(kind);
  p.Default = std::move(default_text);
  return p;
}

// Takes the list by value, so a parameter placed in a definition is a copy and later changes to
// the caller's variable do not reach it. Several tests rely on this.
Definition withParameters(std::vector<Parameter> parameters) {
  Definition definition;
  definition.Parameters = std::move(parameters);
  return definition;
}

// Success gives the empty text, so a case that expects "" is a case that must be accepted.
template <class T>
std::string messageOf(const T& result) {
  return result ? "" : result.error().message();
}

TEST(ValidateParameters, RefusesEachBrokenRule) {
  struct Case {
    std::string name;
    // Receives the whole list rather than the second parameter, because the rules about naming a
    // later parameter can only be tried by changing ps[0] to refer to "B".
    std::function<void(std::vector<Parameter>&)> change;
    std::string message;
  };
  // A and B are sound; each case breaks one rule of the second parameter.
  const Case cases[] = {
      {"sound", [](auto&) {}, ""},
      {"clock on text", [](auto& ps) { ps[1].DateClock = "actual"; },
       "invalid report parameter date clock"},
      {"clock other than actual",
       [](auto& ps) {
         // The kind is made "date" first, so that the clock's value is the only thing left to
         // refuse. Spelling out "business" is an error, not another way to ask for the business
         // day.
         ps[1].Kind = "date";
         ps[1].DateClock = "business";
       },
       "invalid report parameter date clock"},
      {"actual clock on date",
       [](auto& ps) {
         // Differs from the case before only in the clock's value, which shows that "actual" is
         // accepted on a date.
         ps[1].Kind = "date";
         ps[1].DateClock = "actual";
       },
       ""},
      {"lower-case name", [](auto& ps) { ps[1].Name = "b"; }, "invalid report parameter"},
      {"repeated name", [](auto& ps) { ps[1].Name = "A"; }, "invalid report parameter"},
      {"empty title", [](auto& ps) { ps[1].Title = ""; }, "invalid report parameter"},
      {"width 256", [](auto& ps) { ps[1].Width = 256; }, "invalid report parameter"},
      {"width 255", [](auto& ps) { ps[1].Width = 255; }, ""},
      {"scale 9", [](auto& ps) { ps[1].Scale = 9; }, "invalid report parameter"},
      {"panel of 65 bytes", [](auto& ps) { ps[1].Panel = std::string(65, 'p'); },
       "invalid report parameter presentation"},
      {"group of 81 bytes", [](auto& ps) { ps[1].Group = std::string(81, 'g'); },
       "invalid report parameter presentation"},
      {"hidden with panel and ignore_value",
       [](auto& ps) {
         // Paired with the next case: the same hidden parameter with an ignore value is accepted
         // when it names a panel and refused when it does not.
         ps[1].Hidden = true;
         ps[1].Panel = "side";
         ps[1].IgnoreValue = "";
       },
       ""},
      {"hidden with ignore_value and no panel",
       [](auto& ps) {
         ps[1].Hidden = true;
         ps[1].IgnoreValue = "";
       },
       "invalid report parameter presentation"},
      {"when naming an earlier one", [](auto& ps) { ps[1].When = ParameterWhen{.Name = "A"}; }, ""},
      {"when naming itself", [](auto& ps) { ps[1].When = ParameterWhen{.Name = "B"}; },
       "invalid conditional report prompt"},
      {"when naming a later one", [](auto& ps) { ps[0].When = ParameterWhen{.Name = "B"}; },
       "invalid conditional report prompt"},
      {"digits 2 on text", [](auto& ps) { ps[1].Digits = 2; }, ""},
      {"digits 3 on text", [](auto& ps) { ps[1].Digits = 3; }, "invalid numeric text prompt"},
      {"digits 2 on number",
       [](auto& ps) {
         // Two digits were accepted on a text parameter above, so here it is the number kind that
         // is refused, not the count.
         ps[1].Kind = "number";
         ps[1].Digits = 2;
       },
       "invalid numeric text prompt"},
      {"default_by naming itself",
       [](auto& ps) { ps[1].DefaultBy = ParameterDefault{.Name = "B"}; },
       "invalid dependent report default"},
      {"default_by naming a later one",
       [](auto& ps) { ps[0].DefaultBy = ParameterDefault{.Name = "B"}; },
       "invalid dependent report default"},
      {"picture on a date",
       [](auto& ps) {
         // Picture problems are the ones prefixed with the parameter's title. The other messages
         // in this table name no parameter.
         ps[1].Kind = "date";
         ps[1].InputPicture = "@D";
       },
       "B title: input PICTURE is unsupported for date prompts"},
      {"number picture that does not compile",
       [](auto& ps) {
         // The message quotes an empty picture, not "@Z" as it was declared.
         ps[1].Kind = "number";
         ps[1].InputPicture = "@Z";
       },
       "B title: invalid numeric picture \"\""},
      {"choice without choices", [](auto& ps) { ps[1].Kind = "choice"; }, "empty report choices"},
      {"unknown kind", [](auto& ps) { ps[1].Kind = "money"; }, "invalid report parameter kind"},
      {"range_to naming a later one", [](auto& ps) { ps[0].RangeTo = "B"; }, ""},
      {"range_to naming nothing", [](auto& ps) { ps[0].RangeTo = "C"; },
       "invalid report text range"},
      {"range_to on a boolean",
       [](auto& ps) {
         // "A" exists, and a range may name a parameter on either side of its own, so the boolean
         // kind is the only reason left for the refusal.
         ps[1].Kind = "boolean";
         ps[1].RangeTo = "A";
       },
       "invalid report text range"},
      {"help id", [](auto& ps) { ps[1].Help = "cust.list-1"; }, ""},
      {"help id of 65 characters", [](auto& ps) { ps[1].Help = "h" + std::string(64, 'x'); },
       "invalid report parameter Help"},
  };
  for (const Case& c : cases) {
    // A fresh pair for every case keeps one case's change from leaking into the next.
    std::vector<Parameter> parameters{param("A", "text"), param("B", "text")};
    c.change(parameters);
    EXPECT_EQ(messageOf(ValidateParameters(withParameters(parameters))), c.message) << c.name;
  }
}

// Both texts may be empty at once: that is a successful resolution to an empty answer, which the
// tables distinguish from a failure by the error text.
struct Resolution {
  std::string display;
  std::string error;
};

// Keeps only the display text and drops the typed value, which TypedValues covers. An omitted
// actual day is passed on as empty, with no fallback to the business day at this level.
Resolution resolveOne(const Parameter& parameter, std::string text, std::string today,
                      std::string actual = "") {
  auto resolved = ResolveParameterDay(parameter, text, today, actual);
  if (!resolved) return {"", resolved.error().message()};
  return {resolved->second, ""};
}

// Month words go by the calendar month, not by a count of days: from 2024-03-31 the previous month
// runs from 2024-02-01 to 2024-02-29, and from 2024-01-15 it ends on 2023-12-31. A word that has
// no day to work from, or that leads before year 0000, gives an empty display and no error, even
// though the parameter does not set AllowEmpty.
TEST(ResolveParameterDay, DateWords) {
  struct Case {
    std::string text, today, display, error;
  };
  // An offset may reach 1000000 days inclusive, and that limit applies even when the day is empty:
  // "today+5" is then empty, but "today+1000001" fails. Past year 9999 is an error, while
  // "today-800000" gives an empty answer. The lower edge differs by source: "today-738946" from
  // 2024-03-01 displays 0000-12-31, but a typed 0000-01-01 is refused and 0001-01-01 is the first
  // typed date shown to pass. Words allow no inner blank, and typed dates need two-digit months
  // and days.
  const Case cases[] = {
      {"month_end", "2024-02-10", "2024-02-29", ""},
      {"month_start", "2024-02-10", "2024-02-01", ""},
      {"previous_month_start", "2024-03-31", "2024-02-01", ""},
      {"previous_month_end", "2024-03-31", "2024-02-29", ""},
      {"previous_month_end", "2024-01-15", "2023-12-31", ""},
      {"previous_month_start", "0000-01-15", "", ""},
      {"month_end", "", "", ""},
      {"today", "2024-03-01", "2024-03-01", ""},
      {"today-1", "2024-03-01", "2024-02-29", ""},
      {"today+1000000", "2024-03-01", "4762-01-27", ""},
      {"today+1000001", "2024-03-01", "", "D title: calendar day offset outside supported range"},
      {"today-99999999999999999999", "2024-03-01", "",
       "D title: calendar day offset outside supported range"},
      {"today+5", "", "", ""},
      {"today+1000001", "", "", "D title: calendar day offset outside supported range"},
      {"today-800000", "2024-03-01", "", ""},
      {"today+3000000", "9999-01-01", "", "D title: calendar day offset outside supported range"},
      {"today+1000", "9999-01-01", "", "D title: calendar date outside four-digit year range"},
      {"today +1", "2024-03-01", "", "D title: use a valid report date"},
      {"2024-2-1", "2024-03-01", "", "D title: use a valid report date"},
      {"2023-02-29", "2024-03-01", "", "D title: use a valid report date"},
      {"0000-01-01", "2024-03-01", "", "D title: use a valid report date"},
      {"0001-01-01", "2024-03-01", "0001-01-01", ""},
      {"today-738946", "2024-03-01", "0000-12-31", ""},
  };
  for (const Case& c : cases) {
    const Resolution got = resolveOne(param("D", "date"), c.text, c.today);
    EXPECT_EQ(got.display, c.display) << c.text << " on " << c.today;
    EXPECT_EQ(got.error, c.error) << c.text << " on " << c.today;
  }
}

TEST(ResolveParameterDay, KindsAndBounds) {
  struct Case {
    std::string name;
    Parameter parameter;
    std::string text;
    std::string display;
    std::string error;
  };
  Parameter empty_date = param("D", "date");
  empty_date.AllowEmpty = true;
  // Copied from the optional date so that the minimum is the only difference. AllowEmpty does not
  // exempt an empty answer from the bounds: it counts as outside the range once a minimum is set.
  Parameter empty_date_min = empty_date;
  empty_date_min.Min = "2024-01-01";
  // The entered text equals the default but is still read as a decimal, so "00000" displays as
  // "0".
  Parameter number0 = param("N", "number", "00000");
  Parameter number2 = param("N", "number");
  // The scale is a limit as well as a format: "12.505" is refused rather than rounded to two
  // places.
  number2.Scale = 2;
  // Both bounds concern the numeric value and the maximum is inclusive: 0.99 and 10.51 fail, while
  // 10.5 passes and is displayed as "10.50".
  Parameter bounded = number2;
  bounded.Min = "1";
  bounded.Max = "10.5";
  // A minimum that is not a number refuses answers instead of being ignored, so 5 is reported as
  // below it.
  Parameter bad_min = number2;
  bad_min.Min = "x";
  // Two digits mean 0 through 99, padded with zeros: " 7 " becomes "07" and an empty answer
  // becomes "00". 100 and -1 are out of range.
  Parameter digits = param("T", "text");
  digits.Digits = 2;
  // Width counts characters, not bytes. Five accented letters take ten bytes in UTF-8 and still
  // fit a width of 5.
  Parameter width = param("T", "text");
  width.Width = 5;
  // Upper-casing leaves the sharp s as one character, so "abß" becomes "ABß" and still fits a
  // width of 3.
  Parameter upper = param("T", "text");
  upper.Uppercase = true;
  upper.Width = 3;
  // The default is a text that no phone case enters, since an answer equal to the default skips
  // the picture. The digits are picked out of whatever layout was typed and laid into the picture:
  // "555.123 4567" becomes "(555)123-4567", and "555" leaves blanks for the rest. With no digits
  // at all the answer is empty, not a bare pattern.
  Parameter phone = param("T", "text", "x");
  phone.InputPicture = "@K (999)999-9999";
  // The default "abc" does not fit a picture of three digits, yet it is accepted, while "abd" is
  // refused at its first character. That message carries no title.
  Parameter pictured = param("T", "text", "abc");
  pictured.InputPicture = "999";
  pictured.Width = 3;
  // The default skips the picture here too, but it must still read as a decimal. The two expected
  // messages tell which step refused: the picture for "123", the decimal reading for "abc".
  Parameter pictured_number = param("N", "number", "abc");
  pictured_number.InputPicture = "99";
  pictured_number.Width = 2;
  // An answer is matched by its code, with case mattering: "M" passes and "m" does not. The
  // display text is the code, not the label "Monthly".
  Parameter choice = param("C", "choice");
  choice.Choices = {{"W", "Weekly"}, {"M", "Monthly"}};
  const Case cases[] = {
      {"empty date allowed", empty_date, "", "", ""},
      {"empty date below a minimum", empty_date_min, "", "",
       "D title is outside the report date range"},
      {"date within the minimum", empty_date_min, "2024-01-01", "2024-01-01", ""},
      {"number default without picture", number0, "00000", "0", ""},
      {"number with its scale", number2, "12.50", "12.50", ""},
      {"number past its scale", number2, "12.505", "",
       "N title: \"12.505\" exceeds 2 decimal places"},
      {"number not a number", number2, "abc", "", "N title: invalid decimal \"abc\""},
      {"number below its minimum", bounded, "0.99", "", "N title is below its minimum"},
      {"number above its maximum", bounded, "10.51", "", "N title exceeds its maximum"},
      {"number at its maximum", bounded, "10.5", "10.50", ""},
      {"minimum that does not read", bad_min, "5", "", "N title is below its minimum"},
      {"number picture refusing", pictured_number, "123", "",
       "N title: Enter -99 to 99 (0 decimal places)."},
      {"number default skips the picture", pictured_number, "abc", "",
       "N title: invalid decimal \"abc\""},
      {"boolean", param("B", "boolean"), "true", "true", ""},
      {"boolean spelled otherwise", param("B", "boolean"), "TRUE", "", "invalid B title"},
      {"choice", choice, "M", "M", ""},
      {"choice not listed", choice, "m", "", "invalid C title"},
      {"digits empty", digits, "", "00", ""},
      {"digits blank around", digits, " 7 ", "07", ""},
      {"digits 100", digits, "100", "", "T title must be 0 through 99"},
      {"digits -1", digits, "-1", "", "T title must be 0 through 99"},
      {"five accented letters", width, "\u00e9\u00e9\u00e9\u00e9\u00e9",
       "\u00e9\u00e9\u00e9\u00e9\u00e9", ""},
      {"six accented letters", width, "\u00e9\u00e9\u00e9\u00e9\u00e9\u00e9", "",
       "T title exceeds 5 characters"},
      {"trailing blanks trimmed", width, "ab   ", "ab", ""},
      {"upper case before the width", upper, "stra\u00dfe", "", "T title exceeds 3 characters"},
      {"upper case", upper, "ab\u00df", "AB\u00df", ""},
      {"phone of three digits", phone, "555", "(555)   -", ""},
      {"phone in any layout", phone, "555.123 4567", "(555)123-4567", ""},
      {"phone with a letter", phone, "555-CALL", "", "T title: use digits for this phone picture"},
      {"phone of eleven digits", phone, "1 555 123 4567", "",
       "T title: this phone picture allows up to ten digits"},
      {"phone without digits", phone, "( ) -", "", ""},
      {"default skips the picture", pictured, "abc", "abc", ""},
      {"picture refusing", pictured, "abd", "", "This character is not allowed at position 1."},
      {"NUL in the text", param("T", "text"), std::string("a\0b", 3), "", "invalid T title"},
      {"invalid UTF-8", param("T", "text"), "\xff", "", "invalid T title"},
      {"unknown kind", param("X", "money"), "1", "", "invalid report parameter type"},
  };
  for (const Case& c : cases) {
    const Resolution got = resolveOne(c.parameter, c.text, "2024-03-01");
    EXPECT_EQ(got.display, c.display) << c.name;
    EXPECT_EQ(got.error, c.error) << c.name;
  }
}

// The typed value and the display text can differ for the same answer, so the value's kind and
// text are checked apart from the display.
TEST(ResolveParameterDay, TypedValues) {
  Parameter number = param("N", "number");
  number.Scale = 2;
  // At scale 2 the value still reads "12.5", whereas display texts are padded to the scale, as
  // 10.5 became "10.50" in the table above.
  auto value = ResolveParameterDay(number, "12.5", "2024-03-01", "").value().first;
  ASSERT_EQ(value.Kind(), expression::Kind::kNumber);
  EXPECT_EQ(value.String(), "12.5");
  Parameter date = param("D", "date");
  date.AllowEmpty = true;
  // An accepted empty date becomes a null value, not a date, so an expression that reads it has to
  // cope with null.
  EXPECT_EQ(ResolveParameterDay(date, "", "2024-03-01", "").value().first.Kind(),
            expression::Kind::kNull);
  EXPECT_EQ(ResolveParameterDay(date, "today", "2024-03-01", "").value().first.Kind(),
            expression::Kind::kDate);
  EXPECT_EQ(ResolveParameterDay(param("B", "boolean"), "false", "", "").value().first.Kind(),
            expression::Kind::kBool);
}

// The two days differ on purpose, so that the result shows which clock was used.
TEST(ResolveParametersDay, ActualClock) {
  Parameter actual = param("D", "date", "today");
  actual.DateClock = "actual";
  const Definition definition = withParameters({actual});
  EXPECT_EQ(ResolveParametersDay(definition, {}, "2024-03-01", "2024-03-05")->Display.at("D"),
            "2024-03-05");
  // With the actual day left out, ResolveParametersDay falls back to the business day.
  EXPECT_EQ(ResolveParametersDay(definition, {}, "2024-03-01")->Display.at("D"), "2024-03-01");
  // Resolved alone, the empty actual day is passed on and gives no date.
  EXPECT_EQ(resolveOne(actual, "today", "2024-03-01", "").display, "");
  // The definition above already holds its own copy, so this minimum affects only the single
  // resolution below.
  actual.Min = "2024-01-01";
  EXPECT_EQ(resolveOne(actual, "today", "2024-03-01", "").error,
            "D title is outside the report date range");
  // The fault lies in the business day itself, so the message quotes the day and names no
  // parameter.
  EXPECT_EQ(messageOf(ResolveParametersDay(definition, {}, "2024-3-1")),
            "invalid calendar date \"2024-3-1\"");
}

// Parameters are listed in dependency order, because a condition or dependent default reads the
// display text of an earlier parameter.
TEST(ResolveParametersDay, ConditionsDefaultsAndRanges) {
  struct Case {
    std::string name;
    std::vector<Parameter> parameters;
    std::map<std::string, std::string> input;
    std::string today;
    std::map<std::string, std::string> display;
    std::string error;
    std::string field;
    // Last and defaulted so that a case can leave it out. Empty makes the loop call without an
    // actual day, which is not the same as passing an empty one.
    std::string actual = "";
  };
  Parameter mode = param("MODE", "text", "A");
  Parameter conditional = param("LIMIT", "text", "5");
  // With MODE at "B" the condition's own default "9" replaces "5". When it does not hold, LIMIT
  // may stay at "5", but an entered "6" is refused as unavailable.
  conditional.When = ParameterWhen{.Default = "9", .Name = "MODE", .Equal = "B"};
  Parameter dependent = conditional;
  // MODE "B" now offers both "9" from the condition and "7" from this table, so the expected "7"
  // proves the precedence.
  dependent.DefaultBy = ParameterDefault{.Name = "MODE", .Values = {{"B", "7"}}};
  Parameter on_today = param("ASOF", "date", "today");
  Parameter since = param("SINCE", "text");
  // The word is turned into a date before the comparison: on 2024-03-01 it matches ASOF's display
  // "2024-03-01", and an ASOF of 2024-03-02 makes SINCE unavailable.
  since.When = ParameterWhen{.Name = "ASOF", .Equal = "today"};
  Parameter since_actual = param("SINCE", "date", "today");
  // The parameter's own clock does not govern its condition. ASOF is 2024-03-01 and the actual day
  // 2024-03-05, so comparing with the actual day would refuse the entered 2024-02-01.
  since_actual.DateClock = "actual";
  since_actual.When = ParameterWhen{.Name = "ASOF", .Equal = "today"};
  Parameter one_of = param("LIMIT", "text", "5");
  one_of.When = ParameterWhen{.OneOf = {"B", "C"}, .Name = "MODE"};
  Parameter not_equal = param("LIMIT", "text", "5");
  not_equal.When = ParameterWhen{.Name = "MODE", .NotEqual = "A"};
  Parameter from_text = param("LOW", "text");
  // "BA" to "B" passes although "BA" sorts after "B", because it begins with the To text. "C" to
  // "BA" is refused.
  from_text.RangeTo = "HIGH";
  Parameter to_text = param("HIGH", "text");
  Parameter from_number = param("LOW", "number");
  // A range declared with RangeTo on numbers compares values, so 9 to 10 is accepted although "9"
  // sorts after "10" as text.
  from_number.RangeTo = "HIGH";
  Parameter to_number = param("HIGH", "number");
  // These two declare no RangeTo: the names FROM and TO alone make them a range. An empty TO
  // leaves the range open, so "C" with no TO passes.
  Parameter from_word = param("FROM", "text");
  Parameter to_word = param("TO", "text");
  // The implied FROM and TO range goes by text order even for numbers, so 9 and 10 are refused
  // here, unlike the RangeTo pair above.
  Parameter from_numeric = param("FROM", "number");
  Parameter to_numeric = param("TO", "number");
  Parameter bad_range = param("LOW", "number");
  // A failed comparison between kinds is reported on LOW, which declares the range, whereas a
  // range in the wrong order is reported on HIGH.
  bad_range.RangeTo = "HIGH";
  Parameter to_text_kind = param("HIGH", "text");
  const Case cases[] = {
      {"conditional default",
       {mode, conditional},
       {{"MODE", "B"}},
       "",
       {{"MODE", "B"}, {"LIMIT", "9"}},
       "",
       ""},
      {"condition not holding, default answer",
       {mode, conditional},
       {},
       "",
       {{"MODE", "A"}, {"LIMIT", "5"}},
       "",
       ""},
      {"condition not holding, other answer",
       {mode, conditional},
       {{"LIMIT", "6"}},
       "",
       {},
       "LIMIT title is unavailable for this report format",
       "LIMIT"},
      {"default_by wins",
       {mode, dependent},
       {{"MODE", "B"}},
       "",
       {{"MODE", "B"}, {"LIMIT", "7"}},
       "",
       ""},
      {"when equal to today",
       {on_today, since},
       {{"SINCE", "x"}},
       "2024-03-01",
       {{"ASOF", "2024-03-01"}, {"SINCE", "x"}},
       "",
       ""},
      {"when equal to today, other day",
       {on_today, since},
       {{"ASOF", "2024-03-02"}, {"SINCE", "x"}},
       "2024-03-01",
       {},
       "SINCE title is unavailable for this report format",
       "SINCE"},
      {"text range BA..B",
       {from_text, to_text},
       {{"LOW", "BA"}, {"HIGH", "B"}},
       "",
       {{"LOW", "BA"}, {"HIGH", "B"}},
       "",
       ""},
      {"text range C..BA",
       {from_text, to_text},
       {{"LOW", "C"}, {"HIGH", "BA"}},
       "",
       {},
       "report From value must not follow To value",
       "HIGH"},
      {"number range 9..10",
       {from_number, to_number},
       {{"LOW", "9"}, {"HIGH", "10"}},
       "",
       {{"LOW", "9"}, {"HIGH", "10"}},
       "",
       ""},
      {"number range 10..9",
       {from_number, to_number},
       {{"LOW", "10"}, {"HIGH", "9"}},
       "",
       {},
       "report From value must not follow To value",
       "HIGH"},
      {"FROM and TO texts",
       {from_word, to_word},
       {{"FROM", "C"}, {"TO", "BA"}},
       "",
       {},
       "report From value must not follow To value",
       "TO"},
      {"FROM and TO with empty TO",
       {from_word, to_word},
       {{"FROM", "C"}},
       "",
       {{"FROM", "C"}, {"TO", ""}},
       "",
       ""},
      {"FROM and TO numbers 9 and 10",
       {from_numeric, to_numeric},
       {{"FROM", "9"}, {"TO", "10"}},
       "",
       {},
       "report From value must not follow To value",
       "TO"},
      {"number range against a text",
       {bad_range, to_text_kind},
       {{"LOW", "1"}, {"HIGH", "x"}},
       "",
       {},
       "expected a number, got text",
       "LOW"},
      {"undeclared input",
       {mode},
       {{"OTHER", "1"}},
       "",
       {},
       "unknown report parameter OTHER",
       "OTHER"},
      {"when today on an actual clock compares the business day",
       {on_today, since_actual},
       {{"SINCE", "2024-02-01"}},
       "2024-03-01",
       {{"ASOF", "2024-03-01"}, {"SINCE", "2024-02-01"}},
       "",
       "",
       "2024-03-05"},
      {"one_of not holding",
       {mode, one_of},
       {{"LIMIT", "6"}},
       "",
       {},
       "LIMIT title is unavailable for this report format",
       "LIMIT"},
      {"one_of holding",
       {mode, one_of},
       {{"MODE", "C"}, {"LIMIT", "6"}},
       "",
       {{"MODE", "C"}, {"LIMIT", "6"}},
       "",
       ""},
      {"not_equal holding",
       {mode, not_equal},
       {{"MODE", "B"}, {"LIMIT", "6"}},
       "",
       {{"MODE", "B"}, {"LIMIT", "6"}},
       "",
       ""},
      {"failing parameter",
       {mode, param("B", "boolean", "maybe")},
       {},
       "",
       {},
       "invalid B title",
       "B"},
  };
  for (const Case& c : cases) {
    auto resolved =
        c.actual.empty()
            ? ResolveParametersDay(withParameters(c.parameters), c.input, c.today)
            : ResolveParametersDay(withParameters(c.parameters), c.input, c.today, c.actual);
    if (c.error.empty()) {
      ASSERT_TRUE(resolved) << c.name << ": " << resolved.error().message();
      // The whole map is compared, so an extra or missing name fails the case as well as a wrong
      // text.
      EXPECT_EQ(resolved->Display, c.display) << c.name;
      continue;
    }
    ASSERT_FALSE(resolved) << c.name;
    EXPECT_EQ(resolved.error().message(), c.error) << c.name;
    // The payload is checked for null before it is read, since an error without a ParameterIssue
    // would give no field to compare.
    const ParameterIssue* issue = resolved.error().As<ParameterIssue>();
    ASSERT_NE(issue, nullptr) << c.name;
    EXPECT_EQ(issue->Field, c.field) << c.name;
    EXPECT_EQ(issue->Err.message(), c.error) << c.name;
    // Wrapping must not hide the cause: callers can still match the outer error against the
    // problem it carries.
    EXPECT_TRUE(resolved.error().Is(issue->Err)) << c.name;
  }
}

TEST(ParameterDefaultsDay, FixesDatesAndLeavesTheCallersDefinition) {
  Parameter start = param("START", "date", "month_start");
  // Bounds accept the same words as defaults. Forty days before 2024-03-10 is 2024-01-30, counting
  // through the leap day.
  start.Min = "today-40";
  // No parameter named "X" is declared, and fixing the dates still succeeds: this step resolves
  // the words and does not check the names.
  start.DefaultBy = ParameterDefault{.Name = "X", .Values = {{"a", "today"}}};
  Parameter ends = param("ENDS", "date", "today");
  // Lets the empty dependent default below stay empty instead of being resolved as a date.
  ends.AllowEmpty = true;
  ends.DefaultBy = ParameterDefault{.Name = "X", .Values = {{"b", ""}}};
  Definition definition = withParameters({start, ends});
  // The child proves the recursion: its "today+1" must become 2024-03-11 in the fixed copy.
  definition.Children.push_back(withParameters({param("C", "date", "today+1")}));

  Result<Definition> fixed = ParameterDefaultsDay(definition, "2024-03-10");
  ASSERT_TRUE(fixed) << fixed.error().message();
  EXPECT_EQ(fixed->Parameters[0].Default, "2024-03-01");
  EXPECT_EQ(fixed->Parameters[0].Min, "2024-01-30");
  // Without allow_empty an empty dependent default is resolved too, and
  // fails as a date.
  EXPECT_EQ(fixed->Parameters[0].DefaultBy->Values.at("a"), "2024-03-10");
  // Changes only the local parameter. The definition and its fixed copy were built earlier from
  // copies, so the checks that follow still see their own values.
  start.DefaultBy->Values["b"] = "";
  EXPECT_EQ(messageOf(ParameterDefaultsDay(withParameters({start}), "2024-03-10")),
            "use a valid report date");
  EXPECT_EQ(fixed->Parameters[1].DefaultBy->Values.at("b"), "");
  EXPECT_EQ(fixed->Children[0].Parameters[0].Default, "2024-03-11");
  // The caller's definition must keep its word, so that the same definition can be fixed again for
  // another day.
  EXPECT_EQ(definition.Parameters[0].Default, "month_start");
}

}  // namespace
}  // namespace tessaly::report::definition
