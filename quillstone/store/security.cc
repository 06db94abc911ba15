/*
 * Settles supervisor status from USER_NAME and LEVEL.
 */
#include "quillstone/store/security.h"

#include <string>

#include "tessaly/base/unicode.h"

namespace quillstone::store {

namespace unicode = tessaly::unicode;

bool isStudent(std::string_view user_name) {
  return unicode::EqualFold(unicode::TrimSpace(user_name), "STUDENT");
}

bool SupervisorProfile(const Values& profile, bool tutorial) {
  const std::string user = Text(profile, "USER_NAME");
  // Tested before LEVEL, so a STUDENT row with LEVEL "99" still gets `tutorial` as its answer.
  if (isStudent(user)) return tutorial;
  return Text(profile, "LEVEL") == "99" ||
         unicode::EqualFold(unicode::TrimSpace(user), "SUPERVISOR");
}

}  // namespace quillstone::store
