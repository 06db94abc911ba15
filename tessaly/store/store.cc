/*
 * Checks the result columns that a statement declares and reports the first broken rule.
 */
#include "tessaly/store/store.h"

namespace tessaly::store {

Status Statement::ValidateResults() const {
  if (Writes && !Results.empty()) {
    return std::unexpected(
        Error::New(fmt::format("store: statement {}: Exec does not return columns", Name)));
  }
  for (std::size_t i = 0; i < Results.size(); ++i) {
    const ResultColumn& column = Results[i];
    // A scale above 0 passes only with a decimal: a text column passes with scale 0 and fails with
    // 2.
    bool scale_ok = column.Scale >= 0 && column.Scale <= value::MaxScale &&
                    (column.Scale == 0 || column.Type == value::Decimal);
    if (!column.Type.Valid() || !scale_ok) {
      return std::unexpected(Error::New(
          fmt::format("store: statement {} result {} has invalid type/scale", Name, i + 1)));
    }
  }
  return {};
}

}  // namespace tessaly::store
