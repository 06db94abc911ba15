/*
 * Splits a comma-separated rights text into a principal's roles and answers access questions by
 * comparing each role with "action:entity".
 */
#include <string>
#include <string_view>

#include "tessaly/base/unicode.h"
#include "tessaly/signin/internal.h"
#include "tessaly/signin/signin.h"

namespace tessaly::signin {

auth::Principal principal(std::string_view user, std::string_view rights) {
  auth::Principal result{.user_id = std::string(user)};
  // The bound includes size(), so "a," gives "a" and then one empty part, which is dropped.
  for (std::size_t start = 0; start <= rights.size();) {
    std::size_t comma = rights.find(',', start);
    if (comma == std::string_view::npos) comma = rights.size();
    const std::string_view role = unicode::TrimSpace(rights.substr(start, comma - start));
    if (!role.empty()) result.roles.emplace_back(role);
    start = comma + 1;
  }
  return result;
}

Result<bool> Rights::Allowed(const Context&, const auth::Principal& principal, auth::Action action,
                             const auth::Target& target) const {
  // The match is exact and case-sensitive, and the target's field plays no part.
  const std::string named = std::string(action) + ":" + target.entity;
  for (const std::string& role : principal.roles) {
    if (role == "*" || role == named) return true;
  }
  return false;
}

}  // namespace tessaly::signin
