// The declaration of the notes files: entities, relations, files-menu
// notes, statements, the conversion group, the report window, and the
// behaviour that keeps note rows to their parent's notes window.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/conversion/conversion.h"
#include "quillstone/conversion/group.h"
#include "quillstone/store/clock.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/stamp_zone.h"
#include "tessaly/app/application.h"
#include "tessaly/app/contract.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;
using tessaly::store::Statement;

// Each statement text below is keyed by this driver name, and addNotes appends the migration text
// under the same key.
constexpr std::string_view kSQL = conversion::Driver;
// Goes both to the three table conversions and to the group that joins them, so the two cannot
// drift apart.
constexpr std::int64_t kNotesVersion = 17;
constexpr std::string_view kNotesGroup = "QS F4 Notes and shared Order collections";
// The SQL texts and the extraColumns in addNotes spell both column names out, so renaming either
// one here means changing those texts too.
constexpr std::string_view kOwner = "qs_note_owner";
constexpr std::string_view kPosition = "qs_note_position";

// The two flags are sharedOwner and reports. ORDERS sets both, CUSTOMER neither and CONTRACT only
// the second, so one notes list can belong to several orders but not to several customers or
// contracts, and customer notes get no report window or report statements.
constexpr notesParent kParents[] = {
    {"ORDERS", "NOTES001", "orders_notes", "WORK_ORDER", true, true},
    {"CUSTOMER", "NOTES008", "customer_notes", "PHONE", false, false},
    {"CONTRACT", "NOTES011", "contract_notes", "WORK_ORDER", false, true},
};

// The lambda takes unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lower(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

// The canonical table of a legacy table.
std::string sqlTable(std::string_view legacy) { return "qs_ty_" + lower(legacy); }

// The pointer leads into the entity's own vector, so adding a field, as addOwnerField does, can
// leave it dangling. Look the field up again after such a change.
dict::Field* fieldNamed(dict::Entity& entity, std::string_view name) {
  auto found = std::ranges::find(entity.fields, name, &dict::Field::name);
  return found == entity.fields.end() ? nullptr : &*found;
}

// Points into dictionary.entities and is good only until an entity is added there. addNotes
// finishes with its ORDERS pointer before it appends the converted entities.
dict::Entity* entityNamed(dict::Dictionary& dictionary, std::string_view name) {
  auto found = std::ranges::find(dictionary.entities, name, &dict::Entity::name);
  return found == dictionary.entities.end() ? nullptr : &*found;
}

// Adds a nullable integer field whose column has the same name; it serves for the position as well
// as the owner. An entity that already has the field is left alone, so a repeated call adds no
// duplicate.
void addOwnerField(dict::Entity& entity, std::string_view name) {
  if (fieldNamed(entity, name) != nullptr) return;
  entity.fields.push_back({.name = std::string(name),
                           .column = std::string(name),
                           .type = value::Integer,
                           .blank = "null"});
}

// The notes entity of `table`: the composed storage entity with the labels
// and pictures of the notes window, the owner and position, and the one
// key that orders an owner's list.
dict::Entity notesEntity(const schema::Table& table) {
  // The table name is the lowercased legacy name behind a prefix: NOTES001 becomes qs_ty_notes001.
  // The SQL texts build their names through the same sqlTable, which keeps entity and statements
  // on one table.
  dict::Entity entity = conversion::compositionStorageEntity(table, sqlTable(table.Name));
  const std::pair<std::string_view, std::string_view> labels[] = {
      {"NOTE_DATE", "Date"}, {"NOTE_TIME", "Time"}, {"NOTE", "Note"}, {"USER_NAME", "User"}};
  // A field the composed entity lacks is passed over, here and for the two pictures below, so a
  // notes table without one of these columns is still declared.
  for (const auto& [name, label] : labels) {
    if (dict::Field* field = fieldNamed(entity, name)) field->label = label;
  }
  if (dict::Field* note = fieldNamed(entity, "NOTE")) note->picture = "@!S60";
  if (dict::Field* time = fieldNamed(entity, "NOTE_TIME")) time->picture = "99:99";
  addOwnerField(entity, kOwner);
  addOwnerField(entity, kPosition);
  // Assigning the list drops whatever keys the composed entity came with. Rows sort by owner, then
  // position, and the id settles equal positions, the same order the print statement uses.
  entity.search_keys = {dict::SearchKey{
      .name = "by_owner",
      .parts = {{.field = std::string(kOwner)}, {.field = std::string(kPosition)}},
      .nulls = "last",
      .tie_breaker = {"id"},
      .indexed = true,
  }};
  return entity;
}

// The statements of one notes table that every store runs.
std::vector<Statement> tableStatements(std::string_view notes) {
  // The attach statement has to stay last in this list: addNotes takes it off the back and
  // registers it apart from the other two.
  const std::string t = sqlTable(notes);
  // The history text renumbers an owner's deleted notes from ?1 upwards in their present order:
  // with ?1 = 3, deleted rows at 0, 2 and 7 move to 3, 4 and 5, and a row already at its place is
  // not written. The move text changes a live row only while its owner and version still match, so
  // a stale version updates no rows. The attach text copies owner and position from the staging
  // table, which holds the legacy name, not the canonical one, in child_table.
  return {
      Statement{.Name = fmt::format("qs.notes.history.{}", notes),
                .Writes = true,
                .SQL = {{std::string(kSQL),
                         fmt::format("UPDATE {0} AS n SET qs_note_position=r.place FROM (SELECT "
                                     "id,?1+ROW_NUMBER() OVER (ORDER BY qs_note_position,id)-1 "
                                     "AS place FROM {0} WHERE qs_note_owner=?2 AND deleted_at IS "
                                     "NOT NULL) AS r WHERE n.id=r.id AND n.qs_note_position IS "
                                     "NOT r.place",
                                     t)}}},
      Statement{.Name = fmt::format("qs.notes.move.{}", notes),
                .Writes = true,
                .SQL = {{std::string(kSQL),
                         fmt::format("UPDATE {} SET qs_note_position=? WHERE id=? AND "
                                     "qs_note_owner=? AND version=? AND deleted_at IS NULL",
                                     t)}}},
      Statement{.Name = fmt::format("qs.notes.attach.{}", notes),
                .Writes = true,
                .SQL = {{std::string(kSQL),
                         fmt::format("UPDATE {} AS n SET qs_note_owner=s.owner_id,"
                                     "qs_note_position=s.position FROM qs_ty_note_links_source s "
                                     "WHERE n.id=s.child_id AND s.child_table='{}'",
                                     t, notes)}}},
  };
}

// The owner of a parent's notes list in the SQL texts: the order its
// qs_note_owner names, or the record itself.
std::string ownerColumn(const notesParent& parent) {
  // The result relies on the alias p for the parent table, which liveJoin and the report texts
  // use. For ORDERS it gives p.qs_note_owner; for CUSTOMER and CONTRACT it gives p.id.
  return parent.sharedOwner ? "p.qs_note_owner" : "p.id";
}

// The live notes joined with their live parents.
std::string liveJoin(const notesParent& parent) {
  // The text ends inside a WHERE clause, so callers go on with " AND ...". With a shared owner a
  // note joins once to each live order of its list: if orders 10 and 12 share one, each of its
  // notes comes back twice unless the caller narrows p.
  return fmt::format(
      " FROM {} n JOIN {} p ON {}=n.qs_note_owner WHERE n.deleted_at IS NULL AND "
      "p.deleted_at IS NULL",
      sqlTable(parent.notes), sqlTable(parent.parent), ownerColumn(parent));
}

// Builds the print statement, which lists one parent's notes in order, and the calls statement,
// which finds lists whose last live note is still blank within a date range. Print picks the
// parent by id, so each order sharing a list can print it. Calls adds the condition in `lowest`,
// so a shared list gives one row: for live orders 10 and 12 it is reported under 10, and under 12
// once 10 is deleted.
std::vector<Statement> reportStatements(const notesParent& parent) {
  const std::string t = sqlTable(parent.notes);
  const std::string p = sqlTable(parent.parent);
  // The lowest live parent of each owner: the one a shared list is
  // reported under.
  const std::string lowest =
      parent.sharedOwner
          ? fmt::format(
                " AND p.id=(SELECT min(q.id) FROM {} q WHERE q.deleted_at IS NULL AND "
                "q.qs_note_owner=p.qs_note_owner)",
                p)
          : "";
  // Results must follow the selected columns in number and order: six for print, fourteen for
  // calls. In calls the seventh column is the text of the nearest earlier live note, or null when
  // there is none. A list of "Call back" then a blank note gives the blank note with "Call back"
  // beside it; a blank note followed by another live note is not reported, since its position is
  // no longer the highest.
  return {
      Statement{.Name = fmt::format("qs.notes.print.{}", parent.parent),
                .SQL = {{std::string(kSQL),
                         "SELECT n.id,n.version,n.NOTE_DATE,n.NOTE_TIME,n.NOTE,n.LAST_DATE" +
                             liveJoin(parent) + " AND p.id=? ORDER BY n.qs_note_position,n.id"}},
                .Results = {{.Type = value::Integer},
                            {.Type = value::Integer},
                            {.Type = value::Text},
                            {.Type = value::Text},
                            {.Type = value::Text},
                            {.Type = value::Text}}},
      Statement{
          .Name = fmt::format("qs.notes.calls.{}", parent.parent),
          .SQL = {{std::string(kSQL),
                   fmt::format(
                       "SELECT n.id,n.version,n.NOTE_DATE,n.NOTE_TIME,n.NOTE,n.LAST_DATE,(SELECT "
                       "b.NOTE FROM {0} b WHERE b.deleted_at IS NULL AND "
                       "b.qs_note_owner=n.qs_note_owner AND b.qs_note_position<n.qs_note_position "
                       "ORDER BY b.qs_note_position DESC,b.id DESC LIMIT 1),p.id,p.version,"
                       "p.WORK_ORDER,p.COMPANY,p.F_NAME,p.L_NAME,p.PHONE{1}{2} AND "
                       "trim(coalesce(n.NOTE,''))='' AND n.NOTE_DATE BETWEEN ? AND ? AND NOT "
                       "EXISTS (SELECT 1 FROM {0} a WHERE a.deleted_at IS NULL AND "
                       "a.qs_note_owner=n.qs_note_owner AND a.qs_note_position>n.qs_note_position) "
                       "ORDER BY n.NOTE_DATE,n.id",
                       t, liveJoin(parent), lowest)}},
          .Results = {{.Type = value::Integer},
                      {.Type = value::Integer},
                      {.Type = value::Text},
                      {.Type = value::Text},
                      {.Type = value::Text},
                      {.Type = value::Text},
                      {.Type = value::Text},
                      {.Type = value::Integer},
                      {.Type = value::Integer},
                      {.Type = value::Text},
                      {.Type = value::Text},
                      {.Type = value::Text},
                      {.Type = value::Text},
                      {.Type = value::Text}}},
  };
}

// These texts do not depend on a notes table, so they are registered once and not per parent.
std::vector<Statement> orderStatements() {
  // attachNotes compares the count with the rows it attached. new_order makes an order the owner
  // of its own list, but only while the owner is null, so an order already placed in a shared list
  // stays there. siblings gives the other orders of a list, leaving out the one passed as the
  // second parameter.
  return {
      Statement{.Name = "qs.notes.count",
                .SQL = {{std::string(kSQL), "SELECT count(*) FROM qs_ty_note_links_source"}},
                .Results = {{.Type = value::Integer}}},
      Statement{.Name = "qs.notes.new_order",
                .Writes = true,
                .SQL = {{std::string(kSQL),
                         "UPDATE qs_ty_orders SET qs_note_owner=id WHERE id=? AND qs_note_owner "
                         "IS NULL"}}},
      Statement{.Name = "qs.notes.siblings",
                .SQL = {{std::string(kSQL),
                         "SELECT id FROM qs_ty_orders WHERE qs_note_owner=? AND id<>? ORDER BY "
                         "id"}},
                .Results = {{.Type = value::Integer}}},
  };
}

// What the group's migration declares beside the copies: the orders' owner
// column filled from the earlier store's shared collections, the staging
// table of note links, and the checks that refuse a store whose shared
// lists disagree.
std::string notesMigrationSQL() {
  // An order without a collection owns its own list. Links of an order whose collection is another
  // order are not staged, because the collection's own order brings the same links: if orders 10
  // and 12 in collection 10 both link note 5, one row with owner 10 is staged, and a second would
  // break the primary key. The column of qs_notes_faults is NOT NULL and also checked to be null,
  // so no row can enter it and a check that selects anything fails the migration.
  return R"SQL(
 ALTER TABLE qs_ty_orders ADD COLUMN qs_note_owner INTEGER;
 UPDATE qs_ty_orders SET qs_note_owner=coalesce((SELECT c.collection_id FROM note_collections c WHERE c.order_id=qs_ty_orders.id),id);
 CREATE TABLE qs_ty_note_links_source(child_table TEXT NOT NULL,child_id INTEGER NOT NULL CHECK(child_id>0),owner_id INTEGER NOT NULL,position INTEGER NOT NULL CHECK(position>=0),PRIMARY KEY(child_table,child_id),UNIQUE(child_table,owner_id,position)) STRICT;
 INSERT INTO qs_ty_note_links_source(child_table,child_id,owner_id,position) SELECT l.child_table,l.child_id,l.parent_id,l.position FROM record_links l WHERE l.relation='notes' AND l.child_table IN ('NOTES001','NOTES008','NOTES011') AND NOT (l.parent_table='ORDERS' AND EXISTS (SELECT 1 FROM note_collections c WHERE c.order_id=l.parent_id AND c.collection_id<>l.parent_id));
 CREATE TEMP TABLE qs_notes_faults(fault TEXT NOT NULL CHECK(fault IS NULL));
 INSERT INTO qs_notes_faults SELECT NULL FROM note_collections c LEFT JOIN ORDERS m ON m.id=c.order_id LEFT JOIN ORDERS h ON h.id=c.collection_id WHERE m.id IS NULL OR h.id IS NULL OR m.WORK_ORDER IS NOT h.WORK_ORDER;
 INSERT INTO qs_notes_faults SELECT NULL FROM note_collections c WHERE NOT EXISTS (SELECT 1 FROM note_collections o WHERE o.order_id=c.collection_id AND o.collection_id=c.collection_id);
 INSERT INTO qs_notes_faults SELECT NULL FROM note_collections c JOIN record_links m ON m.parent_table='ORDERS' AND m.parent_id=c.order_id AND m.relation='notes' WHERE c.order_id<>c.collection_id AND NOT EXISTS (SELECT 1 FROM record_links h WHERE h.parent_table='ORDERS' AND h.parent_id=c.collection_id AND h.relation='notes' AND h.child_table=m.child_table AND h.child_id=m.child_id AND h.position=m.position);
 INSERT INTO qs_notes_faults SELECT NULL FROM note_collections c JOIN record_links h ON h.parent_table='ORDERS' AND h.parent_id=c.collection_id AND h.relation='notes' WHERE c.order_id<>c.collection_id AND NOT EXISTS (SELECT 1 FROM record_links m WHERE m.parent_table='ORDERS' AND m.parent_id=c.order_id AND m.relation='notes' AND m.child_table=h.child_table AND m.child_id=h.child_id AND m.position=h.position);
 INSERT INTO qs_notes_faults SELECT NULL FROM record_links a JOIN record_links b ON a.child_table=b.child_table AND a.child_id=b.child_id AND a.relation='notes' AND b.relation='notes' AND a.parent_table='ORDERS' AND b.parent_table='ORDERS' AND a.parent_id<b.parent_id WHERE coalesce((SELECT collection_id FROM note_collections WHERE order_id=a.parent_id),a.parent_id)<>coalesce((SELECT collection_id FROM note_collections WHERE order_id=b.parent_id),b.parent_id);
 DROP TABLE qs_notes_faults;)SQL";
}

// Runs the copies, attaches every converted note and checks that none was
// left out.
Status attachNotes(const std::function<Status(const Context&, tessaly::store::Writer&)>& copy,
                   const Context& ctx, tessaly::store::Writer& writer) {
  // The copies come first because the attach statements update note rows that must already exist.
  // The staging table has to be filled before this function runs, since both the attaches and the
  // count read it.
  TY_TRY(copy(ctx, writer));
  std::int64_t attached = 0;
  for (const notesParent& parent : kParents) {
    // Exec's count is taken as the number of notes that received an owner. A staged link whose
    // note was not copied matches no row and so leaves the sum short.
    TY_ASSIGN_OR_RETURN(const std::int64_t count,
                        writer.Exec(ctx, fmt::format("qs.notes.attach.{}", parent.notes), {}));
    attached += count;
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      writer.Query(ctx, "qs.notes.count", {}));
  // The lambda gathers each early return, including those hidden in the TY_ macros, into one
  // result, so the rows are closed on success and on failure alike.
  Status result = [&]() -> Status {
    // A missing first row can mean a failed read, so the reader's own error is returned first; the
    // general message is for a result that is simply empty.
    if (!rows->Next()) {
      TY_TRY(rows->Err());
      return std::unexpected(Error::New("Notes membership count unavailable"));
    }
    const std::vector<value::Value> row = rows->Values();
    if (row.empty()) return std::unexpected(Error::New("Notes membership count unavailable"));
    TY_ASSIGN_OR_RETURN(const std::int64_t links, row[0].Integer());
    // With 12 staged links and 11 attached notes the migration fails with "attached 11 of 12 Notes
    // memberships" instead of leaving a note without an owner.
    if (links != attached) {
      return std::unexpected(
          Error::New(fmt::format("attached {} of {} Notes memberships", attached, links)));
    }
    // Reports an error that the rows met even though the counts agree.
    return rows->Err();
  }();
  (void)rows->Close();
  return result;
}

// Refuses every change of a note row made other than through its parent's
// notes window.
class directNoteEdits final : public app::EditGuard, public app::SaveHooks {
 public:
  // Viewing goes on; any other action is cancelled with the message. The cancellation is a
  // verdict, not an error, while the two save hooks below return errors.
  Result<app::Verdict> Guard(const Context&, const app::Session&, tessaly::store::Reader&,
                             tessaly::auth::Action action,
                             const tessaly::record::Record*) const override {
    if (action == tessaly::auth::ActionView) return app::Verdict{.Outcome = app::Outcome::Continue};
    return app::Verdict{.Outcome = app::Outcome::Cancel,
                        .Message = std::string(kNotesEditedDirectly)};
  }
  // The draft is left unchanged and an error is returned, whatever it holds, so a write that
  // reaches this hook by a way other than the guard is refused as well.
  Result<std::optional<app::Replacement>> BeforeWrite(const Context&, tessaly::work::Unit&,
                                                      tessaly::record::Draft&) const override {
    return std::unexpected(fieldProblem("", std::string(kNotesEditedDirectly)));
  }
  Status AfterWrite(const Context&, tessaly::work::Unit&, tessaly::record::Draft&,
                    const tessaly::record::ID&) const override {
    return std::unexpected(fieldProblem("", std::string(kNotesEditedDirectly)));
  }
};

// The hook value of a notes entity: its defaults and the refusal of
// direct edits.
class notesFile final : public app::DefaultsHook, public app::EditGuard, public app::SaveHooks {
 public:
  // noteDefaults keeps a reference to the clock, and openNotes stores this object in the
  // definition, so the clock must live as long as the definition's hooks do.
  explicit notesFile(const tessaly::Clock& clock) : defaults_(clock) {}

  // An entity takes one hook value for its slots, so this class joins the defaults, the guard and
  // the save hooks and passes each call on to the member that does the work.
  Status Defaults(const Context& ctx, const app::Session& session, tessaly::store::Reader& reader,
                  tessaly::record::Draft& draft) const override {
    return defaults_.Defaults(ctx, session, reader, draft);
  }
  Result<app::Verdict> Guard(const Context& ctx, const app::Session& session,
                             tessaly::store::Reader& reader, tessaly::auth::Action action,
                             const tessaly::record::Record* record) const override {
    return refusal_.Guard(ctx, session, reader, action, record);
  }
  Result<std::optional<app::Replacement>> BeforeWrite(
      const Context& ctx, tessaly::work::Unit& unit, tessaly::record::Draft& draft) const override {
    return refusal_.BeforeWrite(ctx, unit, draft);
  }
  Status AfterWrite(const Context& ctx, tessaly::work::Unit& unit, tessaly::record::Draft& draft,
                    const tessaly::record::ID& id) const override {
    return refusal_.AfterWrite(ctx, unit, draft, id);
  }

 private:
  noteDefaults defaults_;
  directNoteEdits refusal_;
};

// Declares one parent's notes in `dictionary` and `definition`.
void declareParent(tessaly::Definition& definition, dict::Dictionary& dictionary,
                   const notesParent& parent) {
  // Holds for ORDERS and CONTRACT. The window and its two statements are added together, under the
  // same parent name.
  if (parent.reports) {
    definition.Windows.push_back(tessaly::web::FunctionWindow{
        .Entity = std::string(parent.parent),
        .Key = "Alt+R",
        .Label = "Reports",
        .Module = notesReportModule(),
        .Load = loadNotesReport,
    });
    for (Statement& statement : notesReportQueries(parent.parent)) {
      definition.Statements.push_back(std::move(statement));
    }
  }
  // A relation already declared under this name is kept as it is. A new one runs from the parent's
  // list owner to the note's qs_note_owner: from qs_note_owner for ORDERS, so that orders sharing
  // a list see the same notes, and from id for the others.
  if (std::ranges::find(dictionary.relations, parent.relation, &dict::Relation::name) ==
      dictionary.relations.end()) {
    dictionary.relations.push_back(dict::Relation{
        .name = std::string(parent.relation),
        .from = std::string(parent.parent),
        .from_keys = {std::string(parent.sharedOwner ? kOwner : "id")},
        .to = std::string(parent.notes),
        .to_keys = {std::string(kOwner)},
        .many = true,
        .missing = "blank",
    });
  }
  // The loop goes on after a match because several menu files may show the same entity, and each
  // of them gets the notes.
  for (dict::File& file : dictionary.files) {
    if (file.entity != parent.parent) continue;
    file.notes_text = "NOTE";
    file.notes = dict::Lines{.relation = std::string(parent.relation),
                             .columns = {"NOTE_DATE", "NOTE_TIME", "NOTE", "USER_NAME"}};
  }
}

}  // namespace

// The span covers a constant array with static storage, so it and the pointers from notesParentOf
// stay good for the whole run.
std::span<const notesParent> notesParents() { return kParents; }

// Matches the parent's name exactly, case included: "ORDERS" finds the first entry, while "orders"
// or the notes file "NOTES001" gives null.
const notesParent* notesParentOf(std::string_view entity) {
  auto found = std::ranges::find(kParents, entity, &notesParent::parent);
  return found == std::end(kParents) ? nullptr : &*found;
}

std::vector<Statement> notesReportQueries(std::string_view parent) {
  const notesParent* found = notesParentOf(parent);
  // An unknown name and a parent without reports, such as CUSTOMER, both give an empty list and no
  // error.
  if (found == nullptr || !found->reports) return {};
  return reportStatements(*found);
}

// Declares each parent's notes, converts the three tables as one group, then extends the group's
// migration with the owner columns, the staging table and the attaching. Declarations go into
// `definition` along the way, so an error partway leaves those already made in it.
Status addNotes(tessaly::Definition& definition, bool contracts) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  // A cast to a reference throws std::bad_cast when the application is of another type, so this
  // precondition does not come back as a Status.
  auto& custom = dynamic_cast<app::Custom&>(*definition.App);
  dict::Dictionary& dictionary = custom.Definition;
  dict::Entity* orders = entityNamed(dictionary, "ORDERS");
  if (orders == nullptr) return std::unexpected(Error::New("missing ORDERS"));
  // Declares in the dictionary the column that notesMigrationSQL adds to qs_ty_orders and that the
  // shared relation starts from.
  addOwnerField(*orders, kOwner);

  std::vector<conversion::TableConversion> conversions;
  std::vector<Statement> attaches;
  for (const notesParent& parent : kParents) {
    const schema::Table* table = catalog.Table(parent.notes);
    if (table == nullptr)
      return std::unexpected(Error::New(fmt::format("missing {}", parent.notes)));
    dict::Entity entity = notesEntity(*table);
    // Without `contracts` the CONTRACT notes keep the exposure of the composed entity and get no
    // relation, menu notes or report window, but their table is still converted below, so the
    // stored data does not depend on the flag.
    const bool present = parent.parent != "CONTRACT" || contracts;
    if (present) {
      entity.exposure = "read";
      declareParent(definition, dictionary, parent);
    }
    std::vector<Statement> statements = tableStatements(parent.notes);
    // back() is the attach statement. The pop that follows leaves the history and move statements
    // to go with the conversion, while the attaches are registered further down for attachNotes to
    // run by name.
    attaches.push_back(statements.back());
    statements.pop_back();
    // The extra columns match the two fields notesEntity added. Both may be null, which a note is
    // until it is attached; a position that is set must not be negative.
    TY_ASSIGN_OR_RETURN(conversion::TableConversion converted,
                        conversion::tableConversion(
                            *table, std::move(entity), kNotesVersion, {}, std::move(statements),
                            {.extraColumns = {"qs_note_owner INTEGER",
                                              "qs_note_position INTEGER "
                                              "CHECK(qs_note_position>=0)"}}));
    conversions.push_back(std::move(converted));
  }

  TY_ASSIGN_OR_RETURN(
      conversion::ConversionGroup group,
      conversion::groupTableConversions(kNotesVersion, std::string(kNotesGroup), conversions));
  // An entity already declared under the same name is replaced whole in its place, so the
  // dictionary never gets a second one from here. Appending may move the vector, so pointers taken
  // earlier must not be used after this loop.
  for (dict::Entity& entity : group.Entities) {
    if (dict::Entity* plain = entityNamed(dictionary, entity.name)) {
      *plain = std::move(entity);
    } else {
      dictionary.entities.push_back(std::move(entity));
    }
  }
  for (Statement& statement : group.Statements)
    definition.Statements.push_back(std::move(statement));
  // attachNotes runs these by name during the migration, together with qs.notes.count from
  // orderStatements, so both sets have to be registered here.
  for (Statement& statement : attaches) definition.Statements.push_back(std::move(statement));
  for (Statement& statement : orderStatements()) {
    definition.Statements.push_back(std::move(statement));
  }
  group.Migration.SQL[std::string(kSQL)] += notesMigrationSQL();
  // The group's own Up is moved into the closure before the new one takes its place, so
  // attachNotes can still run it as its first step.
  group.Migration.Up = [copy = std::move(group.Migration.Up)](const Context& ctx,
                                                              tessaly::store::Writer& writer) {
    return attachNotes(copy, ctx, writer);
  };
  // Moves the migration out of the group, so changes to its SQL or Up have to come before this
  // line.
  definition.Migrations.push_back(std::move(group.Migration));
  return {};
}

Status openNotes(tessaly::Definition& definition, const tessaly::Clock& clock) {
  auto& custom = dynamic_cast<app::Custom&>(*definition.App);
  dict::Dictionary& dictionary = custom.Definition;
  // One immutable hook object serves the notes entities of all three parents.
  const auto files = std::make_shared<const notesFile>(clock);
  for (const notesParent& parent : kParents) {
    dict::Entity* notes = entityNamed(dictionary, parent.notes);
    // A notes entity that is missing or not exposed is passed over together with its parent, whose
    // save hooks then stay unwrapped.
    if (notes == nullptr || notes->exposure == "none" || notes->exposure.empty()) continue;
    notes->exposure = "crud";
    if (dict::Field* user = fieldNamed(*notes, "USER_NAME")) user->stamp = "created_by";
    // Replaces any hook value set earlier for the notes entity; unlike the parent's hooks below,
    // it is not wrapped.
    custom.Entities[std::string(parent.notes)] = files;

    // The lookup adds an empty entry when the parent has no hooks yet, and the reference lets the
    // branches below replace the entry in place.
    std::shared_ptr<const app::Hook>& hook = custom.Entities[std::string(parent.parent)];
    // A parent already wrapped is left alone, so running openNotes again does not put one wrapper
    // inside another.
    if (std::dynamic_pointer_cast<const withNewNotes>(hook) != nullptr) continue;
    // An entity record keeps its other slots; only its save hooks are
    // wrapped.
    if (auto record = std::dynamic_pointer_cast<const app::EntityOverrides>(hook)) {
      if (std::dynamic_pointer_cast<const withNewNotes>(record->SaveHooks) != nullptr) continue;
      // The record is reached through a pointer to const and may be held elsewhere, so a copy is
      // changed and put in its place. Empty save hooks are filled with the defaults of
      // ResolveEntity(nullptr), so the wrapper has hooks to hold.
      app::EntityOverrides wrapped = *record;
      wrapped.SaveHooks = std::make_shared<const withNewNotes>(
          wrapped.SaveHooks ? wrapped.SaveHooks : app::ResolveEntity(nullptr).SaveHooks,
          std::string(parent.relation));
      hook = std::make_shared<const app::EntityOverrides>(std::move(wrapped));
      continue;
    }
    auto own = std::dynamic_pointer_cast<const app::SaveHooks>(hook);
    // One hook value fills every slot of its entity: one that does more
    // than save cannot be wrapped here without losing the rest.
    if (hook != nullptr && own == nullptr) {
      return std::unexpected(Errorf("{}: {} has hooks that are not save hooks",
                                    tessaly::ErrDefinition, parent.parent));
    }
    // Reached with `own` null only when the parent has no hook at all; the default save hooks then
    // take the inner place.
    if (own == nullptr) own = app::ResolveEntity(nullptr).SaveHooks;
    hook = std::make_shared<const withNewNotes>(std::move(own), std::string(parent.relation));
  }
  // Runs over the files of the whole dictionary, so a file whose notes were declared elsewhere is
  // given this save command too.
  for (dict::File& file : dictionary.files) {
    if (file.notes) file.notes_save = "qs.notes.save";
  }
  // The search by name keeps a second call from registering the command twice.
  const bool registered = std::ranges::any_of(custom.RegisteredCommands, [](const auto& command) {
    return command->Name() == "qs.notes.save";
  });
  if (!registered) custom.RegisteredCommands.push_back(std::make_shared<const notesCommand>());
  return {};
}

Status noteDefaults::Defaults(const Context& ctx, const app::Session& session,
                              tessaly::store::Reader& reader, tessaly::record::Draft& draft) const {
  // Values is optional and must exist before the lines below write into it. Both fields are then
  // set without a look at earlier contents, so a date or time already in the draft is replaced.
  if (!draft.Values) draft.Values.emplace();
  (*draft.Values)["NOTE_DATE"] = session.BusinessDate;
  // The date is already set when the zone is read, so a failure here returns a draft with a new
  // NOTE_DATE and its NOTE_TIME untouched.
  TY_ASSIGN_OR_RETURN(const store::ZonedTime now,
                      stampedAt(ctx, reader, clock_.Now(), session.TimeZone));
  TY_ASSIGN_OR_RETURN((*draft.Values)["NOTE_TIME"], value::NewText(store::ClockText(now)));
  return {};
}

}  // namespace quillstone::tessalyqs
