// The loading of stored records with their lines, and the session hooks
// act with for a caller.
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// Rows of a line relation read per page.
constexpr std::int64_t kLinePage = 100;

}  // namespace

// Starts from the entry session found through the context, or from a bare one holding just the
// principal. The principal is set again afterwards, so hooks act for the caller passed in whatever
// session was found. The form is cleared, so a form name from that session does not reach the
// hooks.
app::Session callerSession(const Context& ctx, const auth::Principal& principal) {
  app::Session fallback;
  fallback.Principal = principal;
  app::Session session = currentEntrySession(ctx, fallback);
  session.Principal = principal;
  session.Form.clear();
  return session;
}

// The view right is checked before a snapshot is opened, so a refused caller costs no transaction.
// The draft is read inside the snapshot, and displayLoaded runs after it has been closed.
Result<record::Draft> Engine::Load(const Context& ctx, const auth::Principal& principal,
                                   std::string_view entity_name, const record::ID& id) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(entity_name));
  TY_TRY(viewIdentity(ctx, principal, *en));
  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  TY_ASSIGN_OR_RETURN(record::Draft draft, loadIn(ctx, principal, *tx, *en, id));
  // A failed rollback fails the load; the snapshot's owner rolls back once
  // more, which changes nothing.
  TY_TRY(tx->Rollback());
  // Ends the snapshot's life before displayLoaded, which gets no reader and works from the draft
  // alone.
  tx.reset();
  TY_TRY(displayLoaded(ctx, principal, draft));
  return draft;
}

// Reads the record, then the lines of each relation, through the reader the caller supplies. It
// repeats the view check because it can be given a transaction without going through Load.
Result<record::Draft> Engine::loadIn(const Context& ctx, const auth::Principal& principal,
                                     store::Reader& reader, const dict::Entity& en,
                                     const record::ID& id) const {
  TY_TRY(viewIdentity(ctx, principal, en));
  TY_ASSIGN_OR_RETURN(record::Record stored, reader.Get(ctx, en.name, id));
  record::Draft draft;
  draft.Entity = en.name;
  // Gives an entity without line relations an empty map instead of an unset one.
  draft.Lines.emplace();
  for (const lineSpec& spec : linesOf(en.name)) {
    // Skipping comes before the view check, so notes that no form shows leave no entry in the
    // draft and do not call for a right on their entity.
    if (notesOutsideForm(en, *spec.rel)) continue;
    // Checked before any row is read, so the load is refused even when the record has no lines.
    TY_TRY(viewIdentity(ctx, principal, *spec.child));
    std::vector<record::Record> rows;
    if (stored.DeletedAt) {
      TY_ASSIGN_OR_RETURN(rows, deletedWith(ctx, reader, spec, stored));
    } else {
      TY_ASSIGN_OR_RETURN(rows,
                          linesIn(ctx, reader, spec, stored, store::DeletedScope::ActiveOnly));
    }
    std::vector<record::Line> lines;
    lines.reserve(rows.size());
    for (record::Record& row : rows) {
      // Hidden fields are stripped from the row before it is used twice, which keeps them out of
      // both Values and Base. Values must be taken before the row is moved into Base on the next
      // line.
      if (row.Values) TY_TRY(visible(ctx, principal, *spec.child, *row.Values));
      record::Line line;
      line.Values = row.Values;
      line.Base = std::move(row);
      lines.push_back(std::move(line));
    }
    draft.Lines->insert_or_assign(spec.rel->name, std::move(lines));
  }
  if (stored.Values) {
    TY_TRY(visible(ctx, principal, en, *stored.Values));
    draft.Values = stored.Values;
  }
  draft.Base = std::move(stored);
  if (!relation_controls_.contains(en.name)) {
    TY_TRY(refreshRelated(ctx, principal, reader, draft, "", false));
  }
  return draft;
}

// Pairs to_keys[i] of the child with from_keys[i] of the parent, so from_keys must be at least as
// long. For order A1 the filter on ORDER_LINES becomes ORDNO equal to A1. The rows are then read
// page by page.
Result<std::vector<record::Record>> Engine::linesIn(const Context& ctx, store::Reader& reader,
                                                    const lineSpec& spec,
                                                    const record::Record& parent,
                                                    store::DeletedScope scope) const {
  store::Filter where{.All = true, .Conditions = {}, .Groups = {}};
  for (std::size_t i = 0; i < spec.rel->to_keys.size(); ++i) {
    const std::string& to = spec.rel->to_keys[i];
    value::Value of_parent;
    bool found = false;
    if (parent.Values) {
      auto it = parent.Values->find(spec.rel->from_keys[i]);
      found = it != parent.Values->end();
      if (found) of_parent = it->second;
    }
    // A key the parent lacks is compared with a null of the field's type. Dropping the condition
    // instead would widen the filter to lines of other parents.
    if (!found) {
      const dict::Field* key = findField(*spec.child, to);
      of_parent = value::Null(key == nullptr ? value::Kind{} : key->type);
    }
    where.Conditions.push_back(
        {.Field = to, .Op = std::string(store::OpEqual), .Value = std::move(of_parent)});
  }
  store::Select select{.Entity = spec.child->name,
                       .Fields = {},
                       .Where = std::move(where),
                       .Key = spec.key,
                       .From = store::Position::First,
                       .At = {},
                       .Limit = kLinePage,
                       .MaxExamined = 0,
                       .Deleted = scope};
  std::vector<record::Record> rows;
  for (;;) {
    TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, select));
    for (record::Record& row : page.Rows) rows.push_back(std::move(row));
    // Tested after each page, so an oversized relation stops the read early. Exactly MaxLines rows
    // still pass.
    if (rows.size() > static_cast<std::size_t>(MaxLines)) {
      return std::unexpected(
          Errorf("engine: {} has more than {} {} lines", parent.Entity, MaxLines, spec.rel->name));
    }
    // A page that claims more rows but holds none leaves no cursor to go
    // on from; it ends the read.
    if (!page.HasNext || page.Cursors.empty()) return rows;
    // The next page starts after the last cursor of this one, so no row is read twice.
    select.From = store::Position::After;
    select.At = std::move(page.Cursors.back());
  }
}

// Keeps the lines whose deletion time equals the parent's; a line deleted on its own at another
// time stays out. The line limit in linesIn applies to the deleted lines before this selection.
Result<std::vector<record::Record>> Engine::deletedWith(const Context& ctx, store::Reader& reader,
                                                        const lineSpec& spec,
                                                        const record::Record& parent) const {
  TY_ASSIGN_OR_RETURN(std::vector<record::Record> deleted,
                      linesIn(ctx, reader, spec, parent, store::DeletedScope::DeletedOnly));
  std::vector<record::Record> with;
  for (record::Record& row : deleted) {
    if (row.DeletedAt && parent.DeletedAt && *row.DeletedAt == *parent.DeletedAt) {
      with.push_back(std::move(row));
    }
  }
  return with;
}

// False at once for a relation that is not the entity's notes relation. Otherwise the forms are
// searched in both places that can show lines, scroll windows and screen regions, and one match is
// enough for the notes to be loaded.
bool Engine::notesOutsideForm(const dict::Entity& en, const dict::Relation& relation) const {
  auto notes = notes_.find(en.name);
  if (notes == notes_.end() || notes->second.relation != relation.name) return false;
  for (const dict::Form& form : en.forms) {
    for (const dict::ScrollWindow& window : form.scroll_windows) {
      if (window.relation == relation.name) return false;
    }
    for (const dict::Screen& screen : form.screens) {
      for (const dict::Region& region : screen.regions) {
        if (region.lines && region.lines->relation == relation.name) return false;
      }
    }
  }
  return true;
}

}  // namespace tessaly::engine
