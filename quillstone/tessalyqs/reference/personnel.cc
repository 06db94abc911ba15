/*
 * Keeps two files, PERSON and SOURCES, with one set of entry and save hooks; what differs between
 * them sits in two static configurations. A behaviour copies its table's structure when built,
 * then derives the dictionary entity, the counting statements and the conversion from it and the
 * configured rules. During entry, When decides whether a field opens, and Valid passes the value
 * to the configured rule function and turns the verdict into a message, a question or a patch. At
 * save, BeforeWrite checks the record, then the name, and only then numbers a new record. An
 * accepted duplicate travels from entry to save in the draft's working memory.
 */
#include "quillstone/tessalyqs/reference/personnel.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/personnel/personnel.h"
#include "quillstone/sources/sources.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/reference/file_numbers.h"
#include "quillstone/tessalyqs/reference/header_checks.h"
#include "quillstone/tessalyqs/reference/reference_files.h"
#include "quillstone/tessalyqs/reference/typed_values.h"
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

constexpr std::string_view kAccountField = "ACCT_ID";
constexpr std::string_view kNameField = "ACCT_NAME";
// Must stay equal to "by_" plus ACCT_ID, the key name Entity() builds. When and validSearch
// compare the search field with this text, so changing one side alone would keep the search field
// from opening.
constexpr std::string_view kAccountKey = "by_ACCT_ID";
constexpr std::string_view kAccept = "accept";
// Both the default and the cancel button of the question. The answer is tested only against
// kAccept, so a button other than that one ends in kNotAccepted.
constexpr std::string_view kReview = "review";
constexpr std::string_view kNotAccepted = "Choose another name or explicitly accept the duplicate.";

}  // namespace

// Built on the first call and kept until the program ends. PartyFileBehavior holds a reference to
// the configuration, not a copy, so whatever is passed to it must outlive it; C++ runs the
// initialisation of a local static once even when threads race to it.
const partyFileConfig& personnelConfig() {
  static const partyFileConfig config{
      .Table = "PERSON",
      .Label = "Personnel",
      .EntityLabel = "Personnel",
      .Handler = "personnel",
      .SearchHandler = "personnel-search",
      .SearchPicture = "@K!",
      .Duplicate = "qs.personnel.duplicate",
      .Approval = "qs.personnel.approved_duplicate",
      .Counter = "EMPLOYEE NO",
      .Occupancy = "qs.personnel.number_occupied",
      .Names = "qs.personnel.names",
      .Storage = "qs_ty_person",
      .Geometry = "personnel.json",
      .Labels = {{"ACCT_ID", "I.D. #"},
                 {"ACCT_NAME", "Name"},
                 {"S_S_NUMBER", "S.S. #"},
                 {"DESCRIPT", "Notes"},
                 {"CITY", "City"},
                 {"POSITION", "Position"},
                 {"STATE", "State"},
                 {"STREET", "Street"},
                 {"PHONE", "Phone #"},
                 {"ZIP", "Zip Code"},
                 {"LABOR_RATE", "Per Hour"},
                 {"MIN_LABOR", "Minimum Per Job"},
                 {"COMM_RATE", "Comm. %"},
                 {"MIN_COMM", "Minimum Commission"},
                 {"CLASS", "Function"},
                 {"ADDON_RATE", "Addon Extra"}},
      .Required = {{"ACCT_NAME", "Enter a name."}},
      .FunctionClass = true,
      .Fields = personnel::Fields,
      .Validate = personnel::Validate,
      .NameKey = personnel::NameKey,
  };
  return config;
}

// Beyond the names, this configuration asks for VENDOR as well as ACCT_NAME, gives CLASS no list
// and no check, and searches account numbers with a picture of six 9s instead of "@K!".
const partyFileConfig& sourcesConfig() {
  static const partyFileConfig config{
      .Table = "SOURCES",
      .Label = "Sources",
      .EntityLabel = "Sources of Advertising",
      .Handler = "sources",
      .SearchHandler = "sources-search",
      .SearchPicture = "999999",
      .Duplicate = "qs.sources.duplicate",
      .Approval = "qs.sources.approved_duplicate",
      .Counter = "SOURCE NO",
      .Occupancy = "qs.sources.number_occupied",
      .Names = "qs.sources.names",
      .Storage = "qs_ty_sources",
      .Geometry = "sources.json",
      .Labels = {{"ACCT_ID", "I.D. #"},
                 {"VENDOR", "Vendor"},
                 {"ACCT_NAME", "Name"},
                 {"CONTACT", "Contact"},
                 {"DESCRIPT", "Notes"},
                 {"CITY", "City"},
                 {"STATE", "State"},
                 {"STREET", "Street"},
                 {"PHONE", "Phone #"},
                 {"ZIP", "Zip Code"},
                 {"COMM_RATE", "Comm. %"},
                 {"MIN_COMM", "Minimum Commission"},
                 {"COST", "Cost"},
                 {"COPIES", "Copies"},
                 {"OVERHEAD", "Overhead"},
                 {"PUB_DATE", "Activation Date"}},
      .Required = {{"ACCT_NAME", "Enter a name."}, {"VENDOR", "Enter a vendor."}},
      .FunctionClass = false,
      .Fields = sources::Fields,
      .Validate = sources::Validate,
      .NameKey = sources::NameKey,
  };
  return config;
}

// A profile with ID 0 gives Configured false instead of an error, so a user without a profile can
// still enter data under the rules' fallback pictures.
personnel::Country personnelCountry(const OrderEntryProfile& profile) {
  return personnel::Country{
      .Configured = profile.ID != 0,
      .Name = profile.Text("COUNTRY"),
      .AreaCode = profile.Text("AREA_CODE"),
  };
}

PartyFileBehavior::PartyFileBehavior(const partyFileConfig& config, schema::Table source)
    : config_(config), source_(std::move(source)) {
  // Reads source_, since the parameter has already been moved from. The map holds copies of the
  // fields, and its transparent comparison lets a string_view look them up without building a
  // string.
  for (const schema::Field& field : source_.Fields) fields_.emplace(field.Name, field);
}

namespace {

// A table missing from the runtime structure is reported under the short Label, for example
// "Personnel structure is missing", and no behaviour is built.
Result<std::shared_ptr<const PartyFileBehavior>> newParty(const partyFileConfig& config) {
  TY_ASSIGN_OR_RETURN(schema::Table table,
                      runtimeTable(config.Table, fmt::format("{} structure is missing",
                                                             config.Label)));
  return std::make_shared<const PartyFileBehavior>(config, std::move(table));
}

}  // namespace

Result<std::shared_ptr<const PersonnelBehavior>> NewPersonnel() {
  return newParty(personnelConfig());
}

Result<std::shared_ptr<const SourcesBehavior>> NewSources() { return newParty(sourcesConfig()); }

// Asks for the rules with a default country, so the answer is the same for each session. A field
// without a rule counts as not writable: a column added to the table stays closed at entry and
// guarded at save until a rule names it.
bool PartyFileBehavior::writable(std::string_view field) const {
  for (const personnel::Field& rule : config_.Fields({})) {
    if (rule.Name == field) return !rule.ReadOnly;
  }
  return false;
}

// Gives "$search.PERSON" or "$search.SOURCES", the entity name a temporary search draft must bear
// for When and validSearch to take it as this file's own.
std::string PartyFileBehavior::searchDraft() const {
  return "$search." + std::string(config_.Table);
}

// Starts from the entity derived from the table structure and lays labels, pictures, handlers,
// forms and search keys over it. The later picture assignments replace earlier ones, so the order
// inside the field loop decides which picture a field ends with.
dict::Entity PartyFileBehavior::Entity() const {
  dict::Entity entity = conversion::compositionStorageEntity(source_, source_.Name);
  entity.exposure = "crud";
  entity.label = std::string(config_.EntityLabel);
  entity.list = {std::string(kNameField), std::string(kAccountField)};
  const std::vector<personnel::Field> rules = config_.Fields({});
  for (dict::Field& field : entity.fields) {
    if (field.name == "id") continue;
    auto label = config_.Labels.find(field.name);
    field.label = label == config_.Labels.end() ? "" : std::string(label->second);
    for (const personnel::Field& rule : rules) {
      if (rule.Name != field.name) continue;
      // Only a field with a rule is bound to the handler; one without a rule keeps its label but
      // gets no When or Valid call through this entry.
      field.entry = dict::EntryBinding{.when = std::string(config_.Handler),
                                       .valid = std::string(config_.Handler)};
      // A numeric picture wins over the plain one and gets the "@K " prefix here, so 999.99 would
      // become "@K 999.99". A field that is neither numeric in this sense nor text keeps the
      // picture it came with.
      if (!rule.NumericPicture.empty()) {
        field.picture = "@K " + rule.NumericPicture;
      } else if (field.type == value::Text) {
        field.picture = rule.Picture;
      }
    }
    // The entity is built without a session, so no country is known yet. This neutral picture
    // replaces the one the default country's rule gave, and CountryPicture supplies the real one
    // for each user.
    if (field.name == "PHONE" || field.name == "STATE" || field.name == "ZIP") {
      field.picture = "@K!";
    }
    // The choices mirror what checkFields lets through at save: blank, T, A or O. A new function
    // has to be added in both places.
    if (config_.FunctionClass && field.name == "CLASS") {
      field.picture = "@K! COMBOBOX";
      field.items = {{"", "Unspecified"}, {"T", "Tech"}, {"A", "Agent"}, {"O", "Other"}};
    }
  }
  dict::Screen screen{.title = std::string(config_.EntityLabel)};
  for (const schema::Region& region : source_.Layout().Regions) {
    screen.regions.push_back(dict::Region{.title = region.Title, .rows = region.Rows});
  }
  entity.forms = {dict::Form{.name = std::string(config_.Handler),
                             .title = std::string(config_.EntityLabel),
                             .screens = {std::move(screen)}}};
  // Each key has a single part, with id as tie breaker: records of equal name then keep a fixed
  // order among themselves.
  for (std::string_view name : {kAccountField, kNameField}) {
    entity.search_keys.push_back(dict::SearchKey{.name = "by_" + std::string(name),
                                                 .parts = {{.field = std::string(name)}},
                                                 .nulls = "last",
                                                 .tie_breaker = {"id"}});
    // The iterator is used without a test against end, which rests on both configurations listing
    // ACCT_ID and ACCT_NAME in Labels. A further configuration has to list them too.
    auto label = config_.Labels.find(name);
    dict::SearchGET get{.key = "by_" + std::string(name),
                        .title = std::string(label->second),
                        .picture = "@K!"};
    // Only the account search gets a handler, because a typed number must be padded to the stored
    // form before it can match. The name search runs with its picture alone.
    if (name == kAccountField) {
      get.picture = std::string(config_.SearchPicture);
      get.entry = dict::EntryBinding{.when = std::string(config_.SearchHandler),
                                     .valid = std::string(config_.SearchHandler)};
    }
    entity.get_keys.push_back(std::move(get));
  }
  return entity;
}

// The two counts treat deleted records differently. The occupancy count has no deleted_at test, so
// the number of a deleted record stays taken, while the name count frees the name. The name
// statement takes the record's id first and the name second, and trims only the stored side; the
// caller has to trim the other.
std::vector<tessaly::store::Statement> PartyFileBehavior::Statements() const {
  const std::string table(config_.Table);
  return {
      tessaly::store::Statement{
          .Name = std::string(config_.Occupancy),
          .SQL = {{std::string(conversion::Driver),
                   fmt::format("SELECT count(*) FROM {} WHERE ACCT_ID=?", table)}},
          .Results = {{.Type = value::Integer}},
      },
      tessaly::store::Statement{
          .Name = std::string(config_.Names),
          .SQL = {{std::string(conversion::Driver),
                   fmt::format("SELECT count(*) FROM {} WHERE id<>? AND deleted_at IS NULL AND "
                               "rtrim(COALESCE(ACCT_NAME,''),' ')=? COLLATE BINARY",
                               table)}},
          .Results = {{.Type = value::Integer}},
      },
  };
}

// Renames the table in the entity and in the SQL alike, so that both address the storage table.
// The statements keep their names, and NameExists and the number allocation can go on asking for
// them by the configured name.
Result<conversion::TableConversion> PartyFileBehavior::Conversion(std::int64_t version) const {
  dict::Entity entity = Entity();
  entity.table = std::string(config_.Storage);
  searchUpperKeys(entity);
  std::vector<tessaly::store::Statement> statements = Statements();
  const std::string from = "FROM " + std::string(config_.Table);
  for (tessaly::store::Statement& statement : statements) {
    for (auto& [driver, sql] : statement.SQL) {
      // Turns "FROM PERSON" into "FROM qs_ty_person". Replacing the first match is enough because
      // each statement from Statements() names its table once.
      if (auto at = sql.find(from); at != std::string::npos) {
        sql.replace(at, from.size(), "FROM " + std::string(config_.Storage));
      }
    }
  }
  const auto normalizers = searchUpperNormalizers();
  return conversion::tableConversion(source_, std::move(entity), version, normalizers,
                                     std::move(statements), {.preserveTextNulls = true});
}

// The order is relied on by callers that pick by position: the form's handler comes first, the
// search handler second.
std::vector<std::string> PartyFileBehavior::EntryHandlers() const {
  return {std::string(config_.Handler), std::string(config_.SearchHandler)};
}

// Works from the table structure alone; neither the session nor the store influences the starting
// values of a new record.
Status PartyFileBehavior::Defaults(const Context&, const app::Session&, tessaly::store::Reader&,
                                   tessaly::record::Draft& draft) const {
  return fillBlankValues(source_, draft);
}

Result<dict::Picture> PartyFileBehavior::CountryPicture(const Context& ctx,
                                                        tessaly::store::Reader* reader,
                                                        std::string_view field,
                                                        const app::Session& session) const {
  // Tested before the reader, so a field without a country picture gets its empty answer even when
  // no read scope is given.
  if (field != "PHONE" && field != "STATE" && field != "ZIP") return dict::Picture{};
  if (reader == nullptr) {
    return std::unexpected(
        Error::New(fmt::format("{} PICTURE requires its engine read scope", config_.Label)));
  }
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, *reader, session.Principal));
  // The same rule list as in Entity(), this time built for the user's own country. A missing rule
  // is reported as an error, since an empty picture would look like a field that has none.
  for (const personnel::Field& rule : config_.Fields(personnelCountry(profile))) {
    if (rule.Name == field) return rule.Picture;
  }
  return std::unexpected(Error::New(
      fmt::format("{} country picture field is missing: {}", config_.Label, field)));
}

Result<dict::Picture> PartyFileBehavior::Picture(const Context& ctx, const app::Session& session,
                                                 tessaly::store::Reader* reader,
                                                 std::string_view field) const {
  return CountryPicture(ctx, reader, field, session);
}

// Accepts without touching the draft; the checks of a field run later, in Valid.
Result<entry::Result> PartyFileBehavior::Prepare(const Context&, const app::Session&,
                                                 tessaly::store::Reader*, tessaly::record::Draft&,
                                                 const entry::Eval&) const {
  return entry::Result{.Accept = true};
}

// On the search handler the field opens only in this file's own search draft and only for the
// account key. On the form, ACCT_ID stays closed whatever its rule says, because BeforeWrite
// assigns the number.
Result<bool> PartyFileBehavior::When(const Context&, const app::Session&,
                                     tessaly::record::Draft& draft, const entry::Eval& eval) const {
  if (eval.Handler == config_.SearchHandler) {
    return draft.Entity == searchDraft() && eval.Field == kAccountKey;
  }
  if (eval.Field == kAccountField) return false;
  return writable(eval.Field);
}

Result<entry::Result> PartyFileBehavior::Valid(const Context& ctx, const app::Session& session,
                                               tessaly::store::Reader* reader,
                                               tessaly::record::Draft& draft,
                                               const entry::Eval& eval) const {
  // The search branch needs neither session nor reader, so it runs before validField insists on a
  // read scope.
  if (eval.Handler == config_.SearchHandler) return validSearch(draft, eval);
  return validField(ctx, session, reader, draft, eval);
}

Result<entry::Result> PartyFileBehavior::validSearch(const tessaly::record::Draft& draft,
                                                     const entry::Eval& eval) const {
  // A mismatch here means the handler was bound to the wrong draft or field, not that the user
  // typed something wrong; it is therefore an error and not a message.
  if (!tessaly::record::IsTemporary(draft) || draft.Entity != searchDraft() ||
      eval.Field != kAccountKey) {
    return std::unexpected(Error::New(fmt::format("invalid {} Search reader", config_.Label)));
  }
  // The width comes from the table's own ACCT_ID column, which must exist. With a width of 6, "12"
  // is patched to "000012" and "1234567" gets the message.
  return paddedSearchNumber(draft, kAccountKey, fields_.find(kAccountField)->second.Width,
                            "Enter an account number within its field width.");
}

// Shared by entry and save, so both ask the same thing under the same ID. The key goes out in
// Facts and comes back in the answer, which is how validField learns which name was approved.
// Dismissing the question counts as review, never as acceptance.
tessaly::work::Decision PartyFileBehavior::duplicateQuestion(std::string key) const {
  return tessaly::work::Decision{
      .ID = std::string(config_.Duplicate),
      .Title = "Already have this entry…",
      .Question = "Accept this as another record?",
      .Buttons = {{.ID = std::string(kAccept), .Label = "Yes — accept as new"},
                  {.ID = std::string(kReview), .Label = "No — change name"}},
      .Default = std::string(kReview),
      .Cancel = std::string(kReview),
      .Facts = std::move(key),
  };
}

Result<bool> PartyFileBehavior::NameExists(const Context& ctx, tessaly::store::Reader& reader,
                                           std::int64_t record_id, std::string_view name) const {
  // The SQL trims only the stored name, so the argument has to lose its trailing blanks here;
  // otherwise "JANE  " would not match a stored "JANE".
  TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(trimTrailing(name)));
  TY_ASSIGN_OR_RETURN(
      const std::int64_t count,
      countOf(ctx, reader, config_.Names, {value::NewInteger(record_id), std::move(text)},
              {.Missing = fmt::format("{} name count is missing", config_.Label),
               .Shape = fmt::format("{} name count has invalid shape", config_.Label),
               .Multiple = fmt::format("{} name count has multiple rows", config_.Label)}));
  return count > 0;
}

// Gathers the draft's values and the approval into a plain input, runs the configured rule
// function and translates its verdict. A refusal the user can mend comes back as a message in a
// successful result; an unknown field or a missing read scope is an error.
Result<entry::Result> PartyFileBehavior::validField(const Context& ctx,
                                                    const app::Session& session,
                                                    tessaly::store::Reader* reader,
                                                    tessaly::record::Draft& draft,
                                                    const entry::Eval& eval) const {
  auto legacy = fields_.find(eval.Field);
  if (legacy == fields_.end()) {
    return std::unexpected(
        Error::New(fmt::format("unknown {} field {}", config_.Label, eval.Field)));
  }
  if (reader == nullptr) {
    return std::unexpected(
        Error::New(fmt::format("{} field entry requires its engine read scope", config_.Label)));
  }
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, *reader, session.Principal));
  TY_ASSIGN_OR_RETURN(const std::int64_t record_id, catalogRecordID(draft));

  // An approval left by an earlier visit to the name field counts as accepted, so leaving the
  // field again does not repeat the question. Whether it fits the present name is judged by
  // comparing keys.
  std::string approval = workingText(draft, config_.Approval);
  bool accepted = !approval.empty();
  // Answers to other decisions are ignored by the ID test. A cancelled or declined question
  // returns at once, before the rules run, and leaves the draft as it was.
  if (eval.Resume && eval.Resume->Answer && eval.Resume->Answer->DecisionID == config_.Duplicate) {
    const tessaly::work::Answer& answer = *eval.Resume->Answer;
    if (answer.Cancelled || answer.Button != kAccept) {
      return entry::Result{.Message = std::string(kNotAccepted)};
    }
    approval = answer.Facts;
    accepted = true;
  }

  const personnel::Input input{
      .Field = legacy->second,
      .RecordID = record_id,
      .Value = valueText(draftValue(draft, eval.Field)),
      .Original = valueText(storedValue(draft, eval.Field)),
      .EntryValue = catalogString(eval.EntryValue),
      .New = !draft.Base,
      .Reverse = eval.Direction == entry::Direction::Reverse,
      .Assigned = eval.Assigned,
      .ApprovedDuplicate = approval,
      .AcceptedDuplicate = accepted,
  };
  // The lambdas capture the reader and session by reference, so the ports may be used only during
  // the Validate call below. PhoneCountry reads the profile afresh each time the rules ask for it.
  const personnel::Ports ports{
      .Canonical = store::CanonicalFieldValue,
      .NameExists = [&](const Context& c, std::int64_t id,
                        std::string_view name) { return NameExists(c, *reader, id, name); },
      .PhoneCountry = [&](const Context& c) -> Result<personnel::Country> {
        TY_ASSIGN_OR_RETURN(const OrderEntryProfile current,
                            ReadOrderEntryProfile(c, *reader, session.Principal));
        return personnelCountry(current);
      },
  };
  TY_ASSIGN_OR_RETURN(const personnel::Result verdict,
                      config_.Validate(ctx, input, personnelCountry(profile), ports));
  // A message takes precedence over the duplicate question, so a value that is refused anyway
  // raises no question.
  if (!verdict.Message.empty()) return entry::Result{.Message = verdict.Message};
  if (!verdict.DuplicateKey.empty()) {
    return entry::Result{.Decision = duplicateQuestion(verdict.DuplicateKey)};
  }
  entry::Result result{.Accept = true};
  // Without Set the value is accepted as it stands and no patch is sent.
  if (verdict.Set) {
    TY_ASSIGN_OR_RETURN(result.Patch[eval.Field], catalogTyped(legacy->second, verdict.Value));
    // Keeps the approval only when it belongs to the name now being set. "PERSON/JANE" is stored
    // for JANE, but an answer given for JANE is not carried over to JOAN, whose key differs.
    if (eval.Field == kNameField && accepted &&
        approval == config_.NameKey(verdict.Value.value_or(""))) {
      TY_ASSIGN_OR_RETURN(value::Value kept, value::NewText(approval));
      tessaly::record::SetWorking(draft, std::string(config_.Approval), std::move(kept));
    }
  }
  return result;
}

// Stops at the first problem, so the order of the checks decides which message the user sees. It
// must run before a number is assigned, because it also guards ACCT_ID.
Status PartyFileBehavior::checkFields(const tessaly::record::Draft& draft) const {
  TY_TRY(checkRecordOrder(draft));
  TY_TRY(checkCanonical(source_, draft));
  for (const schema::Field& field : source_.Fields) {
    if (writable(field.Name)) continue;
    const value::Value* held = draftValue(draft, field.Name);
    // A field the draft does not hold is not being changed, so there is nothing to compare.
    if (held == nullptr) continue;
    value::Value expected;
    // An edited record must still hold what is stored, with a typed null standing in for a missing
    // value; a new record must hold the column's default. A new draft carrying ACCT_ID "7" is thus
    // refused.
    if (draft.Base) {
      const value::Value* stored = storedValue(draft, field.Name);
      expected = stored != nullptr ? *stored : value::Null(legacyKind(field));
    } else {
      TY_ASSIGN_OR_RETURN(expected, sourceDefaultValue(field));
    }
    if (!held->Equal(expected)) {
      return std::unexpected(
          fieldProblem(field.Name, "This value is maintained by its owning operation."));
    }
  }
  // An absent value counts as blank, and so does one made of white space: " " as a name gets
  // "Enter a name." The configured order puts ACCT_NAME before VENDOR.
  for (const auto& [name, blank] : config_.Required) {
    const value::Value* held = draftValue(draft, name);
    const std::string text = held == nullptr ? "" : held->String();
    if (tessaly::unicode::TrimSpace(text).empty()) {
      return std::unexpected(fieldProblem(std::string(name), std::string(blank)));
    }
  }
  if (config_.FunctionClass) {
    const value::Value* held = draftValue(draft, "CLASS");
    const std::string text = held == nullptr ? "" : held->String();
    // Blank passes, matching the "Unspecified" choice of the list.
    if (!text.empty() && text[0] != 'T' && text[0] != 'A' && text[0] != 'O') {
      return std::unexpected(fieldProblem("CLASS", "Choose Tech, Agent, or Other."));
    }
  }
  return {};
}

// Uses the same key, lookup, question and approval name as field entry, so a name approved there
// is not asked about again, and a draft that never went through entry is still asked.
Status PartyFileBehavior::checkDuplicate(const Context& ctx, tessaly::work::Unit& unit,
                                         const tessaly::record::Draft& draft) const {
  return confirmDuplicateName(
      ctx, unit, draft,
      {.Field = kNameField,
       .Approval = config_.Approval,
       .Key = config_.NameKey,
       .Taken = [this](const Context& c, tessaly::store::Reader& reader, std::int64_t id,
                       std::string_view name) { return NameExists(c, reader, id, name); },
       .Question = [this](std::string key) { return duplicateQuestion(std::move(key)); }});
}

Result<std::optional<app::Replacement>> PartyFileBehavior::BeforeWrite(
    const Context& ctx, tessaly::work::Unit& unit, tessaly::record::Draft& draft) const {
  // The order matters. checkFields compares ACCT_ID with its default or stored value and would
  // refuse a number assigned earlier; and a save that stops for the duplicate question returns
  // before the counter is touched.
  TY_TRY(checkFields(draft));
  TY_TRY(checkDuplicate(ctx, unit, draft));
  // Only a new record is numbered; an existing one keeps its number, which checkFields has just
  // compared with the stored one.
  if (!draft.Base) {
    TY_ASSIGN_OR_RETURN(const std::string number,
                        allocateFileNumber(ctx, unit.W(), config_.Table, kAccountField,
                                           config_.Counter, config_.Occupancy, {}));
    // Values is optional and has to exist before the next statement writes through it.
    if (!draft.Values) draft.Values.emplace();
    TY_ASSIGN_OR_RETURN((*draft.Values)[std::string(kAccountField)], value::NewText(number));
  }
  // No replacement: the draft itself, now numbered, is what gets written.
  return std::nullopt;
}

Result<tessaly::layout::Form> PartyFileBehavior::Geometry() const {
  return referenceLayout(config_.Geometry);
}

Result<nlohmann::json> PartyFileBehavior::Layout(const Context&, const app::Session&,
                                                 std::string_view entity,
                                                 std::string_view form) const {
  // Another entity or form gets a JSON null, not an error, so the caller can tell that this
  // behaviour has no geometry for it.
  if (entity != config_.Table || form != config_.Handler) return nlohmann::json();
  TY_ASSIGN_OR_RETURN(const tessaly::layout::Form geometry, Geometry());
  return tessaly::layout::Map(geometry);
}

}  // namespace quillstone::tessalyqs
