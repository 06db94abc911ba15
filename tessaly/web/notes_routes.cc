// The Notes window routes: the window's status, its opening over the parked
// form, its closing, which stores the rows and gives the form back, and the
// wrapper that runs the line and Help routes on the window's reader.
#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/store/capabilities.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/notes.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The rows a draft holds for a relation, and whether it holds an entry for
// the relation at all.
struct relationRows {
  // Kept apart from `rows`, since an entry with no rows and no entry at all both give an empty
  // list.
  bool present = false;
  std::vector<record::Line> rows{};
};

// Returns a copy of the row list, so the result does not change with the draft's list. An entry
// whose list is unset counts as present with no rows.
relationRows rowsIn(const record::Draft& d, const std::string& relation) {
  relationRows out;
  if (!d.Lines) return out;
  const auto it = d.Lines->find(relation);
  if (it == d.Lines->end()) return out;
  out.present = true;
  if (it->second) out.rows = *it->second;
  return out;
}

// The id of a store command's operation: 26 letters of the base32 alphabet,
// each drawn from 5 random bits.
Result<std::string> operationID() {
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
  TY_ASSIGN_OR_RETURN(const std::vector<std::uint8_t> bytes, RandomBytes(26));
  std::string id;
  // The 256 byte values spread evenly over the 32 letters, 8 to each, so none is favoured. Byte
  // 0xFF gives 31, the character '7'.
  for (const std::uint8_t b : bytes) id += alphabet[b & 31];
  return id;
}

// Whether the form's own rows carry edits not yet stored: a new row, a row
// marked for removal, or a stored field whose value differs from the row's
// stored record.
bool pendingRowEdits(const std::vector<record::Line>& rows, const dict::Entity& child) {
  for (const record::Line& row : rows) {
    if (!row.Base || row.Remove) return true;
    if (!row.Values) continue;
    for (const auto& [name, v] : *row.Values) {
      const auto field = std::ranges::find(child.fields, name, &dict::Field::name);
      // Names the entity does not declare and fields that are not stored are passed over, as a
      // difference there is no edit waiting to be stored.
      if (field == child.fields.end() || !field->Stored()) continue;
      // Without stored values there is nothing to compare with, so a stored field in the row
      // counts as edited.
      if (!row.Base->Values) return true;
      const auto stored = row.Base->Values->find(name);
      if (stored == row.Base->Values->end() || stored->second != v) return true;
    }
  }
  return false;
}

// The text a checkpoint of the parent's entry is parked under.
std::string checkpointOwner(const auth::Principal& p, std::string_view id, bool line) {
  // User u1 and draft 7 give "u1/7/notes", or "u1/7/notes/line" for a row. Suspending and resuming
  // both build the text here, so they agree as long as they pass the same `line`.
  return p.user_id + "/" + std::string(id) + (line ? "/notes/line" : "/notes");
}

// `object` (a JSON object's text) with the window's "notes" member added.
std::string withNotesMember(std::string object, const heldNotes& window, bool saved) {
  // Text that is not an object is returned as it came, since the splice below relies on the
  // closing brace.
  if (object.size() < 2 || object.front() != '{' || object.back() != '}') return object;
  json::Writer notes;
  notes.BeginObject();
  notes.Key("relation").String(window.collection.Relation);
  notes.Key("saved").Bool(saved);
  notes.Key("columns").BeginArray();
  for (const std::string& column : window.columns) notes.String(column);
  notes.EndArray();
  notes.EndObject();
  object.pop_back();
  // The comma is needed only after an existing member: {"a":1} becomes {"a":1,"notes":...}, while
  // {} becomes {"notes":...}.
  if (object.size() > 1) object += ",";
  return object + "\"notes\":" + notes.text() + "}";
}

Result<notesBody> readNotesBody(const http::Request& r, std::vector<std::string_view> members) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, decodeReportBody(r, std::move(members)));
  notesBody b;
  // A null tree leaves the members at their defaults; opening then refuses for want of
  // coordinates, and closing an open window refuses as if it had moved.
  if (tree.is_null()) return b;
  const Status read = [&]() -> Status {
    TY_TRY(json::ReadMember(tree, "revision", b.revision));
    TY_TRY(json::ReadMember(tree, "serial", b.serial));
    TY_TRY(json::ReadMember(tree, "line_revision", b.line_revision));
    TY_TRY(json::ReadMember(tree, "text", b.text));
    TY_TRY(json::ReadMember(tree, "edited", b.edited));
    return json::ReadMember(tree, "save", b.save);
  }();
  if (!read) return std::unexpected(fail(400, "Invalid report reader request."));
  return b;
}

}  // namespace

// A stored record qualifies unless it is deleted. A record without a stored base qualifies only
// while its entry is still running, because the notes then have just the form's draft to live in.
bool Server::notesAvailable(const held& parent) const {
  if (notesDeclaration(parent.d.Entity) == nullptr || parent.noRecord) return false;
  if (parent.d.Base) return !parent.d.Base->DeletedAt;
  return parent.entry && !parent.entry->Done;
}

// The reader is written under the parent's id, so the client goes on addressing the one draft it
// knows.
std::string Server::notesWire(std::string_view id, const heldNotes& window) const {
  return withNotesMember(entryWire(id, *window.h), window, window.saved);
}

// With an entry the form's ordered state is sent; without one the plain draft is, marked closed so
// the client can tell the two apart.
std::string Server::notesParentWire(std::string_view id, const held& parent) const {
  if (parent.entry) return entryWire(id, parent);
  json::Writer out;
  out.BeginObject();
  out.Key("draft").Raw(heldWire(id, parent));
  out.Key("closed").Bool(true);
  out.EndObject();
  return std::move(out).Take();
}

Result<Reply> Server::notesStatus(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockNotesParent(ctx, p, id));
  // An open window is sent again in full, which lets a client that lost its state pick the window
  // up.
  if (g->notes) return Reply{notesWire(id, *g->notes)};
  json::Writer out;
  out.BeginObject();
  out.Key("parent").Raw(notesParentWire(id, *g.h));
  out.Key("available").Bool(notesAvailable(*g.h));
  // These two numbers are the coordinates the open route requires back.
  out.Key("revision").Int(g->d.Revision);
  out.Key("serial").Int(g->serial);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// The caller must have made sure that revision and serial are present, as both are dereferenced at
// once. Changes nothing, so a refusal leaves the form as it was.
Status Server::checkNotesOpening(const held& parent, const notesBody& body,
                                 const dict::File& file) const {
  if (*body.revision != parent.d.Revision || *body.serial != parent.serial) {
    return std::unexpected(fail(409, "The form moved or changed."));
  }
  const Error unfinished = fail(409, "Finish the current question before opening Notes.");
  if (parent.entry && (parent.entry->Pending || parent.entry->Done)) {
    return std::unexpected(unfinished);
  }
  if (parent.line) {
    const heldLine& row = *parent.line;
    if (row.state.Pending || row.state.Done) return std::unexpected(unfinished);
    // An open row has a draft of its own with its own revision, so the form's revision does not
    // reveal a change made in the row.
    if (!body.line_revision || *body.line_revision != row.state.Draft->Revision) {
      return std::unexpected(fail(409, "The row moved or changed."));
    }
    // A row of the notes relation would otherwise be edited in the form and in the window at once.
    if (row.relation == file.notes->relation) {
      return std::unexpected(fail(409, "Keep or cancel the current note before opening Notes."));
    }
  } else if (body.line_revision) {
    return std::unexpected(fail(409, "There is no active row."));
  }
  // For a stored parent the window loads its rows from the store, so edits waiting on the form
  // would be missing from it. An unstored parent hands over its draft's rows instead and needs no
  // such check.
  if (parent.d.Base) {
    TY_ASSIGN_OR_RETURN(const dict::Entity* child,
                        knownEntity(notesEntity(d_, *file.notes, parent.d.Entity)));
    if (pendingRowEdits(rowsIn(parent.d, file.notes->relation).rows, *child)) {
      return std::unexpected(fail(409, "Save or undo the pending Notes edits on the form first."));
    }
  }
  return {};
}

// Builds the whole window aside: the rows, a session, a draft holding only the notes relation, and
// a runtime started on that draft. The parent is const here, so a failure at any step leaves the
// form unparked and unchanged.
Result<std::shared_ptr<heldNotes>> Server::makeNotesWindow(const Context& ctx,
                                                           const auth::Principal& p,
                                                           const held& parent,
                                                           const dict::File& file,
                                                           std::vector<std::string> columns) const {
  const std::string& relation = file.notes->relation;
  auto window = std::make_shared<heldNotes>();
  window->columns = std::move(columns);
  window->stored = parent.d.Base.has_value();
  if (window->stored) {
    TY_ASSIGN_OR_RETURN(
        window->collection,
        e_->LoadRelatedCollection(ctx, p, parent.d.Entity, *parent.d.Base->ID, relation));
  } else {
    window->collection.Relation = relation;
    window->collection.Rows = rowsIn(record::CloneDraft(parent.d), relation).rows;
  }
  app::Session session;
  // A running entry lends its session to the reader; a form without one has a new command session
  // made for it.
  if (parent.entry) {
    session = heldSession(parent, p);
  } else {
    TY_ASSIGN_OR_RETURN(session, commandSession(ctx, p));
  }

  record::Draft d;
  d.Entity = parent.d.Entity;
  d.Values.emplace();
  if (window->stored) {
    // The owner comes from the same load as the rows, not from the form's draft, so the base and
    // the rows under it belong together.
    d.Base = window->collection.Owner;
    if (window->collection.Owner.Values) d.Values = window->collection.Owner.Values;
  }
  d.Owner = session.ID;
  d.Lines.emplace();
  (*d.Lines)[relation] = window->collection.Rows;
  entry::Hooks hooks;
  hooks.Parse = [](const Context&, const std::string&, const std::string& text) {
    return value::NewText(text);
  };
  TY_ASSIGN_OR_RETURN(
      std::shared_ptr<const entry::Runtime> runtime,
      entry::NewRuntime({entry::Field{.Name = "$lines." + relation, .Relation = relation}},
                        std::move(hooks)));
  TY_ASSIGN_OR_RETURN(entry::State first,
                      runtime->BeginDirection(engine::WithEntrySession(ctx, session), d, notesForm,
                                              entry::Direction::Forward));

  auto reader = std::make_shared<held>();
  reader->frame = parent.frame;
  reader->user = parent.user;
  reader->used = clock_->Now();
  reader->notesReader = true;
  // One above the parent's serial; openNotes then raises the parent by one too, so from 7 both
  // stand at 8.
  reader->serial = parent.serial + 1;
  // The draft must be copied out before `first` is moved into the entry below. `d`, the draft the
  // entry began from, is kept as its origin.
  reader->d = *first.Draft;
  reader->entryOrigin = std::move(d);
  reader->entry = std::move(first);
  reader->runtime = std::move(runtime);
  reader->session = std::move(session);
  window->h = std::move(reader);

  // Taken from the form, not from the rows loaded above: closing compares them with the form again
  // to learn whether it still holds what it held at opening.
  const relationRows opening = rowsIn(record::CloneDraft(parent.d), relation);
  window->openingPresent = opening.present;
  window->openingRows = opening.rows;
  // The operation id is drawn once here and kept on the window, so a second attempt after a failed
  // close sends the same one.
  if (!file.notes_save.empty()) {
    window->command = file.notes_save;
    TY_ASSIGN_OR_RETURN(window->operation, operationID());
  }
  return window;
}

// Suspends whichever editor has the user's input: the open row's when there is one, otherwise the
// form's entry. A form without an entry gets no checkpoint, which closing reads as nothing to
// resume.
Status Server::suspendNotesParent(const Context& ctx, const auth::Principal& p, std::string_view id,
                                  held& parent, heldNotes& window, const notesBody& body) const {
  if (!parent.entry) return {};
  const app::Session session = heldSession(parent, p);
  if (parent.line) {
    TY_ASSIGN_OR_RETURN(window.checkpoint,
                        parent.line->editor->Suspend(
                            engine::WithEntrySession(ctx, session), session, parent.line->state,
                            checkpointOwner(p, id, true), body.text, body.edited));
    window.checkpointLine = true;
    return {};
  }
  TY_ASSIGN_OR_RETURN(
      window.checkpoint,
      parent.runtime->Suspend(engine::WithEntrySession(ctx, session), *parent.entry,
                              checkpointOwner(p, id, false), body.text, body.edited));
  return {};
}

// Runs every step that can fail before it marks the form: checks, columns, window, suspension.
// Only then are the window, the parked flag and the new serial set, all under the one lock.
Result<Reply> Server::openNotes(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const notesBody body,
                      readNotesBody(r, {"revision", "serial", "line_revision", "text", "edited"}));
  if (!body.revision || !body.serial) {
    return std::unexpected(fail(400, "Form coordinates are required."));
  }
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockNotesParent(ctx, p, id));
  held& parent = *g.h;
  // Opening twice gives the window already there, so a repeated request neither loses notes nor
  // has to match the form's coordinates.
  if (parent.notes) return Reply{notesWire(id, *parent.notes)};
  const dict::File* file = notesDeclaration(parent.d.Entity);
  if (file == nullptr || !notesAvailable(parent)) {
    return std::unexpected(fail(409, "Choose or add a record before opening Notes."));
  }
  TY_TRY(checkNotesOpening(parent, body, *file));
  TY_ASSIGN_OR_RETURN(std::vector<std::string> columns,
                      notesColumns(ctx, p, *file->notes, parent.d.Entity));
  // An empty list also covers a user who may not view the notes entity or its key, so this is
  // where that refusal happens.
  if (columns.empty()) return std::unexpected(fail(403, "Notes are not available for this user."));
  TY_ASSIGN_OR_RETURN(const std::shared_ptr<heldNotes> window,
                      makeNotesWindow(ctx, p, parent, *file, std::move(columns)));
  // Comes last of the steps that can fail, so a form is not suspended for a window that could not
  // be built.
  TY_TRY(suspendNotesParent(ctx, p, id, parent, *window, body));
  parent.notes = window;
  parent.parked = true;
  ++parent.serial;
  return Reply{notesWire(id, *window)};
}

// Lets a route written for an ordinary draft work on the reader: the context passed on maps the
// parent's id to the reader. The parent's lock is held until the inner route has returned.
handler Server::notesRoute(routeHandler inner) const {
  return [this, inner](const Context& ctx, const auth::Principal& p,
                       http::Request& r) -> Result<Reply> {
    const std::string id(r.PathValue("draft"));
    TY_ASSIGN_OR_RETURN(const heldGuard g, lockNotesParent(ctx, p, id));
    if (!g->notes) return std::unexpected(fail(409, "The Notes window is not open."));
    // A window can be saved and still open when closing stored the rows but a later step failed;
    // an edit made now would not be stored by the next close.
    if (g->notes->saved) {
      return std::unexpected(fail(409, "Notes are already saved. Return to the form."));
    }
    TY_ASSIGN_OR_RETURN(Reply reply, (this->*inner)(withNotesReader(ctx, id, g->notes->h), p, r));
    // A reply that carries a ready response has no JSON to extend and passes through unchanged.
    if (!reply.response) reply.json = withNotesMember(std::move(reply.json), *g->notes, false);
    return reply;
  };
}

// Stores through the plain collection save or, when the file declares one, through an application
// command. `saved` is set only after success, so a failed attempt can be made again.
Status Server::storeNotes(const Context& ctx, const auth::Principal& p, std::string_view id,
                          heldNotes& window) const {
  const held& reader = *window.h;
  if (reader.line || (reader.entry && reader.entry->Pending)) {
    return std::unexpected(fail(409, "Keep or cancel the current note first."));
  }
  // There is no record to attach rows to yet. `saved` stays false, and closing puts the rows into
  // the form's draft instead.
  if (!window.stored) return {};
  const Context owned = store::WithEditOwner(ctx, std::string(id));
  // Brings the edits made in the reader into the collection, which until now held the rows read at
  // opening.
  window.collection.Rows = rowsIn(reader.d, window.collection.Relation).rows;
  if (window.command.empty()) {
    TY_TRY(e_->SaveRelatedCollection(owned, p, &window.collection));
  } else {
    work::Request request{
        .Record = window.collection.Owner,
        .Op = {.Principal = p.user_id, .Command = window.command, .ID = window.operation},
        .Entity = window.collection.Owner.Entity,
        .Revision = reader.d.Revision};
    request.Lines[window.collection.Relation] = window.collection.Rows;
    TY_ASSIGN_OR_RETURN(const engine::CommandExecution run,
                        e_->Command(owned, heldSession(reader, p), request));
    // A command that stops to ask a question counts as not saved, as does an outcome other than
    // "done"; an empty outcome is a success.
    if (run.Decision || (!run.Result.Outcome.empty() && run.Result.Outcome != "done")) {
      return std::unexpected(fail(409, "Notes were not saved."));
    }
    // Only the command path sets this, and closing uses it to recognise a new version of the owner
    // as the command's own work.
    window.ownerVersion = run.Result.OwnerVersion;
  }
  window.saved = true;
  return {};
}

// The counterpart of suspendNotesParent: it resumes the same editor under the same owner text.
// Without a checkpoint there was no entry to suspend, or an earlier close has resumed it already.
Status Server::resumeNotesParent(const Context& ctx, const auth::Principal& p, std::string_view id,
                                 held& parent, heldNotes& window) const {
  if (!window.checkpoint) return {};
  const app::Session session = heldSession(parent, p);
  const Context ectx = engine::WithEntrySession(ctx, session);
  if (window.checkpointLine) {
    // The parked form takes no step, so its row is still there.
    if (!parent.line) return std::unexpected(Error::New("notes: the parked row is gone"));
    TY_ASSIGN_OR_RETURN(entry::State state,
                        parent.line->editor->Resume(ectx, session, window.checkpoint.get(),
                                                    checkpointOwner(p, id, true)));
    parent.line->state = std::move(state);
  } else {
    TY_ASSIGN_OR_RETURN(entry::State state, parent.runtime->Resume(ectx, window.checkpoint.get(),
                                                                   checkpointOwner(p, id, false)));
    // The draft is copied out before the state is moved, and replaces the form's draft with the
    // one the resumed entry works on.
    parent.d = *state.Draft;
    parent.entry = std::move(state);
  }
  // Dropped only after success, so a close repeated after a later failure does not resume twice.
  window.checkpoint.reset();
  return {};
}

// Returns the rows the form should take over, or nothing when its own may stay. Along the way it
// may also bring the form's owner record up to the version the store command produced. It has to
// run after the form is resumed, since resuming replaces the draft compared here.
Result<std::optional<std::vector<record::Line>>> Server::notesRowsToApply(const Context& ctx,
                                                                          const auth::Principal& p,
                                                                          held& parent,
                                                                          const heldNotes& window,
                                                                          bool save) const {
  const std::string& relation = window.collection.Relation;
  // The form's rows are replaced only when it had an entry for the relation and that entry is
  // unchanged since opening; rows that changed meanwhile are kept.
  const bool refresh =
      window.openingPresent && sameLines(rowsIn(parent.d, relation).rows, window.openingRows);
  std::optional<std::vector<record::Line>> rows;
  // For an unstored parent the draft is the only place the notes can go.
  if (save && !window.stored) rows = rowsIn(window.h->d, relation).rows;
  const std::int64_t opening_version = window.collection.Owner.Version;
  // Loading is worthwhile only after a save to a stored record, and then only to refresh the rows
  // or the owner. A window opened at version 3 whose command reported 4 passes the version test;
  // without a command the reported version is 0 and the rows alone decide.
  if (!window.saved || !window.stored || !parent.d.Base ||
      !(refresh || opening_version < window.ownerVersion)) {
    return rows;
  }
  const Result<engine::RelatedCollection> loaded =
      e_->LoadRelatedCollection(ctx, p, parent.d.Entity, *parent.d.Base->ID, relation);
  // The notes are stored by now, so a failed reload does not fail the close; the form just keeps
  // the rows it has.
  if (!loaded) return rows;
  // The owner is taken over only when the store still has the command's version. If the command
  // made 4 and the store now has 5, there is a further change in it, and the form keeps its old
  // base.
  if (window.ownerVersion == loaded->Owner.Version && opening_version < window.ownerVersion) {
    engine::LineEntry* editor = parent.line ? parent.line->editor.get() : nullptr;
    engine::RefreshOwner(&parent.d, &window.collection.Owner, &loaded->Owner, editor);
    // The origin of the entry is a second copy of the owner's data and has to follow the draft.
    if (parent.entryOrigin) {
      engine::RefreshOwner(&*parent.entryOrigin, &window.collection.Owner, &loaded->Owner, nullptr);
    }
    if (parent.entry) {
      // The entry keeps a memory of the draft, which would otherwise still show the owner from
      // before the command.
      TY_TRY(parent.runtime->ReplaceMemory(*parent.entry, parent.d));
    }
  }
  if (!refresh) return rows;
  std::vector<record::Line> fresh = loaded->Rows;
  for (record::Line& row : fresh) {
    for (const record::Line& was : window.openingRows) {
      // Rows fresh from the store lack the form's working and virtual values. They are carried
      // over only when id, version and values all match, as for a changed row they may no longer
      // fit.
      if (row.Base && was.Base && row.Base->ID == was.Base->ID &&
          row.Base->Version == was.Base->Version && row.Values == was.Values) {
        row.Working = was.Working;
        row.Virtual = was.Virtual;
        break;
      }
    }
  }
  return fresh;
}

// Puts the rows into the form's draft and keeps the entry's memory in step with it. An open row
// must be told through its editor, which returns the changed parent draft; otherwise the draft is
// edited directly.
Status Server::applyNotesRows(const Context& ctx, const auth::Principal& p, held& parent,
                              const std::string& relation,
                              const std::vector<record::Line>& rows) const {
  // Equal rows end here, so closing without a change does not raise the form's revision.
  if (sameLines(rowsIn(parent.d, relation).rows, rows)) return {};
  if (parent.line) {
    const app::Session session = heldSession(parent, p);
    TY_ASSIGN_OR_RETURN(record::Draft changed, parent.line->editor->RefreshParentCollection(
                                                   engine::WithEntrySession(ctx, session), session,
                                                   &parent.d, relation, rows));
    // The memory is replaced before the move empties `changed`, and a failure here leaves the
    // form's draft as it was.
    if (parent.entry) TY_TRY(parent.runtime->ReplaceMemory(*parent.entry, changed));
    parent.d = std::move(changed);
    return {};
  }
  if (!parent.d.Lines) parent.d.Lines.emplace();
  (*parent.d.Lines)[relation] = rows;
  // A new revision makes requests that name the old one count as out of date.
  ++parent.d.Revision;
  if (parent.entry) TY_TRY(parent.runtime->ReplaceMemory(*parent.entry, parent.d));
  return {};
}

// Closes in a fixed order: store, resume the form, work out its rows, apply them, unpark. An error
// on the way leaves the window open and the form parked, and the marks on the window keep the next
// attempt from storing or resuming again.
Result<Reply> Server::closeNotes(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const notesBody body, readNotesBody(r, {"revision", "serial", "save"}));
  const std::string id(r.PathValue("draft"));
  // Closing without saving skips the view check on the reader, so losing the right to the notes
  // does not keep the user from returning to the form.
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockNotesParent(ctx, p, id, body.save));
  held& parent = *g.h;
  // Closing a window that is already closed just returns the form, so a repeated request does no
  // harm.
  if (!parent.notes) return Reply{notesParentWire(id, parent)};
  heldNotes& window = *parent.notes;
  // The coordinates are the reader's, not the parked form's. A missing one is answered like an
  // outdated one.
  if (!body.revision || !body.serial || *body.revision != window.h->d.Revision ||
      *body.serial != window.h->serial) {
    return std::unexpected(fail(409, "The Notes window moved or changed."));
  }
  Context work = ctx;
  if (body.save && !window.saved) {
    TY_TRY(storeNotes(ctx, p, id, window));
    // After a save the remaining steps run in the same edit-owner context the rows were stored
    // under.
    if (window.stored) work = store::WithEditOwner(ctx, id);
  }
  TY_TRY(resumeNotesParent(work, p, id, parent, window));
  TY_ASSIGN_OR_RETURN(const std::optional<std::vector<record::Line>> rows,
                      notesRowsToApply(work, p, parent, window, body.save));
  if (rows) TY_TRY(applyNotesRows(work, p, parent, window.collection.Relation, *rows));
  // Read before the reset below, because `window` refers to the object that the reset may destroy.
  const std::int64_t reader_serial = window.h->serial;
  parent.notes.reset();
  parent.parked = false;
  // Goes past both counters, so the form's next serial is one that neither has used: parent 8 and
  // reader 10 give 11.
  parent.serial = std::max(parent.serial, reader_serial) + 1;
  return Reply{notesParentWire(id, parent)};
}

// Status, open and close act on the parent and are registered directly. The routes below are the
// ordinary line and Help handlers, wrapped so that they find the reader behind the same draft id.
void Server::notesRoutes() {
  routeMethod("GET /api/notes/{draft}", &Server::notesStatus);
  routeMethod("POST /api/notes/{draft}/open", &Server::openNotes);
  routeMethod("POST /api/notes/{draft}/close", &Server::closeNotes);
  const auto wrapped = [this](std::string_view pattern, routeHandler inner) {
    route(pattern, api(notesRoute(inner)));
  };
  wrapped("POST /api/notes/{draft}/line/begin", &Server::beginLine);
  wrapped("POST /api/notes/{draft}/line", &Server::stepLine);
  wrapped("POST /api/notes/{draft}/line/remove", &Server::removeLine);
  wrapped("POST /api/notes/{draft}/select", &Server::selectHelp);
  wrapped("GET /api/notes/{draft}/help/{entity}/{field}", &Server::help);
  wrapped("GET /api/notes/{draft}/dialog/help", &Server::dialogHelp);
  wrapped("POST /api/notes/{draft}/dialog/select", &Server::selectDialogHelp);
}

}  // namespace tessaly::web
