// The error kinds of the CDX index layer. Every failure it returns is, or
// wraps, one of them (or an error of the File it was given); the message
// around it names the tag and node concerned.
#ifndef XBASE_CDX_ERRORS_H_
#define XBASE_CDX_ERRORS_H_

#include "tessaly/base/error.h"

namespace xbase::cdx {

using tessaly::Error;
using tessaly::Errorf;
using tessaly::ErrorKind;
using tessaly::Result;
using tessaly::Status;

// An index file whose pages do not hold together: an offset outside the
// file, a count or a bit layout that cannot fit, keys out of order, a cycle.
inline constexpr ErrorKind ErrCorrupt{"cdx: damaged index file"};
// An index this layer does not read (a tag that is not a compact index).
inline constexpr ErrorKind ErrUnsupported{"cdx: unsupported index format"};
// A call that breaks the layer's rules: a bad tag definition, a duplicate
// tag name, a key of the wrong type's length.
inline constexpr ErrorKind ErrInvalid{"cdx: invalid argument"};
// A change of a bag opened read-only.
inline constexpr ErrorKind ErrReadOnly{"cdx: index is read-only"};
// The index lock, held by another process for longer than the bag waits.
inline constexpr ErrorKind ErrBusy{"cdx: index locked by another process"};

}  // namespace xbase::cdx

#endif  // XBASE_CDX_ERRORS_H_
