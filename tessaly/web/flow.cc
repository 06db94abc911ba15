// The ordered flow across collections: a forward move of the parent that
// starts on or passes a collection field first walks every row of the
// collection that still needs entry, accepting each, before the parent
// goes on. The entry runtime stops its own moves at collection fields; the
// walk is the request layer's.
#include <algorithm>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/entry/runtime.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

using entry::IntentKind;

// Advances of one walk; a line-change hook that keeps changing its row
// would otherwise turn the walk for ever.
constexpr int kMaxAdvances = 4064;

// Clears the running mark on every way out of a walk.
class flowMark {
 public:
  // Holds a reference to the flag in the held work, which must outlive the mark. Copying is
  // deleted because the end of a copy would clear the flag while the walk still ran.
  explicit flowMark(bool& running) : running_(running) { running_ = true; }
  ~flowMark() { running_ = false; }
  flowMark(const flowMark&) = delete;
  flowMark& operator=(const flowMark&) = delete;

 private:
  bool& running_;
};

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

}  // namespace

// Rows are the same when all they hold is: their JSON forms are equal.
bool sameLine(const record::Line& a, const record::Line& b) {
  json::Writer left;
  json::Writer right;
  // A row that cannot be written equals nothing, not even itself. rowNeedsEntry then takes it for
  // changed and does not pass it on memory alone.
  if (!a.WriteJSON(left) || !b.WriteJSON(right)) return false;
  return left.text() == right.text();
}

// Order and length count: the same rows in another order are not the same lines.
bool sameLines(const std::vector<record::Line>& a, const std::vector<record::Line>& b) {
  return std::ranges::equal(a, b, sameLine);
}

// True only while the parent stands on a collection field, which is a field with a Relation, and
// the intent leads onward from there.
bool Server::forwardCollectionMove(const held& h, const entry::Intent& in) const {
  if (!h.entry || !h.runtime) return false;
  const std::vector<entry::Field> fields = h.runtime->Fields();
  const auto active = std::ranges::find(fields, h.entry->Active, &entry::Field::Name);
  if (active == fields.end() || active->Relation.empty()) return false;
  switch (in.Kind) {
    case IntentKind::Next:
    case IntentKind::Save:
    case IntentKind::LastField:
      return true;
    case IntentKind::Jump: {
      const auto target = std::ranges::find(fields, in.Field, &entry::Field::Name);
      // Both iterators point into the same list, so this compares positions in the order of entry.
      // A jump to the active field itself or to an earlier one is not forward.
      return target != fields.end() && target > active;
    }
    case IntentKind::Page:
      return in.Page > h.entry->Page;
    default:
      return false;
  }
}

// Stores a copy of the row as it is now, under its index, replacing an older copy. rowNeedsEntry
// compares the row against this copy, so any later change makes it need entry again. An unknown
// relation or an index out of range is ignored.
void Server::rememberOrderedRow(held& h, std::string_view relation, std::int64_t index) const {
  if (!h.d.Lines || index < 0) return;
  const auto it = h.d.Lines->find(std::string(relation));
  if (it == h.d.Lines->end() || !it->second ||
      index >= static_cast<std::int64_t>(it->second->size())) {
    return;
  }
  h.orderedRows[std::string(relation)].insert_or_assign(
      index, (*it->second)[static_cast<std::size_t>(index)]);
}

Result<bool> Server::rowNeedsEntry(const Context& ctx, const auth::Principal& p, const held& h,
                                   const dict::Relation& rel, const dict::Entity& child,
                                   const dict::Lines& def, std::int64_t index,
                                   const record::Line& row) const {
  // The cheap checks come first; the permission checks below can fail with an error and end the
  // walk.
  if (row.Remove || child.exposure != "crud") return false;
  if (const auto memory = h.orderedRows.find(rel.name); memory != h.orderedRows.end()) {
    if (const auto seen = memory->second.find(index);
        seen != memory->second.end() && sameLine(seen->second, row)) {
      return false;
    }
  }
  // A row with a Base is judged by the right to edit, a row without one by the right to add.
  const auth::Action right = row.Base ? auth::ActionEdit : auth::ActionAdd;
  TY_ASSIGN_OR_RETURN(const bool may, allowed(ctx, p, right, {child.name, "", ""}));
  if (!may) return false;
  for (const std::string& column : def.columns) {
    const std::optional<dict::Field> field = e_->Field(child.name, column);
    // Stamped columns, the column that orders the rows, key columns and those that join the row to
    // its parent do not count as something to enter.
    if (!field || !field->stamp.empty() || column == child.record_order ||
        contains(child.key, column) || contains(rel.to_keys, column)) {
      continue;
    }
    TY_ASSIGN_OR_RETURN(const bool enter, allowed(ctx, p, right, {child.name, column, ""}));
    TY_ASSIGN_OR_RETURN(const bool view,
                        allowed(ctx, p, auth::ActionView, {child.name, column, ""}));
    // One column that the user may both enter and see is enough to open the row.
    if (enter && view) return true;
  }
  return false;
}

// Each turn of the loop does one thing: accept the open row, open the next row that needs entry,
// or make the parent's step. With two rows that is open, accept, open, accept, step. A return
// without error means the walk is finished or waits for the user; in both cases the state reached
// stays in h.
Status Server::advanceOrderedFlow(const Context& ctx, const auth::Principal& p, held& h) const {
  // A call made while a walk is already running on the same held work returns at once and leaves
  // the outer loop in charge.
  if (h.flowRunning) return {};
  const flowMark mark(h.flowRunning);
  const app::Session session = heldSession(h, p);
  const Context ectx = engine::WithEntrySession(ctx, session);
  for (int advances = 0;; ++advances) {
    // Opening and accepting are separate turns, so a row costs two of them. Steps taken before the
    // limit are not undone.
    if (advances == kMaxAdvances) {
      return std::unexpected(
          fail(409, "Ordered entry did not settle. Return to the field and correct its values."));
    }
    if (!h.entry || h.entry->Done || h.entry->Pending ||
        h.entry->Issues.contains(h.entry->Active)) {
      return {};
    }
    if (h.line) {
      heldLine& row = *h.line;
      // Only a row that the walk opened itself may be accepted here. A row opened in another way,
      // or one with a pending question or an issue on its active field, is left as it stands.
      if (!row.ordered || row.state.Pending || row.state.Issues.contains(row.state.Active)) {
        return {};
      }
      entry::Intent accept;
      accept.Kind = IntentKind::Accept;
      TY_ASSIGN_OR_RETURN(entry::State next, row.editor->Step(ectx, session, &row.state, accept));
      row.state = std::move(next);
      ++h.serial;
      // The accept did not complete the row, so it stays open for the user to go on with.
      if (!row.state.Ready) return {};
      TY_TRY(finishLine(ctx, p, h));
      // The row is still open after finishLine, so another turn would only accept it again.
      if (h.line) return {};
      continue;
    }
    // A move held back in collectionAfter takes precedence over the one the parent's own state
    // asks for.
    std::optional<entry::Intent> in = h.collectionAfter ? h.collectionAfter : h.entry->FlowIntent();
    if (!in) return {};
    const std::vector<entry::Field> fields = h.runtime->Fields();
    const auto active = std::ranges::find(fields, h.entry->Active, &entry::Field::Name);
    if (active == fields.end() || active->Relation.empty()) return {};
    const std::string relation = active->Relation;
    const dict::Lines* def = lineDefinition(h.d.Entity, h.entry->Form, relation);
    if (def == nullptr) return std::unexpected(Error(engine::ErrInput));
    const dict::Relation* rel = nullptr;
    for (const dict::Relation& candidate : d_.relations) {
      if (candidate.from == h.d.Entity && candidate.name == relation) {
        rel = &candidate;
        break;
      }
    }
    const std::string child_name = rel == nullptr ? std::string() : rel->to;
    const dict::Entity* child = webEntity(child_name);
    if (child == nullptr) return std::unexpected(fail(404, "unknown entity " + child_name));
    std::optional<std::int64_t> open;
    if (h.d.Lines) {
      if (const auto it = h.d.Lines->find(relation); it != h.d.Lines->end() && it->second) {
        // The search starts at the first row on every turn. If accepting row 1 changed row 0, row
        // 0 no longer matches its remembered copy and is opened again.
        for (std::size_t i = 0; i < it->second->size() && !open; ++i) {
          const auto index = static_cast<std::int64_t>(i);
          TY_ASSIGN_OR_RETURN(const bool needs, rowNeedsEntry(ctx, p, h, *rel, *child, *def, index,
                                                              (*it->second)[i]));
          if (needs) open = index;
        }
      }
    }
    if (!open) {
      // Cleared before the step, so that a later turn cannot repeat the same move.
      h.collectionAfter.reset();
      TY_ASSIGN_OR_RETURN(entry::State next, h.runtime->Step(ectx, *h.entry, *in));
      // The draft is copied out before next is moved into h.entry, which keeps h.d and the entry
      // state in step.
      h.d = *next.Draft;
      h.entry = std::move(next);
      ++h.serial;
      continue;
    }
    TY_ASSIGN_OR_RETURN(engine::LineStart start,
                        e_->BeginLineAt(ectx, session, &h.d, h.entry->Form, relation, *open,
                                        entry_behavior_ ? entry_behavior_(child->name) : nullptr,
                                        engine::LineMode::ComposedLine, entry::Direction::Forward));
    // Nothing is accepted yet. The next turn finds this line, and the ordered mark lets that turn
    // accept it.
    h.line = std::make_shared<heldLine>(heldLine{.editor = std::move(start.Line),
                                                 .state = std::move(start.State),
                                                 .relation = relation,
                                                 .index = *open,
                                                 .ordered = true,
                                                 .modal = def->presentation != "tabs"});
  }
}

}  // namespace tessaly::web
