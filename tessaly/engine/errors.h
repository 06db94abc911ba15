// The error kinds of the engine, its limits, and Invalid, the structured
// error that lists the problems of a draft.
//
// Every refusal of the engine either is one of the kinds below or wraps one
// ("engine: not allowed: view ORDERS.TOTAL"), or is an Invalid found with
// err.As<Invalid>(); callers match them that way, never by text. Failures of
// the store and of the authorizer pass through unchanged.
#ifndef TESSALY_ENGINE_ERRORS_H_
#define TESSALY_ENGINE_ERRORS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "tessaly/base/error.h"

namespace tessaly::engine {

// The authorizer refused, or the dictionary's declarations forbid the
// action.
inline constexpr ErrorKind ErrDenied{"engine: not allowed"};
// An argument is missing, malformed or inconsistent with the dictionary.
inline constexpr ErrorKind ErrInput{"engine: invalid input"};
// The record is deleted where an active one is needed, or the reverse.
inline constexpr ErrorKind ErrState{"engine: the record is not in that state"};

// Attempts of a store operation that fails with store::ErrRetry.
inline constexpr int MaxAttempts = 3;
// Lines of one relation that one record may have.
inline constexpr int MaxLines = 1000;

// One problem of a draft.
struct Problem {
  // The line relation; empty for the record itself.
  std::string Relation{};
  // The 0-based line index; negative when the problem belongs to no line.
  std::int64_t Line = -1;
  // The field; may be empty.
  std::string Field{};
  std::string Message{};
};

// The problems of a draft, in the order they were found. Made into an error
// with MakeError(Invalid{...}).
struct Invalid {
  std::vector<Problem> Problems{};

  // "engine: invalid draft:" and, per problem, " RELATION[LINE]" when the
  // problem has a line, then " FIELD: MESSAGE;":
  // engine: invalid draft: NAME: is required; ITEMS[2] QTY: is too large;
  std::string Error() const;
};

}  // namespace tessaly::engine

#endif  // TESSALY_ENGINE_ERRORS_H_
