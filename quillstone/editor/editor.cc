/*
 * Turns an order draft's profile and flat field values into pictures, row slices and JSON
 * references for the entry rules, and settles what happens to a name that matches no single
 * record. The draft methods read COUNTRY and AREA_CODE from the profile and leave the formatting
 * to the orders helpers. The reference functions share one JSON encoder and write into the
 * caller's values. missingReference works in two passes: it returns a question keyed by text and
 * visit, then, called again with the answer among the state's approvals, turns that answer into a
 * decision.
 */
#include "quillstone/editor/editor.h"

#include <nlohmann/json.hpp>

#include "quillstone/orders/header.h"
#include "quillstone/orders/values.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::editor {
namespace {

namespace json = tessaly::json;

std::string referenceJSON(const entry::OrderPartyReference& ref) {
  // Texts and whole numbers always encode.
  return json::ToText(ref).value();
}

entry::OrderPartyReference referenceOf(std::string_view field, const store::Record& record,
                                       bool name_seek) {
  // ID, version and name are those of the record at this moment, so a later change to the record
  // does not reach a reference already stored as text.
  return entry::OrderPartyReference{.NameSeek = name_seek,
                                    .Field = std::string(field),
                                    .Name = store::Text(record.Values, "ACCT_NAME"),
                                    .ID = record.ID,
                                    .Version = record.Version};
}

}  // namespace

std::string orderDraft::zipPicture() const {
  return orders::PostalPicture(orders::TextOf(profile, "COUNTRY"));
}

bool orderDraft::maskedPhone() const {
  // Presence is passed apart from the text because the text alone could not tell an absent COUNTRY
  // from an empty one.
  return orders::PhoneMasked(profile.contains("COUNTRY"), orders::TextOf(profile, "COUNTRY"));
}

std::string orderDraft::formatPhone(std::string_view text) const {
  return orders::FormatPhone(profile.contains("COUNTRY"), orders::TextOf(profile, "COUNTRY"),
                             orders::TextOf(profile, "AREA_CODE"), text);
}

std::string orderDraft::characterPicture(std::string_view field) const {
  return orders::HeaderCharacterPicture(field, profile.contains("COUNTRY"),
                                        orders::TextOf(profile, "COUNTRY"));
}

std::function<std::int64_t(const entry::State&)> orderDraft::phonePictureSkip(
    std::string_view field) const {
  // The empty function tests false and must not be called, so callers check it first.
  if (field != "PHONE" || !maskedPhone()) return {};
  // The area code is copied into the closure, which may outlive the draft; PHONE is read from the
  // state given at each call.
  return [area = std::string(orders::TextOf(profile, "AREA_CODE"))](const entry::State& state) {
    return static_cast<std::int64_t>(
        orders::PhoneInputSkip(orders::TextOf(state.Values, "PHONE"), area));
  };
}

orders::Totals orderDraft::totals(const Values& values) const {
  const std::string_view text = orders::TextOf(values, "_TOTALS");
  if (text.empty()) return {};
  auto tree = json::Parse(text);
  if (!tree) return {};
  return orders::Totals::ReadJSON(*tree).value_or(orders::Totals{});
}

Values lineValues(const Values& values, std::string_view key) {
  // The dot belongs to the prefix, so the key T001 takes neither T0010.TECH nor T001TECH.
  const std::string prefix = std::string(key) + ".";
  Values line;
  // Names with a common prefix stand together in the ordered map, so the walk starts at the first
  // possible one and stops at the first that differs.
  for (auto it = values.lower_bound(prefix); it != values.end() && it->first.starts_with(prefix);
       ++it) {
    line.emplace(it->first.substr(prefix.size()), it->second);
  }
  return line;
}

bool blankLine(const Values& values) {
  orders::FieldTexts texts;
  // A field without a value and an empty one count alike from here on.
  for (const auto& [name, text] : values) texts.emplace(name, text.value_or(""));
  return orders::BlankServiceLine(texts);
}

std::string normalized(std::string_view text) {
  return tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(text));
}

void stampPartyReference(Values& values, std::string_view field, const store::Record& record) {
  // A false NameSeek is left out of the JSON.
  values["_PARTY_REF_" + std::string(field)] = referenceJSON(referenceOf(field, record, false));
}

void capturePersonnelReference(Values& values, std::string_view key, std::string_view field,
                               const store::Record& record, bool name_seek) {
  // The key says where the reference is stored, while the field is recorded inside it; the two may
  // differ, as with _TECH_OPENING_REF and T003.TECH.
  values[std::string(key)] = referenceJSON(referenceOf(field, record, name_seek));
}

// The same "Name not found" question as the framework entry's (tessalyqs
// notFoundQuestion), but in the product's own entry model, whose rules read
// the answer back from the state's approvals rather than from a decision.
std::pair<entry::Decision, bool> missingReference(const entry::Evaluation& eval,
                                                  std::string_view kind, std::string_view text) {
  const std::string list_kind =
      eval.Field == "AGENT" && kind == "person" ? "agent" : std::string(kind);
  const std::string code = "reference_missing_" + eval.Field;
  const std::int64_t calling_focus = eval.State ? eval.State->CallingFocus : 0;
  // Text and visit together, such as SMITH/5: retyping the name or coming back as visit 6 no
  // longer matches the stored answer and asks again.
  const std::string facts = std::string(text) + "/" + std::to_string(calling_focus);
  if (eval.State) {
    const auto& approved = eval.State->Approved;
    auto answered = approved.find(code);
    if (answered != approved.end() && answered->second == facts) {
      auto choice = approved.find(code + "_choice");
      // An absent choice or "add" matches no branch below, so the question is returned once more.
      const std::string chosen = choice == approved.end() ? "" : choice->second;
      if (chosen == "accept") return {entry::Decision{}, true};
      if (chosen == "review")
        return {entry::Decision{.Message = "Continue editing the name."}, false};
      if (chosen == "select") {
        return {entry::Decision{.Lookup = entry::Lookup{.CanCreate = true,
                                                        .Kind = list_kind,
                                                        .Seed = std::string(text)}},
                false};
      }
    }
  }
  entry::Question question{
      .CancelChoice = "review",
      .Title = "Name not found",
      .Options = {{.Value = "select", .Label = "Select from list"},
                  {.Value = "add", .Label = "Add as new"},
                  {.Value = "accept", .Label = "Accept as is"},
                  {.Value = "review", .Label = "Keep editing"}},
      .Default = "select",
      .Code = code,
      .Message =
          "No unique reference matches this name or account number. How would you like "
          "to continue?",
      .Key = facts};
  return {entry::Decision{.Question = std::move(question)}, false};
}

}  // namespace quillstone::editor
