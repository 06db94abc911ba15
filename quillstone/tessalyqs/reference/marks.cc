/*
 * Decides from a user's SYSTEM row who may delete or restore a receipt or customer, and answers
 * small lookups on names and contract jobs. zareridMark::rights is the one place where the
 * decision is made: the mark statements return its two flags as a row, and the policies call it
 * again through apply, which turns a missing right into an error and audits an allowed action.
 * zareridPolicies wires both into the application and the statement table. The lookups walk a
 * native key over live records only.
 */
#include "quillstone/tessalyqs/reference/marks.h"

#include <memory>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/app/contract.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

Error denied() { return Error(tessaly::engine::ErrDenied); }

// The count of other live records of `entity` with the account name.
zarerid::ReadFunction namesTaken(std::string entity) {
  // The statement owns its copy of the entity name, because it is called long after namesTaken has
  // returned.
  return [entity = std::move(entity)](const Context& ctx, zarerid::Reader& reader,
                                      const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 2) return std::unexpected(unknownArguments());
    std::int64_t count = 0;
    Status walked = visitZareridKey(
        ctx, reader, entity, "by_ACCT_NAME", store::DeletedScope::ActiveOnly,
        {equalTo("ACCT_NAME", args[1])}, [&](const tessaly::record::Record& record) -> Status {
          // Argument 0 is the id of the record being edited, which must not count as its own
          // duplicate. An id that no record has, such as 0 for a new one, leaves all live records
          // of the name counted.
          if (!record.ID || record.ID->size() != 1 || !record.ID->front().Equal(args[0])) ++count;
          return {};
        });
    NativeRows rows{{value::NewInteger(count)}};
    if (!walked) return std::unexpected(walked.error());
    return rows;
  };
}

// The live jobs marked with the reference of argument 1 that lie after
// the day of argument 2 and are not posted (`future`), or all the others.
zarerid::ReadFunction contractJobs(bool future) {
  return [future](const Context& ctx, zarerid::Reader& reader,
                  const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 2) return std::unexpected(unknownArguments());
    const std::string today = args[1].String();
    NativeRows rows;
    TY_TRY(visitZareridKey(
        ctx, reader, "ORDERS", "by_PO_NO", store::DeletedScope::ActiveOnly,
        {equalTo("PO_NO", args[0])}, [&](const tessaly::record::Record& record) -> Status {
          const std::string date = textOf(record, "WORK_DATE");
          // Dates are compared as text, which follows the calendar for year-first dates of fixed
          // width: 2031-05-02 is after 2031-05-01. A job without a date is not ahead, so it goes
          // to the other statement.
          const bool ahead = !date.empty() && date > today && !isTrue(record, "POSTED");
          // Each live job of the reference lands in exactly one of the two statements. With
          // 2031-05-01 as the day, an open job of 2031-05-02 is future; one of the day itself, or
          // a posted one of 2031-05-03, is kept.
          if (ahead != future) return {};
          TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
          rows.push_back({value::NewInteger(id), value::NewInteger(record.Version)});
          return {};
        }));
    return rows;
  };
}

void replacePolicies(app::Custom& application, markFile file) {
  const std::string entity(file.entity);
  // Stays null when the entity has no hook yet.
  std::shared_ptr<const app::Hook> held;
  if (auto found = application.Entities.find(entity); found != application.Entities.end()) {
    held = found->second;
  }
  // The new slots start from the hooks already held and only the two policies are replaced.
  // Storing a fresh object would drop the entity's other overrides.
  auto slots = std::make_shared<app::EntityOverrides>(app::EntityOverridesFor(held));
  auto mark = std::make_shared<const zareridMark>(file);
  slots->DeletePolicy = mark;
  slots->RestorePolicy = mark;
  application.Entities[entity] = std::move(slots);
}

}  // namespace

Result<std::pair<bool, bool>> zareridMark::rights(const Context& ctx, store::Reader& reader,
                                                  std::string_view user) const {
  const std::string key = zareridFold(trimBlanks(user));
  // Refused before any row is read, so a SYSTEM row named student cannot grant anything.
  if (key.empty() || key == "student") return std::unexpected(denied());
  std::optional<tessaly::record::Record> found;
  int matches = 0;
  // Record order by the entity's own key: the unit's writer knows no native
  // orders.
  TY_TRY(visitZareridKey(ctx, reader, "SYSTEM", "", store::DeletedScope::ActiveOnly, {},
                         [&](const tessaly::record::Record& row) -> Status {
                        if (zareridFold(trimBlanks(textOf(row, "USER_NAME"))) != key) return {};
                        // The walk goes on after the first hit, since a second row of the same
                        // folded name must be noticed.
                        ++matches;
                        found = row;
                        return {};
                      }));
  if (matches != 1) return std::unexpected(denied());
  // Reached only with exactly one live row, so even the supervisor needs a row. Name or level then
  // outranks the flags of the file.
  if (key == "supervisor" || textOf(*found, "LEVEL") == "99") return std::pair{true, true};
  // The row has a flag named like the entity, REGISTER or CUSTOMER, for access to the file.
  // Without it the answer is two plain refusals, not an error, so a mark statement still returns a
  // row.
  if (!isTrue(*found, file_.entity)) return std::pair{false, false};
  return std::pair{isTrue(*found, "DEL_REC"), isTrue(*found, "DEL_INV")};
}

Status zareridMark::OnDelete(const Context& ctx, tessaly::work::Unit& unit,
                             const tessaly::record::Record& record) const {
  return apply(ctx, record, unit, false);
}

Status zareridMark::OnRestore(const Context& ctx, tessaly::work::Unit& unit,
                              const tessaly::record::Record& record) const {
  return apply(ctx, record, unit, true);
}

Status zareridMark::apply(const Context& ctx, const tessaly::record::Record& record,
                          tessaly::work::Unit& unit, bool restore) const {
  TY_ASSIGN_OR_RETURN(const auto allowed, rights(ctx, unit.W(), unit.Actor().user_id));
  // The policy serves one entity, so a record of another one is refused whatever the user's
  // rights.
  if (record.Entity != file_.entity || !(restore ? allowed.second : allowed.first)) {
    return std::unexpected(denied());
  }
  // The audit's own status is the result, so a failed audit fails the policy too.
  return unit.Audit(ctx, {.Action = restore ? "restore" : "delete",
                          .Affected = {{.Entity = std::string(file_.entity), .ID = record.ID}}});
}

void zareridPolicies(app::Custom& application, zarerid::Statements& out) {
  for (markFile file : {kReceiptMarks, kCustomerMarks}) {
    replacePolicies(application, file);
    out.Reads["qs." + zareridFold(file.entity) + ".mark"] =
        [mark = zareridMark(file)](const Context& ctx, zarerid::Reader& reader,
                                   const std::vector<value::Value>& args) -> Result<NativeRows> {
      // Two arguments are required, although only the first, the user, affects the answer. The
      // third column of the row is fixed at false.
      if (args.size() != 2) return std::unexpected(unknownArguments());
      TY_ASSIGN_OR_RETURN(const auto allowed, mark.rights(ctx, reader, args[0].String()));
      return NativeRows{{value::NewBool(allowed.first), value::NewBool(allowed.second),
                         value::NewBool(false)}};
    };
  }
  out.Reads["qs.sources.names"] = namesTaken("SOURCES");
  out.Reads["qs.personnel.names"] = namesTaken("PERSON");
  out.Reads["qs.contract.future"] = contractJobs(true);
  out.Reads["qs.contract.kept"] = contractJobs(false);
}

}  // namespace quillstone::tessalyqs
