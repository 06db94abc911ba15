/*
 * Runs both membership steps against a real SQLite database, each test once for service lines and
 * once for technician rows. SetUp creates the record links and child table, given fills them, and
 * migrate attaches the step to a small group and runs it. The tests then read back the child,
 * provenance and reconciliation tables. SQL and expected messages are templates that say fills
 * with the words of the step under test.
 */
#include "quillstone/tessalyqs/orders/order_service_memberships.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/tessalyqs/reports/patched_writer_test_util.h"
#include "tessaly/base/hash.h"

namespace quillstone::tessalyqs {
namespace {

using tessaly::Context;
using Table = std::vector<std::vector<std::string>>;

// One membership step under test: its words and how a group gets it.
struct membershipKind {
  const membershipWords* Words;
  conversion::ConversionGroup (*Attach)(conversion::ConversionGroup);
};

// The memberships attached on SQLite over service lines or technician
// rows and the earlier store's record links, after the group's own step.
class OrderServiceMembershipsTest : public ::testing::TestWithParam<membershipKind> {
 public:
  const membershipWords& words() const { return *GetParam().Words; }
  // `text` with {child}, {relation}, {lines}, {position}, {one} and
  // {many} replaced by the step's words.
  std::string say(std::string_view text) const {
    // Every brace in the text is read as a field, so a template may use only the names listed
    // here; another name makes the formatting fail.
    const membershipWords& w = words();
    return fmt::format(fmt::runtime(text), fmt::arg("child", w.Child),
                       fmt::arg("relation", w.Relation), fmt::arg("lines", w.ChildTable),
                       fmt::arg("position", w.Position), fmt::arg("one", w.One),
                       fmt::arg("many", w.Many), fmt::arg("tables", w.Tables));
  }
  void SetUp() override {
    auto db = conversion::sqlitetest::Database::Open();
    ASSERT_TRUE(db) << db.error().message();
    // Replaces the whole database, so a test may call SetUp again for a fresh one. copies_ and
    // sources_ are not reset by it.
    db_ = std::move(*db);
    // There is no orders table and no foreign key here, so links may name any order id.
    ASSERT_TRUE(db_->Script(
        say("CREATE TABLE record_links(parent_table TEXT,parent_id INTEGER,child_table TEXT,"
            "child_id INTEGER,relation TEXT,position INTEGER);"
            "CREATE TABLE {lines}(id INTEGER PRIMARY KEY,qs_order_id INTEGER,"
            "{position} INTEGER);")));
  }
  // Service lines 1 to `lines`, and `links`.
  void given(int lines, const std::string& links) {
    // Only the id is inserted, which leaves order and position null as the "apply" statement
    // requires. `links` runs after the inserts in the same script, so it may also update the new
    // rows.
    std::string sql;
    for (int id = 1; id <= lines; ++id) {
      sql += say("INSERT INTO {lines}(id) VALUES(") + std::to_string(id) + ");";
    }
    ASSERT_TRUE(db_->Script(sql + say(links)));
  }
  tessaly::Status migrate() {
    conversion::ConversionGroup group;
    group.Migration = {.Version = 1, .Name = "test", .SQL = {{"sqlite", "SELECT 1;"}}};
    // Stands for the group's own step and counts its runs, to show that attaching a step keeps the
    // earlier one.
    group.Migration.Up = [this](const Context&, tessaly::store::Writer&) -> tessaly::Status {
      ++copies_;
      return {};
    };
    group = GetParam().Attach(std::move(group));
    // The step's reads of the snapshot, seen through a recording writer.
    group.Migration.Up = [this, step = std::move(group.Migration.Up)](
                             const Context& ctx, tessaly::store::Writer& writer) {
      testing::patchedWriter seen(writer);
      // The result is held until the reads are collected, so sources_ is filled for a failed step
      // as well.
      tessaly::Status done = step(ctx, seen);
      // A recorded query is the statement name, a space and its arguments. With this prefix
      // removed, "qs.orderlinks.source 128" leaves "128".
      const std::string source = std::string(words().Statements) + "source ";
      for (const std::string& query : seen.queried) {
        if (query.starts_with(source)) sources_.push_back(query.substr(source.size()));
      }
      return done;
    };
    return db_->Migrate(Context::Background(), group.Migration, group.Statements);
  }
  // A failed query marks the test as failed and yields an empty table, so the caller's comparison
  // still runs. ASSERT_TRUE cannot be used here because the function returns a value.
  Table rows(std::string_view sql) {
    auto got = db_->Rows(sql);
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : Table{};
  }

  std::unique_ptr<conversion::sqlitetest::Database> db_;
  // How many times the group's own step ran.
  int copies_ = 0;
  // The last child id each snapshot batch was read after.
  std::vector<std::string> sources_;
};

TEST_P(OrderServiceMembershipsTest, AttachesEveryLinkInBatches) {
  std::string links = "INSERT INTO record_links VALUES";
  // Link `id` goes to order 1 + id/10 at place id%10, so no two share a place: 9 is order 1 place
  // 9, 10 is order 2 place 0, and 123 is order 13 place 3.
  for (int id = 1; id <= 300; ++id) {
    links += (id > 1 ? "," : "") + std::string("('ORDERS',") + std::to_string(1 + id / 10) +
             ",'{child}'," + std::to_string(id) + ",'{relation}'," + std::to_string(id % 10) +
             ")";
  }
  given(300, links + ";");
  ASSERT_TRUE(migrate());
  EXPECT_EQ(copies_, 1);
  EXPECT_EQ(rows(say("SELECT count(*) FROM {lines} WHERE qs_order_id IS NULL")), Table{{"0"}});
  EXPECT_EQ(rows(say("SELECT qs_order_id,{position} FROM {lines} WHERE id=123")),
            (Table{{"13", "3"}}));
  EXPECT_EQ(rows(say("SELECT count(*) FROM qs_ty_{tables}_provenance")), Table{{"300"}});
  const Table provenance =
      rows(say("SELECT child_id,source_sha256,CAST(source_json AS TEXT) FROM "
               "qs_ty_{tables}_provenance ORDER BY child_id"));
  // Rebuilds the digest from the stored provenance rows. They must be read by ascending child id,
  // the order in which the step added its lines, or the final hash would differ.
  std::string digest;
  for (const auto& row : provenance) {
    EXPECT_EQ(row[1], tessaly::Sha256Hex(row[2]));
    digest += row[0] + ":" + row[1] + "\n";
  }
  // Looks for the quoted words one by one, so the test does not fix the exact layout of the JSON.
  EXPECT_NE(provenance[0][2].find("\"ORDERS\""), std::string::npos);
  EXPECT_NE(provenance[0][2].find("\"" + std::string(words().Child) + "\""), std::string::npos);
  EXPECT_NE(provenance[0][2].find("\"" + std::string(words().Relation) + "\""),
            std::string::npos);
  EXPECT_EQ(rows(say("SELECT singleton,rows,source_sha256,projection_policy FROM "
                     "qs_ty_{tables}_reconciliation")),
            (Table{{"1", "300", tessaly::Sha256Hex(digest), std::string(words().Policy)}}));
  // Three full or partial batches, then the empty one that ends the walk.
  EXPECT_EQ(sources_, (std::vector<std::string>{"0", "128", "256", "300"}));
}

TEST_P(OrderServiceMembershipsTest, AnEmptySnapshotStillReconciles) {
  // A link of the other relation, or the other's child, is not taken.
  given(2, words().Child == "OR_LINES"
               ? "INSERT INTO record_links VALUES('ORDERS',1,'TE_LINES',1,'technicians',0);"
               : "INSERT INTO record_links VALUES('ORDERS',1,'OR_LINES',1,'services',0),"
                 "('CONTRACT',2,'TE_LINES',1,'technicians',0);");
  // A contract's link is a problem only for a child that is also in the snapshot, and here the
  // snapshot is empty. The step therefore goes on, finds no batch and still records a row count of
  // 0.
  ASSERT_TRUE(migrate());
  EXPECT_EQ(rows(say("SELECT singleton,rows,source_sha256 FROM qs_ty_{tables}_reconciliation")),
            (Table{{"1", "0", tessaly::Sha256Hex("")}}));
}

// The first three cases stop at the "invalid" count, before any row is updated. The last two pass
// it and fail in attachOne, when the update matches no row.
TEST_P(OrderServiceMembershipsTest, RefusesAmbiguousOrAttachedLines) {
  struct Case {
    std::string name, links, setup, error;
  } cases[] = {
      {"two lines at one position",
       "INSERT INTO record_links VALUES('ORDERS',1,'{child}',1,'{relation}',0),"
       "('ORDERS',1,'{child}',2,'{relation}',0);",
       "", "{many} have invalid or ambiguous memberships"},
      // A service line's contract link is in the snapshot itself; a
      // technician row's is looked up beside it.
      {"a line of a contract",
       "INSERT INTO record_links VALUES('ORDERS',1,'{child}',1,'{relation}',0),"
       "('CONTRACT',4,'{child}',{contract},'{relation}',0);",
       "", "{many} have invalid or ambiguous memberships"},
      {"a line linked twice",
       "INSERT INTO record_links VALUES('ORDERS',1,'{child}',1,'{relation}',0),"
       "('ORDERS',2,'{child}',1,'{relation}',0);",
       "", "{many} have invalid or ambiguous memberships"},
      {"a line already attached",
       "INSERT INTO record_links VALUES('ORDERS',1,'{child}',1,'{relation}',0),"
       "('ORDERS',1,'{child}',2,'{relation}',1);",
       "UPDATE {lines} SET qs_order_id=9 WHERE id=2;", "{one} 2 is missing or already attached"},
      {"a missing line",
       "INSERT INTO record_links VALUES('ORDERS',1,'{child}',7,'{relation}',0);", "",
       "{one} 7 is missing or already attached"},
  };
  const std::string contract = words().Child == "OR_LINES" ? "2" : "1";
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture has already run SetUp once; running it for each case keeps the rows and tables
    // of one case out of the next.
    SetUp();
    // Replaced before the text reaches say, which has no such field. The 10 is the length of
    // "{contract}".
    const std::size_t at = c.links.find("{contract}");
    if (at != std::string::npos) c.links.replace(at, 10, contract);
    given(2, c.links + c.setup);
    auto migrated = migrate();
    ASSERT_FALSE(migrated);
    EXPECT_EQ(migrated.error().message(), say(c.error));
    // The migration's transaction leaves nothing attached.
    EXPECT_EQ(rows(say("SELECT count(*) FROM {lines} WHERE qs_order_id=1")), Table{{"0"}});
  }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, OrderServiceMembershipsTest,
    ::testing::Values(membershipKind{&kOrderServiceMemberships, attachOrderServiceMemberships},
                      membershipKind{&kOrderTechnicianMemberships,
                                     attachOrderTechnicianMemberships}),
    [](const ::testing::TestParamInfo<membershipKind>& info) {
      // GoogleTest needs a distinct name for each parameter, made of letters, digits or
      // underscores. The child table tells the two steps apart.
      return info.param.Words->Child == "OR_LINES" ? std::string("Services")
                                                   : std::string("Technicians");
    });

}  // namespace
}  // namespace quillstone::tessalyqs
