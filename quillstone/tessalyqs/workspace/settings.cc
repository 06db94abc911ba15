/*
 * Reads a workspace folder's booking slots and fills a driver's settings from them and from fixed
 * lists. The configuration that zareridCalendarConfig returns is of the type configureZarerid
 * takes. configureZarerid assigns the backup list afresh while bindLegacyFiles appends to it, so
 * the second must run after the first. bindLegacyFiles also needs driver.Tables filled beforehand,
 * or files of bound tables count as loose.
 */
#include "quillstone/tessalyqs/workspace/settings.h"

#include <algorithm>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <vector>

#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/store/zarerid/errors.h"
#include "tessaly/store/zarerid/files.h"
#include "tessaly/store/zarerid/journal.h"
#include "xbase/codepage.h"
#include "xbase/names.h"

namespace quillstone::tessalyqs {
namespace {

namespace zarerid = tessaly::store::zarerid;

constexpr std::string_view kSlotFile = "TIME_GRP.DBF";
constexpr int kArtworkVariants = 100;

std::string inFolder(const std::string& folder, std::string_view name) {
  return (std::filesystem::path(folder) / name).string();
}

}  // namespace

tessaly::Result<calendar::Config> zareridCalendarConfig(const std::string& folder) {
  tessaly::Result<std::string> path = zarerid::resolveFile(inFolder(folder, kSlotFile));
  // Tested ahead of the general error return, since absence alone stands for the defaults; any
  // other failure reaches the caller.
  if (!path && path.error().Is(zarerid::ErrNotExist)) return calendar::Defaults();
  if (!path) return std::unexpected(path.error());
  TY_ASSIGN_OR_RETURN(const std::string bytes, zarerid::readAll(*path));
  // Labels are converted one by one inside the decoder because the array gives their lengths in
  // bytes: é is one byte in Windows-1252 but two in UTF-8.
  calendar::Outcome decoded = calendar::DecodeLegacySlotsText(
      bytes, [](std::string_view label) -> tessaly::Result<std::string> {
        return xbase::DecodeCp1252(label);
      });
  if (!decoded.status) return std::unexpected(decoded.status.error());
  return decoded.config;
}

void configureZarerid(zarerid::Driver& driver, const std::string& folder,
                      const calendar::Config& config) {
  driver.Sequences = {{"stock_events", 0},
                      {"calendar_events", 0},
                      {"receipt_allocations", 0},
                      {"invoice_events", 0}};
  driver.BackupFiles = {"SCHEDULE.INI", "TIME_GRP.DBF", "COMPLOGO.BMP", "FOOTER.BMP"};
  for (int n = 0; n < kArtworkVariants; ++n) {
    driver.BackupFiles.push_back(fmt::format("COMPLOGO.B{:02d}", n));
    driver.BackupFiles.push_back(fmt::format("FOOTER.B{:02d}", n));
  }
  driver.Statements = zareridStatements();
  // Must follow the assignment above, which would otherwise wipe out the calendar's statements.
  zareridCalendar(driver.Statements, folder, config);
}

tessaly::Status bindLegacyFiles(zarerid::Driver& driver, const std::string& folder) {
  std::error_code failed;
  std::vector<std::string> names;
  for (std::filesystem::directory_iterator it(folder, failed), end; !failed && it != end;
       it.increment(failed)) {
    names.push_back(it->path().filename().string());
  }
  if (failed) {
    return std::unexpected(
        tessaly::Error::New(fmt::format("open {}: {}", folder, failed.message())));
  }
  // Directory order is unspecified, so sorting makes the backup list repeatable. It compares the
  // names as stored, before upper-casing.
  std::ranges::sort(names);
  std::vector<std::string> bound;
  for (const auto& [entity, table] : driver.Tables) {
    bound.push_back(xbase::AsciiUpper(table.File.empty() ? entity : table.File));
  }
  for (const std::string& name : names) {
    const std::string upper = xbase::AsciiUpper(name);
    if (!upper.ends_with(".DBF") || upper == kSlotFile) continue;
    const std::string stem = upper.substr(0, upper.size() - 4);
    if (std::ranges::find(bound, stem) != bound.end() || !zarerid::isIdentifier(stem)) continue;
    tessaly::Result<std::string> index = zarerid::resolveFile(inFolder(folder, stem + ".CDX"));
    // Only a definite "not exist" lets the table through; an index that is found, or any other
    // error, skips it silently.
    if (index || !index.error().Is(zarerid::ErrNotExist)) continue;
    driver.BackupFiles.push_back(upper);
  }
  return {};
}

}  // namespace quillstone::tessalyqs
