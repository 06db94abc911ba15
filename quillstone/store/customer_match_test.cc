/*
 * Checks the customer search at three levels: the arguments made from typed text, the exact SQL
 * texts, and the records those texts find in a small SQLite database. The last level joins the
 * other two, putting the arguments into the statement as literals before running it. Refused
 * combinations of field and flags are tested on both functions, since the two must agree on them.
 */
#include "quillstone/store/customer_match.h"

#include <gtest/gtest.h>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"

namespace quillstone::store {
namespace {

TEST(OrderCustomerMatchParametersTest, Arguments) {
  const std::optional<std::string> unpaired = std::nullopt;
  const struct {
    // A phone is trimmed at both ends, an account name only at its end, so " ACME  " keeps its
    // first blank in the pattern.
    std::string field, typed;
    bool billing;
    // A paired search compares with "=", so its phone and name come back without escapes and
    // without a closing "%".
    std::optional<std::string> paired;
    // Empty when nothing but blanks was typed, even if a paired name is given. The backslashes are
    // doubled once more by C++: typed A\B gives the text A\\B%.
    std::vector<std::string> want;
  } cases[] = {
      {"PHONE", "   ", false, unpaired, {}},
      {"ACCT_NAME", "", true, unpaired, {}},
      {"PHONE", " (415)555 ", false, unpaired, {"(415)555%"}},
      {"ACCT_NAME", " ACME  ", false, unpaired, {" ACME%"}},
      {"ACCT_NAME", "50% OFF_CO", false, unpaired, {"50\\% OFF\\_CO%"}},
      {"ACCT_NAME", "A\\B", true, unpaired, {"A\\\\B%"}},
      {"PHONE", " 555-0101 ", true, " ACME  ", {"555-0101", " ACME"}},
      {"PHONE", "  ", true, "ACME", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OrderCustomerMatchParameters(c.field, c.typed, c.billing, c.paired).value(), c.want)
        << c.field << " " << c.typed;
  }
}

TEST(OrderCustomerMatchTest, Refusals) {
  EXPECT_TRUE(
      OrderCustomerMatchParameters("CITY", "X", false, std::nullopt).error().Is(ErrInvalid));
  // Pairing needs both billing and PHONE: this call lacks the field, the next one lacks billing.
  EXPECT_TRUE(OrderCustomerMatchParameters("ACCT_NAME", "X", true, "Y").error().Is(ErrInvalid));
  EXPECT_TRUE(OrderCustomerMatchParameters("PHONE", "X", false, "Y").error().Is(ErrInvalid));
  EXPECT_TRUE(
      OrderCustomerMatchSQL("t", "o", "", "CITY", false, false, false).error().Is(ErrInvalid));
  EXPECT_TRUE(
      OrderCustomerMatchSQL("t", "o", "", "ACCT_NAME", true, true, false).error().Is(ErrInvalid));
  EXPECT_TRUE(
      OrderCustomerMatchSQL("t", "o", "", "PHONE", false, true, false).error().Is(ErrInvalid));
}

TEST(OrderCustomerMatchSQLTest, Texts) {
  // With an archive the legacy number comes from the joined historic copy under an alias, because
  // live.* may bring a column of the same name.
  EXPECT_EQ(
      OrderCustomerMatchSQL("qs_ty_customer", "legacy_recno", "qs_ty_customer_source", "PHONE",
                            true, false, false)
          .value(),
      R"(SELECT id FROM (SELECT live.*,historic."legacy_recno" AS "__qs_match_order" FROM "qs_ty_customer" live LEFT JOIN "qs_ty_customer_source" historic ON historic.id=live.id) AS match_source WHERE deleted_at IS NULL AND "PHONE" LIKE ? ESCAPE '\' COLLATE NOCASE AND COALESCE(SITE_BILL,'') IN ('B','2') ORDER BY PHONE COLLATE NOCASE,ACCT_NAME COLLATE NOCASE,COALESCE("__qs_match_order",9223372036854775807),id LIMIT 2)");
  // Without an archive the table is read directly, and the ordinal column is its own.
  EXPECT_EQ(
      OrderCustomerMatchSQL("qs_ty_customer", "legacy_recno", "", "ACCT_NAME", false, false, false)
          .value(),
      R"(SELECT id FROM "qs_ty_customer" WHERE deleted_at IS NULL AND "ACCT_NAME" LIKE ? ESCAPE '\' COLLATE NOCASE ORDER BY ACCT_NAME COLLATE NOCASE,PHONE COLLATE NOCASE,COALESCE("legacy_recno",9223372036854775807),id LIMIT 2)");
  // With first set the SITE_BILL condition is gone although billing is true, and the limit drops
  // to 1.
  EXPECT_EQ(
      OrderCustomerMatchSQL("qs_ty_customer", "legacy_recno", "qs_ty_customer_source", "PHONE",
                            true, true, true)
          .value(),
      R"(SELECT id FROM (SELECT live.*,historic."legacy_recno" AS "__qs_match_order" FROM "qs_ty_customer" live LEFT JOIN "qs_ty_customer_source" historic ON historic.id=live.id) AS match_source WHERE deleted_at IS NULL AND trim(COALESCE(PHONE,''))=? COLLATE NOCASE AND rtrim(COALESCE(ACCT_NAME,''),' ')=? COLLATE NOCASE ORDER BY PHONE COLLATE NOCASE,ACCT_NAME COLLATE NOCASE,COALESCE("__qs_match_order",9223372036854775807),id LIMIT 1)");
}

// `sql` with each "?" replaced by the next argument as a quoted literal.
std::string bound(std::string_view sql, const std::vector<std::string>& args) {
  std::string out;
  std::size_t next = 0;
  for (const char c : sql) {
    // Each question mark counts as a placeholder, which holds because the statements have none
    // inside their quoted texts.
    if (c != '?') {
      out += c;
      continue;
    }
    out += '\'';
    // A single quote is doubled as SQL literals need; a backslash has no special meaning there and
    // passes as it is. The call to at throws if the statement has more placeholders than
    // arguments.
    for (const char a : args.at(next)) out += a == '\'' ? std::string("''") : std::string(1, a);
    out += '\'';
    ++next;
  }
  // Catches the opposite case, arguments left over after the last placeholder.
  EXPECT_EQ(next, args.size());
  return out;
}

TEST(OrderCustomerMatchSQLTest, FindsTheCustomersInMatchOrder) {
  auto db = conversion::sqlitetest::Database::Open().value();
  // Customers 1, 2, 4, 5 and 6 share a phone but differ in name, SITE_BILL, deletion or a trailing
  // blank. Customers 7 to 9 are equal in phone and name, so only the legacy number and the id can
  // order them. The text is a raw string, so 'back\slash' holds one backslash.
  ASSERT_TRUE(db->Script(R"(
    CREATE TABLE qs_ty_customer (id INTEGER PRIMARY KEY, PHONE TEXT, ACCT_NAME TEXT,
                                 SITE_BILL TEXT, deleted_at TEXT, legacy_recno INTEGER);
    CREATE TABLE qs_ty_customer_source (id INTEGER PRIMARY KEY, legacy_recno INTEGER);
    INSERT INTO qs_ty_customer VALUES
      (1, '(415)555-0101', '50% OFF_CO', 'B', NULL, NULL),
      (2, '(415)555-0101', '50X OFFXCO', 'S', NULL, NULL),
      (3, '(415)555-0102', 'back\slash', '2', NULL, NULL),
      (4, '(415)555-0101', 'ACME', 'B', '2024-01-01', NULL),
      (5, '(415)555-0101 ', 'acme ', 'B', NULL, NULL),
      (6, '(415)555-0101', 'acme', NULL, NULL, NULL),
      (7, '(415)555-0199', 'ZED', 'B', NULL, 1),
      (8, '(415)555-0199', 'ZED', 'B', NULL, 2),
      (9, '(415)555-0199', 'ZED', 'B', NULL, NULL);
    INSERT INTO qs_ty_customer_source VALUES (7, 9), (8, 4);
  )"));
  const struct {
    // The archive decides the order of the "zed" matches. Its numbers are 9 for customer 7 and 4
    // for customer 8, giving 8, 7; the live table's own 1 and 2 give 7, 8. Customer 9 has no
    // number in either, sorts last and falls to the limit of 2.
    std::string archive, field, typed;
    // For phone (415)555-0101 with billing, customer 2 has 'S', customer 6 has NULL and customer 4
    // is deleted, which leaves 1 and 5. With first the filter is lifted, and 1 leads because "50%"
    // sorts before "50X" and "acme".
    bool billing, first;
    // Paired with "ACME", customers 5 and 6 both match, regardless of case and outer blanks. With
    // first, 6 wins because its phone has no trailing blank and sorts earlier; without it, the
    // billing filter leaves only 5.
    std::optional<std::string> paired;
    std::vector<std::string> want;
  } cases[] = {
      {"qs_ty_customer_source", "ACCT_NAME", "50% OFF_CO", false, false, std::nullopt, {"1"}},
      {"qs_ty_customer_source", "ACCT_NAME", "BACK\\", false, false, std::nullopt, {"3"}},
      {"qs_ty_customer_source", "PHONE", " (415)555-0101 ", true, false, std::nullopt, {"1", "5"}},
      {"qs_ty_customer_source", "PHONE", "(415)555-0101", true, true, std::nullopt, {"1"}},
      {"qs_ty_customer_source", "PHONE", "(415)555-0101", true, true, "ACME ", {"6"}},
      {"qs_ty_customer_source", "PHONE", "(415)555-0101", true, false, "ACME", {"5"}},
      {"qs_ty_customer_source", "ACCT_NAME", "zed", false, false, std::nullopt, {"8", "7"}},
      {"", "ACCT_NAME", "zed", false, false, std::nullopt, {"7", "8"}},
  };
  for (const auto& c : cases) {
    // Both calls get the same field, billing and pairing, so the number of arguments fits the
    // placeholders.
    const std::vector<std::string> args =
        OrderCustomerMatchParameters(c.field, c.typed, c.billing, c.paired).value();
    const std::string sql = OrderCustomerMatchSQL("qs_ty_customer", "legacy_recno", c.archive,
                                                  c.field, c.billing, c.paired.has_value(), c.first)
                                .value();
    const auto rows = db->Rows(bound(sql, args));
    ASSERT_TRUE(rows) << rows.error().message();
    std::vector<std::string> ids;
    for (const auto& row : *rows) ids.push_back(row.at(0));
    // Compares the sequence as well as the set, since the order of matches is part of the result.
    EXPECT_EQ(ids, c.want) << c.field << " " << c.typed << " " << c.archive;
  }
}

}  // namespace
}  // namespace quillstone::store
