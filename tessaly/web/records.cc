// The record routes: open a stored record, start a new one, close a held
// draft, set one field, list value suggestions; and the record a form goes
// back to after a new record is cancelled.
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// The suggestions one request lists.
constexpr std::int64_t kSuggestions = 20;

// Serves the routes that bring a record into a held draft, change it there and let it go. Opening
// and creating build a draft through the engine and pass it to hold, whose id later requests name;
// setting a field works on that draft under its lock. A new record may also keep the record and
// virtual position it was started from, which cancelNewReturn later uses to load that record again
// and rebindVirtual to find its place in the order.
std::string closedReply() {
  json::Writer out;
  out.BeginObject().Key("closed").Bool(true).EndObject();
  return std::move(out).Take();
}

}  // namespace

// Texts are matched to the entity's key fields by position, each parsed by the rules of its own
// field. The counts must agree: one text for a key of two fields is an error, not a partial key.
Result<record::ID> Server::parseIdentity(const dict::Entity& entity,
                                         const std::vector<std::optional<std::string>>& texts,
                                         bool allow_null) const {
  if (texts.size() != entity.key.size()) return std::unexpected(Error::New("identity length"));
  record::ID id;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    // A null part is told apart from an empty text and passes only where the caller allows it, as
    // openRecord does.
    if (!allow_null && !texts[i]) return std::unexpected(Error::New("null identity"));
    TY_ASSIGN_OR_RETURN(value::Value v, parse(entity.name, entity.key[i], texts[i]));
    id.push_back(std::move(v));
  }
  return id;
}

// An empty origin is a success without a guard, so the caller must test the optional. Otherwise
// the guard is handed on still locked, and the origin cannot change while the caller copies from
// it.
Result<std::optional<heldGuard>> Server::lockedOrigin(const Context& ctx, const auth::Principal& p,
                                                      std::string_view origin,
                                                      const dict::Entity& entity, std::string busy,
                                                      std::string wrong) const {
  if (origin.empty()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, origin));
  // An open edit or line is reported before a wrong file is.
  if (g->entry || g->line) return std::unexpected(fail(409, std::move(busy)));
  if (g->d.Entity != entity.name) return std::unexpected(fail(400, std::move(wrong)));
  return std::optional<heldGuard>(std::move(g));
}

Result<Reply> Server::openRecord(const Context& ctx, const auth::Principal& p,
                                 const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(r.PathValue("entity")));
  const Result<nlohmann::json> body = decodeBody(r, {});
  std::vector<std::optional<std::string>> texts;
  // Gathers an undecodable body, a wrong shape and a bad key into one result, so that a single
  // badBody call answers for them all.
  const Result<record::ID> id = [&]() -> Result<record::ID> {
    if (!body) return std::unexpected(body.error());
    if (!body->is_object()) return std::unexpected(Error::New("not an object"));
    TY_TRY(json::ReadMember(*body, "id", texts));
    return parseIdentity(*entity, texts, true);
  }();
  if (!id) return std::unexpected(badBody(id, "bad record id"));
  TY_ASSIGN_OR_RETURN(record::Draft d, e_->Load(ctx, p, entity->name, *id));
  TY_ASSIGN_OR_RETURN(heldAnswer answer, hold(ctx, p, std::move(d)));
  return Reply{std::move(answer.json)};
}

Result<Reply> Server::newRecord(const Context& ctx, const auth::Principal& p,
                                const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(r.PathValue("entity")));
  std::string form;
  std::string origin;
  const Result<std::string_view> raw = r.Body(65536);
  // An empty body is a plain request for a new record with no form and no origin. A body that
  // could not be read goes into the branch as well, instead of passing for an empty one.
  if (!raw || !raw->empty()) {
    const Status read = [&]() -> Status {
      TY_ASSIGN_OR_RETURN(const nlohmann::json body,
                          decodeBody(r, {.members = {"form", "origin"}, .refuseUnknown = true}));
      if (!body.is_object()) return std::unexpected(Error::New("not an object"));
      TY_TRY(json::ReadMember(body, "form", form));
      return json::ReadMember(body, "origin", origin);
    }();
    if (!read) return std::unexpected(badBody(read, "bad new-record request"));
  }
  std::optional<record::Record> duplicate;
  std::optional<virtualPointer> back;
  // Stays locked until the function returns, so the new draft's lock further down is taken second,
  // while this one is held.
  TY_ASSIGN_OR_RETURN(const std::optional<heldGuard> source,
                      lockedOrigin(ctx, p, origin, *entity,
                                   "Save or cancel the current edit first.", "wrong source file"));
  if (source) {
    TY_TRY(checkHeldView(ctx, p, *source->h));
    // A source without a stored record gives no duplicate, and cancelNewReturn then has nothing to
    // go back to.
    if ((*source)->d.Base) duplicate = record::CloneRecord(*(*source)->d.Base);
    back = (*source)->order;
  }
  TY_ASSIGN_OR_RETURN(app::Session session, commandSession(ctx, p));
  // Has to be set before the engine makes the draft from this session.
  session.Form = form;
  TY_ASSIGN_OR_RETURN(record::Draft d, e_->NewDraftSession(ctx, session, entity->name));
  TY_ASSIGN_OR_RETURN(heldAnswer answer, hold(ctx, p, std::move(d)));
  {
    // hold has already given the draft its id, so these extras are added by locking it again under
    // that id. The session is moved only here, after its last use.
    TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, answer.id));
    g->duplicateSource = std::move(duplicate);
    g->session = std::move(session);
    g->returnOrder = std::move(back);
  }
  return Reply{std::move(answer.json)};
}

Result<Reply> Server::closeRecord(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
  // A draft that is already gone (410) counts as closed, so a close sent twice gets the same
  // answer both times; other failures are passed on.
  const Result<std::shared_ptr<held>> gone = consumeHeld(ctx, p, {}, r.PathValue("draft"), "close");
  if (!gone && classify(gone.error()).status != 410) return std::unexpected(gone.error());
  return Reply{closedReply()};
}

Result<Reply> Server::setField(const Context& ctx, const auth::Principal& p,
                               const http::Request& r) const {
  std::string field;
  std::optional<std::string> text;
  std::optional<std::int64_t> revision;
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(const nlohmann::json body, decodeBody(r, {}));
    if (!body.is_object()) return std::unexpected(Error::New("not an object"));
    TY_TRY(json::ReadMember(body, "field", field));
    TY_TRY(json::ReadMember(body, "text", text));
    return json::ReadMember(body, "revision", revision);
  }();
  // The text may be empty, since that is a value a field can be given, but it must be there; the
  // field name may not be empty.
  if (!read || field.empty() || !text || !revision) {
    return std::unexpected(badBody(read, "field, text and revision are required"));
  }
  TY_ASSIGN_OR_RETURN(heldGuard g, lockedHeld(ctx, p, r.PathValue("draft")));
  if (needsOrderedEntry(g->d.Entity)) {
    return std::unexpected(fail(409, "Use ordered entry for this form."));
  }
  if (g->entry) {
    return std::unexpected(fail(409, "Use ordered entry while this form is being edited."));
  }
  // A client that last saw revision 3 of a draft now at 4 is refused before anything is applied.
  if (*revision != g->d.Revision) {
    return std::unexpected(fail(409, "The draft changed; use its current revision."));
  }
  // Changes the held draft in place, so the value, virtuals and revision written below are those
  // after the change, not an echo of the request.
  TY_TRY(e_->ApplyField(ctx, p, &g->d, field, *text));
  json::Writer out;
  out.BeginObject();
  out.Key("accepted").Bool(true);
  out.Key("field").String(field);
  out.Key("value");
  // Values may be absent. The default iterator only fills the gap: the test of Values in the next
  // condition keeps it from being compared.
  const auto found = g->d.Values ? g->d.Values->find(field) : record::ValueMap::const_iterator();
  if (g->d.Values && found != g->d.Values->end() && !found->second.IsNull()) {
    out.String(found->second.String());
  } else {
    // A field that is missing and one that holds null are written alike.
    out.Null();
  }
  out.Key("virtual");
  // Sends the whole virtual set, not just the part for the field that was set.
  valuesText(out, g->d.Virtual);
  out.Key("revision").Int(g->d.Revision);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

Result<Reply> Server::suggest(const Context& ctx, const auth::Principal& p,
                              const http::Request& r) const {
  // The engine keeps the suggestions of hidden entities too.
  TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(r.PathValue("entity")));
  TY_ASSIGN_OR_RETURN(
      const std::vector<std::string> values,
      e_->Suggestions(ctx, p, entity->name, r.PathValue("field"), r.Query("prefix"), kSuggestions));
  json::Writer out;
  out.BeginObject().Key("values").BeginArray();
  for (const std::string& v : values) out.String(v);
  out.EndArray().EndObject();
  return Reply{std::move(out).Take()};
}

Result<Server::shownRecord> Server::cancelNewReturn(const Context& ctx, const auth::Principal& p,
                                                    const held& h) const {
  // An empty shownRecord tells the caller there is no record to return to; it is not an error.
  if (!h.duplicateSource || !h.duplicateSource->ID) return shownRecord{};
  // Loads the record afresh by its id, as the copy kept since newRecord may be out of date.
  Result<record::Draft> loaded = e_->Load(ctx, p, h.d.Entity, *h.duplicateSource->ID);
  if (!loaded) {
    // A record deleted meanwhile, or no longer open to this principal, must not make the cancel
    // fail.
    if (loaded.error().Is(store::ErrNotFound) || loaded.error().Is(engine::ErrDenied)) {
      return shownRecord{};
    }
    return std::unexpected(loaded.error());
  }
  Result<shownRecord> back =
      rebindVirtual(ctx, p, *loaded, h.returnOrder ? &*h.returnOrder : nullptr);
  // Being denied the virtual order does not hide the record: it is shown without a position.
  // Moving the draft out is fine here, because rebindVirtual only read it.
  if (!back && back.error().Is(engine::ErrDenied)) return shownRecord{std::move(*loaded), {}};
  return back;
}

// Tries possible sources one after another until the virtual order leads back to the same record,
// and returns the record with the pointer that worked. With no order to restore, it returns the
// record as given.
Result<Server::shownRecord> Server::rebindVirtual(const Context& ctx, const auth::Principal& p,
                                                  const record::Draft& fresh,
                                                  const virtualPointer* order) const {
  if (order == nullptr) return shownRecord{fresh, {}};
  std::vector<record::ID> candidates{order->SourceID};
  if (fresh.Lines) {
    if (const auto it = fresh.Lines->find(order->Relation);
        it != fresh.Lines->end() && it->second) {
      for (const record::Line& line : *it->second) {
        // A line not yet stored has no id to look up, and one marked for removal is no longer a
        // place to stand on.
        if (line.Base && line.Base->ID && !line.Remove) candidates.push_back(*line.Base->ID);
      }
    }
  }
  for (const record::ID& candidate : candidates) {
    Result<engine::VirtualRecord> hit =
        e_->VirtualLoad(ctx, p, fresh.Entity, order->Key, candidate, order->Scope);
    if (!hit) {
      // This source has no usable entry in the order any more, so the next is tried; another kind
      // of error ends the search.
      if (hit.error().Is(store::ErrNotFound) || hit.error().Is(engine::ErrState)) continue;
      return std::unexpected(hit.error());
    }
    const record::Draft& found = hit->Hit.Draft;
    // A source may by now lead to another record, so a hit counts only if its base has the id
    // being looked for.
    if (found.Base && fresh.Base && found.Base->ID == fresh.Base->ID) {
      // Keeps the key, relation and scope but takes the source that matched, which need not be the
      // old one.
      return shownRecord{found,
                         virtualPointer{order->Key, order->Relation, order->Scope, candidate}};
    }
  }
  // No source led back, so the record is shown without a place in the order.
  return shownRecord{fresh, {}};
}

void Server::routeMethod(std::string_view pattern, routeHandler m) {
  // The handler keeps `this`, so the server must outlive its routes.
  route(pattern, api([this, m](const Context& ctx, const auth::Principal& p, http::Request& r) {
          return (this->*m)(ctx, p, r);
        }));
}

// The names in braces are what the handlers pass to PathValue, as with "draft", "entity" and
// "field" above; renaming one here means renaming it there.
void Server::recordRoutes() {
  const auto add = [this](std::string_view pattern, routeHandler m) { routeMethod(pattern, m); };
  add("POST /api/scroll/{draft}", &Server::scrollWindow);
  add("GET /api/search/{entity}", &Server::search);
  add("GET /api/file-status/{entity}", &Server::fileStatus);
  add("GET /api/navigation/{draft}", &Server::navigation);
  add("POST /api/virtual/{entity}", &Server::virtualOpen);
  add("GET /api/suggest/{entity}/{field}", &Server::suggest);
  add("POST /api/open/{entity}", &Server::openRecord);
  add("POST /api/new/{entity}", &Server::newRecord);
  add("POST /api/field/{draft}", &Server::setField);
  add("POST /api/close/{draft}", &Server::closeRecord);
}

}  // namespace tessaly::web
