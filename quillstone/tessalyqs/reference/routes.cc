/*
 * Derives what the application knows of the ROUTES table from the legacy structure in source_:
 * Entity() builds the dictionary entry, and Conversion() starts from a fresh copy of it. As a
 * field is left, Valid takes its value through the legacy text form and back, so the patch holds
 * what the legacy field can store. BeforeWrite checks the whole draft against the same structure,
 * so a value that never passed through Valid is checked too. Errors of the helpers pass up through
 * the TY_ macros, which leave the method at once.
 */
#include "quillstone/tessalyqs/reference/routes.h"

#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/base/unicode.h"
#include "tessaly/layout/layout.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// The same name binds the fields' entry handler, names the form and is what Layout answers to, so
// changing it changes all three together.
constexpr std::string_view kHandler = "routes";
constexpr std::string_view kRouteField = "SCHEDULER";
constexpr std::string_view kRouteLabel = "Crew / route";

struct routeDay {
  std::string_view Code;
  std::string_view Name;
};
// Each Code must equal the part of a field name before its underscore: dayLabel looks it up and
// Entity builds the rows from it. The order here is the order of the form's rows.
constexpr std::array<routeDay, 7> routeDays = {{{"MON", "Monday"},
                                                {"TUE", "Tuesday"},
                                                {"WED", "Wednesday"},
                                                {"THU", "Thursday"},
                                                {"FRI", "Friday"},
                                                {"SAT", "Saturday"},
                                                {"SUN", "Sunday"}}};

// "Monday start" for MON_START: the day's name and the rest of the field's
// name in lower case.
std::string dayLabel(std::string_view field) {
  const std::size_t cut = field.find('_');
  const std::string_view day = field.substr(0, cut);
  for (const routeDay& known : routeDays) {
    if (known.Code != day) continue;
    // The npos case is kept apart because cut + 1 would wrap to 0 and give the whole name again as
    // the rest.
    const std::string_view rest = cut == std::string_view::npos ? "" : field.substr(cut + 1);
    return fmt::format("{} {}", known.Name, tessaly::unicode::ToLower(rest));
  }
  // A name with no known day in front becomes its own label.
  return std::string(field);
}

}  // namespace

RoutesBehavior::RoutesBehavior(schema::Table source) : source_(std::move(source)) {}

Result<std::shared_ptr<const RoutesBehavior>> NewRoutes() {
  TY_ASSIGN_OR_RETURN(schema::Table table, runtimeTable("ROUTES", "Routes structure is missing"));
  return std::make_shared<const RoutesBehavior>(std::move(table));
}

dict::Entity RoutesBehavior::Entity() const {
  dict::Entity entity = conversion::compositionStorageEntity(source_, source_.Name);
  entity.exposure = "crud";
  entity.label = "Crews & routes";
  entity.list = {std::string(kRouteField), "MON_START", "MON_END"};
  for (dict::Field& field : entity.fields) {
    // The id would otherwise fall through to the hour settings below and be bound to the handler.
    if (field.name == "id") continue;
    field.entry = dict::EntryBinding{.valid = std::string(kHandler)};
    if (field.name == kRouteField) {
      field.label = std::string(kRouteLabel);
      field.picture = "@K!";
      continue;
    }
    field.label = dayLabel(field.name);
    field.picture = "@Z 99.99";
    // Two decimals may be typed although the field keeps one; Valid rounds them, so 8.25 becomes
    // 8.3.
    field.input_scale = 2;
  }
  dict::Region week{.title = "Weekly availability"};
  for (const routeDay& day : routeDays) {
    week.rows.push_back({fmt::format("{}_START", day.Code), fmt::format("{}_END", day.Code)});
  }
  entity.forms = {dict::Form{
      .name = std::string(kHandler),
      .title = "Routes Definition",
      .screens = {dict::Screen{
          .title = "Crews & routes",
          .regions = {dict::Region{.title = std::string(kRouteLabel),
                                   .rows = {{std::string(kRouteField)}}},
                      std::move(week)}}}}};
  // The GET below refers to this key by name, so both must change together.
  entity.search_keys = {dict::SearchKey{.name = "by_SCHEDULER",
                                        .parts = {{.field = std::string(kRouteField)}},
                                        .nulls = "last",
                                        .tie_breaker = {"id"}}};
  entity.get_keys = {dict::SearchGET{
      .key = "by_SCHEDULER", .title = std::string(kRouteLabel), .picture = "@K!"}};
  return entity;
}

Result<conversion::TableConversion> RoutesBehavior::Conversion(std::int64_t version) const {
  dict::Entity entity = Entity();
  entity.table = "qs_ty_routes";
  // Works on this method's own copy, and before the move below; what Entity() returns keeps its
  // plain keys.
  searchUpperKeys(entity);
  const auto normalizers = searchUpperNormalizers();
  return conversion::tableConversion(source_, std::move(entity), version, normalizers, {},
                                     {.preserveTextNulls = true});
}

std::vector<std::string> RoutesBehavior::EntryHandlers() const { return {std::string(kHandler)}; }

Status RoutesBehavior::Defaults(const Context&, const app::Session&, tessaly::store::Reader&,
                                tessaly::record::Draft& draft) const {
  return fillBlankValues(source_, draft);
}

Result<entry::Result> RoutesBehavior::Valid(const Context&, const app::Session&,
                                            tessaly::store::Reader*, tessaly::record::Draft& draft,
                                            const entry::Eval& eval) const {
  // A field the structure lacks is an error of the call, unlike a value that does not fit, which
  // is a refusal with a message for the user.
  const schema::Field* legacy = source_.Field(eval.Field);
  if (legacy == nullptr) {
    return std::unexpected(Error::New(fmt::format("unknown Routes field {}", eval.Field)));
  }
  const value::Value* held = draftValue(draft, eval.Field);
  value::Value typed = held != nullptr ? *held : value::Null(legacyKind(*legacy));
  // Rounding comes before the width check, so the rounded number is what must fit: 99.94 becomes
  // 99.9 and passes at width 4, while 99.95 becomes 100.0, five characters, and is refused.
  if (legacy->Type == "N") {
    TY_ASSIGN_OR_RETURN(typed,
                        typed.Rescale(legacy->Decimals, value::Rounding::HalfAwayFromZero));
  }
  Result<std::optional<std::string>> canonical =
      store::CanonicalFieldValue(*legacy, catalogString(typed));
  if (!canonical) return entry::Result{.Message = canonical.error().message()};
  TY_ASSIGN_OR_RETURN(value::Value stored, catalogTyped(*legacy, *canonical));
  return entry::Result{.Accept = true, .Patch = {{eval.Field, std::move(stored)}}};
}

Result<std::optional<app::Replacement>> RoutesBehavior::BeforeWrite(
    const Context&, tessaly::work::Unit&, tessaly::record::Draft& draft) const {
  // Record order is checked first, so its error is the one reported when the values are wrong as
  // well.
  TY_TRY(checkRecordOrder(draft));
  TY_TRY(checkCanonical(source_, draft));
  return std::nullopt;
}

Result<nlohmann::json> RoutesBehavior::Layout(const Context&, const app::Session&,
                                              std::string_view entity,
                                              std::string_view form) const {
  // Another entity or form gets JSON null as a success, not an error.
  if (entity != "ROUTES" || form != kHandler) return nlohmann::json();
  TY_ASSIGN_OR_RETURN(const tessaly::layout::Form geometry, referenceLayout("routes.json"));
  return tessaly::layout::Map(geometry);
}

}  // namespace quillstone::tessalyqs
