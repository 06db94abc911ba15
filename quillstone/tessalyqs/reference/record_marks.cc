/*
 * Decides who may mark a customer or receipt deleted or take the mark back. Guard settles add and
 * edit by itself; for delete and restore it queries, by name, the statement that statement()
 * describes and passes the rows to judge. migration() builds a trigger that states the same rights
 * rule in SQL of its own, so a change to the rule belongs in both texts.
 */
#include "quillstone/tessalyqs/reference/record_marks.h"

#include <fmt/format.h>

#include <memory>
#include <utility>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;

constexpr std::string_view kReceipts = "REGISTER";

Error denied() { return Error(tessaly::engine::ErrDenied); }

app::Verdict proceed() { return app::Verdict{.Outcome = app::Outcome::Continue}; }

// A refusal is a successful Result whose verdict carries a message, whereas denied() travels as an
// error.
app::Verdict refuse(std::string message) {
  return app::Verdict{.Outcome = app::Outcome::Cancel, .Message = std::move(message)};
}

// Any text but exactly "true", or no text at all, reads as false, so an unreadable right grants
// nothing.
bool readsTrue(const value::Value& v) { return catalogString(v).value_or("") == "true"; }

}  // namespace

// Default and Cancel both name the abort button by its ID, so deleting takes a deliberate
// "continue".
tessaly::work::Decision receiptDeleteQuestion() {
  return tessaly::work::Decision{
      .ID = "register.delete",
      .Title = "Delete receipt",
      .Question = "Deleting this receipt will not correct customer balances or undo payments. "
                  "The receipt and its history will remain available for auditing.",
      .Buttons = {{.ID = "continue", .Label = "Continue"}, {.ID = "abort", .Label = "Abort"}},
      .Default = "abort",
      .Cancel = "abort",
  };
}

// The entity name doubles as the column of the file's access flag; identifiers cannot be bound as
// parameters, so they are formatted into the text. A clerk with access 1, DEL_REC 0 and DEL_INV 1
// gets false, true; level 99 or the name SUPERVISOR gives both rights whatever the flags.
tessaly::store::Statement markGuard::statement() const {
  const std::string access(file_.entity);
  // One user row at most: a name held twice, or STUDENT, gives none.
  const std::string sql = fmt::format(
      "SELECT u.supervisor OR (u.access AND u.del_rec), u.supervisor OR (u.access AND u.del_inv), "
      "EXISTS(SELECT 1 FROM \"{0}_source\" s WHERE s.id=?2 AND s.legacy_state='free') "
      "FROM (SELECT COALESCE(LEVEL,0)=99 OR upper(trim(USER_NAME))='SUPERVISOR' AS supervisor, "
      "COALESCE({1},0)<>0 AS access, COALESCE(DEL_REC,0)<>0 AS del_rec, "
      "COALESCE(DEL_INV,0)<>0 AS del_inv FROM qs_ty_system WHERE deleted_at IS NULL AND "
      "lower(trim(USER_NAME))=lower(trim(?1)) AND lower(trim(?1))<>'student') u "
      "WHERE (SELECT count(*) FROM qs_ty_system WHERE deleted_at IS NULL AND "
      "lower(trim(USER_NAME))=lower(trim(?1)))=1",
      file_.table, access);
  // SQLite yields 0 or 1 here; the results are declared Bool, in the order in which judge indexes
  // them.
  return tessaly::store::Statement{
      .Name = fmt::format("qs.{}.mark", tessaly::unicode::ToLower(file_.entity)),
      .SQL = {{std::string(conversion::Driver), sql}},
      .Results = {{.Type = value::Bool}, {.Type = value::Bool}, {.Type = value::Bool}},
  };
}

// The trigger fires only when the stamp changes between null and set, and judges the name in the
// new row's updated_by, so the writer must set that in the same UPDATE. RAISE(ABORT) undoes the
// statement, so a refused change leaves no event. The event table is shared between files, hence
// IF NOT EXISTS; the view and trigger belong to one table.
tessaly::store::Migration markGuard::migration(std::int64_t version) const {
  const std::string label = tessaly::unicode::ToLower(file_.label);
  // {0} the table, {1} the entity (also its access flag), {2} the label.
  const std::string sql = fmt::format(
      "CREATE VIEW {0}_mark_rights AS SELECT lower(trim(USER_NAME)) AS user_name, "
      "COALESCE(LEVEL,0)=99 OR upper(trim(USER_NAME))='SUPERVISOR' OR "
      "(COALESCE({1},0)<>0 AND COALESCE(DEL_REC,0)<>0) AS can_delete, "
      "COALESCE(LEVEL,0)=99 OR upper(trim(USER_NAME))='SUPERVISOR' OR "
      "(COALESCE({1},0)<>0 AND COALESCE(DEL_INV,0)<>0) AS can_restore "
      "FROM qs_ty_system WHERE deleted_at IS NULL AND lower(trim(USER_NAME))<>'student' "
      "GROUP BY lower(trim(USER_NAME)) HAVING count(*)=1;\n"
      "CREATE TABLE IF NOT EXISTS qs_ty_mark_events(id INTEGER PRIMARY KEY,entity TEXT NOT NULL,"
      "record_id INTEGER NOT NULL,operation TEXT NOT NULL,actor TEXT NOT NULL,"
      "occurred_at TEXT NOT NULL DEFAULT CURRENT_TIMESTAMP,details TEXT NOT NULL) STRICT;\n"
      "CREATE TRIGGER {0}_marking BEFORE UPDATE OF deleted_at ON {0} "
      "WHEN (OLD.deleted_at IS NULL)<>(NEW.deleted_at IS NULL) BEGIN "
      "SELECT RAISE(ABORT,'{2} permission changed') WHERE NOT EXISTS(SELECT 1 FROM "
      "{0}_mark_rights r WHERE r.user_name=lower(trim(COALESCE(NEW.updated_by,''))) AND "
      "CASE WHEN NEW.deleted_at IS NULL THEN r.can_restore ELSE r.can_delete END); "
      "INSERT INTO qs_ty_mark_events(entity,record_id,operation,actor,details) VALUES('{1}',"
      "NEW.id,CASE WHEN NEW.deleted_at IS NULL THEN 'restore' ELSE 'delete' END,"
      "COALESCE(NEW.updated_by,''),json_object('deleted',json(CASE WHEN NEW.deleted_at IS NULL "
      "THEN 'false' ELSE 'true' END))); END;",
      file_.table, file_.entity, file_.label);
  return tessaly::store::Migration{.Version = version,
                                   .Name = "QS " + label + " marking",
                                   .SQL = {{std::string(conversion::Driver), sql}}};
}

Result<app::Verdict> markGuard::Guard(const tessaly::Context& ctx, const app::Session& session,
                                      tessaly::store::Reader& reader, tessaly::auth::Action action,
                                      const tessaly::record::Record* record) const {
  if (action == tessaly::auth::ActionAdd) return proceed();
  if (action == tessaly::auth::ActionEdit) {
    if (file_.entity == kReceipts) return refuse("Existing receipts cannot be edited.");
    return proceed();
  }
  if (action != "delete" && action != "restore") return std::unexpected(denied());
  // The null test must come first, as the others dereference the record. The statement binds a
  // single ID value.
  if (record == nullptr || record->Entity != file_.entity || !record->ID ||
      record->ID->size() != 1) {
    return std::unexpected(Error(store::ErrInvalid));
  }
  TY_ASSIGN_OR_RETURN(value::Value user, value::NewText(session.Principal.user_id));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, statement().Name, {std::move(user), record->ID->front()}));
  // The verdict is held back so that Close runs whatever judge returns. An error from judge wins
  // over a failed Close, but a good verdict is dropped if closing fails.
  Result<app::Verdict> verdict = judge(*rows, action);
  tessaly::Status closed = rows->Close();
  if (verdict && !closed) return std::unexpected(std::move(closed).error());
  return verdict;
}

Result<app::Verdict> markGuard::judge(tessaly::store::Rows& rows,
                                      tessaly::auth::Action action) const {
  // No row can mean the end or a failed read; asking Err first keeps a read failure from being
  // reported as a denial.
  if (!rows.Next()) {
    TY_TRY(rows.Err());
    return std::unexpected(denied());
  }
  const std::vector<value::Value> row = rows.Values();
  if (row.size() != 3) return std::unexpected(Error(store::ErrInvalid));
  // The right is tested before the slot, so a user without it gets the denial; a freed slot stops
  // even a supervisor.
  if (action == "restore") {
    if (!readsTrue(row[1])) return std::unexpected(denied());
    if (readsTrue(row[2])) return refuse("A freed record slot cannot be restored.");
    return proceed();
  }
  if (!readsTrue(row[0])) return std::unexpected(denied());
  if (file_.entity == kReceipts) {
    return app::Verdict{.Outcome = app::Outcome::Ask, .Decision = receiptDeleteQuestion()};
  }
  return proceed();
}

}  // namespace quillstone::tessalyqs
