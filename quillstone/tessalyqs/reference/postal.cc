/*
 * Declares the postal code entity for entry and supplies the behaviour behind it. declarePostal
 * shapes the entity's labels, pictures, search and form, then registers a postalFile that owns the
 * table definition. That object fills new drafts from the table first and the user's profile
 * second, so the profile wins where both give a value. The company field is tied to it by a
 * handler name, which leads to the When check on entry, while BeforeWrite applies the company rule
 * again on writing.
 */
#include "quillstone/tessalyqs/reference/postal.h"

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/reference/company.h"
#include "quillstone/tessalyqs/reference/postal_labels.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/layout/layout.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Result;
using tessaly::Status;

// The declaration binds the company field to this name and EntryHandlers reports the same one, so
// both must go on using this constant.
constexpr std::string_view kCompanyHandler = "postal-company";
constexpr std::string_view kForm = "postal";

// The entry fields in entry order, with their pictures; an empty picture
// leaves the field's own.
constexpr std::array<std::pair<std::string_view, std::string_view>, 9> kEntryFields = {{
    {"ZIP", "@K!"},
    {"CITY", "@K!"},
    {"STATE", "@K!"},
    {"DISTRICT", "@K!"},
    {"TAX1", "99.9999"},
    {"TAX2", "99.9999"},
    {"TAXOVERTAX", ""},
    {"ROUTE", "@K!"},
    {"COMPANY_ID", "@K!"},
}};

// The profile rates that a new postal code starts from, in this order.
constexpr std::array<std::pair<std::string_view, std::string_view>, 2> kProfileRates = {{
    {"TAX1", "TAX_RATE"},
    {"TAX2", "TAX_RATE2"},
}};

// ZIP is answered before the label table is searched. A field found in neither gives an empty
// view, which declarePostal then stores as the label.
std::string_view labelOf(std::string_view field) {
  if (field == "ZIP") return "Postal code";
  for (const auto& [name, label] : postalDefinitionLabels) {
    if (name == field) return label;
  }
  return {};
}

}  // namespace

postalFile::postalFile(schema::Table source) : source_(std::move(source)) {}

Status declarePostal(dict::Entity& entity, app::Custom& application) {
  // The lookup comes before any assignment, so a failure leaves both the entity and the
  // application as they were.
  TY_ASSIGN_OR_RETURN(schema::Table table, runtimeTable("ZIP", "missing ZIP"));
  entity.label = "Postal codes";
  entity.exposure = "crud";
  entity.list = table.Form().Columns;
  entity.get_keys = {dict::SearchGET{.key = "by_zip", .title = "Postal code", .picture = "@K!"}};
  dict::Region location{.title = "Location"};
  // The outer loop runs over the entry list, so the form's rows follow that order and not the
  // order of entity.fields. A listed name that the entity lacks adds no row.
  for (const auto& [name, picture] : kEntryFields) {
    for (dict::Field& field : entity.fields) {
      if (field.name != name) continue;
      field.label = std::string(labelOf(name));
      if (!picture.empty()) field.picture = std::string(picture);
      if (name == kCompanyField) field.entry = dict::EntryBinding{.when = std::string(kCompanyHandler)};
      location.rows.push_back({field.name});
    }
  }
  entity.forms = {dict::Form{
      .name = std::string(kForm),
      .title = "Zip Definition",
      .screens = {dict::Screen{.title = "Postal codes", .regions = {std::move(location)}}}}};
  // The table is moved away here, so this must stay after table.Form() is read for the list
  // columns.
  application.Entities[entity.name] = std::make_shared<const postalFile>(std::move(table));
  return {};
}

std::vector<std::string> postalFile::EntryHandlers() const {
  return {std::string(kCompanyHandler)};
}

Status postalFile::Defaults(const Context& ctx, const app::Session& session,
                            tessaly::store::Reader& reader, tessaly::record::Draft& draft) const {
  // The instant and offset are constants, so the current time plays no part in the call.
  const store::Values defaults = store::RecordDefaultsAt(tessaly::Instant{},
                                                         std::chrono::seconds{0}, source_);
  if (!draft.Values) draft.Values.emplace();
  // Each table field is assigned, even one without a default, which goes to catalogTyped as
  // nullopt. Values already in the draft under those names are overwritten.
  for (const schema::Field& field : source_.Fields) {
    auto found = defaults.find(field.Name);
    const std::optional<std::string> text =
        found == defaults.end() ? std::nullopt : found->second;
    TY_ASSIGN_OR_RETURN((*draft.Values)[field.Name], catalogTyped(field, text));
  }
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, session.Principal));
  // This must follow the loop above, which would otherwise put the table's own default back.
  if (!companyNumbered(profile.Text("DEF_COMP")) && source_.Field(kCompanyField) != nullptr) {
    TY_ASSIGN_OR_RETURN((*draft.Values)[std::string(kCompanyField)], value::NewText(""));
  }
  // With no profile record to read, the draft keeps the table's rates.
  if (profile.ID == 0) return {};
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record row,
                      reader.Get(ctx, "SYSTEM", {value::NewInteger(profile.ID)}));
  // A null or absent rate leaves the table default in place, but zero is a value and replaces it.
  // With TAX_RATE 7.25 and TAX_RATE2 null, TAX1 takes 7.25, put into canonical form for its own
  // field, and TAX2 keeps its default.
  for (const auto& [rate, preference] : kProfileRates) {
    const schema::Field* field = source_.Field(rate);
    if (field == nullptr || !row.Values) continue;
    auto held = row.Values->find(std::string(preference));
    if (held == row.Values->end() || held->second.IsNull()) continue;
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> canonical,
                        store::CanonicalFieldValue(*field, catalogString(held->second)));
    TY_ASSIGN_OR_RETURN((*draft.Values)[field->Name], catalogTyped(*field, canonical));
  }
  return {};
}

Result<bool> postalFile::When(const Context& ctx, const app::Session& session,
                              tessaly::record::Draft&, const entry::Eval& eval) const {
  if (eval.Field != kCompanyField) return true;
  return companyActive(ctx, session.Tables.get(), session.Principal);
}

Result<std::optional<app::Replacement>> postalFile::BeforeWrite(const Context& ctx,
                                                                tessaly::work::Unit& unit,
                                                                tessaly::record::Draft& draft) const {
  // An error from protectCompany ends the write here; otherwise nullopt goes back, as this hook
  // supplies no replacement.
  TY_TRY(protectCompany(ctx, unit, draft));
  return std::nullopt;
}

Result<nlohmann::json> postalFile::Layout(const Context& ctx, const app::Session& session,
                                          std::string_view entity, std::string_view form) const {
  // Any other entity or form gets a null JSON value and not an error, before the geometry is
  // loaded.
  if (entity != "ZIP" || form != kForm) return nlohmann::json();
  TY_ASSIGN_OR_RETURN(tessaly::layout::Form geometry, referenceLayout("postal.json"));
  return companyLayout(ctx, session, std::move(geometry));
}

}  // namespace quillstone::tessalyqs
