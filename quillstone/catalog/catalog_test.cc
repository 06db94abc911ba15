/*
 * Runs the catalog rules against the real legacy schema and the store's own canonical conversion;
 * only the name lookup is replaced, by a list held in memory that counts its calls. The count
 * matters as much as the verdicts, since it shows when the duplicate question is skipped. Whole
 * Result values are compared, so a stray message or key fails a test even where the accepted text
 * is right.
 */
#include "quillstone/catalog/catalog.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/values.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::catalog {
namespace {

using Text = std::optional<std::string>;

// The schema is loaded once and kept, and the field is returned by copy. An unknown name fails the
// test but still yields an empty field, so no null pointer is followed.
schema::Field catalogField(std::string_view name) {
  static const schema::Catalog legacy = *schema::Load();
  const schema::Field* field = legacy.Table("CATALOG")->Field(name);
  EXPECT_NE(field, nullptr) << name;
  return field == nullptr ? schema::Field{} : *field;
}

// A name reader over a fixed list of other items' names, counting its calls.
struct Names {
  std::vector<std::string> taken;
  int asked = 0;

  // The reader captures this object, so it must outlive the returned Ports and stay where it is in
  // memory.
  Ports ports() {
    return Ports{
        .Canonical = store::CanonicalFieldValue,
        .NameExists = [this](const tessaly::Context&, std::int64_t,
                             std::string_view name) -> tessaly::Result<bool> {
          ++asked;
          for (const std::string& other : taken) {
            // Compares by key, the way the catalog tells names apart, so case and trailing blanks
            // make no difference.
            if (NameKey(other) == NameKey(name)) return true;
          }
          return false;
        },
    };
  }
};

const Options kDollar{.Inventory = false, .Currency = "$"};

TEST(NormalizeDurationTest, AcceptsTheMaskSixDigitsAndPlaceholders) {
  const struct {
    const char* raw;
    // A null pointer marks refusal because the empty text is itself a valid result, the one for a
    // blank duration or the bare mask.
    const char* want;  // null: refused
  } cases[] = {
      {"013000", "01:30:00"},   {" 01:30:00 ", "01:30:00"}, {"01:30:00", "01:30:00"},
      {"hh:mm:ss", ""},         {"HH:MM:SS", ""},           {"", ""},
      {"HH:30:SS", "00:30:00"}, {"01:MM:SS", "01:00:00"},   {"12:75:99", "12:75:99"},
      {"1:30:00", nullptr},     {"0130", nullptr},          {"01:30", nullptr},
      {"01:30:00:00", nullptr}, {"MM:30:00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const auto got = NormalizeDuration(c.raw);
    if (c.want == nullptr) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), "use HH:MM:SS, six digits, or leave the duration blank");
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The expected results are written by position: Set, Value, Message, DuplicateKey. Two kinds of
// refusal show up: a bad duration or a tax of "12" fails by the canonical step at the latest and
// leaves Set false, while "4" converts well and is refused by the tax rule with Set true and its
// value kept.
TEST(ValidateTest, FieldRules) {
  const struct {
    const char* name;
    const char* field;
    Text value;
    Text original;
    Options options;
    Result want;
  } cases[] = {
      {"stored mixed case kept", "ITEM_UNIT", "Ea", "Ea", kDollar, {true, "Ea"}},
      {"changed unit upper-cased", "ITEM_UNIT", "box", "Ea", kDollar, {true, "BOX"}},
      {"blank price is zero", "ITEM_PRICE", "  ", std::nullopt, kDollar, {true, "0.0000"}},
      {"absent commission is zero", "COMMISSION", std::nullopt, "1.0", kDollar, {true, "0.0"}},
      {"duration normalised", "ITEM_TIME", "013000", std::nullopt, kDollar, {true, "01:30:00"}},
      {"duration refused",
       "ITEM_TIME",
       "0130",
       std::nullopt,
       kDollar,
       {.Message = "use HH:MM:SS, six digits, or leave the duration blank"}},
      {"percent", "PRICE_TYPE", "%", std::nullopt, kDollar, {true, "%"}},
      {"dollar", "PRICE_TYPE", "$", std::nullopt, kDollar, {true, "$"}},
      {"pound under dollar",
       "PRICE_TYPE",
       "\xC2\xA3",
       std::nullopt,
       kDollar,
       {true, "\xC2\xA3", "Choose unit price or percentage."}},
      {"pound configured",
       "PRICE_TYPE",
       "\xC2\xA3",
       std::nullopt,
       {false, "\xC2\xA3"},
       {true, "\xC2\xA3"}},
      {"empty price type",
       "PRICE_TYPE",
       "",
       std::nullopt,
       kDollar,
       {true, "", "Choose unit price or percentage."}},
      {"empty tax",
       "ITEM_TAX",
       "",
       std::nullopt,
       kDollar,
       {true, "", "Choose no tax, tax 1, tax 2, or both."}},
      {"tax 4",
       "ITEM_TAX",
       "4",
       std::nullopt,
       kDollar,
       {true, "4", "Choose no tax, tax 1, tax 2, or both."}},
      {"tax 12 too wide",
       "ITEM_TAX",
       "12",
       std::nullopt,
       kDollar,
       {.Message = "maximum 1 characters"}},
      {"tax 3", "ITEM_TAX", "3", std::nullopt, kDollar, {true, "3"}},
      {"blank name",
       "ITEM_NAME",
       "   ",
       std::nullopt,
       kDollar,
       {true, "", "Enter a service name."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New for each row, with no names taken, so no row can end in a duplicate question.
    Names names;
    const Input input{.Field = catalogField(c.field), .Value = c.value, .Original = c.original};
    const auto got = Validate(tessaly::Context::Background(), input, c.options, names.ports());
    // Even a refused entry has a value here, because refusals are verdicts and only faults are
    // errors.
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }
}

TEST(ValidateTest, DuplicateNames) {
  // The two trailing blanks are there on purpose: the lookup has to find the name without them.
  Names names{.taken = {"Furnace Cleaning  "}};
  const schema::Field name = catalogField("ITEM_NAME");

  // A stored mixed-case name left alone keeps its case and asks nothing.
  auto got = Validate(
      tessaly::Context::Background(),
      {.Field = name, .RecordID = 7, .Value = "Furnace Cleaning", .Original = "Furnace Cleaning"},
      kDollar, names.ports());
  ASSERT_TRUE(got.has_value());
  // Value and original are identical, so the text is not upper-cased and the name does not count
  // as changed.
  EXPECT_EQ(*got, (Result{true, "Furnace Cleaning"}));

  // Retyped in lower case: stored upper-cased, a case-only change asks no
  // duplicate question.
  got = Validate(
      tessaly::Context::Background(),
      {.Field = name, .RecordID = 7, .Value = "furnace cleaning", .Original = "Furnace Cleaning"},
      kDollar, names.ports());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Result{true, "FURNACE CLEANING"}));
  // Covers both calls above: neither reached the lookup, although the name is in the list.
  EXPECT_EQ(names.asked, 0);

  // A new item of the same name asks; approved, it passes without a look-up.
  got = Validate(tessaly::Context::Background(),
                 {.Field = name, .Value = "furnace cleaning", .New = true}, kDollar, names.ports());
  ASSERT_TRUE(got.has_value());
  // The verdict carries the accepted text and the question together: Message is empty and the key
  // is the last member.
  EXPECT_EQ(*got, (Result{true, "FURNACE CLEANING", "", "FURNACE CLEANING"}));
  EXPECT_EQ(names.asked, 1);
  // The approval has to be given in key form, upper case without trailing blanks. The count
  // staying at 1 shows that it is compared before the lookup.
  got = Validate(tessaly::Context::Background(),
                 {.Field = name,
                  .Value = "furnace cleaning",
                  .New = true,
                  .ApprovedDuplicate = "FURNACE CLEANING"},
                 kDollar, names.ports());
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (Result{true, "FURNACE CLEANING"}));
  EXPECT_EQ(names.asked, 1);
}

TEST(ValidateTest, BackwardExitRestoresTheEntryValueUnchecked) {
  // Text(""), an empty entry, and Text(), a null one, must come back as different values.
  for (const Text& entry : {Text("Old Name"), Text(""), Text()}) {
    // Ports{} holds no functions, so going on to the canonical step would return an error; success
    // proves that the backward exit comes first. The empty Value would otherwise be refused as a
    // blank name.
    const auto got = Validate(
        tessaly::Context::Background(),
        {.Field = catalogField("ITEM_NAME"), .Value = "", .EntryValue = entry, .Reverse = true},
        kDollar, Ports{});
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, (Result{.Set = true, .Value = entry}));
  }
}

TEST(ValidateTest, MissingPortsAreFaults) {
  // New makes the name count as changed; without it, or an original that differs, the second call
  // would succeed with no name reader.
  const Input name{.Field = catalogField("ITEM_NAME"), .Value = "X", .New = true};
  auto got = Validate(tessaly::Context::Background(), name, kDollar, Ports{});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "catalog: canonical conversion is required");
  // With Canonical supplied the first fault is gone, and validation gets as far as the name rule.
  got = Validate(tessaly::Context::Background(), name, kDollar,
                 Ports{.Canonical = store::CanonicalFieldValue});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "catalog: duplicate-name reader is required");
}

TEST(OptionsTest, CheckAndJSON) {
  for (const char* currency : {"$", "\xC2\xA3"}) {
    EXPECT_TRUE(Options{.Currency = currency}.Check().has_value()) << currency;
  }
  // The comparison is exact: a blank before or after an accepted symbol is enough for refusal, as
  // is the empty text of default options.
  for (const char* currency : {" $", "\xC2\xA3 ", "GBP", "", "\xE2\x82\xAC"}) {
    const auto got = Options{.Currency = currency}.Check();
    ASSERT_FALSE(got.has_value()) << currency;
    EXPECT_EQ(got.error().message(), "Catalog currency must be $ or \xC2\xA3");
  }
  const Options options{.Inventory = true, .Currency = "\xC2\xA3"};
  tessaly::json::Writer out;
  ASSERT_TRUE(options.WriteJSON(out).has_value());
  EXPECT_EQ(out.text(), "{\"inventory\":true,\"currency\":\"\xC2\xA3\"}");
  // Compares the decoding result with the plain options; a decoding error would count as unequal.
  EXPECT_EQ(tessaly::json::FromText<Options>(out.text()), options);
}

TEST(FieldsTest, EachCallIsAFreshCopy) {
  std::vector<Field> fields = Fields();
  ASSERT_EQ(fields.size(), 18u);
  EXPECT_EQ(fields.front().Name, "ITEM_ID");
  // Together with the size and the first entry, this guards the form order, which callers see
  // through the positions in the list.
  EXPECT_EQ(fields.back(), (Field{.Name = "VENDOR", .Uppercase = true, .InventoryOnly = true}));
  // Changes the caller's copy; the next call must still return the original flag.
  fields[1].Uppercase = false;
  EXPECT_TRUE(Fields()[1].Uppercase);
}

TEST(NameKeyTest, CutsTrailingBlanksAndUpperCases) {
  // The leading blank survives, and the accented letter is upper-cased as well.
  EXPECT_EQ(NameKey(" café  "), " CAFÉ");
  // The last blank goes, but the tab before it ends the cut. The sharp s has no single-letter
  // upper case in the simple mapping and stays as it is.
  EXPECT_EQ(NameKey("straße\t "), "STRAßE\t");
}

}  // namespace
}  // namespace quillstone::catalog
