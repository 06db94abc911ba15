/*
 * Gives the item catalog its entity, its field entry rules and its checks at save. Field entry
 * works from a snapshot of the catalog settings: Defaults or Prepare captures it into the draft's
 * working values, and When and Valid read it back from there. BeforeWrite reads the settings
 * again, refuses the save if they differ from the snapshot, then checks managed fields, choices
 * and duplicate names before a new item gets its number. An accepted duplicate name is remembered
 * in the draft's working values as well. Looking up an item by number has a handler of its own,
 * which bypasses the settings.
 */
#include "quillstone/tessalyqs/reference/catalog_entity.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/catalog/catalog.h"
#include "quillstone/conversion/conversion.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
#include "tessaly/app/application.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/work/unit.h"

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

constexpr std::string_view kTable = "CATALOG";
constexpr std::string_view kForm = "catalog";
constexpr std::string_view kSearchHandler = "catalog-search";
// The entity name a temporary search draft must carry; When and Valid both compare with it before
// they treat an entry as a catalog search.
constexpr std::string_view kSearchDraft = "$search.CATALOG";
constexpr std::string_view kNumberField = "ITEM_ID";
constexpr std::string_view kNameField = "ITEM_NAME";
// Has to equal the key name that Entity builds from "by_" and the number field, as the search
// handler recognises its field by this text.
constexpr std::string_view kNumberKey = "by_ITEM_ID";
constexpr std::string_view kDuplicate = "qs.catalog.duplicate";
constexpr std::string_view kAccept = "accept";
constexpr std::string_view kReview = "review";
constexpr std::string_view kPercent = "%";
constexpr std::string_view kNamesStatement = "qs.catalog.names";

// A field without a label here is given an empty one by Entity. ITEM_ID and ITEM_NAME must stay in
// the map, because the titles of the search keys are fetched with at, which throws when the name
// is absent.
const std::map<std::string_view, std::string_view>& catalogLabels() {
  static const std::map<std::string_view, std::string_view> labels = {
      {"ITEM_ID", "Item I.D."},      {"ITEM_NAME", "Item Name"},
      {"ITEM_UNIT", "Item Unit"},    {"ITEM_TIME", "Time Per Unit"},
      {"ITEM_PRICE", "Item Price"},  {"PRICE_TYPE", "Type"},
      {"ITEM_TAX", "Taxable"},       {"ITEM_GROUP", "Category"},
      {"COMMISSION", "Comm. Factor"}, {"I_MATERIAL", "Material"},
      {"I_LABOR", "Labor"},          {"I_OTHER", "Other"},
      {"ON_HAND", "On Hand"},        {"AVAILABLE", "Available"},
      {"FROZEN", "Frozen"},          {"OPTIMUM", "Optimum"},
      {"MINIMUM", "Minimum"},        {"VENDOR", "Vendor"},
  };
  return labels;
}

// The fields whose masks the form enters with "@K " in front.
bool keyedNumber(std::string_view field) {
  for (std::string_view name :
       {"I_MATERIAL", "I_LABOR", "I_OTHER", "ON_HAND", "FROZEN", "OPTIMUM", "MINIMUM"}) {
    if (name == field) return true;
  }
  return false;
}

// The pointer leads into the caller's vector, so it is good only while that vector lives; callers
// keep the rules in a local variable for this reason. Null means that the field has no entry rule.
const catalog::Field* ruleOf(const std::vector<catalog::Field>& rules, std::string_view field) {
  for (const catalog::Field& rule : rules) {
    if (rule.Name == field) return &rule;
  }
  return nullptr;
}

// Entered by the user under `options`: in the field table, not read-only,
// and an inventory field only with inventory on.
bool userEntered(const catalog::Field* rule, const catalog::Options& options) {
  // A field without a rule counts as not entered by the user, which also puts it under the
  // protection of checkManaged.
  return rule != nullptr && !rule->ReadOnly && (!rule->InventoryOnly || options.Inventory);
}

bool sameSettings(const CatalogSettings& a, const CatalogSettings& b) {
  return a.Options == b.Options && a.Context == b.Context;
}

// The key travels in Facts and comes back with the answer, so validField can tell which name was
// approved. Default and cancel are both "review", so dismissing the question does not accept the
// duplicate.
tessaly::work::Decision duplicateQuestion(std::string key) {
  return tessaly::work::Decision{
      .ID = std::string(kDuplicate),
      .Title = "Duplicate service",
      .Question = "An item with this name already exists. Accept this as another item?",
      .Buttons = {{.ID = std::string(kAccept), .Label = "Accept"},
                  {.ID = std::string(kReview), .Label = "Review"}},
      .Default = std::string(kReview),
      .Cancel = std::string(kReview),
      .Facts = std::move(key),
  };
}

tessaly::store::Statement sqliteStatement(std::string name, std::string sql,
                                          std::vector<value::Kind> results) {
  tessaly::store::Statement statement{.Name = std::move(name),
                                      .SQL = {{std::string(conversion::Driver), std::move(sql)}}};
  // The result kinds must follow the order of the selected columns, since they are added by
  // position.
  for (value::Kind kind : results) statement.Results.push_back({.Type = kind});
  return statement;
}

// The first row of `rows` whose one text equals `name`, both with trailing
// blanks cut, regardless of case.
Result<bool> nameAmong(tessaly::store::Rows& rows, std::string_view name) {
  // The comparison is made here and not in the SQL, so the query hands over the candidate names
  // and the loop stops at the first match. "Mulch  " and "MULCH" are the same name by this test.
  const std::string_view wanted = trimTrailing(name);
  while (rows.Next()) {
    const std::vector<value::Value> row = rows.Values();
    if (row.size() != 1) {
      return std::unexpected(Error::New("catalog name reader returned an invalid shape"));
    }
    const std::string text = catalogString(row.front()).value_or("");
    if (tessaly::unicode::EqualFold(trimTrailing(text), wanted)) return true;
  }
  // Next also ends the loop when reading fails, so the error has to be looked at before the answer
  // can be "no such name".
  TY_TRY(rows.Err());
  return false;
}

}  // namespace

CatalogBehavior::CatalogBehavior(schema::Table source, CatalogSettingsReader read_settings)
    : source_(std::move(source)), read_settings_(std::move(read_settings)) {
  // Indexed by name for validField, Defaults and the search width; source_ keeps the declared
  // order, which the loops over all fields follow.
  for (const schema::Field& field : source_.Fields) fields_.emplace(field.Name, field);
}

Result<std::shared_ptr<const CatalogBehavior>> NewCatalog(CatalogSettingsReader read_settings) {
  // Refused at construction, because current calls the reader without testing it first.
  if (!read_settings) return std::unexpected(Error::New("catalog settings reader is required"));
  TY_ASSIGN_OR_RETURN(schema::Table table, runtimeTable(kTable, "catalog structure is missing"));
  return std::make_shared<const CatalogBehavior>(std::move(table), std::move(read_settings));
}

// Null comes back in two cases: nothing is registered under CATALOG, or what is registered there
// is a behaviour of another class.
std::shared_ptr<const CatalogBehavior> ApplicationCatalog(const tessaly::app::Custom& application) {
  const auto found = application.Entities.find(std::string(kTable));
  if (found == application.Entities.end()) return nullptr;
  return std::dynamic_pointer_cast<const CatalogBehavior>(found->second);
}

std::vector<std::string> CatalogBehavior::EntryHandlers() const {
  return {std::string(kForm), std::string(kSearchHandler)};
}

// The number query counts deleted rows as well, so a deleted item's number still shows as
// occupied, while the names query leaves deleted rows out. The names query also skips the record
// whose id is passed, so that an item does not clash with itself. The profile query stops at two
// rows, enough to show that a user name matches more than once.
std::vector<tessaly::store::Statement> CatalogBehavior::Statements() const {
  return {
      sqliteStatement(std::string(kCounterFindStatement),
                      "SELECT id FROM qs_ty_counters WHERE NAME=? AND deleted_at IS NULL "
                      "ORDER BY id LIMIT 1",
                      {value::Integer}),
      sqliteStatement("qs.catalog.number_occupied", "SELECT count(*) FROM CATALOG WHERE ITEM_ID=?",
                      {value::Integer}),
      sqliteStatement(std::string(kCatalogProfileStatement),
                      "SELECT id, version, COUNTRY FROM qs_ty_system WHERE deleted_at IS NULL AND "
                      "lower(trim(USER_NAME))=lower(trim(?)) ORDER BY id LIMIT 2",
                      {value::Integer, value::Integer, value::Text}),
      sqliteStatement(std::string(kNamesStatement),
                      "SELECT COALESCE(ITEM_NAME,'') FROM CATALOG WHERE id<>? AND deleted_at IS NULL",
                      {value::Text}),
  };
}

// Starts from the storage entity of the source table and lays labels, entry bindings, pictures,
// search keys and the form over it. Nothing here depends on the settings; what varies with them is
// decided later in Prepare and When.
dict::Entity CatalogBehavior::Entity() const {
  dict::Entity entity = conversion::compositionStorageEntity(source_, std::string(kTable));
  entity.exposure = "crud";
  entity.label = "Services & items";
  entity.list = {std::string(kNameField), std::string(kNumberField)};
  const std::vector<catalog::Field> rules = catalog::Fields();
  for (dict::Field& field : entity.fields) {
    if (field.name == "id") continue;
    auto label = catalogLabels().find(field.name);
    field.label = label == catalogLabels().end() ? "" : std::string(label->second);
    const catalog::Field* rule = ruleOf(rules, field.name);
    // Without a rule the field keeps its label but gets no entry binding and no picture from here.
    if (rule == nullptr) continue;
    field.entry = dict::EntryBinding{.when = std::string(kForm), .valid = std::string(kForm)};
    field.picture = rule->Uppercase ? "@K!" : rule->Picture;
    // Replaces the picture set just above, including the upper-case one, so the order of the two
    // lines matters. A rule picture of "999,999" would become "@K 999,999".
    if (keyedNumber(field.name)) field.picture = "@K " + rule->Picture;
    if (field.name == "PRICE_TYPE") {
      field.picture = "@! COMBOBOX";
      // The declaration lists each symbol the field may hold under some setting; Prepare narrows
      // the list to the configured currency and the percent sign when the field is entered.
      for (std::string_view symbol : {std::string_view("$"), catalog::kPound, kPercent}) {
        field.items.push_back({.value = std::string(symbol), .label = std::string(symbol)});
      }
    }
  }
  // Computed and not stored: with 10 on hand and 3 frozen it shows 7. It is added after the loop,
  // so it brings its own label and picture and gets no entry binding.
  entity.fields.push_back(dict::Field{.name = "AVAILABLE",
                                      .label = "Available",
                                      .type = value::Integer,
                                      .picture = "999,999",
                                      .blank = "empty",
                                      .computed = "ON_HAND-FROZEN"});
  for (std::string_view name : {kNumberField, kNameField}) {
    const std::string key = "by_" + std::string(name);
    entity.search_keys.push_back(dict::SearchKey{.name = key,
                                                 .parts = {{.field = std::string(name)}},
                                                 .nulls = "last",
                                                 .tie_breaker = {"id"}});
    dict::SearchGET get{.key = key,
                        .title = std::string(catalogLabels().at(name)),
                        .picture = "@K!"};
    // Only the number lookup goes through the search handler, which pads what was typed; the name
    // lookup takes the text as it stands.
    if (name == kNumberField) {
      get.entry = dict::EntryBinding{.when = std::string(kSearchHandler),
                                     .valid = std::string(kSearchHandler)};
    }
    entity.get_keys.push_back(std::move(get));
  }
  dict::Screen screen{.title = "Items Catalog"};
  // Regions and their rows come from the source table's own layout, so a change there shows up in
  // this form without an edit here.
  for (const schema::Region& region : source_.Layout().Regions) {
    screen.regions.push_back(dict::Region{.title = region.Title, .rows = region.Rows});
  }
  entity.forms = {dict::Form{
      .name = std::string(kForm), .title = "Items Catalog", .screens = {std::move(screen)}}};
  return entity;
}

// Reads back what capture wrote, under the same member names "Options" and "Context". A draft that
// has not been through capture gives an error and not default settings. The options are checked
// again after parsing, as the working value is just text.
Result<CatalogSettings> capturedCatalogSettings(const tessaly::record::Draft& draft) {
  const value::Value* held = nullptr;
  if (draft.Working) {
    auto found = draft.Working->find(std::string(kCatalogSettingsKey));
    if (found != draft.Working->end()) held = &found->second;
  }
  if (held == nullptr) return std::unexpected(Error::New("catalog edit has no settings snapshot"));
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, tessaly::json::Parse(held->String()));
  CatalogSettings settings;
  TY_TRY(tessaly::json::ReadMember(tree, "Options", settings.Options));
  TY_TRY(tessaly::json::ReadMember(tree, "Context", settings.Context));
  TY_TRY(settings.Options.Check());
  return settings;
}

Status CatalogBehavior::capture(const Context& ctx, const tessaly::auth::Principal& principal,
                                tessaly::store::Reader* reader,
                                tessaly::record::Draft& draft) const {
  // The first snapshot is kept for as long as the draft holds it. Refreshing it here would hide a
  // change of settings from BeforeWrite, which compares this snapshot with the current ones.
  if (draft.Working && draft.Working->contains(std::string(kCatalogSettingsKey))) return {};
  // A reader is needed for the first capture alone; once the snapshot is there the method has
  // already returned.
  if (reader == nullptr) {
    return std::unexpected(Error::New("catalog field entry requires its engine read scope"));
  }
  TY_ASSIGN_OR_RETURN(const CatalogSettings settings, current(ctx, principal, *reader));
  tessaly::json::Writer out;
  out.BeginObject();
  TY_TRY(tessaly::json::WriteMember(out, "Options", settings.Options));
  TY_TRY(tessaly::json::WriteMember(out, "Context", settings.Context));
  out.EndObject();
  TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(out.text()));
  tessaly::record::SetWorking(draft, std::string(kCatalogSettingsKey), std::move(text));
  return {};
}

Result<CatalogSettings> CatalogBehavior::current(const Context& ctx,
                                                 const tessaly::auth::Principal& principal,
                                                 tessaly::store::Reader& reader) const {
  // Both the snapshot and the comparison at save come through here, so neither is made from
  // options that fail their own check.
  TY_ASSIGN_OR_RETURN(CatalogSettings settings, read_settings_(ctx, principal, reader));
  TY_TRY(settings.Options.Check());
  return settings;
}

Status CatalogBehavior::Defaults(const Context& ctx, const app::Session& session,
                                 tessaly::store::Reader& reader,
                                 tessaly::record::Draft& draft) const {
  // Goes first because the initial PRICE_TYPE below is the currency from the snapshot.
  TY_TRY(capture(ctx, session.Principal, &reader, draft));
  TY_ASSIGN_OR_RETURN(const CatalogSettings settings, capturedCatalogSettings(draft));
  if (!draft.Values) draft.Values.emplace();
  for (const schema::Field& field : source_.Fields) {
    // A field whose default cannot be worked out gets an empty value, so one such field does not
    // stop a new item from opening.
    Result<value::Value> blank = sourceDefaultValue(field);
    (*draft.Values)[field.Name] = blank ? std::move(*blank) : value::Value{};
  }
  const std::pair<std::string_view, std::string> initial[] = {
      {"ITEM_TIME", "HH:MM:SS"},
      {"COMMISSION", "1.0"},
      {"ITEM_TAX", "0"},
      {"PRICE_TYPE", settings.Options.Currency},
  };
  // Runs after the blanks so that these texts win over them. A field missing from the source table
  // is passed over, but a text that cannot be converted to its field's type ends the call with an
  // error.
  for (const auto& [name, text] : initial) {
    auto field = fields_.find(name);
    if (field == fields_.end()) continue;
    TY_ASSIGN_OR_RETURN((*draft.Values)[field->first], catalogTyped(field->second, text));
  }
  return {};
}

// Runs ahead of the other entry steps to make sure that the draft has its snapshot, which When and
// validField need but do not take themselves. For PRICE_TYPE it also supplies the choices.
Result<entry::Result> CatalogBehavior::Prepare(const Context& ctx, const app::Session& session,
                                               tessaly::store::Reader* reader,
                                               tessaly::record::Draft& draft,
                                               const entry::Eval& eval) const {
  // Leaves before the capture: a search draft is not an item being edited and has no use for the
  // settings.
  if (eval.Handler == kSearchHandler) return entry::Result{.Accept = true};
  TY_TRY(capture(ctx, session.Principal, reader, draft));
  entry::Result result{.Accept = true};
  if (eval.Field == "PRICE_TYPE") {
    TY_ASSIGN_OR_RETURN(const CatalogSettings settings, capturedCatalogSettings(draft));
    const std::string& currency = settings.Options.Currency;
    // With "$" configured the user is offered "$" and "%", the same pair that checkChoices accepts
    // at save.
    result.Items = std::vector<dict::Choice>{{.value = currency, .label = currency},
                                             {.value = std::string(kPercent),
                                              .label = std::string(kPercent)}};
  }
  return result;
}

Result<bool> CatalogBehavior::When(const Context&, const app::Session&,
                                   tessaly::record::Draft& draft, const entry::Eval& eval) const {
  if (eval.Handler == kSearchHandler) {
    // Three things must agree before a search entry is let in: the draft is temporary, it carries
    // the search name, and the field is the number key.
    return tessaly::record::IsTemporary(draft) && draft.Entity == kSearchDraft &&
           eval.Field == kNumberKey;
  }
  // Fails if the snapshot is absent, so Prepare or Defaults must have run on this draft before.
  TY_ASSIGN_OR_RETURN(const CatalogSettings settings, capturedCatalogSettings(draft));
  const std::vector<catalog::Field> rules = catalog::Fields();
  return userEntered(ruleOf(rules, eval.Field), settings.Options);
}

Result<entry::Result> CatalogBehavior::Valid(const Context& ctx, const app::Session&,
                                             tessaly::store::Reader* reader,
                                             tessaly::record::Draft& draft,
                                             const entry::Eval& eval) const {
  // Anything but the search handler is an ordinary catalog field. A search call that does not fit
  // the search draft is an error here, where When would merely answer false.
  if (eval.Handler != kSearchHandler) return validField(ctx, reader, draft, eval);
  if (!tessaly::record::IsTemporary(draft) || draft.Entity != kSearchDraft ||
      eval.Field != kNumberKey) {
    return std::unexpected(Error::New("invalid Catalog Search reader"));
  }
  // The width comes from the source table's ITEM_ID, so the padding follows the stored column.
  return paddedSearchNumber(draft, kNumberKey, fields_.find(kNumberField)->second.Width,
                            "Enter an item number within its field width.");
}

// Gathers the draft's values into an input for the catalog rules, lets them judge it, and turns
// the verdict into a message, a question or an accepted value. A duplicate name takes two passes:
// the first returns the question, the second resumes with the user's answer.
Result<entry::Result> CatalogBehavior::validField(const Context& ctx,
                                                  tessaly::store::Reader* reader,
                                                  tessaly::record::Draft& draft,
                                                  const entry::Eval& eval) const {
  auto legacy = fields_.find(eval.Field);
  if (legacy == fields_.end()) {
    return std::unexpected(Error::New(fmt::format("unknown catalog field {}", eval.Field)));
  }
  TY_ASSIGN_OR_RETURN(const CatalogSettings settings, capturedCatalogSettings(draft));
  TY_ASSIGN_OR_RETURN(const std::int64_t record_id, catalogRecordID(draft));

  // Starts from an approval kept by an earlier pass, so a name accepted before need not be asked
  // about again.
  std::string approved = workingText(draft, kCatalogApprovalKey);
  if (eval.Resume && eval.Resume->Answer && eval.Resume->Answer->DecisionID == kDuplicate) {
    const tessaly::work::Answer& answer = *eval.Resume->Answer;
    // Cancelling counts as choosing review: the field is not accepted and the user is sent back to
    // the name.
    if (answer.Cancelled || answer.Button != kAccept) {
      return entry::Result{.Message = "Review the service name."};
    }
    // The answer carries the key that was put into the question, not the name now in the field;
    // the rules can thus compare the two.
    approved = answer.Facts;
  }

  const catalog::Input input{
      .Field = legacy->second,
      .RecordID = record_id,
      .Value = valueText(draftValue(draft, eval.Field)),
      .Original = valueText(storedValue(draft, eval.Field)),
      .EntryValue = catalogString(eval.EntryValue),
      .New = !draft.Base,
      .Reverse = eval.Direction == entry::Direction::Reverse,
      .ApprovedDuplicate = approved,
  };
  // The rules reach the store through these two functions. A null reader becomes an error only
  // when the name lookup is really asked for, so fields that need no lookup can be checked without
  // one.
  const catalog::Ports ports{
      .Canonical = store::CanonicalFieldValue,
      .NameExists = [&](const Context& c, std::int64_t id, std::string_view name) -> Result<bool> {
        if (reader == nullptr) {
          return std::unexpected(Error::New("catalog field entry requires its engine read scope"));
        }
        return catalogNameExists(c, *reader, id, name);
      },
  };
  TY_ASSIGN_OR_RETURN(const catalog::Result verdict,
                      catalog::Validate(ctx, input, settings.Options, ports));
  // A message outranks the duplicate question, so the user is not asked to accept a name that is
  // refused anyway.
  if (!verdict.Message.empty()) return entry::Result{.Message = verdict.Message};
  if (!verdict.DuplicateKey.empty()) {
    return entry::Result{.Decision = duplicateQuestion(verdict.DuplicateKey)};
  }
  entry::Result result{.Accept = true};
  if (verdict.Set) {
    // The converted value goes into the patch under the field's own name; when the rules set
    // nothing, the field is accepted with an empty patch.
    TY_ASSIGN_OR_RETURN(result.Patch[eval.Field], catalogTyped(legacy->second, verdict.Value));
    // The approval is kept only when it belongs to the name being accepted. If the user approved
    // one name and then typed another, the keys differ and the old answer is not stored for the
    // new name.
    if (eval.Field == kNameField && !approved.empty() &&
        approved == catalog::NameKey(verdict.Value.value_or(""))) {
      TY_ASSIGN_OR_RETURN(value::Value kept, value::NewText(approved));
      tessaly::record::SetWorking(draft, std::string(kCatalogApprovalKey), std::move(kept));
    }
  }
  return result;
}

Result<bool> catalogNameExists(const Context& ctx, tessaly::store::Reader& reader,
                               std::int64_t record_id, std::string_view name) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows,
                      reader.Query(ctx, kNamesStatement, {value::NewInteger(record_id)}));
  // The result is held back and not returned on failure at once, so that the rows are closed in
  // either case. A reading error takes precedence; a closing error is reported only when the
  // reading went well.
  Result<bool> found = nameAmong(*rows, name);
  Status closed = rows->Close();
  if (found && !closed) return std::unexpected(std::move(closed).error());
  return found;
}

// Protects the fields the user may not enter. In an existing item they must equal the stored
// value, in a new one the source table's blank default. Which fields these are depends on the
// options: an inventory field is protected while inventory is off and open while it is on.
Status CatalogBehavior::checkManaged(const tessaly::record::Draft& draft,
                                     const catalog::Options& options) const {
  const std::vector<catalog::Field> rules = catalog::Fields();
  for (const schema::Field& field : source_.Fields) {
    const value::Value* held = draftValue(draft, field.Name);
    if (held == nullptr) continue;
    Result<std::optional<std::string>> canonical =
        store::CanonicalFieldValue(field, catalogString(*held));
    // Comes before the skip below, so that fields open to the user are also refused when their
    // value does not fit the column.
    if (!canonical) return std::unexpected(fieldProblem(field.Name, canonical.error().message()));
    if (userEntered(ruleOf(rules, field.Name), options)) continue;
    std::optional<std::string> expected;
    if (draft.Base) {
      expected = valueText(storedValue(draft, field.Name));
    } else if (Result<value::Value> blank = sourceDefaultValue(field); blank) {
      expected = catalogString(*blank);
    }
    // Both sides are compared in canonical form, so a mere difference in how the same value is
    // written does not count as a change.
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> want,
                        store::CanonicalFieldValue(field, expected));
    if (*canonical != want) {
      return std::unexpected(
          fieldProblem(field.Name, "This value is maintained by its owning operation."));
    }
  }
  return {};
}

Status CatalogBehavior::checkChoices(const tessaly::record::Draft& draft,
                                     const catalog::Options& options) const {
  const std::string name = valueText(draftValue(draft, kNameField)).value_or("");
  // The name is trimmed for this test alone; a name of nothing but blanks is refused, while the
  // draft's own text is left as it was.
  if (tessaly::unicode::TrimSpace(name).empty()) {
    return std::unexpected(fieldProblem(std::string(kNameField), "Enter a service name."));
  }
  // A missing type reads as empty text and is refused, as it matches neither symbol. The
  // declaration of the field lists more symbols than pass here: the currency has to be the
  // configured one.
  const std::string price = valueText(draftValue(draft, "PRICE_TYPE")).value_or("");
  if (price != options.Currency && price != kPercent) {
    return std::unexpected(
        fieldProblem("PRICE_TYPE", "Choose the configured unit-price symbol or percentage."));
  }
  const std::string tax = valueText(draftValue(draft, "ITEM_TAX")).value_or("");
  // An absent or empty tax is let through and left as it is.
  if (!tax.empty() && std::string_view("0123").find(tax) == std::string_view::npos) {
    return std::unexpected(fieldProblem("ITEM_TAX", "Choose no tax, tax 1, tax 2, or both."));
  }
  return {};
}

// Hands the shared check the same key function, approval name and question that field entry uses,
// so that an approval given while typing the name can be recognised at save.
Status CatalogBehavior::checkDuplicate(const Context& ctx, tessaly::work::Unit& unit,
                                       const tessaly::record::Draft& draft) const {
  return confirmDuplicateName(ctx, unit, draft,
                              {.Field = kNameField,
                               .Approval = kCatalogApprovalKey,
                               .Key = catalog::NameKey,
                               .Taken = catalogNameExists,
                               .Question = duplicateQuestion});
}

// The order of steps matters: the settings must be known to be unchanged before the draft is
// judged by them, and a number is drawn only once the checks have passed. Returning no replacement
// lets the save go on with the draft as it now stands.
Result<std::optional<app::Replacement>> CatalogBehavior::BeforeWrite(
    const Context& ctx, tessaly::work::Unit& unit, tessaly::record::Draft& draft) const {
  TY_TRY(checkRecordOrder(draft));
  TY_ASSIGN_OR_RETURN(const CatalogSettings snapshot, capturedCatalogSettings(draft));
  TY_ASSIGN_OR_RETURN(const CatalogSettings now, current(ctx, unit.Actor(), unit.W()));
  // The draft was filled in under the snapshot. If an item was opened with "$" and the currency
  // has changed since, its price type and choices no longer fit, so the user must reopen it.
  if (!sameSettings(snapshot, now)) {
    return std::unexpected(
        fieldProblem("PRICE_TYPE", "Catalog settings changed; reopen the item before saving."));
  }
  TY_TRY(checkManaged(draft, now.Options));
  TY_TRY(checkChoices(draft, now.Options));
  TY_TRY(checkDuplicate(ctx, unit, draft));
  // A new item gets its number here, inside the save's own unit, and it overwrites whatever the
  // draft held in ITEM_ID. An existing item keeps the number it has.
  if (!draft.Base) {
    TY_ASSIGN_OR_RETURN(const std::string number, CatalogNumber(ctx, unit.W()));
    if (!draft.Values) draft.Values.emplace();
    TY_ASSIGN_OR_RETURN((*draft.Values)[std::string(kNumberField)], value::NewText(number));
  }
  return std::nullopt;
}

Result<tessaly::layout::Form> CatalogBehavior::Geometry() const {
  return referenceLayout("catalog.json");
}

Result<nlohmann::json> CatalogBehavior::Layout(const Context&, const app::Session&,
                                               std::string_view entity,
                                               std::string_view form) const {
  // For another entity or form the answer is a JSON null and not an error, and the geometry is not
  // loaded.
  if (entity != kTable || form != kForm) return nlohmann::json();
  TY_ASSIGN_OR_RETURN(const tessaly::layout::Form geometry, Geometry());
  return tessaly::layout::Map(geometry);
}

}  // namespace quillstone::tessalyqs
