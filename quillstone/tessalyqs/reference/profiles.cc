/*
 * Turns a user's SYSTEM row into the order-entry profile, the workspace roles and the catalog
 * settings, and declares the storage of that table. The order-entry and catalog readers look rows
 * up by user name through queryUser and eachRow, and refuse a second match instead of picking one.
 * Each then hashes the user, the row's number and version and the values it used, so a caller can
 * tell from the digest that its input moved. profileFromValues reads no store: it works on values
 * the caller has already fetched.
 */
#include "quillstone/tessalyqs/reference/profiles.h"

#include <optional>
#include <utility>
#include <vector>

#include "quillstone/orders/header.h"
#include "quillstone/store/preferences.h"
#include "quillstone/store/security.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/entry/picture/picture.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using Row = std::vector<value::Value>;

// Hands every row to `each` until it fails, and closes the rows on every
// way out; the first error wins.
tessaly::Status eachRow(tessaly::store::Rows& rows,
                        const std::function<tessaly::Status(const Row&)>& each) {
  // The status starts as success, so an empty result runs no callback and goes straight to the
  // checks below.
  tessaly::Status status;
  while (status && rows.Next()) status = each(rows.Values());
  // Next gives false at the end and on a failure alike; Err tells them apart. It is asked only if
  // no callback failed, so that the callback's error is not overwritten.
  if (status) status = rows.Err();
  // Kept in its own variable: a failed close is reported only when the reading itself went well.
  tessaly::Status closed = rows.Close();
  if (!status) return status;
  return closed;
}

// The rows of a statement run with the user name as its one argument.
tessaly::Result<std::unique_ptr<tessaly::store::Rows>> queryUser(const tessaly::Context& ctx,
                                                                 tessaly::store::Reader& reader,
                                                                 std::string_view statement,
                                                                 std::string_view user) {
  // A name that cannot become a text value fails here, before the statement is run.
  TY_ASSIGN_OR_RETURN(value::Value name, value::NewText(user));
  return reader.Query(ctx, statement, {std::move(name)});
}

// Hashes the text written so far, so the caller must have closed its arrays and objects first.
std::string digest(const tessaly::json::Writer& out) { return tessaly::Sha256Hex(out.text()); }

// The owner must come in empty, since a value already there makes the first row look like a second
// match. It stays empty when no row matches, which the caller takes as no profile and not as an
// error.
tessaly::Status readOwner(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                          std::string_view user, std::optional<value::Value>& owner) {
  TY_ASSIGN_OR_RETURN(auto rows, queryUser(ctx, reader, kProfileOwnerStatement, user));
  return eachRow(*rows, [&](const Row& row) -> tessaly::Status {
    // Checked before front() is used, which has no meaning on a row without columns.
    if (row.size() != 1) {
      return std::unexpected(tessaly::Error::New("Order profile identity projection is invalid"));
    }
    if (owner) {
      return std::unexpected(
          tessaly::Error::New("multiple preferences profiles match the signed-in user"));
    }
    owner = row.front();
    return {};
  });
}

// The files are visited in this order, and so the roles come out in it; a caller that compares
// role lists sees a reordering as a change.
constexpr std::string_view kRoleFiles[] = {
    "ORDERS", "CATALOG",  "PERSON",   "SOURCES",  "CUSTOMER", "SCHEDULE", "REGISTER", "ZIP",
    "ROUTES", "CONTRACT", "OR_LINES", "TE_LINES", "CO_LINES", "NOTES001", "NOTES008", "NOTES011"};

}  // namespace

const value::Value& OrderEntryProfile::Value(std::string_view field) const {
  // A static, because the function returns a reference and needs something that outlives the call
  // when the field is absent. Looking up with find leaves values_ untouched.
  static const value::Value kNull = value::Null(value::Text);
  const auto found = values_.find(field);
  return found == values_.end() ? kNull : found->second;
}

std::string OrderEntryProfile::Text(std::string_view field) const {
  // Null and a value without a catalog text both end as the empty text, so callers cannot tell
  // them from an empty field here.
  return catalogString(Value(field)).value_or("");
}

// The character picture wins over the upper-case one. PHONE, for example, gives "@K (999)999-9999"
// for a configured U.S. profile and "@K!" for a user without a row.
std::string OrderEntryProfile::Picture(std::string_view field) const {
  const std::string country = Text("COUNTRY");
  std::string picture = orders::HeaderCharacterPicture(field, configured(), country);
  if (!picture.empty()) return picture;
  if (orders::HeaderUppercase(field, configured(), country)) return "@K!";
  return "";
}

std::string OrderEntryProfile::InitialPhone() const {
  return orders::PhoneDefault(configured(), Text("COUNTRY"), Text("AREA_CODE"));
}

// Without a row the country is the empty text, which gives "@D".
std::string OrderEntryProfile::DatePicture() const { return orders::DatePicture(Text("COUNTRY")); }

tessaly::Result<bool> OrderEntryProfile::HeaderWhen(const tessaly::record::Draft* draft,
                                                    std::string_view mode,
                                                    const tessaly::entry::Eval& eval) const {
  // Null is tested first, as the other two conditions read the draft.
  if (draft == nullptr || (draft->Entity != "ORDERS" && draft->Entity != "CONTRACT")) {
    return std::unexpected(tessaly::Error::New("Order header context requires an Order draft"));
  }
  // Three cases: no row leaves this true, a row with a null flag makes it false, and a row with a
  // flag takes its value. A flag that is not a boolean fails the call whatever field was asked
  // about, because it is read before the field is looked at.
  bool use_po = true;
  if (configured()) {
    const value::Value& flag = Value("USE_PO");
    use_po = false;
    if (!flag.IsNull()) {
      TY_ASSIGN_OR_RETURN(use_po, flag.Bool());
    }
  }
  const std::string postal = orders::PostalPicture(Text("COUNTRY"));
  // A draft without values, a field not in it and a null value all read as the empty text, so a
  // fresh draft needs no special case.
  const auto draftText = [&](std::string_view field) {
    if (!draft->Values) return std::string();
    const auto found = draft->Values->find(std::string(field));
    return found == draft->Values->end() ? std::string()
                                         : catalogString(found->second).value_or("");
  };
  const bool backward = eval.Direction == tessaly::entry::Direction::Reverse;
  const bool postal_empty = tessaly::entry::picture::Empty(draftText("ZIP"), postal);
  const std::string& field = eval.Field;
  // Contracts settle these four fields here; their other fields fall through to the rules of
  // orders. Going forward with no ZIP, CITY is false; going backward, or once ZIP holds 10001, it
  // is true.
  if (draft->Entity == "CONTRACT") {
    if (field == "PO_NO") return use_po;
    if (field == "CONFIRMED") return false;
    if (field == "CITY" || field == "STATE") return backward || !postal_empty;
  }
  // The mode counts only as "edit" or not. City is the draft's own text while DefaultCity is the
  // profile's, so the two can be compared.
  return orders::HeaderWhen(field, orders::HeaderAvailability{
                                       .Editing = mode == "edit",
                                       .Backward = backward,
                                       .UsePO = use_po,
                                       .PostalEmpty = postal_empty,
                                       .BillingPostalEmpty = tessaly::entry::picture::Empty(
                                           draftText("BILL_ZIP"), postal),
                                       .PO = draftText("PO_NO"),
                                       .City = draftText("CITY"),
                                       .DefaultCity = Text("CITY"),
                                       .Source = draftText("SOURCE"),
                                       .Agent = draftText("AGENT"),
                                   });
}

tessaly::Result<OrderEntryProfile> ReadOrderEntryProfile(
    const tessaly::Context& ctx, tessaly::store::Reader& reader,
    const tessaly::auth::Principal& principal) {
  OrderEntryProfile profile;
  // Without a user no statement is run, but the digest below is still made, over ["",0,0,{}].
  if (!principal.user_id.empty()) {
    std::optional<value::Value> owner;
    TY_TRY(readOwner(ctx, reader, principal.user_id, owner));
    if (owner) {
      TY_ASSIGN_OR_RETURN(const tessaly::record::Record row,
                          reader.Get(ctx, "SYSTEM", tessaly::record::ID{*owner}));
      // The owner statement returns live rows only, so a deleted row here was deleted between that
      // query and this read.
      if (row.DeletedAt) {
        return std::unexpected(
            tessaly::Error::New("Order preferences changed during profile load"));
      }
      // From here on configured() is true, as it tests for a non-zero ID.
      TY_ASSIGN_OR_RETURN(profile.ID, owner->Integer());
      profile.Version = row.Version;
      // A record without values counts as an empty map, so the loop fails on its first field.
      const tessaly::record::ValueMap stored = row.Values.value_or(tessaly::record::ValueMap{});
      for (const std::string_view field : kOrderProfileFields) {
        const auto found = stored.find(std::string(field));
        // A field that is present but null passes and is copied as null; only an absent one is
        // refused.
        if (found == stored.end()) {
          return std::unexpected(tessaly::Errorf("Order profile field {} is missing", field));
        }
        profile.values_.emplace(std::string(field), found->second);
      }
    }
  }
  tessaly::json::Writer out;
  out.BeginArray().String(principal.user_id).Int(profile.ID).Int(profile.Version).BeginObject();
  // The map iterates by ascending name, so the digest does not depend on the order of
  // kOrderProfileFields.
  for (const auto& [name, typed] : profile.values_) {
    out.Key(name);
    TY_TRY(typed.WriteJSON(out));
  }
  out.EndObject().EndArray();
  profile.Context = digest(out);
  return profile;
}

tessaly::Result<std::string> ReadUserDatePicture(const tessaly::Context& ctx,
                                                 tessaly::store::Reader& reader,
                                                 const tessaly::auth::Principal& principal) {
  // Goes through the whole profile, so an ambiguous user or an absent profile field fails this
  // call too, although only COUNTRY decides the picture.
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, principal));
  return profile.DatePicture();
}

tessaly::Result<WorkspaceProfile> profileFromValues(std::int64_t id, std::string_view user,
                                                    std::string_view country,
                                                    const store::Values& values, bool tutorial) {
  WorkspaceProfile profile;
  // Must be set before granted is called, which reads it from the profile.
  profile.Supervisor = store::SupervisorProfile(values, tutorial);
  profile.DatePicture = orders::DatePicture(country);
  profile.Principal.user_id = std::string(user);

  const auto granted = [&](std::string_view flag) {
    // The flag must read exactly "true"; a supervisor passes whatever the flag says.
    return profile.Supervisor || store::Text(values, flag) == "true";
  };
  const store::SecurityAccess access{
      .ProfileID = id, .Version = 0, .Supervisor = profile.Supervisor, .Values = values};
  std::vector<std::string>& roles = profile.Principal.roles;
  for (const std::string_view file : kRoleFiles) {
    // One flag can open several files: with CATALOG granted, a clerk also gets ZIP, ROUTES,
    // CONTRACT, CO_LINES and NOTES011.
    if (!access.CheckFile(file)) continue;
    const std::string suffix = ":" + std::string(file);
    // Whoever may run a file's reports may save their files as well.
    for (const char* action : {"view", "add", "edit", "report", "export"}) {
      roles.push_back(action + suffix);
    }
    // Two separate flags, so a user may delete a file's records without being able to restore
    // them.
    if (granted("DEL_REC")) roles.push_back("delete" + suffix);
    if (granted("DEL_INV")) roles.push_back("restore" + suffix);
    if (file == "ORDERS") roles.push_back("command:ORDERS");
  }
  // Given to everyone, even a user without a row or an open file.
  roles.push_back("qs:profile");
  for (const char* report : {"RUN_DAILY", "RUN_PERI"}) {
    if (granted(report)) roles.push_back(std::string("qs:") + report);
  }
  return profile;
}

tessaly::Result<CatalogSettingsReader> CatalogProfileReader(catalog::Options configured) {
  // Filled in before Check, so the options checked are the ones the reader uses.
  if (configured.Currency.empty()) configured.Currency = "$";
  TY_TRY(configured.Check());
  return CatalogSettingsReader(
      [configured](const tessaly::Context& ctx, const tessaly::auth::Principal& principal,
                   tessaly::store::Reader& reader) -> tessaly::Result<CatalogSettings> {
        std::int64_t id = 0;
        std::int64_t version = 0;
        // Absent and empty are kept apart: a null country leaves the configured currency, while an
        // empty one gives "$" even if another is configured.
        std::optional<std::string> country;
        if (!principal.user_id.empty()) {
          TY_ASSIGN_OR_RETURN(auto rows,
                              queryUser(ctx, reader, kCatalogProfileStatement, principal.user_id));
          bool seen = false;
          TY_TRY(eachRow(*rows, [&](const Row& row) -> tessaly::Status {
            // Tested before the width, so a second row is reported as ambiguous whatever its
            // shape.
            if (seen) {
              return std::unexpected(tessaly::Error::New(
                  "Catalog preferences: ambiguous profile for the signed-in user"));
            }
            seen = true;
            if (row.size() != 3) {
              return std::unexpected(
                  tessaly::Error::New("Catalog preferences: invalid profile projection"));
            }
            TY_ASSIGN_OR_RETURN(id, row[0].Integer());
            TY_ASSIGN_OR_RETURN(version, row[1].Integer());
            if (!row[2].IsNull()) {
              TY_ASSIGN_OR_RETURN(country, row[2].Text());
            }
            return {};
          }));
        }
        // The configured currency is part of the digest because it can decide the result. Without
        // a user the text is ["",0,0,null,"$"] for the default options.
        tessaly::json::Writer out;
        out.BeginArray().String(principal.user_id).Int(id).Int(version);
        if (country) {
          out.String(*country);
        } else {
          out.Null();
        }
        out.String(configured.Currency).EndArray();
        return CatalogSettings{
            .Options = {.Inventory = configured.Inventory,
                        .Currency = store::CountryCurrency(country, configured.Currency)},
            .Context = digest(out),
        };
      });
}

tessaly::Result<conversion::TableConversion> SystemConversion(std::int64_t version) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::LoadRuntime());
  const schema::Table* system = catalog.Table("SYSTEM");
  if (system == nullptr) return std::unexpected(tessaly::Error::New("SYSTEM structure is missing"));
  // The table name must match the one in the statement below, which is plain SQL text.
  tessaly::dict::Entity entity = conversion::compositionStorageEntity(*system, "qs_ty_system");
  for (tessaly::dict::Field& field : entity.fields) {
    if (field.name == "USER_NAME") field.width = 64;
  }
  // Two rows are enough for readOwner to see that a name is ambiguous. SQLite's lower() folds
  // ASCII letters only, so "JOSÉ" is found by "JOSÉ" but not by "josé".
  tessaly::store::Statement owner{
      .Name = std::string(kProfileOwnerStatement),
      .SQL = {{std::string(conversion::Driver),
               "SELECT id FROM qs_ty_system WHERE deleted_at IS NULL AND "
               "lower(trim(USER_NAME))=lower(trim(?)) ORDER BY id LIMIT 2"}},
      .Results = {{.Type = value::Integer}},
  };
  return conversion::tableConversion(*system, std::move(entity), version, {}, {std::move(owner)},
                                     {});
}

}  // namespace quillstone::tessalyqs
