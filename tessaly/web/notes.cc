// The Notes window's declaration, its visible columns, and the lock of the
// record whose Notes window a route works on.
#include "tessaly/web/notes.h"

#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {

std::string notesEntity(const dict::Dictionary& d, const dict::Lines& notes,
                        std::string_view parent) {
  std::string child;
  for (const dict::Relation& rel : d.relations) {
    // The name alone does not settle it: the relation must also start at this parent and lead to
    // many rows.
    if (rel.many && rel.name == notes.relation && rel.from == parent) child = rel.to;
  }
  return child;
}

// Returns the first file entry of the entity that declares notes, or null. The pointer leads into
// the server's own dictionary, so the caller does not own it.
const dict::File* Server::notesDeclaration(std::string_view entity) const {
  for (const dict::File& file : d_.files) {
    if (file.entity == entity && file.notes) return &file;
  }
  return nullptr;
}

// Asks for the view right on the entity, then on each key field, then on each declared column. A
// refusal on the entity or a key field gives an empty list, not an error; a refused column is just
// left out.
Result<std::vector<std::string>> Server::notesColumns(const Context& ctx, const auth::Principal& p,
                                                      const dict::Lines& notes,
                                                      std::string_view parent) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(notesEntity(d_, notes, parent)));
  TY_ASSIGN_OR_RETURN(bool may, allowed(ctx, p, auth::ActionView, {entity->name, "", ""}));
  for (std::size_t i = 0; may && i < entity->key.size(); ++i) {
    TY_ASSIGN_OR_RETURN(may, allowed(ctx, p, auth::ActionView, {entity->name, entity->key[i], ""}));
  }
  std::vector<std::string> columns;
  if (!may) return columns;
  for (const std::string& column : notes.columns) {
    TY_ASSIGN_OR_RETURN(const bool visible,
                        allowed(ctx, p, auth::ActionView, {entity->name, column, ""}));
    if (visible) columns.push_back(column);
  }
  return columns;
}

// Locks the parent and checks it before handing the guard out. A form parked for something other
// than Notes is refused, while one parked by its own Notes window passes.
Result<heldGuard> Server::lockNotesParent(const Context& ctx, const auth::Principal& p,
                                          std::string_view id, bool check_reader) const {
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedAnyHeld(p, id));
  if (g->frame != frameScope(ctx) || (g->parked.load() && !g->notes)) {
    return std::unexpected(fail(409, "Return to this form before opening Notes."));
  }
  // The reader has no virtual order: this checks its draft and open row.
  if (g->notes && check_reader) TY_TRY(checkHeldView(ctx, p, *g->notes->h));
  TY_TRY(checkHeldView(ctx, p, *g.h));
  return g;
}

}  // namespace tessaly::web
