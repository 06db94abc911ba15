/*
 * Reads the user's order-entry profile to decide whether COMPANY_ID is in play, then applies the
 * answer to a form layout and to a draft being saved. companyNumbered judges the profile text and
 * companyActive fetches it; companyLayout and protectCompany both ask companyActive, so the form
 * and the save follow one rule.
 */
#include "quillstone/tessalyqs/reference/company.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "quillstone/tessalyqs/reference/profiles.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {

namespace value = tessaly::value;

bool companyNumbered(std::string_view def_comp) {
  const std::string_view number = tessaly::unicode::TrimSpace(def_comp);
  // Length is tested after trimming, so " 7" passes as one digit while "007" fails for having
  // three.
  if (number.empty() || number.size() > 2) return false;
  if (!std::ranges::all_of(number, [](char c) { return c >= '0' && c <= '9'; })) return false;
  // One nonzero digit is enough: "07" names a company, "00" does not.
  return std::ranges::any_of(number, [](char c) { return c != '0'; });
}

tessaly::Result<bool> companyActive(const tessaly::Context& ctx, tessaly::store::Reader* reader,
                                    const tessaly::auth::Principal& principal) {
  if (reader == nullptr || principal.user_id.empty()) return false;
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile,
                      ReadOrderEntryProfile(ctx, *reader, principal));
  return companyNumbered(profile.Text("DEF_COMP"));
}

tessaly::Result<nlohmann::json> companyLayout(const tessaly::Context& ctx,
                                              const tessaly::app::Session& session,
                                              tessaly::layout::Form layout) {
  TY_ASSIGN_OR_RETURN(const bool active,
                      companyActive(ctx, session.Tables.get(), session.Principal));
  if (!active) layout.hidden_fields = {std::string(kCompanyField)};
  return tessaly::layout::Map(layout);
}

tessaly::Status protectCompany(const tessaly::Context& ctx, tessaly::work::Unit& unit,
                               tessaly::record::Draft& draft) {
  if (!draft.Values) return {};
  auto held = draft.Values->find(std::string(kCompanyField));
  // A draft that does not carry the field is left as it is, with no profile read; the field is not
  // added.
  if (held == draft.Values->end()) return {};
  TY_ASSIGN_OR_RETURN(const bool active, companyActive(ctx, &unit.W(), unit.Actor()));
  if (active) return {};
  if (draft.Base) {
    // Null stands when the stored record has no company, so the submitted value is replaced even
    // then.
    value::Value kept = value::Null(value::Text);
    if (const auto& stored = draft.Base->Values) {
      if (auto found = stored->find(std::string(kCompanyField)); found != stored->end()) {
        kept = found->second;
      }
    }
    held->second = std::move(kept);
    return {};
  }
  TY_ASSIGN_OR_RETURN(held->second, value::NewText(draft.Entity == "CUSTOMER" ? "01" : ""));
  return {};
}

}  // namespace quillstone::tessalyqs
