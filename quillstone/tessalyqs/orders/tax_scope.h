// The tax scope of an order or contract draft: which two rates (and the
// tax-over-tax flag) price its lines, where they came from, and a
// fingerprint of the stored records they were read from.
//
// The rates come from the signed-in user's legacy preferences profile (a
// SYSTEM row) and give way to those of the postal-code tax record (a ZIP
// row) that matches the job's postal code and district. The decision for a
// postal code and district is cached in the draft's working memory, so
// that every field arrival prices the lines alike; the save reads the
// scope again and refuses when the fingerprints differ. The draft's tax
// memory, which remembers which rates were used and where they came from,
// is seeded here and checked here against the stored records.
//
// Everything runs in the caller's request on the caller's reader; nothing
// is kept outside the draft. Safe on distinct drafts from any thread.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_TAX_SCOPE_H_
#define QUILLSTONE_TESSALYQS_ORDERS_TAX_SCOPE_H_

#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "quillstone/store/record.h"
#include "quillstone/store/tax.h"
#include "tessaly/auth/auth.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/record/draft.h"
#include "tessaly/store/store.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kOrderTaxScopesMemory = "qs.order.tax_scopes";
inline constexpr std::string_view kOrderTaxMemory = "qs.order.tax_memory";
inline constexpr std::string_view kOrderTaxPostalStatement = "qs.order.tax.postal";

// One cached decision: {"Tax":{...},"Origin":{...},"Fingerprint":"..."};
// the rates inside "Tax" as exact fraction texts, or null.
struct orderTaxScope {
  orders::Tax Tax{};
  store::OrderTaxOrigin Origin{};
  std::string Fingerprint{};

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<orderTaxScope> ReadJSON(const nlohmann::json& tree,
                                                 std::string_view where = "orderTaxScope");
};

// A scope read from the stored records, with the copy of the profile row
// it used (COUNTRY, TAX_RATE, TAX_RATE2 and TAXOVERTAX only); no copy when
// the user has no profile.
struct orderTaxRead {
  store::ServiceContext Scope{};
  std::optional<store::Record> Profile{};
};

// The declaration of the postal-code statement: the identity of the newest
// live ZIP row of a postal key and a trimmed district.
tessaly::store::Statement OrderTaxPostalStatement();

// Reads the scope of an ORDERS or CONTRACT draft for `actor` now.
// Failures: "Order tax requires Order draft", "tax preferences changed
// during load", the conflict error for a deleted ZIP match, and the
// profile lookup's, statement's and reads' own errors.
tessaly::Result<orderTaxRead> ReadOrderTax(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader,
                                           const tessaly::auth::Principal& actor,
                                           const tessaly::record::Draft& draft);

// The cached scope of the draft's ZIP and DISTRICT; a miss reads it, seeds
// the draft's tax memory when it has none, and caches it. A hit reads
// nothing from the store and leaves the scope's parent empty.
tessaly::Result<store::ServiceContext> cachedOrderTax(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      const tessaly::auth::Principal& actor,
                                                      tessaly::record::Draft& draft);

// Drops the cached scopes whose postal code gives `postal_key` (compared
// without regard to case) under `country`, after a postal-code record of
// that key was defined or associated.
tessaly::Status invalidateOrderTaxScopes(tessaly::record::Draft& draft, std::string_view postal_key,
                                         std::string_view country);

// The rates a tax memory stands for, checked against the stored records:
// the profile row given, the signed-in session's remembered rates, or the
// ZIP row the memory names. A stale origin is the conflict error.
tessaly::Result<store::TaxRates> ReadOrderTaxMemory(const tessaly::Context& ctx,
                                                    tessaly::store::Reader& reader,
                                                    const tessaly::record::Record& profile,
                                                    const store::OrderTaxMemory& memory);

// The draft's tax memory: "Order tax memory is not prepared" without one.
tessaly::Result<store::OrderTaxMemory> orderTaxMemory(const tessaly::record::Draft& draft);
tessaly::Status setOrderTaxMemory(tessaly::record::Draft& draft,
                                  const store::OrderTaxMemory& memory);
// Gives a draft without a tax memory the first memory of `profile`.
tessaly::Status SeedOrderTaxMemory(tessaly::record::Draft& draft,
                                   const tessaly::record::Record& profile);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_TAX_SCOPE_H_
