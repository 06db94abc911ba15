// The report of an import of legacy tables, as far as the rules that read
// it need: each imported table's rows with their deletion mark, import
// state and values.
#ifndef QUILLSTONE_STORE_IMPORT_REPORT_H_
#define QUILLSTONE_STORE_IMPORT_REPORT_H_

#include <string>
#include <vector>

#include "quillstone/store/record.h"

namespace quillstone::store {

struct ImportRow {
  bool Deleted = false;
  // "active" for a row imported as a live record.
  std::string State{};
  store::Values Values{};
};

struct ImportSource {
  std::string Table{};
  std::vector<ImportRow> Rows{};
};

struct ImportReport {
  std::vector<ImportSource> Sources{};

  // The user names that may supervise the desktop: live active SYSTEM
  // rows of LEVEL "99" other than STUDENT, each name held by exactly one
  // such row whatever its letter case, trimmed and in byte order.
  std::vector<std::string> DesktopSupervisors() const;
};

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_IMPORT_REPORT_H_
