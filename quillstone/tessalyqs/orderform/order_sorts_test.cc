/*
 * Checks the sort orders at three levels: the keys and fields declared on a bare entity, the
 * legacy files read through the driver, and the triggers in an in-memory SQL store. The driver
 * tests rewrite records in a workspace copy, open it through readSorted and list the result with
 * jobsIn. The SQL tests share a fixture that converts the table, adds the search columns and then
 * runs migrations 26 and 27. Similar jobs appear at both levels, so that the values derived by the
 * driver and by SQL are held to the same numbers.
 */
#include "quillstone/tessalyqs/orderform/order_sorts.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <ranges>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/legacy/register.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/application/modules_test_util.h"
#include "quillstone/tessalyqs/application/workspace_definition.h"
#include "quillstone/tessalyqs/orders/order_search.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/raw_tables_test_util.h"
#include "quillstone/tessalyqs/workspace/test_util.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using conversion::sqlitetest::Database;
using testing::RawRecord;

const tessaly::Context kCtx = tessaly::Context::Background();

// Written out here instead of being read from the code under test, so that moving a row there
// fails the tests. The place in the list also counts: the driver test derives tag numbers from it.
const std::vector<std::string> kTagOrder = {
    "by_WORK_ORDER", "by_L_NAME", "by_BILL_TO",   "by_WORK_DATE", "by_ORDER_DATE", "by_SOURCE",
    "by_PHONE",      "by_ZIP",    "by_AGENT",     "by_COMPANY",   "by_BILL_PHONE", "by_INVOICE_NO",
    "by_PO_NO",      "by_STREET", "by_LAST_DATE", "by_INV_DATE",  "by_ROUTE"};

// The name has to exist, as the result of the search is dereferenced unchecked. The reference
// points into `d`, so changes through it alter that dictionary.
dict::Entity& entityOf(dict::Dictionary& d, std::string_view name) {
  return *std::ranges::find(d.entities, name, &dict::Entity::name);
}

std::vector<std::string> keyNames(const dict::Entity& entity) {
  std::vector<std::string> out;
  for (const dict::SearchKey& key : entity.search_keys) out.push_back(key.name);
  return out;
}

// A descending part gets a "-" behind its name, so "WORK_DATE-" means newest first.
std::vector<std::string> partFields(const dict::SearchKey& key) {
  std::vector<std::string> out;
  for (const dict::KeyPart& part : key.parts)
    out.push_back(part.field + (part.descending ? "-" : ""));
  return out;
}

// ORDERS as its SQL conversion sees it: the storage entity over
// qs_ty_orders with the tie field.
dict::Entity sqlOrders(const schema::Table& table) {
  dict::Entity entity = conversion::compositionStorageEntity(table, "qs_ty_orders");
  // The declared keys name this field in their tie breaker, so the entity needs it before the sort
  // orders are declared.
  entity.fields.push_back({.name = std::string(conversion::TieField),
                           .column = std::string(conversion::TieField),
                           .type = value::Integer,
                           .blank = "null"});
  return entity;
}

// Declares the orders on a bare entity and compares keys, fields, statements and migrations with
// literal expectations, then repeats the call without the job search keys to see it refused.
TEST(OrderSortsTest, TheKeysFollowTheLegacyTagsAndKeepTheRest) {
  auto catalog = schema::Load();
  ASSERT_TRUE(catalog);
  dict::Entity orders = sqlOrders(*catalog->Table("ORDERS"));
  // One foreign key is added before the job search keys and one after them. Both have to end up
  // behind the seventeen, still in this order.
  orders.search_keys.push_back(
      {.name = "by_extra", .parts = {{.field = "MAP"}}, .nulls = "first", .tie_breaker = {"id"}});
  ASSERT_TRUE(declareJobSearch(orders, 12, "Order"));
  orders.search_keys.push_back(
      {.name = "by_later", .parts = {{.field = "CITY"}}, .nulls = "first", .tie_breaker = {"id"}});
  tessaly::Definition definition;
  tessaly::Status declared = declareOrderSorts(definition, orders);
  ASSERT_TRUE(declared) << declared.error().message();

  std::vector<std::string> want = kTagOrder;
  want.push_back("by_extra");
  want.push_back("by_later");
  EXPECT_EQ(keyNames(orders), want);
  // One row for each tag, in tag order. The qs_seek_ rows are the keys taken over from the job
  // search, and the others are built from the parts listed in sortRows.
  const std::vector<std::vector<std::string>> parts = {
      {"qs_seek_WORK_ORDER", "WORK_DATE-"},
      {"qs_seek_L_NAME", "qs_seek_first", "WORK_DATE-"},
      {"qs_seek_BILL_TO", "WORK_DATE-"},
      {"WORK_DATE", "qs_slot", "SCHEDULER"},
      {"ORDER_DATE", "SOURCE"},
      {"SOURCE", "WORK_DATE"},
      {"qs_seek_PHONE", "WORK_DATE-"},
      {"ZIP", "WORK_DATE"},
      {"AGENT", "WORK_DATE"},
      {"qs_seek_COMPANY", "WORK_DATE-"},
      {"BILL_PHONE", "BILL_TO", "qs_due"},
      {"qs_seek_INVOICE_NO"},
      {"qs_seek_PO_NO"},
      {"qs_seek_STREET"},
      {"LAST_DATE", "LAST_TIME"},
      {"INV_DATE"},
      {"WORK_DATE", "SCHEDULER", "qs_job_time"}};
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const dict::SearchKey& key = orders.search_keys[i];
    SCOPED_TRACE(key.name);
    EXPECT_EQ(partFields(key), parts[i]);
    // The search keys keep their own null order.
    EXPECT_EQ(key.nulls, parts[i][0].starts_with("qs_seek_") ? "last" : "first");
    EXPECT_EQ(key.tie_breaker, (std::vector<std::string>{"qs_physical_tie", "id"}));
    EXPECT_TRUE(key.indexed);
  }
  // The derived fields are the last three appended, so they are counted from the end, whatever
  // number of fields the table itself brings.
  const std::size_t fields = orders.fields.size();
  EXPECT_EQ(orders.fields[fields - 3].name, "qs_slot");
  EXPECT_EQ(orders.fields[fields - 3].label, "Time group");
  EXPECT_EQ(orders.fields[fields - 2].width, 8);
  EXPECT_EQ(orders.fields[fields - 1].blank, "null");

  ASSERT_EQ(definition.Statements.size(), 2u);
  EXPECT_EQ(definition.Statements[0].Name, "qs.sort.slot");
  EXPECT_EQ(definition.Statements[1].Name, "qs.sort.populate");
  ASSERT_EQ(definition.Migrations.size(), 2u);
  EXPECT_EQ(definition.Migrations[0].Version, 26);
  EXPECT_EQ(definition.Migrations[0].Name, "QS Order sort indexes");
  EXPECT_TRUE(definition.Migrations[0].Up);
  EXPECT_EQ(definition.Migrations[1].Version, 27);
  EXPECT_EQ(definition.Migrations[1].Name, "Refresh Order indexes on time group changes");

  // Without the job search keys the tag order cannot be kept.
  dict::Entity bare = sqlOrders(*catalog->Table("ORDERS"));
  // The same definition can be passed again: the missing key is noticed before anything is
  // appended to it. The error names by_WORK_ORDER because that is the first row without parts.
  tessaly::Status missing = declareOrderSorts(definition, bare);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "missing search key by_WORK_ORDER");
}

// The workspace definition, which searches and sorts ORDERS and CONTRACT
// as the product declares them.
tessaly::Result<WorkspaceDefinition> sortedWorkspace(const std::string& dir) {
  TY_ASSIGN_OR_RETURN(tessaly::Definition definition, testing::definitionWith({}, {}));
  return zareridDefinitionFor(std::move(definition), dir, true);
}

// Separates the product's temporary orders, whose tags start with "QS", from the native ones and
// checks that each remaining key uses the native tag of its own name. The reduced dictionary and
// driver are then opened together and inspected against the files.
TEST(OrderSortsTest, TheDriverServesEachSortOrderByItsLegacyTag) {
  legacy::Register();
  testing::WorkspaceCopy copy;
  auto built = sortedWorkspace(copy.path());
  ASSERT_TRUE(built) << built.error().message();
  // The driver and the dictionary are copies, so the removals below leave `built` as it was.
  zarerid::Driver driver = built->Driver;
  dict::Dictionary d = testing::dictionaryOf(built->Definition);
  // The search keys over seek columns, and the Help lists' own orders, are
  // temporary orders of the product; every other sort order is the native
  // tag of its place.
  for (const char* job : {"ORDERS", "CONTRACT"}) {
    for (const dict::SearchKey& key : entityOf(d, job).search_keys) {
      if (!key.parts.front().field.starts_with("qs_seek_")) continue;
      EXPECT_TRUE(driver.Tables.at(job).Indexes.at(key.name).Tag.starts_with("QS")) << key.name;
    }
  }
  for (dict::Entity& entity : d.entities) {
    auto found = driver.Tables.find(entity.name);
    // An entity without a driver table has nothing to compare and keeps its keys.
    if (found == driver.Tables.end()) continue;
    // So are the orders the report windows read on the days of service
    // lines, technician rows and next calls.
    std::erase_if(found->second.Native,
                  [](const auto& native) { return native.second.Tag.starts_with("QS"); });
    // The predicate also erases the index entry of each key it drops. Dictionary and driver must
    // lose the same orders, or one would name an order that the other lacks.
    std::erase_if(entity.search_keys, [&](const dict::SearchKey& key) {
      auto index = found->second.Indexes.find(key.name);
      if (index == found->second.Indexes.end() || !index->second.Tag.starts_with("QS")) {
        return false;
      }
      found->second.Indexes.erase(index);
      return true;
    });
  }
  zarerid::Table& table = driver.Tables.at("ORDERS");
  dict::Entity& orders = entityOf(d, "ORDERS");
  // Seventeen orders less the eight that sort on seek columns: work order, last name, billing
  // name, phone, company, invoice, PO and street.
  ASSERT_EQ(orders.search_keys.size(), 9u);
  for (const dict::SearchKey& key : orders.search_keys) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(table.Indexes.at(key.name), table.Native.at(key.name));
  }
  // The number in the tag is the place in kTagOrder: by_BILL_PHONE is the eleventh and by_ROUTE
  // the seventeenth.
  EXPECT_EQ(table.Indexes.at("by_BILL_PHONE").Tag, "OR_01_11");
  EXPECT_EQ(table.Indexes.at("by_ROUTE").Tag, "OR_01_17");
  // CONTRACT's legacy tags are named by the first fourteen of those
  // orders, each tag numbered by its place.
  const std::map<std::string, zarerid::Index>& contract = driver.Tables.at("CONTRACT").Native;
  EXPECT_EQ(contract.size(), 14u);
  for (std::size_t i = 0; i < 14; ++i) {
    auto tag = contract.find(kTagOrder[i]);
    ASSERT_NE(tag, contract.end()) << kTagOrder[i];
    // Index 0, by_WORK_ORDER, must end in "_01", and index 13, by_STREET, in "_14".
    EXPECT_TRUE(tag->second.Tag.ends_with(fmt::format("_{:02}", i + 1))) << tag->second.Tag;
  }

  // With the "QS" orders taken out above, the store is opened with temporary orders switched off.
  driver.TemporaryOrders = false;
  auto normalized = driver.WithKeyNormalizers({std::make_shared<const SearchUpper>()});
  auto db = testing::openWorkspace(*normalized, copy.path(), d, built->Definition.Statements);
  ASSERT_TRUE(db) << db.error().message();
  auto problems = (*db)->Inspector().Check(kCtx, d);
  ASSERT_TRUE(problems) << problems.error().message();
  // Each problem becomes a failure of its own, so one run shows them all.
  for (const tessaly::Error& problem : *problems) ADD_FAILURE() << problem.message();
  EXPECT_TRUE((*db)->Close());
}

// The orders of the generated jobs in one sort order, by job number.
std::vector<std::string> jobsIn(store::Tx& tx, std::string_view key,
                                std::string_view entity = "ORDERS",
                                std::string_view field = "WORK_ORDER") {
  // Returns one field of each row in key order. The limit of 50 is far above the five records that
  // the tests write at most. A failed select is recorded as a test failure and gives an empty
  // list, because ASSERT cannot be used in a function that returns a value.
  std::vector<std::string> out;
  store::Select select{.Entity = std::string(entity),
                       .Key = std::string(key),
                       .From = store::Position::First,
                       .Limit = 50};
  auto page = tx.Select(kCtx, select);
  EXPECT_TRUE(page) << page.error().message();
  if (!page) return out;
  for (const tessaly::record::Record& r : page->Rows) {
    std::string number = r.Values->at(std::string(field)).String();
    // Cuts the trailing blanks; a value of blanks alone becomes "", as npos + 1 is 0.
    number.erase(number.find_last_not_of(' ') + 1);
    out.push_back(number);
  }
  return out;
}

// Opens the sorted workspace of `dir` and hands `read` one read snapshot.
void readSorted(const std::string& dir, const std::function<void(store::Tx&)>& read) {
  // A failing ASSERT here leaves just this function. `read` is then not called, and the failure
  // still counts for the test that called it.
  auto built = sortedWorkspace(dir);
  ASSERT_TRUE(built) << built.error().message();
  auto normalized = built->Driver.WithKeyNormalizers({std::make_shared<const SearchUpper>()});
  dict::Dictionary& d = testing::dictionaryOf(built->Definition);
  auto db = testing::openWorkspace(*normalized, dir, d, built->Definition.Statements);
  ASSERT_TRUE(db) << db.error().message();
  {
    // The transaction has a block of its own so that it is gone before the store is closed below.
    auto tx = (*db)->Begin(kCtx, store::TxMode::ReadSnapshot, {.Actor = "test"});
    ASSERT_TRUE(tx) << tx.error().message();
    read(**tx);
    EXPECT_TRUE((*tx)->Rollback());
  }
  EXPECT_TRUE((*db)->Close());
}

// Writes five jobs that differ in slot, exact time, posting and due date, and checks the three
// orders that use derived columns, then the derived values themselves.
TEST(OrderSortsTest, GeneratedJobsSortBySlotJobTimeAndDueDate) {
  legacy::Register();
  testing::WorkspaceCopy copy;
  struct job {
    const char* time;
    const char* best;
    bool posted;
    const char* due;
    const char* phone;
  };
  // Jobs 1 to 5 on one day and route.
  const job jobs[] = {
      {"10-12", "", true, "20300201", "555"},  // group 2 from 10:00
      {"xx", "", false, "", "555"},            // no group: the last group's start
      {"08-10", "", true, "20300115", "555"},  // group 1 from 08:00
      {"*****", "09:30", false, "", ""},       // an exact time
      {"02-04", "03:00", false, "", ""},       // before the group's start: afternoon
  };
  // CONTRACT is rewritten with no records, so the five jobs in ORDERS are the only ones in these
  // two files.
  ASSERT_TRUE(testing::rewriteTable(copy.path(), "CONTRACT", 0, testing::unlinked));
  ASSERT_TRUE(testing::rewriteTable(copy.path(), "ORDERS", 5, [&](std::int64_t n, RawRecord& r) {
    // Record numbers start at 1 and the array at 0. The number also becomes the job number, which
    // is how the expected lists below name the jobs.
    const job& j = jobs[n - 1];
    testing::unlinked(n, r);
    r.Set("WORK_ORDER", std::to_string(n)).Set("WORK_DATE", "20300101").Set("SCHEDULER", "R1");
    r.Set("WORK_TIME", j.time).Set("BEST_TIME", j.best).Set("POSTED", j.posted ? "T" : "F");
    r.Set("DUE_DATE", j.due).Set("BILL_PHONE", j.phone).Set("BILL_TO", "ACME");
    r.Set("VOIDED", "F").Set("BALANCE", "10.00");
  }));
  readSorted(copy.path(), [&](store::Tx& tx) {
    // A job of no group comes before the first group of its day.
    EXPECT_EQ(jobsIn(tx, "by_WORK_DATE"), (std::vector<std::string>{"2", "4", "3", "1", "5"}));
    // 8.0, 9.5, 10.0, 15.0 and 16.0 hours.
    EXPECT_EQ(jobsIn(tx, "by_ROUTE"), (std::vector<std::string>{"3", "4", "1", "5", "2"}));
    // Unposted jobs follow the posted ones of their billing phone.
    EXPECT_EQ(jobsIn(tx, "by_BILL_PHONE"), (std::vector<std::string>{"4", "5", "3", "1", "2"}));

    // No key is named, and the checks below take row i as job i + 1.
    store::Select all{.Entity = "ORDERS", .From = store::Position::First, .Limit = 10};
    auto page = tx.Select(kCtx, all);
    ASSERT_TRUE(page) << page.error().message();
    ASSERT_EQ(page->Rows.size(), 5u);
    const std::int64_t slots[] = {2, 0, 1, 0, 4};
    // Tenths of an hour: job 1 starts at 600 minutes, 603/6 = 100; job 2 falls back to the last
    // slot, 963/6 = 160; job 4 has 09:30, 573/6 = 95; job 5 moves from 03:00 to 15:00, 903/6 =
    // 150.
    const std::int64_t times[] = {100, 160, 80, 95, 150};
    const char* dues[] = {"20300201", "99999999", "20300115", "99999999", "99999999"};
    for (std::size_t i = 0; i < 5; ++i) {
      SCOPED_TRACE(i + 1);
      const tessaly::record::ValueMap& values = *page->Rows[i].Values;
      EXPECT_EQ(values.at("qs_slot").Integer().value_or(-1), slots[i]);
      EXPECT_EQ(values.at("qs_job_time").Integer().value_or(-1), times[i]);
      EXPECT_EQ(values.at("qs_due").String(), dues[i]);
    }
  });
}

// Gives three records the same work order number in both files, so that nothing but the work date
// can decide their order. The two files are expected to run in opposite directions.
TEST(OrderSortsTest, EqualSeekValuesOrderByWorkDate) {
  legacy::Register();
  testing::WorkspaceCopy copy;
  // Neither expected result is the order of writing: ORDERS has to give records 3, 1, 2 and
  // CONTRACT 2, 1, 3. The middle record has no date.
  const char* days[] = {"20290101", "", "20300101"};
  for (const char* table : {"ORDERS", "CONTRACT"}) {
    ASSERT_TRUE(testing::rewriteTable(copy.path(), table, 3, [&](std::int64_t n, RawRecord& r) {
      testing::unlinked(n, r);
      r.Set("WORK_ORDER", "7").Set("WORK_DATE", days[n - 1]).Set("POSTED", "F").Set("VOIDED", "F");
    }));
  }
  readSorted(copy.path(), [&](store::Tx& tx) {
    // The newest job first; contracts without a date first, then the oldest.
    EXPECT_EQ(jobsIn(tx, "by_WORK_ORDER", "ORDERS", "WORK_DATE"),
              (std::vector<std::string>{"2030-01-01", "2029-01-01", ""}));
    EXPECT_EQ(jobsIn(tx, "by_WORK_ORDER", "CONTRACT", "WORK_DATE"),
              (std::vector<std::string>{"", "2029-01-01", "2030-01-01"}));
  });
}

// ORDERS in an in-memory SQL store: its canonical table, the search and
// sort migrations, and the settings table the time groups come from.
class OrderSortsSQLTest : public ::testing::Test {
 protected:
  // Builds the store in the order that the migrations depend on: the converted orders table, the
  // settings table, the search columns, then 26 and 27. The settings table starts empty, so the
  // tests begin without a stored calendar setting.
  void SetUp() override {
    auto catalog = schema::Load();
    ASSERT_TRUE(catalog);
    const schema::Table& table = *catalog->Table("ORDERS");
    auto db = Database::Open();
    ASSERT_TRUE(db);
    db_ = std::move(*db);
    ASSERT_TRUE(conversion::sqlitetest::CreateEarlierStore(*db_, std::span(&table, 1)));
    dict::Entity orders = sqlOrders(table);
    auto converted = conversion::tableConversion(table, orders, 1, {}, {}, {});
    ASSERT_TRUE(converted) << converted.error().message();
    ASSERT_TRUE(db_->Migrate(kCtx, converted->Migration, converted->Statements));
    // The triggers of migration 27 are attached to this table, so it has to exist before that
    // migration runs.
    ASSERT_TRUE(db_->Script("CREATE TABLE app_settings(key TEXT PRIMARY KEY,value TEXT);"));

    // Comes before declareOrderSorts, which takes the job search keys over and fails without them.
    auto search = declareJobSearch(orders, 12, "Order");
    ASSERT_TRUE(search) << search.error().message();
    tessaly::Definition definition;
    ASSERT_TRUE(declareOrderSorts(definition, orders));
    statements_ = definition.Statements;
    // These two are not among the statements that declareOrderSorts declares, so the fixture
    // supplies them. The first reads the stored setting, and the second gives two columns and,
    // through WHERE 0, no rows.
    statements_.push_back({.Name = "qs.report.calendar",
                           .SQL = {{"sqlite",
                                    "SELECT value FROM app_settings WHERE "
                                    "key='calendar_config'"}},
                           .Results = {{.Type = value::Text}}});
    statements_.push_back({.Name = "qs.report.importedSlots",
                           .SQL = {{"sqlite", "SELECT NULL,NULL WHERE 0"}},
                           .Results = {{.Type = value::Text}, {.Type = value::Text}}});
    // The seek expressions nest deeper than the parser of the test
    // machine's SQLite allows; the search columns and indexes are made
    // without them.
    std::string columns;
    for (std::string_view line :
         std::views::split(search->SQL.at("sqlite"), '\n') |
             std::views::transform([](auto r) { return std::string_view(r.begin(), r.end()); })) {
      // The filter works line by line and looks at the start of each line. The seek columns thus
      // stay unfilled here, which does not matter to tests that read the qs_ sort columns alone.
      if (!line.starts_with("UPDATE") && !line.starts_with("CREATE TRIGGER")) {
        columns += std::string(line) + "\n";
      }
    }
    ASSERT_TRUE(db_->Script(columns));
    for (const store::Migration& migration : {definition.Migrations[0], definition.Migrations[1]}) {
      // The statements are passed along because the code step of migration 26 runs qs.sort.slot
      // and qs.sort.populate by name.
      tessaly::Status migrated = db_->Migrate(kCtx, migration, statements_);
      ASSERT_TRUE(migrated) << migration.Name << ": " << migrated.error().message();
    }
  }

  // Inserts a job whose work order number is its id. The insert trigger fills the derived columns,
  // so they are not listed. An empty `due` is stored as NULL; the other texts go into the SQL as
  // they are and must not contain a single quote.
  void addJob(int id, std::string_view time, std::string_view best, bool posted,
              std::string_view due) {
    ASSERT_TRUE(db_->Script(fmt::format(
        "INSERT INTO qs_ty_orders(id,version,created_at,updated_at,updated_by,WORK_ORDER,"
        "WORK_TIME,BEST_TIME,POSTED,DUE_DATE,COMPANY,L_NAME,F_NAME,STREET) VALUES({},1,'t','t','t',"
        "'{}','{}','{}',{},{},'','smith','ann','12 main st');",
        id, id, time, best, posted ? 1 : 0, due.empty() ? "NULL" : "'" + std::string(due) + "'")));
  }

  // id, qs_slot, qs_job_time and qs_due of every job, one text each.
  std::vector<std::string> derived() {
    // In SQL, joining NULL to a text gives NULL. The job time is the one column that can be NULL,
    // when there are no slots, so it alone is replaced; the recompute always gives the other two a
    // value.
    auto rows = db_->Rows(
        "SELECT id||' '||qs_slot||' '||COALESCE(qs_job_time,'NULL')||' '||qs_due FROM "
        "qs_ty_orders ORDER BY id");
    EXPECT_TRUE(rows) << rows.error().message();
    std::vector<std::string> out;
    if (rows) {
      for (const auto& row : *rows) out.push_back(row[0]);
    }
    return out;
  }

  // Returns the first cell of the first row as text, so it serves for joined lists as well as for
  // counts. An empty or failed result gives "".
  std::string count(std::string_view sql) {
    auto rows = db_->Rows(sql);
    EXPECT_TRUE(rows) << rows.error().message();
    return rows && !rows->empty() ? (*rows)[0][0] : "";
  }

  // Takes JSON slot objects joined by commas, without single quotes. The first call inserts the
  // setting and later ones update it through the conflict clause, so both setting triggers get
  // used.
  void setSlots(std::string_view labels_and_starts) {
    ASSERT_TRUE(db_->Script(
        fmt::format("INSERT INTO app_settings VALUES('calendar_config','{{\"slots\":[{}]}}') ON "
                    "CONFLICT(key) DO UPDATE SET value=excluded.value;",
                    labels_and_starts)));
  }

  std::unique_ptr<Database> db_;
  std::vector<store::Statement> statements_;
};

// Adds jobs under the initial slots and checks what the insert trigger computed, then edits one
// job to check the update trigger.
TEST_F(OrderSortsSQLTest, TheTriggersKeepTheDerivedColumns) {
  // No setting is stored yet, so these five slots are what the calendar configuration gives by
  // itself.
  EXPECT_EQ(count("SELECT group_concat(position||' '||label||' '||start_min,',') FROM qs_ty_slots"),
            "1 08-10 480,2 10-12 600,3 12-02 720,4 02-04 840,5 04-06 960");
  addJob(1, "10-12", "", true, "2030-02-01");
  addJob(2, "xx", "", false, "");
  addJob(3, "*****", "", true, "");
  addJob(4, "*****", "09:30", false, "");
  addJob(5, "02-04", "03:00", false, "");
  addJob(6, "08-10", " :  ", false, "");
  // Job 3 is posted without a due date, so its text ends in a blank followed by nothing, and
  // "*****" without a best time is midnight, 3/6 = 0. The best time of job 6 has just blanks and a
  // colon, so the start of its slot counts: 483/6 = 80.
  EXPECT_EQ(derived(),
            (std::vector<std::string>{"1 2 100 20300201", "2 0 160 99999999", "3 0 0 ",
                                      "4 0 95 99999999", "5 4 150 99999999", "6 1 80 99999999"}));
  ASSERT_TRUE(db_->Script(
      "UPDATE qs_ty_orders SET WORK_TIME='12-02',POSTED=1,DUE_DATE='2030-03-04' WHERE id=2;"));
  // The update touches all but one of the watched columns. The slot "12-02" is the third and
  // starts at 720, so the job time is 723/6 = 120.
  EXPECT_EQ(derived()[1], "2 3 120 20300304");
}

// Changes the stored slots and counts the recomputed orders: each one once for a real change, none
// for a save of the same slots.
TEST_F(OrderSortsSQLTest, TimeGroupChangesRecomputeEveryOrderOnce) {
  addJob(1, "PM", "", false, "");
  addJob(2, "X5", "", false, "");
  addJob(3, "10-12", "", false, "");
  // The trigger notes the order's id whenever an update sets qs_job_time, even to the value it
  // had, so each recompute of an order leaves one row.
  ASSERT_TRUE(
      db_->Script("CREATE TABLE hits(id INTEGER);CREATE TRIGGER count_hits AFTER UPDATE "
                  "OF qs_job_time ON qs_ty_orders BEGIN INSERT INTO hits VALUES(NEW.id); "
                  "END;"));
  // "EVE  " carries trailing blanks to show that the view trims labels, and "X5" starts at a half
  // hour so that the minutes count.
  const std::string five = R"({"label":"AM","start":"08:00"},{"label":"PM","start":"12:00"},)"
                           R"({"label":"EVE  ","start":"17:00"},{"label":"X4","start":"19:00"},)"
                           R"({"label":"X5","start":"20:30"})";
  setSlots(five);
  // Three rows with three distinct ids: no order was left out and none was done twice.
  EXPECT_EQ(count("SELECT count(*)||' '||count(DISTINCT id) FROM hits"), "3 3");
  EXPECT_EQ(count("SELECT group_concat(label||' '||start_min,',') FROM qs_ty_slots"),
            "AM 480,PM 720,EVE 1020,X4 1140,X5 1230");
  // PM is second and starts at 720, 723/6 = 120. X5 is fifth and starts at 1230, 1233/6 = 205.
  // "10-12" is no longer a label, so job 3 drops to slot 0 and takes the last start, again 205.
  EXPECT_EQ(derived(),
            (std::vector<std::string>{"1 2 120 99999999", "2 5 205 99999999", "3 0 205 99999999"}));

  ASSERT_TRUE(db_->Script("DELETE FROM hits;"));
  // The same slots are saved twice, once through the upsert and once by assigning the value to
  // itself. The setting is written both times, but the comparison finds no difference.
  setSlots(five);
  ASSERT_TRUE(db_->Script("UPDATE app_settings SET value=value;"));
  EXPECT_EQ(count("SELECT count(*) FROM hits"), "0");

  // A removed group leaves the slot table too.
  setSlots(five.substr(0, five.rfind(",{")));
  // Cutting the text at the last ",{" removed X5 alone. The four slots left are all in the table
  // already, so it is the comparison from the table's side that notices the change.
  EXPECT_EQ(count("SELECT count(*) FROM hits"), "3");
  EXPECT_EQ(count("SELECT count(*) FROM qs_ty_slots"), "4");
  // X5 now matches nothing, so job 2 gets slot 0 and the start of X4, the new last slot: 1143/6 =
  // 190.
  EXPECT_EQ(derived()[1], "2 0 190 99999999");
}

}  // namespace
}  // namespace quillstone::tessalyqs
