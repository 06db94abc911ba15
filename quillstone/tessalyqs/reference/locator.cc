/*
 * Runs a search as steps that keep nothing in the locator: Locate looks at the last answer of the
 * run and asks for criteria, scans the file, or turns the chosen text into a record id. The scan
 * pages through the file inside one Snapshot call, tests each record with matchesLocation and
 * collects the hits as value and label pairs. These travel to the matches dialog as JSON text in
 * its MATCH field, where locateMatches::Prepare unpacks them into items. The steps refer to both
 * dialogs by name, so the declare functions have to register them under the same names.
 */
#include "quillstone/tessalyqs/reference/locator.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/tessalyqs/reference/typed_values.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"
#include "tessaly/engine/errors.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {
namespace {

namespace app = tessaly::app;
namespace dict = tessaly::dict;
namespace entry = tessaly::entry;
namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// ANY and SIMILAR are fields of the criteria dialog only, not columns of the file; find reads them
// from the answer under these names and keeps them out of `wanted`.
constexpr std::string_view kAny = "ANY";
constexpr std::string_view kSimilar = "SIMILAR";
constexpr std::string_view kMatch = "MATCH";
constexpr std::string_view kMatchesDialog = "locate_matches";
// The next two share a text but not a role: this one is the decision ID by which Locate recognizes
// the answer, the other is the key in the dialog draft's working memory.
constexpr std::string_view kMatchesDecision = "matches";
constexpr std::string_view kMatchesWorking = "matches";
// Limits one page, not the number of matches: a file of 1200 rows is read as pages of 512, 512 and
// 176.
constexpr std::int64_t kPageRows = 512;
// A blank, U+00B7 MIDDLE DOT, a blank.
constexpr std::string_view kSeparator = " \xC2\xB7 ";

// Both views must point at text that outlives the criterion; criteriaOf fills them from string
// literals.
struct criterion {
  std::string_view field;
  std::string_view label;
};

// The search fields of the criteria dialog of `entity`, in dialog order.
std::vector<criterion> criteriaOf(std::string_view entity) {
  // This order is also the order of the locator's `fields_`, and so of the search columns in a
  // match's label.
  std::vector<criterion> out = {
      {entity == "CUSTOMER" ? "ACCT_NAME" : "COMPANY", "Company"},
      {"PHONE", "Phone"},
      {"F_NAME", "First name"},
      {"L_NAME", "Last name"},
      {"STREET", "Street"},
      {"ZIP", "ZIP"},
  };
  if (entity == "ORDERS") {
    out.insert(out.end(), {{"BILL_TO", "Bill to"},
                           {"BILL_PHONE", "Billing phone"},
                           {"BILL_FNAME", "Billing first name"},
                           {"BILL_LNAME", "Billing last name"},
                           {"BILL_ST", "Billing street"},
                           {"BILL_ZIP", "Billing ZIP"}});
  }
  return out;
}

// The columns before the search fields in a match's label.
std::vector<std::string> leadingColumns(std::string_view entity) {
  // None of these columns is a search field in criteriaOf, so a label built from both lists shows
  // no column twice.
  if (entity == "CUSTOMER") return {"LAST_JOB", "WORK_DATE", "LAST_TOTAL", "CITY"};
  return {"WORK_ORDER", "WORK_DATE", "WORK_TOTAL", "CITY"};
}

dict::Field criteriaText(std::string_view name, std::string_view label) {
  return dict::Field{.name = std::string(name),
                     .label = std::string(label),
                     .type = value::Text,
                     .width = 40,
                     .picture = "@!",
                     .blank = "empty"};
}

// An absent field and a value that catalogString cannot give as text both become empty, so callers
// need not tell them apart.
std::string canonicalText(const tessaly::record::ValueMap& values, const std::string& field) {
  auto found = values.find(field);
  return found == values.end() ? "" : catalogString(found->second).value_or("");
}

// Trimming makes an answer of blanks alone empty, which matchesLocation takes as no criterion.
// Upper case is needed because the record's text is upper-cased before the comparison.
std::string answerText(const tessaly::record::ValueMap& values, std::string_view field) {
  return tessaly::unicode::ToUpper(
      tessaly::unicode::TrimSpace(canonicalText(values, std::string(field))));
}

// locateSoundex skips everything but letters, so ZIPs such as "10115" and "75001" would both
// become "0000" and match each other. These fields are therefore compared as text even when
// similar records are asked for.
bool neverBySound(std::string_view field) {
  return field == "ZIP" || field == "PHONE" || field == "BILL_ZIP" || field == "BILL_PHONE";
}

// `wanted` must not be empty, since front() is read; matchesLocation skips empty texts before it
// calls this. A street typed as "12 OAK" begins with a house number and is searched as text, while
// "OAK" is searched by sound.
bool bySound(std::string_view field, std::string_view wanted) {
  if (neverBySound(field)) return false;
  if (field == "STREET" || field == "BILL_ST") return wanted.front() < '0' || wanted.front() > '9';
  return true;
}

std::string matchLabel(const tessaly::record::Record& record, const std::string& id,
                       const std::vector<std::string>& columns) {
  std::string label = "#" + id + "  ";
  bool first = true;
  const tessaly::record::ValueMap values = record.Values.value_or(tessaly::record::ValueMap{});
  for (const std::string& column : columns) {
    // TrimSpace gives a view, so the text it looks into is held in a named variable until it has
    // been appended.
    const std::string held = canonicalText(values, column);
    const std::string_view text = tessaly::unicode::TrimSpace(held);
    // Skipping blanks before the separator is added avoids doubled or leading dots: id 41 with
    // columns "1001", "" and "SALEM" gives "#41  1001 · SALEM".
    if (text.empty()) continue;
    if (!first) label += kSeparator;
    label += text;
    first = false;
  }
  return label;
}

// Written for parseChoices to read back; the member names "value" and "label" have to stay the
// same in both.
Result<std::string> choicesJSON(const std::vector<dict::Choice>& choices) {
  tessaly::json::Writer out;
  out.BeginArray();
  for (const dict::Choice& choice : choices) {
    out.BeginObject().Key("value").String(choice.value).Key("label").String(choice.label);
    out.EndObject();
  }
  out.EndArray();
  return std::move(out).Take();
}

Result<std::vector<dict::Choice>> parseChoices(std::string_view text) {
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, tessaly::json::Parse(text));
  // Valid JSON that is not an array is refused here; an item whose members cannot be read ends the
  // parse with that error, so no partial list is returned.
  if (!tree.is_array()) return std::unexpected(Error(value::ErrInvalid));
  std::vector<dict::Choice> out;
  for (const nlohmann::json& item : tree) {
    dict::Choice choice;
    TY_TRY(tessaly::json::ReadMember(item, "value", choice.value));
    TY_TRY(tessaly::json::ReadMember(item, "label", choice.label));
    out.push_back(std::move(choice));
  }
  return out;
}

}  // namespace

// "SCHMIDT" gives "S530": C repeats the digit of S and is dropped, M adds 5, D adds 3, and T
// repeats D. "SMITH" gives "S530" too, so the two match by sound. Short codes keep the zeros they
// start with, and a text without letters stays "0000".
std::string locateSoundex(std::string_view text) {
  constexpr std::string_view kDigits = "01230120022455012623010202";
  std::string code = "0000";
  std::size_t written = 0;
  char previous = 0;
  for (const char byte : text) {
    if (written == code.size()) break;
    // Skipped before `previous` is set, so a blank, hyphen or digit between two letters does not
    // separate equal digits.
    if (byte < 'A' || byte > 'Z') continue;
    const char digit = kDigits[byte - 'A'];
    if (written == 0) {
      code[written++] = byte;
    } else if (digit != '0' && digit != previous) {
      code[written++] = digit;
    }
    // Set for letters of digit 0 and for the first letter as well: the first is what lets a vowel
    // separate equal digits, the second what drops the C in "SCHMIDT".
    previous = digit;
  }
  return code;
}

// Every non-empty text in `wanted` must match, but `any` needs to occur in just one of the map's
// fields, including those whose wanted text is empty. With `any` "OAK", PHONE "555" and STREET "",
// a record with phone "555-0100" and street "12 Oak St" passes: the phone matches its own text and
// the street supplies OAK. If all criteria are empty, every record passes.
bool matchesLocation(const tessaly::record::ValueMap& values,
                     const std::map<std::string, std::string>& wanted, std::string_view any,
                     bool similar) {
  // An empty `any` counts as found from the start, so fields without a wanted text can then be
  // skipped without reading them.
  bool found = any.empty();
  for (const auto& [field, text] : wanted) {
    if (found && text.empty()) continue;
    const std::string got = tessaly::unicode::ToUpper(canonicalText(values, field));
    if (!found) found = got.find(any) != std::string::npos;
    if (text.empty()) continue;
    // Sound applies to the wanted texts alone; `any` is looked for as plain text even when
    // `similar` is set.
    const bool matched = similar && bySound(field, text)
                             ? locateSoundex(got) == locateSoundex(text)
                             : got.find(text) != std::string::npos;
    if (!matched) return false;
  }
  return found;
}

// `select` is taken by value because the loop moves its position; the caller's copy keeps its
// starting point. Matches are appended, so `choices` may already hold entries, and an error
// partway leaves those found so far in it.
Status locateSearchPass(const Context& ctx, store::Reader& reader, store::Select select,
                        const std::vector<std::string>& columns,
                        const std::map<std::string, std::string>& wanted, std::string_view any,
                        bool similar, std::vector<dict::Choice>& choices) {
  select.From = store::Position::First;
  while (true) {
    // Tested once per page, so a cancelled context stops a long scan between pages.
    TY_TRY(ctx.Err());
    TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
    for (const tessaly::record::Record& record : page.Rows) {
      if (!matchesLocation(record.Values.value_or(tessaly::record::ValueMap{}), wanted, any,
                           similar)) {
        continue;
      }
      std::string id;
      if (record.ID && !record.ID->empty()) id = catalogString(record.ID->front()).value_or("");
      choices.push_back({.value = id, .label = matchLabel(record, id, columns)});
    }
    // The cursor test also guards back() below, which needs at least one entry.
    if (!page.HasNext || page.Cursors.empty()) return {};
    select.From = store::Position::After;
    select.At = page.Cursors.back();
  }
}

qsLocator::qsLocator(std::string entity, std::vector<std::string> fields,
                     std::shared_ptr<const tessaly::auth::Authorizer> rights)
    : entity_(std::move(entity)), fields_(std::move(fields)), rights_(std::move(rights)) {
  // Replaces a null authorizer here so that visibleColumns can dereference `rights_` without a
  // test.
  if (!rights_) rights_ = std::make_shared<const FileRights>();
}

std::shared_ptr<const qsLocator> declareLocator(
    app::Custom& application, std::string_view entity,
    std::shared_ptr<const tessaly::auth::Authorizer> rights) {
  // Locate builds the same "locate_" name from its entity; if the two differ, the criteria step
  // asks for a dialog that was not declared here.
  dict::Dialog dialog{.name = "locate_" + std::string(entity), .title = "Advance Locator"};
  dialog.fields.push_back(criteriaText(kAny, "Anywhere"));
  std::vector<std::string> fields;
  // One pass fills the dialog and the locator's field list, so each search field the user can fill
  // in is one that find reads from the answer.
  for (const criterion& c : criteriaOf(entity)) {
    dialog.fields.push_back(criteriaText(c.field, c.label));
    fields.emplace_back(c.field);
  }
  dialog.fields.push_back(dict::Field{.name = std::string(kSimilar),
                                      .label = "Find similar",
                                      .type = value::Bool,
                                      .picture = "Y",
                                      .blank = "empty"});
  application.Definition.dialogs.push_back(std::move(dialog));
  return std::make_shared<const qsLocator>(std::string(entity), std::move(fields),
                                           std::move(rights));
}

void declareLocateMatches(app::Custom& application) {
  application.Definition.dialogs.push_back(dict::Dialog{
      .name = std::string(kMatchesDialog),
      .title = "Matching records",
      .fields = {dict::Field{.name = std::string(kMatch),
                             .label = "Select a record",
                             .type = value::Text,
                             .width = 20,
                             .picture = "@K COMBOBOX",
                             .blank = "empty",
                             .required = true}},
  });
  // The key must equal the dialog's name above, so that the definition and its field entry go
  // together. The locators of all entities name this one dialog, so it is not declared per entity.
  application.Dialogs[std::string(kMatchesDialog)] = std::make_shared<const locateMatches>();
}

// The right to the entity is asked first and its refusal is an error, while a refused column is
// merely left out. The order of the remaining columns is kept for the label.
Result<std::vector<std::string>> qsLocator::visibleColumns(
    const Context& ctx, const tessaly::auth::Principal& principal) const {
  TY_ASSIGN_OR_RETURN(const bool may_view,
                      rights_->Allowed(ctx, principal, tessaly::auth::ActionView,
                                       {.entity = entity_}));
  if (!may_view) {
    return std::unexpected(tessaly::Errorf("{}: view {}", tessaly::engine::ErrDenied, entity_));
  }
  std::vector<std::string> columns = leadingColumns(entity_);
  columns.insert(columns.end(), fields_.begin(), fields_.end());
  std::vector<std::string> visible;
  for (std::string& column : columns) {
    TY_ASSIGN_OR_RETURN(const bool shown,
                        rights_->Allowed(ctx, principal, tessaly::auth::ActionView,
                                         {.entity = entity_, .field = column}));
    if (shown) visible.push_back(std::move(column));
  }
  return visible;
}

Result<app::LocateResult> qsLocator::Locate(const Context& ctx, const app::Session& session,
                                            const app::LocateRun& run) const {
  if (run.Answers.empty()) {
    return app::LocateResult{.Decision = tessaly::work::Decision{
                                 .ID = "criteria",
                                 .Title = "Advance Locator",
                                 .Dialog = tessaly::work::DialogRef{
                                     .Name = "locate_" + entity_, .AcceptLabel = "Find"}}};
  }
  // Only the latest answer decides the step. Cancelled is tested before the decision ID, so
  // leaving either dialog ends the run before any value is read.
  const tessaly::work::Answer& last = run.Answers.back();
  if (last.Cancelled) return app::LocateResult{};
  if (last.DecisionID == kMatchesDecision) {
    auto match = last.Values.find(std::string(kMatch));
    const std::string text = match == last.Values.end() ? "" : match->second.String();
    // The text is the `value` of the chosen item, which locateSearchPass took from the first part
    // of the record's ID; text that does not parse as an integer ends the step with an error.
    TY_ASSIGN_OR_RETURN(const value::Value id, value::Parse(value::Integer, text));
    return app::LocateResult{.Record = {id}};
  }
  return find(ctx, session, run, last);
}

Result<app::LocateResult> qsLocator::find(const Context& ctx, const app::Session& session,
                                          const app::LocateRun& run,
                                          const tessaly::work::Answer& criteria) const {
  bool similar = false;
  // A missing, null or non-boolean SIMILAR counts as no.
  if (auto flag = criteria.Values.find(std::string(kSimilar));
      flag != criteria.Values.end() && flag->second.Kind() == value::Bool && !flag->second.IsNull()) {
    similar = flag->second.Bool().value_or(false);
  }
  const std::string any = answerText(criteria.Values, kAny);
  std::map<std::string, std::string> wanted;
  // Every search field gets an entry, even an empty one, because matchesLocation looks for `any`
  // only in the fields of this map.
  for (const std::string& field : fields_) wanted[field] = answerText(criteria.Values, field);

  // The rights come before the scan: a user who may not view the file
  // learns nothing of its records.
  TY_ASSIGN_OR_RETURN(const std::vector<std::string> columns,
                      visibleColumns(ctx, session.Principal));
  // Matching needs every search field, while labels are built from `columns` alone, so the two
  // lists are kept apart. The std::find test keeps a field already among the columns from being
  // requested twice.
  std::vector<std::string> read = columns;
  for (const std::string& field : fields_) {
    if (std::find(read.begin(), read.end(), field) == read.end()) read.push_back(field);
  }
  const store::Select select{.Entity = entity_,
                             .Fields = std::move(read),
                             .Key = run.Key,
                             .From = store::Position::First,
                             .Limit = kPageRows,
                             .Deleted = run.Deleted};
  std::vector<dict::Choice> matches;
  if (!session.Tables) return std::unexpected(Error::New("locator requires the session's tables"));
  TY_TRY(session.Tables->Snapshot(ctx, [&](const Context& c, store::Reader& reader) {
    return locateSearchPass(c, reader, select, columns, wanted, any, similar, matches);
  }));
  // Returning here also means the matches dialog is not opened with an empty list, which its
  // Prepare would refuse.
  if (matches.empty()) return app::LocateResult{.Message = "No matching records."};
  TY_ASSIGN_OR_RETURN(const std::string list, choicesJSON(matches));
  // MATCH starts out holding the whole list, not a choice; Prepare swaps it for the first record's
  // value.
  TY_ASSIGN_OR_RETURN(value::Value initial, value::NewText(list));
  return app::LocateResult{
      .Decision = tessaly::work::Decision{
          .ID = std::string(kMatchesDecision),
          .Title = fmt::format("Matching records ({})", matches.size()),
          .Dialog = tessaly::work::DialogRef{.Name = std::string(kMatchesDialog),
                                             .Initial = tessaly::record::ValueMap{
                                                 {std::string(kMatch), std::move(initial)}},
                                             .AcceptLabel = "Open"}}};
}

// MATCH changes its meaning after the first call. With matches 41 and 57 it arrives holding the
// JSON list; Prepare saves that in working memory and patches MATCH to "41". If the user then
// picks 57, the next call reads the list from working memory and leaves MATCH alone, so the pick
// survives.
Result<entry::Result> locateMatches::Prepare(const Context&, const app::Session&,
                                             store::Reader*, tessaly::record::Draft& draft,
                                             const entry::Eval&) const {
  bool first = false;
  std::string list;
  if (draft.Working && draft.Working->contains(std::string(kMatchesWorking))) {
    list = draft.Working->at(std::string(kMatchesWorking)).String();
  } else {
    const value::Value* held = nullptr;
    if (draft.Values) {
      auto found = draft.Values->find(std::string(kMatch));
      if (found != draft.Values->end()) held = &found->second;
    }
    list = held == nullptr ? "" : held->String();
    TY_ASSIGN_OR_RETURN(value::Value kept, value::NewText(list));
    // Saved before the patch replaces MATCH, since later calls have no other source for the list.
    tessaly::record::SetWorking(draft, std::string(kMatchesWorking), std::move(kept));
    first = true;
  }
  TY_ASSIGN_OR_RETURN(std::vector<dict::Choice> choices, parseChoices(list));
  if (choices.empty()) return std::unexpected(Error(value::ErrInvalid));
  entry::Result result{.Accept = true};
  if (first) {
    // front() is valid because an empty list was refused above. The value is copied here, before
    // `choices` is moved into the items.
    TY_ASSIGN_OR_RETURN(result.Patch[std::string(kMatch)], value::NewText(choices.front().value));
  }
  result.Items = std::move(choices);
  return result;
}

}  // namespace quillstone::tessalyqs
