/*
 * Matches a principal's roles against a required list by linear search, so cost grows with both
 * lengths.
 */
#include "tessaly/auth/auth.h"

#include <algorithm>

namespace tessaly::auth {

bool RolePolicyAllows(const Principal& principal, const std::vector<std::string>& required) {
  if (required.empty()) return true;
  auto has = [&](const std::string& role) {
    return std::ranges::find(principal.roles, role) != principal.roles.end();
  };
  if (has("*")) return true;
  // A principal without roles matches nothing here, so any non-empty list refuses it.
  return std::ranges::any_of(required, has);
}

}  // namespace tessaly::auth
