/*
 * Compiles the computed fields of each entity into a plan and evaluates the plans for drafts and
 * their lines. bindCalculations needs entities_ filled and must run before the rest: it alone here
 * writes calculations_ and projection_date_, and an entity without a plan is passed over by
 * calculate. calculate lays its results over the related values it is given, asking for the view
 * right name by name. projectLines handles each line as a small draft of its own.
 */
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/engine/engine.h"
#include "tessaly/engine/input.h"
#include "tessaly/engine/internal.h"

namespace tessaly::engine {

Status Engine::bindCalculations() {
  calculations_.clear();
  projection_date_ = false;
  for (const auto& [name, entity] : entities_) {
    bool computed = false;
    for (const dict::Field& field : entity->fields) computed = computed || !field.computed.empty();
    if (!computed) continue;

    std::vector<dict::Field> fields = entity->fields;
    for (const dict::Relation* relation : singlesOf(name)) {
      auto target = entities_.find(relation->to);
      for (const dict::VirtualField& shown : relation->virtual_fields) {
        const dict::Field* source =
            target == entities_.end() ? nullptr : findField(*target->second, shown.field);
        if (source == nullptr) {
          return std::unexpected(
              Errorf("engine: unknown calculation source {}.{}", relation->to, shown.field));
        }
        // Takes the shown name with the type and limits of its source, so a formula can use it
        // like a field of this entity. computed stays empty, which makes it an input here even
        // when the source is itself computed.
        dict::Field projected;
        projected.name = shown.name;
        projected.type = source->type;
        projected.scale = source->scale;
        projected.width = source->width;
        projected.blank = source->blank;
        fields.push_back(std::move(projected));
      }
    }
    Result<dict::Calculations> plan = dict::CompileCalculations(fields);
    if (!plan) return std::unexpected(Errorf("engine: {}: {}", name, plan.error()));
    // One plan that needs the business date is enough to set this for the whole engine.
    projection_date_ = projection_date_ || plan->RequiresBusinessDate();
    calculations_.insert_or_assign(name, *std::move(plan));
  }
  return {};
}

bool Engine::UsesCalculatedBusinessDate() const { return projection_date_; }

Result<std::optional<record::ValueMap>> Engine::calculate(
    const Context& ctx, const auth::Principal& principal, const record::Draft& draft,
    const std::optional<record::ValueMap>& projection) const {
  auto found = calculations_.find(draft.Entity);
  // Temporary drafts and entities without a plan get their projection back unchanged.
  if (record::IsTemporary(draft) || found == calculations_.end()) return projection;
  const dict::Calculations& plan = found->second;
  const std::vector<std::string> computed = plan.Fields();

  // Earlier results never survive, nor reach the plan as inputs.
  std::optional<record::ValueMap> out = projection;
  if (out) {
    for (const std::string& name : computed) out->erase(name);
  }
  record::ValueMap bindings = draft.Values.value_or(record::ValueMap{});
  if (out) {
    // Related values are bound last, so on a shared name they win over the draft's own.
    for (const auto& [name, v] : *out) bindings.insert_or_assign(name, v);
  }

  std::set<std::string> names;
  for (const auto& [name, _] : bindings) names.insert(name);
  for (const std::string& name : computed) {
    names.insert(name);
    for (std::string& dep : plan.Dependencies(name)) names.insert(std::move(dep));
  }
  // Covers bound names, computed fields and their dependencies. Evaluate receives these answers
  // beside the values, and a failed rights lookup ends the calculation.
  std::map<std::string, bool> readable;
  for (const std::string& name : names) {
    TY_ASSIGN_OR_RETURN(readable[name],
                        auth_->Allowed(ctx, principal, auth::ActionView,
                                       {.entity = draft.Entity, .field = name, .command = {}}));
  }

  if (!draft.Base) {
    const dict::Entity& entity = *entities_.at(draft.Entity);
    for (const dict::Field& field : entity.fields) {
      // On a new record, a field not yet entered is bound to what Input makes of an empty text,
      // unless Input refuses it. A name not asked about above is entered as false by the lookup,
      // so fields that no formula depends on are skipped.
      if (!field.computed.empty() || !readable[field.name] || bindings.contains(field.name)) {
        continue;
      }
      if (Result<value::Value> empty = Input(field, ""); empty) {
        bindings.emplace(field.name, *std::move(empty));
      }
    }
  }

  // Carries only the principal, for a context without an entry session; today then stays empty
  // unless BusinessDate is a date that is not null.
  app::Session fallback;
  fallback.Principal = principal;
  const app::Session session = currentEntrySession(ctx, fallback);
  std::string today;
  if (session.BusinessDate.Kind() == value::Date && !session.BusinessDate.IsNull()) {
    today = session.BusinessDate.String();
  }

  Result<std::map<std::string, value::Value>> values = plan.Evaluate(bindings, readable, today);
  if (!values) {
    // Line -1 and no field name file the failure against the record as a whole.
    return std::unexpected(MakeError(Invalid{
        .Problems = {
            {.Relation = {}, .Line = -1, .Field = {}, .Message = values.error().message()}}}));
  }
  if (!out) out.emplace();
  for (auto& [name, v] : *values) out->insert_or_assign(name, std::move(v));
  return out;
}

Result<std::optional<record::LineMap>> Engine::projectLines(const Context& ctx,
                                                            const auth::Principal& principal,
                                                            memoReader& reader,
                                                            const record::Draft& draft) const {
  if (!draft.Lines) return draft.Lines;
  std::optional<record::LineMap> out;
  for (const lineSpec& spec : linesOf(draft.Entity)) {
    // A child with neither a plan nor single relations has nothing to project.
    if (!calculations_.contains(spec.child->name) && singlesOf(spec.child->name).empty()) continue;
    auto held = draft.Lines->find(spec.rel->name);
    if (held == draft.Lines->end() || !held->second) continue;

    std::vector<record::Line> lines = *held->second;
    for (record::Line& line : lines) {
      record::Draft child;
      child.Entity = spec.child->name;
      child.Base = line.Base;
      child.Values = line.Values.value_or(record::ValueMap{});
      // A new line sees its link to the parent before it is saved.
      for (std::size_t i = 0; i < spec.rel->to_keys.size(); ++i) {
        // A link the line already holds wins over the parent's. The one filled in lives only in
        // child, as just Virtual is copied back to the line.
        if (child.Values->contains(spec.rel->to_keys[i]) || !draft.Values) continue;
        auto parent = draft.Values->find(spec.rel->from_keys[i]);
        if (parent != draft.Values->end()) {
          child.Values->emplace(spec.rel->to_keys[i], parent->second);
        }
      }
      TY_TRY(refreshWith(ctx, principal, reader, child, "", false));
      line.Virtual = std::move(child.Virtual);
    }
    // Starts from the full map, so collections skipped above are carried over instead of dropped.
    if (!out) out = *draft.Lines;
    (*out)[spec.rel->name] = std::move(lines);
  }
  if (!out) return draft.Lines;
  return out;
}

}  // namespace tessaly::engine
