/*
 * Checks the typed-value rules by running the real Validate, Fields and NameKey on catalog fields,
 * with ports made of the store's canonical conversion and an in-memory list of names. PHONE and
 * ZIP cases run through both the PERSON and SOURCES validators; the class, required-name,
 * duplicate and picture tests use PERSON alone. Table cases compare a whole Result, so a member
 * left out of the expected value must come back at its default.
 */
#include "quillstone/personnel/personnel.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/sources/sources.h"
#include "quillstone/store/values.h"

namespace quillstone::personnel {
namespace {

using Text = std::optional<std::string>;
using ValidateFn = tessaly::Result<Result> (*)(const tessaly::Context&, const Input&,
                                               const Country&, const Ports&);

// Copies the definition out of a catalog that is loaded on the first call and shared by later
// ones. An unknown field name fails the test and yields an empty Field, so the null pointer is not
// followed.
schema::Field legacyField(std::string_view table, std::string_view name) {
  static const schema::Catalog legacy = *schema::Load();
  const schema::Field* field = legacy.Table(table)->Field(name);
  EXPECT_NE(field, nullptr) << name;
  return field == nullptr ? schema::Field{} : *field;
}

// Name look-ups over a fixed list of other records' names.
Ports portsWith(std::vector<std::string> taken, int* asked = nullptr) {
  // PhoneCountry stays empty, so a phone takes its area code from the country passed to Validate.
  return Ports{
      .Canonical = store::CanonicalFieldValue,
      .NameExists = [taken, asked](const tessaly::Context&, std::int64_t,
                                   std::string_view name) -> tessaly::Result<bool> {
        if (asked != nullptr) ++*asked;
        for (const std::string& other : taken) {
          // The comparison is exact: a name typed in lower case or with trailing blanks matches
          // only if Validate passes on its canonical form.
          if (other == name) return true;
        }
        return false;
      },
  };
}

const Country kDefault{.Configured = true, .Name = "U.S.", .AreaCode = "212"};
// The leading blank and the lower case must not keep this name from selecting the Canadian
// pictures.
const Country kCanada{.Configured = true, .Name = " canada", .AreaCode = "613"};
const Country kUK{.Configured = true, .Name = "U.K."};

struct FamilyUnderTest {
  const char* table;
  ValidateFn validate;
};
// Validate is overloaded; the ValidateFn type of the member selects the one without a Family
// argument.
const FamilyUnderTest kFamilies[] = {{"PERSON", &Validate}, {"SOURCES", &sources::Validate}};

// The country rules of PHONE and ZIP hold alike for both files.
TEST(FamilyTest, PhoneAndPostalCodeByCountry) {
  const struct {
    const char* name;
    Country country;
    const char* field;
    const char* typed;
    Result want;
  } cases[] = {
      {"nine digits", kDefault, "ZIP", "123456789", {true, "12345-6789"}},
      {"nine digits with a blank", kDefault, "ZIP", "12345 6789", {true, "12345-6789"}},
      {"five digits", kDefault, "ZIP", "12345", {true, "12345"}},
      {"letter in a digit code",
       kDefault,
       "ZIP",
       "1234A",
       {.Message = "Use digits for this postal-code picture."}},
      {"canadian lower case", kCanada, "ZIP", "k1a0b1", {true, "K1A 0B1"}},
      {"canadian letter at a digit place",
       kCanada,
       "ZIP",
       "KIA 0B1",
       {.Message = "Use the postal-code picture A1A 1A1."}},
      {"british code only upper-cased", kUK, "ZIP", "sw1a 1aa", {true, "SW1A 1AA"}},
      {"british state of three", kUK, "STATE", "kent", {.Message = "maximum 3 characters"}},
      {"seven digits take the area code", kDefault, "PHONE", "5551234", {true, "(212)555-1234"}},
      {"eight digits kept", kDefault, "PHONE", "555-12345", {true, "555-12345"}},
      {"nine digits kept", kDefault, "PHONE", "55512345 6", {true, "55512345 6"}},
      {"eleven digits",
       kDefault,
       "PHONE",
       "12125551234",
       {.Message = "This phone picture allows up to ten digits."}},
      {"letter in a masked phone",
       kDefault,
       "PHONE",
       "555 ABC 1234",
       {.Message = "Use digits for this phone picture."}},
      {"british phone upper-cased as typed", kUK, "PHONE", "020 7946 x1", {true, "020 7946 X1"}},
      {"no settings row: no mask", Country{.Name = "U.S."}, "PHONE", "ask bob", {true, "ASK BOB"}},
  };
  for (const FamilyUnderTest& family : kFamilies) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(family.table) + ": " + c.name);
      // New with no Original makes the value count as changed, so the layout runs; an unchanged
      // stored ZIP would be kept as it is.
      const Input input{.Field = legacyField(family.table, c.field), .Value = c.typed, .New = true};
      const auto got =
          family.validate(tessaly::Context::Background(), input, c.country, portsWith({}));
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(FamilyTest, PhoneCountryPortDecidesTheLayout) {
  Ports ports = portsWith({});
  ports.PhoneCountry = [](const tessaly::Context&) -> tessaly::Result<Country> {
    return Country{.Configured = true, .Name = "U.S.", .AreaCode = "415"};
  };
  // The given country has no mask, so the check passes; the port's country
  // then lays the phone out.
  const Input input{.Field = legacyField("PERSON", "PHONE"), .Value = "5550101", .New = true};
  const auto got = Validate(tessaly::Context::Background(), input, kUK, ports);
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(got->Value, "(415)555-0101");

  ports.PhoneCountry = [](const tessaly::Context&) -> tessaly::Result<Country> {
    return std::unexpected(tessaly::Error::New("profile unreadable"));
  };
  // A failed country look-up comes back as the error itself, not as a Message for the user.
  const auto failed = Validate(tessaly::Context::Background(), input, kUK, ports);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "profile unreadable");
}

// A refusal can still carry Set and a Value, as class x gives true, X and a message, so a caller
// must look at Message before storing. Leaving backwards returns EntryValue in place of the typed
// text; for CLASS that value is absent here and stays absent rather than becoming empty text. A
// ZIP equal to Original keeps its nine digits unless Assigned is true.
TEST(PersonnelTest, FieldRules) {
  const struct {
    const char* name;
    const char* field;
    Input input;
    Result want;
  } cases[] = {
      {"blank name", "ACCT_NAME", {.Value = "   ", .New = true}, {true, "", "Enter a name."}},
      {"name left backwards",
       "ACCT_NAME",
       {.Value = "", .EntryValue = "SMITH", .New = true, .Reverse = true},
       {true, "SMITH"}},
      {"class left backwards",
       "CLASS",
       {.Value = "x", .EntryValue = Text(), .Reverse = true},
       {true, Text()}},
      {"class refused", "CLASS", {.Value = "x"}, {true, "X", "Choose Tech, Agent, or Other."}},
      {"class lower-case t", "CLASS", {.Value = "t"}, {true, "T"}},
      {"class empty", "CLASS", {.Value = ""}, {true, ""}},
      {"blank labor rate", "LABOR_RATE", {.Value = " "}, {true, "0.00"}},
      {"help changes nothing", "ACCT_NAME", {.Value = "", .New = true, .Help = true}, {}},
      {"unchanged zip not laid out",
       "ZIP",
       {.Value = "123456789", .Original = "123456789"},
       {true, "123456789"}},
      {"assigned zip laid out",
       "ZIP",
       {.Value = "123456789", .Original = "123456789", .Assigned = true},
       {true, "12345-6789"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Input input = c.input;
    input.Field = legacyField("PERSON", c.field);
    const auto got = Validate(tessaly::Context::Background(), input, kDefault, portsWith({}));
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

// Follows the exchange for a name already taken: one call returns a DuplicateKey, and the next
// passes it back as ApprovedDuplicate with the user's answer.
TEST(PersonnelTest, DuplicateNames) {
  const schema::Field name = legacyField("PERSON", "ACCT_NAME");
  int asked = 0;
  const Ports ports = portsWith({"JONES"}, &asked);
  const auto validate = [&](Input input) {
    input.Field = name;
    return *Validate(tessaly::Context::Background(), input, kDefault, ports);
  };
  // An unchanged name of a stored record is not searched.
  EXPECT_EQ(validate({.Value = "JONES", .Original = "JONES"}), (Result{true, "JONES"}));
  // Zero shows that the search was skipped, not that it found nothing: JONES is in the list.
  EXPECT_EQ(asked, 0);
  // Typed on a new record it is, and asks.
  EXPECT_EQ(validate({.Value = "jones  ", .New = true}),
            (Result{true, "JONES", "", "PERSON/JONES"}));
  // The typed text reached the exact look-up as JONES, and the returned key is built from that
  // form too.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(validate({.Value = "JONES",
                      .New = true,
                      .ApprovedDuplicate = "PERSON/JONES",
                      .AcceptedDuplicate = true}),
            (Result{true, "JONES"}));
  // The approved key without acceptance counts as a no, so the name is refused rather than asked
  // about again.
  EXPECT_EQ(validate({.Value = "JONES", .New = true, .ApprovedDuplicate = "PERSON/JONES"}),
            (Result{true, "JONES", "Choose another name or explicitly accept the duplicate."}));
  EXPECT_EQ(NameKey("A B  "), "PERSON/A B");
}

TEST(PersonnelTest, Faults) {
  // BALANCE is in the catalog, or legacyField would fail, but not among the family's entries, and
  // that list decides.
  const Input unknown{.Field = legacyField("PERSON", "BALANCE"), .Value = "1"};
  auto got = Validate(tessaly::Context::Background(), unknown, kDefault, portsWith({}));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "unknown Personnel field BALANCE");

  const Input name{.Field = legacyField("PERSON", "ACCT_NAME"), .Value = "X", .New = true};
  got = Validate(tessaly::Context::Background(), name, kDefault, Ports{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Personnel canonical conversion is required");
  // A new name needs the duplicate search, so a missing reader is a fault rather than a silent
  // pass.
  got = Validate(tessaly::Context::Background(), name, kDefault,
                 Ports{.Canonical = store::CanonicalFieldValue});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "Personnel duplicate-name reader is required");
}

TEST(PersonnelTest, FieldsByCountry) {
  const auto find = [](const std::vector<Field>& fields, std::string_view name) {
    for (const Field& field : fields) {
      if (field.Name == name) return field;
    }
    return Field{};
  };
  const std::vector<Field> plain = Fields(Country{});
  ASSERT_EQ(plain.size(), 16u);
  EXPECT_TRUE(plain[0].ReadOnly);
  EXPECT_EQ(find(plain, "PHONE"), (Field{.Name = "PHONE", .Picture = "@K!", .Uppercase = true}));
  EXPECT_EQ(find(plain, "MIN_LABOR"), (Field{.Name = "MIN_LABOR", .NumericPicture = "9,999.99"}));
  EXPECT_EQ(find(Fields(kDefault), "PHONE").Picture, "@K (999)999-9999");
  EXPECT_EQ(find(Fields(kCanada), "ZIP"),
            (Field{.Name = "ZIP", .Picture = "@K !9! 9!9", .MaxLength = 7, .Uppercase = true}));
  // Configured is false here, yet the name alone selects the postal picture.
  EXPECT_EQ(find(Fields(Country{.Name = "Australia"}), "ZIP"),
            (Field{.Name = "ZIP", .Picture = "@K 9999", .MaxLength = 4}));
  EXPECT_EQ(find(Fields(kUK), "STATE"),
            (Field{.Name = "STATE", .Picture = "@K !!!", .MaxLength = 3, .Uppercase = true}));
  EXPECT_EQ(find(Fields(kDefault), "STATE").Picture, "@K !!");
}

}  // namespace
}  // namespace quillstone::personnel
