// The entry rules of the SOURCES file, the sources of advertising: the
// same family of rules as the PERSON file, with its own fields, a required
// VENDOR beside the name, and no function class.
// Pure functions; any thread may call them.
#ifndef QUILLSTONE_SOURCES_SOURCES_H_
#define QUILLSTONE_SOURCES_SOURCES_H_

#include <string>
#include <string_view>
#include <vector>

#include "quillstone/personnel/family.h"

namespace quillstone::sources {

using personnel::Country;
using personnel::Field;
using personnel::Input;
using personnel::Ports;
using personnel::Result;

// The SOURCES entry fields in order, with the pictures of `country`.
std::vector<Field> Fields(const Country& country);

// "SOURCES/" and the name without trailing blanks.
std::string NameKey(std::string_view name);

// One typed SOURCES value.
tessaly::Result<Result> Validate(const tessaly::Context& ctx, const Input& input,
                                 const Country& country, const Ports& ports);

}  // namespace quillstone::sources

#endif  // QUILLSTONE_SOURCES_SOURCES_H_
