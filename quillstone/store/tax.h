// The tax of an order: two percentage rates and the tax-over-tax flag,
// taken from the user's preferences profile (SYSTEM: TAX_RATE, TAX_RATE2,
// TAXOVERTAX, COUNTRY) or from the postal code's ZIP record (TAX1, TAX2,
// TAXOVERTAX). This file builds the tax context of an order's services and
// keeps the tax choice of a draft while the order is edited, so that the
// rates remembered in the draft can be checked against their sources
// before they are used.
//
// Every origin of rates carries a proof: SHA-256, as 64 lower-case hex
// digits, of the compact JSON array [kind, record number, version (0 for a
// profile), country (trimmed COUNTRY; "" for a ZIP record), rate 1, rate 2
// (never folded), over-tax flag]. Rates are exact; as text an exact
// fraction in lowest terms (29/4 for 7.25). Profile rates are read at 2
// decimals, ZIP rates at 4; TAXOVERTAX is on only when exactly "true".
//
// Pure functions; the memory operations answer a changed copy.
#ifndef QUILLSTONE_STORE_TAX_H_
#define QUILLSTONE_STORE_TAX_H_

#include <cstdint>
#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "quillstone/orders/exact.h"
#include "quillstone/orders/pricing.h"
#include "quillstone/store/errors.h"
#include "quillstone/store/record.h"
#include "tessaly/base/context.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// Where rates come from. Kind: "profile", "postal", "none" (no source) or
// "false" (only as the origin of a cleared flag).
struct OrderTaxOrigin {
  std::string Kind{};        // "kind"
  std::int64_t ID = 0;       // "ID": the source's record number
  std::int64_t Version = 0;  // "Version": of a ZIP record; 0 for a profile
  std::string Proof{};       // "proof": empty for "none" and "false"
  // The second rate recorded with this origin has the over-tax folded in.
  bool Effective = false;  // "effective", omitted when false

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderTaxOrigin> ReadJSON(const nlohmann::json& tree,
                                         std::string_view where = "OrderTaxOrigin");
  friend bool operator==(const OrderTaxOrigin&, const OrderTaxOrigin&) = default;
};

// The tax context of an order's services.
struct ServiceContext {
  OrderTaxOrigin TaxOrigin{};
  Record Parent{};
  orders::Tax Tax{};
  // SHA-256 of "order id/version/profile id/version/ZIP id/version/rate 1/
  // rate 2/over-tax/known", 64 lower-case hex digits.
  std::string Fingerprint{};
};

// The tax choice of one draft.
struct OrderTaxMemory {
  // The proof of the profile origin the memory was seeded from.
  std::string Defaults{};  // "defaults"
  std::string First{};     // "First": rate 1 as a fraction
  // Rate 2, with the over-tax folded in when Rates.Effective is set.
  std::string Second{};    // "Second"
  bool OverTax = false;    // "OverTax"
  OrderTaxOrigin Rates{};  // "Rates": origin of First and Second
  OrderTaxOrigin Flag{};   // "Flag": origin of OverTax

  // Members in this order; read without regard to the case of names.
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderTaxMemory> ReadJSON(const nlohmann::json& tree,
                                         std::string_view where = "OrderTaxMemory");
  friend bool operator==(const OrderTaxMemory&, const OrderTaxMemory&) = default;

  // The postal origin of `record` (Effective = adjust) becomes Rates, its
  // rate 2 folded when adjust is set and its flag is on; with
  // replace_flag its flag and origin become the memory's flag.
  Result<OrderTaxMemory> PostalRates(const Record& record, bool adjust, bool replace_flag) const;
  // The profile origin becomes Rates; with clear_flag the flag is off and
  // its origin {Kind "false"}.
  Result<OrderTaxMemory> ProfileRates(const Record& profile, bool clear_flag) const;
  // The rates of a context become the memory's, rate 2 folded by the
  // context's flag; the flag and its origin stay.
  OrderTaxMemory Calculated(const ServiceContext& scope) const;
};

// The rates an origin stands for now.
struct TaxRates {
  orders::Exact First{};
  orders::Exact Second{};
  bool OverTax = false;
};

// The part of a postal code that selects a tax rate: the first 5
// characters in the U.S., the first 3 in Canada, else the whole trimmed
// code.
std::string OrderTaxPostalKey(std::string_view postal, std::string_view country);

// The tax context: the profile's rates (its origin only when exactly one
// profile was found for `actor`), replaced by those of `postal` when given.
Result<ServiceContext> OrderTaxContext(std::string_view actor, const Record& parent,
                                       const Record& profile, int profiles,
                                       const std::optional<Record>& postal);

// The memory of a draft that opens with the profile's rates.
Result<OrderTaxMemory> InitialOrderTaxMemory(const Record& profile);

// The rates of an origin as its source gives them now.
using TaxOriginResolver = std::function<Result<TaxRates>(const OrderTaxOrigin&)>;

// Checks a remembered choice against its sources: ErrConflict when the
// preferences changed since it was seeded (`defaults` is the proof of the
// profile origin now), ErrInvalid when the rates or the flag no longer
// match, or the resolver's own errors. Answers the rates to use, rate 2
// folded when the rates origin is effective.
Result<TaxRates> ValidateOrderTaxMemory(const OrderTaxMemory& memory, std::string_view defaults,
                                        const TaxOriginResolver& resolve);

// The tax rates kept for the caller's session: none, ever.
std::pair<OrderTaxMemory, bool> PersonalRates(const tessaly::Context& ctx);

// Rate 2 with the over-tax folded in: rate 2 x (100 + rate 1) / 100 when
// the flag is on.
orders::Exact effectiveSecond(const orders::Exact& first, const orders::Exact& second,
                              bool over_tax);

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_TAX_H_
