// The saving of a notes list: the notes window's save command, the notes a
// new record holds back until it exists, and the one write path both take.
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/reference/stamp_zone.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/json.h"
#include "tessaly/store/capabilities.h"

namespace quillstone::tessalyqs {
namespace {

namespace auth = tessaly::auth;
namespace record = tessaly::record;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// On a note this field names the list it belongs to. On a record whose list is shared, writeNotes
// reads the same field to find that list.
constexpr std::string_view kOwner = "qs_note_owner";
// The place of a note in its list, counted from 0.
constexpr std::string_view kPosition = "qs_note_position";
constexpr std::string_view kOwnerKey = "by_owner";
// One more than the most live notes a list may hold, so that a longer list
// shows in a single page.
constexpr std::int64_t kNotesPage = 66;
// The fields taken from a submitted line. They are also the ones applyNoteRows checks for a right
// of their own when they change.
constexpr std::string_view kNoteFields[] = {"NOTE_DATE", "NOTE_TIME", "NOTE"};

Error invalid() { return Error(store::ErrInvalid); }
Error conflict() { return Error(store::ErrConflict); }

// The one integer identity of a record.
Result<std::int64_t> singleIdentity(const record::Record& row) {
  // An identity that is missing or has several parts is refused before its first part is read.
  if (!row.ID || row.ID->size() != 1) return std::unexpected(invalid());
  return row.ID->front().Integer();
}

// Returns a pointer into the given map, good as long as that map lives and keeps the entry. A
// missing map and a missing field both give nullptr, while a field stored as null gives a pointer
// to a null value.
const value::Value* valueIn(const std::optional<record::ValueMap>& values,
                            std::string_view field) {
  if (!values) return nullptr;
  auto found = values->find(std::string(field));
  return found == values->end() ? nullptr : &found->second;
}

// Without a field the right asked for covers the row as a whole; with one, that single field.
Status allow(const Context& ctx, work::Unit& unit, auth::Action action, std::string_view entity,
             std::string_view field = {}) {
  return unit.Authorize(ctx, action, {.entity = std::string(entity), .field = std::string(field)});
}

// The stored live notes of one owner, at most one page.
Result<std::vector<record::Record>> storedNotes(const Context& ctx, tessaly::store::Reader& reader,
                                                std::string_view notes,
                                                const value::Value& owner) {
  TY_ASSIGN_OR_RETURN(
      tessaly::store::Page page,
      reader.Select(ctx, {.Entity = std::string(notes),
                          .Where = tessaly::store::Filter{.All = true,
                                                          .Conditions = {{.Field = std::string(kOwner),
                                                                          .Op = std::string(tessaly::store::OpEqual),
                                                                          .Value = owner}}},
                          .Key = std::string(kOwnerKey),
                          .From = tessaly::store::Position::First,
                          .Limit = kNotesPage,
                          .Deleted = tessaly::store::DeletedScope::ActiveOnly}));
  // A list of 65 passes. A 66th row fills the page, and the list is refused instead of cut short,
  // because planLines must compare the submitted lines with the whole of it.
  if (std::ssize(page.Rows) >= kNotesPage || page.HasNext) return std::unexpected(invalid());
  return std::move(page.Rows);
}

// The submitted lines as plan lines, each stored row named at most once
// and every stored row named.
Result<std::vector<store::NoteLine>> planLines(std::string_view notes,
                                               const std::vector<record::Line>& lines,
                                               const std::map<std::int64_t, record::Record>& stored) {
  std::vector<store::NoteLine> out;
  std::set<std::int64_t> named;
  for (const record::Line& line : lines) {
    const record::Record* row = nullptr;
    std::int64_t id = 0;
    // A line without a base is a new note: its identity and version stay 0 and it has no stored
    // row to fall back on.
    if (line.Base) {
      if (line.Base->Entity != notes || !line.Base->ID || line.Base->ID->size() != 1) {
        return std::unexpected(invalid());
      }
      TY_ASSIGN_OR_RETURN(id, line.Base->ID->front().Integer());
      auto found = stored.find(id);
      // A conflict is a note no longer in the list, one named a second time (the insert then
      // reports false), or one whose version has changed since it was read.
      if (found == stored.end() || !named.insert(id).second ||
          found->second.Version != line.Base->Version) {
        return std::unexpected(conflict());
      }
      row = &found->second;
    }
    // Skipped after its identity went into `named`, so a removed line counts as accounted for but
    // gives no plan line. With four stored notes and one removed, `named` holds 4 and `out` holds
    // 3.
    if (line.Remove) continue;
    store::NoteLine planned{.ID = id, .Version = line.Base ? line.Base->Version : 0};
    for (std::string_view field : kNoteFields) {
      const value::Value* v = valueIn(line.Values, field);
      // A field the line does not carry keeps its stored value. For a new note it has no value.
      if (v == nullptr && row != nullptr) v = valueIn(row->Values, field);
      planned.Values[std::string(field)] =
          v == nullptr ? std::nullopt : catalogString(*v);
    }
    out.push_back(std::move(planned));
  }
  // Identities get into `named` only if they are in `stored`, so equal sizes mean that no stored
  // note was left out. A note added by someone else meanwhile thus causes a conflict instead of
  // being taken for a removed one.
  if (named.size() != stored.size()) return std::unexpected(conflict());
  return out;
}

work::Ref refOf(std::string_view entity, std::int64_t id) {
  return {.Entity = std::string(entity), .ID = record::ID{value::NewInteger(id)}};
}

// The other jobs that share the job's list, in identity order.
Result<std::vector<std::int64_t>> siblingJobs(const Context& ctx, tessaly::store::Reader& reader,
                                              const value::Value& owner, std::int64_t job) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, "qs.notes.siblings", {owner, value::NewInteger(job)}));
  std::vector<std::int64_t> out;
  // The lambda turns each way out of the loop into one status, so the rows are closed even when a
  // row is empty or its identity does not read.
  Status read = [&]() -> Status {
    while (rows->Next()) {
      const std::vector<value::Value> row = rows->Values();
      if (row.empty()) return std::unexpected(invalid());
      TY_ASSIGN_OR_RETURN(const std::int64_t id, row[0].Integer());
      out.push_back(id);
    }
    return rows->Err();
  }();
  (void)rows->Close();
  if (!read) return std::unexpected(std::move(read).error());
  return out;
}

// Writes the lines as one JSON array, the form heldLines reads back.
Result<std::string> linesJSON(const std::vector<record::Line>& lines) {
  tessaly::json::Writer out;
  out.BeginArray();
  for (const record::Line& line : lines) TY_TRY(line.WriteJSON(out));
  out.EndArray();
  return std::move(out).Take();
}

// Reverses linesJSON. A value of another kind, a null, text that is not a JSON array or a single
// unreadable line makes the whole value invalid, so part of a list is not returned.
Result<std::vector<record::Line>> heldLines(const value::Value& held) {
  if (held.Kind() != value::Bytes || held.IsNull()) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, held.Bytes());
  Result<nlohmann::json> tree =
      tessaly::json::Parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!tree || !tree->is_array()) return std::unexpected(invalid());
  std::vector<record::Line> lines;
  for (const nlohmann::json& item : *tree) {
    Result<record::Line> line = record::Line::ReadJSON(item);
    if (!line) return std::unexpected(invalid());
    lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

// Carries out a plan in a fixed order: removals, the history statement, then the remaining rows,
// whose index in the plan is their new place. References to removed, updated and inserted notes
// are added to `affected` in the order written; a note that only changes place is not added.
Status applyNoteRows(const Context& ctx, work::Unit& unit, const schema::Table& table,
                     const record::Record& parent, const value::Value& owner,
                     const store::NotePlan& plan,
                     const std::map<std::int64_t, record::Record>& stored,
                     std::vector<work::Ref>& affected) {
  const std::string notes = table.Name;
  const notesParent* kind = notesParentOf(parent.Entity);
  if (kind == nullptr) return std::unexpected(invalid());
  tessaly::store::Writer& writer = unit.W();
  for (const store::Record& removed : plan.Removed) {
    TY_TRY(allow(ctx, unit, auth::ActionDelete, notes));
    // The version from the plan goes along with the identity, so the removal is tied to the note
    // as it was read.
    TY_TRY(writer.SoftDelete(ctx, notes, {value::NewInteger(removed.ID)}, removed.Version));
    affected.push_back(refOf(notes, removed.ID));
  }
  // Runs after the removals and before any row gets its new place, with the number of notes that
  // remain. When one of four is removed the count is 3, and the removed note ends at place 3, just
  // behind the live places 0 to 2.
  TY_TRY(writer.Exec(ctx, "qs.notes.history." + notes,
                     {value::NewInteger(std::ssize(plan.Rows)), owner}));

  for (std::size_t i = 0; i < plan.Rows.size(); ++i) {
    const store::PlannedNote& row = plan.Rows[i];
    const value::Value place = value::NewInteger(static_cast<std::int64_t>(i));
    auto found = stored.find(row.ID);
    // Null for a new note, whose identity is 0. The right to ask for, the field checks and the
    // choice between update and insert all follow from it.
    const record::Record* before = row.ID == 0 || found == stored.end() ? nullptr : &found->second;
    // The plan leaves this note's content alone, so at most its place has to change.
    if (!row.Write) {
      const value::Value* now = before == nullptr ? nullptr : valueIn(before->Values, kPosition);
      if (now != nullptr && now->String() == place.String()) continue;
      // The statement is given the identity, owner and version and must change exactly one row.
      // Any other count means the note is no longer as it was read.
      TY_ASSIGN_OR_RETURN(const std::int64_t moved,
                          writer.Exec(ctx, "qs.notes.move." + notes,
                                      {place, value::NewInteger(row.ID), owner,
                                       value::NewInteger(row.Version)}));
      if (moved != 1) return std::unexpected(conflict());
      continue;
    }
    const auth::Action action = before != nullptr ? auth::ActionEdit : auth::ActionAdd;
    TY_TRY(allow(ctx, unit, action, notes));
    record::ValueMap values{{std::string(kPosition), place}};
    for (const auto& [name, text] : row.Values) {
      // A planned field the table does not define stops the save instead of reaching the store.
      const schema::Field* field = table.Field(name);
      if (field == nullptr) return std::unexpected(invalid());
      std::optional<std::string> given = text;
      // Empty text in a field of this type is passed on as no value.
      if (field->Type == "D" && given && given->empty()) given.reset();
      TY_ASSIGN_OR_RETURN(value::Value typed, catalogTyped(*field, given));
      // Only the three fields a line can carry need a right of their own, and only where the value
      // differs from the stored one or the note is new. Other planned fields, such as the user
      // name, are covered by the right on the row.
      if (std::ranges::find(kNoteFields, name) != std::end(kNoteFields)) {
        const value::Value* was = before == nullptr ? nullptr : valueIn(before->Values, name);
        if (before == nullptr || was == nullptr || was->String() != typed.String()) {
          TY_TRY(allow(ctx, unit, action, notes, name));
        }
      }
      values[name] = std::move(typed);
    }
    // The field that ties a note to its parent is copied afresh on each written row: notes of an
    // order carry its WORK_ORDER, notes of a customer its PHONE. A parent without the field gives
    // a null text.
    const value::Value* link = valueIn(parent.Values, kind->link);
    values[std::string(kind->link)] =
        link != nullptr ? *link : value::Null(value::Text);
    if (before != nullptr) {
      TY_TRY(writer.Update(ctx, notes, {value::NewInteger(row.ID)}, row.Version, values));
      affected.push_back(refOf(notes, row.ID));
    } else {
      // The owner is set on insert alone, so an update does not move a note to another list.
      values[std::string(kOwner)] = owner;
      TY_ASSIGN_OR_RETURN(const record::ID id, writer.Insert(ctx, notes, values));
      affected.push_back({.Entity = notes, .ID = id});
    }
  }
  return {};
}

// Copies the live notes of the list owned by `from` into the list of the record `to`. The values
// are taken over as stored, stamps included, without going through PlanNotes.
Status copyOrderNotes(const Context& ctx, work::Unit& unit, const value::Value& from,
                      const record::ID& to, std::vector<work::Ref>& affected) {
  const notesParent* kind = notesParentOf("ORDERS");
  if (kind == nullptr || to.size() != 1) return std::unexpected(invalid());
  if (from.Kind() != value::Integer || from.IsNull()) return std::unexpected(invalid());
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* table = catalog.Table(kind->notes);
  if (table == nullptr) return std::unexpected(invalid());
  tessaly::store::Writer& writer = unit.W();
  // The whole list is read before the first insert, so the loop does not meet its own copies.
  TY_ASSIGN_OR_RETURN(const std::vector<record::Record> rows,
                      storedNotes(ctx, writer, kind->notes, from));
  // Places are numbered afresh from 0, so notes stored at 0, 2 and 3 are copied to 0, 1 and 2.
  std::int64_t place = 0;
  for (const record::Record& row : rows) {
    record::ValueMap values;
    // Fields the catalog table does not define are left out. The owner and the place are set after
    // this loop and so replace any copied value.
    for (const auto& [name, v] : row.Values.value_or(record::ValueMap{})) {
      if (table->Field(name) != nullptr) values[name] = v;
    }
    values[std::string(kOwner)] = to.front();
    values[std::string(kPosition)] = value::NewInteger(place++);
    TY_ASSIGN_OR_RETURN(const record::ID id, writer.Insert(ctx, kind->notes, values));
    affected.push_back({.Entity = std::string(kind->notes), .ID = id});
  }
  return {};
}

// Checks the parent, matches the lines with the stored list, plans the change and then writes it,
// all in the caller's unit. `touch` stamps the parent even if no note changed; `newOwner` says the
// parent was inserted by this same save, so it is neither checked for the edit right nor updated
// again.
Status writeNotes(const Context& ctx, work::Unit& unit, const std::optional<record::Record>& base,
                  const std::vector<record::Line>& lines, bool touch, bool newOwner) {
  if (!base || !base->ID || base->ID->size() != 1 || base->DeletedAt) {
    return std::unexpected(invalid());
  }
  const notesParent* kind = notesParentOf(base->Entity);
  if (kind == nullptr) return std::unexpected(invalid());
  const std::string entity(kind->parent), notes(kind->notes);
  TY_TRY(allow(ctx, unit, auth::ActionView, entity));
  TY_TRY(allow(ctx, unit, auth::ActionView, notes));

  tessaly::store::Writer& writer = unit.W();
  TY_ASSIGN_OR_RETURN(const record::Record parent, writer.Get(ctx, entity, *base->ID));
  // The parent is read again inside the unit, and one deleted or changed since the caller read it
  // is a conflict.
  if (parent.DeletedAt || parent.Version != base->Version) return std::unexpected(conflict());
  TY_ASSIGN_OR_RETURN(const std::int64_t parent_id, singleIdentity(parent));
  value::Value owner = value::NewInteger(parent_id);
  // Jobs that share a list hold the same owner value, which may be the identity of another job.
  // For other parents the list belongs to the parent's own identity.
  if (kind->sharedOwner) {
    const value::Value* shared = valueIn(parent.Values, kOwner);
    if (shared == nullptr) return std::unexpected(invalid());
    owner = *shared;
  }
  if (owner.Kind() != value::Integer || owner.IsNull()) return std::unexpected(invalid());

  TY_ASSIGN_OR_RETURN(const std::vector<record::Record> rows,
                      storedNotes(ctx, writer, notes, owner));
  // The map finds a note by identity for planLines and applyNoteRows, while the vector keeps the
  // list's order for PlanNotes.
  std::map<std::int64_t, record::Record> stored;
  std::vector<store::Record> planned_rows;
  for (const record::Record& row : rows) {
    if (!row.ID || row.ID->size() != 1) return std::unexpected(invalid());
    TY_ASSIGN_OR_RETURN(const std::int64_t id, row.ID->front().Integer());
    stored.emplace(id, row);
    planned_rows.push_back(
        {.ID = id, .Version = row.Version, .Values = legacyTexts(row.Values)});
  }
  TY_ASSIGN_OR_RETURN(std::vector<store::NoteLine> submitted, planLines(notes, lines, stored));

  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* table = catalog.Table(notes);
  if (table == nullptr) return std::unexpected(invalid());
  const value::Value business = unit.BusinessDate();
  if (business.Kind() != value::Date || business.IsNull()) return std::unexpected(invalid());
  const std::string day = business.String();
  // Stamped, and a trailing reminder judged, by the shop's clock rather
  // than the machine's.
  TY_ASSIGN_OR_RETURN(const store::ZonedTime now, stampedAt(ctx, writer, unit.Now()));
  // FinishNotes settles blank lines at the end of the list, dropping them unless they are
  // reminders still to come. With neither flag set the lines are planned as they were sent.
  if (touch || newOwner) submitted = store::FinishNotes(std::move(submitted), day, now);
  TY_ASSIGN_OR_RETURN(const store::NotePlan plan,
                      store::PlanNotes(*table, planned_rows, submitted, unit.Actor().user_id, now,
                                       day));
  // Nothing has been written so far, so an unchanged list ends here with no new version and no
  // audit entry, and needs no more than the two view rights.
  if (!plan.Changed && !touch) return {};

  if (newOwner) {
    // A record inserted by this save cannot have notes yet, so finding any is a conflict.
    if (!stored.empty()) return std::unexpected(conflict());
  } else {
    TY_TRY(allow(ctx, unit, auth::ActionEdit, entity));
  }
  std::vector<std::int64_t> siblings;
  // Siblings matter only when the shared notes change. A mere touch stamps the job it was made on
  // and leaves the others alone.
  if (kind->sharedOwner && !newOwner && plan.Changed) {
    TY_ASSIGN_OR_RETURN(siblings, siblingJobs(ctx, writer, owner, parent_id));
    for (std::int64_t sibling : siblings) {
      // All siblings are reserved before the first note is written, in the identity order
      // siblingJobs gives.
      TY_TRY(tessaly::store::Reserve(ctx, writer, entity, {value::NewInteger(sibling)}));
    }
  }

  // The audit lists the parent first, then the notes as they were written, then the siblings.
  std::vector<work::Ref> affected{refOf(entity, parent_id)};
  if (plan.Changed) TY_TRY(applyNoteRows(ctx, unit, *table, parent, owner, plan, stored, affected));
  // Returns before the parent is updated, so a new record keeps its first version and gets no
  // LAST_DATE from its notes.
  if (newOwner) return unit.Audit(ctx, {.Action = "notes_save", .Affected = std::move(affected)});

  TY_TRY(writer.Update(ctx, entity, *parent.ID, parent.Version, {{"LAST_DATE", business}}));
  for (std::int64_t sibling : siblings) {
    const record::ID id{value::NewInteger(sibling)};
    // Each sibling is read for its current version. The update names no field but still raises the
    // version, so a window opened on that job earlier will conflict instead of saving over the
    // changed list.
    TY_ASSIGN_OR_RETURN(const record::Record job, writer.Get(ctx, entity, id));
    TY_TRY(writer.Update(ctx, entity, id, job.Version, {}));
    affected.push_back(refOf(entity, sibling));
  }
  return unit.Audit(ctx, {.Action = "notes_save", .Affected = std::move(affected)});
}

// This command has no question to put to the user before it runs.
Result<std::vector<work::Decision>> notesCommand::Prepare(const Context&,
                                                         tessaly::store::Reader&,
                                                         const work::Request&) const {
  return std::vector<work::Decision>{};
}

Result<work::Result> notesCommand::Execute(const Context& ctx, work::Unit& unit,
                                           const work::Request& request) const {
  // The relation name is derived from the entity: ORDERS gives "orders_notes". The lambda takes an
  // unsigned char because std::tolower is undefined for negative values.
  std::string relation = request.Entity + "_notes";
  std::ranges::transform(relation, relation.begin(),
                         [](unsigned char c) { return std::tolower(c); });
  auto lines = request.Lines.find(relation);
  // The request must carry exactly this one relation, with its lines present, and a record of the
  // same entity.
  if (request.Lines.size() != 1 || lines == request.Lines.end() || !lines->second ||
      !request.Record || request.Record->Entity != request.Entity) {
    return std::unexpected(invalid());
  }
  // A revision above 0 makes the save stamp the parent even if the lines match what is stored.
  TY_TRY(writeNotes(ctx, unit, request.Record, *lines->second, request.Revision > 0, false));
  // Read after the write, because writeNotes may have raised the version and the result must carry
  // the current one.
  TY_ASSIGN_OR_RETURN(const record::Record parent,
                      unit.W().Get(ctx, request.Entity, request.Record->ID.value_or(record::ID{})));
  return work::Result{.OwnerVersion = parent.Version, .Outcome = "done"};
}

// For a new record the note lines are taken out of the draft and kept as bytes among its working
// values, since they need an owner identity that does not exist yet. AfterWrite picks them up once
// the record is written. A draft with a base passes through unchanged.
Result<std::optional<tessaly::app::Replacement>> withNewNotes::BeforeWrite(
    const Context& ctx, work::Unit& unit, record::Draft& draft) const {
  if (!draft.Base) {
    std::vector<record::Line> held;
    if (draft.Lines) {
      auto found = draft.Lines->find(relation);
      if (found != draft.Lines->end()) {
        if (found->second) held = std::move(*found->second);
        draft.Lines->erase(found);
      }
    }
    // Whatever the draft already held under this name is dropped, so AfterWrite does not save
    // lines left from an earlier attempt.
    if (draft.Working) draft.Working->erase(std::string(kNewNotes));
    // Without lines nothing is stored, and AfterWrite then finds no value and stops.
    if (!held.empty()) {
      TY_ASSIGN_OR_RETURN(const std::string text, linesJSON(held));
      record::SetWorking(draft, std::string(kNewNotes),
                         value::NewBytes(std::span(
                             reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
    }
  }
  return Hooks->BeforeWrite(ctx, unit, draft);
}

// The wrapped hooks finish first, then the held notes are written in the same unit, so a failure
// in the notes fails this hook too. A record that already existed is left to the notes window's
// own command.
Status withNewNotes::AfterWrite(const Context& ctx, work::Unit& unit, record::Draft& draft,
                                const record::ID& id) const {
  TY_TRY(Hooks->AfterWrite(ctx, unit, draft, id));
  if (draft.Base) return {};
  const value::Value* held = valueIn(draft.Working, kNewNotes);
  if (held == nullptr) return {};
  TY_ASSIGN_OR_RETURN(const std::vector<record::Line> lines, heldLines(*held));
  // The record is read back because writeNotes compares its version and needs its stored identity.
  TY_ASSIGN_OR_RETURN(const record::Record written, unit.W().Get(ctx, draft.Entity, id));
  return writeNotes(ctx, unit, written, lines, false, true);
}

}  // namespace quillstone::tessalyqs
