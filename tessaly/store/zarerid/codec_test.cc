/*
 * Checks the DBF field codec mostly through tables of cases, each row giving a field, an input and
 * either the expected result or the expected error kind. Small helpers build the dictionary fields
 * and values, and the loops run encodeField, decodeField or bindColumn on each row. One test
 * chains encoding and decoding to see what a null turns into. The patches tests share a fixture
 * with a hand-filled binding whose column scale differs from the field's scale, so that a mix-up
 * of the two would show.
 */
#include "tessaly/store/zarerid/codec.h"

#include <gtest/gtest.h>

#include "tessaly/store/store.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/value/errors.h"
#include "tessaly/value/testing.h"

namespace tessaly::store::zarerid {
namespace {

using value::Value;

// The default blank policy "null" makes encodeField refuse a null text or number; cases that want
// blanks stored pass "empty". The lower-case column name lets the bindColumn cases see it turned
// into F_COL.
dict::Field field(value::Kind kind, int scale = 0, std::string blank = "null") {
  return dict::Field{.name = "F", .column = "f_col", .type = kind, .scale = scale, .blank = blank};
}

// No scale is given here, so the cases can hand the codec a value whose decimals differ from the
// field's, such as 12.5 for scale 2.
Value decimal(std::string_view text) { return value::Parse(value::Decimal, text).value(); }
Value date(int y, int m, int d) { return value::NewDate(y, m, d).value(); }
Value text(std::string_view t) { return value::NewText(t).value(); }

struct EncodeCase {
  std::string name;
  dict::Field field;
  int width;
  Value value;
  std::string bytes;                 // expected, when `fails` is null
  // Points at one of the named error kinds. Rows that should succeed leave it out, and the loop
  // takes null to mean that bytes is to be compared.
  const ErrorKind* fails = nullptr;  // expected error kind
};

TEST(EncodeFieldTest, Cases) {
  // Several rows sit right at a limit. "abc" fills width 3 while "abcd" overflows it, and 65536 is
  // one above the largest width. The euro sign becomes the single byte 0x80, which leaves room for
  // one blank in width 2. -42 needs three characters, so width 5 gets two blanks in front and
  // width 2 fails. The null text for a date field shows that the kind is compared before the null
  // is encoded.
  const std::vector<EncodeCase> cases = {
      {"null date is blanks", field(value::Date), 8, value::Null(value::Date), "        "},
      {"date", field(value::Date), 8, date(2024, 3, 5), "20240305"},
      {"date in a wide field", field(value::Date), 10, date(2024, 3, 5), "", &ErrSchema},
      {"null text refused", field(value::Text), 4, value::Null(value::Text), "",
       &value::ErrInvalid},
      {"null text with blank policy empty", field(value::Text, 0, "empty"), 4,
       value::Null(value::Text), "    "},
      {"null integer with blank policy empty", field(value::Integer, 0, "empty"), 3,
       value::Null(value::Integer), "   "},
      {"null decimal refused", field(value::Decimal, 2), 6, value::Null(value::Decimal), "",
       &value::ErrInvalid},
      {"null logical", field(value::Bool), 1, value::Null(value::Bool), "?"},
      {"true", field(value::Bool), 1, value::NewBool(true), "T"},
      {"false", field(value::Bool), 1, value::NewBool(false), "F"},
      {"logical in a wide field", field(value::Bool), 2, value::NewBool(true), "", &ErrSchema},
      {"negative integer right-aligned", field(value::Integer), 5, value::NewInteger(-42), "  -42"},
      {"integer too wide", field(value::Integer), 2, value::NewInteger(-42), "",
       &value::ErrOverflow},
      {"text of exactly the width", field(value::Text), 3, text("abc"), "abc"},
      {"text padded on the right", field(value::Text), 5, text("ab"), "ab   "},
      {"text one byte too long", field(value::Text), 3, text("abcd"), "", &value::ErrOverflow},
      {"euro sign is one byte", field(value::Text), 2, text("\u20ac"), "\x80 "},
      {"undefined byte round trip", field(value::Text), 1, text("\u0081"), "\x81"},
      {"character outside the code page", field(value::Text), 4, text("\u4e2d"), "",
       &value::ErrInvalid},
      {"decimal gets the field's decimals", field(value::Decimal, 2), 6, decimal("12.5"), " 12.50"},
      {"trailing zeros beyond the scale dropped", field(value::Decimal, 2), 5, decimal("1.500"),
       " 1.50"},
      {"digits beyond the scale refused", field(value::Decimal, 2), 5, decimal("1.005"), "",
       &value::ErrPrecision},
      {"negative decimal", field(value::Decimal, 1), 6, decimal("-0.5"), "  -0.5"},
      {"kind mismatch", field(value::Integer), 5, text("1"), "", &value::ErrKind},
      {"kind mismatch of a null", field(value::Date), 8, value::Null(value::Text), "",
       &value::ErrKind},
      {"width 0", field(value::Text), 0, text("a"), "", &ErrSchema},
      {"width above 65535", field(value::Text), 65536, text("a"), "", &ErrSchema},
      {"timestamp has no DBF type", field(value::Timestamp), 8,
       value::NewTimestamp(Instant{}).value(), "", &ErrUnsupported},
  };
  for (const EncodeCase& c : cases) {
    Result<std::string> got = encodeField(c.field, c.width, c.value);
    // The ASSERT ends the whole test at the first row whose outcome is of the wrong sort, since
    // going on would read a value or an error that is not there. The EXPECT lines let the
    // remaining rows run.
    if (c.fails != nullptr) {
      // The streamed text is evaluated only when the assertion fails, which is when got does hold
      // a value to quote.
      ASSERT_FALSE(got) << c.name << ": gave " << Quote(*got);
      EXPECT_TRUE(got.error().Is(*c.fails)) << c.name << ": " << got.error().message();
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.bytes) << c.name;
    }
  }
}

TEST(EncodeFieldTest, MessagesNameTheProblem) {
  // Both numbers are in the message: the four encoded bytes of "abcd" and the width 3 they had to
  // fit.
  EXPECT_EQ(encodeField(field(value::Text), 3, text("abcd")).error().message(),
            "value: out of range: 4 bytes exceed width 3");
  EXPECT_EQ(encodeField(field(value::Decimal, 2), 5, value::Null(value::Decimal)).error().message(),
            "value: invalid input: DBF has no distinct null for decimal");
  // This character has no place in the code page, so encoding fails before any length is compared
  // with the width.
  EXPECT_EQ(encodeField(field(value::Text), 3, text("\u4e2d")).error().message(),
            "value: invalid input: cannot represent text in Windows-1252");
}

struct DecodeCase {
  std::string name;
  dict::Field field;
  std::string text;
  // Failing rows put {} here to reach the next member; the loop does not compare it.
  Value value;  // expected, when `fails` is null
  const ErrorKind* fails = nullptr;
};

TEST(DecodeFieldTest, Cases) {
  // The inputs have the form of a read row, without padding and with text already in UTF-8, so the
  // accented letter has to come through unchanged. The two bad dates fail at different points:
  // "2024035" has seven characters and stops at the length check, while "20240230" has eight and
  // is refused when parsed as a day. A kind without decoding gives ErrInvalid here, whereas
  // bindColumn answers ErrUnsupported for it.
  const std::vector<DecodeCase> cases = {
      {"empty date is null", field(value::Date), "", value::Null(value::Date)},
      {"zero date is null", field(value::Date), "00000000", value::Null(value::Date)},
      {"date", field(value::Date), "20240305", date(2024, 3, 5)},
      {"date of another length", field(value::Date), "2024035", {}, &value::ErrInvalid},
      {"impossible date", field(value::Date), "20240230", {}, &value::ErrInvalid},
      {"blank numeric reads as 0", field(value::Decimal, 2), "", decimal("0.00")},
      {"decimal padded to the field's scale", field(value::Decimal, 2), "12.5", decimal("12.50")},
      {"blank integer reads as 0", field(value::Integer), "", value::NewInteger(0)},
      {"integer", field(value::Integer), "-42", value::NewInteger(-42)},
      {"text", field(value::Text), "Ab\u00e9", text("Ab\u00e9")},
      {"blank text is empty, not null", field(value::Text), "", text("")},
      {"blank logical is false", field(value::Bool), "", value::NewBool(false)},
      {"Y is true", field(value::Bool), "y", value::NewBool(true)},
      {"t is true", field(value::Bool), "t", value::NewBool(true)},
      {"n is false", field(value::Bool), "n", value::NewBool(false)},
      {"? is the null logical", field(value::Bool), "?", value::Null(value::Bool)},
      {"other letter", field(value::Bool), "X", {}, &value::ErrInvalid},
      {"no decoding for bytes", field(value::Bytes), "", {}, &value::ErrInvalid},
  };
  for (const DecodeCase& c : cases) {
    Result<Value> got = decodeField(c.field, c.text);
    if (c.fails != nullptr) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Is(*c.fails)) << c.name << ": " << got.error().message();
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.value) << c.name;
    }
  }
}

// What a null stores must read back as the same value, or as the empty
// value where the blank policy says so.
TEST(CodecTest, NullsReadBack) {
  // stored goes into encodeField and read is what decodeField should give back; the two differ
  // where blanks cannot stand for null.
  struct Case {
    dict::Field field;
    int width;
    Value stored;
    Value read;
  };
  // The date becomes eight blanks, trimmed to "", which decodes to the null date. The logical
  // stays "?". The null text becomes four blanks and comes back as the empty text, so there the
  // null is lost, as the policy "empty" allows.
  const std::vector<Case> cases = {
      {field(value::Date), 8, value::Null(value::Date), value::Null(value::Date)},
      {field(value::Bool), 1, value::Null(value::Bool), value::Null(value::Bool)},
      {field(value::Text, 0, "empty"), 4, value::Null(value::Text), text("")},
  };
  for (const Case& c : cases) {
    // Has to stay alive through the iteration, because trimmed is a view into it. Cutting blanks
    // at the end is enough, as none of these rows stores a blank in front of other characters.
    std::string bytes = encodeField(c.field, c.width, c.stored).value();
    // A read row carries the field without its blanks.
    std::string_view trimmed = bytes;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.remove_suffix(1);
    EXPECT_EQ(decodeField(c.field, trimmed).value(), c.read) << c.field.type.String();
  }
}

struct BindColumnCase {
  std::string name;
  dict::Field field;
  // Compared whole, so members a row leaves out are checked too: Width and Scale have to be 0 and
  // Expression empty.
  column want;
  const ErrorKind* fails = nullptr;
};

// scale is what the dictionary field says and rep_scale what its import says about the table; the
// cases set them apart to test which pairs are accepted.
dict::Field declared(value::Kind kind, int scale, std::string type, int width, int rep_scale) {
  dict::Field f = field(kind, scale);
  f.import = dict::ImportRep{.type = std::move(type), .width = width, .scale = rep_scale};
  return f;
}

TEST(BindColumnTest, Cases) {
  // The declared decimals pull in both directions: scale 4 over a table with 2 is accepted, and
  // the column takes the table's 2, while scale 2 over a table with 4 is refused. An integer
  // allows no decimals on either side. Scale 10 is one above the limit.
  const std::vector<BindColumnCase> cases = {
      {"text", field(value::Text), {.Name = "F_COL", .Type = "C"}},
      {"decimal keeps its scale",
       field(value::Decimal, 2),
       {.Name = "F_COL", .Type = "N", .Scale = 2}},
      {"integer", field(value::Integer), {.Name = "F_COL", .Type = "N"}},
      {"date", field(value::Date), {.Name = "F_COL", .Type = "D"}},
      {"bool", field(value::Bool), {.Name = "F_COL", .Type = "L"}},
      {"declared width",
       declared(value::Text, 0, "C", 36, 0),
       {.Name = "F_COL", .Type = "C", .Width = 36}},
      {"table keeps fewer decimals",
       declared(value::Decimal, 4, "N", 11, 2),
       {.Name = "F_COL", .Type = "N", .Width = 11, .Scale = 2}},
      {"table keeps more decimals", declared(value::Decimal, 2, "N", 11, 4), {}, &ErrSchema},
      {"declared type differs", declared(value::Integer, 0, "C", 5, 0), {}, &ErrSchema},
      {"negative declared width", declared(value::Text, 0, "C", -1, 0), {}, &ErrSchema},
      {"integer with declared decimals", declared(value::Integer, 0, "N", 7, 1), {}, &ErrSchema},
      {"scale on an integer", field(value::Integer, 1), {}, &ErrSchema},
      {"scale above 9", field(value::Decimal, 10), {}, &ErrSchema},
      {"float has no DBF type", field(value::Float), {}, &ErrUnsupported},
      {"bytes have no DBF type", field(value::Bytes), {}, &ErrUnsupported},
  };
  for (const BindColumnCase& c : cases) {
    Result<column> got = bindColumn(c.field);
    if (c.fails != nullptr) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_TRUE(got.error().Is(*c.fails)) << c.name << ": " << got.error().message();
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().message();
      EXPECT_EQ(*got, c.want) << c.name;
    }
  }
}

// Holds a binding of three projected fields, two physical and one derived, with a width for each.
// The tests differ only in the values they pass to patches.
class PatchesTest : public ::testing::Test {
 protected:
  // Bind on an empty dictionary merely supplies a binding object to start from; the members that
  // patches reads are then set by hand.
  PatchesTest() : bound(keycodec::Bind(dict::Dictionary{}, {}).value()) {
    bound.entity.name = "orders";
    // amount has scale 4 here but 2 in its column below, so a result with two decimals proves that
    // the column's scale was used.
    bound.projected = {
        dict::Field{.name = "name", .column = "NAME", .type = value::Text},
        dict::Field{.name = "amount", .column = "AMOUNT", .type = value::Decimal, .scale = 4},
        dict::Field{.name = "row", .column = "ROW", .type = value::Integer},
    };
    // Has to keep the order of projected, since patches pairs the two by index.
    bound.columns = {{.Name = "NAME", .Type = "C"},
                     {.Name = "AMOUNT", .Type = "N", .Scale = 2},
                     {.Expression = "RECNO()", .Name = "ROW", .Type = "N"}};
    // Keyed by the field's name, not its column name, because patches looks up the names found in
    // values.
    bound.expressions = {{"row", "RECNO()"}};
  }

  binding bound;
  // The derived field needs an entry as well, though nothing is encoded for it: patches calls
  // Fatal when the counts differ.
  std::vector<int> widths = {4, 7, 10};
};

TEST_F(PatchesTest, EncodesAtThePhysicalScaleInProjectedOrder) {
  record::ValueMap values = {{"amount", decimal("12.5000")}, {"name", text("\u20acb")}};
  // The euro sign and b give 80 62, then two blanks (20) fill width 4. The amount becomes 12.50,
  // five characters, with two blanks in front for width 7. The patches follow the projected
  // fields, name at 1 and amount at 2, not the order in which the map was written.
  EXPECT_EQ(patches(bound, widths, values).value(),
            (std::vector<Patch>{{1, "80622020"}, {2, "202031322e3530"}}));
}

TEST_F(PatchesTest, DropsDerivedColumns) {
  record::ValueMap values = {{"row", value::NewInteger(7)}};
  // Setting a derived field is no error: the value is left out and an empty list comes back.
  EXPECT_EQ(patches(bound, widths, values).value(), std::vector<Patch>{});
}

TEST_F(PatchesTest, RefusesFieldsWithoutAColumn) {
  // name could be encoded without trouble, but id is not among the projected fields, and that one
  // name makes the whole call fail.
  record::ValueMap values = {{"name", text("a")}, {"id", value::NewInteger(7)}};
  Result<std::vector<Patch>> got = patches(bound, widths, values);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrUnknown)) << got.error().message();
}

TEST_F(PatchesTest, NamesTheFieldThatFails) {
  // 1.005 would fit the field's scale of 4; it fails because the column keeps two decimals.
  record::ValueMap values = {{"amount", decimal("1.005")}};
  Result<std::vector<Patch>> got = patches(bound, widths, values);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(value::ErrPrecision));
  // The prefix is added by patches, while the error kind checked above still comes through from
  // the encoding.
  EXPECT_TRUE(got.error().message().starts_with("orders.amount: value: would lose precision"))
      << got.error().message();
}

}  // namespace
}  // namespace tessaly::store::zarerid
