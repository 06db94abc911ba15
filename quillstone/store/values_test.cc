/*
 * Exercises the value rules at two levels. Hand-made fields test single texts against each type's
 * rule, and the loaded table catalog tests defaults, validation and the store's lookup by table
 * and field name. Catalog tests build a record with the defaults helper, at a fixed instant close
 * to midnight, then change a few values and compare the messages. Expected texts are spelled out
 * in full, so a changed wording or column definition shows up here.
 */
#include "quillstone/store/values.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "quillstone/store/store.h"

namespace quillstone::store {
namespace {

using ::testing::ElementsAre;
using ::testing::Pair;

// The name is the same for all these fields; type, width and decimals alone decide the outcome.
schema::Field field(std::string type, int width, int decimals = 0) {
  return {.Name = "F", .Type = std::move(type), .Width = width, .Decimals = decimals};
}

// Typed as an optional string, so a check can tell no value from an empty text.
const std::optional<std::string> kNone = std::nullopt;

// The cases sit on the edges of each rule. Six characters fail a width of five even when the last
// two are blanks; "5.550" fits two decimals because the extra digit is zero, while "5.555" does
// not; "-.05" gains its leading zero.
TEST(CanonicalFieldValueTest, Cases) {
  const schema::Field c5 = field("C", 5);
  const schema::Field n62 = field("N", 6, 2);
  const schema::Field date = field("D", 8);
  const schema::Field flag = field("L", 1);
  const struct {
    schema::Field field;
    std::optional<std::string> text;
    std::optional<std::string> want;  // the canonical text, when accepted
    std::string error;                // the refusal, when not
  } cases[] = {
      {c5, "ABCDE", "ABCDE", ""},
      {c5, "ABCDEF", kNone, "maximum 5 characters"},
      {c5, "ABC  ", "ABC", ""},
      {c5, "ABCD  ", kNone, "maximum 5 characters"},
      {c5, "     ", "", ""},
      {c5, std::string("A\0B", 3), kNone, "contains invalid text"},
      {c5, "A\xff", kNone, "contains invalid text"},
      {c5, "ÉÀÇ", "ÉÀÇ", ""},
      {c5, "\tAB", "\tAB", ""},  // only trailing blanks are cut
      {c5, kNone, kNone, ""},
      {n62, "999.99", "999.99", ""},
      {n62, "1000.00", kNone, "value exceeds original field width 6"},
      {n62, "-99.99", "-99.99", ""},
      {n62, "5.555", kNone, "\"5.555\" exceeds 2 decimal places"},
      {n62, "5.550", "5.55", ""},
      {n62, " 7 ", "7.00", ""},
      {n62, "-.05", "-0.05", ""},
      {n62, "   ", kNone, ""},
      {n62, "", kNone, ""},
      {n62, "1e2", kNone, "invalid decimal \"1e2\""},
      {field("N", 9, 2), " 12.5", "12.50", ""},
      {field("N", 3, 1), "1", "1.0", ""},
      {field("N", 2), "99", "99", ""},
      {date, "", kNone, ""},
      {date, "2024-02-29", "2024-02-29", ""},
      {date, "2023-02-29", kNone, "use a valid YYYY-MM-DD date"},
      {date, "        ", kNone, "use a valid YYYY-MM-DD date"},
      {date, "0000-01-01", kNone, "use a valid YYYY-MM-DD date"},
      {date, "2024-13-01", kNone, "use a valid YYYY-MM-DD date"},
      {date, "24-03-01", kNone, "use a valid YYYY-MM-DD date"},
      {date, " 2024-03-01", kNone, "use a valid YYYY-MM-DD date"},
      {date, "20240301", kNone, "use a valid YYYY-MM-DD date"},
      {flag, "TRUE", "true", ""},
      {flag, " y ", "true", ""},
      {flag, "1", "true", ""},
      {flag, "F", "false", ""},
      {flag, "n", "false", ""},
      {flag, "no", kNone, "use true, false, or unknown"},
      {flag, "?", kNone, ""},
      {flag, "", kNone, ""},
      {field("M", 10), "x", kNone, "unsupported field type"},
      {field("CC", 10), "x", kNone, "unsupported field type"},
  };
  for (const auto& c : cases) {
    const std::string where = c.field.Type + " " + c.text.value_or("(none)");
    const Result<std::optional<std::string>> got = CanonicalFieldValue(c.field, c.text);
    // An empty error marks a case that must be accepted; a refused case leaves `want` without a
    // value.
    if (c.error.empty()) {
      ASSERT_TRUE(got) << where << ": " << got.error().message();
      // Optionals are compared here, so five blanks in a C field must give an empty text, while
      // blanks in an N field must give no value.
      EXPECT_EQ(*got, c.want) << where;
    } else {
      ASSERT_FALSE(got) << where;
      EXPECT_EQ(got.error().message(), c.error) << where;
    }
  }
}

// Loads the table catalog anew for each test. A failed load is fatal in SetUp, so the test body
// does not run on an empty catalog.
class CatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<schema::Catalog> loaded = schema::Load();
    ASSERT_TRUE(loaded) << loaded.error().message();
    catalog_ = std::move(*loaded);
  }
  // The name must exist in the catalog, because the lookup result is dereferenced unchecked.
  const schema::Table& table(std::string_view name) const { return *catalog_.Table(name); }
  // The defaults of a new record of the table at kLateEvening in UTC.
  Values defaults(std::string_view name) const {
    return RecordDefaultsAt(kLateEvening, std::chrono::seconds(0), table(name));
  }

  // 7 March 2025, 23:30 UTC: already the 8th an hour east of UTC.
  static constexpr tessaly::Instant kLateEvening =
      std::chrono::sys_days(std::chrono::year(2025) / 3 / 7) + std::chrono::hours(23) +
      std::chrono::minutes(30);

  schema::Catalog catalog_;
};

TEST_F(CatalogTest, DefaultsOfOrders) {
  const Values orders = defaults("ORDERS");
  EXPECT_EQ(orders.at("ORDER_DATE"), "2025-03-07");
  EXPECT_EQ(orders.at("TYPE"), "J");
  EXPECT_EQ(orders.at("COMPANY_ID"), "01");
  EXPECT_EQ(orders.at("BASE_PRICE"), "0.00");
  EXPECT_EQ(orders.at("CONFIRMED"), "");
  // The key has to be there even though it holds no value: a blank date is an entry, a managed
  // field is no entry. Asserting first also keeps at() from throwing.
  ASSERT_TRUE(orders.contains("WORK_DATE"));
  EXPECT_EQ(orders.at("WORK_DATE"), kNone);
  // INV_DATE is a managed field too, so it must be missing altogether rather than present and
  // blank like WORK_DATE.
  for (const char* managed : {"ESTIMATE", "WORK_ORDER", "POSTED", "NOTE_LINK", "MAP", "INV_DATE"}) {
    EXPECT_FALSE(orders.contains(managed)) << managed;
  }

  // An hour east, 23:30 on the 7th becomes 00:30 on the 8th, so the entry date moves on a day.
  const Values east = RecordDefaultsAt(kLateEvening, std::chrono::hours(1), table("ORDERS"));
  EXPECT_EQ(east.at("ORDER_DATE"), "2025-03-08");
  // The opposite direction: midnight UTC at the start of the 8th is 19:00 on the 7th five hours
  // west.
  const Values west = RecordDefaultsAt(std::chrono::sys_days(std::chrono::year(2025) / 3 / 8),
                                       -std::chrono::hours(5), table("ORDERS"));
  EXPECT_EQ(west.at("ORDER_DATE"), "2025-03-07");
}

TEST_F(CatalogTest, DefaultsOfOtherTables) {
  const Values catalog = defaults("CATALOG");
  EXPECT_EQ(catalog.at("COMMISSION"), "1.0");
  EXPECT_EQ(catalog.at("PRICE_TYPE"), "$");
  EXPECT_EQ(catalog.at("ITEM_TAX"), "0");
  // Zeros follow each column's decimals: none for ON_HAND, four for ITEM_PRICE.
  EXPECT_EQ(catalog.at("ON_HAND"), "0");
  EXPECT_EQ(catalog.at("ITEM_PRICE"), "0.0000");
  for (const char* absent : {"ITEM_ID", "QUAN1", "AMOUNT2", "INCREMENT"}) {
    EXPECT_FALSE(catalog.contains(absent)) << absent;
  }

  const Values customer = defaults("CUSTOMER");
  EXPECT_EQ(customer.at("SITE_BILL"), "2");
  // The table's own default replaces the blank "false" that MON, another flag, still shows below.
  EXPECT_EQ(customer.at("MAIL_OK"), "true");
  EXPECT_EQ(customer.at("MON"), "false");
  EXPECT_FALSE(customer.contains("PROC_STAMP"));

  // The entry date goes into whichever of the known date fields a table has, here T_DATE. The
  // company default must not create a COMPANY_ID key in this table.
  const Values lines = defaults("TE_LINES");
  EXPECT_EQ(lines.at("T_DATE"), "2025-03-07");
  EXPECT_FALSE(lines.contains("COMPANY_ID"));
  EXPECT_FALSE(lines.contains("TECH_OF"));
}

// Gives null both for success and for an error of another kind, so tests assert on the pointer
// before reading Fields.
const ValidationError* problems(const Status& status) {
  return status ? nullptr : status.error().As<ValidationError>();
}

TEST_F(CatalogTest, Validation) {
  Values customer = defaults("CUSTOMER");
  // Three blanks satisfy the type rule for text but not the required check, which trims first.
  customer["PHONE"] = "   ";
  customer["ACCT_NAME"] = "Ann Smith";
  // Breaks a third rule: the choice is case-sensitive, so "s" is not "S". All the problems must be
  // reported together.
  customer["SITE_BILL"] = "s";
  customer["CREDIT_BAL"] = "abc";
  const Status refused = validation(customer, table("CUSTOMER"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "Review the highlighted fields");
  EXPECT_TRUE(refused.error().Is(ErrInvalid));
  ASSERT_NE(problems(refused), nullptr);
  // The problems are a map sorted by field name, which is why the expected pairs are in
  // alphabetical order and not in the order of the checks.
  EXPECT_THAT(problems(refused)->Fields,
              ElementsAre(Pair("CREDIT_BAL", "invalid decimal \"abc\""), Pair("PHONE", "required"),
                          Pair("SITE_BILL", "choose site, billing, or both")));

  // Mending just these three fields makes the record valid, so the remaining defaults, and the
  // managed fields left out of them, raise no problem.
  customer["PHONE"] = "555-1234";
  customer["SITE_BILL"] = "B";
  customer["CREDIT_BAL"] = "1.50";
  EXPECT_TRUE(validation(customer, table("CUSTOMER")));

  // The currency signs take several bytes in UTF-8 but count as one character, so "€" is refused
  // as a choice and not for its width. "01" is refused for its width, since it also occurs inside
  // the list of allowed digits.
  const struct {
    std::optional<std::string> price_type;
    std::optional<std::string> item_tax;
    std::map<std::string, std::string> want;
  } cases[] = {
      {"$", "0", {}},
      {"£", "3", {}},
      {"%", "", {}},
      {kNone, "1", {{"PRICE_TYPE", "choose a unit price or percentage"}}},
      {"£", "4", {{"ITEM_TAX", "choose no tax, tax 1, tax 2, or both"}}},
      {"€",
       "01",
       {{"ITEM_TAX", "maximum 1 characters"}, {"PRICE_TYPE", "choose a unit price or percentage"}}},
  };
  for (const auto& c : cases) {
    // Starts from fresh defaults and fills the required name, so any problem comes from the two
    // fields under test.
    Values item = defaults("CATALOG");
    item["ITEM_NAME"] = "Carpet cleaning";
    item["PRICE_TYPE"] = c.price_type;
    item["ITEM_TAX"] = c.item_tax;
    const Status status = validation(item, table("CATALOG"));
    if (c.want.empty()) {
      EXPECT_TRUE(status) << status.error().message();
    } else {
      ASSERT_NE(problems(status), nullptr) << c.price_type.value_or("(none)");
      EXPECT_EQ(problems(status)->Fields, c.want) << c.price_type.value_or("(none)");
    }
  }
}

TEST_F(CatalogTest, CanonicalValueOfStore) {
  const Store store(catalog_);
  // The table name is found in lower case, whereas the field name further down must match exactly.
  EXPECT_EQ(store.CanonicalValue("routes", "SCHEDULER", "CREW A  "), "CREW A");
  EXPECT_EQ(store.CanonicalValue("SYSTEM", "TAX_RATE", "7.5"), "7.50");

  const auto unknown_table = store.CanonicalValue("NOWHERE", "SCHEDULER", "x");
  ASSERT_FALSE(unknown_table);
  EXPECT_EQ(unknown_table.error().message(), "invalid record: unknown file");
  EXPECT_TRUE(unknown_table.error().Is(ErrInvalid));

  // An unknown field gives the bare message, without the "unknown file" detail of an unknown
  // table; both are the same kind of error.
  const auto unknown_field = store.CanonicalValue("ROUTES", "scheduler", "x");
  ASSERT_FALSE(unknown_field);
  EXPECT_EQ(unknown_field.error().message(), "invalid record");
  EXPECT_TRUE(unknown_field.error().Is(ErrInvalid));

  // The store passes the value rule's refusal on unchanged: 123.4 needs five places and the field
  // has four.
  const auto refused = store.CanonicalValue("ROUTES", "MON_START", "123.4");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "value exceeds original field width 4");
}

// The empty text matters here: it has no wrong digit, so only the length check refuses it.
TEST(ValueRulesTest, CompanyNumber) {
  for (const auto& [text, want] : std::vector<std::pair<std::string, bool>>{
           {"01", true}, {"99", true}, {"1", false}, {"001", false}, {"0A", false}, {"", false}}) {
    EXPECT_EQ(IsCompanyNumber(text), want) << text;
  }
}

}  // namespace
}  // namespace quillstone::store
