// The entry rules of the PERSON file: technicians, agents and other staff.
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_PERSONNEL_PERSONNEL_H_
#define QUILLSTONE_PERSONNEL_PERSONNEL_H_

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/personnel/family.h"

namespace quillstone::personnel {

// The PERSON entry fields in order, with the pictures of `country`.
std::vector<Field> Fields(const Country& country);

// "PERSON/" and the name without trailing blanks.
std::string NameKey(std::string_view name);

// One typed PERSON value: the family's rules, a required ACCT_NAME and a
// CLASS of T, A, O or empty.
tessaly::Result<Result> Validate(const tessaly::Context& ctx, const Input& input,
                                 const Country& country, const Ports& ports);

}  // namespace quillstone::personnel

#endif  // QUILLSTONE_PERSONNEL_PERSONNEL_H_
