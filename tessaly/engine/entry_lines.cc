// The checks of the line collections that application code hands back in a
// replacement draft: could the user have made those line changes?
#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

Status invalidInput(std::string_view why) {
  return std::unexpected(Errorf("{}: {}", ErrInput, why));
}

// The bare error names no right, unlike a refusal by the authorizer such as "engine: not allowed:
// add LINE.ITEM".
Status denied() { return std::unexpected(Error(ErrDenied)); }

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

// Whether the field of the child is one only the engine sets on a row: its
// record order, a stamp, a link to the parent, or a key of a stored row.
bool engineOwned(const dict::Entity& child, const dict::Relation& relation,
                 const dict::Field& field, bool stored) {
  return field.name == child.record_order || !field.stamp.empty() ||
         contains(relation.to_keys, field.name) || (stored && contains(child.key, field.name));
}

}  // namespace

// Matches rows by identity, asks only for the rights that the found differences need, and rewrites
// changed values in candidate to the form Input gives them. A refusal partway does not undo values
// already rewritten.
Status Engine::checkEntryLines(const Context& ctx, const auth::Principal& principal,
                               const record::Draft& prior, record::Draft& candidate) const {
  if (!candidate.Lines) return {};
  static const std::optional<record::ValueMap> kNone;
  static const record::ValueMap kNoValues;
  // Taken from the prior draft, so an entity name altered in the candidate cannot select other
  // relations.
  const std::vector<lineSpec>& specs = linesOf(prior.Entity);
  for (auto& [relation, rows] : *candidate.Lines) {
    if (rows && rows->size() > static_cast<std::size_t>(MaxLines)) {
      return invalidInput("too many draft rows");
    }
    auto spec =
        std::ranges::find_if(specs, [&](const lineSpec& s) { return s.rel->name == relation; });
    if (spec == specs.end()) return invalidInput("unknown draft collection");
    if (!rows) continue;
    const dict::Entity& child = *spec->child;

    // Points into prior, which outlives the map. Prior rows without a base have no identity and
    // are left out.
    std::map<std::string, const record::Line*> originals;
    if (prior.Lines) {
      if (auto it = prior.Lines->find(relation); it != prior.Lines->end() && it->second) {
        for (const record::Line& line : *it->second) {
          if (!line.Base) continue;
          TY_ASSIGN_OR_RETURN(std::string id, identityText(*line.Base));
          originals.emplace(std::move(id), &line);
        }
      }
    }

    auto view = [&](const std::string& field) {
      return allow(ctx, principal, auth::ActionView,
                   {.entity = child.name, .field = field, .command = {}});
    };
    for (record::Line& row : *rows) {
      const bool stored = row.Base.has_value();
      const record::Line* original = nullptr;
      if (stored) {
        TY_ASSIGN_OR_RETURN(const std::string id, identityText(*row.Base));
        if (auto it = originals.find(id); it != originals.end()) original = it->second;
      }
      // Both branches are lvalues, so this binds without a copy; the static kNone keeps the
      // reference valid when there is no original. A stored row not found in prior is thus
      // compared with nothing, and each value it holds counts as changed.
      const std::optional<record::ValueMap>& before_values = original ? original->Values : kNone;
      const record::ValueMap& before = before_values ? *before_values : kNoValues;
      const bool before_removed = original != nullptr && original->Remove;
      const bool values_changed = !sameEntryValues(before_values, row.Values);
      const bool mark_changed = row.Remove != before_removed;
      // Moving an untouched row needs no right. A new row never leaves here, even when it is
      // empty.
      if (stored && !values_changed && !mark_changed) continue;

      const auth::Action action = stored ? auth::ActionEdit : auth::ActionAdd;
      if (child.exposure != "crud") return denied();
      TY_TRY(view({}));
      if (stored && values_changed) {
        TY_TRY(allow(ctx, principal, auth::ActionEdit,
                     {.entity = child.name, .field = {}, .command = {}}));
      }
      // Taking a removal mark away needs the delete right just as setting it does. A new row that
      // is marked asks only for add.
      if (stored && mark_changed) {
        if (child.delete_mode == "none") return denied();
        TY_TRY(allow(ctx, principal, auth::ActionDelete,
                     {.entity = child.name, .field = {}, .command = {}}));
      }
      if (!stored) {
        TY_TRY(allow(ctx, principal, auth::ActionAdd,
                     {.entity = child.name, .field = {}, .command = {}}));
      }

      const record::ValueMap& current = row.Values ? *row.Values : kNoValues;
      // Also covers a row whose whole value map is gone: current is then empty, and the first
      // prior name fails.
      for (const auto& [name, _] : before) {
        if (!current.contains(name)) {
          return std::unexpected(Errorf("{}: callback removed child field {}", ErrInput, name));
        }
      }
      if (!row.Values) continue;
      for (auto& [name, v] : *row.Values) {
        // Must precede the ownership check, since stored rows carry their keys and parent links
        // along unchanged.
        if (auto was = before.find(name); was != before.end() && was->second == v) continue;
        const dict::Field* field = findField(child, name);
        if (field == nullptr || v.Kind() != field->type) {
          return std::unexpected(
              Errorf("{}: callback supplied invalid child field {}", ErrInput, name));
        }
        // Example: a new row may bring LINENO 3, but changing LINENO of a stored row to 7 is
        // denied whatever rights the user has.
        if (engineOwned(child, *spec->rel, *field, stored)) return denied();
        TY_TRY(view(name));
        TY_TRY(allow(ctx, principal, action, {.entity = child.name, .field = name, .command = {}}));
        // Null has nothing to normalize, but it has passed the same ownership and rights checks as
        // any other value.
        if (v.IsNull()) continue;
        // Reads the value as if it had been typed. For a price with two decimals, 1.5 becomes
        // 1.50, while 1.005 is rejected under the label of the child and the field name.
        Result<value::Value> normal = Input(*field, v.String());
        if (!normal) {
          return std::unexpected(MakeError(entry::Rejection{
              .Message = child.label + " " + name + ": " + normal.error().message()}));
        }
        v = *std::move(normal);
      }
    }
  }
  return {};
}

}  // namespace tessaly::engine
