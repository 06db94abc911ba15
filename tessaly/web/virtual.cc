// Virtual records: the resolution of a virtual key with its rights, the
// search through a virtual key and the open of a record through one.
#include <nlohmann/json.hpp>
#include <vector>

#include "tessaly/base/json_codec.h"
#include "tessaly/engine/engine.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

// Shared by both failures in virtualSpec, so an undeclared key and one that cannot be resolved
// give the same answer.
Error unknownVirtualKey() { return fail(400, "unknown virtual key"); }

}  // namespace

// The result points into d_, so it is valid only as long as that entity list stays unchanged.
const dict::Entity* Server::webEntity(std::string_view name) const {
  for (const dict::Entity& e : d_.entities) {
    // An entity with exposure "none" looks the same to the caller as a name that does not exist.
    if (e.name == name) return e.exposure == "none" ? nullptr : &e;
  }
  return nullptr;
}

Result<const dict::Entity*> Server::knownEntity(std::string_view name) const {
  const dict::Entity* e = webEntity(name);
  if (e == nullptr) return std::unexpected(fail(404, "unknown entity " + std::string(name)));
  return e;
}

// Resolves the key in three steps: the parent's virtual key names a relation and a search key, the
// relation leads to the source entity, and the search key is looked up there. The caller's view
// rights are then checked on everything the key touches, so virtualSearch and virtualOpen share
// one gate and must call this before reading records.
Result<Server::virtualResolution> Server::virtualSpec(const Context& ctx, const auth::Principal& p,
                                                      const dict::Entity& parent,
                                                      std::string_view name) const {
  const dict::VirtualKey* vk = nullptr;
  for (const dict::VirtualKey& k : parent.virtual_keys) {
    if (k.name == name) vk = &k;
  }
  if (vk == nullptr) return std::unexpected(unknownVirtualKey());
  virtualResolution spec;
  for (const dict::Relation& rel : d_.relations) {
    // The relation must start at the parent and lead to many records; one that merely shares the
    // name is passed over.
    if (rel.name != vk->relation || rel.from != parent.name || !rel.many) continue;
    // A target that is hidden from the web or unknown ends the search at once with a 404.
    TY_ASSIGN_OR_RETURN(const dict::Entity* target, knownEntity(rel.to));
    for (const dict::SearchKey& key : target->search_keys) {
      // spec.key doubles as the found flag: it stays null until a relation's target has the named
      // search key.
      if (key.name == vk->key) spec = {target, &key, &rel};
    }
    if (spec.key != nullptr) break;
  }
  if (spec.key == nullptr) return std::unexpected(unknownVirtualKey());
  // The first two targets have an empty field and ask about the entities as a whole; those added
  // below ask about single fields. These are the fields that identify, join and order the rows.
  std::vector<auth::Target> targets{{parent.name, "", ""}, {spec.source->name, "", ""}};
  const auto fields = [&targets](const std::string& entity, const std::vector<std::string>& names) {
    for (const std::string& name : names) targets.push_back({entity, name, ""});
  };
  fields(parent.name, parent.key);
  fields(parent.name, spec.relation->from_keys);
  fields(spec.source->name, spec.source->key);
  fields(spec.source->name, spec.relation->to_keys);
  fields(spec.source->name, spec.key->tie_breaker);
  for (const dict::KeyPart& part : spec.key->parts)
    targets.push_back({spec.source->name, part.field, ""});
  for (const auth::Target& target : targets) {
    // One refusal denies the whole key. A field that is both key and tie breaker is listed twice
    // and merely checked twice.
    TY_ASSIGN_OR_RETURN(const bool ok, allowed(ctx, p, auth::ActionView, target));
    if (!ok) return std::unexpected(Error(engine::ErrDenied));
  }
  return spec;
}

Result<Reply> Server::virtualSearch(const Context& ctx, const auth::Principal& p,
                                    const dict::Entity& parent, std::string_view name,
                                    const http::Request& r) const {
  // Rights come first, so a denied caller gets that error before the search parameters are parsed.
  TY_ASSIGN_OR_RETURN(const virtualResolution spec, virtualSpec(ctx, p, parent, name));
  TY_ASSIGN_OR_RETURN(searchPage selection, searchSelection(*spec.source, *spec.key, r));
  // The single deleted scope from the request applies to both the source records and their
  // parents.
  engine::VirtualSelect request{.Locator = std::move(selection.locator),
                                .Entity = parent.name,
                                .Key = std::string(name),
                                .From = selection.select.From,
                                .At = std::move(selection.select.At),
                                .Where = std::move(selection.select.Where),
                                .Limit = selection.select.Limit,
                                .Deleted = selection.select.Deleted,
                                .ParentDeleted = selection.select.Deleted};
  TY_ASSIGN_OR_RETURN(const engine::VirtualPage page, e_->VirtualSearch(ctx, p, request));
  json::Writer out;
  out.BeginObject();
  out.Key("rows").BeginArray();
  for (std::size_t i = 0; i < page.Hits.size(); ++i) {
    const engine::VirtualHit& hit = page.Hits[i];
    out.BeginObject();
    out.Key("id");
    // A hit without an identity gets an empty one, so each row has the same four members.
    texts(out, hit.Draft.Base && hit.Draft.Base->ID ? *hit.Draft.Base->ID : record::ID{});
    out.Key("source");
    texts(out, hit.Source.ID ? *hit.Source.ID : record::ID{});
    out.Key("values");
    valuesText(out, hit.Source.Values);
    out.Key("cursor");
    // Cursors are matched to hits by index; a hit beyond the end of the list gets a default
    // cursor.
    texts(out, i < page.Cursors.size() ? page.Cursors[i] : store::Cursor{});
    out.EndObject();
  }
  out.EndArray();
  out.Key("previous").Bool(page.HasPrevious);
  out.Key("next").Bool(page.HasNext);
  out.Key("positioned").Bool(page.Positioned);
  out.Key("selected").Int(page.Selected);
  out.EndObject();
  return Reply{std::move(out).Take()};
}

// Finds the parent record through a source record's identity and holds it as a draft. The reply is
// the held form's own JSON.
Result<Reply> Server::virtualOpen(const Context& ctx, const auth::Principal& p,
                                  const http::Request& r) const {
  TY_ASSIGN_OR_RETURN(const dict::Entity* entity, knownEntity(r.PathValue("entity")));
  std::string key;
  // The parts may be null, so they stay optional until parseIdentity checks them against the
  // source entity.
  std::vector<std::optional<std::string>> source;
  std::string origin;
  bool deleted = false;
  // The lambda gives all body errors one exit, which becomes the single bad-request answer below.
  const Status read = [&]() -> Status {
    TY_ASSIGN_OR_RETURN(
        const nlohmann::json body,
        decodeBody(r, {.members = {"key", "source", "origin", "deleted"}, .refuseUnknown = true}));
    if (!body.is_object()) return std::unexpected(Error::New("not an object"));
    TY_TRY(json::ReadMember(body, "key", key));
    TY_TRY(json::ReadMember(body, "source", source));
    TY_TRY(json::ReadMember(body, "origin", origin));
    return json::ReadMember(body, "deleted", deleted);
  }();
  if (!read) return std::unexpected(badBody(read, "bad virtual pointer"));
  // Locked until the answer is made; the shell closes it afterwards.
  TY_ASSIGN_OR_RETURN(
      const std::optional<heldGuard> from,
      lockedOrigin(ctx, p, origin, *entity, "Save or cancel the current edit before navigation.",
                   "wrong origin file"));
  TY_ASSIGN_OR_RETURN(const virtualResolution spec, virtualSpec(ctx, p, *entity, key));
  // This has to follow virtualSpec, because the identity is parsed by the source entity's key.
  const Result<record::ID> id = parseIdentity(*spec.source, source, false);
  if (!id) return std::unexpected(fail(400, "bad source identity"));
  const store::DeletedScope scope =
      deleted ? store::DeletedScope::ActiveAndDeleted : store::DeletedScope::ActiveOnly;
  TY_ASSIGN_OR_RETURN(engine::VirtualRecord found,
                      e_->VirtualLoad(ctx, p, entity->name, key, *id, scope));
  // Remembers the way the record was reached. The loaded source's identity is preferred, with the
  // requested one as fallback.
  const virtualPointer order{key, spec.relation->name, scope,
                             found.Hit.Source.ID ? *found.Hit.Source.ID : *id};
  TY_ASSIGN_OR_RETURN(heldAnswer answer, hold(ctx, p, std::move(found.Hit.Draft), &order));
  return Reply{std::move(answer.json)};
}

}  // namespace tessaly::web
