// Parsing JSON that comes from outside: a request body, a file, a message.
// Every parse (json::Parse and ParseFirst) refuses a document nested more
// than kMaxTreeDepth arrays and objects deep, before it builds the level
// past the limit: the parser keeps its nesting on the heap, but writing,
// copying and comparing a tree recurse, and an unbounded depth would end
// the process on a stack overflow.
#ifndef TESSALY_BASE_JSON_PARSE_H_
#define TESSALY_BASE_JSON_PARSE_H_

#include <iosfwd>
#include <nlohmann/json_fwd.hpp>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace tessaly::json {

// A document nested deeper than kMaxTreeDepth; also a tree too deep to write.
inline constexpr ErrorKind ErrTooDeep{"json: nesting exceeds 1000 levels"};
static_assert(kMaxTreeDepth == 1000, "ErrTooDeep names the limit");

// The first JSON value of `in`, which is left just after it; what follows
// is not read. Errors as json::Parse gives them.
Result<nlohmann::json> ParseFirst(std::istream& in);

}  // namespace tessaly::json

#endif  // TESSALY_BASE_JSON_PARSE_H_
