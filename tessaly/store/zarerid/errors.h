// The error kinds of the DBF driver "zarerid", beside the store's own
// (tessaly/store/store.h), which its failures wrap wherever one fits.
#ifndef TESSALY_STORE_ZARERID_ERRORS_H_
#define TESSALY_STORE_ZARERID_ERRORS_H_

#include "tessaly/base/error.h"

namespace tessaly::store::zarerid {

// A configuration, key, operator or file that the DBF/CDX tables cannot
// serve.
inline constexpr ErrorKind ErrUnsupported{"zarerid: unsupported DBFCDX operation"};

// A file of the workspace that does not exist.
inline constexpr ErrorKind ErrNotExist{"file does not exist"};

// A file that exists where a new one was to be made or moved to.
inline constexpr ErrorKind ErrExist{"file already exists"};

// A store file that is a link or not a regular file, or a file the process
// may not open.
inline constexpr ErrorKind ErrPermission{"permission denied"};

// A save that may have left a table part-written, and that its rollback
// journal cannot undo. It reaches callers as partialWrite(), joined with
// ErrMaintenance.
inline constexpr ErrorKind ErrPartialWrite{
    "DBFCDX save interrupted; inspect data or restore a backup before retrying"};

// ErrMaintenance and ErrPartialWrite joined: the two texts on two lines,
// matching both.
Error partialWrite();

// A backup refused while a desk has a record open for editing: its save
// could land in the middle of the copy.
inline constexpr ErrorKind ErrRecordOpen{
    "a desk has a record open; close it there, then try the backup again"};

// A backup whose copy of a table is not the table as it stands: another
// program wrote it while it was copied.
inline constexpr ErrorKind ErrCopyChanged{
    "a table changed while it was copied; try the backup again"};

// A request after the worker has been shut down.
inline constexpr ErrorKind ErrClosedPipe{"io: read/write on closed pipe"};

// The request module gave no reply: it is missing, or it ended a request
// without encoding one.
inline constexpr ErrorKind ErrNoResult{"TYRead returned no result"};

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_ERRORS_H_
