// The error values of the product's record rules. Every rule over legacy
// records returns one of these kinds, or an error that wraps one, so that a
// caller tests with err.Is(store::ErrInvalid) however the error travelled.
#ifndef QUILLSTONE_STORE_ERRORS_H_
#define QUILLSTONE_STORE_ERRORS_H_

#include <map>
#include <string>

#include "tessaly/base/error.h"

namespace quillstone::store {

using tessaly::Error;
using tessaly::ErrorKind;
using tessaly::Result;
using tessaly::Status;

inline constexpr ErrorKind ErrNotFound{"record not found"};
inline constexpr ErrorKind ErrConflict{"the record changed; reload it before saving"};
inline constexpr ErrorKind ErrInvalid{"invalid record"};
inline constexpr ErrorKind ErrForbidden{"not authorized"};

// The problems of a record's values, by field: the payload of the error
// that NewValidationError makes.
struct ValidationError {
  // Field name to the message shown beside the field.
  std::map<std::string, std::string> Fields{};

  std::string Error() const { return "Review the highlighted fields"; }
};

// The error "Review the highlighted fields" with `fields` as its payload
// (read it with As<ValidationError>()); it wraps ErrInvalid.
Error NewValidationError(std::map<std::string, std::string> fields);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_ERRORS_H_
