/*
 * Parses expressions and evaluates them against a small row, comparing kind and display text, or
 * the error, with tables. The cases fix how operands are read, how operators treat null and mixed
 * kinds, and which parts of an expression are evaluated at all. Two further tests cover a Program
 * that was not parsed from any text and one Program shared by several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tessaly/expression/program.h"

namespace tessaly::expression {
namespace {

// "kind display" of the value an expression gives, or "error: message".
std::string outcome(std::string_view text, const Context& context) {
  auto program = Parse(text);
  if (!program) return "parse error: " + program.error().message();
  auto value = program->Evaluate(context);
  if (!value) return "error: " + value.error().message();
  return std::string(KindName(value->Kind())) + " " + value->String();
}

// One row with a field of each kind, and without totals, count or date.
class EvaluateTest : public ::testing::Test {
 protected:
  EvaluateTest() {
    // Keys are upper case because names are looked up that way; C.BALANCE is a single key
    // containing the dot, not a nested row.
    context_.row = {
        {"AMOUNT", Integer(12)},   {"N", Value()},         {"T", Text("abc")},
        {"D", Date("2024-01-31")}, {"YES", Boolean(true)}, {"C.BALANCE", Numeric("-2.5").value()},
    };
  }

  std::string Outcome(std::string_view text) const { return outcome(text, context_); }

  Context context_;
};

// Field names ignore case, but true and false do not: TRUE is looked up as a field and fails. An
// unknown plain name is reported as it was written, while an unknown dotted one gives a message
// without the name.
TEST_F(EvaluateTest, Operands) {
  // A leading zero does not mean octal, so 017 is 17. The hexadecimal 0x1.8p1 is 1.5 * 2 = 3.
  // Backquoted text keeps its backslashes. An oversized literal still parses, so it does no harm
  // in a branch of IIF that is not taken.
  struct Case {
    std::string_view text, outcome;
  } cases[] = {
      {"amount", "number 12"},
      {"Amount", "number 12"},
      {"c.balance", "number -2.5"},
      {"C.Balance", "number -2.5"},
      {"n", "null "},
      {"d", "date 2024-01-31"},
      {"true", "bool Yes"},
      {"false", "bool No"},
      {"\"a\\tb\"", "text a\tb"},
      {"`a\\tb`", "text a\\tb"},
      {"2.50", "number 2.5"},
      {"017", "number 17"},
      {"0x10", "number 16"},
      {"0x1.8p1", "number 3"},
      {"(((amount)))", "number 12"},
      {"price", "error: unknown report field price"},
      {"Price", "error: unknown report field Price"},
      {"c.price", "error: unknown report field path"},
      {"TRUE", "error: unknown report field TRUE"},
      // A literal beyond the size bound fails when it is evaluated.
      {"1e100000", "error: invalid exact number \"1e100000\""},
      {"IIF(true, 1, 1e100000)", "number 1"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

// Arithmetic is on exact fractions, so three thirds equal 1. Null acts as 0, false or empty text
// according to the other operand. Plus joins only two texts; a text with null is an error.
// Comparisons chain from the left, so 1 < 2 < 3 compares a bool with 3 and fails.
TEST_F(EvaluateTest, Operators) {
  // The logical operators skip a right side that cannot change the answer, which lets "n &&
  // missing" succeed although the field is unknown. IIF checks its argument count before
  // evaluating anything, so IIF(missing) reports the count; LEFT evaluates its arguments from left
  // to right first, so LEFT(1 / 0) reports the division.
  struct Case {
    std::string_view text, outcome;
  } cases[] = {
      {"1/3 + 1/3 + 1/3", "number 1"},
      {"1/3 + 1/3 + 1/3 == 1", "bool Yes"},
      {"0.1 + 0.2 == 0.3", "bool Yes"},
      {"amount * 1.5 - 3", "number 15"},
      {"-amount / 8", "number -1.5"},
      {"2 * 3 + 4 * 5", "number 26"},
      {"2 - 3 - 4", "number -5"},
      {"24 / 4 / 2", "number 3"},
      {"10 / 0", "error: division by zero in report"},
      {"10 / n", "error: division by zero in report"},
      {"n + 5", "number 5"},
      {"n * 5", "number 0"},
      {"\"ab\" + \"cd\"", "text abcd"},
      {"t + n", "error: expected a number, got text"},
      {"n + t", "error: expected a number, got text"},
      {"d + \"x\"", "error: expected a number, got date"},
      {"yes + 1", "error: expected a number, got bool"},
      {"- -5", "number 5"},
      {"-n", "number 0"},
      {"+n", "number 0"},
      {"+t", "error: expected a number, got text"},
      {"-t", "error: expected a number, got text"},
      {"!n", "bool Yes"},
      {"!!yes", "bool Yes"},
      {"!amount", "error: expected a logical condition, got number"},
      {"1e99999 * 10", "error: report number too large"},
      {"1e99999 * 2 > 0", "bool Yes"},
      // Comparisons, chained left to right.
      {"amount > 10", "bool Yes"},
      {"amount <= 11", "bool No"},
      {"n == 0", "bool Yes"},
      {"n == \"\"", "bool Yes"},
      {"t != \"abc\"", "bool No"},
      {"\"abc\" < \"abd\"", "bool Yes"},
      {"\"a\" >= \"B\"", "bool Yes"},
      {"d < \"2024-02-01\"", "bool Yes"},
      {"yes > n", "bool Yes"},
      {"t == 1", "error: expected a number, got text"},
      {"t == yes", "error: expected a logical condition, got text"},
      {"1 < 2 < 3", "error: expected a number, got bool"},
      {"(1 < 2) == true", "bool Yes"},
      // Logical operators.
      {"yes && amount > 1", "bool Yes"},
      {"n && missing", "bool No"},
      {"false && 1 / 0", "bool No"},
      {"true || missing", "bool Yes"},
      {"false || yes", "bool Yes"},
      {"false || n", "bool No"},
      {"false || missing", "error: unknown report field missing"},
      {"true && amount", "error: expected a logical condition, got number"},
      {"amount || true", "error: expected a logical condition, got number"},
      {"false || true && false", "bool No"},
      // IIF evaluates only the branch it takes.
      {"IIF(true, 1, 1 / 0)", "number 1"},
      {"iif(false, missing, \"b\")", "text b"},
      {"IIF(n, 1, 2)", "number 2"},
      {"IIF(yes, d, 2)", "date 2024-01-31"},
      {"IIF(1, 2, 3)", "error: expected a logical condition, got number"},
      {"IIF(A)", "error: iif requires three arguments"},
      {"IIF(true, 1, 2, 3)", "error: iif requires three arguments"},
      {"IIF(missing)", "error: iif requires three arguments"},
      // Arguments are evaluated before their count is checked.
      {"LEFT(1 / 0)", "error: division by zero in report"},
      {"LEFT(missing, 1 / 0)", "error: unknown report field missing"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.text), c.outcome) << c.text;
}

TEST(ProgramTest, ZeroProgram) {
  // A default-constructed Program reports an error when evaluated.
  EXPECT_EQ(Program().Evaluate({}).error().message(), "uncompiled expression");
}

TEST(ProgramTest, OneProgramManyRowsAndThreads) {
  auto program = Parse("IIF(qty > 0, price * qty, 0)");
  ASSERT_TRUE(program.has_value());
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector does not reallocate while they write to it.
  std::vector<std::string> results(8);
  for (int i = 0; i < 8; ++i) {
    // The index is captured by value because the loop goes on changing it. Each thread has its own
    // context and writes only its own slot, which leaves the program as the one object they all
    // evaluate.
    threads.emplace_back([&, i] {
      Context context;
      context.row = {{"QTY", Integer(i)}, {"PRICE", Numeric("1.25").value()}};
      for (int round = 0; round < 100; ++round) {
        auto value = program->Evaluate(context);
        results[i] = value ? value->String() : value.error().message();
      }
    });
  }
  // All threads must finish before the results are read.
  for (auto& t : threads) t.join();
  // Each slot holds the value of the last round: quantity 0 takes the other branch of IIF, and 3 *
  // 1.25 = 3.75.
  EXPECT_EQ(results[0], "0");
  EXPECT_EQ(results[3], "3.75");
  EXPECT_EQ(results[7], "8.75");
}

}  // namespace
}  // namespace tessaly::expression
