// Application memory: a held draft as an application hook changed it,
// taken back only as far as the hook may change a draft.
#include <string>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

// Whether each value is under a field of the entity, of the field's kind;
// the first that is not, by name.
const std::string* undeclared(const dict::Entity& entity, const record::ValueMap& values) {
  for (const auto& [name, v] : values) {
    const dict::Field* field = findField(entity, name);
    if (field == nullptr || field->type != v.Kind()) return &name;
  }
  return nullptr;
}

// Whether two drafts are the same in everything their JSON form shows.
Result<bool> sameDraft(const record::Draft& a, const record::Draft& b) {
  TY_ASSIGN_OR_RETURN(std::string x, a.ToJSON());
  TY_ASSIGN_OR_RETURN(std::string y, b.ToJSON());
  return x == y;
}

}  // namespace

Result<record::Draft> Engine::ApplyMemory(const Context& ctx, const auth::Principal& principal,
                                          const record::Draft* current,
                                          const record::Draft* candidate) const {
  if (current == nullptr || candidate == nullptr || current->Entity != candidate->Entity ||
      current->Owner != candidate->Owner ||
      record::IsTemporary(*current) != record::IsTemporary(*candidate) ||
      !sameRecord(current->Base, candidate->Base)) {
    return std::unexpected(Errorf("{}: application memory changed backing identity", ErrInput));
  }
  record::Draft copy = record::CloneDraft(*candidate);
  TY_ASSIGN_OR_RETURN(const dict::Entity* en, entity(copy.Entity));

  if (const std::string* name = undeclared(*en, *copy.Values)) {
    return std::unexpected(Errorf("{}: invalid memory field {}", ErrInput, *name));
  }
  TY_TRY(visible(ctx, principal, *en, *copy.Values));
  for (auto& [relation, lines] : *copy.Lines) {
    const lineSpec* spec = nullptr;
    for (const lineSpec& declared : linesOf(en->name)) {
      if (declared.rel->name == relation) spec = &declared;
    }
    if (spec == nullptr) {
      return std::unexpected(Errorf("{}: unknown memory collection {}", ErrInput, relation));
    }
    if (!lines) continue;
    for (record::Line& line : *lines) {
      if (!line.Values) continue;
      if (const std::string* name = undeclared(*spec->child, *line.Values)) {
        return std::unexpected(Errorf("{}: invalid memory field {}.{}", ErrInput, relation, *name));
      }
      TY_TRY(visible(ctx, principal, *spec->child, *line.Values));
    }
  }

  TY_ASSIGN_OR_RETURN(readSnapshot tx, beginRead(ctx, principal));
  TY_TRY(refreshRelated(ctx, principal, *tx, copy, "", false));
  TY_TRY(tx->Rollback());

  copy.Revision = current->Revision;
  TY_ASSIGN_OR_RETURN(const bool same, sameDraft(copy, record::CloneDraft(*current)));
  if (!same) ++copy.Revision;
  return record::CloneDraft(copy);
}

}  // namespace tessaly::engine
