/*
 * Checks both sides of the search keys: typed text against expected strings, and the SQL
 * expressions by running them in an SQLite database. The later tests compare the SQL directly with
 * searchkey::Upper and smartStreet, so that a change to one side alone fails. Every fixture test
 * gets its own database and ORDERS table from SetUp, which lets the random street test empty the
 * table without disturbing the others.
 */
#include "quillstone/store/search_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/searchkey/searchkey.h"
#include "quillstone/store/search_upper_testing.h"
#include "tessaly/base/utf8.h"

namespace quillstone::store {
namespace {

// Returns a copy, as the shared table is const and holds no widths. An unknown field records a
// failure and yields an empty key; the calling test runs on.
OrderSearchKey keyOf(std::string_view field, std::int64_t width) {
  for (OrderSearchKey key : orderSearchKeys) {
    if (key.Field == field) {
      key.Width = width;
      return key;
    }
  }
  ADD_FAILURE() << "no key " << field;
  return {};
}

TEST(NormalizeSearchKeyTest, TypedTextMeetsTheStoredKey) {
  // The blanks around 212 and the lower-case " u.s. " check that the settings are trimmed and
  // upper-cased before use. The options for abroad have neither the mask nor a matching country,
  // so seven digits stay bare there.
  const OrderSearchOptions masked{.PhoneMasked = true, .AreaCode = " 212 "};
  const OrderSearchOptions abroad{.AreaCode = "212", .Country = "U.K."};
  const OrderSearchOptions us{.AreaCode = "212", .Country = " u.s. "};
  struct Case {
    const char* name;
    // A reference, so the three option sets above must outlive the table.
    const OrderSearchOptions& options;
    const char* field;
    std::int64_t width;
    std::string text;
    bool incremental;
    std::string want;
  };
  const Case cases[] = {
      {"seven digits under the mask", masked, "PHONE", 13, "555-1234", false, "(212)555-1234"},
      {"seven digits in the U.S.", us, "PHONE", 13, "5551234", false, "(212)555-1234"},
      {"seven digits abroad", abroad, "PHONE", 13, "5551234", false, "5551234"},
      {"ten digits", masked, "PHONE", 13, "415 555 0101", false, "(415)555-0101"},
      {"blank sixth character", masked, "PHONE", 13, "(212) ", false, ""},
      {"blank sixth character typing", masked, "PHONE", 13, "(212) ", true, "(212)"},
      {"short phone", masked, "PHONE", 13, "555", false, ""},
      {"name in the phone key", masked, "PHONE", 13, " smithson ", false, "SMITHSON"},
      {"company keeps leading blanks", masked, "COMPANY", 20, "  acme  ", false, "  ACME"},
      {"last name", masked, "L_NAME", 20, "école ", false, "ÉCOLE"},
      {"invoice trimmed then padded", masked, "INVOICE_NO", 6, " 12 ", false, "000012"},
      {"job number while typing", masked, "WORK_ORDER", 6, "12", true, "12"},
      {"street", masked, "STREET", 30, "123 main st", false, "MAIN ST 123"},
      {"exactly the width", masked, "PO_NO", 5, "ab-12", false, "AB-12"},
      {"blank", masked, "PO_NO", 5, "   ", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = normalizeSearchKey(c.options, keyOf(c.field, c.width), c.text, c.incremental, true);
    ASSERT_TRUE(got) << got.error().message();
    EXPECT_EQ(*got, c.want);
  }

  // Three hyphens are no criterion for any key, but are kept while typing.
  for (const OrderSearchKey& key : orderSearchKeys) {
    SCOPED_TRACE(key.Field);
    // A width is needed here: with the table's own 0 even three hyphens would be refused as too
    // long.
    const OrderSearchKey sized = keyOf(key.Field, 10);
    // This covers the number keys too, where the blank test must look at the typed text and not at
    // its padded form.
    EXPECT_EQ(OrderSearchCriterion(masked, sized, "---").value(), "");
    EXPECT_EQ(normalizeSearchKey(masked, sized, "---", true, true).value(), "---");
  }

  // One text for each refusal: six characters for width 5, an embedded NUL, and a byte that is not
  // UTF-8. The explicit length 3 keeps the string from ending at the NUL.
  for (const std::string& bad :
       {std::string("ab-123"), std::string("a\0b", 3), std::string("\xff")}) {
    auto refused = OrderSearchCriterion(masked, keyOf("PO_NO", 5), bad);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().Is(ErrInvalid));
  }
  // Four characters exceed width 3, so the length check refuses them before any identifier
  // padding.
  EXPECT_TRUE(OrderSearchCriterion(masked, keyOf("WORK_ORDER", 3), "1234").error().Is(ErrInvalid));
}

// "007" has a leading zero and "12345678901" has eleven digits, so both remain words and keep
// their place. The fourth case shows three number-like words keeping their order behind X while
// the extra blanks collapse.
TEST(SmartStreetTest, NumbersGoBehindTheWords) {
  const struct {
    const char* street;
    const char* want;
  } cases[] = {{"#4 12-B OAK", "OAK #4 12-B"},         {"007 ELM", "007 ELM"},
               {"123 MAIN ST", "MAIN ST 123"},         {"  0   A\\B 3/4 X ", "X 0 A\\B 3/4"},
               {"12345678901 ELM", "12345678901 ELM"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.street);
    EXPECT_EQ(smartStreet(c.street), c.want);
  }
}

// An ORDERS table of the key fields and a few rows.
class IndexExpressionsTest : public ::testing::Test {
 protected:
  // Row 1 is fully filled except for its invoice number. Row 2 has nulls, a blank company and
  // accented names, so it takes the fallback to the names and tests padding by characters.
  void SetUp() override {
    db = conversion::sqlitetest::Database::Open().value();
    ASSERT_TRUE(db->Script(R"(
      CREATE TABLE ORDERS (id INTEGER PRIMARY KEY, WORK_ORDER TEXT, INVOICE_NO TEXT, PO_NO TEXT,
        COMPANY TEXT, PHONE TEXT, L_NAME TEXT, F_NAME TEXT, STREET TEXT, BILL_TO TEXT,
        WORK_DATE TEXT);
      INSERT INTO ORDERS VALUES
        (1, '000042', NULL, 'po', 'Acme', '(212)555-1234', 'smith', 'ann', '12 main st', 'acme',
         '2024-03-05'),
        (2, '000043', '000007', NULL, '  ', NULL, 'müller', 'jö', NULL, NULL, NULL);
    )"));
  }

  std::string value(const std::string& expr, int id) {
    auto rows = db->Rows(
        testing::searchUpperQuery(expr, "ORDERS o WHERE o.id=" + std::to_string(id), "o.id"));
    EXPECT_TRUE(rows) << rows.error().message() << "\n" << expr;
    return rows && rows->size() == 1 ? (*rows)[0][0] : "<none>";
  }

  // PO_NO is left out on purpose of the width lookup: its width becomes 0, and its key is expected
  // unpadded, as "PO" or empty.
  const schema::Table table{.Name = "ORDERS",
                            .Fields = {{.Name = "WORK_ORDER", .Type = "C", .Width = 6},
                                       {.Name = "INVOICE_NO", .Type = "C", .Width = 6},
                                       {.Name = "COMPANY", .Type = "C", .Width = 8},
                                       {.Name = "PHONE", .Type = "C", .Width = 13},
                                       {.Name = "L_NAME", .Type = "C", .Width = 7},
                                       {.Name = "F_NAME", .Type = "C", .Width = 4},
                                       {.Name = "STREET", .Type = "C", .Width = 20},
                                       {.Name = "BILL_TO", .Type = "C", .Width = 6},
                                       {.Name = "WORK_DATE", .Type = "D", .Width = 8}}};
  std::unique_ptr<conversion::sqlitetest::Database> db;
};

TEST_F(IndexExpressionsTest, KeysOverARow) {
  const auto expressions = OrderIndexExpressions(table, "o.");
  // Must stop the test on a mismatch, because the loop below uses the same index for both lists.
  ASSERT_EQ(expressions.size(), orderSearchKeys.size());
  struct Want {
    std::string primary, secondary, date;
  };
  // Each pair holds the results for rows 1 and 2. The blank company of row 2 becomes "MÜLLER " + "
  // " + "JÖ  " + four blanks, 16 characters although COMPANY is 8 wide.
  const std::map<std::string, std::array<Want, 2>> want = {
      {"WORK_ORDER", {{{"000042", "", "79759694"}, {"000043", "", "99999999"}}}},
      {"INVOICE_NO", {{{"      ", "", ""}, {"000007", "", ""}}}},
      {"PO_NO", {{{"PO", "", ""}, {"", "", ""}}}},
      {"COMPANY", {{{"ACME    ", "", "79759694"}, {"MÜLLER  JÖ      ", "", "99999999"}}}},
      {"PHONE", {{{"(212)555-1234", "", "79759694"}, {"             ", "", "99999999"}}}},
      {"L_NAME", {{{"SMITH  ", "ANN ", "79759694"}, {"MÜLLER ", "JÖ  ", "99999999"}}}},
      {"STREET", {{{"MAIN ST 12          ", "", ""}, {"                    ", "", ""}}}},
      {"BILL_TO", {{{"ACME  ", "", "79759694"}, {"      ", "", "99999999"}}}},
  };
  for (std::size_t i = 0; i < expressions.size(); ++i) {
    const OrderIndexExpression& e = expressions[i];
    SCOPED_TRACE(e.Key.Field);
    EXPECT_EQ(e.Key.Field, orderSearchKeys[i].Field);
    EXPECT_EQ(e.Key.Width, table.Field(e.Key.Field) ? table.Field(e.Key.Field)->Width : 0);
    for (int id = 1; id <= 2; ++id) {
      SCOPED_TRACE(id);
      const Want& w = want.at(e.Key.Field)[id - 1];
      EXPECT_EQ(value(e.Primary, id), w.primary);
      EXPECT_EQ(value(e.Secondary, id), w.secondary);
      EXPECT_EQ(value(e.Date, id), w.date);
    }
  }
  // Position 6 is STREET. The expected value is the SQL literal of two quotes, not an empty C++
  // string.
  EXPECT_EQ(expressions[6].Secondary, "''");
  // Pins the exact wording, prefix and quoted column included; the value checks above would accept
  // any expression with equal results.
  EXPECT_EQ(
      expressions[0].Date,
      R"(printf('%08d',99999999-CAST(replace(COALESCE(o."WORK_DATE",''),'-','') AS INTEGER)))");
}

TEST_F(IndexExpressionsTest, SearchUpperAgreesLetterByLetter) {
  std::string_view letters = searchkey::kAccentedLower;
  int count = 0;
  while (!letters.empty()) {
    const auto d = tessaly::utf8::DecodeRune(letters);
    const std::string letter(letters.substr(0, d.width));
    letters.remove_prefix(d.width);
    ++count;
    SCOPED_TRACE(letter);
    // The expression is a constant, so row 1 serves only to produce a single result row.
    EXPECT_EQ(value(sqlSearchUpper("'x" + letter + "'"), 1), searchkey::Upper("x" + letter));
  }
  // Pins the size of the letter list; an empty list would otherwise pass the loop without one
  // comparison.
  EXPECT_EQ(count, 34);
  EXPECT_EQ(value(sqlSearchUpper("'straße µ αβ'"), 1), searchkey::Upper("straße µ αβ"));
}

TEST_F(IndexExpressionsTest, StreetKeyOfRandomStreets) {
  // The pieces sit on the edges of the number rule: ten digits against eleven, "0" against "007",
  // and one piece for each mark. The empty piece adds longer runs of blanks. None holds a single
  // quote, so they can go straight into SQL literals.
  const char* const pieces[] = {"MAIN", "ST",  "OAK",  "12", "007",        "0",           "#4",
                                "12-B", "3/4", "A\\B", "99", "1234567890", "12345678901", ""};
  // The fixed seed repeats the same streets on each run with the same standard library, so a
  // failure can be reproduced.
  std::mt19937 gen(219);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(pieces) - 1);
  std::uniform_int_distribution<int> count(0, 5);
  std::uniform_int_distribution<int> blanks(1, 3);
  std::vector<std::string> streets;
  std::string inserts = "DELETE FROM ORDERS;";
  for (int i = 0; i < 3000; ++i) {
    // Gives 0 to 2 leading blanks; each piece is then followed by 1 to 3, so blanks occur at both
    // ends and in between.
    std::string street(blanks(gen) - 1, ' ');
    for (int n = count(gen); n > 0; --n)
      street += pieces[pick(gen)] + std::string(blanks(gen), ' ');
    streets.push_back(street);
    inserts +=
        "INSERT INTO ORDERS (id, STREET) VALUES (" + std::to_string(i) + ",'" + street + "');";
  }
  ASSERT_TRUE(db->Script(inserts));
  const std::string primary = OrderIndexExpressions(table, "o.")[6].Primary;
  // Ordering by id makes row i belong to streets[i], whose index was inserted as the id.
  auto rows = db->Rows(testing::searchUpperQuery(primary, "ORDERS o", "o.id"));
  ASSERT_TRUE(rows) << rows.error().message();
  ASSERT_EQ(rows->size(), streets.size());
  for (std::size_t i = 0; i < streets.size(); ++i) {
    std::string want = smartStreet(streets[i]);
    // The SQL pads but never cuts, so only a shorter street is filled up to 20. Counting bytes is
    // enough as the pieces are ASCII.
    if (want.size() < 20) want.resize(20, ' ');
    ASSERT_EQ((*rows)[i][0], want) << "street '" << streets[i] << "'";
  }
}

}  // namespace
}  // namespace quillstone::store
