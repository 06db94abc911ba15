/*
 * Sets up calendars as a reference file whose records can be looked up and have their symbol and
 * notes changed, but not be created, removed or renamed. scheduleConversion builds the entity: its
 * labels, search keys, form and the entry handler bound to the two identity fields. The behaviour
 * then holds the same rule at three points: When keeps the cursor out of those fields, Guard
 * cancels adding and deleting, and BeforeWrite compares the draft with the stored record at save.
 * Layout hands out the form's geometry. The methods keep no state between calls, so each one
 * stands on its own.
 */
#include "quillstone/tessalyqs/reference/calendars.h"

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/layout/layout.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kHandler = "calendar-identity";
constexpr std::string_view kForm = "calendar";

// A key of the calendar name folded by the search upper case, after
// `first` when given; its tie broken by the record order.
dict::SearchKey calendarKey(std::string name, std::optional<dict::KeyPart> first) {
  dict::SearchKey key{.name = std::move(name), .nulls = "last",
                      .tie_breaker = {std::string(conversion::TieField), "id"}, .indexed = true};
  // The optional part has to go in ahead of SCHEDULER because the order of parts is the sort
  // order: by_date sorts on SCHD_DATE and then the name, while by_calendar sorts on the name
  // alone.
  if (first) key.parts.push_back(std::move(*first));
  key.parts.push_back({.field = "SCHEDULER", .normalize = std::string(kSearchUpperName)});
  return key;
}

}  // namespace

Result<conversion::TableConversion> scheduleConversion(std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Table table, runtimeTable("SCHEDULE", "missing SCHEDULE"));
  dict::Entity entity = conversion::compositionStorageEntity(table, "qs_ty_schedule");
  entity.label = "Calendars";
  entity.exposure = "crud";
  entity.list = {"SCHEDULER", "SCHD_DATE"};
  entity.search_keys = {
      calendarKey("by_date", dict::KeyPart{.field = "SCHD_DATE"}),
      calendarKey("by_calendar", std::nullopt),
  };
  entity.get_keys = {dict::SearchGET{.key = "by_calendar", .title = "Calendar", .picture = "@K!"}};
  for (dict::Field& field : entity.fields) {
    if (field.name == "SCHEDULER") {
      field.label = "Calendar";
      // This name must be one that EntryHandlers returns. SCHD_CHR and NOTES carry no binding, so
      // they stay open to entry without asking When.
      field.entry = dict::EntryBinding{.when = std::string(kHandler)};
    } else if (field.name == "SCHD_CHR") {
      field.label = "Symbol";
      field.picture = "@K!";
    } else if (field.name == "SCHD_DATE") {
      field.label = "Opened";
      field.entry = dict::EntryBinding{.when = std::string(kHandler)};
    } else if (field.name == "NOTES") {
      field.label = "Notes";
      field.picture = "@K!";
    }
  }
  entity.forms = {dict::Form{
      .name = std::string(kForm),
      .title = "Calendars Definition",
      .screens = {dict::Screen{
          .title = "Calendar",
          .regions = {dict::Region{.title = "Calendar",
                                   .rows = {{"SCHEDULER"}, {"SCHD_CHR"}, {"SCHD_DATE"}, {"NOTES"}}}}}}}};
  const auto normalizers = searchUpperNormalizers();
  return conversion::tableConversion(table, std::move(entity), version, normalizers, {},
                                     {.preserveTextNulls = true});
}

std::vector<std::string> scheduleFile::EntryHandlers() const { return {std::string(kHandler)}; }

Result<bool> scheduleFile::When(const Context&, const app::Session&, tessaly::record::Draft&,
                                const entry::Eval& eval) const {
  // The answer depends on the field name alone, so the same field gets the same answer whatever
  // the draft or session holds.
  return eval.Field != "SCHEDULER" && eval.Field != "SCHD_DATE";
}

Result<app::Verdict> scheduleFile::Guard(const Context&, const app::Session&,
                                         tessaly::store::Reader&, tessaly::auth::Action action,
                                         const tessaly::record::Record*) const {
  // Other actions, such as edit or view, go through. A new record is refused again in BeforeWrite,
  // which looks at the draft and not at the action.
  if (action == "add" || action == "delete") {
    return app::Verdict{.Outcome = app::Outcome::Cancel,
                        .Message = std::string(kCalendarGuardMessage)};
  }
  return app::Verdict{.Outcome = app::Outcome::Continue};
}

Result<std::optional<app::Replacement>> scheduleFile::BeforeWrite(
    const Context&, tessaly::work::Unit&, tessaly::record::Draft& draft) const {
  // A draft without a base has no stored record to compare with, so it is refused before the
  // checks below.
  if (!draft.Base) {
    return std::unexpected(
        fieldProblem("SCHEDULER", "Create calendars from the Orders calendar window."));
  }
  // Tested ahead of the comparison, so that a cleared date is reported as missing and not as a
  // forbidden change.
  const value::Value* opened = draftValue(draft, "SCHD_DATE");
  if (opened == nullptr || opened->IsNull()) {
    return std::unexpected(fieldProblem("SCHD_DATE", "The calendar opening date is missing."));
  }
  // The table's fields in their declared order first, so that the field
  // named is always the same one; then any other name the draft holds.
  TY_ASSIGN_OR_RETURN(const schema::Table table, runtimeTable("SCHEDULE", "missing SCHEDULE"));
  std::vector<std::string> names;
  for (const schema::Field& field : table.Fields) names.push_back(field.Name);
  if (draft.Values) {
    for (const auto& [name, held] : *draft.Values) {
      if (table.Field(name) == nullptr) names.push_back(name);
    }
  }
  for (const std::string& name : names) {
    // The two editable fields are passed over before any comparison; a name added to this line
    // becomes editable at save.
    if (name == "SCHD_CHR" || name == "NOTES") continue;
    const value::Value* held = draftValue(draft, name);
    if (held == nullptr) continue;
    const value::Value* stored = storedValue(draft, name);
    // A held value with no stored counterpart counts as a change, so an unknown name in the draft
    // is refused too. Holding a protected field is no problem as long as its value equals the
    // stored one.
    if (stored == nullptr || !held->Equal(*stored)) {
      return std::unexpected(fieldProblem(name, "Only the symbol and notes can be edited here."));
    }
  }
  return std::nullopt;
}

Result<nlohmann::json> scheduleFile::Layout(const Context&, const app::Session&,
                                            std::string_view entity,
                                            std::string_view form) const {
  // A JSON null tells the caller that this behaviour has no geometry for the entity and form asked
  // about.
  if (entity != "SCHEDULE" || form != kForm) return nlohmann::json();
  TY_ASSIGN_OR_RETURN(const tessaly::layout::Form geometry, referenceLayout("calendar.json"));
  return tessaly::layout::Map(geometry);
}

}  // namespace quillstone::tessalyqs
