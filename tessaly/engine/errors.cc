/*
 * Joins a draft's problems into one line of text, in list order.
 */
#include "tessaly/engine/errors.h"

#include <fmt/format.h>

#include <iterator>

namespace tessaly::engine {

std::string Invalid::Error() const {
  std::string out = "engine: invalid draft:";
  for (const Problem& problem : Problems) {
    auto to = std::back_inserter(out);
    // Index 0 is a real line; a negative index leaves out the relation.
    if (problem.Line >= 0) fmt::format_to(to, " {}[{}]", problem.Relation, problem.Line);
    fmt::format_to(to, " {}: {};", problem.Field, problem.Message);
  }
  return out;
}

}  // namespace tessaly::engine
