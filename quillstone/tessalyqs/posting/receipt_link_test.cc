/*
 * Checks the receipt lookup at two levels. The ReceiptLinkTest cases store receipts and orders
 * through the posting fixture and call ReadOrderReceipt on its transaction, or on a reader wrapped
 * around it that counts reads or answers with fixed rows. The conversion test instead migrates a
 * SQLite database with the output of OrderReceiptConversion and runs the real statements by name,
 * so the SQL text, its NULL handling and its ordering are covered there.
 */
#include "quillstone/tessalyqs/posting/receipt_link.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/posting/posting_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace value = tessaly::value;
using tessaly::Context;

// Fixture that declares both opening-receipt statements, each answering one integer column, next
// to the document counter statements before the store is opened. Its helpers store a receipt or an
// order and reduce a lookup to a plain number that tests can compare.
class ReceiptLinkTest : public PostingTest {
 public:
  void SetUp() override {
    std::vector<tessaly::store::Statement> statements = OrderDocumentCounterStatements();
    statements.push_back(reads(std::string(kReceiptOpeningStatement), {value::Integer}));
    statements.push_back(reads(std::string(kReceiptOpeningCompanyStatement), {value::Integer}));
    openPosting(statements);
  }
  std::int64_t receipt(std::string_view number, std::string_view phone,
                       std::string_view company = "01") {
    return insert(
        "REGISTER",
        {{"RECEIPT_NO", text(number)}, {"CUST_ID", text(phone)}, {"COMPANY_ID", text(company)}});
  }
  // A stored order paid with `number` by `phone` in `company`.
  tessaly::record::Record order(std::string_view number, std::string_view phone,
                                std::string_view company = "01") {
    const std::int64_t id = insert(
        "ORDERS",
        {{"RECEIPT_NO", text(number)}, {"BILL_PHONE", text(phone)}, {"COMPANY_ID", text(company)}});
    return get("ORDERS", id);
  }
  // The record number of the order's opening receipt, 0 for none.
  std::int64_t opening(const tessaly::record::Record& parent) {
    auto found = ReadOrderReceipt(Context::Background(), *tx_, &parent);
    // EXPECT records a failure but carries on, so the next line must still guard against
    // dereferencing an error.
    EXPECT_TRUE(found) << found.error().message();
    if (!found || !*found) return 0;
    return *(*found)->ID->front().Integer();
  }
};

TEST_F(ReceiptLinkTest, FindsTheReceiptOfTheBillingPhone) {
  // Two receipts share number 777123 and differ only by phone, so a lookup by number alone could
  // return the wrong one. Number 777124 exists only as a deleted receipt and must count as absent.
  receipt("777123", "(999)555-0101");
  const std::int64_t theirs = receipt("777123", "(999)555-0202");
  const std::int64_t gone = receipt("777124", "(999)555-0202");
  softDelete("REGISTER", gone);
  EXPECT_EQ(opening(order("777123", "(999)555-0202")), theirs);
  EXPECT_EQ(opening(order("777124", "(999)555-0202")), 0);
  EXPECT_EQ(opening(order("777123", "(999)555-0303")), 0);

  // An order without a receipt number must be answered from the record alone, hence the expected
  // count of zero reads.
  CountingReader counting(*tx_);
  const tessaly::record::Record unpaid = order("", "(999)555-0202");
  auto none = ReadOrderReceipt(Context::Background(), counting, &unpaid);
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  EXPECT_EQ(counting.reads, 0);

  // A record of the wrong entity and a null parent must fail alike, before any field is looked at.
  const tessaly::record::Record customer{.Entity = "CUSTOMER"};
  EXPECT_EQ(failure(ReadOrderReceipt(Context::Background(), *tx_, &customer)),
            "Order receipt requires its parent");
  EXPECT_EQ(failure(ReadOrderReceipt(Context::Background(), *tx_, nullptr)),
            "Order receipt requires its parent");
}

// Under company numbering two companies may both hold receipt 000123 of
// the same customer: each order finds its own company's.
TEST_F(ReceiptLinkTest, CompanyNumberingKeepsCompaniesApart) {
  // The receipts differ only in company. If the third argument were dropped, all three orders
  // below would get the same receipt, whichever sorts first by tie.
  const std::int64_t third = receipt("000123", "(999)555-0101", "03");
  const std::int64_t seventh = receipt("000123", "(999)555-0101", "07");
  annotate("settings", "numbering_mode", "company");
  EXPECT_EQ(opening(order("000123", "(999)555-0101", "07")), seventh);
  EXPECT_EQ(opening(order("000123", "(999)555-0101", "03")), third);
  // No fallback exists: company 05 has no receipt with this number, so the answer is none rather
  // than another company's.
  EXPECT_EQ(opening(order("000123", "(999)555-0101", "05")), 0);
}

// A reader whose opening-receipt statements answer fixed rows.
class FixedRowsReader : public CountingReader {
 public:
  FixedRowsReader(tessaly::store::Reader& reader, Rows rows)
      : CountingReader(reader), rows_(std::move(rows)) {}
  tessaly::Result<std::unique_ptr<tessaly::store::Rows>> Query(
      const Context& ctx, std::string_view name, const std::vector<value::Value>& args) override {
    // Only the statement without a company is replaced. Other reads, such as those for the
    // numbering mode, reach the real store, so the lookup gets as far as the faked rows.
    if (name != kReceiptOpeningStatement) return CountingReader::Query(ctx, name, args);
    return std::make_unique<HeldRows>(rows_);
  }

 private:
  Rows rows_;
};

TEST_F(ReceiptLinkTest, RefusesRowsOfAnotherShape) {
  // Stored through the real transaction; the faked reader only comes into play for the lookup
  // itself.
  const tessaly::record::Record parent = order("777125", "(999)555-0101");
  // One case for each way a row can be refused: a NULL number, two columns instead of one, and a
  // text "1" that looks numeric but has the wrong kind.
  for (const Rows& rows :
       {Rows{{nullInteger()}}, Rows{{integer(1), integer(2)}}, Rows{{text("1")}}}) {
    FixedRowsReader fixed(*tx_, rows);
    EXPECT_EQ(failure(ReadOrderReceipt(Context::Background(), fixed, &parent)),
              "invalid opening receipt identity");
  }
}

// Runs the generated migration and statements against SQLite, which the fixture-based cases do not
// do. Version 7 is arbitrary here and only has to come back in the migration.
TEST(ReceiptConversionTest, StatementsOnSQLite) {
  auto conversion = OrderReceiptConversion(7);
  ASSERT_TRUE(conversion) << conversion.error().message();
  EXPECT_EQ(conversion->Entity.name, "REGISTER");
  EXPECT_EQ(conversion->Entity.exposure, "read");
  ASSERT_EQ(conversion->Entity.search_keys.size(), 1u);
  EXPECT_EQ(conversion->Entity.search_keys[0].name, "by_receipt");
  EXPECT_EQ(conversion->Migration.Version, 7);

  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db);
  const schema::Catalog legacy = *schema::LoadRuntime();
  // The earlier table must exist before Migrate runs. The span of length one wraps the single
  // table that the catalog returns by pointer.
  ASSERT_TRUE(
      conversion::sqlitetest::CreateEarlierStore(**db, std::span(legacy.Table("REGISTER"), 1)));
  auto migrated =
      (*db)->Migrate(Context::Background(), conversion->Migration, conversion->Statements);
  ASSERT_TRUE(migrated) << migrated.error().message();
  // Rows 1 and 2 share number and customer, but their ties (4 and 2) run against their ids, so
  // ordering by id alone would wrongly give 1. Row 3 is marked deleted, and row 4 has an empty
  // customer.
  auto inserted = (*db)->Script(
      "INSERT INTO qs_ty_register (id, version, RECEIPT_NO, CUST_ID, COMPANY_ID, deleted_at, "
      "created_at, updated_at, updated_by, qs_physical_tie) VALUES "
      "(1, 1, '000123', 'A', '03', NULL, 'x', 'x', '', 4), "
      "(2, 1, '000123', 'A', '07', NULL, 'x', 'x', '', 2), "
      "(3, 1, '000124', 'A', '07', 'x', 'x', 'x', '', 3), "
      "(4, 1, '000125', '', '07', NULL, 'x', 'x', '', 5)");
  ASSERT_TRUE(inserted) << inserted.error().message();
  const auto writer = (*db)->Writer(conversion->Statements);
  // An empty ids list means that the statement must succeed and return no row, which is different
  // from an error.
  struct Case {
    std::string name;
    std::string_view statement;
    std::vector<value::Value> args;
    std::vector<std::int64_t> ids;
  } cases[] = {
      {"the first by the physical tie", kReceiptOpeningStatement, {text("000123"), text("A")}, {2}},
      {"a deleted receipt", kReceiptOpeningStatement, {text("000124"), text("A")}, {}},
      {"an empty phone", kReceiptOpeningStatement, {text("000125"), text("")}, {4}},
      {"company 03", kReceiptOpeningCompanyStatement, {text("000123"), text("A"), text("03")}, {1}},
      {"company 05", kReceiptOpeningCompanyStatement, {text("000123"), text("A"), text("05")}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto rows = writer->Query(Context::Background(), c.statement, c.args);
    ASSERT_TRUE(rows) << rows.error().message();
    // All rows are collected, not just the first, so a statement that lost its LIMIT would fail
    // the first case with two ids.
    std::vector<std::int64_t> got;
    while ((*rows)->Next()) got.push_back(*(*rows)->Values().at(0).Integer());
    ASSERT_TRUE((*rows)->Close());
    EXPECT_EQ(got, c.ids);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
