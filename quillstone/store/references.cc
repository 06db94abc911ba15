/*
 * Shapes what an order's dialogs and saves hand over into ZIP values, match SQL, reference
 * verdicts and limits, keeping no state between calls. A malformed request ends as ErrInvalid and
 * a mismatch with the stored state as ErrConflict. Both postal functions send their values through
 * canonicalOf, so that a refusal carries its field. Both reference checks test the shape of a
 * reference before they read its record through the caller's reader, and compare what they read by
 * ID, version or name.
 */
#include "quillstone/store/references.h"

#include <array>
#include <charconv>
#include <set>

#include "quillstone/orders/money.h"
#include "quillstone/store/sql_identifier.h"
#include "quillstone/store/values.h"
#include "tessaly/base/unicode.h"

namespace quillstone::store {
namespace {

namespace unicode = tessaly::unicode;

Error invalid() { return Error(ErrInvalid); }
Error conflict() { return Error(ErrConflict); }

// The canonical value of `field`, a refusal becoming the field's message.
Result<std::optional<std::string>> canonicalOf(const CanonicalValue& canonical,
                                               std::string_view field,
                                               const std::optional<std::string>& text) {
  auto value = canonical(field, text);
  if (!value) {
    // Just the message of the refusal survives, keyed by the field; its own error kind is replaced
    // by the validation error.
    return std::unexpected(NewValidationError({{std::string(field), value.error().message()}}));
  }
  return value;
}

// A whole number as Go's strconv reads one: an optional sign, then ASCII
// digits only ("+7" and "07" read, " 7" does not).
std::optional<std::int64_t> wholeNumber(std::string_view text) {
  // from_chars takes a minus but no plus, so the plus is dropped here. "+-7" keeps its plus and
  // therefore fails instead of reading as -7.
  if (text.size() > 1 && text.front() == '+' && text[1] != '-') text.remove_prefix(1);
  std::int64_t number = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The end check refuses trailing text such as "12a"; a number beyond 64 bits is reported through
  // ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return number;
}

// The record read by the number of `ref` must still be the one taken.
Status sameRecord(const Record& record, const entry::OrderPartyReference& ref) {
  // Finding the number is not enough: a record deleted, renamed or carrying another version is a
  // conflict.
  if (record.Deleted || record.Version != ref.Version ||
      Text(record.Values, "ACCT_NAME") != ref.Name) {
    return std::unexpected(conflict());
  }
  return {};
}

// Zero or less in either number makes a reference malformed (ErrInvalid), not outdated
// (ErrConflict).
bool positiveIdentity(const entry::OrderPartyReference& ref) {
  return ref.ID > 0 && ref.Version > 0;
}

}  // namespace

Result<std::string> OrderPartyMatchSQL(std::string_view table, std::string_view ordinal,
                                       std::string_view archive, std::string_view field,
                                       bool prefix) {
  // The field becomes part of the SQL text as a column name and cannot be bound, hence the fixed
  // choice of two.
  if (field != "ACCT_ID" && field != "ACCT_NAME") return std::unexpected(invalid());
  const auto [source, ordering] =
      legacyOrderedSource(table, ordinal, archive, "__qs_party_order", "party_source");
  // Null reads as empty and trailing blanks are cut, so a stored "RADIO  " matches a typed
  // "RADIO". The typed text itself is not trimmed.
  const std::string column = "rtrim(COALESCE(" + QuoteIdentifier(field) + ",''),' ')";
  // The prefix form has two placeholders, the exact form one. Comparing with substr keeps "%" and
  // "_" in the typed text literal, which LIKE would not.
  const std::string condition =
      prefix ? "substr(" + column + ",1,length(?))=? COLLATE BINARY" : column + "=? COLLATE BINARY";
  // The sort uses the untrimmed field, so "RADIO" precedes "RADIO  " whatever their legacy
  // numbers. A row without a legacy number gets the largest 64-bit integer and sorts last among
  // equal names. Two rows suffice to tell a single match from an ambiguous one.
  return "SELECT id FROM " + source + " WHERE deleted_at IS NULL AND " + condition + " ORDER BY " +
         QuoteIdentifier(field) + " COLLATE BINARY,COALESCE(" + ordering +
         ",9223372036854775807),id LIMIT 2";
}

Result<Values> NormalizePostalDefinition(const OrderPostalContext& current, const Values& submitted,
                                         const CanonicalValue& canonical) {
  if (!canonical || current.Key.empty()) return std::unexpected(invalid());
  if (!current.Records.empty()) return std::unexpected(conflict());
  // Together the two loops demand exactly the fields of kPostalDefinitionFields: this one refuses
  // a name outside the list, the next a field left out. A field that is present but null passes
  // both.
  for (const auto& [name, text] : submitted) {
    bool known = false;
    for (std::string_view field : kPostalDefinitionFields) known = known || field == name;
    if (!known) return std::unexpected(invalid());
  }
  for (std::string_view field : kPostalDefinitionFields) {
    if (!submitted.contains(std::string(field))) return std::unexpected(invalid());
  }

  Values out{{"ZIP", current.Key}};
  for (std::string_view field : kPostalDefinitionFields) {
    std::optional<std::string> text = submitted.at(std::string(field));
    if (text) text = unicode::ToUpper(unicode::TrimSpace(*text));
    TY_ASSIGN_OR_RETURN(std::optional<std::string> stored, canonicalOf(canonical, field, text));
    const bool tax = field == "TAX1" || field == "TAX2" || field == "TAXOVERTAX";
    const bool fixed =
        (tax && !current.TaxEditable) || (field == "COMPANY_ID" && !current.CompanyEditable);
    // A fixed field may be submitted but must equal its default. The comparison uses the canonical
    // value, with null counting as empty, so " 1 " can still match a default of "1".
    if (fixed && stored.value_or("") != Text(current.Defaults, field)) {
      return std::unexpected(invalid());
    }
    out[std::string(field)] = std::move(stored);
  }
  return out;
}

Result<Values> NormalizePostalAssociation(const OrderPostalContext& current,
                                          const PostalAssociationPolicy& policy,
                                          const TaxMemoryResolver& resolve,
                                          const CanonicalValue& canonical) {
  if (!resolve || !canonical || (policy.Field != "ZIP" && policy.Field != "BILL_ZIP")) {
    return std::unexpected(invalid());
  }
  // An empty context is refused by itself, since it would equal an empty fingerprint.
  if (policy.Context.empty() || policy.Context != current.Fingerprint ||
      Text(policy.Header, policy.Field) != policy.Postal) {
    return std::unexpected(conflict());
  }
  // "City" alone is the placeholder of a new contract, never a city.
  const std::string city(
      unicode::TrimSpace(Text(policy.Header, policy.Field == "ZIP" ? "CITY" : "BILL_CITY")));
  if (city.empty() || city == "City") return std::unexpected(invalid());
  // Cities are compared without outer blanks but with their case, so " LOS ANGELES " in a record
  // blocks "LOS ANGELES".
  for (const Record& known : current.Records) {
    if (unicode::TrimSpace(Text(known.Values, "CITY")) == city) return std::unexpected(conflict());
  }
  // A further city takes the state of the first record of its code; the profile's state serves
  // when there are no records.
  const std::string state = current.Records.empty() ? Text(current.Profile.Values, "STATE")
                                                    : Text(current.Records.front().Values, "STATE");
  TY_ASSIGN_OR_RETURN(const TaxRates rates, resolve(policy.Memory));
  // Rates are written with four decimals: 29/4 becomes "7.2500".
  TY_ASSIGN_OR_RETURN(std::string first, orders::Format(rates.First, 4));
  TY_ASSIGN_OR_RETURN(std::string second, orders::Format(rates.Second, 4));

  // The order here decides which refusal is reported, as the loop below stops at the first one.
  // Unlike a typed definition, these values are not upper-cased first.
  const std::array<std::pair<std::string_view, std::string>, 9> proposed = {{
      {"ZIP", current.Key},
      {"CITY", city},
      {"STATE", state},
      {"TAX1", std::move(first)},
      {"TAX2", std::move(second)},
      {"TAXOVERTAX", rates.OverTax ? "true" : "false"},
      {"DISTRICT", Text(policy.Header, "DISTRICT")},
      {"ROUTE", Text(policy.Header, "SCHEDULER")},
      {"COMPANY_ID", ""},
  }};
  Values out;
  for (const auto& [field, text] : proposed) {
    TY_ASSIGN_OR_RETURN(out[std::string(field)], canonicalOf(canonical, field, text));
  }
  return out;
}

Status ValidateOrderPartyReferences(const tessaly::Context& ctx, const OrderReferenceReader& reader,
                                    const Values& values,
                                    std::span<const entry::OrderPartyReference> references) {
  std::set<std::string> seen;
  for (const entry::OrderPartyReference& ref : references) {
    const std::string_view table =
        ref.Field == "AGENT" ? "PERSON" : (ref.Field == "SOURCE" ? "SOURCES" : "");
    // A second reference for one field fails the insert. A field retyped since the reference was
    // taken is ErrInvalid here, before any read for it; a changed record is found by sameRecord.
    if (table.empty() || !seen.insert(ref.Field).second || !positiveIdentity(ref) ||
        ref.Name != Text(values, ref.Field)) {
      return std::unexpected(invalid());
    }
    TY_ASSIGN_OR_RETURN(const Record record, reader.Get(ctx, table, ref.ID));
    TY_TRY(sameRecord(record, ref));
  }
  return {};
}

Status ValidateCapturedPersonnel(const tessaly::Context& ctx, const OrderReferenceReader& reader,
                                 std::span<const entry::OrderPartyReference> references) {
  std::set<std::string> allowed{"AGENT"};
  // The fixed "T00" yields three digits just for one-digit rows, T001.TECH to T009.TECH.
  for (int row = 1; row <= 9; ++row) allowed.insert("T00" + std::to_string(row) + ".TECH");
  std::set<std::string> seen;
  for (const entry::OrderPartyReference& ref : references) {
    if (!allowed.contains(ref.Field) || !seen.insert(ref.Field).second || !positiveIdentity(ref) ||
        unicode::TrimSpace(ref.Name).empty()) {
      return std::unexpected(invalid());
    }
    // A reference taken by name repeats the name lookup, which must lead to the same ID and
    // version. Finding nobody is a conflict too.
    if (ref.NameSeek) {
      TY_ASSIGN_OR_RETURN(const OrderReferenceReader::PersonLookup found,
                          reader.OpeningOrderPerson(ctx, ref.Name));
      if (!found.Found || found.Person.ID != ref.ID || found.Person.Version != ref.Version) {
        return std::unexpected(conflict());
      }
      continue;
    }
    TY_ASSIGN_OR_RETURN(const Record record, reader.Get(ctx, "PERSON", ref.ID));
    TY_TRY(sameRecord(record, ref));
  }
  return {};
}

ReferenceFields OrderReferenceFields(std::string_view kind) {
  static constexpr std::array<std::string_view, 12> kPerson = {
      "ACCT_NAME", "POSITION", "S_S_NUMBER", "PHONE",     "STREET",    "CITY",
      "STATE",     "ZIP",      "LABOR_RATE", "MIN_LABOR", "COMM_RATE", "MIN_COMM"};
  if (kind == "source") {
    return {.Table = "SOURCES",
            .Fields = {"ACCT_NAME", "VENDOR", "CONTACT", "PHONE", "STREET", "CITY", "STATE", "ZIP",
                       "COMM_RATE", "MIN_COMM", "COST", "COPIES", "OVERHEAD", "PUB_DATE"}};
  }
  if (kind == "person" || kind == "technician") {
    ReferenceFields out{.Table = "PERSON", .Fields = {kPerson.begin(), kPerson.end()}};
    // A technician gets the twelve person fields in the same order, then this one.
    if (kind == "technician") out.Fields.push_back("ADDON_RATE");
    return out;
  }
  return {};
}

int OrderServiceLineLimit(const Values& profile) {
  // An empty profile stands for no profile; one that merely lacks JOB_LINES reads as unreadable
  // below and gives 10.
  if (profile.empty()) return 99;
  std::optional<std::int64_t> lines = wholeNumber(unicode::TrimSpace(Text(profile, "JOB_LINES")));
  // Zero must be caught before the lower bound, which would turn it into 6 as it does -4.
  if (!lines || *lines == 0) return 10;
  if (*lines < 6) return 6;
  if (*lines > 99) return 99;
  return static_cast<int>(*lines);
}

}  // namespace quillstone::store
