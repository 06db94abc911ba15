/*
 * Finds the tax that applies to an order or contract draft from the user's profile and the ZIP row
 * matching the draft, and keeps the answers in the draft's working memory. cachedOrderTax looks
 * there first and calls ReadOrderTax on a miss, then stores the scope and, when the draft has none
 * yet, a starting tax memory. Scopes and tax memory live under separate working keys, so dropping
 * scopes leaves the chosen rates untouched. ReadOrderTaxMemory later proves those rates against
 * the profile, the session or the ZIP row they came from, and refuses them as a conflict when the
 * source has changed.
 */
#include "quillstone/tessalyqs/orders/tax_scope.h"

#include <map>
#include <nlohmann/json.hpp>
#include <utility>
#include <vector>

#include "quillstone/store/errors.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/working_json.h"
#include "quillstone/tessalyqs/reference/profiles.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace json = tessaly::json;
namespace value = tessaly::value;
using orders::Exact;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

using scopeCache = std::map<std::string, orderTaxScope>;

// The profile values that profileCopy keeps. Any other field is cut before the tax scope is built,
// so a rule that needs one more profile field has to add it here.
constexpr std::string_view kProfileFields[] = {"COUNTRY", "TAX_RATE", "TAX_RATE2", "TAXOVERTAX"};

// Rates are written as text so that no digit is lost to a floating-point number. An unknown rate
// is null, which stays distinct from a rate of zero.
Status writeRate(json::Writer& out, std::string_view name, const std::optional<Exact>& rate) {
  out.Key(name);
  if (rate) {
    out.String(rate->Text());
  } else {
    out.Null();
  }
  return {};
}

// The reverse of writeRate: no text clears the rate, even if it held one before, and text that is
// not an exact number is an error naming the member.
Status readRate(const nlohmann::json& tree, std::string_view name, std::optional<Exact>& rate) {
  std::optional<std::string> text;
  TY_TRY(json::ReadMember(tree, name, text));
  rate.reset();
  if (!text) return {};
  rate = Exact::Read(*text);
  if (!rate)
    return std::unexpected(tessaly::Errorf("{}: invalid tax rate {}", name, tessaly::Quote(*text)));
  return {};
}

// The member names must match those in readTax, since scopes written here are read back from the
// draft's working memory later in the entry.
Status writeTax(json::Writer& out, const orders::Tax& tax) {
  out.BeginObject();
  TY_TRY(writeRate(out, "First", tax.First));
  TY_TRY(writeRate(out, "Second", tax.Second));
  TY_TRY(json::WriteMember(out, "OverTax", tax.OverTax));
  TY_TRY(json::WriteMember(out, "Known", tax.Known));
  TY_TRY(json::WriteMember(out, "Profile", tax.Profile));
  TY_TRY(json::WriteMember(out, "Country", tax.Country));
  TY_TRY(json::WriteMember(out, "Source", tax.Source));
  out.EndObject();
  return {};
}

Result<orders::Tax> readTax(const nlohmann::json& tree) {
  orders::Tax tax;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, "Tax"));
  // Without an object the result is a default Tax, with no rates set, and not an error.
  if (!present) return tax;
  TY_TRY(readRate(tree, "First", tax.First));
  TY_TRY(readRate(tree, "Second", tax.Second));
  TY_TRY(json::ReadMember(tree, "OverTax", tax.OverTax));
  TY_TRY(json::ReadMember(tree, "Known", tax.Known));
  TY_TRY(json::ReadMember(tree, "Profile", tax.Profile));
  TY_TRY(json::ReadMember(tree, "Country", tax.Country));
  TY_TRY(json::ReadMember(tree, "Source", tax.Source));
  return tax;
}

// Used for the lookup values. The cache key takes the same fields untrimmed.
std::string trimmedText(const tessaly::record::Draft& draft, std::string_view field) {
  return std::string(tessaly::unicode::TrimSpace(canonicalText(draft.Values, field)));
}

// The draft's ZIP, a NUL and its DISTRICT, both as the draft holds them.
std::string cacheKey(const tessaly::record::Draft& draft) {
  // The NUL keeps the two parts apart: without it, ZIP "1234" with district "5" and ZIP "123" with
  // district "45" would share an entry. invalidateOrderTaxScopes cuts the key at this NUL, so the
  // ZIP must stay first.
  std::string key = canonicalText(draft.Values, "ZIP");
  key.push_back('\0');
  key += canonicalText(draft.Values, "DISTRICT");
  return key;
}

Result<scopeCache> readCache(const tessaly::record::Draft& draft) {
  scopeCache cache;
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                      workingBytes(draft, kOrderTaxScopesMemory));
  // Nothing stored yet means an empty cache, while stored text that does not parse is an error.
  if (!text) return cache;
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(*text));
  TY_TRY(json::Read(tree, kOrderTaxScopesMemory, cache));
  return cache;
}

// Replaces the whole stored map, so a caller must start from readCache or lose the other entries.
Status writeCache(tessaly::record::Draft& draft, const scopeCache& cache) {
  json::Writer out;
  TY_TRY(json::Write(out, cache));
  putWorkingText(draft, kOrderTaxScopesMemory, std::move(out).Take());
  return {};
}

// The SYSTEM row of the profile found for `actor`, read again and cut to
// the tax fields; none when the user has no profile.
Result<std::optional<store::Record>> profileCopy(const tessaly::Context& ctx,
                                                 tessaly::store::Reader& reader,
                                                 const tessaly::auth::Principal& actor) {
  TY_ASSIGN_OR_RETURN(const OrderEntryProfile profile, ReadOrderEntryProfile(ctx, reader, actor));
  // An ID of 0 is how the profile read reports a user without a profile.
  if (profile.ID == 0) return std::nullopt;
  TY_ASSIGN_OR_RETURN(tessaly::record::Record row,
                      reader.Get(ctx, "SYSTEM", {value::NewInteger(profile.ID)}));
  // The profile is found by one read and fetched by another. If the row was deleted or moved to
  // another version in between, the load fails instead of using values from a different version
  // than the one found.
  if (row.DeletedAt || row.Version != profile.Version) {
    return std::unexpected(Error::New("tax preferences changed during load"));
  }
  tessaly::record::ValueMap kept;
  for (const std::string_view field : kProfileFields) {
    if (!row.Values) break;
    // A field the row lacks is left out and not added as null.
    const auto found = row.Values->find(std::string(field));
    if (found != row.Values->end()) kept.emplace(std::string(field), found->second);
  }
  row.Values = std::move(kept);
  TY_ASSIGN_OR_RETURN(store::Record copy, legacyStoredRecord(&row));
  return copy;
}

// The live ZIP row of the postal key and district, if any.
Result<std::optional<store::Record>> postalMatch(const tessaly::Context& ctx,
                                                 tessaly::store::Reader& reader,
                                                 std::string_view key, std::string_view district) {
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> found,
                      customerReadIDs(ctx, reader, kOrderTaxPostalStatement, 1,
                                      {value::NewText(key).value_or(value::Value()),
                                       value::NewText(district).value_or(value::Value())}));
  // No matching row is a normal result: the tax then rests on the profile alone.
  if (found.empty()) return std::nullopt;
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record row, reader.Get(ctx, "ZIP", found.front()));
  // The statement selects live rows, so a deleted one here was removed between the two reads. That
  // is a conflict, not a missing match.
  if (row.DeletedAt) return std::unexpected(Error(store::ErrConflict));
  TY_ASSIGN_OR_RETURN(store::Record postal, legacyStoredRecord(&row));
  return postal;
}

// The stored order the scope belongs to: its identity and version (0 and 0
// for a new order and any contract) and the draft's values as texts.
Result<store::Record> parentOf(const tessaly::record::Draft& draft) {
  store::Record parent{.Values = legacyTexts(draft.Values)};
  // Contracts and new orders leave here with identity and version 0 but with the draft's values
  // already set.
  if (draft.Entity != "ORDERS" || !draft.Base) return parent;
  const tessaly::record::Record& base = *draft.Base;
  // The parent is identified by a single integer, so a stored order whose key is absent or has
  // several parts cannot be used.
  if (!base.ID || base.ID->size() != 1) {
    return std::unexpected(Error::New("Order tax parent has no identity"));
  }
  TY_ASSIGN_OR_RETURN(parent.ID, base.ID->front().Integer());
  parent.Version = base.Version;
  return parent;
}

Status checkOrderDraft(const tessaly::record::Draft& draft) {
  if (draft.Entity == "ORDERS" || draft.Entity == "CONTRACT") return {};
  return std::unexpected(Error::New("Order tax requires Order draft"));
}

// Both rates must read as exact numbers; one unreadable rate makes the whole memory invalid
// instead of counting as zero.
Result<store::TaxRates> memoryRates(const store::OrderTaxMemory& memory) {
  const std::optional<Exact> first = Exact::Read(memory.First);
  const std::optional<Exact> second = Exact::Read(memory.Second);
  if (!first || !second) return std::unexpected(Error(store::ErrInvalid));
  return store::TaxRates{.First = *first, .Second = *second, .OverTax = memory.OverTax};
}

}  // namespace

Status orderTaxScope::WriteJSON(json::Writer& out) const {
  out.BeginObject();
  out.Key("Tax");
  TY_TRY(writeTax(out, Tax));
  TY_TRY(json::WriteMember(out, "Origin", Origin));
  TY_TRY(json::WriteMember(out, "Fingerprint", Fingerprint));
  out.EndObject();
  return {};
}

// A missing object or a missing "Tax" member leaves the defaults in place, while a member that
// cannot be read fails the whole scope.
Result<orderTaxScope> orderTaxScope::ReadJSON(const nlohmann::json& tree, std::string_view where) {
  orderTaxScope scope;
  TY_ASSIGN_OR_RETURN(const bool present, json::ReadObject(tree, where));
  if (!present) return scope;
  const auto tax = tree.find("Tax");
  if (tax != tree.end()) {
    TY_ASSIGN_OR_RETURN(scope.Tax, readTax(*tax));
  }
  TY_TRY(json::ReadMember(tree, "Origin", scope.Origin));
  TY_TRY(json::ReadMember(tree, "Fingerprint", scope.Fingerprint));
  return scope;
}

// Takes the postal key, then the district. A null or blank DISTRICT in the row matches a draft
// without a district. When several live rows match, the highest id wins: of ids 4 and 9, row 9 is
// used.
tessaly::store::Statement OrderTaxPostalStatement() {
  return {.Name = std::string(kOrderTaxPostalStatement),
          .SQL = {{"sqlite",
                   "SELECT id FROM qs_ty_zip WHERE ZIP=? AND trim(COALESCE(DISTRICT,''))=? AND "
                   "deleted_at IS NULL ORDER BY id DESC LIMIT 1"}},
          .Results = {{.Type = value::Integer}}};
}

Result<orderTaxRead> ReadOrderTax(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                  const tessaly::auth::Principal& actor,
                                  const tessaly::record::Draft& draft) {
  TY_TRY(checkOrderDraft(draft));
  TY_ASSIGN_OR_RETURN(std::optional<store::Record> profile, profileCopy(ctx, reader, actor));
  // The profile has to be read first, because its country takes part in forming the postal key
  // that the ZIP lookup uses.
  const std::string country = profile ? store::Text(profile->Values, "COUNTRY") : "";
  const std::string key = store::OrderTaxPostalKey(trimmedText(draft, "ZIP"), country);
  TY_ASSIGN_OR_RETURN(const std::optional<store::Record> postal,
                      postalMatch(ctx, reader, key, trimmedText(draft, "DISTRICT")));
  TY_ASSIGN_OR_RETURN(const store::Record parent, parentOf(draft));
  TY_ASSIGN_OR_RETURN(
      store::ServiceContext scope,
      store::OrderTaxContext(actor.user_id, parent, profile.value_or(store::Record{}),
                             profile ? 1 : 0, postal));
  return orderTaxRead{.Scope = std::move(scope), .Profile = std::move(profile)};
}

Result<store::ServiceContext> cachedOrderTax(const tessaly::Context& ctx,
                                             tessaly::store::Reader& reader,
                                             const tessaly::auth::Principal& actor,
                                             tessaly::record::Draft& draft) {
  TY_ASSIGN_OR_RETURN(scopeCache cache, readCache(draft));
  const std::string key = cacheKey(draft);
  if (const auto hit = cache.find(key); hit != cache.end()) {
    // A hit restores just the origin, the tax and the fingerprint; other members of the context
    // keep their defaults. No record is read, so a changed ZIP row is noticed here once its entry
    // has been invalidated.
    return store::ServiceContext{.TaxOrigin = hit->second.Origin,
                                 .Tax = hit->second.Tax,
                                 .Fingerprint = hit->second.Fingerprint};
  }
  TY_ASSIGN_OR_RETURN(orderTaxRead read, ReadOrderTax(ctx, reader, actor, draft));
  // Seeded just once. When the user moves to another ZIP, a new scope is cached but the rates
  // already in the tax memory are kept.
  if (!draft.Working || !draft.Working->contains(std::string(kOrderTaxMemory))) {
    // A user without a profile gets zero rates of kind "none", so that orderTaxMemory finds a
    // prepared value later.
    store::OrderTaxMemory memory{
        .First = "0", .Second = "0", .Rates = {.Kind = "none"}, .Flag = {.Kind = "false"}};
    if (read.Profile) {
      TY_ASSIGN_OR_RETURN(memory, store::InitialOrderTaxMemory(*read.Profile));
    }
    TY_TRY(setOrderTaxMemory(draft, memory));
  }
  // Copies out of read.Scope, so this has to come before the move in the return below.
  cache[key] = orderTaxScope{
      .Tax = read.Scope.Tax, .Origin = read.Scope.TaxOrigin, .Fingerprint = read.Scope.Fingerprint};
  TY_TRY(writeCache(draft, cache));
  return std::move(read.Scope);
}

Status invalidateOrderTaxScopes(tessaly::record::Draft& draft, std::string_view postal_key,
                                std::string_view country) {
  // With nothing cached there is nothing to drop, and the draft is left without a new working key.
  if (!draft.Working || !draft.Working->contains(std::string(kOrderTaxScopesMemory))) return {};
  TY_ASSIGN_OR_RETURN(scopeCache cache, readCache(draft));
  const std::string wanted = tessaly::unicode::ToUpper(postal_key);
  // Each cached ZIP is turned into its postal key for the country and compared without regard to
  // case. Entries of every district under that key go, since the district part is not looked at.
  std::erase_if(cache, [&](const auto& entry) {
    const std::string_view zip = std::string_view(entry.first).substr(0, entry.first.find('\0'));
    return tessaly::unicode::ToUpper(store::OrderTaxPostalKey(zip, country)) == wanted;
  });
  return writeCache(draft, cache);
}

// Checks the memory against its sources as they are now. resolve turns an origin into the rates
// its source gives at present, and ValidateOrderTaxMemory uses it to judge the memory.
Result<store::TaxRates> ReadOrderTaxMemory(const tessaly::Context& ctx,
                                           tessaly::store::Reader& reader,
                                           const tessaly::record::Record& profile,
                                           const store::OrderTaxMemory& memory) {
  TY_ASSIGN_OR_RETURN(const store::Record own, legacyStoredRecord(&profile));
  TY_ASSIGN_OR_RETURN(const store::OrderTaxMemory base, store::InitialOrderTaxMemory(own));
  const Error conflict(store::ErrConflict);
  auto resolve = [&](const store::OrderTaxOrigin& origin) -> Result<store::TaxRates> {
    store::OrderTaxMemory resolved;
    if (origin.Kind == "profile") {
      // A profile origin must name the profile passed in; another one is invalid, not a conflict,
      // because no reload would make it match.
      if (origin.ID != own.ID) return std::unexpected(Error(store::ErrInvalid));
      resolved = base;
    } else if (origin.Kind == "personal_session") {
      auto [personal, present] = store::PersonalRates(ctx);
      // Session rates count just while they exist, belong to this profile and were made from the
      // defaults it has now. A profile edited since then makes them a conflict.
      if (!present || personal.Defaults != base.Defaults || personal.Rates.ID != own.ID) {
        return std::unexpected(conflict);
      }
      resolved = std::move(personal);
    } else if (origin.Kind == "postal") {
      TY_ASSIGN_OR_RETURN(const tessaly::record::Record row,
                          reader.Get(ctx, "ZIP", {value::NewInteger(origin.ID)}));
      // The row is read by the ID in the origin and not by ZIP. An origin taken at version 3 is
      // refused once the row is at version 4.
      if (row.DeletedAt || row.Version != origin.Version) return std::unexpected(conflict);
      TY_ASSIGN_OR_RETURN(const store::Record postal, legacyStoredRecord(&row));
      TY_ASSIGN_OR_RETURN(resolved, base.PostalRates(postal, false, true));
    } else {
      return std::unexpected(tessaly::Errorf("tax origin {} is not available in this Order host",
                                             tessaly::Quote(origin.Kind)));
    }
    // The last check for each kind of origin: proof, ID and version must equal those just
    // resolved. An empty proof is refused by itself, so an origin without one cannot match a
    // source that has none either.
    if (origin.Proof.empty() || origin.Proof != resolved.Rates.Proof ||
        origin.ID != resolved.Rates.ID || origin.Version != resolved.Rates.Version) {
      return std::unexpected(conflict);
    }
    return memoryRates(resolved);
  };
  // resolve refers to own, base and the other locals, so it must not be kept beyond this call.
  return store::ValidateOrderTaxMemory(memory, base.Defaults, resolve);
}

Result<store::OrderTaxMemory> orderTaxMemory(const tessaly::record::Draft& draft) {
  // Given when the value is missing or is not bytes. cachedOrderTax on a miss or
  // SeedOrderTaxMemory has to run first; bytes that do not decode give the decoder's error
  // instead.
  const Error unprepared = Error::New("Order tax memory is not prepared");
  if (!draft.Working) return std::unexpected(unprepared);
  const auto found = draft.Working->find(std::string(kOrderTaxMemory));
  if (found == draft.Working->end() || found->second.Kind() != value::Bytes) {
    return std::unexpected(unprepared);
  }
  TY_ASSIGN_OR_RETURN(const std::optional<std::string> text, workingBytes(draft, kOrderTaxMemory));
  return json::FromText<store::OrderTaxMemory>(text.value_or(""));
}

Status setOrderTaxMemory(tessaly::record::Draft& draft, const store::OrderTaxMemory& memory) {
  // Overwrites without asking. Callers that must keep an existing choice test for the key first,
  // as the seeding code does.
  return putWorkingJSON(draft, kOrderTaxMemory, memory);
}

Status SeedOrderTaxMemory(tessaly::record::Draft& draft, const tessaly::record::Record& profile) {
  // An existing memory wins, so calling this again, or after cachedOrderTax, does not reset rates
  // already chosen. No scope is cached here.
  if (draft.Working && draft.Working->contains(std::string(kOrderTaxMemory))) return {};
  TY_ASSIGN_OR_RETURN(const store::Record own, legacyStoredRecord(&profile));
  TY_ASSIGN_OR_RETURN(const store::OrderTaxMemory memory, store::InitialOrderTaxMemory(own));
  return setOrderTaxMemory(draft, memory);
}

}  // namespace quillstone::tessalyqs
