// Rights: every rights question of the system is a principal (who acts), an
// action (what) and a target (an entity, one field of it, or a named command
// of it), and an Authorizer answers it.
//
// The application supplies the base authorizer. The engine wraps it once
// with WithFieldPolicies, which adds what the base knows nothing about: the
// per-field role lists of the dictionary, and the rule that a calculated
// field may be seen only by a user who may see every input it is computed
// from, and is never added or edited by anyone.
#ifndef TESSALY_AUTH_AUTH_H_
#define TESSALY_AUTH_AUTH_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"

namespace tessaly::auth {

// The acting user.
struct Principal {
  std::string user_id{};
  // Role names, compared byte for byte. The role "*" satisfies every field
  // role list.
  std::vector<std::string> roles{};
};

// The name of what is to be done; the system asks the words below. An
// Action is a view: one of these constants, or a text the caller keeps alive
// for the length of the call.
using Action = std::string_view;

inline constexpr Action ActionView = "view";
inline constexpr Action ActionAdd = "add";
inline constexpr Action ActionEdit = "edit";
inline constexpr Action ActionDelete = "delete";
inline constexpr Action ActionRestore = "restore";
inline constexpr Action ActionCommand = "command";
inline constexpr Action ActionReport = "report";
inline constexpr Action ActionExport = "export";

// What an action applies to; an empty text means the part is not given.
struct Target {
  std::string entity{};   // the dictionary entity
  std::string field{};    // a field of the entity; empty for the whole entity
  std::string command{};  // the command name, with ActionCommand only
};

// The rights check. A false answer is a refusal; an error means the question
// has no answer. One authorizer serves every request, so implementations
// must be safe to call from many threads at once.
class Authorizer {
 public:
  virtual ~Authorizer() = default;

  virtual Result<bool> Allowed(const Context& ctx, const Principal& principal, Action action,
                               const Target& target) const = 0;
};

// The role-list rule: an empty `required` list allows everybody; a principal
// with the role "*" passes every list; otherwise one of the principal's roles
// must be in the list. A "*" inside `required` matches only the role "*".
bool RolePolicyAllows(const Principal& principal, const std::vector<std::string>& required);

// Wraps `inner` with the field policies of `dictionary`, read once here (the
// wrapper keeps its own copies, so later changes to the dictionary do not
// reach it). It never asks `inner` anything while building.
//
// The wrapper's Allowed asks `inner` first about the target and, for a field
// target, about its entity; then "add" and "edit" of a field need its Read
// and Write roles and "view" of the entity and the field; "view", "report"
// and "export" of a field need its Read roles and, for a calculated field,
// the same right on every input of its expression (a calculated field that
// depends on itself, directly or not, or whose expression cannot be
// resolved, is refused to everybody). "add" and "edit" of a calculated field
// are always refused, without asking `inner`. Every other action passes once
// `inner` allowed the target and its entity. The wrapper makes no errors of
// its own: each error it returns came from `inner`, unchanged.
std::unique_ptr<Authorizer> WithFieldPolicies(std::shared_ptr<const Authorizer> inner,
                                              const dict::Dictionary& dictionary);

}  // namespace tessaly::auth

#endif  // TESSALY_AUTH_AUTH_H_
