// The preference store of a legacy workspace: personal preferences and
// the users' security rows in SYSTEM, the company header and footer in
// COMPLOGO, the document counters in COUNTERS, and beside them, in
// annotation buckets, each user's backup reminder ("qs.backup") and
// restore settings ("qs.restore"). The earlier release reading the same
// folder sees the same settings.
//
// It is reached only through the natives "qs.preferences" (read) and
// "qs.preferences.save" (write), which run inside the caller's store
// transaction: the store keeps no state of its own, and a failed save is
// undone by the caller's rollback.
#ifndef QUILLSTONE_TESSALYQS_ADMIN_PREFERENCES_H_
#define QUILLSTONE_TESSALYQS_ADMIN_PREFERENCES_H_

#include <cstdint>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string>
#include <string_view>

#include "quillstone/calendar/config.h"
#include "quillstone/store/preferences.h"
#include "quillstone/store/record.h"
#include "quillstone/store/store.h"
#include "quillstone/tessalyqs/admin/signin.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/base/time.h"
#include "tessaly/record/record.h"
#include "tessaly/store/zarerid/statements.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kPreferencesStatement = "qs.preferences";
inline constexpr std::string_view kPreferencesSaveStatement = "qs.preferences.save";
inline constexpr std::string_view kBackupBucket = "qs.backup";
inline constexpr std::string_view kRestoreBucket = "qs.restore";

// A user's backup reminder: "full_dir", "version", "ask", "last_full",
// "last_fast" (local "YYYY-MM-DD HH:MM", empty for never).
struct backupReminder {
  std::string FullDir{};
  std::int64_t Version = 0;
  bool Ask = false;
  std::string LastFull{};
  std::string LastFast{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  // The five members, then "default_dir".
  tessaly::Status WriteState(tessaly::json::Writer& out, std::string_view default_dir) const;
  static tessaly::Result<backupReminder> ReadJSON(const nlohmann::json& tree);
};

// The user's reminder in the "qs.backup" bucket; the zero reminder
// without an entry. A decoding failure comes with what was decoded.
tessaly::Result<backupReminder> loadReminder(const tessaly::store::zarerid::Bucket& backups,
                                             std::string_view user);

// A user's restore settings: "source" ("", "backups", "workspace" or an
// absolute folder) and "files" ("*.DBF" or "all").
struct restoreSettings {
  std::string Source{};
  std::string Files = "*.DBF";

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<restoreSettings> ReadJSON(const nlohmann::json& tree);
};

// Whether the settings name a known source and file choice.
bool valid(const restoreSettings& settings);

// The user's settings of "qs.restore" ("user:" and the login key), else
// the workspace's "settings" entry, else the defaults; a stored source
// "choose" reads as empty. "invalid record" for settings not `valid`.
tessaly::Result<restoreSettings> restorePrefs(const tessaly::store::zarerid::Bucket& restores,
                                              std::string_view user);

// A security save: "ID", "Version", "Values", "InitialPassword",
// "Confirm", matched without regard to case.
struct securityPatch {
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  store::Values Values{};
  std::string InitialPassword{};
  std::string Confirm{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<securityPatch> ReadJSON(const nlohmann::json& tree);
  // "invalid record" for text that does not decode.
  static tessaly::Result<securityPatch> FromJSON(std::string_view text);
};

// A company's header or footer texts: "operation" and "select_company",
// "graphic_enabled" (left out when empty or false), "company_id", "kind",
// "record_id", "version", "values".
struct companyPreferences {
  std::string Operation{};
  bool SelectCompany = false;
  bool GraphicEnabled = false;
  std::string CompanyID{};
  std::string Kind{};
  std::int64_t RecordID = 0;
  std::int64_t Version = 0;
  store::Values Values{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<companyPreferences> ReadJSON(const nlohmann::json& tree);
  // "invalid record" for text that does not decode.
  static tessaly::Result<companyPreferences> FromJSON(std::string_view text);
};

// The product record of a driver record: its record number, version and
// the canonical text of each of `fields` the record has.
store::Record projectFields(const tessaly::record::Record& record,
                            std::span<const std::string_view> fields);

// The live SYSTEM rows on their 15 security fields as a JSON list ([]
// for none), or with `id` the one record of that number (a conflict when
// none has it).
tessaly::Result<std::string> securityList(const tessaly::Context& ctx,
                                          tessaly::store::Reader& reader, std::int64_t id);

// The store behind both statements.
struct preferenceStore {
  zareridAuth auth{};
  std::shared_ptr<const store::Store> rules{};
  calendar::Config calendar{};
  // Gives the local time written as a backup's last date.
  const tessaly::Clock* clock = &tessaly::SystemClock();

  // The JSON answer of `kind` for `user`; `id` picks one security record.
  tessaly::Result<std::string> read(const tessaly::Context& ctx,
                                    tessaly::store::zarerid::Reader& reader,
                                    std::string_view user, std::string_view kind,
                                    std::string_view part, std::string_view code,
                                    std::int64_t id) const;
  // Saves `body` (JSON) of `kind` for `user`; the record number written,
  // 1 for counters and annotations.
  tessaly::Result<std::int64_t> save(const tessaly::Context& ctx,
                                     tessaly::store::zarerid::Writer& writer,
                                     std::string_view user, std::string_view kind,
                                     std::string_view body) const;

  // Writes `fields` (canonical texts) to the row `id` of `table` at
  // `version`, or inserts a row when `id` is 0; gives the record number.
  tessaly::Result<std::int64_t> patch(const tessaly::Context& ctx,
                                      tessaly::store::Writer& writer, std::string_view table,
                                      std::int64_t id, std::int64_t version,
                                      const store::Values& fields) const;
};

// Registers "qs.preferences" (five arguments) and "qs.preferences.save"
// (three) over `prefs`; any other count is "invalid record".
void bindPreferenceStatements(const preferenceStore& prefs,
                              tessaly::store::zarerid::Statements& out);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ADMIN_PREFERENCES_H_
