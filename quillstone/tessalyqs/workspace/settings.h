// The settings of a DBF workspace that belong to no one table: the booking
// slots its TIME_GRP file names, the sequences, the further files that
// backups carry, and the table of native statements.
//
// These read the workspace folder and fill a driver configuration that the
// caller owns; they keep no state.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_SETTINGS_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_SETTINGS_H_

#include <string>

#include "quillstone/calendar/config.h"
#include "tessaly/base/error.h"
#include "tessaly/store/zarerid/binding.h"

namespace quillstone::tessalyqs {

// The slots of the folder's TIME_GRP.DBF, its labels read as
// Windows-1252; the released defaults when the folder has no such file. A
// file that cannot be read, or whose array the decoder refuses, is an
// error.
tessaly::Result<calendar::Config> zareridCalendarConfig(const std::string& folder);

// Sets the driver's four sequences (at 0), its backup files (the schedule,
// the slot file and the company artwork with its numbered variants) and
// its native statements, the calendar's among them over the workspace
// `folder` and its calendar configuration `config`.
void configureZarerid(tessaly::store::zarerid::Driver& driver, const std::string& folder,
                      const calendar::Config& config);

// Appends to the driver's backup files, in upper case, every DBF file of
// the folder that no bound table reads and that has no CDX file beside it,
// TIME_GRP.DBF apart; only names an xBase table may bear count. A folder
// that cannot be listed is an error.
tessaly::Status bindLegacyFiles(tessaly::store::zarerid::Driver& driver, const std::string& folder);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_SETTINGS_H_
