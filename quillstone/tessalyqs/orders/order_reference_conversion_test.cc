/*
 * Checks the reference conversion in three ways. The first test runs the group's migration on an
 * SQLite store filled with the older tables and reads back the copied rows and the postal
 * statement. The second checks the names and order of the added statements without a database. The
 * last asks the hook for PICTUREs before and after the user has a profile.
 */
#include "quillstone/tessalyqs/orders/order_reference_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/header_test_util.h"

namespace quillstone::tessalyqs {
namespace {

using namespace testing;  // NOLINT(google-build-using-namespace)
namespace sqlitetest = conversion::sqlitetest;
namespace value = tessaly::value;
using tessaly::Context;

// The group's migration over an earlier store holding three customers and
// three postal codes, one of each deleted.
TEST(OrderReferenceConversionTest, CopiesCustomersAndPostalCodesOnSQLite) {
  auto group = OrderReferenceConversion(6);
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(group->Migration.Version, 6);
  EXPECT_EQ(group->Migration.Name, kOrderReferenceGroup);
  ASSERT_EQ(group->Entities.size(), 2u);
  for (const tessaly::dict::Entity& entity : group->Entities) {
    SCOPED_TRACE(entity.name);
    EXPECT_EQ(entity.exposure, "read");
    ASSERT_EQ(entity.search_keys.size(), 2u);
    for (const tessaly::dict::SearchKey& key : entity.search_keys) {
      EXPECT_TRUE(key.indexed);
      EXPECT_EQ(key.tie_breaker, (std::vector<std::string>{"qs_physical_tie", "id"}));
      for (const auto& part : key.parts) EXPECT_EQ(part.normalize, "quillstone.search-upper.v1");
    }
  }
  // The first entity is CUSTOMER, whose by_phone key has PHONE and then ACCT_NAME.
  EXPECT_EQ(group->Entities[0].search_keys[0].parts.size(), 2u);

  auto catalog = schema::LoadRuntime();
  ASSERT_TRUE(catalog);
  // The migration copies from existing tables, so the store must hold both in their older form
  // before it runs.
  const std::vector<schema::Table> earlier = {*catalog->Table("CUSTOMER"), *catalog->Table("ZIP")};
  auto db = sqlitetest::Database::Open();
  ASSERT_TRUE(db) << db.error().message();
  ASSERT_EQ(failure(sqlitetest::CreateEarlierStore(**db, earlier)), "");
  // Fills version, created_at and updated_at, in that order. Each row puts its id before them and
  // its deletion mark and record number after them.
  const std::string stamps = "1,'2024-03-01 10:15:00','2024-03-01 10:15:00'";
  ASSERT_EQ(failure((*db)->Script(
                "INSERT INTO CUSTOMER(id,version,created_at,updated_at,deleted_at,legacy_recno,"
                "PHONE,ACCT_NAME) VALUES(1," + stamps + ",NULL,1,'(415)555-0101','ADAMS'),(2," +
                stamps + ",NULL,2,'(415)555-0102',NULL),(3," + stamps +
                ",'2024-03-02 00:00:00',3,'(415)555-0103','GONE');"
                "INSERT INTO ZIP(id,version,created_at,updated_at,deleted_at,legacy_recno,ZIP,CITY,"
                "TAX1) VALUES(1," + stamps + ",NULL,1,'K1A','OTTAWA','13.0000'),(2," + stamps +
                ",NULL,2,'k1a','VANIER','0'),(3," + stamps +
                ",'2024-03-02 00:00:00',3,'K1A','GONE','0');")),
            "");
  ASSERT_EQ(failure((*db)->Migrate(Context::Background(), group->Migration, group->Statements)),
            "");
  // Deleted records are copied too and keep their mark: row 3 gives 0 for "deleted_at IS NULL".
  // The missing name of row 2 stays NULL.
  EXPECT_EQ((*db)->Rows("SELECT id,PHONE,ACCT_NAME,deleted_at IS NULL FROM qs_ty_customer ORDER BY id")
                .value(),
            (std::vector<std::vector<std::string>>{{"1", "(415)555-0101", "ADAMS", "1"},
                                                   {"2", "(415)555-0102", "NULL", "1"},
                                                   {"3", "(415)555-0103", "GONE", "0"}}));
  // TAX1 is stored as a whole number with four decimal places scaled in: '13.0000' becomes 130000,
  // and '0' stays 0. The case of the postal code is kept as entered.
  EXPECT_EQ((*db)->Rows("SELECT id,ZIP,CITY,TAX1 FROM qs_ty_zip ORDER BY id").value(),
            (std::vector<std::vector<std::string>>{{"1", "K1A", "OTTAWA", "130000"},
                                                   {"2", "k1a", "VANIER", "0"},
                                                   {"3", "K1A", "GONE", "0"}}));

  // The postal statement finds the live records of a code in either case.
  auto writer = (*db)->Writer(group->Statements);
  // Either spelling finds rows 1 and 2, which differ only in case. Row 3 has the same code but is
  // deleted, so it is missing from both results.
  for (const char* code : {"K1A", "k1a"}) {
    SCOPED_TRACE(code);
    EXPECT_EQ(sqlitetest::RowTexts(*writer, "qs.postal.definitions", {*value::NewText(code)}).value(),
              (std::vector<std::string>{"1", "2"}));
  }
}

TEST(OrderReferenceConversionTest, DeclaresTheCustomerReadsAndPostalStatement) {
  auto group = OrderReferenceConversion(6);
  ASSERT_TRUE(group) << group.error().message();
  auto reads = OrderCustomerReadStatements();
  ASSERT_TRUE(reads);
  std::vector<std::string> names;
  for (const auto& statement : group->Statements) {
    // The statements that do the copying have ".convert." in their names and are passed over; the
    // rest must be the customer reads in their own order, followed by the postal statement.
    if (statement.Name.find(".convert.") == std::string::npos) names.push_back(statement.Name);
  }
  std::vector<std::string> want;
  for (const auto& statement : *reads) want.push_back(statement.Name);
  want.push_back("qs.postal.definitions");
  EXPECT_EQ(names, want);
  // Version 0 is refused with an error.
  EXPECT_EQ(failure(OrderReferenceConversion(0)).empty(), false);
}

// The PICTUREs of the customer and postal-code files for the signed-in
// user, with and without preferences.
class OrderReferencePicturesTest : public HeaderTest {};

TEST_F(OrderReferencePicturesTest, UpperCaseAndTheProfilesPictures) {
  const OrderReferencePictures pictures;
  // "none" is the PICTURE expected while the user has no preferences, "canada" the one after a
  // profile with that country is added.
  struct Case {
    std::string field, none, canada;
  } cases[] = {
      {"CITY", "@K!", "@K!"},
      {"ACCT_NAME", "@K!", "@K!"},
      {"STATE", "@K!", "@K!"},
      {"ZIP", "@K 99999-9999", "@K !9! 9!9"},
      {"PHONE", "@K!", "@K (999)999-9999"},
      {"STREET", "", ""},
      {"COMPANY", "", ""},
  };
  // The order matters: the profile is added in the second round and stays, so the round without
  // preferences has to come first. STREET and COMPANY give an empty PICTURE in both rounds, not an
  // error.
  for (const bool configured : {false, true}) {
    if (configured) profile({{"COUNTRY", text("CANADA")}});
    for (const Case& c : cases) {
      SCOPED_TRACE(c.field + (configured ? " with preferences" : " without"));
      auto got = pictures.Picture(Context::Background(), session_, tx_.get(), c.field);
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, configured ? c.canada : c.none);
    }
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
