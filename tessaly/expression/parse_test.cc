/*
 * Checks which expression texts Parse takes, the message it gives for the others, and the field
 * and function names it records. Most cases sit in tables that a loop feeds to Parse, and sum and
 * repeat build the long texts that lie on either side of a limit. Those sizes assume 4096 bytes of
 * text, 1024 nodes and 1024 bytes for a literal, so a changed limit needs changed cases. One test
 * also evaluates deeply nested programs, to cover the steps after parsing.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tessaly/expression/program.h"

namespace tessaly::expression {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;

// n literals joined by "+".
std::string sum(int n) {
  // The first literal has no operator before it, so n literals bring n - 1 operators: sum(512) has
  // 512 + 511 = 1023 nodes, and sum(513) has 1025.
  std::string text = "1";
  for (int i = 1; i < n; ++i) text += "+1";
  return text;
}

std::string repeat(std::string_view part, int n) {
  std::string text;
  for (int i = 0; i < n; ++i) text += part;
  return text;
}

// Cases at a limit go just past it: "A" and 4096 spaces make 4097 bytes, and 1023 letters with two
// quotes make a literal of 1025. A syntax error anywhere outranks the other refusals of a
// construct, as "A.(int) + type" shows, because the tree must be complete before it is walked.
TEST(ParseTest, Refusals) {
  // Serves both as the prefix to look for and as the mark in the table for cases whose exact
  // message does not matter.
  constexpr std::string_view kSyntax = "report expression: ";
  struct Case {
    // Owns its bytes, as many texts are built at run time, and one holds a NUL at which a plain C
    // string would be cut.
    std::string text;
    std::string_view error;  // kSyntax: any syntax error
  } cases[] = {
      // Length of the text.
      {"", "invalid report expression length"},
      {"A" + std::string(4096, ' '), "invalid report expression length"},
      // Node budget: 513 literals and 512 operators are 1025 nodes.
      {sum(513), "report expression is too complex"},
      {"-" + sum(512) + "+1", "report expression is too complex"},
      {repeat("(", 1100) + "1" + repeat(")", 1100), "report expression is too complex"},
      {repeat("!", 2000) + "A", "report expression is too complex"},
      {repeat("f(", 1100) + "1" + repeat(")", 1100), "report expression is too complex"},
      // Literals.
      {"\"" + std::string(1023, 'a') + "\"", "report literal too long"},
      {std::string(1025, '1'), "report literal too long"},
      {"`" + std::string(1023, 'a') + "`", "report literal too long"},
      {"2i", "unsupported report literal"},
      {"'a'", "unsupported report literal"},
      {"'" + std::string(1100, 'a') + "'", kSyntax},
      // Operators parsed and refused.
      {"A % 2", "unsupported report operator"},
      {"A | 2", "unsupported report operator"},
      {"A ^ 2", "unsupported report operator"},
      {"A << 2", "unsupported report operator"},
      {"A >> 2", "unsupported report operator"},
      {"A & 2", "unsupported report operator"},
      {"A &^ 2", "unsupported report operator"},
      {"^A", "unsupported report unary operator"},
      {"&A", "unsupported report unary operator"},
      {"~A", "unsupported report unary operator"},
      {"<-A", "unsupported report unary operator"},
      // Paths.
      {"a.b.c", "invalid report field path"},
      {"(a).b", "invalid report field path"},
      {"LEFT(a, 1).b", "invalid report field path"},
      // Calls.
      {"FOO(1)", "unsupported report function"},
      {"a.b(1)", "unsupported report function"},
      {"LEFT(x...)", "unsupported report function"},
      {"LEFT(x, y...,)", "unsupported report function"},
      {"LEFT(x, 1...)", kSyntax},  // "1." and then ".."
      {"(LEFT)(x, 1)", "unsupported report function"},
      {"a.LEFT(x, 1)", "unsupported report function"},
      // Other constructs.
      {"A[1]", "unsupported report expression construct"},
      {"A[1, 2]", "unsupported report expression construct"},
      {"A[1:2]", "unsupported report expression construct"},
      {"A[:]", "unsupported report expression construct"},
      {"A[1:2:3]", "unsupported report expression construct"},
      {"A.(T)", "unsupported report expression construct"},
      {"A.(type)", "unsupported report expression construct"},
      {"*A", "unsupported report expression construct"},
      {"T{1, 2}", "unsupported report expression construct"},
      {"p.T{k: {1}}", "unsupported report expression construct"},
      // The first refusal in the walk wins: left before right.
      {"A % 2 + FOO(1)", "unsupported report operator"},
      {"FOO(1) + A % 2", "unsupported report function"},
      {"LEFT(A[1], 'a')", "unsupported report expression construct"},
      // Syntax errors.
      {"A+", kSyntax},
      {"A B", kSyntax},
      {"A;", kSyntax},
      {"(A", kSyntax},
      {"A)", kSyntax},
      {"--A", kSyntax},
      {"A++", kSyntax},
      {"A = 1", kSyntax},
      {"A += 1", kSyntax},
      {"A[]", kSyntax},
      {"A[1::3]", kSyntax},
      {"A.", kSyntax},
      {"LEFT(A\n, 2)", kSyntax},
      {"A\n+ B", kSyntax},
      {"(A\n+ B)", kSyntax},
      {"A\n\nB", kSyntax},
      {"A /* one\ntwo */ + B", kSyntax},
      {"A // note\n+ B", kSyntax},
      {"f(x)\n.y", kSyntax},
      {"A /* open", kSyntax},
      // Reserved words, in lower case only.
      {"func", kSyntax},
      {"map", kSyntax},
      {"if + 1", kSyntax},
      {"A.(int) + type", kSyntax},
      {"x.return", kSyntax},
      // Characters.
      {"A + \xff", kSyntax},
      {std::string("A + \0", 5), kSyntax},
      {"A + \xEF\xBB\xBF", kSyntax},
      {"\"\xEF\xBB\xBF\"", kSyntax},
      {"A # B", kSyntax},
      {"\xD9\xA1", kSyntax},  // a digit of another script cannot start a name
      // Numbers.
      {"08", kSyntax},
      {"0779", kSyntax},
      {"0x", kSyntax},
      {"0b12", kSyntax},
      {"0o8", kSyntax},
      {"0b1.1", kSyntax},
      {"0x1.8", kSyntax},
      {"1p3", kSyntax},
      {"0b1e3", kSyntax},
      {"1e", kSyntax},
      {"1e+", kSyntax},
      {"1__0", kSyntax},
      {"1_", kSyntax},
      {"1_.5", kSyntax},
      {"0_x1", kSyntax},
      // Texts.
      {"\"abc", kSyntax},
      {"\"a\nb\"", kSyntax},
      {R"("\q")", kSyntax},
      {R"("\'")", kSyntax},
      {R"("\400")", kSyntax},
      {R"("\12")", kSyntax},
      {R"("\xg0")", kSyntax},
      {R"("\uD800")", kSyntax},
      {R"("\U00110000")", kSyntax},
      {"`abc", kSyntax},
      {"''", kSyntax},
      {"'ab'", kSyntax},
  };
  for (const auto& c : cases) {
    auto program = Parse(c.text);
    // Keeps a failure report readable when the text is thousands of bytes long.
    const std::string shown = c.text.substr(0, 60);
    // Has to stop the test, since the lines below read error(), which a successful result does not
    // have.
    ASSERT_FALSE(program.has_value()) << shown;
    // Compares contents, so a case is loose only when its expected text is the bare prefix; every
    // other message must match in full.
    if (c.error == kSyntax) {
      EXPECT_THAT(program.error().message(), StartsWith(kSyntax)) << shown;
    } else {
      EXPECT_EQ(program.error().message(), c.error) << shown;
    }
  }
}

// Parsing alone is tested, not evaluation: "IIF(A)" passes here with a single argument. The byte
// order mark stands in a string literal apart from the "A", because a hexadecimal escape takes
// every hexadecimal digit after it and would swallow the letter.
TEST(ParseTest, Accepted) {
  for (const std::string& text : std::vector<std::string>{
           // At the limits.
           "A" + std::string(4095, ' '),
           sum(512),                                   // 1023 nodes
           "-" + sum(512),                             // 1024 nodes
           repeat("(", 511) + "1" + repeat(")", 511),  // 512 nodes
           "\"" + std::string(1022, 'a') + "\"",       // 1024 bytes
           "`" + std::string(1022, 'a') + "`",
           std::string(1024, '1'),
           // Line breaks after an operator, "(" or ",", and at the end.
           "A +\nB",
           "LEFT(A,\n2)",
           "LEFT(\nA, 2)",
           "A\n",
           "A\n\n",
           "A // note\n",
           "A // note",
           "A /* one\ntwo */",
           "A /* note */ + B",
           "A + /* one\ntwo */ B",
           "A &&\n!B",
           // Other spellings.
           "LEFT(A, 2,)",
           "IIF(A)",
           "len(x)",
           "- -A",
           "!!A",
           "+-A",
           "TYPE + Map + nil + int + len + _",
           "\xEF\xBB\xBF"
           "A",
           "größe + Ω1 + a\xD9\xA1",
           "`line\r\nbreak`",
           R"("\a\b\f\n\r\t\v\\\"\101\x41\u00e9\U0001F600\000\377")",
           "0x1e + 0x1.8p1 + 1e3 + 2.5E-2 + .5 + 12. + 0X_1F + 0o17 + 0b1 + 0_7 + 08.5 + 09e1 + "
           "1_000",
       }) {
    auto program = Parse(text);
    // The streamed part runs only when the check fails, so error() is not called on a good
    // program. The loop then goes on to the remaining texts.
    EXPECT_TRUE(program.has_value()) << text.substr(0, 60) << ": " << program.error().message();
  }
}

// 1023 brackets around a literal make 1024 nodes, and 341 levels of "1+(" make 3 * 341 + 1, again
// 1024. The ABS case is held by the text length instead: 818 levels take 818 * 5 + 2 = 4092 bytes,
// and one more would pass 4096.
TEST(ParseTest, DeepestNestingCompilesAndEvaluates) {
  // Trees as deep as the node budget allows, of each shape that nests.
  struct Case {
    // The minus signs are written with a space between them, because "--" would be read as one
    // operator and refused.
    std::string text;
    // Odd counts make the results telling: 1023 negations turn true into "No" and 1 into "-1". In
    // the sum, 341 ones are added to the innermost 1, giving 342.
    std::string_view display;
  } cases[] = {
      {repeat("(", 1023) + "1" + repeat(")", 1023), "1"},
      {repeat("!", 1023) + "true", "No"},
      {repeat("- ", 1023) + "1", "-1"},
      {repeat("ABS(", 818) + "-1" + repeat(")", 818), "1"},
      {repeat("IIF(true,", 340) + "1" + repeat(",0)", 340), "1"},
      {repeat("1+(", 341) + "1" + repeat(")", 341), "342"},
  };
  for (const auto& c : cases) {
    auto program = Parse(c.text);
    ASSERT_TRUE(program.has_value()) << c.text.substr(0, 20) << ": " << program.error().message();
    // No fields are supplied, and none are needed: the texts hold only literals, functions and the
    // constant true.
    auto value = program->Evaluate({});
    ASSERT_TRUE(value.has_value()) << c.text.substr(0, 20) << ": " << value.error().message();
    EXPECT_EQ(value->String(), c.display) << c.text.substr(0, 20);
  }
}

TEST(ParseTest, SyntaxErrorsGiveThePlace) {
  // The place is one past the last byte. No line end follows an operator, so the message names the
  // end of the expression and not a newline.
  EXPECT_EQ(Parse("A+").error().message(),
            "report expression: 1:3: expected operand, found end of expression");
  EXPECT_EQ(Parse("A\n+ B").error().message(),
            "report expression: 2:1: expected end of expression, found '+'");
  // The place is the offending digit, not the start of its number: the newline is at offset 7 and
  // the 8 at offset 11, hence column 4.
  EXPECT_EQ(Parse("LEFT(A,\n  08)").error().message(),
            "report expression: 2:4: invalid digit '8' in number");
}

// Names are folded to upper case, listed once and sorted, whatever their spelling and order in the
// text.
TEST(ParseTest, RecordsFieldsAndFunctions) {
  auto program = Parse("a.b + A.B + c");
  ASSERT_TRUE(program.has_value());
  // "a.b" and "A.B" are the same field after folding, so three references leave two names.
  EXPECT_THAT(program->Fields(), ElementsAre("A.B", "C"));
  EXPECT_TRUE(program->Functions().empty());

  program = Parse("iif(x, Left(y, 2), z)");
  ASSERT_TRUE(program.has_value());
  EXPECT_THAT(program->Functions(), ElementsAre("IIF", "LEFT"));
  EXPECT_THAT(program->Fields(), ElementsAre("X", "Y", "Z"));

  program = Parse("true || false || TRUE || False");
  ASSERT_TRUE(program.has_value());
  // Only the lower-case words are constants; "TRUE" and "False" are taken as field names.
  EXPECT_THAT(program->Fields(), ElementsAre("FALSE", "TRUE"));

  program = Parse("len(größe) + today() + TOTAL(\"x\") + count()");
  ASSERT_TRUE(program.has_value());
  // The functions come out sorted, not in the order of their calls, and the string given to TOTAL
  // adds no field.
  EXPECT_THAT(program->Functions(), ElementsAre("COUNT", "LEN", "TODAY", "TOTAL"));
  EXPECT_THAT(program->Fields(), ElementsAre("GRÖßE"));  // ß has no simple upper case

  // Byte order: "Z" sorts before "a", and both before non-ASCII names.
  program = Parse("é + a + Z");
  ASSERT_TRUE(program.has_value());
  // Sorting sees the folded names, so the field written "a" is listed as "A", ahead of "Z".
  EXPECT_THAT(program->Fields(), ElementsAre("A", "Z", "É"));
}

}  // namespace
}  // namespace tessaly::expression
