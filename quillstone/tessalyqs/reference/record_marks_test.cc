/*
 * Checks the marking rules at three levels: through a whole engine over a workspace copy, as SQL
 * run directly on a small SQLite database, and with a scripted reader that counts how often rows
 * are closed. The fixture wires one guard per entity into the engine, so its first test covers
 * guard, confirmation and stored result together. The SQLite tests build just the tables the
 * statement or the trigger reads, which lets them set up duplicate names, deleted users and freed
 * slots row by row.
 */
#include "quillstone/tessalyqs/reference/record_marks.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "quillstone/conversion/sqlitetest/sqlitetest.h"
#include "quillstone/tessalyqs/admin/admin_test_util.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/engine.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace engine = tessaly::engine;
using testing::boolean;
using testing::integer;
using testing::text;

const tessaly::Context kCtx = tessaly::Context::Background();

// The guards of CUSTOMER and REGISTER over the workspace copy, with the
// workspace's own delete and restore policies behind them.
class RecordMarksTest : public testing::AdminTest {
 public:
  void SetUp() override {
    open(copy_.path());
    auto custom = std::dynamic_pointer_cast<tessaly::app::Custom>(ws_.Definition.App);
    // This is a copy, so the changes below leave the workspace's own definition as it was.
    tessaly::dict::Dictionary dictionary = custom->Definition;
    dictionary.files.clear();
    // Both entities need write exposure and soft deletion here: the tests expect a deleted record
    // to stay readable with its DeletedAt stamp set.
    for (tessaly::dict::Entity& entity : dictionary.entities) {
      if (entity.name == "CUSTOMER" || entity.name == "REGISTER") {
        entity.exposure = "crud";
        entity.delete_mode = "soft";
      }
    }
    // The policy callback captures custom by value and so shares ownership of it; the guard
    // callback captures the fixture, whose guards must outlive the engine. An entity other than
    // these two gets no guard.
    auto engine = engine::New(
        db_.get(), dictionary, std::make_shared<FileRights>(), &clock_,
        {engine::WithDeletionPolicies([custom](std::string_view entity) {
           return tessaly::app::EntityOverridesFor(custom->Entity(entity));
         }),
         engine::WithEditGuards([this](std::string_view entity) -> std::shared_ptr<const tessaly::app::Hook> {
           if (entity == "CUSTOMER") return customers_;
           if (entity == "REGISTER") return receipts_;
           return nullptr;
         })});
    ASSERT_TRUE(engine) << engine.error().message();
    engine_ = std::move(*engine);
  }

  // Reads the record in a transaction of its own, so it shows what earlier calls committed. A
  // failed read is reported as a test failure and the caller still gets a record back.
  tessaly::record::Record stored(std::string_view entity, std::int64_t id) {
    tessaly::record::Record out;
    EXPECT_TRUE(write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      TY_ASSIGN_OR_RETURN(out, tx.Get(kCtx, entity, {integer(id)}));
      return {};
    }));
    return out;
  }

  std::shared_ptr<const markGuard> customers_ = std::make_shared<markGuard>(kCustomerMarks);
  std::shared_ptr<const markGuard> receipts_ = std::make_shared<markGuard>(kReceiptMarks);
  testing::WorkspaceCopy copy_;
  // Declared last and therefore destroyed first, while the guards, the workspace copy and the
  // database it was built on still exist.
  std::unique_ptr<engine::Engine> engine_;
};

TEST_F(RecordMarksTest, DeleteAndRestoreRights) {
  // CLERK can open receipts and may restore but not delete them, since DEL_REC is off and DEL_INV
  // is on.
  addUser({{"USER_NAME", text("CLERK")}, {"REGISTER", boolean(true)}, {"DEL_REC", boolean(false)},
           {"DEL_INV", boolean(true)}});
  // OUTSIDER holds both marking flags but not the CUSTOMER access flag, and without access neither
  // flag counts.
  addUser({{"USER_NAME", text("OUTSIDER")}, {"CUSTOMER", boolean(false)},
            {"DEL_REC", boolean(true)}, {"DEL_INV", boolean(true)}});
  // The cases share one database and depend on their order. Customer 1 is deleted first and must
  // still be deleted when OUTSIDER and the student try to restore it; receipt 2 is deleted by the
  // supervisor before the clerk restores it.
  struct Case {
    std::string name, user, entity;
    std::int64_t id;
    std::string action;
    std::string outcome;  // "done", "asked", or the error
  } cases[] = {
      {"supervisor deletes a customer unasked", "SUPERVISOR", "CUSTOMER", 1, "delete", "done"},
      {"a receipt is asked about", "SUPERVISOR", "REGISTER", 1, "delete", "asked"},
      {"the clerk may not delete receipts", "CLERK", "REGISTER", 2, "delete", "engine: not allowed"},
      {"the outsider deletes no customer", "OUTSIDER", "CUSTOMER", 2, "delete", "engine: not allowed"},
      {"supervisor deletes a second receipt", "SUPERVISOR", "REGISTER", 2, "confirm", "done"},
      {"the clerk restores it", "CLERK", "REGISTER", 2, "restore", "done"},
      {"the outsider restores no customer", "OUTSIDER", "CUSTOMER", 1, "restore", "engine: not allowed"},
      {"nor does the student", "student", "CUSTOMER", 1, "restore", "engine: not allowed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const tessaly::auth::Principal who{.user_id = c.user, .roles = {"*"}};
    // Read again for each case, because an earlier case may have changed the record and the engine
    // call takes its current version.
    const tessaly::record::Record before = stored(c.entity, c.id);
    // "confirm" exists only in this table: it goes to Delete like "delete" and differs in how the
    // question is answered below.
    tessaly::Status done =
        c.action == "restore"
            ? engine_->Restore(kCtx, who, c.entity, {integer(c.id)}, before.Version)
            : engine_->Delete(kCtx, who, c.entity, {integer(c.id)}, before.Version);
    std::string outcome = done ? "done" : done.error().message();
    if (!done) {
      // The engine returns a guard's question as an error, so a failed status has to be searched
      // for one before it is taken as a denial.
      if (const auto* question = done.error().As<engine::GuardQuestion>()) {
        EXPECT_EQ(question->Decision.ID, "register.delete");
        EXPECT_EQ(question->Decision.Title, "Delete receipt");
        EXPECT_EQ(question->Decision.Default, "abort");
        outcome = "asked";
        // Answering "continue" carries out the deletion, so the outcome becomes that of the
        // confirmed call. Answering "abort" ends in ErrDenied and the outcome stays "asked".
        if (c.action == "confirm") {
          auto confirmed = question->Confirm(kCtx, who, "continue");
          outcome = confirmed ? "done" : confirmed.error().message();
        } else {
          EXPECT_TRUE(question->Confirm(kCtx, who, "abort").error().Is(engine::ErrDenied));
        }
      }
    }
    EXPECT_EQ(outcome, c.outcome);
    const tessaly::record::Record after = stored(c.entity, c.id);
    if (outcome == "done") {
      // A delete or a confirmed delete must leave the stamp set, a restore must leave it empty.
      EXPECT_EQ(after.DeletedAt.has_value(), c.action != "restore");
    } else {
      // An unchanged version shows that neither a denial nor an aborted question wrote to the
      // record.
      EXPECT_EQ(after.Version, before.Version) << "left as it was";
    }
  }
}

TEST_F(RecordMarksTest, AddAndEditVerdicts) {
  tessaly::app::Session session{.Principal = {.user_id = "SUPERVISOR"}};
  tessaly::record::Record receipt = stored("REGISTER", 1);
  tessaly::record::Record customer = stored("CUSTOMER", 1);
  // Opened after both records are read, since stored runs transactions of its own; the guard takes
  // this one as its reader.
  auto tx = db_->Begin(kCtx, tessaly::store::TxMode::ReadSnapshot, {});
  ASSERT_TRUE(tx);
  const struct {
    const markGuard* guard;
    const char* action;
    const tessaly::record::Record* record;
    tessaly::app::Outcome outcome;
    std::string message;
  } cases[] = {
      {receipts_.get(), "add", nullptr, tessaly::app::Outcome::Continue, ""},
      {receipts_.get(), "edit", &receipt, tessaly::app::Outcome::Cancel,
       "Existing receipts cannot be edited."},
      {customers_.get(), "edit", &customer, tessaly::app::Outcome::Continue, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    auto verdict = c.guard->Guard(kCtx, session, **tx, c.action, c.record);
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->Outcome, c.outcome);
    EXPECT_EQ(verdict->Message, c.message);
  }
  // The record is a valid customer, so the denial can come only from the unknown action.
  auto purge = customers_->Guard(kCtx, session, **tx, "purge", &customer);
  ASSERT_FALSE(purge);
  EXPECT_TRUE(purge.error().Is(engine::ErrDenied));
  // Here the action is known but the record belongs to the other file, which is rejected before
  // the rights are queried.
  auto other = customers_->Guard(kCtx, session, **tx, "delete", &receipt);
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message(), "invalid record");
  (void)(*tx)->Rollback();
}

// The mark statement's SQLite text answers the rights of the one live row
// of a user, and a slot its source records mark free, which the restore
// guard then refuses even for the supervisor.
TEST(RecordMarksSQLiteTest, RightsAndFreedSlot) {
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db.has_value());
  // Each user isolates one rule: SUPERVISOR passes by name with level 0, BOSS by level 99 without
  // flags, 'Clerk ' needs trimming and case folding, TWICE is held by two rows differing in case,
  // GONE is deleted, and STUDENT is shut out despite level 99. OUTSIDER has access to REGISTER but
  // not to CUSTOMER.
  ASSERT_TRUE((*db)->Script(
      "CREATE TABLE qs_ty_system(id INTEGER PRIMARY KEY, deleted_at TEXT, USER_NAME TEXT, "
      "LEVEL INTEGER, CUSTOMER INTEGER, REGISTER INTEGER, DEL_REC INTEGER, DEL_INV INTEGER);"
      "CREATE TABLE qs_ty_customer_source(id INTEGER PRIMARY KEY, legacy_state TEXT);"
      "INSERT INTO qs_ty_system VALUES (1, NULL, 'SUPERVISOR', 0, 0, 0, 0, 0),"
      "(2, NULL, 'Clerk ', 1, 1, 1, 0, 1), (3, NULL, 'TWICE', 1, 1, 1, 1, 1),"
      "(4, NULL, 'twice', 1, 1, 1, 1, 1), (5, 'x', 'GONE', 99, 1, 1, 1, 1),"
      "(6, NULL, 'STUDENT', 99, 1, 1, 1, 1), (7, NULL, 'BOSS', 99, 0, 0, 0, 0),"
      "(8, NULL, 'OUTSIDER', 1, 0, 1, 1, 1);"
      "INSERT INTO qs_ty_customer_source VALUES (1, 'live'), (2, 'free');"));
  const markGuard guard(kCustomerMarks);
  const tessaly::store::Statement statement = guard.statement();
  EXPECT_EQ(statement.Name, "qs.customer.mark");
  // The statement is handed over here so that it can be run by name, both by RowTexts and by the
  // guard further down.
  auto writer = (*db)->Writer({statement});
  // An empty list means that no row came back, which differs from a row of false values: TWICE
  // gets no row, OUTSIDER gets three times false. For CLERK on slot 2, DEL_REC 0 gives false,
  // DEL_INV 1 gives true, and the 'free' source row gives the last true.
  const struct {
    const char* user;
    std::int64_t id;
    std::vector<std::string> rows;
  } cases[] = {
      {"supervisor", 1, {"true|true|false"}}, {"CLERK", 2, {"false|true|true"}},
      {"TWICE", 1, {}},                       {"GONE", 1, {}},
      {"student", 1, {}},                     {"BOSS", 1, {"true|true|false"}},
      {"OUTSIDER", 1, {"false|false|false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.user);
    auto rows = conversion::sqlitetest::RowTexts(*writer, statement.Name, {text(c.user), integer(c.id)});
    ASSERT_TRUE(rows) << rows.error().message();
    EXPECT_EQ(*rows, c.rows);
  }
  const tessaly::app::Session session{.Principal = {.user_id = "SUPERVISOR"}};
  // The user is the same for both slots, so the refusal for slot 2 comes from its state and not
  // from a missing right.
  for (auto [id, message] : {std::pair{1, ""}, std::pair{2, "A freed record slot cannot be restored."}}) {
    const tessaly::record::Record customer{.Entity = "CUSTOMER", .ID = tessaly::record::ID{integer(id)}};
    auto verdict = guard.Guard(kCtx, session, *writer, "restore", &customer);
    ASSERT_TRUE(verdict) << verdict.error().message();
    EXPECT_EQ(verdict->Message, message);
  }
}

// The marking migration refuses a change of the deletion stamp by a user
// without the right and records each mark it lets through.
TEST(RecordMarksSQLiteTest, MarkingMigration) {
  auto db = conversion::sqlitetest::Database::Open();
  ASSERT_TRUE(db.has_value());
  ASSERT_TRUE((*db)->Script(
      "CREATE TABLE qs_ty_system(id INTEGER PRIMARY KEY, deleted_at TEXT, USER_NAME TEXT, "
      "LEVEL INTEGER, CUSTOMER INTEGER, REGISTER INTEGER, DEL_REC INTEGER, DEL_INV INTEGER);"
      "CREATE TABLE qs_ty_register(id INTEGER PRIMARY KEY, deleted_at TEXT, updated_by TEXT, "
      "AMOUNT TEXT);"
      "INSERT INTO qs_ty_system VALUES (1, NULL, 'SUPERVISOR', 0, 0, 0, 0, 0),"
      "(2, NULL, 'CLERK', 1, 1, 1, 0, 1), (3, NULL, 'student', 99, 1, 1, 1, 1);"
      "INSERT INTO qs_ty_register VALUES (1, NULL, NULL, '1.00'), (2, NULL, NULL, '2.00');"));
  // The event table is absent from the script above because the migration creates it.
  const tessaly::store::Migration migration = markGuard(kReceiptMarks).migration(24);
  EXPECT_EQ(migration.Version, 24);
  EXPECT_EQ(migration.Name, "QS receipt marking");
  ASSERT_TRUE((*db)->Migrate(kCtx, migration, {}));
  // The steps run in order on the same rows: the first two must leave receipt 1 unmarked, the
  // third marks it and the fourth clears it. ' Clerk ' matches CLERK after trimming and case
  // folding. NOBODY succeeds because that UPDATE does not assign deleted_at, so the trigger stays
  // out of it.
  const struct {
    const char* sql;
    std::string error;
  } steps[] = {
      {"UPDATE qs_ty_register SET deleted_at='t', updated_by='clerk' WHERE id=1",
       "Receipt permission changed"},
      {"UPDATE qs_ty_register SET deleted_at='t', updated_by='STUDENT' WHERE id=1",
       "Receipt permission changed"},
      {"UPDATE qs_ty_register SET deleted_at='t', updated_by='SUPERVISOR' WHERE id=1", ""},
      {"UPDATE qs_ty_register SET deleted_at=NULL, updated_by=' Clerk ' WHERE id=1", ""},
      {"UPDATE qs_ty_register SET AMOUNT='3.00', updated_by='NOBODY' WHERE id=2", ""},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.sql);
    tessaly::Status done = (*db)->Script(step.sql);
    if (step.error.empty()) {
      EXPECT_TRUE(done) << done.error().message();
    } else {
      ASSERT_FALSE(done);
      // Searched for within the message, so text the database puts around it does not matter.
      EXPECT_NE(done.error().message().find(step.error), std::string::npos) << done.error().message();
    }
  }
  auto events = (*db)->Rows(
      "SELECT entity, record_id, operation, actor, details FROM qs_ty_mark_events ORDER BY id");
  ASSERT_TRUE(events) << events.error().message();
  // Five updates leave two events: the refused ones are undone and the change of AMOUNT is not a
  // mark. The actor is stored as written, with its spaces and case, although the rights check
  // normalises it.
  EXPECT_EQ(*events, (std::vector<std::vector<std::string>>{
                         {"REGISTER", "1", "delete", "SUPERVISOR", R"({"deleted":true})"},
                         {"REGISTER", "1", "restore", " Clerk ", R"({"deleted":false})"}}));
}

// The mark statement's rows are closed on every way out of the guard.
TEST(RecordMarksGuardTest, RowsClosedOnEveryWayOut) {
  const tessaly::app::Session session{.Principal = {.user_id = "MARY"}};
  // The entity and the single ID value must pass the guard's record check, or the query would not
  // be reached and there would be no rows to close.
  const tessaly::record::Record receipt{.Entity = "REGISTER", .ID = tessaly::record::ID{integer(1)}};
  // The rows hold may delete, may restore and slot freed, in that order. The first two cases both
  // deliver no row, and only the read error tells them apart.
  const struct {
    const char* name;
    std::vector<testing::ScriptedReader::Row> rows;
    bool failing;
    const char* action;
    std::string want;  // the verdict's message, "ask", or the error
  } cases[] = {
      {"no row", {}, false, "delete", "engine: not allowed"},
      {"read error", {}, true, "delete", "read failed"},
      {"may not delete", {{boolean(false), boolean(true), boolean(false)}}, false, "delete",
       "engine: not allowed"},
      {"asks", {{boolean(true), boolean(false), boolean(false)}}, false, "delete", "ask"},
      {"freed", {{boolean(false), boolean(true), boolean(true)}}, false, "restore",
       "A freed record slot cannot be restored."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ScriptedReader reader;
    // The key must equal the name that statement() builds from the entity in lower case.
    reader.answers["qs.register.mark"] = c.rows;
    if (c.failing) reader.failure = tessaly::Error::New("read failed");
    auto verdict = markGuard(kReceiptMarks).Guard(kCtx, session, reader, c.action, &receipt);
    std::string got;
    if (!verdict) {
      got = verdict.error().message();
    } else if (verdict->Outcome == tessaly::app::Outcome::Ask) {
      got = "ask";
      EXPECT_EQ(verdict->Decision->ID, "register.delete");
    } else {
      got = verdict->Message;
    }
    EXPECT_EQ(got, c.want);
    // Exactly one close is expected, so both a forgotten and a repeated Close would fail here.
    EXPECT_EQ(reader.closed, 1);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
