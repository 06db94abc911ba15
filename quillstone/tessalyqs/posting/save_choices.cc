/*
 * Settles a work order's company and document type in two steps. The asking step puts the
 * questions through the unit and leaves the draft untouched; the staging step checks the answers
 * against the save-as context, keeps them as JSON in the draft's working memory and rewrites two
 * of its fields. Both steps take the total from orderSaveTotal and the fingerprint from the
 * context passed in, so a caller hands the same context and draft to each. The staged JSON can
 * later be read back from the draft alone.
 */
#include "quillstone/tessalyqs/posting/save_choices.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/posting/document_numbers.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::tessalyqs {
namespace {

// The Save As question's buttons: each document type, then the way back
// to the form.
std::vector<tessaly::work::Button> saveAsButtons() {
  std::vector<tessaly::work::Button> out;
  // The button ID is the type code itself, so the pressed button can be returned as the chosen
  // type without a lookup.
  for (const DocumentType& type : kDocumentTypes) {
    out.push_back({.ID = std::string(type.Type), .Label = std::string(type.Name)});
  }
  // "review" is also the decision's Cancel value and the ID askSaveAs compares with; the three
  // must change together.
  out.push_back({.ID = "review", .Label = "Cancel order"});
  return out;
}

namespace json = tessaly::json;
namespace value = tessaly::value;
namespace work = tessaly::work;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kBadCompany = "Choose a company number from 00 to 99.";

// The staged choices in their stored JSON form.
struct stagedChoices {
  store::OrderSaveChoicesPolicy Policy{};

  Status WriteJSON(json::Writer& out) const {
    out.BeginObject();
    // ReadJSON looks these four names up by the same spelling, so a rename has to be made on both
    // sides.
    TY_TRY(json::WriteMember(out, "Context", Policy.Context));
    TY_TRY(json::WriteMember(out, "Company", Policy.Company));
    TY_TRY(json::WriteMember(out, "ChosenType", Policy.ChosenType));
    TY_TRY(json::WriteMember(out, "Total", Policy.Total));
    out.EndObject();
    return {};
  }
  static Result<stagedChoices> ReadJSON(const nlohmann::json& tree,
                                        std::string_view where = "OrderSaveChoicesPolicy") {
    stagedChoices staged;
    TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
    // A tree that reads as not present becomes an error, so a default-filled policy is not
    // mistaken for staged choices.
    if (!present) return std::unexpected(Error::New(fmt::format("{}: not an object", where)));
    TY_TRY(json::ReadMember(tree, "Context", staged.Policy.Context));
    TY_TRY(json::ReadMember(tree, "Company", staged.Policy.Company));
    TY_TRY(json::ReadMember(tree, "ChosenType", staged.Policy.ChosenType));
    TY_TRY(json::ReadMember(tree, "Total", staged.Policy.Total));
    return staged;
  }
};

// Only the canonical text "true" counts; a missing or empty POSTED makes the draft unposted.
bool posted(const tessaly::record::Draft& draft) {
  return canonicalText(draft.Values, "POSTED") == "true";
}

Error companyProblem(std::string_view message) {
  return store::NewValidationError({{"COMPANY_ID", std::string(message)}});
}

Result<std::string> askCompany(const tessaly::Context& ctx, work::Unit& unit,
                               const tessaly::record::Draft& draft,
                               const store::OrderSaveChoicesContext& context) {
  std::string initial(trimRight(canonicalText(draft.Values, "COMPANY_ID")));
  // An empty or all-blank COMPANY_ID presets the default company, while a stored "07" is offered
  // again as "07".
  if (initial.find_first_not_of(' ') == std::string::npos) initial = context.DefaultCompany;
  TY_ASSIGN_OR_RETURN(value::Value initial_value, value::NewText(initial));
  const work::Decision decision{
      .ID = std::string(kSaveCompanyDecision),
      .Title = "Servicing company",
      .Dialog = work::DialogRef{.Name = std::string(kOrderCompanyDialog),
                                .Initial = tessaly::record::ValueMap{{"COMPANY", initial_value}}},
      .Facts = context.Fingerprint,
  };
  TY_ASSIGN_OR_RETURN(const work::Answer answer, unit.Require(ctx, decision));
  // Cancelling here does not end the save: the default company is taken and the save-as question
  // still follows.
  if (answer.Cancelled) return context.DefaultCompany;
  const auto found = answer.Values.find("COMPANY");
  // An answer without COMPANY becomes empty text and goes through the same check as a typed one.
  const std::string company = found == answer.Values.end() ? "" : found->second.String();
  if (!store::IsCompanyNumber(company)) return std::unexpected(companyProblem(kBadCompany));
  return company;
}

// Preselects the draft's own type when the question offers it, else "J": "E" gives "E", but "C"
// gives "J". The codes repeat those of kDocumentTypes, so a type added there needs adding here to
// be preselected.
std::string defaultButton(const tessaly::record::Draft& draft) {
  const std::string type = canonicalText(draft.Values, "TYPE");
  for (std::string_view id : {"J", "E", "R", "P", "A"}) {
    if (type == id) return type;
  }
  return "J";
}

Result<std::string> askSaveAs(const tessaly::Context& ctx, work::Unit& unit,
                              const tessaly::record::Draft& draft,
                              const store::OrderSaveChoicesContext& context,
                              std::string_view company) {
  const std::string preset = defaultButton(draft);
  // The facts hold what the question was asked about, and the answer carries them back, as
  // durableSave in the harness does. A different company, preset, total or posted mark gives
  // different facts. The JSON array keeps neighbouring entries apart, even when the company is
  // empty.
  json::Writer facts;
  facts.BeginArray();
  facts.String(context.Fingerprint).String(company).String(preset);
  facts.String(orderSaveTotal(draft)).String(canonicalText(draft.Values, "POSTED"));
  facts.EndArray();
  const work::Decision decision{
      .ID = std::string(kSaveAsDecision),
      .Title = "Save As…",
      .Question = "Choose the document type. Changing between Job and Estimate assigns a number "
                  "in the selected series.",
      .Buttons = saveAsButtons(),
      .Default = preset,
      .Cancel = "review",
      .Facts = facts.text(),
  };
  TY_ASSIGN_OR_RETURN(const work::Answer answer, unit.Require(ctx, decision));
  // Closing the question and pressing "Cancel order" both end the save, unlike a cancelled company
  // dialog.
  if (answer.Cancelled || answer.Button == "review") {
    return std::unexpected(Error(work::ErrCancelled));
  }
  return answer.Button;
}

}  // namespace

Result<store::OrderSaveChoicesContext> ReadOrderSaveChoices(const tessaly::Context& ctx,
                                                           tessaly::store::Reader& reader,
                                                           std::string_view user_id,
                                                           const std::vector<std::string>& roles) {
  // Both reads below go through the caller's reader, and the first to fail ends the call before a
  // context is built.
  const tessaly::auth::Principal principal{.user_id = std::string(user_id), .roles = roles};
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, reader, principal));
  TY_ASSIGN_OR_RETURN(const std::string mode, documentNumberingMode(ctx, reader));
  return store::BuildOrderSaveChoices(user_id, profile.ID, profile.Version,
                                      profile.Text("DEF_COMP"), mode);
}

// The returned view points into the constant table or a literal, so it stays valid after the call.
std::string_view DocumentName(std::string_view type) {
  for (const DocumentType& known : kDocumentTypes) {
    if (known.Type == type) return known.Name;
  }
  return "Job";
}

std::string orderSaveTotal(const tessaly::record::Draft& draft) {
  return canonicalText(draft.Values, posted(draft) ? "WORK_TOTAL" : "BASE_PRICE");
}

Result<orderSaveAnswers> askOrderSaveChoices(const tessaly::Context& ctx, work::Unit& unit,
                                             const tessaly::record::Draft& draft,
                                             const store::OrderSaveChoicesContext& context) {
  orderSaveAnswers answers;
  // With the question disabled and numbering other than "company", Company stays empty and the
  // save goes on.
  if (context.Enabled) {
    TY_ASSIGN_OR_RETURN(answers.Company, askCompany(ctx, unit, draft, context));
  } else if (context.Numbering == "company") {
    return std::unexpected(companyProblem(store::kNoDefaultCompany));
  }
  // The company has to be settled first because it is part of this question's facts.
  TY_ASSIGN_OR_RETURN(answers.ChosenType, askSaveAs(ctx, unit, draft, context, answers.Company));
  return answers;
}

Status StageOrderSaveChoices(tessaly::record::Draft& draft,
                             const store::OrderSaveChoicesContext& context,
                             std::string_view company, std::string_view chosen_type) {
  const bool is_posted = posted(draft);
  const stagedChoices staged{.Policy = {.Context = context.Fingerprint,
                                        .Company = std::string(company),
                                        .ChosenType = std::string(chosen_type),
                                        .Total = orderSaveTotal(draft)}};
  // The policy keeps the button that was pressed, while TYPE takes the final type, which also
  // depends on the posted mark and the total.
  const std::string type = store::FinalOrderType(chosen_type, is_posted, staged.Policy.Total);
  // The check sees a copy with the new TYPE and COMPANY_ID already in place, so a refusal comes
  // before the draft is changed.
  store::Values would_be = legacyTexts(draft.Values);
  would_be["TYPE"] = type;
  would_be["COMPANY_ID"] = std::string(company);
  TY_TRY(store::CheckOrderSaveChoices(context, would_be, staged.Policy, is_posted));
  TY_ASSIGN_OR_RETURN(value::Value type_value, value::NewText(type));
  TY_ASSIGN_OR_RETURN(value::Value company_value, value::NewText(company));
  // This is the last step that can return an error. Both values are built above it, so TYPE and
  // COMPANY_ID are not rewritten unless the choices were staged.
  TY_TRY(putWorkingJSON(draft, kSaveChoicesMemory, staged));
  // The value map is optional and must exist before the assignments below dereference it.
  if (!draft.Values) draft.Values.emplace();
  (*draft.Values)["TYPE"] = std::move(type_value);
  (*draft.Values)["COMPANY_ID"] = std::move(company_value);
  return {};
}

Result<std::optional<store::OrderSaveChoicesPolicy>> stagedOrderSaveChoices(
    const tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                      workingBytes(draft, kSaveChoicesMemory));
  // Nothing staged is a successful empty result, which callers can tell apart from a decoding
  // error.
  if (!text) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const stagedChoices staged, json::FromText<stagedChoices>(*text));
  return staged.Policy;
}

}  // namespace quillstone::tessalyqs
