// The maintenance routine that the tests link in place of the
// application's. It keeps the application routine's contract: it opens
// each listed table of the stage directory exclusively under its name,
// reindexes its CDX file when its tag list is empty and otherwise erases
// it and creates exactly the listed tags, closes every table it opened and
// fails with the contract's texts. Its repairs are driven by options of
// its own, each an object from table name to a value:
//
//   "append"  the number of copies of the table's last record to append
//   "change"  the record number whose first field's first byte changes
//   "delete"  the record number to mark deleted
//   "pack"    any value: the table loses its last record, which the
//             contract forbids and the store must notice
//   "fail"    any value: the routine fails with "Could not rebuild NAME /
//             TAG" for the table's first listed tag
//
// Linking test_routine.cc registers it for the process's module.
#ifndef TESSALY_STORE_ZARERID_TEST_ROUTINE_H_
#define TESSALY_STORE_ZARERID_TEST_ROUTINE_H_

#include <nlohmann/json_fwd.hpp>

#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/module.h"

namespace tessaly::store::zarerid {

Status testMaintenance(Module& module, const nlohmann::json& request);

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_TEST_ROUTINE_H_
