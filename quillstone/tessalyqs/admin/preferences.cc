/*
 * Answers and applies the preference, security, backup and restore requests of a signed-in user,
 * each named by a kind string. Two native statements lead to preferenceStore::read and save; both
 * first load the user's SYSTEM row, which decides the rights, then branch on the kind. Table saves
 * compare the caller's record and version, or a hash for the counters, with what the same writer
 * reads now, and then go through patch, which checks fields against the catalog. Backup reminders,
 * restore choices and credentials are JSON entries in buckets instead, keyed by login.
 */
#include "quillstone/tessalyqs/admin/preferences.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "quillstone/schema/catalog.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/admin/backup_folders.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "quillstone/tessalyqs/workspace/settings.h"
#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace qstore = quillstone::store;
namespace tstore = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The SYSTEM columns a user sees as personal preferences; current() projects the row onto them.
// The array size must match the list, since a missing name would leave an empty string_view to be
// looked up as a field.
constexpr std::array<std::string_view, 22> kPersonalFields = {
    "AREA_CODE",  "CITY",       "STATE",      "ZIP",        "SALUTATION", "TAX_RATE",
    "TAX_RATE2",  "TAXOVERTAX", "SUM_ORDER",  "PRINTPRICE", "PRINT_TIME", "PRE_PRINT",
    "PRINT_UNDE", "GRAPHIC_PR", "USE_PO",     "TEST_DATE",  "HIDE_VOID",  "JOB_LINES",
    "DEF_COMP",   "INT_RATE",   "COUNTRY",    "CLASSIC_SC"};

// The rights a supervisor's row always has.
constexpr std::array<std::string_view, 13> kRightsFlags = {
    "ADD_INV", "MODI_INV", "DEL_INV", "RUN_DAILY", "RUN_PERI", "DEL_REC", "ORDERS",
    "CATALOG", "PERSON",   "SOURCES", "CUSTOMER",  "SCHEDULE", "REGISTER"};

// Position matters: global() uses the index of a name here as the index into its counters and its
// seen flags. The comparison is exact apart from trailing blanks, so "ITEM NO  " matches and "item
// no" does not.
constexpr std::array<std::string_view, 7> kCounterNames = {
    "INVOICE NO", "ORDER NO", "ITEM NO", "EMPLOYEE NO", "SOURCE NO", "RECEIPT NO", "ESTIMATE NO"};

constexpr std::int64_t kFewestJobLines = 6;
constexpr std::int64_t kMostJobLines = 99;

Error invalid() { return Error(qstore::ErrInvalid); }
Error forbidden() { return Error(qstore::ErrForbidden); }
Error conflict() { return Error(qstore::ErrConflict); }

// Parses text and hands the tree to T's static ReadJSON. Both failures become the same invalid
// error, so the parser's own detail does not reach the caller.
template <class T>
Result<T> decodeText(std::string_view text) {
  Result<nlohmann::json> tree = json::Parse(text);
  if (!tree) return std::unexpected(invalid());
  Result<T> out = T::ReadJSON(*tree);
  if (!out) return std::unexpected(invalid());
  return out;
}

template <class T>
Result<std::string> encode(const T& item) {
  json::Writer out;
  TY_TRY(item.WriteJSON(out));
  return std::move(out).Take();
}

// The casts matter: std::isdigit is undefined for a negative char, which a byte above 127 can be.
// The size is tested first, so code[1] is never read past the end.
bool twoDigits(std::string_view code) {
  return code.size() == 2 && std::isdigit(static_cast<unsigned char>(code[0])) &&
         std::isdigit(static_cast<unsigned char>(code[1]));
}

std::string trimTrailing(std::string_view text) {
  const std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string() : std::string(text.substr(0, end + 1));
}

// The local date and time as the reminder shows it: "2026-12-28 09:05".
std::string localStamp(tessaly::Instant at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(
      std::chrono::time_point_cast<std::chrono::seconds>(at));
  std::tm local{};
  ::localtime_r(&seconds, &local);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", local.tm_year + 1900, local.tm_mon + 1,
                     local.tm_mday, local.tm_hour, local.tm_min);
}

template <class View>
Result<zarerid::Bucket> bucket(View& view, std::string_view name) {
  return bucketOf(view, name);
}

// The signed-in user: the SYSTEM row, the workspace profile and the
// personal preferences.
struct currentUser {
  userProfile user{};
  qstore::PersonalPreferences personal{};
};

// The gate for changes to security rows, restore choices and the full-backup folder, and for the
// maintenance answer. In the tutorial even a supervisor fails it.
bool supervisorOutsideTutorial(const zareridAuth& auth, const currentUser& current) {
  return current.user.Profile.Supervisor && !auth.tutorial;
}

// Every read and save starts here, so a user without a profile is refused before the kind is
// looked at. The personal values come from the same row as the rights, and their ID and Version
// are what savePersonal later compares.
Result<currentUser> current(const zareridAuth& auth, const Context& ctx, tstore::Reader& reader,
                            std::string_view user) {
  TY_ASSIGN_OR_RETURN(std::optional<userProfile> found, auth.profile(ctx, reader, user));
  if (!found) return std::unexpected(forbidden());
  const qstore::Record personal = projectFields(found->Row, kPersonalFields);
  currentUser out{.user = std::move(*found)};
  out.personal = {.ProfileID = personal.ID,
                  .Version = personal.Version,
                  .UserName = std::string(user),
                  .Values = personal.Values};
  return out;
}

// ---- Company preferences.

Result<companyPreferences> company(const Context& ctx, tstore::Reader& reader,
                                   std::string_view kind, std::string_view code) {
  // An empty code means company "00"; any other code must be two digits, so "7" is refused. A kind
  // for which the schema lists no fields is refused too.
  companyPreferences out{.CompanyID = code.empty() ? "00" : std::string(code),
                         .Kind = std::string(kind)};
  const std::vector<std::string> fields = qstore::companyPreferenceFields(kind);
  if (fields.empty() || !twoDigits(out.CompanyID)) return std::unexpected(invalid());
  std::vector<std::string_view> projected(fields.begin(), fields.end());
  bool found = false;
  TY_TRY(visitZarerid(ctx, reader, "COMPLOGO", tstore::DeletedScope::ActiveOnly,
                      [&](const tessaly::record::Record& row) -> Status {
                        const std::string id(trimBlanks(textOf(row, "COMPANY_ID")));
                        // A row with a blank COMPANY_ID counts as company "00". Asked for "00",
                        // both a blank row and a "00" row match; asked for "01", only "01" does.
                        if (id != out.CompanyID && !(id.empty() && out.CompanyID == "00")) {
                          return {};
                        }
                        // Two rows for one company leave no way to tell which one a save should
                        // change, so the read stops instead of picking one. With no row at all
                        // RecordID stays unset, and saveCompany inserts.
                        if (found) return std::unexpected(conflict());
                        found = true;
                        qstore::Record record = projectFields(row, projected);
                        out.RecordID = record.ID;
                        out.Version = record.Version;
                        out.Values = std::move(record.Values);
                        return {};
                      }));
  return out;
}

// ---- Global preferences.

struct globalAnswer {
  calendar::Config Calendar{};
  std::vector<qstore::GlobalCounter> Counters{};
  std::string Context{};

  // This is the global answer and also the text that is hashed into its own Context. A member
  // added here therefore changes the hash, and contexts handed out earlier stop matching.
  Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    TY_TRY(json::WriteMember(out, "calendar", Calendar));
    TY_TRY(json::WriteMember(out, "counters", Counters));
    TY_TRY(json::WriteMember(out, "numbering_mode", std::string("shared")));
    TY_TRY(json::WriteMember(out, "context", Context));
    out.EndObject();
    return {};
  }
};

Result<std::int64_t> wholeNumber(const tessaly::record::Record& row, std::string_view field) {
  return fieldOf(row, field).Integer();
}

// Builds the counters in two passes: first a default entry for each known name, then the stored
// rows over them. A counter without a row keeps 1 to 99999 with Next 1 and no ID, which saveGlobal
// reads as a row to insert.
Result<globalAnswer> global(const calendar::Config& calendar, const Context& ctx,
                            tstore::Reader& reader) {
  globalAnswer out{.Calendar = calendar};
  for (std::string_view name : kCounterNames) {
    out.Counters.push_back({.Name = std::string(name), .Minimum = 1, .Maximum = 99999, .Next = 1});
  }
  std::vector<bool> seen(out.Counters.size(), false);
  TY_TRY(visitZarerid(
      ctx, reader, "COUNTERS", tstore::DeletedScope::ActiveOnly,
      [&](const tessaly::record::Record& row) -> Status {
        const std::string name = trimTrailing(textOf(row, "NAME"));
        auto it = std::ranges::find(kCounterNames, name);
        if (it == kCounterNames.end()) return {};
        const std::size_t at = static_cast<std::size_t>(it - kCounterNames.begin());
        if (seen[at]) return std::unexpected(conflict());
        seen[at] = true;
        qstore::GlobalCounter& counter = out.Counters[at];
        TY_ASSIGN_OR_RETURN(counter.ID, identityOf(row));
        counter.Version = row.Version;
        TY_ASSIGN_OR_RETURN(counter.Minimum, wholeNumber(row, "MIN_VALUE"));
        TY_ASSIGN_OR_RETURN(counter.Maximum, wholeNumber(row, "MAX_VALUE"));
        // VALUE is one below the number shown: a stored 41 appears as Next 42, and saveGlobal
        // writes 42 - 1 back.
        TY_ASSIGN_OR_RETURN(const std::int64_t last, wholeNumber(row, "VALUE"));
        counter.Next = last + 1;
        counter.Hex = isTrue(row, "HEX");
        return {};
      }));
  // The hash is taken while Context is still empty, so the text is the same on each call with the
  // same calendar and counters. Filling Context first would make the hash depend on itself.
  TY_ASSIGN_OR_RETURN(const std::string unsigned_text, encode(out));
  out.Context = tessaly::Sha256Hex(unsigned_text);
  return out;
}

// ---- Security rows.

Result<std::vector<qstore::Record>> securityRows(const Context& ctx, tstore::Reader& reader) {
  std::vector<qstore::Record> rows;
  TY_TRY(visitZarerid(ctx, reader, "SYSTEM", tstore::DeletedScope::ActiveOnly,
                      [&](const tessaly::record::Record& row) -> Status {
                        rows.push_back(projectFields(row, kSecurityFields));
                        return {};
                      }));
  return rows;
}

}  // namespace

// An id of 0 asks for the whole list as a JSON array; any other id gives that one object, or a
// conflict when no active row has it, as when the row was deleted since the list was shown.
Result<std::string> securityList(const Context& ctx, tstore::Reader& reader, std::int64_t id) {
  TY_ASSIGN_OR_RETURN(const std::vector<qstore::Record> rows, securityRows(ctx, reader));
  if (id != 0) {
    auto found = std::ranges::find(rows, id, &qstore::Record::ID);
    if (found == rows.end()) return std::unexpected(conflict());
    return found->ToJSON();
  }
  json::Writer out;
  out.BeginArray();
  for (const qstore::Record& row : rows) TY_TRY(row.WriteJSON(out));
  out.EndArray();
  return std::move(out).Take();
}

namespace {

// ---- Backups and restores.

std::string restoreKey(std::string_view user) { return "user:" + loginKey(user); }

// The folder an empty full-backup folder falls back to: the supervisor's
// restore source.
template <class View>
Result<std::string> defaultDir(View& view, const zareridAuth& auth, const currentUser& user,
                               std::string_view name) {
  if (!supervisorOutsideTutorial(auth, user)) return std::string();
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket restores, bucket(view, kRestoreBucket));
  TY_ASSIGN_OR_RETURN(const restoreSettings settings, restorePrefs(restores, name));
  return settings.Source;
}

template <class View>
Result<std::string> backupAnswer(View& view, const zareridAuth& auth, const currentUser& user,
                                 std::string_view name, std::string_view kind) {
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket backups, bucket(view, kBackupBucket));
  TY_ASSIGN_OR_RETURN(const backupReminder reminder, loadReminder(backups, name));
  json::Writer out;
  if (kind == "backup/exit-check") {
    out.BeginObject().Key("prompt").Bool(reminder.Ask).Key("state");
    TY_TRY(reminder.WriteJSON(out));
    out.EndObject();
    return std::move(out).Take();
  }
  TY_ASSIGN_OR_RETURN(const std::string fallback, defaultDir(view, auth, user, name));
  TY_TRY(reminder.WriteState(out, fallback));
  return std::move(out).Take();
}

template <class View>
Result<std::string> restoreAnswer(View& view, const zareridAuth& auth, const currentUser& user,
                                  std::string_view name) {
  if (!supervisorOutsideTutorial(auth, user)) return std::unexpected(forbidden());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket restores, bucket(view, kRestoreBucket));
  TY_ASSIGN_OR_RETURN(const restoreSettings settings, restorePrefs(restores, name));
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket backups, bucket(view, kBackupBucket));
  TY_ASSIGN_OR_RETURN(const backupReminder reminder, loadReminder(backups, name));
  json::Writer out;
  out.BeginObject()
      .Key("source")
      .String(settings.Source)
      .Key("files")
      .String(settings.Files)
      .Key("default_dir")
      .String(reminder.FullDir)
      .EndObject();
  return std::move(out).Take();
}

// The backup bodies: which members each kind reads.
struct backupBody {
  std::int64_t Version = 0;
  // Optional members tell absent from given: without full_dir the stored folder stays, while an
  // empty full_dir is a change like any other. An absent ask counts as false.
  std::optional<bool> Ask{};
  std::optional<std::string> FullDir{};
  bool DontRemind = false;
  std::string Kind{};

  static Result<backupBody> ReadJSON(const nlohmann::json& tree) {
    backupBody out;
    if (!tree.is_object()) return std::unexpected(invalid());
    TY_TRY(json::ReadMember(tree, "version", out.Version));
    TY_TRY(json::ReadMember(tree, "ask", out.Ask));
    TY_TRY(json::ReadMember(tree, "full_dir", out.FullDir));
    TY_TRY(json::ReadMember(tree, "dont_remind", out.DontRemind));
    TY_TRY(json::ReadMember(tree, "kind", out.Kind));
    return out;
  }
};

// Three kinds share this body. backup/preferences sets the folder and Ask; backup/exit-choice and
// backup/create can only switch Ask off, and create also stamps the time of the backup named by
// "kind". All three must carry the current version.
Result<std::int64_t> saveBackup(const preferenceStore& prefs, zarerid::Writer& writer,
                                const currentUser& user, std::string_view name,
                                std::string_view kind, std::string_view body) {
  TY_ASSIGN_OR_RETURN(const backupBody request, decodeText<backupBody>(body));
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket backups, bucket(writer, kBackupBucket));
  TY_ASSIGN_OR_RETURN(backupReminder reminder, loadReminder(backups, name));
  if (request.Version != reminder.Version) return std::unexpected(conflict());
  if (kind == "backup/preferences") {
    // Only a folder that differs needs the supervisor's right, so another user can send the whole
    // form back with the folder unchanged and still alter Ask.
    if (request.FullDir && *request.FullDir != reminder.FullDir) {
      if (!supervisorOutsideTutorial(prefs.auth, user)) return std::unexpected(forbidden());
      TY_TRY(checkBackupFolder(*request.FullDir));
      reminder.FullDir = *request.FullDir;
    }
    reminder.Ask = request.Ask.value_or(false);
  } else {
    if (request.DontRemind) reminder.Ask = false;
    if (kind == "backup/create") {
      if (request.Kind == "full") {
        reminder.LastFull = localStamp(prefs.clock->Now());
      } else if (request.Kind == "fast") {
        reminder.LastFast = localStamp(prefs.clock->Now());
      } else {
        return std::unexpected(invalid());
      }
    }
  }
  // Each save raises the version, even one that changes nothing else, so a second save made from
  // the same read conflicts: after a save at 3 the entry holds 4, and another body with 3 is
  // refused.
  ++reminder.Version;
  return saveZareridJSON(writer, kBackupBucket, loginKey(name), reminder);
}

Result<std::int64_t> saveRestore(const preferenceStore& prefs, zarerid::Writer& writer,
                                 const currentUser& user, std::string_view name,
                                 std::string_view body) {
  if (!supervisorOutsideTutorial(prefs.auth, user)) return std::unexpected(forbidden());
  TY_ASSIGN_OR_RETURN(const restoreSettings settings, decodeText<restoreSettings>(body));
  if (!valid(settings)) return std::unexpected(invalid());
  TY_TRY(checkBackupFolder(settings.Source));
  return saveZareridJSON(writer, kRestoreBucket, restoreKey(name), settings);
}

// ---- Saves of the tables.

Result<std::int64_t> savePersonal(const preferenceStore& prefs, const Context& ctx,
                                  tstore::Writer& writer, const currentUser& user,
                                  std::string_view body) {
  TY_ASSIGN_OR_RETURN(const qstore::PersonalPreferences requested,
                      decodeText<qstore::PersonalPreferences>(body));
  if (requested.ProfileID != user.personal.ProfileID ||
      requested.Version != user.personal.Version) {
    return std::unexpected(conflict());
  }
  TY_ASSIGN_OR_RETURN(const qstore::Values changes,
                      qstore::PersonalPatch(*prefs.rules, ctx, user.personal, requested));
  return prefs.patch(ctx, writer, "SYSTEM", user.personal.ProfileID, user.personal.Version,
                     changes);
}

Result<std::int64_t> saveCompany(const preferenceStore& prefs, const Context& ctx,
                                 tstore::Writer& writer, std::string_view body) {
  TY_ASSIGN_OR_RETURN(const companyPreferences requested, companyPreferences::FromJSON(body));
  if (!twoDigits(requested.CompanyID) || requested.Values.empty()) {
    return std::unexpected(invalid());
  }
  TY_ASSIGN_OR_RETURN(const companyPreferences stored,
                      company(ctx, writer, requested.Kind, requested.CompanyID));
  // When the caller saw no row, its record_id is 0. If someone has added the row since,
  // stored.RecordID is no longer 0 and the save conflicts rather than adding a second row for the
  // company.
  if (requested.RecordID != stored.RecordID || requested.Version != stored.Version) {
    return std::unexpected(conflict());
  }
  const std::vector<std::string> fields = qstore::companyPreferenceFields(requested.Kind);
  qstore::Values values;
  for (const auto& [field, text] : requested.Values) {
    if (std::ranges::find(fields, field) == fields.end()) return std::unexpected(invalid());
    values[field] = text;
  }
  if (stored.RecordID == 0) values["COMPANY_ID"] = requested.CompanyID;
  return prefs.patch(ctx, writer, "COMPLOGO", stored.RecordID, stored.Version, values);
}

Result<std::int64_t> saveGlobal(const preferenceStore& prefs, const Context& ctx,
                                tstore::Writer& writer, std::string_view body) {
  Result<nlohmann::json> tree = json::Parse(body);
  if (!tree) return std::unexpected(invalid());
  // The slot labels come from the folder's TIME_GRP file and are not
  // changed here, not even to what they are.
  if (const nlohmann::json* labels = json::Member(*tree, "labels");
      labels != nullptr && !labels->is_null()) {
    return std::unexpected(invalid());
  }
  Result<qstore::GlobalPreferencesSave> requested = qstore::GlobalPreferencesSave::ReadJSON(*tree);
  if (!requested) return std::unexpected(invalid());
  // Recomputed through the writer, so the comparison is with the rows as this save sees them. A
  // shown counter or calendar value that changed since the read alters the hash and refuses the
  // whole save.
  TY_ASSIGN_OR_RETURN(const globalAnswer fresh, global(prefs.calendar, ctx, writer));
  if (requested->Context != fresh.Context) return std::unexpected(conflict());
  const qstore::GlobalPreferences before{.Counters = fresh.Counters};
  TY_ASSIGN_OR_RETURN(const auto counters, before.ValidateCounters(*requested));
  for (const qstore::GlobalCounterPatch& change : requested->Counters) {
    const qstore::GlobalCounter& stored = counters.at(change.Name);
    qstore::Values values = {{"MIN_VALUE", std::to_string(change.Minimum)},
                             {"MAX_VALUE", std::to_string(change.Maximum)},
                             {"VALUE", std::to_string(change.Next - 1)}};
    // No row yet: the insert needs the name by which global() will find it, and HEX starts as
    // false.
    if (stored.ID == 0) {
      values["NAME"] = change.Name;
      values["HEX"] = "false";
    }
    TY_TRY(prefs.patch(ctx, writer, "COUNTERS", stored.ID, stored.Version, values));
  }
  // Several rows may have been written, so there is no one record ID to return; 1 only says that
  // the save went through.
  return 1;
}

// Adds or changes one user. The fields, the name, the match with the stored row and, for a new
// user, leftover credentials are checked before the first write. A new user is a request with ID
// and Version 0.
Result<std::int64_t> saveSecurity(const preferenceStore& prefs, const Context& ctx,
                                  zarerid::Writer& writer, const currentUser& user,
                                  std::string_view body) {
  if (!supervisorOutsideTutorial(prefs.auth, user)) return std::unexpected(forbidden());
  TY_ASSIGN_OR_RETURN(securityPatch requested, securityPatch::FromJSON(body));
  for (const auto& [field, text] : requested.Values) {
    if (std::ranges::find(kSecurityFields, field) == kSecurityFields.end()) {
      return std::unexpected(invalid());
    }
  }
  // The name must already be in the form SecurityUserName gives back; a name it would alter is
  // refused rather than changed quietly. "student" is refused in whatever spelling loginKey maps
  // to it.
  const std::string owner = qstore::Text(requested.Values, "USER_NAME");
  Result<std::string> checked = qstore::SecurityUserName(owner);
  if (!checked || *checked != owner || loginKey(owner) == "student") {
    return std::unexpected(invalid());
  }
  const std::string key = loginKey(owner);
  TY_ASSIGN_OR_RETURN(const std::vector<qstore::Record> rows, securityRows(ctx, writer));
  // One pass finds the row being changed and any clash. Names are compared by loginKey, because
  // that is the key of the credentials too, and two rows with one key would share an entry. stored
  // points into rows, which must therefore outlive it.
  const qstore::Record* stored = nullptr;
  for (const qstore::Record& row : rows) {
    if (row.ID == requested.ID) {
      stored = &row;
    } else if (loginKey(qstore::Text(row.Values, "USER_NAME")) == key) {
      return std::unexpected(conflict());
    }
  }
  const std::int64_t id = stored == nullptr ? 0 : stored->ID;
  const std::int64_t version = stored == nullptr ? 0 : stored->Version;
  // An ID that matched no row leaves id at 0, so a request for a deleted user conflicts here
  // instead of turning into an insert.
  if (requested.ID != id || requested.Version != version) return std::unexpected(conflict());
  // An existing user cannot be renamed: credentials, reminders and restore choices are keyed by
  // the name and would stay behind under the old one.
  if (stored != nullptr && qstore::Text(stored->Values, "USER_NAME") != owner) {
    return std::unexpected(forbidden());
  }
  if (stored == nullptr) {
    // Credentials may remain under this key without an active SYSTEM row. Reusing the name would
    // tie the new user to the old entry, so it is refused.
    TY_ASSIGN_OR_RETURN(const zarerid::Bucket credentials, bucket(writer, kCredentialsBucket));
    if (credentials.contains(key)) return std::unexpected(conflict());
  }
  // Filled in so the level test below sees the stored level when the body omits it. For a stored
  // "99", a body with only DEL_REC "false" gets LEVEL "99" here and then DEL_REC "true" again.
  if (!requested.Values.contains("LEVEL") && stored != nullptr) {
    requested.Values["LEVEL"] = qstore::Text(stored->Values, "LEVEL");
  }
  if (qstore::Text(requested.Values, "LEVEL") == "99") {
    for (std::string_view flag : kRightsFlags) requested.Values[std::string(flag)] = "true";
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t saved,
                      prefs.patch(ctx, writer, "SYSTEM", id, version, requested.Values));
  if (stored == nullptr) {
    // A user made here has no password of the earlier release: a blank
    // SYSTEM.PASSWORD must not let whoever names the user first claim it.
    // An entry without a hash signs nobody in until a supervisor sets the
    // password (the initial password the same save may carry does so).
    TY_TRY(saveZareridJSON(writer, kCredentialsBucket, key,
                           zareridCredential{.Hash = {}, .Temporary = true}));
  }
  return saved;
}

// The stored value of one canonical text of `field`.
Result<value::Value> storedValue(const schema::Field& field, const std::string& text) {
  // patch() calls this with text that has been through CanonicalFieldValue, with null turned into
  // "". An empty text becomes a null date for D, 0 for N, false for L and empty text for C. An N
  // with 2 decimals goes through ParseDecimal; one with none is parsed as an integer.
  if (field.Type == "C") return value::NewText(text);
  if (field.Type == "D") return text.empty() ? value::Null(value::Date) : value::ParseDate(text);
  if (field.Type == "L") return value::NewBool(text == "true");
  if (field.Type == "N") {
    const std::string number = text.empty() ? "0" : text;
    if (field.Decimals > 0) return value::ParseDecimal(number, field.Decimals);
    return value::Parse(value::Integer, number);
  }
  return std::unexpected(Error::New(fmt::format("unsupported field type {}", field.Type)));
}

}  // namespace

// ---- Records of the store.

Status backupReminder::WriteJSON(json::Writer& out) const {
  // The empty braces make a string_view whose data() is null, which is how WriteState knows to
  // leave default_dir out.
  return WriteState(out, {});
}

Status backupReminder::WriteState(json::Writer& out, std::string_view default_dir) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "full_dir", FullDir));
  TY_TRY(json::WriteMember(out, "version", Version));
  TY_TRY(json::WriteMember(out, "ask", Ask));
  TY_TRY(json::WriteMember(out, "last_full", LastFull));
  TY_TRY(json::WriteMember(out, "last_fast", LastFast));
  // Tests the pointer, not the length: a given but empty folder, such as the empty std::string
  // from defaultDir, is still written as "", and only a missing one is left out. Testing empty()
  // instead would drop the member for users without a fallback folder.
  if (default_dir.data() != nullptr) out.Key("default_dir").String(default_dir);
  out.EndObject();
  return {};
}

Result<backupReminder> backupReminder::ReadJSON(const nlohmann::json& tree) {
  backupReminder out;
  TY_TRY(json::ReadMember(tree, "full_dir", out.FullDir));
  TY_TRY(json::ReadMember(tree, "version", out.Version));
  TY_TRY(json::ReadMember(tree, "ask", out.Ask));
  TY_TRY(json::ReadMember(tree, "last_full", out.LastFull));
  TY_TRY(json::ReadMember(tree, "last_fast", out.LastFast));
  return out;
}

// A user without an entry gets a default reminder, not an error; the first save must then carry
// that reminder's version. The key is loginKey of the name, as in saveBackup.
Result<backupReminder> loadReminder(const zarerid::Bucket& backups, std::string_view user) {
  auto found = backups.find(loginKey(user));
  if (found == backups.end()) return backupReminder{};
  return readZareridJSON<backupReminder>(found->second);
}

Status restoreSettings::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "source", Source));
  TY_TRY(json::WriteMember(out, "files", Files));
  out.EndObject();
  return {};
}

Result<restoreSettings> restoreSettings::ReadJSON(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(invalid());
  // Files starts empty, so a text without "files" cannot pass valid().
  restoreSettings out{.Files = {}};
  TY_TRY(json::ReadMember(tree, "source", out.Source));
  TY_TRY(json::ReadMember(tree, "files", out.Files));
  return out;
}

// Checks form only and does not look at the disk. Source is empty, one of the two words or an
// absolute path, so "data/copy" fails; Files must be exactly "*.DBF" or "all", in that case.
bool valid(const restoreSettings& settings) {
  const bool source = settings.Source.empty() || settings.Source == "backups" ||
                      settings.Source == "workspace" ||
                      std::filesystem::path(settings.Source).is_absolute();
  return source && (settings.Files == "*.DBF" || settings.Files == "all");
}

// Looks for the user's own entry, then the shared "settings" entry, then falls back to defaults.
// The "user:" prefix of restoreKey keeps a user named settings from meeting the shared entry.
Result<restoreSettings> restorePrefs(const zarerid::Bucket& restores, std::string_view user) {
  auto found = restores.find(restoreKey(user));
  if (found == restores.end()) found = restores.find("settings");
  if (found == restores.end()) return restoreSettings{};
  TY_ASSIGN_OR_RETURN(restoreSettings settings, readZareridJSON<restoreSettings>(found->second));
  // Stored settings may say "choose", which valid() would refuse as a relative path, so it is
  // turned into the empty source first.
  if (settings.Source == "choose") settings.Source.clear();
  if (!valid(settings)) return std::unexpected(invalid());
  return settings;
}

Status securityPatch::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "ID", ID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  TY_TRY(json::WriteMember(out, "Values", Values));
  TY_TRY(json::WriteMember(out, "InitialPassword", InitialPassword));
  TY_TRY(json::WriteMember(out, "Confirm", Confirm));
  out.EndObject();
  return {};
}

Result<securityPatch> securityPatch::ReadJSON(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(invalid());
  securityPatch out;
  TY_TRY(json::ReadMember(tree, "ID", out.ID));
  TY_TRY(json::ReadMember(tree, "Version", out.Version));
  TY_TRY(json::ReadMember(tree, "Values", out.Values));
  TY_TRY(json::ReadMember(tree, "InitialPassword", out.InitialPassword));
  TY_TRY(json::ReadMember(tree, "Confirm", out.Confirm));
  return out;
}

Result<securityPatch> securityPatch::FromJSON(std::string_view text) {
  return decodeText<securityPatch>(text);
}

Status companyPreferences::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  if (!Operation.empty()) out.Key("operation").String(Operation);
  if (SelectCompany) out.Key("select_company").Bool(true);
  if (GraphicEnabled) out.Key("graphic_enabled").Bool(true);
  TY_TRY(json::WriteMember(out, "company_id", CompanyID));
  TY_TRY(json::WriteMember(out, "kind", Kind));
  TY_TRY(json::WriteMember(out, "record_id", RecordID));
  TY_TRY(json::WriteMember(out, "version", Version));
  out.Key("values").BeginObject();
  for (const auto& [field, text] : Values) {
    out.Key(field);
    if (text) {
      out.String(*text);
    } else {
      out.Null();
    }
  }
  out.EndObject();
  out.EndObject();
  return {};
}

Result<companyPreferences> companyPreferences::ReadJSON(const nlohmann::json& tree) {
  if (!tree.is_object()) return std::unexpected(invalid());
  companyPreferences out;
  TY_TRY(json::ReadMember(tree, "operation", out.Operation));
  TY_TRY(json::ReadMember(tree, "select_company", out.SelectCompany));
  TY_TRY(json::ReadMember(tree, "graphic_enabled", out.GraphicEnabled));
  TY_TRY(json::ReadMember(tree, "company_id", out.CompanyID));
  TY_TRY(json::ReadMember(tree, "kind", out.Kind));
  TY_TRY(json::ReadMember(tree, "record_id", out.RecordID));
  TY_TRY(json::ReadMember(tree, "version", out.Version));
  TY_TRY(json::ReadMember(tree, "values", out.Values));
  return out;
}

Result<companyPreferences> companyPreferences::FromJSON(std::string_view text) {
  return decodeText<companyPreferences>(text);
}

// Copies the named fields as text. A field the row lacks is left out rather than set to "", and a
// row without values still gives its ID and Version. An ID that cannot be read leaves the default
// in place instead of failing.
qstore::Record projectFields(const tessaly::record::Record& record,
                             std::span<const std::string_view> fields) {
  qstore::Record out{.Version = record.Version};
  if (Result<std::int64_t> id = identityOf(record); id) out.ID = *id;
  if (!record.Values) return out;
  for (std::string_view field : fields) {
    auto found = record.Values->find(std::string(field));
    if (found != record.Values->end()) out.Values[std::string(field)] = found->second.String();
  }
  return out;
}

// ---- The store.

Result<std::string> preferenceStore::read(const Context& ctx, zarerid::Reader& reader,
                                          std::string_view user, std::string_view kind,
                                          std::string_view part, std::string_view code,
                                          std::int64_t id) const {
  TY_ASSIGN_OR_RETURN(const currentUser me, current(auth, ctx, reader, user));
  if (kind == "me") {
    json::Writer out;
    out.BeginObject()
        .Key("supervisor")
        .Bool(me.user.Profile.Supervisor)
        .Key("date_picture")
        .String(me.user.Profile.DatePicture)
        .Key("tutorial")
        .Bool(auth.tutorial)
        .EndObject();
    return std::move(out).Take();
  }
  if (kind == "preferences/personal") return encode(me.personal);
  if (kind == "preferences/company") {
    TY_ASSIGN_OR_RETURN(const companyPreferences found, company(ctx, reader, part, code));
    return encode(found);
  }
  if (kind == "preferences/global") {
    TY_ASSIGN_OR_RETURN(const globalAnswer found, global(calendar, ctx, reader));
    return encode(found);
  }
  if (kind == "preferences/security") {
    if (!me.user.Profile.Supervisor) return std::unexpected(forbidden());
    return securityList(ctx, reader, id);
  }
  if (kind == "maintenance") {
    if (!supervisorOutsideTutorial(auth, me)) return std::unexpected(forbidden());
    // from_chars takes the leading digits and ignores the rest, so "12 lines" gives 12, while an
    // empty, non-numeric or overflowing text falls back to 6. The clamp then turns 3 into 6 and
    // 150 into 99.
    std::int64_t lines = kFewestJobLines;
    const std::string text = qstore::Text(me.personal.Values, "JOB_LINES");
    if (std::from_chars(text.data(), text.data() + text.size(), lines).ec != std::errc{}) {
      lines = kFewestJobLines;
    }
    return std::to_string(std::clamp(lines, kFewestJobLines, kMostJobLines));
  }
  if (kind == "backup/exit-check" || kind == "backup/exit-choice" || kind == "backup/create" ||
      kind == "backup/preferences") {
    return backupAnswer(reader, auth, me, user, kind);
  }
  if (kind == "restore/preferences") return restoreAnswer(reader, auth, me, user);
  return std::unexpected(invalid());
}

Result<std::int64_t> preferenceStore::save(const Context& ctx, zarerid::Writer& writer,
                                           std::string_view user, std::string_view kind,
                                           std::string_view body) const {
  // The reads inside the table saves go through this writer as well, so the versions compared are
  // those the writes will meet. backup/exit-check can be read but not saved, so it ends as
  // invalid.
  TY_ASSIGN_OR_RETURN(const currentUser me, current(auth, ctx, writer, user));
  if (kind == "preferences/personal") return savePersonal(*this, ctx, writer, me, body);
  if (kind == "preferences/company") return saveCompany(*this, ctx, writer, body);
  if (kind == "preferences/global") return saveGlobal(*this, ctx, writer, body);
  if (kind == "preferences/security") return saveSecurity(*this, ctx, writer, me, body);
  if (kind == "backup/exit-choice" || kind == "backup/create" || kind == "backup/preferences") {
    return saveBackup(*this, writer, me, user, kind, body);
  }
  if (kind == "restore/preferences") return saveRestore(*this, writer, me, user, body);
  return std::unexpected(invalid());
}

// Writes the fields to one row: id 0 inserts, any other id updates with version handed to the
// store. The whole map is converted first, so one bad field means nothing of this row is written.
// Returns the record's ID in either case.
Result<std::int64_t> preferenceStore::patch(const Context& ctx, tstore::Writer& writer,
                                            std::string_view table_name, std::int64_t id,
                                            std::int64_t version,
                                            const qstore::Values& fields) const {
  const schema::Table* table = rules->Catalog().Table(table_name);
  if (table == nullptr) return std::unexpected(invalid());
  tessaly::record::ValueMap values;
  for (const auto& [name, text] : fields) {
    const schema::Field* field = table->Field(name);
    if (field == nullptr) return std::unexpected(invalid());
    // The rules bring the text to its canonical form first; a refusal comes back as a validation
    // error under the field's name, so the caller can tell which field it concerns.
    Result<std::optional<std::string>> canonical = qstore::CanonicalFieldValue(*field, text);
    if (!canonical) {
      return std::unexpected(qstore::NewValidationError({{name, canonical.error().message()}}));
    }
    TY_ASSIGN_OR_RETURN(values[name], storedValue(*field, canonical->value_or("")));
  }
  const std::string entity = table->Name;
  if (id != 0) {
    TY_TRY(writer.Update(ctx, entity, {value::NewInteger(id)}, version, values));
    return id;
  }
  TY_ASSIGN_OR_RETURN(const tessaly::record::ID inserted, writer.Insert(ctx, entity, values));
  // The return type can carry a key of one number only, so a key of several parts is an error.
  if (inserted.size() != 1) return std::unexpected(Error(value::ErrKind));
  return inserted.front().Integer();
}

// The lambdas hold their own copies of prefs, so the object passed in may end after this call.
// Read arguments are user, kind, part, code and id by position, answered with one row of one text
// column; write arguments are user, kind and body.
void bindPreferenceStatements(const preferenceStore& prefs, zarerid::Statements& out) {
  out.Reads[std::string(kPreferencesStatement)] =
      [prefs](const Context& ctx, zarerid::Reader& reader,
              const std::vector<value::Value>& args) -> Result<NativeRows> {
    if (args.size() != 5) return std::unexpected(invalid());
    TY_ASSIGN_OR_RETURN(const std::int64_t id, args[4].Integer());
    TY_ASSIGN_OR_RETURN(const std::string answer,
                        prefs.read(ctx, reader, args[0].String(), args[1].String(),
                                   args[2].String(), args[3].String(), id));
    TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(answer));
    return NativeRows{{std::move(text)}};
  };
  out.Writes[std::string(kPreferencesSaveStatement)] =
      [prefs](const Context& ctx, zarerid::Writer& writer,
              const std::vector<value::Value>& args) -> Result<std::int64_t> {
    if (args.size() != 3) return std::unexpected(invalid());
    return prefs.save(ctx, writer, args[0].String(), args[1].String(), args[2].String());
  };
}

// Loads the catalog and the calendar once, at binding. A later change to the calendar in the
// folder is not seen by these statements until they are bound again. A failure of either load
// returns before any statement is added.
Status zareridAuth::bindPreferences(const std::string& folder, zarerid::Statements& out) const {
  TY_ASSIGN_OR_RETURN(schema::Catalog catalog, schema::Load());
  TY_ASSIGN_OR_RETURN(calendar::Config slots, zareridCalendarConfig(folder));
  bindPreferenceStatements({.auth = *this,
                            .rules = std::make_shared<const qstore::Store>(std::move(catalog)),
                            .calendar = std::move(slots)},
                           out);
  return {};
}

}  // namespace quillstone::tessalyqs
