/*
 * Runs report expressions from source text through Parse and Evaluate and compares what comes out,
 * flattened into one string, with tables of expected strings. The fixture supplies two contexts:
 * one for a plain row, and a copy of it that also has totals and a count, since TOTAL and COUNT
 * answer only in a summary. Field values in the row are chosen to reach null handling, invalid
 * UTF-8 and size limits. The last test skips the parser and hands ready values to CallBuiltin by
 * name.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/expression/program.h"

namespace tessaly::expression {
namespace {

// Puts the kind in front of the display text, so that the number 2 and the text "2" compare as
// different outcomes. Null displays as nothing, which is why its expected string is "null " with a
// trailing space.
std::string describe(const Result<Value>& value) {
  if (!value) return "error: " + value.error().message();
  return std::string(KindName(value->Kind())) + " " + value->String();
}

// "kind display" of what an expression gives, or "error: message".
std::string outcome(std::string_view text, const Context& context) {
  // A parse failure gets its own prefix, so a mistyped expression in a table cannot pass for an
  // expected evaluation error.
  auto program = Parse(text);
  if (!program) return "parse error: " + program.error().message();
  return describe(program->Evaluate(context));
}

// Builds a call with n copies of the literal "x": LEFT and 2 give LEFT("x", "x"), and 0 gives
// LEFT(). Literals evaluate without error, so the argument count is the first thing that can fail.
std::string calls(std::string_view name, int n) {
  std::string text = std::string(name) + "(";
  for (int i = 0; i < n; ++i) text += i == 0 ? "\"x\"" : ", \"x\"";
  return text + ")";
}

// An expression and the exact string expected for it, including the kind and any trailing space.
struct Case {
  std::string text;
  std::string outcome;
};

// The contexts are built afresh for each test, so a test may copy and alter one without affecting
// another.
class BuiltinsTest : public ::testing::Test {
 protected:
  BuiltinsTest() {
    // Keys are upper case while the expressions below write n, d or bad, as field lookup ignores
    // case. The literal for BAD is split because a hex escape takes every hex digit that follows,
    // so an unsplit one would swallow the b. SIXTEEN and SEVENTEEN are 16 and 17 bytes long, to
    // land on and beside the size limit of REPLICATE.
    row_.row = {
        {"N", Value()},
        {"D", Date("2024-01-01")},
        {"BAD", Text("a\xff"
                     "b")},
        {"SIXTEEN", Text("0123456789abcdef")},
        {"SEVENTEEN", Text("0123456789abcdefg")},
    };
    row_.today = "2024-05-06";
    // The copy has to come after the row and the date are filled in, or the summary context would
    // lack them.
    summary_ = row_;
    // The total is the exact fraction 7/2, shown as 3.5. Its key is upper case, although the tests
    // ask for "amount" and "Amount".
    summary_.totals = std::map<std::string, mpq_class>{{"AMOUNT", mpq_class(7, 2)}};
    summary_.count = 3;
  }

  // Uses EXPECT, so one wrong case does not hide the ones after it; the expression is printed to
  // tell which one failed.
  void Check(const std::vector<Case>& cases, const Context& context) const {
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text, context), c.outcome) << c.text;
  }
  // Without a context the plain row is used, where TOTAL and COUNT report an error.
  void Check(const std::vector<Case>& cases) const { Check(cases, row_); }

  Context row_;
  Context summary_;
};

// Probes both edges of each permitted range. SUBSTR takes 2 to 3 arguments, so calls with 1 and 4
// must give the count message and calls with 2 and 3 must not. A new built-in, or a changed limit,
// needs its row in this table.
TEST_F(BuiltinsTest, ArgumentCounts) {
  struct Count {
    std::string_view name;
    int min, max;
  } counts[] = {
      {"EMPTY", 1, 1},   {"TRIM", 1, 1},        {"RTRIM", 1, 1},      {"UPPER", 1, 1},
      {"LOWER", 1, 1},   {"LEFT", 2, 2},        {"RIGHT", 2, 2},      {"SUBSTR", 2, 3},
      {"LEN", 1, 1},     {"CONCAT", 1, 32},     {"STR", 1, 1},        {"ABS", 1, 1},
      {"MIN", 2, 2},     {"MAX", 2, 2},         {"ROUND", 2, 2},      {"DATE", 1, 1},
      {"DAYS", 2, 2},    {"TODAY", 0, 0},       {"TOTAL", 1, 1},      {"COUNT", 0, 0},
      {"STARTS", 2, 2},  {"ENDS", 2, 2},        {"CONTAINS", 2, 2},   {"REPLICATE", 2, 2},
      {"WEEKDAY", 1, 1}, {"LEGACYRANGE", 3, 3}, {"PERCENTAGE", 2, 2}, {"FIXED", 2, 2},
      {"ADDDAYS", 2, 2},
  };
  for (const auto& c : counts) {
    // The message names both limits even when they are equal, as in "LEFT requires 2–2 arguments",
    // and joins them with an en dash, not a hyphen.
    const std::string message =
        fmt::format("error: {} requires {}\u2013{} arguments", c.name, c.min, c.max);
    // TODAY and COUNT accept zero arguments, so there is no shorter call to refuse. Asking calls()
    // for -1 would run its loop zero times and yield the valid TODAY().
    if (c.min > 0) {
      EXPECT_EQ(outcome(calls(c.name, c.min - 1), summary_), message);
    }
    EXPECT_EQ(outcome(calls(c.name, c.max + 1), summary_), message);
    // The right count gets past the check (whatever the arguments then do).
    EXPECT_NE(outcome(calls(c.name, c.min), summary_), message);
    // Only the count message is ruled out here, because "x" is often the wrong type: LEFT("x",
    // "x") passes the count check and then fails for want of a whole number.
    EXPECT_NE(outcome(calls(c.name, c.max), summary_), message);
  }
  // The name appears in upper case in the message, however the expression spells it.
  EXPECT_EQ(outcome("left(\"abc\")", row_), "error: LEFT requires 2\u20132 arguments");
}

// Arguments are taken by their display text, so LEFT(12345, 2) is 12 and LEN(1/3) counts the ten
// characters shown. Lengths are in code points, and an invalid byte counts as one. TRIM strips
// tabs and the wide space U+3000 at both ends, while RTRIM removes plain spaces only and stops at
// a tab. SUBSTR counts from 1 and treats 0 as 1. A start past the end gives empty text before the
// length is looked at, so SUBSTR("abc", 4, -1) succeeds where SUBSTR("abc", 2, -1) fails.
TEST_F(BuiltinsTest, Text) {
  // REPLICATE has two limits: 4096 repeats, which holds even for empty text, and 65536 bytes of
  // result. 16 * 4096 = 65536 just fits; 17 * 3855 = 65535 fits, but 17 * 3856 = 65552 does not.
  // LEGACYRANGE counts a text that begins with the upper bound as inside, so SMYTHES lies within
  // SMITH to SMYTHE although it sorts after SMYTHE, while SMZ is out. LEFT accepts a count of
  // 1,000,000 and refuses 2,000,000.
  Check({
      {"EMPTY(\"   \")", "bool Yes"},
      {"EMPTY(0)", "bool Yes"},
      {"EMPTY(n)", "bool Yes"},
      {"EMPTY(false)", "bool Yes"},
      {"EMPTY(d)", "bool No"},
      {"EMPTY(\"0\")", "bool No"},
      {"EMPTY(0.001)", "bool No"},
      {"STR(2.50)", "text 2.5"},
      {"STR(n)", "text "},
      {"STR(true)", "text Yes"},
      {"LEN(1/3)", "number 10"},
      {"LEN(\"h\u00e9llo\")", "number 5"},
      {"LEN(bad)", "number 3"},
      {"LEN(n)", "number 0"},
      {"TRIM(\"  a b \\t\")", "text a b"},
      {"TRIM(\"\u3000x\u3000\")", "text x"},
      {"TRIM(2.50)", "text 2.5"},
      {"RTRIM(\"  a \\t  \")", "text   a \t"},
      {"UPPER(true)", "text YES"},
      {"UPPER(\"stra\u00dfe \u01c6\")", "text STRA\u00dfE \u01c4"},
      {"UPPER(bad)", "text A\ufffdB"},
      {"LOWER(\"\u00c0B\")", "text \u00e0b"},
      {"CONCAT(\"a\", 1, true, n, d, 1/4)", "text a1Yes2024-01-010.25"},
      {calls("CONCAT", 32), "text " + std::string(32, 'x')},
      {"LEFT(\"abc\", 5)", "text abc"},
      {"LEFT(\"abc\", 2)", "text ab"},
      {"LEFT(\"abc\", 0)", "text "},
      {"LEFT(\"abc\", n)", "text "},
      {"LEFT(12345, 2)", "text 12"},
      {"LEFT(\"h\u00e9llo\", 2)", "text h\u00e9"},
      {"LEFT(bad, 2)", "text a\ufffd"},
      {"LEFT(\"abc\", -1)", "error: invalid report string range"},
      {"LEFT(\"abc\", 1.5)", "error: expected whole report value"},
      {"LEFT(\"abc\", \"2\")", "error: expected whole report value"},
      {"LEFT(\"abc\", true)", "error: expected whole report value"},
      {"LEFT(\"abc\", 2000000)", "error: report integer outside supported function range"},
      {"LEFT(\"abc\", 1000000)", "text abc"},
      {"LEFT(\"abc\", 99999999999999999999)", "error: expected whole report value"},
      {"RIGHT(\"abc\", 2)", "text bc"},
      {"RIGHT(\"abc\", 5)", "text abc"},
      {"RIGHT(\"h\u00e9llo\", 4)", "text \u00e9llo"},
      {"RIGHT(\"abc\", -1)", "error: invalid report string range"},
      {"RIGHT(\"abc\", 0.5)", "error: expected whole report value"},
      {"SUBSTR(\"abcdef\", 0, 2)", "text ab"},
      {"SUBSTR(\"abcdef\", 1, 2)", "text ab"},
      {"SUBSTR(\"abcdef\", 3)", "text cdef"},
      {"SUBSTR(\"abcdef\", 6, 9)", "text f"},
      {"SUBSTR(\"abcdef\", 2, 0)", "text "},
      {"SUBSTR(\"abc\", 4, -1)", "text "},
      {"SUBSTR(\"abc\", 4, \"x\")", "text "},
      {"SUBSTR(\"abc\", 2, -1)", "error: invalid report substring length"},
      {"SUBSTR(\"abc\", 2, 1.5)", "error: invalid report substring length"},
      {"SUBSTR(\"abc\", 2, 2000000)", "error: invalid report substring length"},
      {"SUBSTR(\"abc\", -1)", "error: invalid report string range"},
      {"SUBSTR(\"abc\", 1.5)", "error: expected whole report value"},
      {"SUBSTR(\"abc\", -2000000)", "error: report integer outside supported function range"},
      {"REPLICATE(\"ab\", 3)", "text ababab"},
      {"REPLICATE(\"ab\", 0)", "text "},
      {"REPLICATE(\"ab\", n)", "text "},
      {"REPLICATE(\"ab\", -1)", "error: invalid report repeat size"},
      {"REPLICATE(\"ab\", 1.5)", "error: invalid report repeat size"},
      {"REPLICATE(\"ab\", \"2\")", "error: invalid report repeat size"},
      {"REPLICATE(\"ab\", 2000000)", "error: invalid report repeat size"},
      {"REPLICATE(\"\", 4096)", "text "},
      {"REPLICATE(\"\", 4097)", "error: invalid report repeat size"},
      {"LEN(REPLICATE(sixteen, 4096))", "number 65536"},
      {"REPLICATE(seventeen, 4096)", "error: invalid report repeat size"},
      {"REPLICATE(seventeen, 3856)", "error: invalid report repeat size"},
      {"LEN(REPLICATE(seventeen, 3855))", "number 65535"},
      {"STARTS(\"abc\", \"ab\")", "bool Yes"},
      {"STARTS(\"abc\", \"b\")", "bool No"},
      {"STARTS(\"abc\", n)", "bool Yes"},
      {"STARTS(12.5, 12)", "bool Yes"},
      {"ENDS(\"abc\", \"bc\")", "bool Yes"},
      {"ENDS(\"abc\", \"ab\")", "bool No"},
      {"ENDS(\"abc\", \"\")", "bool Yes"},
      {"CONTAINS(\"abc\", \"b\")", "bool Yes"},
      {"CONTAINS(\"abc\", \"B\")", "bool No"},
      {"CONTAINS(n, \"\")", "bool Yes"},
      {"CONTAINS(true, \"es\")", "bool Yes"},
      {"LEGACYRANGE(\"SMITHSON\", \"SMITH\", \"SMYTHE\")", "bool Yes"},
      {"LEGACYRANGE(\"SMA\", \"SMITH\", \"SMYTHE\")", "bool No"},
      {"LEGACYRANGE(\"SMYTHES\", \"SMITH\", \"SMYTHE\")", "bool Yes"},
      {"LEGACYRANGE(\"SMZ\", \"SMITH\", \"SMYTHE\")", "bool No"},
      {"LEGACYRANGE(\"anything\", \"\", \"\")", "bool Yes"},
      {"LEGACYRANGE(n, n, n)", "bool Yes"},
      {"LEGACYRANGE(15, 10, 20)", "bool Yes"},
  });
}

// Null counts as 0, which is why MAX(n, -1) is 0. The first argument is checked before the second,
// so ROUND("a", 9) complains about the text and not about the scale.
TEST_F(BuiltinsTest, Numbers) {
  // Halves round away from zero: 2.345 becomes 2.35 and -2.345 becomes -2.35. Multiplying the
  // rounded value by 100 and comparing it with 235 shows that the value itself changed and not
  // just its display. A result that rounds to zero loses its sign. Scales run from 0 to 8.
  // PERCENTAGE gives N/A for a zero or null divisor, but still refuses a text as the first
  // argument.
  Check({
      {"ABS(-2.5)", "number 2.5"},
      {"ABS(n)", "number 0"},
      {"ABS(\"x\")", "error: expected a number, got text"},
      {"MIN(1, 2)", "number 1"},
      {"MIN(2, 1)", "number 1"},
      {"MAX(1, 2)", "number 2"},
      {"MAX(2, 1)", "number 2"},
      {"MIN(n, -1)", "number -1"},
      {"MAX(n, -1)", "number 0"},
      {"MIN(\"a\", true)", "error: expected a number, got text"},
      {"MAX(1, true)", "error: expected a number, got bool"},
      {"ROUND(2.345, 2)", "number 2.35"},
      {"ROUND(-2.345, 2)", "number -2.35"},
      {"ROUND(2.345, 2) * 100 == 235", "bool Yes"},
      {"ROUND(2.5, 0)", "number 3"},
      {"ROUND(-0.004, 2)", "number 0"},
      {"ROUND(1/3, 8) == 0.33333333", "bool Yes"},
      {"ROUND(7, n)", "number 7"},
      {"ROUND(1, 9)", "error: invalid report rounding scale"},
      {"ROUND(1, -1)", "error: invalid report rounding scale"},
      {"ROUND(1, 1.5)", "error: invalid report rounding scale"},
      {"ROUND(1, \"2\")", "error: invalid report rounding scale"},
      {"ROUND(\"a\", 9)", "error: expected a number, got text"},
      {"FIXED(1234.5, 2)", "text 1234.50"},
      {"FIXED(-0.001, 2)", "text 0.00"},
      {"FIXED(2/3, 0)", "text 1"},
      {"FIXED(n, 1)", "text 0.0"},
      {"FIXED(1/3, 8)", "text 0.33333333"},
      {"FIXED(1, 9)", "error: invalid report format scale"},
      {"FIXED(1, -1)", "error: invalid report format scale"},
      {"FIXED(d, 9)", "error: expected a number, got date"},
      {"PERCENTAGE(1, 8)", "text 12.50%"},
      {"PERCENTAGE(1, 3)", "text 33.33%"},
      {"PERCENTAGE(-1, 3)", "text -33.33%"},
      {"PERCENTAGE(5, 0)", "text N/A"},
      {"PERCENTAGE(5, n)", "text N/A"},
      {"PERCENTAGE(\"a\", 0)", "error: expected a number, got text"},
      {"PERCENTAGE(1, \"b\")", "error: expected a number, got text"},
  });
}

// Null and empty text mean "no date", which has day number 0; that is why DAYS from "" to
// 1970-01-01 is 2440588. ADDDAYS turns a result before year 0 into null, but one after 9999 is an
// error.
TEST_F(BuiltinsTest, Dates) {
  // ADDDAYS checks its day count before it reads the date: "bad" with 1000001 reports the range,
  // and "bad" with 1 reports the date. WEEKDAY gives empty text for null, false, 0 and blanks,
  // whereas true is read by its display text and fails as the date "Yes". For a hand check of
  // weekdays, a day number divisible by 7 is a Monday, such as 2460311 for 2024-01-01.
  Check({
      {"DATE(\"2024-02-29\")", "date 2024-02-29"},
      {"DATE(d)", "date 2024-01-01"},
      {"DATE(n)", "null "},
      {"DATE(\"\")", "null "},
      {"DATE(\"2023-02-29\")", "error: invalid calendar date \"2023-02-29\""},
      {"DATE(\"2024-2-9\")", "error: invalid calendar date \"2024-2-9\""},
      {"DATE(\" 2024-01-01\")", "error: invalid calendar date \" 2024-01-01\""},
      {"DATE(5)", "error: invalid calendar date \"5\""},
      {"DAYS(\"2024-03-01\", \"2024-02-28\")", "number 2"},
      {"DAYS(\"2024-02-28\", \"2024-03-01\")", "number -2"},
      {"DAYS(\"1970-01-01\", \"\")", "number 2440588"},
      {"DAYS(n, n)", "number 0"},
      {"DAYS(\"x\", \"y\")", "error: invalid calendar date \"x\""},
      {"DAYS(d, \"y\")", "error: invalid calendar date \"y\""},
      {"ADDDAYS(\"2024-02-28\", 2)", "date 2024-03-01"},
      {"ADDDAYS(d, -1)", "date 2023-12-31"},
      {"ADDDAYS(d, n)", "date 2024-01-01"},
      {"ADDDAYS(\"9999-12-31\", 1)", "error: calendar date outside four-digit year range"},
      {"ADDDAYS(\"0000-01-01\", -1)", "null "},
      {"ADDDAYS(n, 5)", "null "},
      {"ADDDAYS(\"2024-01-01\", 1000001)",
       "error: report integer outside supported function range"},
      {"ADDDAYS(\"bad\", 1000001)", "error: report integer outside supported function range"},
      {"ADDDAYS(\"bad\", 1.5)", "error: expected whole report value"},
      {"ADDDAYS(\"bad\", 1)", "error: invalid calendar date \"bad\""},
      {"TODAY()", "date 2024-05-06"},
      {"WEEKDAY(\"2024-01-01\")", "text Monday"},
      {"WEEKDAY(d)", "text Monday"},
      {"WEEKDAY(\"2024-03-02\")", "text Saturday"},
      {"WEEKDAY(\"1970-01-01\")", "text Thursday"},
      {"WEEKDAY(\"0000-01-01\")", "text Saturday"},
      {"WEEKDAY(\"9999-12-31\")", "text Friday"},
      {"WEEKDAY(ADDDAYS(d, 6))", "text Sunday"},
      {"WEEKDAY(n)", "text "},
      {"WEEKDAY(false)", "text "},
      {"WEEKDAY(0)", "text "},
      {"WEEKDAY(\"  \")", "text "},
      {"WEEKDAY(\"2024-02-30\")", "error: invalid calendar date \"2024-02-30\""},
      {"WEEKDAY(true)", "error: invalid calendar date \"Yes\""},
  });

  // The business date is passed on as it is, and may be missing.
  Context context;
  EXPECT_EQ(outcome("TODAY()", context), "null ");
  // No calendar check is applied to this string, so whoever fills the context answers for its
  // form.
  context.today = "whenever";
  EXPECT_EQ(outcome("TODAY()", context), "date whenever");
}

TEST_F(BuiltinsTest, Summaries) {
  // Names of totals match without regard to case, but the error quotes the name as the expression
  // gave it. Null is looked up as the empty name.
  Check(
      {
          {"TOTAL(\"amount\")", "number 3.5"},
          {"TOTAL(\"Amount\") * 2", "number 7"},
          {"TOTAL(\"price\")", "error: unknown report total \"price\""},
          {"TOTAL(n)", "error: unknown report total \"\""},
          {"COUNT()", "number 3"},
      },
      summary_);
  // The same calls on a plain row fail for a different reason: the context has no totals or count
  // at all.
  Check({
      {"TOTAL(\"amount\")", "error: total is available only in report summaries"},
      {"COUNT()", "error: count is available only in report summaries"},
  });
  // Totals that are present but empty still make this a summary, so the error changes from
  // "available only in report summaries" to an unknown name.
  Context empty = row_;
  empty.totals.emplace();
  empty.count = 5;
  Check({{"COUNT()", "number 5"}, {"TOTAL(\"amount\")", "error: unknown report total \"amount\""}},
        empty);
}

// Here the values are already evaluated and the name may come in any case; errors show it in upper
// case.
TEST_F(BuiltinsTest, CallBuiltin) {
  const Value abc = Text("abc");
  const Value two = Integer(2);
  EXPECT_EQ(describe(CallBuiltin("left", std::vector{abc, two}, row_)), "text ab");
  EXPECT_EQ(describe(CallBuiltin("Count", {}, summary_)), "number 3");
  EXPECT_EQ(describe(CallBuiltin("LEFT", std::vector{abc}, row_)),
            "error: LEFT requires 2\u20132 arguments");
  // IIF is listed among the built-ins but has no function to call, because the evaluator must
  // choose a branch before evaluating it. Called by name with ready values, it is refused like an
  // unknown function.
  EXPECT_EQ(describe(CallBuiltin("iif", std::vector{Boolean(true), abc, two}, row_)),
            "error: unsupported report function IIF");
  EXPECT_EQ(describe(CallBuiltin("foo", {}, row_)), "error: unsupported report function FOO");
}

}  // namespace
}  // namespace tessaly::expression
