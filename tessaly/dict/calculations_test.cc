/*
 * Checks how a list of fields becomes a calculation plan and how that plan turns bound values into
 * results. Small builders make stored fields, which serve as inputs, and calculated ones, which
 * carry an expression. The compile tests look at step order, dependencies and refusals. The
 * evaluation tests pass a plan three things: values by field name, a map of readable names and a
 * business date. They separate two outcomes that are easy to confuse: a step that is silently left
 * out because an input is missing or hidden, and an error that fails the whole call.
 */
#include "tessaly/dict/calculations.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tessaly/dict/testing.h"

namespace tessaly::dict {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Key;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

Field stored(std::string name, value::Kind kind, int scale = 0) {
  return Field{.name = std::move(name), .type = kind, .scale = scale, .blank = "null"};
}

// A non-empty `computed` is what turns the field into a calculated one; everything else matches a
// stored field.
Field calculated(std::string name, value::Kind kind, std::string computed, int scale = 0) {
  Field f = stored(std::move(name), kind, scale);
  f.computed = std::move(computed);
  return f;
}

// Uses EXPECT because gtest's ASSERT macros need a function returning void. After a failure the
// caller goes on with an empty plan, so later checks in that test may fail too.
Calculations compile(const std::vector<Field>& fields) {
  Result<Calculations> plan = CompileCalculations(fields);
  EXPECT_TRUE(plan) << plan.error().message();
  return plan ? *std::move(plan) : Calculations{};
}

Error compileError(const std::vector<Field>& fields) {
  Result<Calculations> plan = CompileCalculations(fields);
  EXPECT_FALSE(plan);
  return plan ? Error::New("compiled") : plan.error();
}

value::Value integer(std::int64_t n) { return value::NewInteger(n); }
// `units` counts the smallest decimal step, so decimal(1250, 2) is 12.50. The result is
// dereferenced unchecked, so pass only units and scales that form a valid decimal.
value::Value decimal(std::int64_t units, int scale) { return *value::NewDecimal(units, scale); }
value::Value text(std::string_view s) { return *value::NewText(s); }

// Every name of `fields` readable.
std::map<std::string, bool> allReadable(const std::vector<Field>& fields) {
  std::map<std::string, bool> readable;
  for (const Field& f : fields) readable[f.name] = true;
  return readable;
}

TEST(CompileCalculationsTest, RefusesNamesThatClashInUpperCase) {
  // Expressions find fields without regard to letter case, so two names that differ only in case
  // would leave a reference with two possible targets.
  EXPECT_EQ(
      compileError({stored("Total", value::Integer), stored("TOTAL", value::Integer)}).message(),
      "calculation: ambiguous fields Total and TOTAL");
  EXPECT_EQ(compileError({stored("A", value::Text), stored("A", value::Text)}).message(),
            "calculation: ambiguous fields A and A");
  EXPECT_EQ(compileError({stored("", value::Text)}).message(), "calculation: empty field name");
}

TEST(CompileCalculationsTest, OrdersStepsAfterWhatTheyRead) {
  // The list is in reverse on purpose: C reads B, B reads A, and A reads only stored fields, so
  // the steps must come out as A, B, C.
  const Calculations plan = compile({
      calculated("C", value::Integer, "B + 1"),
      calculated("B", value::Integer, "A * 2"),
      calculated("A", value::Integer, "x + y"),
      stored("Y", value::Integer),
      stored("x", value::Integer),
  });
  EXPECT_THAT(plan.Fields(), ElementsAre("A", "B", "C"));
  // Dependencies come back in the field's own spelling: the expression says y, the field is named
  // Y.
  EXPECT_THAT(plan.Dependencies("A"), ElementsAre("x", "Y"));
  EXPECT_THAT(plan.Dependencies("C"), ElementsAre("B"));
  EXPECT_THAT(plan.Dependencies("x"), IsEmpty());
  // Unlike references inside an expression, the name passed here is matched by exact case, so "c"
  // does not find C.
  EXPECT_THAT(plan.Dependencies("c"), IsEmpty());
  EXPECT_FALSE(plan.RequiresBusinessDate());

  // Without dependencies between them the steps keep list order.
  EXPECT_THAT(compile({calculated("Q", value::Integer, "1"), calculated("P", value::Integer, "2")})
                  .Fields(),
              ElementsAre("Q", "P"));
}

TEST(CompileCalculationsTest, RefusesCycles) {
  // The lower-case a refers to A itself, so a field reading itself counts as a cycle of one.
  EXPECT_EQ(compileError({calculated("A", value::Integer, "a + 1")}).message(),
            "calculation A: dependency cycle");
  // C has no part in the cycle, yet the whole plan is refused.
  EXPECT_EQ(
      compileError({calculated("A", value::Integer, "B"), calculated("B", value::Integer, "A"),
                    calculated("C", value::Integer, "1")})
          .message(),
      "calculation A: dependency cycle");
  // X comes first and merely reads from the cycle between A and B. The error names A, the first
  // listed field that is really on the cycle.
  EXPECT_EQ(
      compileError({calculated("X", value::Integer, "A"), calculated("A", value::Integer, "B"),
                    calculated("B", value::Integer, "A")})
          .message(),
      "calculation A: dependency cycle");
}

TEST(CompileCalculationsTest, RefusesWhatCannotBeComputed) {
  // An empty `message` leaves the wording open, and a null `kind` means no error kind is checked.
  // The "calculation A" prefix is required in both situations.
  const struct {
    std::vector<Field> fields;
    std::string_view message;
    const ErrorKind* kind;
  } cases[] = {
      {{calculated("A", value::Float, "1")},
       "calculation A: value: wrong kind for operation: expression output float",
       &value::ErrKind},
      {{calculated("A", value::Timestamp, "1")},
       "calculation A: value: wrong kind for operation: expression output timestamp",
       &value::ErrKind},
      {{calculated("A", value::Bytes, "1")},
       "calculation A: value: wrong kind for operation: expression output bytes",
       &value::ErrKind},
      {{calculated("A", value::Integer, "1", 2)}, "", &value::ErrScale},
      {{calculated("A", value::Decimal, "1", 10)}, "", &value::ErrScale},
      {{calculated("A", value::Text, "STR(T)"), stored("T", value::Timestamp)},
       "calculation A input T: value: wrong kind for operation: expression output timestamp",
       &value::ErrKind},
      {{calculated("A", value::Integer, "N"), stored("N", value::Integer, 1)},
       "",
       &value::ErrScale},
      {{calculated("A", value::Integer, "nope + 1")}, "calculation A: unknown field NOPE", nullptr},
      {{calculated("A", value::Integer, "c.balance"), stored("C", value::Integer)},
       "calculation A: unknown field C.BALANCE",
       nullptr},
      {{calculated("A", value::Integer, "TOTAL(\"x\") + COUNT()")},
       "calculation A: COUNT requires a report summary",
       nullptr},
      {{calculated("A", value::Integer, "total(\"x\")")},
       "calculation A: TOTAL requires a report summary",
       nullptr},
      {{calculated("A", value::Integer, "A[1]")},
       "calculation A: unsupported report expression construct",
       nullptr},
  };
  for (const auto& c : cases) {
    Error err = compileError(c.fields);
    if (!c.message.empty()) {
      EXPECT_EQ(err.message(), c.message);
    }
    EXPECT_THAT(err.message(), StartsWith("calculation A"));
    if (c.kind != nullptr) {
      EXPECT_TRUE(err.Is(*c.kind)) << err.message();
    }
  }
  // Only the prefix is compared, so the parser's own wording after it may change without breaking
  // this test.
  EXPECT_THAT(compileError({calculated("A", value::Integer, "A +")}).message(),
              StartsWith("calculation A: report expression: "));
  // A path is a field when a field bears the whole joined name.
  compile({calculated("A", value::Integer, "c.balance"), stored("C.BALANCE", value::Integer)});
}

// gtest builds a new fixture object for each test, so tests may change `bindings_` and `readable_`
// freely. LABEL is listed before AMOUNT, which it reads, so list order alone would not give a
// working plan.
class EvaluateTest : public ::testing::Test {
 protected:
  // AMOUNT = QTY * PRICE; LABEL reads ITEM and AMOUNT; AGE needs the
  // business date.
  const std::vector<Field> fields_ = {
      stored("QTY", value::Integer),
      stored("PRICE", value::Decimal, 2),
      stored("ITEM", value::Text),
      stored("ORDDATE", value::Date),
      calculated("LABEL", value::Text, "CONCAT(item, \": \", AMOUNT)"),
      calculated("AMOUNT", value::Decimal, "qty * price", 2),
      calculated("AGE", value::Integer, "DAYS(TODAY(), ORDDATE)"),
  };
  // Must stay declared after `fields_`: members are initialised in declaration order, and this one
  // compiles that list.
  const Calculations plan_ = compile(fields_);
  // Holds inputs only, since a binding for a calculated field is refused.
  std::map<std::string, value::Value> bindings_ = {
      {"QTY", integer(3)},
      {"PRICE", decimal(1250, 2)},
      {"ITEM", text("Pen")},
      {"ORDDATE", *value::ParseDate("2024-02-28")},
  };
  std::map<std::string, bool> readable_ = allReadable(fields_);
};

TEST_F(EvaluateTest, ComputesEveryStepInOrder) {
  EXPECT_TRUE(plan_.RequiresBusinessDate());
  // 3 times 12.50 is 37.50, held as 3750 units at scale 2, while CONCAT writes it as 37.5 without
  // the trailing zero. 2024 is a leap year, so February 28 to March 1 is 2 days. The map sorts by
  // name, so the expected order is alphabetical and not the order of the steps.
  Result<std::map<std::string, value::Value>> values =
      plan_.Evaluate(bindings_, readable_, "2024-03-01");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_THAT(*values,
              ElementsAre(std::pair{"AGE", integer(2)}, std::pair{"AMOUNT", decimal(3750, 2)},
                          std::pair{"LABEL", text("Pen: 37.5")}));
}

TEST_F(EvaluateTest, LeavesOutWhatCannotBeComputed) {
  // A missing input: no AMOUNT, hence no LABEL, and no error.
  bindings_.erase("QTY");
  Result<std::map<std::string, value::Value>> values =
      plan_.Evaluate(bindings_, readable_, "2024-03-01");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_THAT(*values, UnorderedElementsAre(Key("AGE")));

  // An unreadable input, or a missing name in readable, counts the same.
  bindings_["QTY"] = integer(3);
  readable_["PRICE"] = false;
  // Takes away AGE, while the hidden PRICE takes away AMOUNT and with it LABEL, so nothing is
  // left.
  readable_.erase("ORDDATE");
  values = plan_.Evaluate(bindings_, readable_, "2024-03-01");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_THAT(*values, IsEmpty());

  // An unreadable calculated field is absent, and so is what reads it.
  readable_ = allReadable(fields_);
  // The inputs of AMOUNT are all readable again. LABEL must still vanish, because its text would
  // otherwise show the hidden amount.
  readable_["AMOUNT"] = false;
  values = plan_.Evaluate(bindings_, readable_, "2024-03-01");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_THAT(*values, UnorderedElementsAre(Key("AGE")));
}

TEST_F(EvaluateTest, NeedsTheBusinessDateOnlyForStepsThatRun) {
  // AMOUNT and LABEL need no date, but the failure of AGE fails the whole call and no partial map
  // is returned.
  Result<std::map<std::string, value::Value>> values = plan_.Evaluate(bindings_, readable_, "");
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message(), "calculation AGE: business date is required");

  // Without its input AGE is skipped before the date is asked for, so the same call now succeeds.
  bindings_.erase("ORDDATE");
  values = plan_.Evaluate(bindings_, readable_, "");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_THAT(*values, UnorderedElementsAre(Key("AMOUNT"), Key("LABEL")));
}

TEST_F(EvaluateTest, RefusesBadBindings) {
  // Each case adds or replaces one binding. The PRICE case is 1.234 offered to a field of scale 2,
  // whose last digit would be lost.
  const struct {
    std::string_view name;
    value::Value value;
    std::string_view message;
    const ErrorKind* kind;
  } cases[] = {
      {"AMOUNT", decimal(1, 2), "calculation AMOUNT: supplied calculated value", nullptr},
      {"NOPE", integer(1), "calculation input NOPE: unknown binding", nullptr},
      {"QTY", text("3"), "calculation input QTY: value: wrong kind for operation", &value::ErrKind},
      {"PRICE", decimal(1234, 3), "", &value::ErrPrecision},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case, so that a bad binding from one does not cause the failure
    // expected of the next.
    std::map<std::string, value::Value> bindings = bindings_;
    bindings[std::string(c.name)] = c.value;
    Result<std::map<std::string, value::Value>> values =
        plan_.Evaluate(bindings, readable_, "2024-03-01");
    ASSERT_FALSE(values) << c.name;
    if (!c.message.empty()) {
      EXPECT_EQ(values.error().message(), c.message);
    }
    EXPECT_THAT(values.error().message(), StartsWith("calculation "));
    if (c.kind != nullptr) {
      EXPECT_TRUE(values.error().Is(*c.kind)) << values.error().message();
    }
  }

  // A supplied calculated value is refused even when the field is hidden.
  readable_["AMOUNT"] = false;
  bindings_["AMOUNT"] = decimal(1, 2);
  EXPECT_FALSE(plan_.Evaluate(bindings_, readable_, "2024-03-01"));
}

TEST_F(EvaluateTest, IgnoresBindingsNothingReadsOrNobodyMayRead) {
  std::vector<Field> fields = fields_;
  fields.push_back(stored("UNREAD", value::Integer));
  const Calculations plan = compile(fields);
  // A value of the wrong kind passes here because no expression reads UNREAD, though the field is
  // known and readable.
  bindings_["UNREAD"] = text("not an integer");
  readable_["UNREAD"] = true;
  bindings_["QTY"] = decimal(3, 0);  // the wrong kind, but hidden
  readable_["QTY"] = false;
  Result<std::map<std::string, value::Value>> values =
      plan.Evaluate(bindings_, readable_, "2024-03-01");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_THAT(*values, UnorderedElementsAre(Key("AGE")));
  // A narrower decimal than the field's scale fits.
  readable_["QTY"] = true;
  // 15 units at scale 1 is 1.5, and 2 times 1.5 is 3.00, held as 300 units at AMOUNT's scale of 2.
  bindings_["QTY"] = integer(2);
  bindings_["PRICE"] = decimal(15, 1);
  values = plan.Evaluate(bindings_, readable_, "2024-03-01");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(values->at("AMOUNT"), decimal(300, 2));
}

TEST(EvaluateResultTest, ChecksWidthRequiredAndErrors) {
  // The third text is ten characters in eleven UTF-8 bytes plus three trailing blanks, and it fits
  // a width of 10: characters are counted, and trailing blanks are not. Its literal is split
  // because the b that follows would otherwise be read as part of the hex escape.
  const struct {
    Field field;
    std::string_view message;  // empty when the value fits
  } cases[] = {
      {calculated("T", value::Text, "\"abcdefghij\""), ""},
      {calculated("T", value::Text, "\"abcdefghijk\""),
       "calculation T: value: out of range: field width"},
      {calculated("T", value::Text,
                  "\"\xc3\xa9"
                  "bcdefghij   \""),
       ""},
      {calculated("D", value::Decimal, "123.45", 2), ""},
      {calculated("D", value::Decimal, "-123.45", 2), ""},
      {calculated("D", value::Decimal, "123.456", 2), "calculation D: value: would lose precision"},
      {calculated("I", value::Integer, "12345678901"), ""},
      {calculated("N", value::Integer, "1 / 0"), "calculation N: division by zero in report"},
      {calculated("N", value::Integer, "\"x\""),
       "calculation N: value: wrong kind for operation: expression text to integer"},
  };
  for (const auto& c : cases) {
    Field f = c.field;
    // Decimal width counts digits without sign or point, so -123.45 fits 5. The eleven-digit
    // integer passes with width 10, so width does not limit integers.
    f.width = f.type == value::Decimal ? 5 : 10;
    Result<std::map<std::string, value::Value>> values =
        compile({f}).Evaluate({}, {{f.name, true}}, "");
    if (c.message.empty()) {
      EXPECT_TRUE(values) << f.computed << ": " << values.error().message();
    } else {
      ASSERT_FALSE(values) << f.computed;
      EXPECT_EQ(values.error().message(), c.message);
    }
  }

  // The same 123.45 has five digits and overflows a width of 4.
  Field narrow = calculated("D", value::Decimal, "123.45", 2);
  narrow.width = 4;
  Result<std::map<std::string, value::Value>> values =
      compile({narrow}).Evaluate({}, {{"D", true}}, "");
  ASSERT_FALSE(values);
  EXPECT_TRUE(values.error().Is(value::ErrOverflow));

  Field required = calculated("R", value::Date, "TODAY()");
  required.required = true;
  values = compile({required}).Evaluate({}, {{"R", true}}, "2024-01-01");
  EXPECT_TRUE(values);
  // This expression yields a null date, which `required` turns into an error. The plan must be
  // compiled again because it was built from the earlier field.
  required.computed = "DATE(\"\")";
  values = compile({required}).Evaluate({}, {{"R", true}}, "");
  ASSERT_FALSE(values);
  EXPECT_EQ(values.error().message(), "calculation R: required value is null");
}

// LEN gives 1 and not 3, which shows that B reads A's finished result and not the raw output of
// its expression.
TEST(EvaluateResultTest, LaterStepsReadTheHeldValue) {
  // The text loses its trailing blanks before B reads it.
  const Calculations plan =
      compile({calculated("A", value::Text, "\"x  \""), calculated("B", value::Integer, "LEN(A)")});
  Result<std::map<std::string, value::Value>> values =
      plan.Evaluate({}, {{"A", true}, {"B", true}}, "");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_EQ(values->at("A"), text("x"));
  EXPECT_EQ(values->at("B"), integer(1));
}

TEST(EvaluateFixtureTest, ComputesTheOrderWithItsProjectedFields) {
  Dictionary d = testing::Fixture(TY_TESTDATA);
  std::vector<Field> fields = d.entities[1].fields;
  ASSERT_EQ(d.entities[1].name, "ORDER");
  // Fields projected from another entity are not in the order's own list, so they are added before
  // compiling to let HEADING find the customer's name.
  fields.push_back(stored("CUSTNAME", value::Text));
  fields.push_back(stored("CUSTCITY", value::Text));
  const Calculations plan = compile(fields);
  EXPECT_THAT(plan.Fields(), ElementsAre("AGE", "HEADING"));
  EXPECT_TRUE(plan.RequiresBusinessDate());
  std::map<std::string, bool> readable = allReadable(fields);
  // ORDDATE is bound to a null date, which differs from leaving it out: the step still runs and
  // AGE becomes 0 instead of being absent.
  Result<std::map<std::string, value::Value>> values = plan.Evaluate(
      {{"ORDNO", text("A-1")}, {"CUSTNAME", text("Smith")}, {"ORDDATE", value::Null(value::Date)}},
      readable, "2024-03-01");
  ASSERT_TRUE(values) << values.error().message();
  EXPECT_THAT(*values,
              ElementsAre(std::pair{"AGE", integer(0)}, std::pair{"HEADING", text("A-1 Smith")}));
}

}  // namespace
}  // namespace tessaly::dict
