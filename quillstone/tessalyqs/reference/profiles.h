// The signed-in user's row of the legacy users table SYSTEM, read in the
// shapes the product consumes: the order-entry profile that hooks read
// their defaults and pictures from, the workspace profile with the user's
// roles, and the catalog settings with the unit-price currency.
//
// Nothing is cached: each call reads the row again in the caller's reader,
// so a change of the preferences is seen by the next hook that asks. The
// functions hold no state; any thread may call them with its own reader.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_PROFILES_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_PROFILES_H_

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "quillstone/catalog/catalog.h"
#include "quillstone/conversion/conversion.h"
#include "quillstone/store/record.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/entry/model.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

// The statement that finds a user's live SYSTEM rows: the user name as its
// one argument, one integer column (the record number), at most two rows.
inline constexpr std::string_view kProfileOwnerStatement = "qs.order.profile_owner";
// The same rows with their record number, version and COUNTRY.
inline constexpr std::string_view kCatalogProfileStatement = "qs.catalog.profile";

// The SYSTEM fields an order-entry profile copies, in this order.
inline constexpr std::array<std::string_view, 12> kOrderProfileFields = {
    "CITY",   "STATE",     "ZIP",     "SALUTATION", "AREA_CODE",  "DEF_COMP",
    "USE_PO", "HIDE_VOID", "COUNTRY", "TEST_DATE",  "CLASSIC_SC", "JOB_LINES"};

// The signed-in user's order-entry profile. A non-zero ID means the user
// has a configured profile.
class OrderEntryProfile {
 public:
  std::int64_t ID = 0;       // the SYSTEM record number; 0 without a row
  std::int64_t Version = 0;  // 0 without a row
  // Lower-case hexadecimal SHA-256 of the JSON array [user, ID, Version,
  // the values by ascending field name]: it changes whenever any of them
  // does.
  std::string Context{};

  // The value of one of the profile fields; a null text for a field not
  // present.
  const tessaly::value::Value& Value(std::string_view field) const;
  // The canonical text of a field's value; empty for null.
  std::string Text(std::string_view field) const;

  // The order header's PICTURE of the field for this profile's country:
  // its character picture, else "@K!" for a field entered in upper case,
  // else empty.
  std::string Picture(std::string_view field) const;
  // The initial text of a new order's phone field.
  std::string InitialPhone() const;
  // The picture the user reads dates in, by the profile's country ("@E"
  // day first, else "@D"): the one the shell shows the user's dates in.
  std::string DatePicture() const;

  // The WHEN of an order or contract header field; `mode` is "edit" for a
  // draft of a stored record, "add" otherwise. Without a row the PO number
  // is entered; with one USE_PO decides, null meaning no. A contract never
  // enters CONFIRMED, and CITY and STATE only backwards or after a ZIP.
  tessaly::Result<bool> HeaderWhen(const tessaly::record::Draft* draft, std::string_view mode,
                                   const tessaly::entry::Eval& eval) const;

 private:
  friend tessaly::Result<OrderEntryProfile> ReadOrderEntryProfile(
      const tessaly::Context& ctx, tessaly::store::Reader& reader,
      const tessaly::auth::Principal& principal);

  bool configured() const { return ID != 0; }

  std::map<std::string, tessaly::value::Value, std::less<>> values_;
};

// Reads the profile of the principal's user: none without a user or a
// row; more than one row fails with "multiple preferences profiles match
// the signed-in user". Store errors are returned unchanged.
tessaly::Result<OrderEntryProfile> ReadOrderEntryProfile(const tessaly::Context& ctx,
                                                         tessaly::store::Reader& reader,
                                                         const tessaly::auth::Principal& principal);

// The date picture of the principal's user (DatePicture of the user's
// profile), for the dates a text or a document shows that user.
tessaly::Result<std::string> ReadUserDatePicture(const tessaly::Context& ctx,
                                                 tessaly::store::Reader& reader,
                                                 const tessaly::auth::Principal& principal);

// The user as the workspace knows it.
struct WorkspaceProfile {
  tessaly::auth::Principal Principal{};
  std::string DatePicture{};  // "@E" (day before month) or "@D"
  bool Supervisor = false;
};

// The workspace profile of a SYSTEM row (`id` 0 when the user has none):
// for each file the Security profile opens, the roles "view", "add",
// "edit", "report" and, where granted, "delete" and "restore" joined to the
// file name by ":", "command:ORDERS" with ORDERS; then "qs:profile" and the
// granted report roles "qs:RUN_DAILY" and "qs:RUN_PERI". Never fails.
tessaly::Result<WorkspaceProfile> profileFromValues(std::int64_t id, std::string_view user,
                                                    std::string_view country,
                                                    const store::Values& values, bool tutorial);

// The catalog options of the signed-in user and a digest of what they were
// made from.
struct CatalogSettings {
  catalog::Options Options{};
  std::string Context{};
};

using CatalogSettingsReader = std::function<tessaly::Result<CatalogSettings>(
    const tessaly::Context&, const tessaly::auth::Principal&, tessaly::store::Reader&)>;

// The reader of catalog settings for the configured options: the inventory
// option as configured, the currency of the user's COUNTRY, or the
// configured currency ("$" when empty) when the user has no country. The
// options are checked here.
tessaly::Result<CatalogSettingsReader> CatalogProfileReader(catalog::Options configured);

// The storage of the SYSTEM table with its entity (USER_NAME 64 characters
// wide whatever the legacy table says) and the statement that finds a
// user's rows: live rows whose USER_NAME equals the argument, both trimmed
// and compared with ASCII letters in one case.
tessaly::Result<conversion::TableConversion> SystemConversion(std::int64_t version);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_PROFILES_H_
