// Virtual records: the resolution of a virtual key with its rights.
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/web/held.h"
#include "tessaly/web/internal.h"
#include "tessaly/web/server.h"

namespace tessaly::web {
namespace {

Error unknownVirtualKey() { return fail(400, "unknown virtual key"); }

}  // namespace

const dict::Entity* Server::webEntity(std::string_view name) const {
  for (const dict::Entity& e : d_.entities) {
    if (e.name == name) return e.exposure == "none" ? nullptr : &e;
  }
  return nullptr;
}

Result<const dict::Entity*> Server::knownEntity(std::string_view name) const {
  const dict::Entity* e = webEntity(name);
  if (e == nullptr) return std::unexpected(fail(404, "unknown entity " + std::string(name)));
  return e;
}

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
    if (rel.name != vk->relation || rel.from != parent.name || !rel.many) continue;
    TY_ASSIGN_OR_RETURN(const dict::Entity* target, knownEntity(rel.to));
    for (const dict::SearchKey& key : target->search_keys) {
      if (key.name == vk->key) spec = {target, &key, &rel};
    }
    if (spec.key != nullptr) break;
  }
  if (spec.key == nullptr) return std::unexpected(unknownVirtualKey());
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
    TY_ASSIGN_OR_RETURN(const bool ok, allowed(ctx, p, auth::ActionView, target));
    if (!ok) return std::unexpected(Error(engine::ErrDenied));
  }
  return spec;
}

}  // namespace tessaly::web
