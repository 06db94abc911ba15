/*
 * Checks the conversion of typed text and the lookup of field definitions. The first test runs a
 * table of fields and texts through Input and compares either the canonical text of the value or
 * the whole refusal message. The second builds an engine from a test dictionary and shows that
 * Engine::Field gives a copy which the caller may change. The helpers at the top build the fields
 * for the table.
 */
#include "tessaly/engine/input.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaly/engine/enginetest/enginetest.h"

namespace tessaly::engine {
namespace {

// Any blank policy other than "null" leads Input to the type's empty value, so the default "empty"
// stands for the not-nullable case. Width 0 sets no limit.
dict::Field field(value::Kind kind, int width = 0, int scale = 0, std::string blank = "empty") {
  return dict::Field{.name = "F",
                     .label = "F",
                     .type = kind,
                     .scale = scale,
                     .width = width,
                     .blank = std::move(blank)};
}

dict::Field nullable(value::Kind kind, int width = 0, int scale = 0) {
  return field(kind, width, scale, "null");
}

// Takes the field by value and returns the changed copy. All items share one label, since Input
// compares only their values.
dict::Field listed(dict::Field f, std::vector<std::string> values) {
  for (std::string& v : values) f.items.push_back({.value = std::move(v), .label = "item"});
  return f;
}

// Keeps a null apart from an empty text in the table: "empty text" wants "", "empty nullable text"
// wants this marker.
constexpr char kNull[] = "<null>";

TEST(InputTest, ParsesByKindAndWordsEachRefusal) {
  struct inputCase {
    std::string name;
    dict::Field field;
    std::string text;
    // The value's canonical text (kNull for null), or the refusal.
    std::string want;
    // Defaults to false, so a row with four members expects success and a refusal has to add true.
    bool refused = false;
  };
  const value::Kind text = value::Text, decimal = value::Decimal, integer = value::Integer,
                    date = value::Date, timestamp = value::Timestamp, boolean = value::Bool,
                    bytes = value::Bytes, floating = value::Float;
  // The NUL row gives its length of 3 because a plain literal would end at the NUL and test only
  // "a". The row with scale 12 shows an error that Input does not reword. The two rows with the
  // item "1.50" differ only in scale: "1.5" becomes "1.50" at scale 2 and matches, but stays "1.5"
  // at scale 1 and is refused.
  const std::vector<inputCase> cases = {
      // Texts: width in code points, trailing blanks refused, leading kept.
      {"text", field(text, 3), "abc", "abc"},
      {"accented text at width 3", field(text, 3), "äöü", "äöü"},
      {"text too long", field(text, 3), "abcd", "longer than 3 characters", true},
      {"text ending in a blank", field(text), "ab ", "ends with a space", true},
      {"text with a leading blank", field(text, 3), " ab", " ab"},
      {"invalid UTF-8", field(text), "a\xff", "is not a valid text", true},
      {"NUL", field(text), std::string("a\0b", 3), "is not a valid text", true},
      {"empty text", field(text, 3), "", ""},
      {"empty nullable text", nullable(text), "", kNull},
      // Decimals at the field's scale and width.
      {"decimal zeros beyond the scale", field(decimal, 0, 2), "12.340", "12.34"},
      {"decimal beyond the scale", field(decimal, 0, 2), "12.345",
       "allows at most 2 decimal places", true},
      {"decimal padded", field(decimal, 0, 2), "+7.5", "7.50"},
      {"minus zero", field(decimal, 0, 2), "-0", "0.00"},
      {"decimal comma", field(decimal, 0, 2), "12,5", "is not a valid decimal", true},
      {"decimal exponent", field(decimal, 0, 2), "1e3", "is not a valid decimal", true},
      {"decimal at its width", field(decimal, 5, 2), "999.99", "999.99"},
      {"decimal beyond its width", field(decimal, 5, 2), "1000.00", "more than 5 digits", true},
      {"small decimal counts one digit", field(decimal, 1, 2), "0.05", "0.05"},
      {"decimal out of range", field(decimal), "9223372036854775808", "is too large", true},
      {"empty decimal", field(decimal, 0, 2), "", "0.00"},
      {"empty nullable decimal", nullable(decimal, 0, 2), "", kNull},
      {"empty decimal of a bad scale", field(decimal, 0, 12), "",
       std::string(value::ErrScale.text()) + ": 12", true},
      // Integers.
      {"integer", field(integer), "+42", "42"},
      {"2^63", field(integer), "9223372036854775808", "is too large", true},
      {"integer with a fraction", field(integer), "4.2", "is not a valid integer", true},
      {"empty integer", field(integer), "", "0"},
      // Dates.
      {"date", field(date, 0, 0, "null"), "2024-02-29", "2024-02-29"},
      {"February 30", nullable(date), "2024-02-30", "is not a valid date", true},
      {"one-digit month", nullable(date), "2024-2-03", "is not a valid date", true},
      {"year 0000", nullable(date), "0000-01-01", "is too large", true},
      {"empty date", field(date), "",
       "date has no empty value; leave it blank only if it may be null", true},
      {"empty nullable date", nullable(date), "", kNull},
      // Timestamps, bools, bytes and floats.
      {"timestamp", nullable(timestamp), "2024-03-05T13:00:00+01:00",
       "2024-03-05T12:00:00.000000Z"},
      {"timestamp without zone", nullable(timestamp), "2024-03-05 12:00",
       "is not a valid timestamp", true},
      {"empty timestamp", field(timestamp), "",
       "timestamp has no empty value; leave it blank only if it may be null", true},
      {"bool", field(boolean), "true", "true"},
      {"capitalised bool", field(boolean), "True", "is not a valid bool", true},
      {"empty bool", field(boolean), "", "false"},
      {"bytes", nullable(bytes), "aGk=", "aGk="},
      {"bad bytes", nullable(bytes), "!!", "is not a valid bytes", true},
      {"float", nullable(floating), "1.5e3", "1500"},
      {"float out of range", nullable(floating), "1e400", "is not a valid float", true},
      // Listed values, compared by canonical text.
      {"listed 1.50 at scale 2", listed(field(decimal, 0, 2), {"1.50"}), "1.5", "1.50"},
      {"listed 1.50 at scale 1", listed(field(decimal, 0, 1), {"1.50"}), "1.5",
       "choose a listed value", true},
      {"unlisted text", listed(field(text, 1), {"A", "I"}), "X", "choose a listed value", true},
      {"empty text not listed", listed(field(text, 1), {"A", "I"}), "", "choose a listed value",
       true},
      {"empty text listed", listed(field(text, 1), {"", "A"}), "", ""},
      {"empty nullable text with items", listed(nullable(text, 1), {"A"}), "", kNull},
  };
  for (const inputCase& c : cases) {
    // Adds the row's name to a failure message, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    Result<value::Value> got = Input(c.field, c.text);
    if (c.refused) {
      // A fatal assertion ends the whole test, so rows after an unexpected success are not run. It
      // also guards the call of error() on the next line.
      ASSERT_FALSE(got) << got->String();
      EXPECT_EQ(got.error().message(), c.want);
      // A refused row holds no value, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(got) << got.error().message();
    // Holds for nulls too: a null must carry the type of its field.
    EXPECT_EQ(got->Kind(), c.field.type);
    EXPECT_EQ(got->IsNull() ? kNull : got->String(), c.want);
  }
}

TEST(FieldTest, GivesACopyOfTheDeclaredField) {
  enginetest::Builder builder;
  // Hides the entity, to show that Field does not look at exposure.
  builder.dictionary.entities[0].exposure = "none";
  Result<enginetest::Bed> bed = builder.Build();
  ASSERT_TRUE(bed) << bed.error().message();
  const Engine& engine = *bed->engine;

  std::optional<dict::Field> status = engine.Field("CUSTOMER", "STATUS");
  ASSERT_TRUE(status) << "a hidden entity's fields are found";
  // Fixes the count before the copy is emptied, so that the same count further down proves the
  // engine's own definition is untouched.
  ASSERT_EQ(status->items.size(), 2u);
  status->items.clear();
  status->undo_keys.push_back("x");
  // A second lookup still finds both items, so clearing the first result changed only the copy.
  EXPECT_EQ(engine.Field("CUSTOMER", "STATUS")->items.size(), 2u);
  EXPECT_EQ(engine.Field("ORDER", "CUSTNO")->undo_keys,
            std::vector<std::string>{"custno.previous"});

  // Names match by exact case: CUSTNO is found above, custno is not.
  EXPECT_FALSE(engine.Field("ORDER", "custno"));
  EXPECT_FALSE(engine.Field("NOBODY", "CUSTNO"));
}

}  // namespace
}  // namespace tessaly::engine
