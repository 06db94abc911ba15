// Line entry: child rows of a form's collections opened, stepped and
// removed inside the parent's entry, and each finished row proposed to the
// parent as a line change that the parent's entry accepts or rejects.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/web/entry.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/notes.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

using entry::IntentKind;

// The body of a row begin or removal.
struct lineBody {
  // The optionals keep a member that was not sent apart from a legal zero or false: an index of 0
  // and a remove of false both pass the presence tests in requestLine.
  std::string relation{};
  std::optional<std::int64_t> index{};
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> serial{};
  std::optional<std::int64_t> line_revision{};
  std::optional<std::int64_t> direction{};
  std::optional<std::string> text{};
  std::optional<bool> edited{};
  std::optional<bool> remove{};
};

// Checks only that the body is an object whose members can be read. Which members must be present
// is decided by requestLine, because a removal needs one more than a begin.
Result<lineBody> readLineBody(const http::Request& r) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, decodeBody(r, {}));
  if (!tree.is_object()) return std::unexpected(Error::New("not an object"));
  lineBody b;
  TY_TRY(json::ReadMember(tree, "relation", b.relation));
  TY_TRY(json::ReadMember(tree, "index", b.index));
  TY_TRY(json::ReadMember(tree, "revision", b.revision));
  TY_TRY(json::ReadMember(tree, "serial", b.serial));
  TY_TRY(json::ReadMember(tree, "line_revision", b.line_revision));
  TY_TRY(json::ReadMember(tree, "direction", b.direction));
  TY_TRY(json::ReadMember(tree, "text", b.text));
  TY_TRY(json::ReadMember(tree, "edited", b.edited));
  TY_TRY(json::ReadMember(tree, "remove", b.remove));
  return b;
}

// The parent navigation a composed row's accept carries.
struct lineNavigation {
  std::string action{};
  std::string field{};
  std::optional<std::int64_t> page{};
};

// The parent intent of a navigation; 400 for a word or target it lacks.
Result<entry::Intent> navigationIntent(const lineNavigation& nav) {
  entry::Intent in;
  if (nav.action == "next") {
    in.Kind = IntentKind::Next;
  } else if (nav.action == "previous") {
    in.Kind = IntentKind::Previous;
  } else if (nav.action == "jump") {
    // Only the presence of a target is tested here; stepLine compares the name with the parent's
    // fields before the row is stepped.
    if (nav.field.empty()) return std::unexpected(fail(400, "A parent field is required."));
    in.Kind = IntentKind::Jump;
    in.Field = nav.field;
  } else if (nav.action == "page") {
    // Page 0 is accepted; a missing or negative page is refused.
    if (!nav.page || *nav.page < 0) return std::unexpected(fail(400, "A parent page is required."));
    in.Kind = IntentKind::Page;
    in.Page = *nav.page;
  } else if (nav.action == "save") {
    in.Kind = IntentKind::Save;
  } else if (nav.action == "last-field") {
    in.Kind = IntentKind::LastField;
  } else {
    return std::unexpected(fail(400, "Invalid parent navigation."));
  }
  return in;
}

// Sets the kind alone and leaves the other members at their defaults; callers add a field, value
// or buffer where the kind needs one.
entry::Intent plainIntent(IntentKind kind) {
  entry::Intent in;
  in.Kind = kind;
  return in;
}

// The rows of `relation` in `d`; null when it has none.
const std::vector<record::Line>* rowsOf(const record::Draft& d, std::string_view relation) {
  // Null covers three cases: no collections at all, no entry for this relation, and an entry that
  // holds no list. The pointer reaches into the draft, so it must not be used once that draft is
  // replaced.
  if (!d.Lines) return nullptr;
  const auto it = d.Lines->find(std::string(relation));
  if (it == d.Lines->end() || !it->second) return nullptr;
  return &*it->second;
}

// The first of the runtime's fields that stands for the collection of
// `relation`; empty when none does.
std::string collectionField(const entry::Runtime& runtime, std::string_view relation) {
  for (const entry::Field& f : runtime.Fields()) {
    if (f.Relation == relation) return f.Name;
  }
  return {};
}

// The row's state with its finish undone, so that it stays open for
// correction with the values it holds.
void reopenRow(heldLine& row) {
  row.state.Ready = false;
  row.state.Done = false;
  row.state.Pending.reset();
}

// The position of the one row matching `snapshot` among the rows not
// marked for removal; none when no row or more than one matches.
std::optional<std::int64_t> findSnapshot(const std::vector<record::Line>* rows,
                                         const record::Line& snapshot) {
  if (rows == nullptr) return std::nullopt;
  std::optional<std::int64_t> found;
  int matches = 0;
  for (std::size_t i = 0; i < rows->size(); ++i) {
    const record::Line& row = (*rows)[i];
    if (row.Remove) continue;
    // Two rows with a base are the same when their IDs agree, whatever their values. Two rows
    // without a base are compared by values, and a row with a base never matches one without.
    const bool same = row.Base && snapshot.Base
                          ? row.Base->ID == snapshot.Base->ID
                          : !row.Base && !snapshot.Base && row.Values == snapshot.Values;
    if (!same) continue;
    ++matches;
    // The position counts rows marked for removal although they cannot match: with a removed row,
    // A and B, a snapshot of B gives 2, which is its index in the draft.
    found = static_cast<std::int64_t>(i);
  }
  // Two new rows with equal values cannot be told apart, so a count of 2 gives none rather than a
  // guess.
  if (matches != 1) return std::nullopt;
  return found;
}

// The values of `after` that `before` lacks or holds otherwise.
record::ValueMap movedValues(const record::Draft& before, const record::Draft& after) {
  // With a=1, b=2 before and a=1, b=3, c=4 after, the result is b=3, c=4. A field that only the
  // earlier draft holds is not reported.
  record::ValueMap moved;
  if (!after.Values) return moved;
  for (const auto& [field, v] : *after.Values) {
    const auto was =
        before.Values ? before.Values->find(field) : record::ValueMap::const_iterator();
    // The test for missing earlier values must come first: without them the iterator is a default
    // one that may be neither compared nor read.
    if (!before.Values || was == before.Values->end() || was->second != v) moved[field] = v;
  }
  return moved;
}

}  // namespace

// A composed row can be accepted from outside its own steps, by a request for another card or by a
// parent navigation; requestLine and stepLine refuse both for other rows.
bool Server::composedRow(const heldLine& row) { return row.editor->Composed() && !row.modal; }

const dict::Lines* Server::lineDefinition(std::string_view entity, std::string_view form,
                                          std::string_view relation) const {
  // The notes form is looked up among the files first; without a match there, the search goes on
  // through the entities' own forms. The result points into d_ and is not owned by the caller.
  if (form == notesForm) {
    for (const dict::File& f : d_.files) {
      if (f.entity == entity && f.notes && f.notes->relation == relation) return &*f.notes;
    }
  }
  for (const dict::Entity& e : d_.entities) {
    if (e.name != entity) continue;
    for (const dict::Form& f : e.forms) {
      if (f.name != form) continue;
      for (const dict::Screen& screen : f.screens) {
        for (const dict::Region& region : screen.regions) {
          if (region.lines && region.lines->relation == relation) return &*region.lines;
        }
      }
    }
  }
  return nullptr;
}

Result<Reply> Server::beginLine(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const {
  return requestLine(ctx, p, r, false);
}

Result<Reply> Server::removeLine(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  return requestLine(ctx, p, r, true);
}

// Checks the request against the held entry, then takes one of two paths. With a card open, that
// card is accepted and the wanted row waits in lineAfterPending. Otherwise the parent takes the
// active text first and the request waits in lineRequestPending until resumeLineRequest can act on
// it.
Result<Reply> Server::requestLine(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r, bool removal) const {
  const Result<lineBody> body = readLineBody(r);
  if (!body || !body->index || !body->revision || !body->serial || !body->text ||
      (removal && !body->remove)) {
    return std::unexpected(
        badBody(body, "relation, index, active text, revision and serial are required"));
  }
  // A missing direction counts as 1. Other values than 1 and -1 are refused before the cast to
  // entry::Direction below.
  const std::int64_t direction = body->direction.value_or(1);
  if (direction != 1 && direction != -1) {
    return std::unexpected(fail(400, "Invalid row traversal direction."));
  }
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  held& h = *g.h;
  if (!h.entry || h.entry->Done || h.entry->Pending || h.lineRequestPending) {
    return std::unexpected(fail(409, "Finish the current entry step first."));
  }
  // The serial goes up with each accepted step, so a repeated request is caught even if the
  // revision stood still: after a step from serial 7 to 8, a second request with 7 gets a 409.
  if (*body->revision != h.d.Revision || *body->serial != h.serial) {
    return std::unexpected(fail(409, "The form moved or changed."));
  }
  TY_TRY(checkHeldView(ctx, p, h));
  const dict::Lines* def = lineDefinition(h.d.Entity, h.entry->Form, body->relation);
  if (def == nullptr) return std::unexpected(fail(400, "Unknown form collection."));
  const std::vector<record::Line>* rows = rowsOf(h.d, body->relation);
  const std::int64_t count = rows == nullptr ? 0 : static_cast<std::int64_t>(rows->size());
  // An index of -1 asks for a new row. With three rows the valid range is -1 to 2; with none, only
  // -1 passes.
  if (*body->index < -1 || *body->index >= count) {
    return std::unexpected(fail(400, "Invalid row index."));
  }
  const lineRequest wanted{.relation = body->relation,
                           .index = *body->index,
                           .direction = static_cast<entry::Direction>(direction)};
  const app::Session session = heldSession(h, p);
  const Context ectx = engine::WithEntrySession(ctx, session);
  if (h.line) {
    heldLine& row = *h.line;
    // An open row gives way only to a begin request, only when it is composed and not waiting on a
    // pending step, and only when the caller has seen its current revision.
    if (removal || !composedRow(row) || row.state.Pending || !body->line_revision ||
        *body->line_revision != row.state.Draft->Revision) {
      return std::unexpected(fail(409, "Finish the current row interaction first."));
    }
    // The open card is accepted first; the requested one opens once the
    // parent has accepted its change.
    h.lineAfterPending = lineAfter{.Row = wanted};
    entry::Intent accept = plainIntent(IntentKind::Accept);
    accept.Buffer = body->text;
    accept.Edited = body->edited;
    Result<entry::State> next = row.editor->Step(ectx, session, &row.state, accept);
    if (!next) {
      // The follow-up was stored before the step. Left behind after a failure, it would open the
      // requested row on some later, unrelated accept.
      h.lineAfterPending.reset();
      return std::unexpected(next.error());
    }
    row.state = std::move(*next);
    ++h.serial;
    // finishLine may let go of h.line, so the reference `row` must not be used after this call.
    TY_TRY(finishLine(ctx, p, h));
    return Reply{entryWire(id, h)};
  }
  // The text typed in the parent's active field goes in before any row opens or is removed, so the
  // parent can check it and it is not lost.
  entry::Intent in = plainIntent(IntentKind::Input);
  in.Value = *body->text;
  in.Edited = body->edited;
  std::string field = h.entry->Active;
  // A collection shown as tabs has the parent jump to the field that stands for it, with the typed
  // text carried as the buffer of the field being left. When no field stands for it, the plain
  // input is kept.
  if (!removal && def->presentation == "tabs") {
    if (std::string target = collectionField(*h.runtime, body->relation); !target.empty()) {
      in = plainIntent(IntentKind::Jump);
      in.Field = target;
      in.Buffer = body->text;
      in.Edited = body->edited;
      field = std::move(target);
    }
  }
  TY_ASSIGN_OR_RETURN(entry::State next, h.runtime->Step(ectx, *h.entry, in));
  // The view is checked before anything is stored, so a refusal leaves the held draft and entry as
  // they were.
  TY_TRY(e_->CheckDraftView(ctx, p, next.Draft.get()));
  h.d = *next.Draft;
  h.entry = std::move(next);
  h.lineRequestPending = wanted;
  // The field the parent should be on is kept with the request; resumeLineRequest compares it with
  // the active one to see whether the step went as expected.
  h.lineRequestPending->field = std::move(field);
  // The presence of this value, not its content, marks the request as a removal. A false is passed
  // on as well, as the new state of the row's removal mark.
  if (removal) h.lineRequestPending->remove = body->remove;
  ++h.serial;
  TY_TRY(resumeLineRequest(ctx, p, h));
  return Reply{entryWire(id, h)};
}

// Does nothing while the parent is pending, so the request survives until that is settled.
// Afterwards it is taken out before it is judged, and so is tried once only.
Status Server::resumeLineRequest(const Context& ctx, const auth::Principal& p, held& h) const {
  if (!h.lineRequestPending || !h.entry || h.entry->Pending) return {};
  const lineRequest req = std::move(*h.lineRequestPending);
  h.lineRequestPending.reset();
  // If the parent finished, stands on another field or holds an issue on the expected one, the
  // request is dropped without an error; the caller's reply then shows the parent as it is.
  if (h.entry->Done || h.entry->Active != req.field || h.entry->Issues.contains(req.field)) {
    return {};
  }
  if (!req.remove) return openHeldLine(ctx, p, h, req.relation, req.index, req.direction);
  const bool related = h.notesReader && h.d.Base;
  TY_ASSIGN_OR_RETURN(record::Draft proposed,
                      related ? e_->SetRelatedLineRemoved(ctx, p, &h.d, h.entry->Form, req.relation,
                                                          req.index, *req.remove)
                              : e_->SetLineRemoved(ctx, p, &h.d, h.entry->Form, req.relation,
                                                   req.index, *req.remove));
  // A removal has no row editor behind it, hence the null row: if the parent rejects the change,
  // there is nothing to reopen.
  return stageLineChange(ctx, p, h, std::move(proposed), req.relation, req.index, nullptr);
}

// The behavior belongs to the entity at the far end of a to-many relation that starts at `parent`.
// Null comes back when no lookup is configured or no relation fits; if several fit, the last one
// counts.
std::shared_ptr<const app::Hook> Server::rowBehavior(std::string_view parent,
                                                     std::string_view relation) const {
  std::shared_ptr<const app::Hook> behavior;
  if (!entry_behavior_) return behavior;
  for (const dict::Relation& rel : d_.relations) {
    if (rel.name == relation && rel.from == parent && rel.many) behavior = entry_behavior_(rel.to);
  }
  return behavior;
}

// Opens the row editor and stores it in h.line. A composed row first needs the parent to stand on
// the collection's field, which may take a jump; a prompt row opens from wherever the parent is.
Status Server::openHeldLine(const Context& ctx, const auth::Principal& p, held& h,
                            std::string_view relation, std::int64_t index,
                            entry::Direction direction) const {
  const std::shared_ptr<const app::Hook> behavior = rowBehavior(h.d.Entity, relation);
  const dict::Lines* def = lineDefinition(h.d.Entity, h.entry->Form, relation);
  const bool composed = def != nullptr && def->presentation == "tabs";
  const app::Session session = heldSession(h, p);
  const Context ectx = engine::WithEntrySession(ctx, session);
  if (composed) {
    const std::string field = collectionField(*h.runtime, relation);
    if (field.empty()) {
      return std::unexpected(fail(409, "The collection is not available for entry."));
    }
    if (h.entry->Active != field) {
      entry::Intent jump = plainIntent(IntentKind::Jump);
      jump.Field = field;
      TY_ASSIGN_OR_RETURN(entry::State next, h.runtime->Step(ectx, *h.entry, jump));
      h.d = *next.Draft;
      h.entry = std::move(next);
      // The jump itself succeeded, but the parent stayed elsewhere, is pending or is done. Its new
      // state is kept and no row opens, which is not reported as an error.
      if (h.entry->Active != field || h.entry->Pending || h.entry->Done) return {};
    }
  }
  const engine::LineMode mode =
      composed ? engine::LineMode::ComposedLine : engine::LineMode::PromptLine;
  TY_ASSIGN_OR_RETURN(engine::LineStart start,
                      h.notesReader && h.d.Base
                          ? e_->BeginRelatedLine(ectx, session, &h.d, h.entry->Form, relation,
                                                 index, behavior, mode)
                          : e_->BeginLineAt(ectx, session, &h.d, h.entry->Form, relation, index,
                                            behavior, mode, direction));
  // The index is stored as requested, so a new row keeps -1 until finishLine works out its place
  // in the applied draft.
  h.line = std::make_shared<heldLine>(heldLine{.editor = std::move(start.Line),
                                               .state = std::move(start.State),
                                               .relation = std::string(relation),
                                               .index = index});
  return {};
}

// Steps the open row once, optionally with a parent navigation to run after the row is accepted.
// The navigation is only stored here; finishLine and finishLineChange carry it out when the parent
// has taken the row.
Result<Reply> Server::stepLine(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const {
  std::optional<std::int64_t> line_revision;
  std::optional<lineNavigation> after;
  // Reading inside one lambda gathers every decoding failure in a single result, so that malformed
  // and incomplete bodies are answered in the same place below.
  const Result<entryRequest> req = [&]() -> Result<entryRequest> {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {}));
    TY_ASSIGN_OR_RETURN(entryRequest read, entryRequest::Read(body));
    TY_TRY(json::ReadMember(body, "line_revision", line_revision));
    if (const nlohmann::json* nav = json::Member(body, "after");
        nav != nullptr && !nav->is_null()) {
      if (!nav->is_object()) return std::unexpected(Error::New("after: not an object"));
      lineNavigation n;
      TY_TRY(json::ReadMember(*nav, "action", n.action));
      TY_TRY(json::ReadMember(*nav, "field", n.field));
      TY_TRY(json::ReadMember(*nav, "page", n.page));
      after = std::move(n);
    }
    return read;
  }();
  if (!req || !req->revision || !req->serial || !line_revision) {
    return std::unexpected(badBody(req, "parent/line revisions and serial are required"));
  }
  TY_ASSIGN_OR_RETURN(IntentKind kind, req->kind());
  const std::string id(r.PathValue("draft"));
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, id));
  held& h = *g.h;
  if (!h.line) return std::unexpected(fail(409, "Open a child row first."));
  heldLine& row = *h.line;
  if (*req->revision != h.d.Revision || *req->serial != h.serial ||
      *line_revision != row.state.Draft->Revision) {
    return std::unexpected(fail(409, "The form or child row moved or changed."));
  }
  TY_TRY(checkHeldView(ctx, p, h));
  // On a composed row, a bare last-field is meant for the parent: it becomes an accept of the row
  // followed by the parent's own last-field step. If the caller sent a navigation of its own, that
  // one is used.
  if (req->action == "last-field" && composedRow(row) && !after) {
    kind = IntentKind::Accept;
    after = lineNavigation{.action = "last-field"};
  }
  // A follow-up may already be waiting from an earlier step that went pending. The copy lets a
  // failed step put back exactly what was there.
  const std::optional<lineAfter> before = h.lineAfterPending;
  if (after) {
    if (!composedRow(row) || kind != IntentKind::Accept || row.state.Pending ||
        h.lineAfterPending) {
      return std::unexpected(fail(409, "Parent navigation requires an active composition row."));
    }
    TY_ASSIGN_OR_RETURN(entry::Intent root, navigationIntent(*after));
    // The target is checked now, because once the row is accepted and applied an unknown name
    // would be found too late to leave the row open.
    if (root.Kind == IntentKind::Jump) {
      bool known = false;
      for (const entry::Field& f : h.runtime->Fields()) known = known || f.Name == root.Field;
      if (!known) return std::unexpected(fail(400, "Unknown parent field."));
    }
    h.lineAfterPending = lineAfter{.Root = std::move(root)};
  }
  const app::Session session = heldSession(h, p);
  Result<entry::State> next = [&]() -> Result<entry::State> {
    TY_ASSIGN_OR_RETURN(const entry::Intent in, req->intent(kind, *line_revision, row.state));
    TY_ASSIGN_OR_RETURN(
        entry::State stepped,
        row.editor->Step(engine::WithEntrySession(ctx, session), session, &row.state, in));
    TY_TRY(e_->CheckDraftView(ctx, p, stepped.Draft.get()));
    return stepped;
  }();
  // A failure in building the intent, stepping or checking the view ends here with row.state
  // untouched and the serial unchanged, so the caller can try again with the same numbers.
  if (!next) {
    h.lineAfterPending = before;
    return std::unexpected(next.error());
  }
  row.state = std::move(*next);
  ++h.serial;
  TY_TRY(finishLine(ctx, p, h));
  return Reply{entryWire(id, h)};
}

// Moves things on as far as they go after a row step. A change already staged comes first, as its
// row has left h.line; after that the row is discarded, backed out of, applied to the parent, or
// left open.
Status Server::finishLine(const Context& ctx, const auth::Principal& p, held& h) const {
  if (h.lineChange) return finishLineChange(ctx, p, h);
  if (!h.line) return {};
  // This copy of the pointer keeps the row alive after stageLineChange resets h.line.
  const std::shared_ptr<heldLine> row = h.line;
  // Discarding the row also stops the parent's flow and forgets both waiting moves, so nothing
  // that depended on the row runs later.
  if (row->state.Discarded) {
    h.entry = h.entry->StopFlow();
    h.d = *h.entry->Draft;
    h.collectionAfter.reset();
    h.line.reset();
    h.lineAfterPending.reset();
    return {};
  }
  const app::Session session = heldSession(h, p);
  const Context ectx = engine::WithEntrySession(ctx, session);
  const std::vector<entry::Field> fields = h.runtime->Fields();
  // The parent's first field is left out because it has no previous field to go to.
  if (composedRow(*row) && row->state.Boundary == entry::Direction::Reverse &&
      !row->state.Pending && !fields.empty() && h.entry->Active != fields.front().Name) {
    // Backing out of the card's first field leaves the card for the
    // parent's previous field.
    h.lineAfterPending = lineAfter{.Root = plainIntent(IntentKind::Previous)};
    Result<entry::State> accepted =
        row->editor->Step(ectx, session, &row->state, plainIntent(IntentKind::Accept));
    if (!accepted) {
      h.lineAfterPending.reset();
      return std::unexpected(accepted.error());
    }
    row->state = std::move(*accepted);
    // The accept may have made the row ready, left it pending or left it open, so the same
    // decisions are taken again on the new state.
    return finishLine(ctx, p, h);
  }
  if (row->state.Ready) {
    Result<record::Draft> applied = row->editor->Apply(ectx, session, &h.d, &row->state);
    if (!applied) {
      // The row was finished but could not be applied. Without reopening it would stay marked
      // ready, and the next pass would try to apply it again before any correction.
      reopenRow(*row);
      h.lineAfterPending.reset();
      return std::unexpected(applied.error());
    }
    std::int64_t index = row->index;
    if (index < 0) {
      const std::vector<record::Line>* rows = rowsOf(*applied, row->relation);
      // A new row is taken to be the last one of the applied draft: if that now holds 4 rows, the
      // index is 3.
      index = rows == nullptr ? -1 : static_cast<std::int64_t>(rows->size()) - 1;
    }
    const std::string relation = row->relation;
    return stageLineChange(ctx, p, h, std::move(*applied), relation, index, row);
  }
  // A row that is neither ready nor pending needs more input, so the waiting move is dropped.
  // While it is pending the move is kept, since the answer may still complete the accept.
  if (!row->state.Pending) h.lineAfterPending.reset();
  return {};
}

void Server::rejectAppliedLine(held& h, const std::shared_ptr<heldLine>& row) {
  h.lineAfterPending.reset();
  if (row) reopenRow(*row);
}

// Offers the changed draft to the parent's entry and records the change as staged. Until the
// parent has taken it, h keeps its draft, entry and open row, so either early refusal leaves the
// row in place for correction.
Status Server::stageLineChange(const Context& ctx, const auth::Principal& p, held& h,
                               record::Draft proposed, std::string_view relation,
                               std::int64_t index, std::shared_ptr<heldLine> row) const {
  // A changed row moves the values of the parent's scroll windows, while
  // the parent's entry takes a row change only with its field values as
  // they are: the moved values wait until the change is accepted.
  record::ValueMap windows = movedValues(*h.entry->Draft, proposed);
  proposed.Values = h.entry->Draft->Values;
  Result<entry::State> next =
      h.runtime->ChangeLines(entryContext(ctx, h, p), *h.entry, proposed, relation, index);
  if (!next) {
    rejectAppliedLine(h, row);
    return std::unexpected(next.error());
  }
  if (next->Pending && !next->Pending->Lookup.empty()) {
    rejectAppliedLine(h, row);
    return std::unexpected(fail(
        501, "This selection is unavailable. Your row changes have been kept for correction."));
  }
  // The wanted row is copied while h.d still has the order the caller saw. Accepting the change
  // may shift rows, so finishLineChange finds the row by this copy and not by its old index. A new
  // row, at -1, gets no copy.
  if (h.lineAfterPending && h.lineAfterPending->Row) {
    lineRequest& wanted = *h.lineAfterPending->Row;
    const std::vector<record::Line>* rows = rowsOf(h.d, wanted.relation);
    if (rows != nullptr && wanted.index >= 0 &&
        wanted.index < static_cast<std::int64_t>(rows->size())) {
      wanted.snapshot = (*rows)[static_cast<std::size_t>(wanted.index)];
    }
  }
  // The row moves into the staged change before h.line is cleared; from there it can be handed
  // back if the parent rejects it.
  h.lineChange = heldLineChange{std::move(row), std::move(windows)};
  h.d = *next->Draft;
  h.entry = std::move(*next);
  h.line.reset();
  return finishLineChange(ctx, p, h);
}

// Waits while the parent is pending, and finishLine calls it again on later steps. Once there is a
// decision, it either gives the row back or settles the values and runs the move that was waiting.
Status Server::finishLineChange(const Context& ctx, const auth::Principal& p, held& h) const {
  if (!h.lineChange || h.entry->Pending) return {};
  const std::optional<entry::LineChangeResult> decision = h.entry->LineChangeResult();
  if (!decision) return std::unexpected(fail(409, "The parent collection decision is incomplete."));
  const std::shared_ptr<heldLine> row = std::move(h.lineChange->row);
  const record::ValueMap windows = std::move(h.lineChange->windows);
  // The staged change is cleared before the decision is acted on, so it cannot be processed twice.
  h.lineChange.reset();
  if (!decision->Accepted) {
    rejectAppliedLine(h, row);
    if (row) {
      h.line = row;
      if (const auto issue = h.entry->Issues.find(h.entry->Active);
          issue != h.entry->Issues.end()) {
        // The parent's objection sits on its active field, which is not where the user is working.
        // Copying it to the row's active field shows it in the reopened row.
        row->state.Issues[row->state.Active] = issue->second;
      }
    }
    return {};
  }
  // The change is accepted, so the values held back by stageLineChange can go in. They are laid
  // over the entry's current draft, leaving its other values alone, and h.d is then refreshed to
  // match.
  if (!windows.empty()) {
    record::Draft shown = *h.entry->Draft;
    if (!shown.Values) shown.Values.emplace();
    for (const auto& [field, v] : windows) shown.Values->insert_or_assign(field, v);
    TY_TRY(h.runtime->ReplaceMemory(*h.entry, shown));
    h.d = *h.entry->Draft;
  }
  if (row) rememberOrderedRow(h, decision->Relation, decision->Index);
  std::optional<lineAfter> after = std::move(h.lineAfterPending);
  h.lineAfterPending.reset();
  // A decision that names a focus overrides the waiting move, which has already been taken out and
  // is thereby dropped.
  if (!decision->Focus.empty()) return {};
  // An ordered row goes on with its own sequence, ahead of any waiting move.
  if (row && row->ordered) return advanceOrderedFlow(ctx, p, h);
  // Accepting a composed card with no move requested takes the parent to its next field.
  if (!after && row && composedRow(*row)) after = lineAfter{.Root = plainIntent(IntentKind::Next)};
  if (!after) return {};
  if (after->Row) {
    lineRequest wanted = std::move(*after->Row);
    if (wanted.snapshot) {
      const std::optional<std::int64_t> found =
          findSnapshot(rowsOf(h.d, wanted.relation), *wanted.snapshot);
      if (!found) {
        // The accepted change stands, so this is shown as an issue on the parent's field and not
        // returned as an error.
        h.entry->Issues[h.entry->Active] = "The requested row changed; select the card again.";
        return {};
      }
      // If the wanted row was at 2 and now lies at 0, the row opened is 0.
      wanted.index = *found;
    }
    return openHeldLine(ctx, p, h, wanted.relation, wanted.index, wanted.direction);
  }
  if (!after->Root) return {};
  // Such a move is parked in collectionAfter and left to the ordered flow; other moves step the
  // parent directly below.
  if (forwardCollectionMove(h, *after->Root)) {
    h.collectionAfter = std::move(after->Root);
    return advanceOrderedFlow(ctx, p, h);
  }
  TY_ASSIGN_OR_RETURN(entry::State next,
                      h.runtime->Step(entryContext(ctx, h, p), *h.entry, *after->Root));
  h.d = *next.Draft;
  h.entry = std::move(next);
  return {};
}

}  // namespace tessaly::web
