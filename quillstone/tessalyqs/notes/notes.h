// The dated notes of jobs, customers and contracts (the legacy files
// NOTES001, NOTES008 and NOTES011): their declaration in the application
// definition, the defaults of a new note, the saving of an edited notes
// list (the "qs.notes.save" command, and the notes typed on a record before
// its first save), and the notes reports of jobs and contracts.
//
// The declarations run once while the definition is built. The hook values
// and the command are immutable and shared by every request: their
// operations may run from many threads at once, each inside its own unit of
// work or read snapshot.
#ifndef QUILLSTONE_TESSALYQS_NOTES_NOTES_H_
#define QUILLSTONE_TESSALYQS_NOTES_NOTES_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/notes.h"
#include "quillstone/store/record.h"
#include "tessaly/app/hooks.h"
#include "tessaly/base/embed.h"
#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/definition.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/work/unit.h"

namespace quillstone::tessalyqs {

// The message of every direct edit of a note row.
inline constexpr std::string_view kNotesEditedDirectly =
    "Edit notes through F4 on the parent record.";
// The working-memory key of the notes a new record holds back until it
// exists.
inline constexpr std::string_view kNewNotes = "qs.new_notes";

// One parent of a notes file.
struct notesParent {
  std::string_view parent, notes, relation;
  // The field each note copies from its parent.
  std::string_view link;
  // The parent's notes are the list of the order its qs_note_owner names.
  bool sharedOwner;
  // The parent has the notes reports.
  bool reports;
};

// ORDERS, CUSTOMER and CONTRACT with their notes files, in that order.
std::span<const notesParent> notesParents();
// The parent entity `entity`'s notes, or null.
const notesParent* notesParentOf(std::string_view entity);

// Declares the notes files in `definition` (whose application must be an
// app::Custom): the ORDERS owner field, the notes entities with their owner
// and position and the by_owner key, and for each parent that has notes
// (CONTRACT only with `contracts`) the relation, the files-menu notes, the
// notes reports window of ORDERS and CONTRACT with its statements, and the
// exposure "read". The three tables' conversions, grouped under version 17
// with their statements and migration, are declared in every case. Fails
// with the catalog's load error, "missing %s" for a notes table the
// catalog lacks, or a conversion's error.
tessaly::Status addNotes(tessaly::Definition& definition, bool contracts);

// Opens every declared notes entity for saving through its parent: exposure
// "crud", USER_NAME stamped with the creating user, the note defaults, and
// an edit guard and save hooks that refuse direct edits; each files-menu
// entry with notes saves them with "qs.notes.save", which is registered;
// and each parent's save hooks are wrapped in withNewNotes. The parents'
// own hook values are kept as the wrapped save hooks when they have any;
// a parent's entity record keeps its other slots, and one whose save hooks
// are already wrapped is left as it is.
// Meant for the definition layer that runs after addNotes.
tessaly::Status openNotes(tessaly::Definition& definition, const tessaly::Clock& clock);

// The two report statements of a parent ("ORDERS" or "CONTRACT"):
// "qs.notes.print." and "qs.notes.calls." followed by the parent.
std::vector<tessaly::store::Statement> notesReportQueries(std::string_view parent);

// The defaults of a new note: NOTE_DATE the session's business date,
// NOTE_TIME the clock's time as HH:MM in the session's time zone, else the
// workspace's (stampZone). A zone that cannot be loaded is the error, and NOTE_TIME is
// then not set.
class noteDefaults final : public tessaly::app::DefaultsHook {
 public:
  explicit noteDefaults(const tessaly::Clock& clock) : clock_(clock) {}

  tessaly::Status Defaults(const tessaly::Context& ctx, const tessaly::app::Session& session,
                           tessaly::store::Reader& reader,
                           tessaly::record::Draft& draft) const override;

 private:
  const tessaly::Clock& clock_;
};

// The loader of the notes reports window: the query {"kind","from","to"}
// answered for the draft's stored record in one read snapshot, as the JSON
// of a store::NotesReport.
tessaly::Result<std::string> loadNotesReport(const tessaly::Context& ctx,
                                             const tessaly::app::Session& session,
                                             const tessaly::record::Draft* draft, bool editing,
                                             std::string_view query);

// Saves the notes of `base` (its parent record as last read) from the
// submitted `lines`: checks rights and versions, plans the change, writes
// the note rows (their LAST_DATE and LAST_TIME, and whether a trailing
// reminder is still to come today, read in the workspace's zone), stamps
// the parent (unless `newOwner`: the notes of a record just created) and the jobs sharing its list,
// and records one "notes_save" audit entry. `touch` stamps the parent even when no note changed.
tessaly::Status writeNotes(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                           const std::optional<tessaly::record::Record>& base,
                           const std::vector<tessaly::record::Line>& lines, bool touch,
                           bool newOwner);

// Gives the order `to`, a record just written, a list of its own holding a
// copy of each live note of the list `from` (a qs_note_owner), in the same
// order; appends the reference of each note written to `affected`. The
// notes of `from` are left as they are.
tessaly::Status copyOrderNotes(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                               const tessaly::value::Value& from, const tessaly::record::ID& to,
                               std::vector<tessaly::work::Ref>& affected);

// Writes the planned note rows of one owner's list in `table`: removals,
// the renumbering of the history, then each row at its place, appending the
// reference of each row written to `affected`.
tessaly::Status applyNoteRows(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                              const schema::Table& table, const tessaly::record::Record& parent,
                              const tessaly::value::Value& owner, const store::NotePlan& plan,
                              const std::map<std::int64_t, tessaly::record::Record>& stored,
                              std::vector<tessaly::work::Ref>& affected);

// "qs.notes.save": saves the notes window's lines of the request's record.
class notesCommand final : public tessaly::work::Command {
 public:
  std::string Name() const override { return "qs.notes.save"; }
  tessaly::Result<std::vector<tessaly::work::Decision>> Prepare(
      const tessaly::Context& ctx, tessaly::store::Reader& reader,
      const tessaly::work::Request& request) const override;
  tessaly::Result<tessaly::work::Result> Execute(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      const tessaly::work::Request& request) const override;
};

// The save hooks of a notes parent: a new record's notes lines are held
// back in working memory while the record is written, then saved as its
// notes once it exists.
class withNewNotes final : public tessaly::app::SaveHooks {
 public:
  withNewNotes(std::shared_ptr<const tessaly::app::SaveHooks> hooks, std::string relation)
      : Hooks(std::move(hooks)), relation(std::move(relation)) {}

  tessaly::Result<std::optional<tessaly::app::Replacement>> BeforeWrite(
      const tessaly::Context& ctx, tessaly::work::Unit& unit,
      tessaly::record::Draft& draft) const override;
  tessaly::Status AfterWrite(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                             tessaly::record::Draft& draft,
                             const tessaly::record::ID& id) const override;

  // The parent's own save hooks, which run inside these.
  std::shared_ptr<const tessaly::app::SaveHooks> Hooks;
  std::string relation;
};

// The browser scripts of the notes reports window, compiled in from
// notes/assets: "window_controls.js", "notes_report.js", "notes_viewer.js".
std::span<const tessaly::EmbeddedFile> notesReportAssets();

// The window's module: the element builder, the report's own helpers
// (NotesReportScript), a line break and the viewer.
std::string notesReportModule();

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_NOTES_NOTES_H_
