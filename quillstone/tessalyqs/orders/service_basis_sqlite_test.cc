// The SQLite texts of the stored service bases and of the catalog match,
// and the basis migration, run on an in-memory SQLite.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/tessalyqs/orderform/service_catalog.h"
#include "quillstone/tessalyqs/orders/service_basis.h"

namespace quillstone::tessalyqs {
namespace {

namespace sqlitetest = conversion::sqlitetest;
namespace value = tessaly::value;
using tessaly::Context;

constexpr std::string_view kTables = R"(
CREATE TABLE qs_ty_or_lines (id INTEGER PRIMARY KEY);
INSERT INTO qs_ty_or_lines VALUES (3), (7), (9);
CREATE TABLE service_basis (line_id INTEGER PRIMARY KEY, basis TEXT);
CREATE TABLE qs_ty_catalog (id INTEGER PRIMARY KEY, ITEM_ID TEXT, ITEM_NAME TEXT,
  qs_physical_tie INTEGER, deleted_at TEXT);
INSERT INTO qs_ty_catalog VALUES
  (1, '00012', 'RUG CLEAN ', 2, NULL), (2, '00013', 'RUG DRY', 1, NULL),
  (3, '00012', 'RUG GONE', 3, '2024-01-01'), (4, '00120', 'Rug small', 4, NULL);
)";

std::unique_ptr<sqlitetest::Database> database(std::string_view rows) {
  auto db = sqlitetest::Database::Open();
  EXPECT_TRUE(db) << db.error().message();
  // The tables come first, since the rows of each test go into service_basis.
  EXPECT_TRUE((*db)->Script(kTables));
  EXPECT_TRUE((*db)->Script(rows));
  return std::move(*db);
}

// The migration needs the basis statements by name, and the tests query the catalog match through
// the same writer, so both sets are declared together.
std::vector<tessaly::store::Statement> statements() {
  std::vector<tessaly::store::Statement> out = ServiceBasisStatements();
  for (auto& match : ServiceCatalogMatchStatements()) out.push_back(std::move(match));
  return out;
}

// The second basis has capitalised keys, a fraction as its rate and an unknown key, and must still
// decode.
TEST(ServiceBasisSQLite, MigrationCopiesTheFormerBasesAndChecksThem) {
  auto db = database(R"(INSERT INTO service_basis VALUES
      (7, '{"rate":"5","seconds":"60","name":"RUG"}'),
      (3, '{"Rate":"1/3","Seconds":"0","Name":"MAT","Extra":1}');)");
  ASSERT_TRUE(db->Migrate(Context::Background(), ServiceBasisMigration(), statements()));
  auto rows = db->Rows("SELECT line_id, basis FROM qs_ty_service_basis ORDER BY line_id");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->size(), 2u);

  auto writer = db->Writer(statements());
  const Context ctx = Context::Background();
  ASSERT_TRUE(writer->Exec(ctx, "qs.service_basis.save",
                           {value::NewInteger(7), value::NewText(R"({"rate":"6"})").value()}));
  ASSERT_TRUE(writer->Exec(ctx, "qs.service_basis.save",
                           {value::NewInteger(9), value::NewText(R"({"rate":"9"})").value()}));
  EXPECT_EQ(sqlitetest::RowTexts(*writer, "qs.service_basis.read", {value::NewInteger(7)}).value(),
            std::vector<std::string>{R"({"rate":"6"})"});
  EXPECT_EQ(sqlitetest::RowTexts(*writer, "qs.service_basis.all").value().size(), 3u);
  // The item number matches by its beginning: "0001" finds 00012 and 00013 but not 00120, and the
  // deleted item 3 is left out although its number fits.
  EXPECT_EQ(
      sqlitetest::RowTexts(*writer, "qs.services.match.ITEM_ID", {value::NewText("0001").value()})
          .value(),
      (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(sqlitetest::RowTexts(*writer, "qs.services.match.ITEM_NAME",
                                 {value::NewText("RUG CLEAN").value()})
                .value(),
            (std::vector<std::string>{"1"}))
      << "trailing blanks of the name do not count; deleted items are left out";
}

TEST(ServiceBasisSQLite, AnUndecodableBasisEndsTheMigration) {
  auto db = database(R"(INSERT INTO service_basis VALUES
      (3, '{"rate":"5","seconds":"0"}'), (7, '{"rate":"five","seconds":"0"}');)");
  auto migrated = db->Migrate(Context::Background(), ServiceBasisMigration(), statements());
  ASSERT_FALSE(migrated);
  EXPECT_EQ(migrated.error().message(),
            "service 7 pricing basis: invalid stored service pricing basis");
  // The table is created before the bases are decoded, so its absence shows that the failure undid
  // the schema change as well as the copied rows.
  auto rows = db->Rows("SELECT count(*) FROM sqlite_master WHERE name = 'qs_ty_service_basis'");
  ASSERT_TRUE(rows) << rows.error().message();
  EXPECT_EQ(rows->front().front(), "0") << "the migration is rolled back";
}

}  // namespace
}  // namespace quillstone::tessalyqs
