/*
 * Translates the store's errors into web refusals, and builds the one error that carries a free
 * reason to the user. The two directions meet in store::ErrInvalid, which Refused wraps and
 * ProductRefusal recognises.
 */
#include "quillstone/tessalyqs/reference/refusals.h"

#include <string>
#include <string_view>
#include <utility>

#include "quillstone/store/errors.h"

namespace quillstone::tessalyqs {
namespace {

tessaly::web::Refusal onRecord(int status, std::string message) {
  return {.Status = status,
          .Problems = {{.Line = -1, .Field = "_record", .Message = std::move(message)}}};
}

// "invalid record: no rate" becomes "no rate"; a message without that prefix is kept whole.
std::string reason(const tessaly::Error& err) {
  std::string text = err.message();
  const std::string prefix = std::string(store::ErrInvalid.text()) + ": ";
  if (text.starts_with(prefix)) text.erase(0, prefix.size());
  return text;
}

}  // namespace

std::optional<tessaly::web::Refusal> ProductRefusal(const tessaly::Error& err) {
  // Tested before the kinds, so that each message stays at its field; a validation error without
  // fields falls through to them.
  if (const auto* fields = err.As<store::ValidationError>(); fields && !fields->Fields.empty()) {
    tessaly::web::Refusal refused{.Status = 422};
    for (const auto& [field, message] : fields->Fields) {
      refused.Problems.push_back({.Line = -1, .Field = field, .Message = message});
    }
    return refused;
  }
  if (err.Is(store::ErrConflict)) return onRecord(409, std::string(store::ErrConflict.text()));
  if (err.Is(store::ErrForbidden)) return onRecord(403, std::string(store::ErrForbidden.text()));
  if (err.Is(store::ErrNotFound)) return onRecord(404, std::string(store::ErrNotFound.text()));
  // Alone among the kinds, this one answers with the error's own message instead of a fixed text.
  if (err.Is(store::ErrInvalid)) return onRecord(422, reason(err));
  return std::nullopt;
}

tessaly::Error Refused(std::string reason) {
  return tessaly::Error(store::ErrInvalid).Wrap(std::move(reason));
}

}  // namespace quillstone::tessalyqs
