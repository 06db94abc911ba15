// Who among the users of a workspace counts as a supervisor, judged from
// the user's profile row of the legacy users table.
//
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_STORE_SECURITY_H_
#define QUILLSTONE_STORE_SECURITY_H_

#include <string_view>

#include "quillstone/store/record.h"

namespace quillstone::store {

// True for the tutorial user: the name, trimmed of surrounding white space,
// is "STUDENT" in any letter case.
bool isStudent(std::string_view user_name);

// Whether the profile (its LEVEL and USER_NAME) is a supervisor's. For the
// tutorial user the answer is `tutorial` (the workspace is the tutorial
// one); otherwise LEVEL exactly "99", or USER_NAME "SUPERVISOR" in any case
// after trimming.
bool SupervisorProfile(const Values& profile, bool tutorial);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_SECURITY_H_
