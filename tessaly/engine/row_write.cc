/*
 * Turns the values supplied for one row into the write to make: the fields that differ from the
 * stored row, brought to the form of their field, and the empty values of a new row. Mistakes in
 * the values are gathered in `invalid` while the work goes on, but a refused right or a failing
 * authorizer ends it with an error. A write is returned even when problems were found, so a caller
 * has to look at both. Rights are asked after the comparison with the stored row and before empty
 * values are filled in, so those ask for none.
 */
#include <algorithm>
#include <string>
#include <utility>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {
namespace {

bool contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The stored value of `name` in the row; null for a new row or a value the
// row lacks.
const value::Value* storedValue(const std::optional<record::Record>& base, std::string_view name) {
  if (!base || !base->Values) return nullptr;
  auto it = base->Values->find(std::string(name));
  return it == base->Values->end() ? nullptr : &it->second;
}

// A value the row lacks equals nothing, so even a null supplied for it counts as a change.
bool sameValue(const value::Value* stored, const value::Value& v) {
  return stored != nullptr && stored->Equal(v);
}

}  // namespace

Result<Engine::write> Engine::rowWrite(const Context& ctx, const auth::Principal& principal,
                                       const dict::Entity& entity,
                                       const std::optional<record::Record>& base,
                                       const record::ValueMap& values, std::string_view relation,
                                       std::int64_t line, const std::vector<std::string>& links,
                                       Invalid& invalid, const record::ValueMap* inherited) const {
  const auth::Action action = base ? auth::ActionEdit : auth::ActionAdd;
  auto problem = [&](std::string_view field, std::string message) {
    invalid.Problems.push_back({.Relation = std::string(relation),
                                .Line = line,
                                .Field = std::string(field),
                                .Message = std::move(message)});
  };
  auto target = [&](std::string_view field) {
    return auth::Target{.entity = entity.name, .field = std::string(field), .command = {}};
  };

  write out{.en = &entity, .base = base, .changed = {}, .remove = false, .authFields = {}};
  // ValueMap is ordered by name, which gives the byte order of the names.
  for (const auto& [name, supplied] : values) {
    const dict::Field* field = findField(entity, name);
    if (field == nullptr) {
      problem(name, "not a field of " + entity.name);
      continue;
    }
    if (!field->computed.empty()) {
      problem(name, "is calculated and cannot be supplied");
      continue;
    }
    if (supplied.Kind() != field->type) {
      problem(name, fmt::format("is {}, the field is {}", supplied.Kind().String(),
                                field->type.String()));
      continue;
    }
    const value::Value* stored = storedValue(base, name);
    // Comes before the ordinal check, so a stored row may be sent back whole: a stored SEQ of 7
    // passes as 7 and is a problem as 8.
    if (base && sameValue(stored, supplied)) continue;
    if (!entity.record_order.empty() && name == entity.record_order) {
      problem(name, "is the immutable record ordinal and is assigned automatically");
      continue;
    }
    value::Value v = supplied;
    if (!v.IsNull()) {
      // Goes through the reading of typed text: with two decimals 1.5 becomes 1.50, and 1.505 is
      // refused.
      Result<value::Value> read = Input(*field, v.String());
      if (!read) {
        problem(name, read.error().message());
        continue;
      }
      v = *std::move(read);
    }
    if (field->entry_only) {
      // The field never enters `changed`, so its rights have to be asked here.
      TY_TRY(allow(ctx, principal, auth::ActionView, target(name)));
      TY_TRY(allow(ctx, principal, action, target(name)));
      continue;
    }
    // Compared again, as reading may have turned the value into the stored one.
    if (!base || !sameValue(stored, v)) out.changed.insert_or_assign(name, std::move(v));
  }

  if (base) {
    for (const std::string& key : entity.key) {
      if (out.changed.contains(key)) problem(key, "a key cannot change");
    }
  }
  for (const dict::Field& field : entity.fields) {
    if (!field.stamp.empty() && out.changed.contains(field.name)) {
      problem(field.name, "is set automatically");
    }
  }
  for (const std::string& link : links) {
    if (out.changed.contains(link)) {
      problem(link, "links the line to its record and is set by the engine");
    }
  }

  // An unchanged stored row asks nothing, even if its entity is read only. A new row is checked
  // even when no value was supplied.
  if (!base || !out.changed.empty()) {
    if (entity.exposure != "crud") {
      return std::unexpected(Errorf("{}: {} is not editable", ErrDenied, entity.name));
    }
    TY_TRY(allow(ctx, principal, action, target("")));
  }
  for (const auto& [name, v] : out.changed) {
    if (inherited != nullptr) {
      auto it = inherited->find(name);
      // The value is still written, but needs no right of its own and stays out of `authFields`.
      if (it != inherited->end() && it->second.Equal(v)) continue;
    }
    TY_TRY(allow(ctx, principal, action, target(name)));
    out.authFields.push_back(name);
  }

  for (const dict::Field& field : entity.fields) {
    if (!field.entry_only || !field.required) continue;
    auto it = values.find(field.name);
    // Looked up among the supplied values, on edits too, since nothing stored could stand in for
    // it. An empty text is not null and passes.
    if (it == values.end() || it->second.IsNull()) problem(field.name, "is required");
  }

  auto automatic = [&](const dict::Field& field) {
    return field.name == entity.record_order || !field.stamp.empty() || contains(links, field.name);
  };
  if (!base) {
    for (const dict::Field& field : entity.fields) {
      if (!field.Stored() || field.required || automatic(field) ||
          contains(entity.key, field.name) || out.changed.contains(field.name)) {
        continue;
      }
      Result<value::Value> empty = Input(field, "");
      // A field whose empty text cannot be read, or reads as null, is left out. One whose supplied
      // value was refused above does get its empty value.
      if (empty && !empty->IsNull()) out.changed.emplace(field.name, *std::move(empty));
    }
  }
  for (const dict::Field& field : entity.fields) {
    if (!field.required || !field.Stored() || automatic(field)) continue;
    auto it = out.changed.find(field.name);
    const bool null = it != out.changed.end() && it->second.IsNull();
    // A stored row keeps what was left out, so there a null alone is a problem.
    if (null || (!base && it == out.changed.end())) problem(field.name, "is required");
  }
  return out;
}

}  // namespace tessaly::engine
