// Navigation flags of a shown record, the file status line, and the
// scroll windows of a form outside ordered entry.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {

// The guard is kept until the reply is built, so the flags and the cursor describe one state of
// the draft.
Result<Reply> Server::navigation(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockedHeld(ctx, p, r.PathValue("draft")));
  // While an ordered entry runs, `key` and `deleted` are not read and the engine is not asked for
  // a position.
  if (g->entry) {
    // The engine's empty value in its own form: all false, no cursor.
    json::Writer out;
    TY_TRY(engine::Navigation{}.WriteJSON(out));
    return Reply{std::move(out).Take()};
  }
  const std::string key = r.Query("key");
  const store::DeletedScope scope = deletedScope(r.Query("deleted"));
  engine::Navigation nav;
  // The virtual order counts only while the request names the very key the draft was reached by;
  // with BYITEM held, key=BYNO is answered from the record's own order.
  if (g->order && g->order->Key == key) {
    TY_ASSIGN_OR_RETURN(nav, e_->VirtualNavigation(ctx, p, &g->d, key, g->order->SourceID, scope));
  } else {
    TY_ASSIGN_OR_RETURN(nav, e_->Navigation(ctx, p, g->d, key, scope));
  }
  json::Writer out;
  out.BeginObject();
  out.Key("first").Bool(nav.First);
  out.Key("previous").Bool(nav.Previous);
  out.Key("next").Bool(nav.Next);
  out.Key("last").Bool(nav.Last);
  out.Key("included").Bool(nav.Included);
  out.Key("cursor");
  texts(out, nav.Cursor);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// A named draft supplies the id of its stored record. A draft without one passes an empty id, just
// as a request without a draft does.
Result<Reply> Server::fileStatus(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  // The engine checks the entity.
  const std::string entity = r.PathValue("entity");
  store::FileStatus status;
  if (const std::string draft = r.Query("draft"); !draft.empty()) {
    TY_ASSIGN_OR_RETURN(const heldGuard g, lockedHeld(ctx, p, draft));
    // Without this test the id of a record in one file would be looked up in another.
    if (g->d.Entity != entity) return std::unexpected(Error(store::ErrUnknown));
    const record::ID id = g->d.Base && g->d.Base->ID ? *g->d.Base->ID : record::ID{};
    TY_ASSIGN_OR_RETURN(status, e_->FileStatus(ctx, p, entity, id));
  } else {
    TY_ASSIGN_OR_RETURN(status, e_->FileStatus(ctx, p, entity, {}));
  }
  return Reply{status.ToJSON()};
}

// Works in three stages: the body is read and checked before any lock is taken, the draft is then
// locked and compared with the revision the client saw, and the engine's moved draft replaces the
// held one.
Result<Reply> Server::scrollWindow(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const {
  std::string form;
  std::string window;
  std::string motion;
  std::int64_t position = 0;
  // Optional, so that a missing or null revision can be told from revision 0, which a draft can
  // really have.
  std::optional<std::int64_t> revision;
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json body,
        decodeBody(r, {.members = {"form", "window", "motion", "position", "revision"},
                       .refuseUnknown = true}));
    if (!body.is_object()) return std::unexpected(Error::New("not an object"));
    TY_TRY(json::ReadMember(body, "form", form));
    TY_TRY(json::ReadMember(body, "window", window));
    TY_TRY(json::ReadMember(body, "motion", motion));
    TY_TRY(json::ReadMember(body, "position", position));
    return json::ReadMember(body, "revision", revision);
  }();
  // An unknown motion is the client's mistake, not the server's.
  if (!read || !revision || (motion != "UP" && motion != "DOWN" && motion != "THUMBPOS")) {
    return std::unexpected(badBody(read, "Current scroll-window coordinates are required."));
  }
  TY_ASSIGN_OR_RETURN(const heldGuard g, lockedHeld(ctx, p, r.PathValue("draft")));
  if (g->entry || g->line || *revision != g->d.Revision) {
    return std::unexpected(fail(409, "Use the current ordered reader while editing."));
  }
  TY_ASSIGN_OR_RETURN(record::Draft moved,
                      e_->ScrollWindowView(ctx, p, &g->d, form, window, motion, position));
  // Reached only when the engine succeeded, so a refused move leaves draft and serial as they
  // were. Both are updated before heldWire writes the reply from them.
  g->d = std::move(moved);
  ++g->serial;
  json::Writer out;
  out.BeginObject().Key("draft").Raw(heldWire(r.PathValue("draft"), *g.h)).EndObject();
  return Reply{std::move(out).Take()};
}

}  // namespace tessaly::web
