// The error kinds of the xbase package. Every failure the package returns
// is, or wraps, one of them; the message around it names the file, record
// or expression concerned ("open ORDERS.DBF: ...").
#ifndef XBASE_ERRORS_H_
#define XBASE_ERRORS_H_

#include <string>
#include <utility>

#include "tessaly/base/error.h"

namespace xbase {

using tessaly::Error;
using tessaly::Errorf;
using tessaly::ErrorKind;
using tessaly::Result;
using tessaly::Status;

// A file that does not exist.
inline constexpr ErrorKind ErrNotExist{"xbase: file does not exist"};
// Any other failure of the operating system's file calls.
inline constexpr ErrorKind ErrIO{"xbase: file input/output failed"};
// A table file whose header, descriptors or lengths do not hold together.
inline constexpr ErrorKind ErrCorrupt{"xbase: damaged table file"};
// A table layout or field type this package does not handle.
inline constexpr ErrorKind ErrUnsupported{"xbase: unsupported table format"};
// An exclusive open while another open of the table exists, or a shared
// open while another process has it exclusively.
inline constexpr ErrorKind ErrInUse{"xbase: table in use by another process"};
// A writable open of a table or index file while a guard handle on it is
// held, in this process or another.
inline constexpr ErrorKind ErrGuarded{"xbase: table guarded against writing"};
// A lock that another open of the table holds for longer than an append
// may wait.
inline constexpr ErrorKind ErrBusy{"xbase: table locked by another process"};
// A change of a table opened read-only.
inline constexpr ErrorKind ErrReadOnly{"xbase: table is read-only"};
// A change of a shared table's record that this open has not locked.
inline constexpr ErrorKind ErrNotLocked{"xbase: record not locked"};
// A record number outside the table, or a change at the end of file.
inline constexpr ErrorKind ErrNoRecord{"xbase: no such record"};
// A call that breaks the package's rules: a bad field definition, a record
// of the wrong length, an alias that is taken or not open.
inline constexpr ErrorKind ErrInvalid{"xbase: invalid argument"};
// A character that the code page cannot represent, or text that is not
// valid UTF-8.
inline constexpr ErrorKind ErrEncoding{"xbase: text not representable"};
// An expression that does not compile or fails while it is evaluated. The
// error carries a RuntimeError payload.
inline constexpr ErrorKind ErrExpression{"xbase: expression failed"};

// What an xBase runtime error reports: a description ("Zero divisor",
// "Argument error", "Undefined function") and the operation it happened in
// ("/", "+", the function's or variable's name).
struct RuntimeError {
  std::string description;
  std::string operation;

  std::string Error() const { return description + " " + operation; }
};

// The error of a failed expression: matches ErrExpression and carries the
// RuntimeError as its payload.
inline Error NewRuntimeError(std::string description, std::string operation) {
  RuntimeError payload{std::move(description), std::move(operation)};
  return Errorf("{}: {}", ErrExpression, payload.Error()).WithPayload(std::move(payload));
}

}  // namespace xbase

#endif  // XBASE_ERRORS_H_
