/*
 * Drives masks and typed input through CompileScaledInput and Assign, folding both steps into one
 * string so that a table row can state its expected result. Further tests look at what a compiled
 * spec stores, at a spec that was never compiled, and at NumericBounds, CheckNumeric and Empty
 * called directly. Expected messages are compared in full, so rewording one in the implementation
 * means changing it here too.
 */
#include "tessaly/entry/picture/picture.h"

#include <gtest/gtest.h>

#include <string>

#include "tessaly/base/quote.h"

namespace tessaly::entry::picture {
namespace {

using value::Kind;

// What a mask does to one typed input: the normalised text, or the message
// of the first refusal, whether it came from compiling the mask or from
// checking the input.
std::string outcome(std::string_view mask, Kind kind, int width, int scale,
                    std::string_view input) {
  // A mask that fails to compile ends the call here, so the input of such a row is never looked
  // at; those rows leave it empty.
  Result<InputSpec> spec = CompileScaledInput(mask, kind, width, scale);
  if (!spec) return "refused: " + spec.error().message();
  Result<std::string> out = spec->Assign(input);
  if (!out) return "refused: " + out.error().message();
  // An accepted blank input also returns the empty string. The "refused: " prefix keeps it
  // distinct from a failure.
  return *out;
}

// Must build the same prefix as outcome, or no refusal row could match.
std::string refused(std::string_view message) { return "refused: " + std::string(message); }

// The order of checks shows in the expected messages, since the first refusal wins. "@K" with
// width -1 reports the width, and "@R" followed by the long template reports the length before any
// search for editable positions.
TEST(PictureTest, MasksOfEveryKind) {
  // The bounds follow from "999,999.99": eight digit positions give 99999999 units, shown with two
  // decimals. Unparsable text such as "abc" or "1,234.50" shares this message with "1000000",
  // which is a number but too large.
  const std::string enter_money = refused("Enter -999999.99 to 999999.99 (2 decimal places).");
  // Expected for an impossible day such as 2023-02-29, and equally for a misshapen text:
  // "2024-2-29" lacks a digit and " 2024-02-29" has a leading blank, which dates do not have
  // trimmed.
  const std::string bad_date = refused("Enter a complete, valid calendar date.");
  // One character over the limit of 65535, the shortest template refused for length. All its
  // characters are "X", a valid text slot, so in the text row length is the sole reason to refuse.
  const std::string long_template(65536, 'X');
  const struct {
    // Owned strings rather than views, because some rows build their mask on the spot, such as
    // nineteen nines or "@R " plus the long template.
    std::string mask;
    Kind kind;
    // Width affects few rows: text without a template, "@9", numeric masks with functions but no
    // template, and the negative width. Elsewhere the template sets the limits. For instance, "@Z"
    // at width 7 and scale 2 becomes "99999.99", while width 19 exceeds the 18 positions and
    // leaves an empty template to be refused.
    int width, scale;
    // Inputs written as byte escapes check that positions are code points: "\xc3\xa9\x31" is three
    // bytes but two characters, so it fits "nn". Against "aa" it fails at position 2, not 3,
    // because the digit is the second character.
    std::string input, want;
  } cases[] = {
      // Text without a template: width, the "X" rule and "!".
      {"@K!", value::Text, 20, 0, "abc", "ABC"},
      {"@K!", value::Text, 20, 0, std::string(21, 'a'),
       refused("This field allows up to 20 characters.")},
      {"@K!", value::Text, 20, 0, "a\tb", refused("This character is not allowed in this field.")},
      {"@!", value::Text, 0, 0, "\xc3\xa9t\xc3\xa9  ", "\xc3\x89T\xc3\x89"},
      {"", value::Text, 0, 0, "  any length, leading blanks kept  ",
       "  any length, leading blanks kept"},
      {"", value::Text, 3, 0, "\xff", refused("input contains invalid text")},

      // Text templates: literals, "R", and each slot.
      {"@K (999)999-9999", value::Text, 13, 0, "(555)123-4567", "(555)123-4567"},
      {"@K (999)999-9999", value::Text, 13, 0, "555-123-4567",
       refused("Expected '(' at position 1.")},
      {"@K (999)999-9999", value::Text, 13, 0, "(55a",
       refused("This character is not allowed at position 4.")},
      {"@K (999)999-9999", value::Text, 13, 0, "(   )   -    ", ""},
      {"@K (999)999-9999", value::Text, 13, 0, "(555)1", "(555)1"},
      {"@KR (999)999-9999", value::Text, 10, 0, "5551234567", "5551234567"},
      {"@KR (999)999-9999", value::Text, 10, 0, "(555)123-4567",
       refused("The value exceeds this field's input width.")},
      {"@9", value::Text, 5, 0, "12345", "12345"},
      {"@9", value::Text, 5, 0, "12a", refused("This character is not allowed at position 3.")},
      {"@9", value::Text, 5, 0, "123456", refused("The value exceeds this field's input width.")},
      {"nn", value::Text, 2, 0, "\xc3\xa9\x31", "\xc3\xa9\x31"},
      {"aa", value::Text, 2, 0, "\xc3\xa9\x31",
       refused("This character is not allowed at position 2.")},
      {"NN", value::Text, 2, 0, "x\xc2\xb2", "x\xc2\xb2"},  // a superscript two is a number
      {"NN", value::Text, 2, 0, "x-", refused("This character is not allowed at position 2.")},
      {"AA-", value::Text, 3, 0, "a ", "a"},
      {"@! AA-AA", value::Text, 5, 0, "ab-c", "AB-C"},
      {"!!x", value::Text, 3, 0, "abc", "ABc"},
      {"XXX", value::Text, 3, 0, "a\nb", refused("This character is not allowed at position 2.")},
      {"LLLL", value::Text, 4, 0, "yNtF", "yNtF"},
      {"LL", value::Text, 2, 0, "yq", refused("This character is not allowed at position 2.")},
      {"YY", value::Text, 2, 0, "nT", refused("This character is not allowed at position 2.")},
      {"####", value::Text, 4, 0, "+1.-", "+1.-"},
      {"#", value::Text, 1, 0, "a", refused("This character is not allowed at position 1.")},
      {"---", value::Text, 3, 0, "", refused("input picture has no editable positions")},
      {long_template, value::Text, 0, 0, "", refused("input picture is too long")},

      // Text compilation refusals.
      {"@9", value::Text, 0, 0, "", refused("@9 requires a character width from 1 to 65535")},
      {"@9", value::Text, 65536, 0, "", refused("@9 requires a character width from 1 to 65535")},
      {"@K", value::Text, -1, 0, "", refused("invalid input picture width")},
      {"@q", value::Text, 10, 0, "", refused("unsupported input picture function 'Q'")},
      {"@B", value::Text, 10, 0, "", refused("unsupported input picture function 'B'")},
      {"@S", value::Text, 10, 0, "", refused("invalid input picture viewport")},
      {"@S0", value::Text, 10, 0, "", refused("invalid input picture viewport")},
      {"@S65536", value::Text, 10, 0, "", refused("invalid input picture viewport")},
      {"@S99999999999999999999", value::Text, 10, 0, "", refused("invalid input picture viewport")},
      {"@!S60", value::Text, 10, 0, "abc", "ABC"},
      {"@S65535K", value::Text, 10, 0, "abc", "abc"},

      // Numbers.
      {"999,999.99", value::Decimal, 8, 2, "1234.5", "1234.50"},
      {"999,999.99", value::Decimal, 8, 2, ".5", "0.50"},
      {"999,999.99", value::Decimal, 8, 2, "-5.", "-5.00"},
      {"999,999.99", value::Decimal, 8, 2, "+5", "5.00"},
      {"999,999.99", value::Decimal, 8, 2, "1.230", "1.23"},
      {"999,999.99", value::Decimal, 8, 2, "  12  ", "12.00"},
      {"999,999.99", value::Decimal, 8, 2, "   ", ""},
      {"999,999.99", value::Decimal, 8, 2, "1.234", enter_money},
      {"999,999.99", value::Decimal, 8, 2, "1,234.50", enter_money},
      {"999,999.99", value::Decimal, 8, 2, "$5", enter_money},
      {"999,999.99", value::Decimal, 8, 2, "abc", enter_money},
      {"999,999.99", value::Decimal, 8, 2, "1000000", enter_money},
      {"999,999.99", value::Decimal, 8, 2, ".", enter_money},
      {"999,999.99", value::Decimal, 8, 2, "-", enter_money},
      {"999,999.99", value::Decimal, 8, 2, "1 2", enter_money},
      {"999.99", value::Decimal, 5, 2, "-999.99",
       refused("The number and its sign exceed this field's input width.")},
      {"999.99", value::Decimal, 5, 2, "-99.99", "-99.99"},
      {"@X 999.99", value::Decimal, 5, 2, "-999.99", "-999.99"},
      {"@X( 999.99", value::Decimal, 5, 2, "-999.99",
       refused("The number and its sign exceed this field's input width.")},
      {"@)X 999.99", value::Decimal, 5, 2, "-999.99",
       refused("The number and its sign exceed this field's input width.")},
      {"$$$.**", value::Decimal, 5, 2, "12.5", "12.50"},
      {"##", value::Integer, 2, 0, "-0", "0"},
      {"99", value::Integer, 2, 0, "7", "7"},
      {"99", value::Integer, 2, 0, "7.0", "7"},
      {"99", value::Integer, 2, 0, "7.5", refused("Enter -99 to 99 (0 decimal places).")},
      {"9.9", value::Decimal, 2, 1, "10", refused("Enter -9.9 to 9.9 (1 decimal place).")},
      {"@Z", value::Decimal, 7, 2, "12345.67", "12345.67"},
      {"@BZEC!K", value::Integer, 3, 0, "12", "12"},
      {"@S5", value::Integer, 3, 0, "-12", "-12"},
      {"99.9", value::Integer, 3, 0, "", refused("integer input picture has fractional positions")},
      {"@Z", value::Integer, 3, 1, "", refused("integer input picture has fractional positions")},
      {"@Z", value::Decimal, 19, 2, "", refused("invalid numeric picture \"\"")},
      {"@Z", value::Decimal, 2, 2, "", refused("invalid numeric picture \"\"")},
      {"", value::Decimal, 7, 2, "", refused("invalid numeric picture \"\"")},
      {"99.", value::Decimal, 3, 0, "", refused("invalid numeric picture \"99.\"")},
      {".99", value::Decimal, 3, 2, "", refused("invalid numeric picture \".99\"")},
      {"9,9.9,9", value::Decimal, 4, 2, "", refused("invalid numeric picture \"9,9.9,9\"")},
      {"99.9.9", value::Decimal, 4, 2, "", refused("invalid numeric picture \"99.9.9\"")},
      {"99A", value::Decimal, 3, 0, "", refused("invalid numeric picture \"99A\"")},
      {std::string(19, '9'), value::Decimal, 19, 0, "",
       refused("invalid numeric picture \"9999999999999999999\"")},
      {"9.999999999", value::Decimal, 10, 9, "",
       refused("invalid numeric picture \"9.999999999\"")},
      {"@R 999", value::Decimal, 3, 0, "", refused("unsupported input picture function 'R'")},
      {"@D", value::Integer, 3, 0, "", refused("unsupported input picture function 'D'")},

      // Dates.
      {"@D", value::Date, 10, 0, "2024-02-29", "2024-02-29"},
      {"@e", value::Date, 10, 0, "2024-02-29", "2024-02-29"},
      {"@KS8", value::Date, 10, 0, "", ""},
      {"99/99/9999", value::Date, 10, 0, "2024-02-29", "2024-02-29"},
      {"@D 99/99/9999", value::Date, 10, 0, "2023-02-29", bad_date},
      {"@D", value::Date, 10, 0, "2024-2-29", bad_date},
      {"@D", value::Date, 10, 0, " 2024-02-29", bad_date},
      {"", value::Date, 10, 0, "", refused("unsupported date picture")},
      {"@D 99/99/99", value::Date, 10, 0, "", refused("unsupported date picture")},
      {"@S10", value::Date, 10, 0, "", refused("unsupported date picture")},
      {"@B", value::Date, 10, 0, "", refused("unsupported input picture function 'B'")},
      {"@!", value::Date, 10, 0, "", refused("unsupported input picture function '!'")},

      // Bools.
      {"Y", value::Bool, 1, 0, "true", "true"},
      {"Y", value::Bool, 1, 0, "TRUE", refused("This checkbox requires a Boolean value.")},
      {"@K", value::Bool, 1, 0, "false", "false"},
      {"@!R", value::Bool, 1, 0, "", ""},
      {"y", value::Bool, 1, 0, "true", "true"},
      {"@R XYZ", value::Bool, 1, 0, "true", "true"},
      {"XYZ", value::Bool, 1, 0, "",
       refused("logical picture has no editable positions or is too long")},
      {"X", value::Bool, 1, 0, "",
       refused("logical picture has no editable positions or is too long")},
      {"@R " + long_template, value::Bool, 1, 0, "", refused("logical picture is too long")},
      {"@B", value::Bool, 1, 0, "", refused("unsupported input picture function 'B'")},

      // Kinds that take no mask.
      {"", value::Float, 8, 0, "", refused("input picture is not supported for float")},
      {"@K", value::Timestamp, 0, 0, "", refused("input picture is not supported for timestamp")},
      {"X", value::Bytes, 0, 0, "", refused("input picture is not supported for bytes")},
  };
  // EXPECT_EQ lets the loop go on after a mismatch, so one run reports all failing rows.
  for (const auto& c : cases) {
    // Mask and input are cut to 40 bytes in the failure text, as one template alone is 65536
    // characters long.
    EXPECT_EQ(outcome(c.mask, c.kind, c.width, c.scale, c.input), c.want)
        << Quote(c.mask.substr(0, 40)) << " " << c.kind.String() << " width " << c.width
        << " scale " << c.scale << " input " << Quote(c.input.substr(0, 40));
  }
}

// Reads the accessors directly, since outcome shows just the final text and would not reveal a
// wrong template or flag behind it.
TEST(PictureTest, CompiledSpecKeepsWhatChecksUse) {
  Result<InputSpec> implied = CompileScaledInput("@Z", value::Decimal, 7, 2);
  // ASSERT stops the test here; going on would dereference a Result that holds no spec.
  ASSERT_TRUE(implied) << implied.error().message();
  EXPECT_EQ(implied->Mask(), "@Z");
  // Width 7 counts digits, so two go to the fraction and five to the whole part. The point is
  // extra, which makes the template eight characters long.
  EXPECT_TRUE(implied->Template() == U"99999.99");
  EXPECT_EQ(implied->Scale(), 2);
  EXPECT_EQ(implied->Whole(), 5);
  EXPECT_EQ(implied->Width(), 7);

  // "S" has to swallow the "60" for this mask to compile, because "6" by itself is not an accepted
  // function letter. The blank after it starts the template "x9a", whose letters are folded to
  // capitals.
  Result<InputSpec> text = CompileScaledInput("@!RS60 x9a", value::Text, 3, 0);
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_TRUE(text->Template() == U"X9A");
  EXPECT_TRUE(text->Upper());
  EXPECT_TRUE(text->Remove());

  Result<InputSpec> debit = CompileScaledInput("@X 9,999", value::Integer, 4, 0);
  ASSERT_TRUE(debit) << debit.error().message();
  // Holds because the mask has "X" and neither parenthesis; adding "(" or ")" would turn it off.
  EXPECT_TRUE(debit->Debit());
  // The comma in "9,999" groups digits and takes no position, so four are counted rather than
  // five.
  EXPECT_EQ(debit->Whole(), 4);

  Result<InputSpec> logical = CompileScaledInput("@K", value::Bool, 1, 0);
  ASSERT_TRUE(logical) << logical.error().message();
  EXPECT_TRUE(logical->Template().empty());
  EXPECT_EQ(logical->Kind(), value::Bool);
}

TEST(PictureTest, SpecThatWasNeverCompiledRefusesEverything) {
  // The empty text is the strictest probe here: compiled specs of each supported kind accept it,
  // so the refusal can come only from the missing kind.
  Result<std::string> out = InputSpec().Assign("");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message(), "input picture is missing");
}

TEST(NumericTest, BoundsAndChecks) {
  Result<NumericLimits> money = NumericBounds("999,999.99");
  ASSERT_TRUE(money) << money.error().message();
  EXPECT_EQ(money->scale, 2);
  // The limit is in hundredths at scale 2, so 99999999 stands for 999999.99.
  EXPECT_EQ(money->limit, 99999999);

  // Ten whole and eight fraction positions reach both caps at once: 8 for the fraction and 18 in
  // all. The limit, eighteen nines, still fits a signed 64-bit integer.
  Result<NumericLimits> widest = NumericBounds(std::string(10, '9') + "." + std::string(8, '9'));
  ASSERT_TRUE(widest) << widest.error().message();
  EXPECT_EQ(widest->limit, 999999999999999999);

  // The comma before the point is fine; the one after it causes the refusal.
  Result<NumericLimits> bad = NumericBounds("9,9.9,9");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "invalid numeric picture \"9,9.9,9\"");

  // Exactly at the negative bound. Assign would refuse the same text for this mask without "X", as
  // its whole part "-999999" takes seven characters and the template has six.
  EXPECT_EQ(CheckNumeric("999,999.99", "-999999.99"), "");
  EXPECT_EQ(CheckNumeric("999,999.99", ""), "");  // reads as zero
  // The first amount past the bound: -1000000.00 is -100000000 units against a limit of 99999999.
  EXPECT_EQ(CheckNumeric("999,999.99", "-1000000"),
            "Enter -999999.99 to 999999.99 (2 decimal places).");
  // A bad template is reported through the same returned string as a bad number, so the caller
  // gets a message even though "1" itself is a plain number.
  EXPECT_EQ(CheckNumeric("99.", "1"), "invalid numeric picture \"99.\"");
}

TEST(EmptyTest, BlanksAndLiteralsOnly) {
  EXPECT_TRUE(Empty("(   )   -    ", "()-"));
  // One digit among the blanks and literals is enough to make the field count as filled.
  EXPECT_FALSE(Empty("( 5 )", "()-"));
  EXPECT_TRUE(Empty("", "()-"));
  // Only U+0020 is a blank, so with no literals to allow it the tab counts as content.
  EXPECT_FALSE(Empty("\t", ""));
}

}  // namespace
}  // namespace tessaly::entry::picture
