/*
 * Ties an order's save to the company and numbering settings its choices were made under.
 * BuildOrderSaveChoices turns those settings into a context with a fingerprint, and WriteJSON and
 * ReadJSON carry it. CheckOrderSaveChoices then compares the fingerprint in the policy with the
 * current one before it checks type, company and total. OrderHeaderDependencies stands apart: it
 * works out which header fields must be emptied after one field's input.
 */
#include "quillstone/store/save_choices.h"

#include <fmt/format.h>

#include <array>

#include "quillstone/orders/money.h"
#include "quillstone/store/invoice.h"
#include "quillstone/store/names.h"
#include "quillstone/store/values.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::store {
namespace {

namespace json = tessaly::json;

struct headerPrompt {
  std::string_view Field;
  std::string_view Prompt;
  // The text a new Contract puts into the field, empty when it is the
  // prompt itself.
  std::string_view Placeholder;
};

constexpr std::array<headerPrompt, 4> kHeaderPrompts = {{
    {"COMPANY", "Company", "Company Name"},
    {"F_NAME", "First Name", ""},
    {"L_NAME", "Last Name", ""},
    {"STREET", "Street", ""},
}};

// Whether the input is still the field's prompt. A value that only begins
// with the prompt ("Streetsboro Rd", "Company Store") is a real value,
// often copied from a customer record, and is kept.
bool stillPrompt(std::string_view field, std::string_view input) {
  const std::string_view typed = TrimTrailingBlanks(input);
  for (const headerPrompt& prompt : kHeaderPrompts) {
    if (prompt.Field != field) continue;
    return typed == prompt.Prompt || (!prompt.Placeholder.empty() && typed == prompt.Placeholder);
  }
  return false;
}

// Only spaces count as blank; empty text is blank too.
bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

Status OrderSaveChoicesContext::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "Enabled", Enabled));
  TY_TRY(json::WriteMember(out, "DefaultCompany", DefaultCompany));
  TY_TRY(json::WriteMember(out, "Numbering", Numbering));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

Result<OrderSaveChoicesContext> OrderSaveChoicesContext::ReadJSON(const nlohmann::json& tree,
                                                                  std::string_view where) {
  OrderSaveChoicesContext context;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // An absent object yields the default context and is not an error.
  if (!present) return context;
  TY_TRY(json::ReadMember(tree, "Enabled", context.Enabled));
  TY_TRY(json::ReadMember(tree, "DefaultCompany", context.DefaultCompany));
  TY_TRY(json::ReadMember(tree, "Numbering", context.Numbering));
  TY_TRY(json::ReadMember(tree, "Fingerprint", context.Fingerprint));
  return context;
}

std::string FinalOrderType(std::string_view chosen_type, bool posted, std::string_view total) {
  auto cents = orders::Money(total);
  // The type changes only for a posted order whose total reads as exactly zero: "J" with "0.00"
  // becomes "C", while "R" and "A" stay. An unreadable total leaves the type alone, so callers
  // must reject it themselves.
  if (!cents || !posted || *cents != 0) return std::string(chosen_type);
  if (chosen_type == "J" || chosen_type == "P" || chosen_type == "E") return "C";
  return std::string(chosen_type);
}

OrderSaveChoicesContext BuildOrderSaveChoices(std::string_view actor, std::int64_t profile_id,
                                              std::int64_t profile_version,
                                              std::string_view default_company,
                                              std::string_view numbering) {
  OrderSaveChoicesContext context{.Numbering = std::string(numbering)};
  // Blank reads as 0, which enables nothing.
  const auto company = legacyInteger(default_company);
  context.Enabled = company && *company >= 1 && *company <= 99;
  // Company 7 becomes "07"; outside 1 to 99 DefaultCompany stays empty.
  if (context.Enabled) context.DefaultCompany = fmt::format("{:02d}", *company);
  json::Writer out;
  out.BeginArray();
  // The array keeps neighbouring values apart in the hashed text. The default company goes in as
  // given, so "7" and "07" give different fingerprints, and a new profile version changes the
  // fingerprint as well.
  out.String(actor).Int(profile_id).Int(profile_version).String(default_company);
  out.String(numbering).Bool(context.Enabled);
  out.EndArray();
  context.Fingerprint = tessaly::Sha256Hex(out.text());
  return context;
}

Status CheckOrderSaveChoices(const OrderSaveChoicesContext& current, const Values& order,
                             const OrderSaveChoicesPolicy& policy, bool posted) {
  // Comes first so that choices made under older settings are reported as a conflict, not as
  // invalid input.
  if (policy.Context != current.Fingerprint) return std::unexpected(Error(ErrConflict));
  const std::string& chosen = policy.ChosenType;
  if (chosen != "J" && chosen != "E" && chosen != "R" && chosen != "P" && chosen != "A") {
    return std::unexpected(Error(ErrInvalid));
  }
  // "C" cannot be chosen, but a posted order stored as "C" passes when "J", "P" or "E" was chosen
  // and the total is zero. Money is checked separately because FinalOrderType accepts an
  // unreadable total.
  if (Text(order, "TYPE") != FinalOrderType(chosen, posted, policy.Total) ||
      Text(order, "COMPANY_ID") != policy.Company || !orders::Money(policy.Total)) {
    return std::unexpected(Error(ErrInvalid));
  }
  if (current.Enabled) {
    if (!IsCompanyNumber(policy.Company)) {
      return std::unexpected(
          NewValidationError({{"COMPANY_ID", "Choose a company number from 00 to 99."}}));
    }
  } else if (!policy.Company.empty()) {
    return std::unexpected(Error(ErrInvalid));
  }
  // Numbering by company needs a usable default company, even when the order itself names none.
  if (current.Numbering == "company" && !current.Enabled) {
    return std::unexpected(NewValidationError({{"COMPANY_ID", std::string(kNoDefaultCompany)}}));
  }
  return {};
}

Values OrderHeaderDependencies(const Values& current, std::string_view field,
                               std::string_view input) {
  Values patch;
  if (stillPrompt(field, input)) {
    patch[std::string(field)] = "";
    // An untouched prompt must count as blank below: "Last Name" left in L_NAME with a blank
    // F_NAME empties both L_NAME and SALUTATION. The billing fields have no prompts in the table,
    // so their input is taken as typed.
    input = {};
  }
  if (field == "L_NAME" && blank(Text(current, "F_NAME")) && blank(input)) {
    patch["SALUTATION"] = "";
  } else if (field == "BILL_LNAME" && blank(Text(current, "BILL_FNAME")) && blank(input)) {
    patch["BILL_SALUT"] = "";
  }
  return patch;
}

}  // namespace quillstone::store
