// Conflict: the version-conflict error of a write whose expected version
// differs from the stored one. It travels as the payload of an Error:
//   return std::unexpected(MakeError(Conflict{...}));
// and callers read it back with err.As<record::Conflict>() to name who
// changed the record and when.
#ifndef TESSALY_RECORD_CONFLICT_H_
#define TESSALY_RECORD_CONFLICT_H_

#include <cstdint>
#include <string>

#include "tessaly/base/time.h"
#include "tessaly/record/record.h"

namespace tessaly::record {

struct Conflict {
  // The entity and identity of the record.
  std::string Entity{};
  record::ID ID{};
  // The version the caller read, and the version now stored.
  std::int64_t Expected = 0;
  std::int64_t Found = 0;
  // UpdatedBy and UpdatedAt of the stored record.
  std::string ChangedBy{};
  Instant ChangedAt{};

  // "record changed by " ChangedBy " since it was read".
  std::string Error() const;
};

}  // namespace tessaly::record

#endif  // TESSALY_RECORD_CONFLICT_H_
