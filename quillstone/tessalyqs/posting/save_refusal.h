// A product refusal at a save in the form the framework answers to the
// user: its validation failure, whose problems the save's answer carries
// and the reopened form shows.
#ifndef QUILLSTONE_TESSALYQS_POSTING_SAVE_REFUSAL_H_
#define QUILLSTONE_TESSALYQS_POSTING_SAVE_REFUSAL_H_

#include <string>
#include <utility>

#include "quillstone/store/errors.h"
#include "tessaly/base/error.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {

// Each field's message of a validation error beside its field, or a record
// changed since it was read on the whole record; the error keeps its
// message and everything it matches. Any other error, or one that already
// names its problems, passes on.
inline tessaly::Error saveRefusal(tessaly::Error err) {
  if (err.As<tessaly::engine::Invalid>() != nullptr) return err;
  tessaly::engine::Invalid refused;
  if (const auto* fields = err.As<store::ValidationError>()) {
    for (const auto& [field, message] : fields->Fields) {
      refused.Problems.push_back({.Line = -1, .Field = field, .Message = message});
    }
  } else if (err.Is(store::ErrConflict)) {
    refused.Problems.push_back(
        {.Line = -1, .Field = "_record", .Message = std::string(store::ErrConflict.text())});
  } else {
    return err;
  }
  return err.Wrap(err.message()).WithPayload(std::move(refused));
}

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_POSTING_SAVE_REFUSAL_H_
