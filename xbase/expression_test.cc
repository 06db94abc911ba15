/*
 * Runs expression texts through compilation and evaluation and compares the results, then checks
 * the number formatting beneath them. A fixture builds a table of one record and one array
 * variable, so that fields, variables and functions are looked up as in real use. Each result is
 * reduced to a type letter and a text, which lets one table of cases cover every type. The fold
 * test compiles pairs of expressions and asks how they relate without evaluating them. The last
 * two tests call Round, Str and Val directly.
 */
#include "xbase/expression.h"

#include <gtest/gtest.h>

#include <sstream>

#include "xbase/functions.h"
#include "xbase/session.h"
#include "xbase/test_util.h"

namespace xbase {
namespace {

using testing::Hex;
using testing::ReadBytes;
using testing::TempDir;
using testing::TestData;
using testing::Texts;

// The result as vectors.tsv writes it: its type letter and its value.
std::pair<std::string, std::string> shown(const Result<Value>& result) {
  // A failure shows as type E with the runtime's description, or with the whole message when the
  // error carries no RuntimeError.
  if (!result) {
    const RuntimeError* error = result.error().As<RuntimeError>();
    return {"E", error != nullptr ? error->description : result.error().message()};
  }
  const Value& value = *result;
  switch (value.type()) {
    case Value::Type::kCharacter:
      // Hex keeps trailing blanks and bytes beyond ASCII visible in a mismatch.
      return {"C", Hex(value.bytes())};
    case Value::Type::kNumeric:
      // Width 40 with 12 decimals leaves 27 places for the sign and the whole digits. The padding
      // is trimmed, so 15 shows as 15.000000000000.
      return {"N", std::string(TrimLeft(Str(value.numeric(), 40, 12)))};
    case Value::Type::kDate:
      return {"D", DateToText(value.date())};
    case Value::Type::kLogical:
      return {"L", value.logical() ? "T" : "F"};
    default:
      // The remaining types have no text to compare, so the letter alone stands for them.
      return {std::string(1, value.TypeLetter()), ""};
  }
}

// A session at the one record of vectors.tsv, in a table of its own.
class VectorRecord : public ::testing::Test {
 protected:
  void SetUp() override {
    // The order here fixes the positions that the puts below use. T is 5 wide so that 12:00 fills
    // it exactly and brings no padding into the joined and reversed texts tested later.
    const std::vector<Field> fields = {
        {"NAME", 'C', 10, 0, 0}, {"EMPTYC", 'C', 6, 0, 0}, {"AMT", 'N', 9, 2, 0},
        {"NEG", 'N', 7, 0, 0},   {"ZERO", 'N', 5, 1, 0},   {"D", 'D', 8, 0, 0},
        {"ED", 'D', 8, 0, 0},    {"YES", 'L', 1, 0, 0},    {"NO", 'L', 1, 0, 0},
        {"T", 'C', 5, 0, 0},
    };
    std::string path = dir_.File("VECTORS.DBF");
    ASSERT_TRUE(session_.Create(path, fields));
    // Opened for exclusive use, since the append and the puts below take no record lock.
    ASSERT_TRUE(session_.UseArea(path, "V", OpenOptions{.shared = false}));
    WorkArea& area = *session_.Current();
    ASSERT_TRUE(area.Append());
    const Value values[] = {
        Value::Character("Ab\xE9z"), Value::Character(""), Value::Numeric(1234.5),
        Value::Numeric(-42),         Value::Numeric(0),    Value::OfDate(DateFromCivil(2024, 3, 5)),
        Value::OfDate(Date{}),       Value::Logical(true), Value::Logical(false),
        Value::Character("12:00"),
    };
    // Field positions count from 1 and the array from 0, hence the shift. The values must stay in
    // the order of the fields.
    for (int pos = 1; pos <= 10; ++pos) ASSERT_TRUE(area.FieldPut(pos, values[pos - 1]));
    ASSERT_TRUE(area.Flush());
    // The record's T, 12:00, is the third element, so ASCAN(TIME_GROUP, T) gives 3.
    session_.variables().Set("TIME_GROUP", Texts({"08:00", "10:00", "12:00", "13:00", "15:00"}));
  }

  // A compile error and an evaluation error come back the same way, so a case need not say at
  // which stage it fails.
  Result<Value> eval(std::string_view text) {
    TY_ASSIGN_OR_RETURN(Expression expression, session_.Compile(text));
    return session_.Eval(expression);
  }

  // Members are destroyed in reverse order, so the session goes before the directory that holds
  // its table.
  TempDir dir_;
  Session session_;
};

TEST_F(VectorRecord, EveryVectorOfTheRuntime) {
  std::istringstream lines(ReadBytes(TestData("vectors.tsv")));
  std::string line;
  std::getline(lines, line);  // column names
  int checked = 0;
  while (std::getline(lines, line)) {
    std::size_t first = line.find('\t');
    std::size_t second = line.find('\t', first + 1);
    // One check covers both tabs: without a first tab, first + 1 wraps to 0 and the second search
    // finds nothing either.
    ASSERT_NE(second, std::string::npos) << line;
    std::string text = line.substr(0, first);
    std::string type = line.substr(first + 1, second - first - 1);
    // This may be empty, as for a result that is an empty text.
    std::string value = line.substr(second + 1);
    auto [got_type, got_value] = shown(eval(text));
    EXPECT_EQ(got_type, type) << text;
    EXPECT_EQ(got_value, value) << text;
    ++checked;
  }
  // Guards against a truncated or empty vector file, which would otherwise pass without comparing
  // anything.
  EXPECT_EQ(checked, 119);
}

TEST_F(VectorRecord, FailuresNameWhatFailed) {
  struct Case {
    std::string text;
    std::string description;
    std::string operation;
  };
  // Syntax errors report "&" as their operation; the other failures name the variable, function or
  // operator concerned. IF with two arguments is a syntax error because IF is built into the
  // grammar, while a registered function with wrong arguments fails only when it is called.
  const Case cases[] = {
      {"LEFT(NAME,", "Syntax error", "&"},
      {"'open", "Syntax error", "&"},
      {"NAME +", "Syntax error", "&"},
      {"(AMT", "Syntax error", "&"},
      {"AMT AMT", "Syntax error", "&"},
      {"IF(YES, 1)", "Syntax error", "&"},
      {".X.", "Syntax error", "&"},
      {"NOSUCH + 1", "Variable does not exist", "NOSUCH"},
      {"SUBS(NAME, 1)", "Undefined function", "SUBS"},  // no abbreviated names
      {"NEG % 0", "Zero divisor", "%"},
      {"-NAME", "Argument error", "-"},
      {".NOT. AMT", "Argument error", ".NOT."},
      {"D < 1", "Argument error", "<"},
      {"IF(AMT, 1, 2)", "Argument error", "IF"},
      {"STR('x')", "Argument error", "STR"},
      {"DTOS(NAME)", "Argument error", "DTOS"},
      {"RECNO(1)", "Argument error", "RECNO"},
  };
  for (const Case& c : cases) {
    Result<Value> result = eval(c.text);
    ASSERT_FALSE(result) << c.text;
    EXPECT_TRUE(result.error().Is(ErrExpression)) << c.text;
    const RuntimeError* error = result.error().As<RuntimeError>();
    ASSERT_NE(error, nullptr) << c.text;
    EXPECT_EQ(error->description, c.description) << c.text;
    EXPECT_EQ(error->operation, c.operation) << c.text;
  }
  // Texts built to exhaust the stack or the memory fail instead.
  const std::string hostile[] = {
      std::string(100000, '(') + "1" + std::string(100000, ')'),
      std::string(100000, '-') + "1",
      std::string(100000, '!') + "YES",
      "1" +
          [] {
            // This chain nests no parentheses and no signs, so it shows that length alone is
            // bounded too.
            std::string chain;
            for (int i = 0; i < 50000; ++i) chain += "+1";
            return chain;
          }(),
  };
  for (const std::string& text : hostile) {
    Result<Value> result = eval(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().As<RuntimeError>()->description, "Syntax error");
  }
  // A width over the limit is refused, while decimals that cannot fit an allowed width fill that
  // width with asterisks.
  EXPECT_EQ(eval("STR(1, 1000000000)").error().As<RuntimeError>()->description, "Argument error");
  EXPECT_EQ(eval("STR(1, 10, 1000000000)").value().bytes(), std::string(10, '*'));
  // Places far beyond a double's range leave the number alone when positive and give 0 when
  // negative.
  EXPECT_EQ(eval("ROUND(1.5, 1000000000)").value().numeric(), 1.5);
  EXPECT_EQ(eval("ROUND(1.5, -1000000000)").value().numeric(), 0);

  // Offset 10 is the end of the text, where an argument was still expected.
  EXPECT_EQ(eval("LEFT(NAME,").error().message(),
            "compile \"LEFT(NAME,\" at offset 10: xbase: expression failed: Syntax error &");
}

TEST_F(VectorRecord, BranchesAndJunctionsEvaluateOnlyWhatDecides) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Evaluating 1/0 would fail, so a value here proves that the branch or operand was skipped.
  // Texts are shown in hex: 79 is y. The key built from D and T is 20240305 followed by 3, the
  // place of 12:00 in TIME_GROUP.
  const Case cases[] = {
      {"IF(YES, 'y', 1/0)", "79"},
      {"IIF(NO, 1/0, 'n')", "6E"},
      {"NO .AND. 1/0 = 1", "F"},
      {"YES .OR. 1/0 = 1", "T"},
      {"!NO .AND. NO .OR. YES", "T"},  // (.NOT. NO .AND. NO) .OR. YES
      {".not. 1 = 2", "T"},            // .NOT. binds looser than =
      {"2 + 3 * 4 - -1", "15.000000000000"},
      {"(2 + 3) * 4", "20.000000000000"},
      {"'a' + 'b' = 'ab' .and. 'ab' # 'b'", "T"},
      {"dtos(d) + str(ascan(time_group, t), 1)", "323032343033303533"},
      {"DTOS(D + 99999999999)", "2020202020202020"},  // beyond every date: empty
      {"DTOS(D - 700000)", "3031303730383233"},
      {"DTOS(D - 800000)", "2020202020202020"},
  };
  // Comparing the value alone is enough, because a failure would show its description instead.
  for (const Case& c : cases) EXPECT_EQ(shown(eval(c.text)).second, c.shown) << c.text;
}

TEST_F(VectorRecord, PowerInBothSpellings) {
  struct Case {
    std::string text;
    std::string shown;
  };
  // Grouping decides these values: 2 ^ 3 ^ 2 is (2 ^ 3) ^ 2 = 64 and not 2 ^ 9 = 512. STR(2 ^ 10)
  // is 13 bytes: ten whole positions, the point and two decimals.
  const Case cases[] = {
      {"2 ^ 10", "1024.000000000000"},
      {"2 ** 0.5", "1.414213562373"},
      {"-2 ^ 2", "4.000000000000"},      // the sign binds tighter
      {"2 ^ 3 ^ 2", "64.000000000000"},  // left to right
      {"2 * 3 ^ 2", "18.000000000000"},  // tighter than a product
      {"2**-1 + AMT", "1235.000000000000"},
      {"STR(2 ^ 10)", "202020202020313032342E3030"},  // two decimals, as a quotient
  };
  for (const Case& c : cases) EXPECT_EQ(shown(eval(c.text)).second, c.shown) << c.text;
  for (const std::string text : {"'a' ^ 2", "2 ** D"}) {
    const Result<Value> result = eval(text);
    ASSERT_FALSE(result) << text;
    EXPECT_EQ(result.error().As<RuntimeError>()->description, "Argument error") << text;
    // Both spellings report the same operator, so ** never appears as the operation.
    EXPECT_EQ(result.error().As<RuntimeError>()->operation, "^") << text;
  }
  EXPECT_FALSE(eval("2 ^^ 2"));
  EXPECT_FALSE(eval("2 *** 2"));
}

TEST_F(VectorRecord, FunctionsRegisteredByNameInAnyCase) {
  Functions functions = Functions::Standard();
  // Registered, called and reported in different cases on purpose: the lookup ignores case and the
  // error names the function in upper case.
  functions.Register("Smart_Street", [](const Call& call) -> Result<Value> {
    if (call.args.size() != 1 || !call.args[0].IsCharacter()) {
      return std::unexpected(ArgumentError(call));
    }
    std::string text = call.args[0].bytes();
    std::reverse(text.begin(), text.end());
    return Value::Character(text);
  });
  Result<Expression> expression =
      Expression::Compile("SMART_street(T) + smart_street('ab')", functions);
  ASSERT_TRUE(expression) << expression.error().message();
  Result<Value> value = session_.Eval(*expression);
  ASSERT_TRUE(value) << value.error().message();
  // Each call reverses its own argument before the join: 12:00 gives 00:21 and ab gives ba.
  EXPECT_EQ(value->bytes(), "00:21ba");
  // The text is kept as it was written, not normalised to upper case.
  EXPECT_EQ(expression->text(), "SMART_street(T) + smart_street('ab')");

  // Compilation resolves the name but does not check argument types, so this compiles and fails
  // only in Eval.
  Result<Expression> wrong = Expression::Compile("SMART_STREET(1)", functions);
  ASSERT_TRUE(wrong);
  EXPECT_EQ(session_.Eval(*wrong).error().As<RuntimeError>()->operation, "SMART_STREET");
}

// A key that folds some terms of another key gives that key's value
// folded only where every term left alone is made of bytes the fold
// keeps; anything else is not told from the texts.
TEST(FoldOfTest, FindsTheFoldOnlyWhereTheTermsLeftAloneKeepTheirBytes) {
  Functions functions = Functions::Standard();
  // Two names share one fold, to show that folds are compared by their byte maps and not by
  // function name.
  testing::RegisterUpperFold(functions, "FOLD");
  testing::RegisterUpperFold(functions, "OTHERFOLD");
  ByteMap blanks;
  // This map changes the blank and nothing else. A fold that does so can never qualify, because
  // key padding would change with it.
  for (unsigned b = 0; b < 256; ++b) blanks[b] = static_cast<unsigned char>(b == ' ' ? '_' : b);
  // The bodies of UNBLANK and ANY return a placeholder since nothing here evaluates them; only the
  // registered traits matter.
  functions.Register("UNBLANK", [](const Call&) -> Result<Value> { return Value(); },
                     {.fold = blanks});
  functions.Register("ANY", [](const Call&) -> Result<Value> { return Value(); });
  struct Case {
    const char* folded;
    const char* plain;
    bool found;
  };
  // DTOS, STR and STRZERO may be left unfolded because their registered alphabet holds no byte
  // this fold changes. A field such as T, or a function without traits, offers no such promise.
  // Terms joined by "-" are not taken apart.
  const Case cases[] = {
      {"FOLD(NAME)", "NAME", true},
      {"fold(name) + STR(DESCEND(D))", "NAME+STR(DESCEND(D))", true},
      {"FOLD(NAME+T)+DTOS(D)+STRZERO(AMT,5)+'-'", "NAME+T+DTOS(D)+STRZERO(AMT,5)+'-'", true},
      {"FOLD(NAME)+FOLD(T)", "NAME+T", true},
      {"NAME+STR(AMT)", "NAME+STR(AMT)", false},      // nothing folded
      {"FOLD(NAME)+T", "NAME+T", false},              // T may hold letters
      {"FOLD(NAME)+'x'", "NAME+'x'", false},          // the fold changes the literal
      {"FOLD(NAME)+ANY(AMT)", "NAME+ANY(AMT)", false},  // nothing known of ANY
      {"FOLD(NAME)+STR(AMT)", "NAME+STR(NEG)", false},
      {"FOLD(NAME)+STR(AMT)", "T+STR(AMT)", false},
      {"FOLD(NAME)+OTHERFOLD(T)", "NAME+T", true},      // the same fold
      {"FOLD(NAME)+UNBLANK(T)", "NAME+T", false},       // two folds
      {"UNBLANK(NAME)", "NAME", false},                 // keys are padded with blanks
      {"FOLD(NAME, 1)", "NAME", false},
      {"FOLD(NAME)-STR(AMT)", "NAME-STR(AMT)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.folded) + " from " + c.plain);
    Result<Expression> folded = Expression::Compile(c.folded, functions);
    Result<Expression> plain = Expression::Compile(c.plain, functions);
    ASSERT_TRUE(folded && plain);
    EXPECT_EQ(folded->FoldOf(*plain) != nullptr, c.found);
  }
  // What the standard library says of STR is forgotten when STR is
  // replaced.
  Functions replaced = functions;
  // Registering without traits drops the alphabet known for STR, so its term can no longer be left
  // alone. The copy is independent: `functions` keeps its own STR.
  replaced.Register("STR", [](const Call&) -> Result<Value> { return Value(); });
  Result<Expression> folded = Expression::Compile("FOLD(NAME)+STR(AMT)", replaced);
  Result<Expression> plain = Expression::Compile("NAME+STR(AMT)", replaced);
  ASSERT_TRUE(folded && plain);
  EXPECT_EQ(folded->FoldOf(*plain), nullptr);
}

TEST(RoundTest, HalfAwayFromZeroOnTheDecimalShown) {
  struct Case {
    double number;
    int decimals;
    double rounded;
  };
  // 1.005 is stored slightly below its decimal value, so rounding the binary number would give
  // 1.00. Rounding its 15-digit decimal text gives 1.01.
  const Case cases[] = {
      {2.5, 0, 3},      {-2.5, 0, -3},    {0.125, 2, 0.13},      {-0.125, 2, -0.13},
      {1.005, 2, 1.01}, {2.675, 2, 2.68}, {1234.5678, -2, 1200}, {-1250, -2, -1300},
      {99.995, 2, 100}, {0.0049, 2, 0},   {1e20, 2, 1e20},       {0, 3, 0},
  };
  for (const Case& c : cases) {
    // Exact equality is intended: the result must be the very double that the decimal literal
    // denotes.
    EXPECT_EQ(Round(c.number, c.decimals), c.rounded) << c.number << " " << c.decimals;
  }
}

TEST(StrTest, WidthsDecimalsAndOverflow) {
  struct Case {
    double number;
    int width;
    int decimals;
    std::string text;
  };
  // 99.995 rounds up to 100.00, which needs six places, so width 5 gives asterisks. A number that
  // rounds to zero loses its sign, and digits past the fifteenth are written as zeros.
  const Case cases[] = {
      {99.995, 6, 2, "100.00"},
      {99.995, 5, 2, "*****"},
      {-0.5, 4, 0, "  -1"},
      {-0.4, 4, 0, "   0"},
      {123456789012.0, 12, 0, "123456789012"},
      {0.1 + 0.2, 5, 2, " 0.30"},
      // Whole numbers, on either side of the fifteen digits kept.
      {0.0, 4, 2, "0.00"},
      {-0.0, 2, 0, " 0"},
      {-7.0, 5, 1, " -7.0"},
      {4493122.0, 10, 0, "   4493122"},
      {999999999999999.0, 16, 0, " 999999999999999"},
      {1e15, 16, 0, "1000000000000000"},
      {1234567890123456789.0, 19, 0, "1234567890123460000"},
  };
  for (const Case& c : cases) EXPECT_EQ(Str(c.number, c.width, c.decimals), c.text) << c.number;
  // Without a width: the number's own, or 10 whole positions and its decimals.
  EXPECT_EQ(Str(Number{1234.5, 9, 2}), "  1234.50");
  EXPECT_EQ(Str(Number{2771433, 0, 0}), "   2771433");
  EXPECT_EQ(Str(Number{12.5, 0, 1}), "        12.5");
  // From 1e10 up the default is 20 positions: six blanks, the sign and 13 digits.
  EXPECT_EQ(Str(Number{-1e12, 0, 0}), std::string(6, ' ') + "-1000000000000");
  EXPECT_EQ(std::string(TrimLeft(Str(Val("007")))), "7");
  // Val remembers how many decimals were written, so 12.50 keeps its trailing zero.
  EXPECT_EQ(std::string(TrimLeft(Str(Val("12.50")))), "12.50");
}

}  // namespace
}  // namespace xbase
