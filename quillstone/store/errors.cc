/*
 * Turns a map of field problems into one ErrInvalid error that carries the map as payload.
 */
#include "quillstone/store/errors.h"

#include <utility>

namespace quillstone::store {

Error NewValidationError(std::map<std::string, std::string> fields) {
  ValidationError payload{.Fields = std::move(fields)};
  return Error(ErrInvalid).Wrap(payload.Error()).WithPayload(std::move(payload));
}

}  // namespace quillstone::store
