/*
 * Works out which sales tax rates an order uses and remembers where they came from. originOf reads
 * a profile or postal record into rates plus a hashed origin, which OrderTaxContext builds into a
 * calculation context and the OrderTaxMemory methods copy into a new memory, leaving the old one
 * unchanged. A memory keeps the source of its rates (Rates) apart from the source of its
 * tax-over-tax flag (Flag), since either can be replaced alone. ValidateOrderTaxMemory later
 * resolves both origins again and accepts the memory only if its kept values still follow from
 * them.
 */
#include "quillstone/store/tax.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "quillstone/orders/money.h"
#include "tessaly/base/hash.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {
namespace {

namespace json = tessaly::json;
using orders::Exact;

// The first two texts are hashed into proofs as well as stored as Kind, so changing one alters the
// proof of the same record.
constexpr std::string_view kProfile = "profile";
constexpr std::string_view kPostal = "postal";
constexpr std::string_view kNone = "none";
// A Kind that marks a cleared flag, not a boolean value.
constexpr std::string_view kFlagOff = "false";

// An origin with the rates and flag that come with it.
struct sourcedRates {
  OrderTaxOrigin Origin;
  TaxRates Rates;
};

// The origin of a profile or ZIP record, with its proof.
Result<sourcedRates> originOf(std::string_view kind, const Record& record) {
  // Any kind other than kProfile is read through the postal columns, with four decimal places in
  // place of two.
  const bool profile = kind == kProfile;
  const int scale = profile ? 2 : 4;
  const char* first_field = profile ? "TAX_RATE" : "TAX1";
  const char* second_field = profile ? "TAX_RATE2" : "TAX2";
  TY_ASSIGN_OR_RETURN(const Exact first, orders::Fixed(Text(record.Values, first_field), scale));
  TY_ASSIGN_OR_RETURN(const Exact second, orders::Fixed(Text(record.Values, second_field), scale));
  const bool over_tax = Text(record.Values, "TAXOVERTAX") == "true";
  // The profile's version is left out of its proof, so a new version with the same rates, flag and
  // country keeps the same proof. A postal record's proof changes with its version.
  const std::int64_t version = profile ? 0 : record.Version;
  const std::string country =
      profile ? std::string(tessaly::unicode::TrimSpace(Text(record.Values, "COUNTRY"))) : "";

  // The order and types of these elements are part of the proof; changing them makes the hashes of
  // already kept memories differ from new ones.
  json::Writer proof;
  proof.BeginArray()
      .String(kind)
      .Int(record.ID)
      .Int(version)
      .String(country)
      .String(first.Text())
      .String(second.Text())
      .Bool(over_tax)
      .EndArray();
  return sourcedRates{.Origin = {.Kind = std::string(kind),
                                 .ID = record.ID,
                                 .Version = version,
                                 .Proof = tessaly::Sha256Hex(proof.text())},
                      .Rates = {.First = first, .Second = second, .OverTax = over_tax}};
}

std::string_view boolText(bool flag) { return flag ? "true" : "false"; }

}  // namespace

// Folds tax on tax into the second rate: with first 5 and second 10 the result is 10 * 105 / 100 =
// 10.5, so both rates can then be applied to the same base amount.
Exact effectiveSecond(const Exact& first, const Exact& second, bool over_tax) {
  if (!over_tax) return second;
  return second * (Exact(100) + first) / Exact(100);
}

tessaly::Status OrderTaxOrigin::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "kind", Kind));
  TY_TRY(json::WriteMember(out, "ID", ID));
  TY_TRY(json::WriteMember(out, "Version", Version));
  TY_TRY(json::WriteMember(out, "proof", Proof));
  // Left out when false, so a reader has to take a missing member as false.
  TY_TRY(json::WriteMemberOmitEmpty(out, "effective", Effective));
  out.EndObject();
  return {};
}

Result<OrderTaxOrigin> OrderTaxOrigin::ReadJSON(const nlohmann::json& tree,
                                                std::string_view where) {
  OrderTaxOrigin origin;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  // Without an object to read, the result is a default origin, not an error.
  if (!present) return origin;
  TY_TRY(json::ReadMember(tree, "kind", origin.Kind));
  TY_TRY(json::ReadMember(tree, "ID", origin.ID));
  TY_TRY(json::ReadMember(tree, "Version", origin.Version));
  TY_TRY(json::ReadMember(tree, "proof", origin.Proof));
  TY_TRY(json::ReadMember(tree, "effective", origin.Effective));
  return origin;
}

// The member names, with their mixed letter case, must stay the same as those in ReadJSON, or kept
// memories lose values on reading.
tessaly::Status OrderTaxMemory::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  TY_TRY(json::WriteMember(out, "defaults", Defaults));
  TY_TRY(json::WriteMember(out, "First", First));
  TY_TRY(json::WriteMember(out, "Second", Second));
  TY_TRY(json::WriteMember(out, "OverTax", OverTax));
  TY_TRY(json::WriteMember(out, "Rates", Rates));
  TY_TRY(json::WriteMember(out, "Flag", Flag));
  out.EndObject();
  return {};
}

Result<OrderTaxMemory> OrderTaxMemory::ReadJSON(const nlohmann::json& tree,
                                                std::string_view where) {
  OrderTaxMemory memory;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return memory;
  TY_TRY(json::ReadMember(tree, "defaults", memory.Defaults));
  TY_TRY(json::ReadMember(tree, "First", memory.First));
  TY_TRY(json::ReadMember(tree, "Second", memory.Second));
  TY_TRY(json::ReadMember(tree, "OverTax", memory.OverTax));
  TY_TRY(json::ReadMember(tree, "Rates", memory.Rates));
  TY_TRY(json::ReadMember(tree, "Flag", memory.Flag));
  return memory;
}

Result<OrderTaxMemory> OrderTaxMemory::PostalRates(const Record& record, bool adjust,
                                                   bool replace_flag) const {
  TY_ASSIGN_OR_RETURN(sourcedRates postal, originOf(kPostal, record));
  OrderTaxMemory next = *this;
  next.Rates = postal.Origin;
  // Records that the kept Second may include tax on tax. Validation needs this to repeat the sum:
  // TAX2 of 10 over TAX1 of 5 is kept as 10.5 with `adjust`, and as 10 without it.
  next.Rates.Effective = adjust;
  next.First = postal.Rates.First.Text();
  next.Second =
      effectiveSecond(postal.Rates.First, postal.Rates.Second, adjust && postal.Rates.OverTax)
          .Text();
  if (replace_flag) {
    // Taken from postal.Origin and not from next.Rates, whose Effective may be set; validation
    // refuses a Flag marked Effective.
    next.Flag = postal.Origin;
    next.OverTax = postal.Rates.OverTax;
  }
  return next;
}

Result<OrderTaxMemory> OrderTaxMemory::ProfileRates(const Record& profile, bool clear_flag) const {
  TY_ASSIGN_OR_RETURN(sourcedRates own, originOf(kProfile, profile));
  OrderTaxMemory next = *this;
  next.Rates = own.Origin;
  next.First = own.Rates.First.Text();
  // The second rate is kept as the profile states it, even when TAXOVERTAX is "true", and the
  // origin is not marked Effective.
  next.Second = own.Rates.Second.Text();
  if (clear_flag) {
    // Only Kind is set, because validation refuses a cleared flag that carries an ID, version or
    // proof, or an OverTax that is still true.
    next.Flag = OrderTaxOrigin{.Kind = std::string(kFlagOff)};
    next.OverTax = false;
  }
  return next;
}

// Takes over the rates of a calculation context, with tax on tax already folded into Second. Flag
// and OverTax keep their earlier values, so they may come from another source than the rates.
OrderTaxMemory OrderTaxMemory::Calculated(const ServiceContext& scope) const {
  const Exact first = scope.Tax.First.value_or(Exact());
  const Exact second = scope.Tax.Second.value_or(Exact());
  OrderTaxMemory next = *this;
  next.Rates = scope.TaxOrigin;
  next.Rates.Effective = true;
  next.First = first.Text();
  next.Second = effectiveSecond(first, second, scope.Tax.OverTax).Text();
  return next;
}

// Shortens a code by country: "12345-6789" in "U.S." gives "12345", and "K1A 0B1" in "CANADA"
// gives "K1A". Other spellings of a country, such as "USA", leave the trimmed code whole. Letter
// case is ignored for the country but kept in the code.
std::string OrderTaxPostalKey(std::string_view postal, std::string_view country) {
  const std::string_view code = tessaly::unicode::TrimSpace(postal);
  const std::string nation = tessaly::unicode::ToUpper(tessaly::unicode::TrimSpace(country));
  if (nation == "U.S." && code.size() > 5) return std::string(code.substr(0, 5));
  if (nation == "CANADA" && code.size() > 3) return std::string(code.substr(0, 3));
  return std::string(code);
}

Result<ServiceContext> OrderTaxContext(std::string_view actor, const Record& parent,
                                       const Record& profile, int profiles,
                                       const std::optional<Record>& postal) {
  // The profile is read even when a postal record will replace its rates, so an unreadable profile
  // rate fails the whole call.
  TY_ASSIGN_OR_RETURN(sourcedRates own, originOf(kProfile, profile));
  ServiceContext scope{.TaxOrigin = own.Origin,
                       .Parent = parent,
                       .Tax = {.First = own.Rates.First,
                               .Second = own.Rates.Second,
                               .OverTax = own.Rates.OverTax,
                               .Known = profiles == 1,
                               .Profile = std::string(actor),
                               .Country = Text(profile.Values, "COUNTRY"),
                               .Source = "Legacy preferences: " + std::string(actor)}};
  // With no profile or several, the rates stay filled in but Known is false and the origin names
  // no record.
  if (profiles != 1) {
    scope.TaxOrigin = OrderTaxOrigin{.Kind = std::string(kNone)};
    scope.Tax.Source = "No unambiguous legacy preferences profile for " + std::string(actor);
  }
  // A postal record overrides the profile's rates and flag together, and makes them Known even if
  // the profile was ambiguous.
  if (postal) {
    TY_ASSIGN_OR_RETURN(sourcedRates zip, originOf(kPostal, *postal));
    scope.TaxOrigin = zip.Origin;
    scope.Tax.First = zip.Rates.First;
    scope.Tax.Second = zip.Rates.Second;
    scope.Tax.OverTax = zip.Rates.OverTax;
    scope.Tax.Known = true;
    scope.Tax.Source =
        "Postal code " +
        OrderTaxPostalKey(Text(parent.Values, "ZIP"), Text(profile.Values, "COUNTRY")) + " / " +
        Text(parent.Values, "DISTRICT");
  }
  // Covers the identity and version of each input record and the resulting rates, so a change in
  // one of them gives another fingerprint. A missing postal record counts as 0/0. Both rates are
  // set by now, from the profile or the postal record, so they can be dereferenced.
  scope.Fingerprint = tessaly::Sha256Hex(fmt::format(
      "{}/{}/{}/{}/{}/{}/{}/{}/{}/{}", parent.ID, parent.Version, profile.ID, profile.Version,
      postal ? postal->ID : 0, postal ? postal->Version : 0, scope.Tax.First->Text(),
      scope.Tax.Second->Text(), boolText(scope.Tax.OverTax), boolText(scope.Tax.Known)));
  return scope;
}

Result<OrderTaxMemory> InitialOrderTaxMemory(const Record& profile) {
  TY_ASSIGN_OR_RETURN(sourcedRates own, originOf(kProfile, profile));
  // Defaults holds the proof of the profile the memory began with; the methods above carry it
  // along unchanged, and validation compares it with the caller's `defaults`.
  return OrderTaxMemory{.Defaults = own.Origin.Proof,
                        .First = own.Rates.First.Text(),
                        .Second = own.Rates.Second.Text(),
                        .OverTax = own.Rates.OverTax,
                        .Rates = own.Origin,
                        .Flag = own.Origin};
}

Result<TaxRates> ValidateOrderTaxMemory(const OrderTaxMemory& memory, std::string_view defaults,
                                        const TaxOriginResolver& resolve) {
  // Checked first, so that a memory made under other defaults is reported as a conflict and not as
  // invalid data.
  if (memory.Defaults.empty() || memory.Defaults != defaults) {
    return std::unexpected(Error(ErrConflict));
  }
  if (!resolve) return std::unexpected(Error(ErrInvalid));
  TY_ASSIGN_OR_RETURN(const TaxRates rates, resolve(memory.Rates));
  // Repeats the adjustment made when the memory was filled: it applies only if the source taxes
  // over tax and the origin is marked Effective.
  const Exact second =
      effectiveSecond(rates.First, rates.Second, rates.OverTax && memory.Rates.Effective);
  const auto first_kept = Exact::Read(memory.First);
  const auto second_kept = Exact::Read(memory.Second);
  // Compared as Exact values, not as text.
  if (!first_kept || !second_kept || !(*first_kept == rates.First) || !(*second_kept == second)) {
    return std::unexpected(Error(ErrInvalid));
  }
  bool flag = false;
  if (memory.Flag.Kind == kFlagOff) {
    if (memory.Flag.ID != 0 || memory.Flag.Version != 0 || !memory.Flag.Proof.empty() ||
        memory.Flag.Effective) {
      return std::unexpected(Error(ErrInvalid));
    }
  } else {
    TY_ASSIGN_OR_RETURN(const TaxRates flag_source, resolve(memory.Flag));
    if (memory.Flag.Effective) return std::unexpected(Error(ErrInvalid));
    flag = flag_source.OverTax;
  }
  if (flag != memory.OverTax) return std::unexpected(Error(ErrInvalid));
  // Second already includes any tax on tax. Passing it through effectiveSecond again because
  // OverTax is true would count it twice, turning 10.5 over a first rate of 5 into 11.025.
  return TaxRates{.First = rates.First, .Second = second, .OverTax = flag};
}

std::pair<OrderTaxMemory, bool> PersonalRates(const tessaly::Context&) {
  return {OrderTaxMemory{}, false};
}

}  // namespace quillstone::store
