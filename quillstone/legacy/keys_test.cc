/*
 * Checks the key functions mostly as index expressions use them: eval compiles a text with the
 * standard functions plus the registered key functions and evaluates it over a mapScope of fields
 * and variables. Arguments are padded to a field's width first, because results are compared byte
 * for byte, blanks included. A few checks call the native functions directly, and one runs the
 * values the calendar stores for each minute of a day through JobTimeIndex. TIME_GROUP is passed
 * in as one more name, so a test can vary the slot labels or leave them out.
 */
#include "quillstone/legacy/keys.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "quillstone/calendar/booking.h"
#include "quillstone/calendar/config.h"
#include "quillstone/calendar/texts.h"
#include "quillstone/store/record.h"
#include "xbase/errors.h"
#include "xbase/expression.h"
#include "xbase/functions.h"

namespace quillstone::legacy {
namespace {

using xbase::Value;

// Fields and memory variables by upper-case name.
class mapScope : public xbase::Scope {
 public:
  explicit mapScope(std::map<std::string, Value> names) : names_(std::move(names)) {}
  // The match is exact, so the map must hold upper-case names: Work_Time in an expression is
  // looked up as WORK_TIME. An unknown name gives nullopt, which ends in an expression error.
  std::optional<Value> Lookup(std::string_view name) override {
    auto found = names_.find(std::string(name));
    if (found == names_.end()) return std::nullopt;
    return found->second;
  }
  std::uint32_t RecNo() override { return 1; }
  bool Deleted() override { return false; }

 private:
  std::map<std::string, Value> names_;
};

// Cuts as well as pads: resize drops what lies beyond `width`, so a case text longer than its
// field would lose its end.
std::string pad(std::string text, std::size_t width) {
  text.resize(width, ' ');
  return text;
}

Value labels(const std::vector<std::string>& texts) {
  std::vector<Value> out;
  for (const std::string& t : texts) out.push_back(Value::Character(pad(t, 5)));
  return Value::Array(std::move(out));
}

// Read as the start hours 8, 10, 12, 14 and 16: 2 is below 12 and so counts as afternoon, and 4 is
// then below 14.
const Value kTimeGroup = labels({"8-10", "10-12", "12-2", "2-4", "4-6"});

xbase::Functions withKeys() {
  xbase::Functions functions = xbase::Functions::Standard();
  AddKeyFunctions(functions);
  return functions;
}

// `expression` evaluated with the key functions over `names`.
tessaly::Result<Value> eval(const std::string& expression, std::map<std::string, Value> names) {
  // A text that does not compile returns its error here, so callers see compile and evaluation
  // failures through the same result.
  TY_ASSIGN_OR_RETURN(xbase::Expression compiled,
                      xbase::Expression::Compile(expression, withKeys()));
  mapScope scope(std::move(names));
  return compiled.Eval(scope);
}

TEST(KeysTest, SmartStreetMovesNumbersBehindWords) {
  struct Case {
    std::string street, want;
  } cases[] = {
      {"123 MAIN ST", "MAIN ST 123"},
      {"APT 4-B 12 ELM", "APT ELM 4-B 12"},
      {"#5 OAK", "OAK #5"},
      {"007 BOND", "007 BOND"},
      {"12/3  KING\\WAY  RD", "RD 12/3 KING\\WAY"},
      {"", ""},
  };
  // KING\WAY counts as number-like because of its backslash and moves behind RD, while 007 stays
  // in front because of its leading zeros. Runs of blanks between pieces become one blank.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.street);
    // Through the evaluator, under the name the key expressions spell.
    auto key = eval("Smart_Street(STREET)", {{"STREET", Value::Character(pad(c.street, 30))}});
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_EQ(key->bytes(), pad(c.want, 30));
  }
  // A result never grows beyond its argument.
  EXPECT_EQ(SmartStreet("10 DOWNING"), "DOWNING 10");
  EXPECT_EQ(SmartStreet("10 DOWNING ST"), "DOWNING ST 10");
}

TEST(KeysTest, SlotHourAndJobTimeIndex) {
  struct Case {
    std::string work_time;
    Value group;
    double hour;
  } slots[] = {
      {"2-4", kTimeGroup, 14}, {"8-10", kTimeGroup, 8},      {"*****", kTimeGroup, 0},
      {"", kTimeGroup, 16},    {"2-4", Value::Array({}), 8}, {"8-10", labels({"0-2"}), 8},
  };
  // The empty work time arrives as five blanks, not as an empty text, so it equals no label and
  // gets the last hour, 16. An empty label list gives 8, and so does 0-2, whose hour is 0.
  for (const Case& c : slots) {
    SCOPED_TRACE(c.work_time);
    auto hour = eval("SlotHour(W)",
                     {{"W", Value::Character(pad(c.work_time, 5))}, {"TIME_GROUP", c.group}});
    ASSERT_TRUE(hour) << hour.error().message();
    EXPECT_EQ(hour->numeric(), c.hour);
  }

  struct Index {
    std::string work_time, best_time, want;
  } indexes[] = {
      {"2-4", "2:30", "14.5"}, {"8-10", "10:30", "10.5"}, {"8-10", "", " 8.0"},
      {"8-10", "2", "12.0"},   {"8-10", "99:59", "****"}, {"8-10", "100:0", "****"},
      {"8-10", " :", " 8.0"},
  };
  // In slot 2-4 the time 2:30 is 2.5, below 14, so it becomes 14.5. 99:59 is about 99.98, which
  // rounds to 100.0 and no longer fits four bytes. A 2 without a colon is not read as two o'clock:
  // the key is 12.0, not 14.0. A lone colon counts as no best time.
  for (const Index& c : indexes) {
    SCOPED_TRACE(c.work_time + "/" + c.best_time);
    auto index = eval("JobTimeIndex( Work_Time, Best_Time )",
                      {{"WORK_TIME", Value::Character(pad(c.work_time, 5))},
                       {"BEST_TIME", Value::Character(pad(c.best_time, 5))},
                       {"TIME_GROUP", kTimeGroup}});
    ASSERT_TRUE(index) << index.error().message();
    EXPECT_EQ(index->bytes(), c.want);
  }

  // The job-time column of the driver's definition.
  struct Column {
    std::string work_time, best_time;
    double want;
  } columns[] = {{"2-4", "2:30", 145}, {"8-10", "10:30", 105}, {"8-10", "", 80}};
  // The column holds tenths of an hour as a whole number, so 14.5 becomes 145. ROUND removes what
  // binary fractions may leave after the multiplication.
  for (const Column& c : columns) {
    auto column = eval("ROUND(VAL(JobTimeIndex(WORK_TIME,BEST_TIME))*10,0)",
                       {{"WORK_TIME", Value::Character(pad(c.work_time, 5))},
                        {"BEST_TIME", Value::Character(pad(c.best_time, 5))},
                        {"TIME_GROUP", kTimeGroup}});
    ASSERT_TRUE(column) << column.error().message();
    EXPECT_EQ(column->numeric(), c.want) << c.work_time << "/" << c.best_time;
  }
}

// An exact booking as the calendar stores it is indexed by the earlier
// release at the time it was booked: the slot it is stored under never
// turns it into an afternoon hour.
TEST(KeysTest, JobTimeIndexReadsAnExactBookingAtItsTime) {
  const calendar::Config config = calendar::Defaults();
  std::vector<Value> group;
  for (const calendar::Slot& slot : config.Slots) group.push_back(Value::Character(slot.Label));
  const Value time_group = Value::Array(std::move(group));
  for (std::int64_t minute = 0; minute < 1440; ++minute) {
    const std::string at = calendar::FormatClock(minute);
    SCOPED_TRACE(at);
    const calendar::Candidate booked{
        .Date = "2024-03-11", .Mode = "exact", .Start = at, .Minutes = 30};
    const store::Values stored = calendar::CandidateValues(booked, config);
    const tessaly::Result<std::string> index = JobTimeIndex(
        store::Text(stored, "WORK_TIME"), store::Text(stored, "BEST_TIME"), time_group.elements());
    // Five asterisks give slot hour 0, and no clock time lies below 0, so this reads the time
    // without an afternoon shift and serves as the reference.
    const tessaly::Result<std::string> as_read = JobTimeIndex("*****", at, time_group.elements());
    ASSERT_TRUE(index && as_read);
    EXPECT_EQ(*index, *as_read);
  }
}

TEST(KeysTest, QsUpperFoldsItsSixtyLettersOnly) {
  // Windows-1252: müller, straße, œuvre.
  EXPECT_EQ(QsUpper("m\xFCller"), "M\xDCLLER");
  // The literal is split after the escape because a hex escape takes in every hex digit that
  // follows, and e is one.
  EXPECT_EQ(QsUpper("stra\xDF"
                    "e"),
            "STRA\xDF"
            "E");
  EXPECT_EQ(QsUpper("\x9Cuvre"), "\x8CUVRE");

  auto bytes = [](std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i < hex.size(); i += 2) {
      out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return out;
  };
  // The two lists are parallel: the byte at position i of `from` folds to the byte at position i
  // of `to`.
  const std::string from = bytes(
      "6162636465666768696A6B6C6D6E6F707172737475767778797AE0E1E2E3E4E5E6E7E8E9EAEBECEDEEEFF0F1F2F3"
      "F4F5F6F8F9FAFBFCFDFEFF9C9A9E");
  const std::string to = bytes(
      "4142434445464748494A4B4C4D4E4F505152535455565758595AC0C1C2C3C4C5C6C7C8C9CACBCCCDCECFD0D1D2D3"
      "D4D5D6D8D9DADBDCDDDE9F8C8A8E");
  ASSERT_EQ(from.size(), 60u);
  std::string all;
  std::string want;
  // Runs through the 256 byte values, zero included, so the bytes outside the 60 letters are shown
  // to stay unchanged.
  for (int b = 0; b < 256; ++b) {
    char c = static_cast<char>(b);
    all += c;
    std::size_t at = from.find(c);
    want += at == std::string::npos ? c : to[at];
  }
  auto folded = eval("QSUpper(T)", {{"T", Value::Character(all)}});
  ASSERT_TRUE(folded) << folded.error().message();
  EXPECT_EQ(folded->bytes(), want);
  // The fold it is registered with, from which orders of its keys are
  // made from stored keys, is the same.
  xbase::Functions functions;
  // The registry starts empty, so the traits found below can come from this call alone.
  AddKeyFunctions(functions);
  const xbase::FunctionTraits* traits = functions.TraitsOf("QSUPPER");
  ASSERT_TRUE(traits != nullptr && traits->fold);
  std::string mapped;
  // The index goes through unsigned char, since a plain char may be negative from 0x80 on.
  for (char c : all) mapped += static_cast<char>((*traits->fold)[static_cast<unsigned char>(c)]);
  EXPECT_EQ(mapped, want);
}

TEST(KeysTest, WrongArgumentsAreArgumentErrors) {
  const std::map<std::string, Value> names = {
      {"N", Value::Numeric(5)}, {"T", Value::Character("8-10 ")}, {"TIME_GROUP", kTimeGroup}};
  // Covers a wrong type, too few arguments, and a wrong second argument after a right first one.
  for (const std::string expression :
       {"SMART_STREET(N)", "QSUPPER()", "SLOTHOUR(N)", "JOBTIMEINDEX(T, N)", "JOBTIMEINDEX(T)"}) {
    SCOPED_TRACE(expression);
    auto result = eval(expression, names);
    ASSERT_FALSE(result);
    const auto* runtime = result.error().As<xbase::RuntimeError>();
    ASSERT_NE(runtime, nullptr);
    EXPECT_EQ(runtime->description, "Argument error");
  }
  // TIME_GROUP comes with the request; without it the call fails as a
  // missing variable does.
  auto missing = eval("SLOTHOUR(T)", {{"T", Value::Character("8-10 ")}});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().Is(xbase::ErrExpression)) << missing.error().message();
}

}  // namespace
}  // namespace quillstone::legacy
