// The rules over the users, rights and preferences of a workspace: which
// legacy files a user's Security profile (the user's row of SYSTEM) may
// open, what a valid user name is, which COMPLOGO fields make up the
// company header and footer, which currency a country uses, whether a
// change of the numbering ranges (COUNTERS) is acceptable, and how a change
// of personal preferences is checked and brought into canonical form.
//
// Pure functions over values the caller has read; any thread may call them.
#ifndef QUILLSTONE_STORE_PREFERENCES_H_
#define QUILLSTONE_STORE_PREFERENCES_H_

#include <cstdint>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "quillstone/store/store.h"
#include "tessaly/base/context.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// The signed-in user's Security profile.
struct SecurityAccess {
  std::int64_t ProfileID = 0;  // the SYSTEM record number; 0 without a row
  std::int64_t Version = 0;
  bool Supervisor = false;
  store::Values Values{};

  // Whether the profile may open the legacy file `file` (compared
  // exactly): nothing, or an error wrapping ErrForbidden. Line and notes
  // files count as their parent file; SYSTEM is a supervisor's; ORDERS,
  // PERSON, CATALOG, SOURCES, CUSTOMER, REGISTER and SCHEDULE need the
  // profile's field of that name to be "true"; other files are open to
  // every profile.
  Status CheckFile(std::string_view file) const;
};

// The user name trimmed of surrounding white space: 1 to 64 characters
// without NUL, CR, LF or tab, else "Enter a user name of 1–64 characters".
Result<std::string> SecurityUserName(std::string_view text);

// The COMPLOGO fields of the "header" or the "footer" preferences; nothing
// for any other kind.
std::vector<std::string> companyPreferenceFields(std::string_view kind);

// The currency symbol of a country: the fallback without a country, "£"
// for U.K. (trimmed, any case), "$" for every other text.
std::string CountryCurrency(const std::optional<std::string>& country, std::string_view fallback);

// One numbering range of COUNTERS. JSON members in brackets.
struct GlobalCounter {
  std::string Name{};        // "name"
  std::int64_t ID = 0;       // "id": the record number, 0 without a row yet
  std::int64_t Version = 0;  // "version"
  std::int64_t Minimum = 0;  // "minimum"
  std::int64_t Maximum = 0;  // "maximum"
  std::int64_t Next = 0;     // "next": the next number to be given
  bool Hex = false;          // "hex": numbers written in hexadecimal

  friend bool operator==(const GlobalCounter&, const GlobalCounter&) = default;
  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<GlobalCounter> ReadJSON(const nlohmann::json& tree);
};

// A requested change of one range: "name", "minimum", "maximum", "next".
struct GlobalCounterPatch {
  std::string Name{};
  std::int64_t Minimum = 0;
  std::int64_t Maximum = 0;
  std::int64_t Next = 0;

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<GlobalCounterPatch> ReadJSON(const nlohmann::json& tree);
};

// A request to change the global preferences, "context" and "counters";
// its context is the caller's to check.
struct GlobalPreferencesSave {
  std::string Context{};
  std::vector<GlobalCounterPatch> Counters{};

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<GlobalPreferencesSave> ReadJSON(const nlohmann::json& tree);
};

// The global preferences as read: "counters", "numbering_mode", "context".
struct GlobalPreferences {
  std::vector<GlobalCounter> Counters{};
  std::string NumberingMode{};
  std::string Context{};  // the fingerprint a change request sends back

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<GlobalPreferences> ReadJSON(const nlohmann::json& tree);

  // The current counters by name when every patch of `save` is acceptable.
  // An unknown or repeated counter is ErrInvalid; out-of-range values are a
  // ValidationError keyed by the counter's name, "/" and MIN, MAX or NEXT.
  Result<std::map<std::string, GlobalCounter>> ValidateCounters(
      const GlobalPreferencesSave& save) const;
};

// A user's personal preferences, the user's SYSTEM row: "profile_id",
// "version", "user_name", "values".
struct PersonalPreferences {
  std::int64_t ProfileID = 0;
  std::int64_t Version = 0;
  std::string UserName{};
  store::Values Values{};

  Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<PersonalPreferences> ReadJSON(const nlohmann::json& tree);
};

// The canonical text of one personal preference, or no value when an
// absent value clears the field. A field outside the 22 personal
// preferences is ErrInvalid; a refused value is that field's message, or
// the refusal of the field's canonical form.
Result<std::optional<std::string>> PersonalPreferenceValue(const Store& store,
                                                           std::string_view field,
                                                           const std::optional<std::string>& text);

// The values to write for the requested personal preferences: each field in
// canonical form, tax rates rounded to two places, and no postal code
// without a city. A field unknown is ErrInvalid; every other problem is
// gathered into one ValidationError keyed by field. The profile's record
// number, version and user name are the caller's to match.
Result<Values> PersonalPatch(const Store& store, const tessaly::Context& ctx,
                             const PersonalPreferences& current,
                             const PersonalPreferences& requested);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_PREFERENCES_H_
