// The product's maintenance routine for the legacy tables, which the DBF
// driver's request module runs for a "maintenance" request over the tables
// it staged: it rebuilds the chains of service lines (OR_LINES) and of
// technician lines (TE_LINES) of every order, rebuilds each staged table's
// CDX tags, and recounts the calendar's slot counters in SCHEDULE from
// today on.
//
// The request: "dir" (the stage folder), "files" (the table names, each
// opened exclusively from NAME.DBF there under its name), "tags" (table to
// a list of {"Tag", "Expression", "Filter", "Unique"}; an empty list
// reindexes the table's CDX file as it is), "options" ("service", "tech"
// and "schedule" as logicals, "maximum" lines per order, none or 0 for no
// limit) and "progress" (a file that is replaced, whole, by
// {"phase":…,"done":…,"total":…} as the run goes on). TIME_GROUP, the
// calendar's slot labels, comes as the request's memory variable.
//
// Records marked deleted before the run stay deleted with their fields
// unchanged; records are never removed. The run fails with a text that
// names its cause ("Cannot open ORDERS", "Cycle in technician chain") or
// with the runtime's error, and closes every table it opened on every way
// out, so the driver discards the half-repaired copies.
#ifndef QUILLSTONE_LEGACY_MAINTENANCE_H_
#define QUILLSTONE_LEGACY_MAINTENANCE_H_

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "tessaly/base/error.h"
#include "tessaly/base/time.h"
#include "tessaly/store/zarerid/module.h"

namespace quillstone::legacy {

// Runs one maintenance request on the worker thread of `module`; today's
// date (for the calendar) is the local date of `clock`.
tessaly::Status Maintain(tessaly::store::zarerid::Module& module, const nlohmann::json& request,
                         const tessaly::Clock& clock);

// The same, telling `written` of every text written to the progress file,
// in turn.
tessaly::Status Maintain(tessaly::store::zarerid::Module& module, const nlohmann::json& request,
                         const tessaly::Clock& clock,
                         const std::function<void(const std::string& text)>& written);

}  // namespace quillstone::legacy

#endif  // QUILLSTONE_LEGACY_MAINTENANCE_H_
