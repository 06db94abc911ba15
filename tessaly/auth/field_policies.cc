#include <compare>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "tessaly/auth/auth.h"
#include "tessaly/base/check.h"
#include "tessaly/base/unicode.h"
#include "tessaly/expression/program.h"

namespace tessaly::auth {
namespace {

// A field of an entity, compared exactly.
struct policyTarget {
  std::string entity;
  std::string field;
};

// A policyTarget or a Target seen without copying its texts.
struct targetView {
  std::string_view entity;
  std::string_view field;

  friend auto operator<=>(const targetView&, const targetView&) = default;
};

targetView viewOf(const policyTarget& t) { return {t.entity, t.field}; }
targetView viewOf(const targetView& t) { return t; }

struct byTarget {
  using is_transparent = void;
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return viewOf(a) < viewOf(b);
  }
};

// The key of the per-call memo; views into texts that outlive the call.
struct policyCheck {
  Action action;
  targetView target;

  friend auto operator<=>(const policyCheck&, const policyCheck&) = default;
};

bool isWrite(Action action) { return action == ActionAdd || action == ActionEdit; }

bool isRead(Action action) {
  return action == ActionView || action == ActionReport || action == ActionExport;
}

bool decided(const Result<bool>& answer) { return !answer || !*answer; }

// The names a calculated field's expression may read on one entity, by
// upper-case name: its fields, and the virtual fields of its one-to-one
// relations. A name given twice is ambiguous and resolves to nothing.
class nameTable {
 public:
  nameTable(const dict::Dictionary& dictionary, const dict::Entity& entity) {
    for (const dict::Field& field : entity.fields) add(field.name, {{entity.name, field.name}});
    for (const dict::Relation& relation : dictionary.relations) {
      if (relation.from != entity.name || relation.many) continue;
      for (const dict::VirtualField& virtual_field : relation.virtual_fields) {
        // Seeing a virtual field means seeing the target field it mirrors
        // and the target key that finds the record.
        std::vector<policyTarget> targets = {{entity.name, virtual_field.name},
                                             {relation.to, virtual_field.field}};
        for (const std::string& key : relation.to_keys) targets.push_back({relation.to, key});
        add(virtual_field.name, std::move(targets));
      }
    }
  }

  // The targets behind a field reference of an expression (upper case);
  // null when the name is unknown or ambiguous.
  const std::vector<policyTarget>* Find(const std::string& reference) const {
    if (ambiguous_.contains(reference)) return nullptr;
    auto it = targets_.find(reference);
    return it == targets_.end() ? nullptr : &it->second;
  }

 private:
  void add(const std::string& name, std::vector<policyTarget> targets) {
    std::string upper = unicode::ToUpper(name);
    auto [it, added] = targets_.insert_or_assign(upper, std::move(targets));
    if (!added) ambiguous_.insert(std::move(upper));
  }

  std::map<std::string, std::vector<policyTarget>> targets_;
  std::set<std::string> ambiguous_;
};

// What a user must be allowed to view before seeing a calculated field;
// none when its expression does not parse, needs a report summary or reads
// a name the table cannot resolve.
std::optional<std::vector<policyTarget>> inputsOf(const std::string& computed,
                                                  const nameTable& names) {
  Result<expression::Program> program = expression::Parse(computed);
  if (!program) return std::nullopt;
  for (const std::string& function : program->Functions()) {
    if (function == "TOTAL" || function == "COUNT") return std::nullopt;
  }
  std::vector<policyTarget> inputs;
  for (const std::string& reference : program->Fields()) {
    const std::vector<policyTarget>* targets = names.Find(reference);
    if (targets == nullptr) return std::nullopt;
    inputs.insert(inputs.end(), targets->begin(), targets->end());
  }
  return inputs;
}

class fieldPolicies : public Authorizer {
 public:
  fieldPolicies(std::shared_ptr<const Authorizer> inner, const dict::Dictionary& dictionary)
      : inner_(std::move(inner)) {
    for (const dict::Entity& entity : dictionary.entities) {
      for (const dict::Field& field : entity.fields) {
        fields_.insert_or_assign(policyTarget{entity.name, field.name}, field.policy);
      }
      nameTable names(dictionary, entity);
      for (const dict::Field& field : entity.fields) {
        if (field.computed.empty()) continue;
        policyTarget self{entity.name, field.name};
        // A field whose inputs cannot be told depends on itself, which the
        // cycle rule refuses to everybody.
        std::vector<policyTarget> inputs =
            inputsOf(field.computed, names).value_or(std::vector<policyTarget>{self});
        calculated_.insert_or_assign(std::move(self), std::move(inputs));
      }
    }
  }

  Result<bool> Allowed(const Context& ctx, const Principal& principal, Action action,
                       const Target& target) const override {
    if (calculated_.empty()) return check(ctx, principal, action, target, nullptr);
    call state;
    return memoised(ctx, principal, action, target, {target.entity, target.field}, state);
  }

 private:
  // What one call of Allowed remembers; dropped when it returns.
  struct call {
    std::map<policyCheck, Result<bool>> memo;
    // The calculated fields being checked, to end cycles.
    std::set<targetView> path;
  };

  // Takes a calculated field off the path when its check returns.
  class pathEntry {
   public:
    pathEntry(std::set<targetView>& path, targetView field) : path_(path), field_(field) {}
    pathEntry(const pathEntry&) = delete;
    pathEntry& operator=(const pathEntry&) = delete;
    ~pathEntry() { path_.erase(field_); }

   private:
    std::set<targetView>& path_;
    targetView field_;
  };

  // The check of `target` through the call's memo; `key` names the target
  // in texts that outlive the call.
  Result<bool> memoised(const Context& ctx, const Principal& principal, Action action,
                        const Target& target, targetView key, call& state) const {
    const policyCheck memo_key{action, key};
    if (auto it = state.memo.find(memo_key); it != state.memo.end()) return it->second;
    Result<bool> answer = check(ctx, principal, action, target, &state);
    state.memo.emplace(memo_key, answer);
    return answer;
  }

  // `state` is null only when the dictionary has no calculated field.
  Result<bool> check(const Context& ctx, const Principal& principal, Action action,
                     const Target& target, call* state) const {
    const targetView k{target.entity, target.field};
    const std::vector<policyTarget>* inputs = nullptr;
    if (state != nullptr) {
      if (auto it = calculated_.find(k); it != calculated_.end()) inputs = &it->second;
    }
    std::optional<pathEntry> on_path;
    if (inputs != nullptr) {
      if (isWrite(action)) return false;
      if (isRead(action)) {
        if (!state->path.insert(k).second) return false;
        on_path.emplace(state->path, k);
      }
    }

    Result<bool> answer = inner_->Allowed(ctx, principal, action, target);
    if (decided(answer) || target.field.empty()) return answer;
    const Target entity{.entity = target.entity, .field = {}, .command = target.command};
    answer = inner_->Allowed(ctx, principal, action, entity);
    if (decided(answer)) return answer;

    static const dict::FieldPolicy kNoPolicy;
    auto stored = fields_.find(k);
    const dict::FieldPolicy& policy = stored == fields_.end() ? kNoPolicy : stored->second;

    if (isWrite(action)) {
      if (!RolePolicyAllows(principal, policy.read) || !RolePolicyAllows(principal, policy.write)) {
        return false;
      }
      answer = inner_->Allowed(ctx, principal, ActionView, entity);
      if (decided(answer)) return answer;
      return inner_->Allowed(ctx, principal, ActionView, target);
    }
    if (!isRead(action)) return true;

    if (!RolePolicyAllows(principal, policy.read)) return false;
    if (inputs == nullptr) return true;
    if (action != ActionView) {
      answer = inner_->Allowed(ctx, principal, ActionView, entity);
      if (decided(answer)) return answer;
      answer = inner_->Allowed(ctx, principal, ActionView, target);
      if (decided(answer)) return answer;
    }
    for (const policyTarget& input : *inputs) {
      const Target input_target{.entity = input.entity, .field = input.field, .command = {}};
      answer = memoised(ctx, principal, ActionView, input_target, viewOf(input), *state);
      if (decided(answer)) return answer;
      if (action != ActionView) {
        answer = memoised(ctx, principal, action, input_target, viewOf(input), *state);
        if (decided(answer)) return answer;
      }
    }
    return true;
  }

  std::shared_ptr<const Authorizer> inner_;
  // Every field of every entity, with its own copy of the role lists.
  std::map<policyTarget, dict::FieldPolicy, byTarget> fields_;
  // Calculated field -> the targets a user must be allowed to view first.
  std::map<policyTarget, std::vector<policyTarget>, byTarget> calculated_;
};

}  // namespace

std::unique_ptr<Authorizer> WithFieldPolicies(std::shared_ptr<const Authorizer> inner,
                                              const dict::Dictionary& dictionary) {
  if (inner == nullptr) Fatal("auth: WithFieldPolicies needs an inner authorizer");
  return std::make_unique<fieldPolicies>(std::move(inner), dictionary);
}

}  // namespace tessaly::auth
