/*
 * Checks the conversion that attaches stored technician rows to their orders, first as a declared
 * group of statements and then by running it on a SQLite database. The second test seeds orders,
 * links and technician rows by hand, migrates them once, and then queries the result through one
 * writer. Its expectations therefore all rest on the seven rows seeded at the start, and a change
 * to a seeded row moves several of them. The rows come back as texts joined with "|", which keeps
 * a whole result comparable in one line.
 */
#include "quillstone/tessalyqs/orders/technician_conversion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/schema/catalog.h"

namespace quillstone::tessalyqs {
namespace {

namespace sqlitetest = conversion::sqlitetest;
namespace value = tessaly::value;
using tessaly::Context;
using Table = std::vector<std::vector<std::string>>;

// Success gives an empty text, so comparing the result with "" makes a failed step print its error
// message.
std::string failure(const tessaly::Status& status) {
  return status ? "" : status.error().message();
}

// Needs no database: it looks only at the group as built for version 8, and at the refusal when
// the catalog lacks the table.
TEST(TechnicianConversionTest, DeclaresTheComposition) {
  auto group = OrderTechniciansConversion(8);
  ASSERT_TRUE(group) << group.error().message();
  EXPECT_EQ(group->Migration.Version, 8);
  EXPECT_EQ(group->Migration.Name, kOrderTechnicianGroup);
  ASSERT_EQ(group->Entities.size(), 1u);
  const tessaly::dict::Entity& entity = group->Entities[0];
  EXPECT_EQ(entity.name, "TE_LINES");
  ASSERT_EQ(entity.search_keys.size(), 1u);
  EXPECT_EQ(entity.search_keys[0].name, "by_order");
  ASSERT_EQ(group->Relations.size(), 1u);
  EXPECT_EQ(group->Relations[0].name, "order_technicians");
  EXPECT_EQ(group->Relations[0].to_keys, std::vector<std::string>{"qs_order_id"});
  std::vector<std::string> names;
  for (const auto& statement : group->Statements) {
    // Only names starting with "qs.tech" are compared, so other statements of the group may change
    // freely. The vectors are compared in order, so swapping two of these statements fails the
    // test as well.
    if (statement.Name.starts_with("qs.tech")) names.push_back(statement.Name);
  }
  EXPECT_EQ(names, (std::vector<std::string>{
                       "qs.technician.context", "qs.technician.bookings", "qs.techlinks.invalid",
                       "qs.techlinks.count", "qs.techlinks.source", "qs.techlinks.apply",
                       "qs.techlinks.readback", "qs.techlinks.provenance", "qs.techlinks.finish"}));

  // An empty catalog offers no TE_LINES to build on, and the builder has to answer with an error
  // rather than a partial group.
  auto missing = orderTechniciansConversionFrom(schema::Catalog{}, 8);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "TE_LINES structure missing");
}

// The migration over an earlier store's technician rows and links, then
// the availability statement over what it built.
TEST(TechnicianConversionTest, AttachesRowsAndFindsOtherJobsOnSQLite) {
  auto group = OrderTechniciansConversion(8);
  ASSERT_TRUE(group) << group.error().message();
  auto catalog = schema::LoadRuntime();
  ASSERT_TRUE(catalog);
  // Only TE_LINES takes its shape from the runtime catalog; the orders and the links are created
  // by hand in the script below.
  const std::vector<schema::Table> earlier = {*catalog->Table("TE_LINES")};
  auto opened = sqlitetest::Database::Open();
  ASSERT_TRUE(opened) << opened.error().message();
  sqlitetest::Database& db = **opened;
  ASSERT_EQ(failure(sqlitetest::CreateEarlierStore(db, earlier)), "");
  // Fills three columns at once: version, created_at and updated_at.
  const std::string stamps = "1,'2024-03-01 10:15:00','2024-03-01 10:15:00'";
  // The id serves as legacy_recno too. deleted and slot are pasted in unquoted so that NULL can be
  // passed, which means a real text must bring its own quotes, as "'AM'" does, while tech is
  // quoted here.
  const auto row = [&](int id, const char* deleted, const char* tech, const char* slot) {
    return "(" + std::to_string(id) + "," + stamps + "," + deleted + "," + std::to_string(id) +
           ",'" + tech + "','2024-03-05'," + slot + ",'002:30')";
  };
  // Orders 1 to 3 are live (3 voided), order 4 deleted. Row 2 names the
  // technician on another slot, row 5 is deleted, row 6 has no slot.
  ASSERT_EQ(failure(db.Script(
                "CREATE TABLE qs_ty_orders(id INTEGER PRIMARY KEY,version INTEGER,deleted_at TEXT,"
                "WORK_ORDER TEXT,VOIDED INTEGER);"
                "INSERT INTO qs_ty_orders VALUES(1,4,NULL,'000101',0),(2,5,NULL,'000102',NULL),"
                "(3,1,NULL,'000103',1),(4,1,'2024-03-02','000104',0);"
                "CREATE TABLE record_links(parent_table TEXT,parent_id INTEGER,child_table TEXT,"
                "child_id INTEGER,relation TEXT,position INTEGER);"
                "INSERT INTO record_links VALUES('ORDERS',1,'TE_LINES',1,'technicians',0),"
                "('ORDERS',2,'TE_LINES',2,'technicians',0),('ORDERS',2,'TE_LINES',3,"
                "'technicians',1),('ORDERS',3,'TE_LINES',4,'technicians',0),('ORDERS',2,"
                "'TE_LINES',5,'technicians',2),('ORDERS',4,'TE_LINES',6,'technicians',0),"
                "('ORDERS',2,'TE_LINES',7,'technicians',3);"
                "INSERT INTO TE_LINES(id,version,created_at,updated_at,deleted_at,legacy_recno,"
                "TECH,T_DATE,T_TIME,TIME) VALUES" +
                row(1, "NULL", "SMITH", "'AM'") + "," + row(2, "NULL", "SMITH", "'PM'") + "," +
                row(3, "NULL", " smith ", "'AM'") + "," + row(4, "NULL", "SMITH", "'AM'") + "," +
                row(5, "'2024-03-02 00:00:00'", "SMITH", "'AM'") + "," +
                row(6, "NULL", "SMITH", "'AM'") + "," + row(7, "NULL", "Smith", "NULL") + ";")),
            "");
  // The links become columns of the row: the link from order 2 to row 3 at position 1 turns into
  // qs_order_id 2 and qs_tech_position 1.
  ASSERT_EQ(failure(db.Migrate(Context::Background(), group->Migration, group->Statements)), "");
  // Deleted row 5 and row 6 of deleted order 4 are attached like the rest. Leaving them out is the
  // work of the availability statements, not of the migration.
  EXPECT_EQ(db.Rows("SELECT id,qs_order_id,qs_tech_position FROM qs_ty_te_lines ORDER BY id")
                .value(),
            (Table{{"1", "1", "0"},
                   {"2", "2", "0"},
                   {"3", "2", "1"},
                   {"4", "3", "0"},
                   {"5", "2", "2"},
                   {"6", "4", "0"},
                   {"7", "2", "3"}}));
  EXPECT_EQ(db.Rows("SELECT rows,projection_policy FROM qs_ty_order_technicians_reconciliation")
                .value(),
            (Table{{"7", "qs.order-technicians.explicit-links.v1"}}));

  std::unique_ptr<tessaly::store::Writer> writer = db.Writer(group->Statements);
  // The last argument is the job to leave out; 0 matches none of the seeded orders. A failed read
  // is recorded and gives an empty list, so the checks after it still run.
  const auto context = [&](std::string_view slot, std::int64_t order) {
    auto rows = sqlitetest::RowTexts(
        *writer, kTechnicianContextStatement,
        {value::NewText("SMITH").value(), value::NewText("2024-03-05").value(),
         value::NewText(slot).value(), value::NewInteger(order)});
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
  };
  // The own job never counts; the voided and the deleted job nor the
  // deleted row ever do; a case-insensitive, padded name does.
  EXPECT_EQ(context("AM", 1), (std::vector<std::string>{"3|1|2|5|000102|002:30"}));
  // The columns are row id, row version, order id, order version, work order and TIME. Row 1
  // belongs to order 1 at version 4, hence "1|1|1|4|000101|002:30".
  EXPECT_EQ(context("AM", 2), (std::vector<std::string>{"1|1|1|4|000101|002:30"}));
  // With no job left out, rows 1 and 3 remain. Order 2 has a NULL in VOIDED and still counts, so
  // NULL has to be read as not voided.
  EXPECT_EQ(context("AM", 0), (std::vector<std::string>{"1|1|1|4|000101|002:30",
                                                         "3|1|2|5|000102|002:30"}));
  // An absent slot counts as empty.
  EXPECT_EQ(context("", 0), (std::vector<std::string>{"7|1|2|5|000102|002:30"}));

  // The bookings of a span of days are those rows with their day and slot,
  // every slot of the day.
  const auto bookings = [&](std::string_view first, std::string_view last, std::int64_t order) {
    auto rows =
        sqlitetest::RowTexts(*writer, kTechnicianBookingsStatement,
                             {value::NewText("SMITH").value(), value::NewText(first).value(),
                              value::NewText(last).value(), value::NewInteger(order)});
    EXPECT_TRUE(rows) << rows.error().message();
    return rows ? *rows : std::vector<std::string>{};
  };
  // Leaving out order 2 removes rows 2, 3 and 7 together, although the span covers the whole
  // month.
  EXPECT_EQ(bookings("2024-03-01", "2024-03-31", 2),
            (std::vector<std::string>{"1|1|1|4|000101|002:30|2024-03-05|AM"}));
  // First and last are the same day and its rows are still found, so both ends belong to the span.
  // Row 7 has a NULL slot, which comes back as an empty last column.
  EXPECT_EQ(bookings("2024-03-05", "2024-03-05", 1),
            (std::vector<std::string>{"2|1|2|5|000102|002:30|2024-03-05|PM",
                                      "3|1|2|5|000102|002:30|2024-03-05|AM",
                                      "7|1|2|5|000102|002:30|2024-03-05|"}));
  // The span starts one day after the only booked day, so nothing may be found.
  EXPECT_EQ(bookings("2024-03-06", "2024-12-31", 0), std::vector<std::string>{});
}

}  // namespace
}  // namespace quillstone::tessalyqs
