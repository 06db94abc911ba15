// Search readers: one field of an entity's Search-and-Display dialog kept
// between requests as a temporary draft in entry, stepped with the entry
// actions of ordered entry and read back as the criterion of a search.
//
// Lock order: a reader's lock (the mu of its held record), then the
// Server's mu, which guards the registry and every reader's last use and
// is never held while a registered reader's lock is awaited.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/entry.h"
#include "tessaly/web/help.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {

// One reader, shared by pointer between the registry and the requests that
// use it. The entity and key never change; `h` is never null, and its mu
// guards the rest (its `used` is guarded by the Server's mu).
struct heldSearch {
  std::string entity{};
  std::string key{};
  std::shared_ptr<held> h{};
};

// A reader found for a request, its lock held until the guard goes.
struct searchGuard {
  std::shared_ptr<heldSearch> s{};
  std::unique_lock<std::mutex> lock{};

  heldSearch* operator->() const { return s.get(); }
};

namespace {

using entry::IntentKind;

Error expiredSearch() { return fail(410, "This Search session expired. Enter the value again."); }
Error closedSearch() { return fail(410, "This Search belongs to another or closed session."); }
// `read`: the request body as the route read it.
template <class T>
Error searchScopeRequired(const std::expected<T, Error>& read) {
  return badBody(read, "Current Search revision and serial are required.");
}
Error searchChanged() { return fail(409, "Search changed. Enter the value again."); }
Error searchUnavailable() {
  return fail(501, "This Search option is not available. Choose another field or cancel Search.");
}

bool idle(const heldSearch& s, Instant now) { return now - s.h->used > searchIdle; }

// The actions a Search field takes.
bool searchStep(IntentKind kind) {
  switch (kind) {
    case IntentKind::Input:
    case IntentKind::Next:
    case IntentKind::UndoField:
    case IntentKind::Answer:
    case IntentKind::DialogStep:
      return true;
    default:
      return false;
  }
}

// Whether the active field was arrived at: its value on arrival is known.
bool arrived(const entry::State& state) {
  if (state.Active.empty()) return false;
  const auto it = state.Undo.find(state.Active);
  return it != state.Undo.end() && it->second.Kind() != value::Kind{};
}

// The revision and serial a changing request was built on.
struct searchScope {
  std::optional<std::int64_t> revision{};
  std::optional<std::int64_t> serial{};
};

Status currentScope(const held& h, const searchScope& scope) {
  if (*scope.serial != h.serial || *scope.revision != h.d.Revision) {
    return std::unexpected(searchChanged());
  }
  return {};
}

// The reader object: the reader's draft and entry state, whether its field
// can take a value now, and once accepted the criterion it gives.
std::string searchWire(std::string_view id, const heldSearch& s) {
  const held& h = *s.h;
  const entry::State& state = *h.entry;
  json::Writer out;
  out.BeginObject();
  out.Key("reader").String(id);
  out.Key("entity").String(s.entity);
  out.Key("key").String(s.key);
  out.Key("draft");
  wireDraft(out, "", h.d);
  out.Key("entry");
  entryStateWire(out, state, h.runtime->Fields(), h.serial);
  out.Key("available").Bool(state.Pending || state.Ready || arrived(state));
  if (state.Ready && !state.Discarded) {
    const value::Value* v = nullptr;
    if (h.d.Values) {
      if (const auto it = h.d.Values->find(s.key); it != h.d.Values->end()) v = &it->second;
    }
    out.Key("criterion");
    if (v == nullptr || v->IsNull()) {
      out.Null();
    } else {
      out.String(v->String());
    }
  }
  out.EndObject();
  return std::move(out).Take();
}

}  // namespace

void Server::clearSearchReaders() const { forgetReaders(mu_, search_readers_); }

Result<searchGuard> Server::lockedSearch(const Context& ctx, const auth::Principal& p, bool closing,
                                         std::string_view id) const {
  std::shared_ptr<heldSearch> s;
  {
    const std::lock_guard lock(mu_);
    const Instant now = clock_->Now();
    const auto it = search_readers_.find(id);
    // An expired reader stays until the next create sweeps it.
    if (it == search_readers_.end() || it->second->h->user != p.user_id || idle(*it->second, now)) {
      return std::unexpected(expiredSearch());
    }
    it->second->h->used = now;
    s = it->second;
  }
  std::unique_lock lock(s->h->mu);
  if (s->h->closed || s->h->frame != frameScope(ctx)) return std::unexpected(closedSearch());
  if (!closing) {
    TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
    // Asked again on every use, so that a right withdrawn meanwhile stops
    // the field; the runtime it builds is not needed.
    TY_TRY(e_->SearchRuntime(ctx, session, s->entity, s->key,
                             entry_behavior_ ? entry_behavior_(s->entity) : nullptr));
    s->h->session = std::move(session);
  }
  return searchGuard{std::move(s), std::move(lock)};
}

Status Server::advanceSearch(const Context& ctx, heldSearch& s, const entry::Intent& in) const {
  held& h = *s.h;
  TY_ASSIGN_OR_RETURN(entry::State next,
                      h.runtime->Step(engine::WithEntrySession(ctx, h.session), *h.entry, in));
  if (helpListPending(next)) return std::unexpected(searchUnavailable());
  h.d = *next.Draft;
  h.entry = std::move(next);
  ++h.serial;
  return {};
}

Result<Reply> Server::beginSearch(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
  const Result<nlohmann::json> body = decodeBody(r, {.members = {"key"}, .refuseUnknown = true});
  std::string key;
  if (!body || !body->is_object() || !json::ReadMember(*body, "key", key) || key.empty()) {
    return std::unexpected(badBody(body, "Choose a Search field."));
  }
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  const std::string entity = r.PathValue("entity");
  TY_ASSIGN_OR_RETURN(entry::DialogEntry field,
                      e_->SearchRuntime(ctx, session, entity, key,
                                        entry_behavior_ ? entry_behavior_(entity) : nullptr));
  TY_ASSIGN_OR_RETURN(entry::State state,
                      field.Runtime->BeginDirection(engine::WithEntrySession(ctx, session),
                                                    *field.Draft, key, entry::Direction::Forward));
  if (helpListPending(state)) return std::unexpected(searchUnavailable());
  TY_ASSIGN_OR_RETURN(const std::string id, frameID());
  auto s = std::make_shared<heldSearch>();
  s->entity = entity;
  s->key = key;
  s->h = std::make_shared<held>();
  held& h = *s->h;
  h.frame = frameScope(ctx);
  h.user = p.user_id;
  h.used = clock_->Now();
  h.session = std::move(session);
  h.runtime = std::move(field.Runtime);
  h.d = *state.Draft;
  h.entry = std::move(state);
  h.serial = 1;
  // Written before the reader can be reached, so it needs no lock.
  std::string wire = searchWire(id, *s);
  {
    const std::lock_guard lock(mu_);
    std::erase_if(search_readers_, [&](const auto& entry) { return idle(*entry.second, h.used); });
    std::size_t mine = 0;
    for (const auto& [other, reader] : search_readers_) {
      if (reader->h->user == p.user_id) ++mine;
    }
    if (mine >= draftsPerUser) {
      return std::unexpected(fail(429, "Close old Search windows before opening another."));
    }
    search_readers_[id] = s;
  }
  return Reply{std::move(wire)};
}

Result<Reply> Server::currentSearch(const Context& ctx, const auth::Principal& p,
                                    const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const searchGuard g, lockedSearch(ctx, p, false, id));
  return Reply{searchWire(id, *g.s)};
}

Result<Reply> Server::stepSearch(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  const Result<entryRequest> req = [&]() -> Result<entryRequest> {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json body,
        decodeBody(r, {.members = {"name", "args", "dialog", "action", "revision", "serial", "text",
                                   "edited", "field", "page", "answer"},
                       .refuseUnknown = true}));
    return entryRequest::Read(body);
  }();
  if (!req || !req->serial || !req->revision) return std::unexpected(searchScopeRequired(req));
  TY_ASSIGN_OR_RETURN(const IntentKind kind, req->kind());
  if (!searchStep(kind))
    return std::unexpected(fail(400, "That action is not available in Search."));
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const searchGuard g, lockedSearch(ctx, p, false, id));
  held& h = *g->h;
  TY_TRY(currentScope(h, {.revision = req->revision, .serial = req->serial}));
  if (h.entry->Done)
    return std::unexpected(fail(409, "This Search criterion is already complete."));
  if (kind == IntentKind::Next && !h.entry->Pending && !arrived(*h.entry)) {
    return std::unexpected(fail(422, "Choose an available Search field before continuing."));
  }
  TY_ASSIGN_OR_RETURN(const entry::Intent in, req->intent(kind, h.d.Revision, *h.entry));
  TY_TRY(advanceSearch(ctx, *g.s, in));
  return Reply{searchWire(id, *g.s)};
}

Result<Reply> Server::arriveSearch(const Context& ctx, const auth::Principal& p,
                                   const http::Request& r) const {
  searchScope scope;
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body,
                        decodeBody(r, {.members = {"serial", "revision"}, .refuseUnknown = true}));
    if (!body.is_object()) return std::unexpected(Error(errUndecodable));
    TY_TRY(json::ReadMember(body, "serial", scope.serial));
    TY_TRY(json::ReadMember(body, "revision", scope.revision));
    return {};
  }();
  if (!read || !scope.serial || !scope.revision) return std::unexpected(searchScopeRequired(read));
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const searchGuard g, lockedSearch(ctx, p, false, id));
  held& h = *g->h;
  TY_TRY(currentScope(h, scope));
  if (h.entry->Pending) {
    return std::unexpected(fail(409, "Finish the current Search question before changing fields."));
  }
  TY_ASSIGN_OR_RETURN(entry::State state,
                      h.runtime->BeginDirection(engine::WithEntrySession(ctx, h.session), h.d,
                                                h.entry->Form, entry::Direction::Forward));
  if (helpListPending(state)) return std::unexpected(searchUnavailable());
  h.d = *state.Draft;
  h.entry = std::move(state);
  ++h.serial;
  return Reply{searchWire(id, *g.s)};
}

Result<Reply> Server::closeSearch(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const searchGuard g, lockedSearch(ctx, p, true, id));
  g->h->closed = true;
  {
    const std::lock_guard lock(mu_);
    if (const auto it = search_readers_.find(id);
        it != search_readers_.end() && it->second == g.s) {
      search_readers_.erase(it);
    }
  }
  return Reply{R"({"closed":true})"};
}

Result<Reply> Server::searchDialogHelp(const Context& ctx, const auth::Principal& p,
                                       const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const searchGuard g, lockedSearch(ctx, p, false, r.PathValue("reader")));
  TY_ASSIGN_OR_RETURN(const jsonObject page, temporaryDialogHelp(ctx, p, r, *g->h));
  return Reply{page.JSON()};
}

Result<Reply> Server::searchDialogSelect(const Context& ctx, const auth::Principal& p,
                                         const http::Request& r) const {
  const std::string id = r.PathValue("reader");
  TY_ASSIGN_OR_RETURN(const searchGuard g, lockedSearch(ctx, p, false, id));
  TY_ASSIGN_OR_RETURN(const entry::Intent in, temporaryDialogSelection(ctx, p, r, *g->h));
  TY_TRY(advanceSearch(ctx, *g.s, in));
  return Reply{searchWire(id, *g.s)};
}

void Server::searchReaderRoutes() {
  routeMethod("POST /api/search-entry/{entity}", &Server::beginSearch);
  routeMethod("GET /api/search-reader/{reader}", &Server::currentSearch);
  routeMethod("POST /api/search-reader/{reader}", &Server::stepSearch);
  routeMethod("POST /api/search-reader/{reader}/arrive", &Server::arriveSearch);
  routeMethod("POST /api/search-reader/{reader}/close", &Server::closeSearch);
  routeMethod("GET /api/search-reader/{reader}/dialog/help", &Server::searchDialogHelp);
  routeMethod("POST /api/search-reader/{reader}/dialog/select", &Server::searchDialogSelect);
}

}  // namespace tessaly::web
