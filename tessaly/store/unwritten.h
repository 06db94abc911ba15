// The mark of a write transaction's failure that left the database as it
// was.
#ifndef TESSALY_STORE_UNWRITTEN_H_
#define TESSALY_STORE_UNWRITTEN_H_

#include "tessaly/base/error.h"

namespace tessaly::store {

// The payload of the error of a write transaction that ended without
// committing and left the database as it was: nothing of it was written,
// so the failure is its outcome, not one still to be confirmed. A
// transaction whose end cannot say so (its writes not taken back, or a
// commit that may have landed) gives its error without it.
struct NotWritten {};

// `err` marked NotWritten, its message, kinds and payload kept.
inline Error Unwritten(const Error& err) {
  return err.Wrap(err.message()).WithPayload(NotWritten{});
}

}  // namespace tessaly::store

#endif  // TESSALY_STORE_UNWRITTEN_H_
