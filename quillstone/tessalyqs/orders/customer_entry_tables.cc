/*
 * Answers the form rules' questions from the store, as canonical texts, stored records and
 * matches. Duplicate checks and billing matches share one prefix read, which yields record IDs;
 * only the billing path goes on to load the records.
 */
#include "quillstone/tessalyqs/orders/customer_entry_tables.h"

#include <utility>

#include "quillstone/store/errors.h"
#include "quillstone/store/names.h"
#include "quillstone/tessalyqs/orders/customer_reads.h"
#include "quillstone/tessalyqs/orders/party_reads.h"
#include "quillstone/tessalyqs/reference/stored_record.h"

namespace quillstone::tessalyqs {
namespace {

constexpr std::string_view kFormPrefix = "qs.customer.form.prefix";
// Two IDs are enough to tell no match, one match and several apart, so callers must not take the
// result for a full list.
constexpr std::size_t kFormPrefixLimit = 2;

}  // namespace

tessaly::Result<std::optional<std::string>> customerEntryTables::CanonicalValue(
    std::string_view table, std::string_view column, const std::optional<std::string>& raw) {
  return records_.CanonicalValue(table, column, raw);
}

tessaly::Result<std::vector<tessaly::record::ID>> customerEntryTables::formPrefix(
    std::string_view key) {
  TY_ASSIGN_OR_RETURN(tessaly::value::Value argument, tessaly::value::NewText(key));
  return customerReadIDs(ctx_, reader_, kFormPrefix, kFormPrefixLimit, {std::move(argument)});
}

tessaly::Result<bool> customerEntryTables::CustomerFormDuplicate(std::string_view key) {
  // A blank key is no evidence of a duplicate: as a prefix it could match customers that have
  // nothing in common.
  if (trimRight(key).find_first_not_of(' ') == std::string_view::npos) return false;
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> found, formPrefix(key));
  return !found.empty();
}

tessaly::Result<std::vector<store::Record>> customerEntryTables::CustomerFormBillingMatches(
    std::string_view phone, std::string_view name) {
  // Phone and name are joined into one key, so both take part in the match.
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::ID> found,
                      formPrefix(store::CustomerBillingKey(phone, name)));
  std::vector<store::Record> out;
  for (const tessaly::record::ID& id : found) {
    // A failure on one ID fails the whole call; no partial list is returned.
    TY_ASSIGN_OR_RETURN(const std::int64_t number, id.front().Integer());
    TY_ASSIGN_OR_RETURN(out.emplace_back(), Get("CUSTOMER", number));
  }
  return out;
}

tessaly::Result<editor::CustomerTables::ReferenceMatch> customerEntryTables::CustomerReferenceMatch(
    std::string_view kind, std::string_view text) {
  std::string_view party;
  if (kind == "person") {
    party = "AGENT";
  } else if (kind == "source") {
    party = "SOURCE";
  } else {
    return std::unexpected(tessaly::Error(store::ErrInvalid));
  }
  TY_ASSIGN_OR_RETURN(const std::vector<tessaly::record::Record> found,
                      ReadOrderPartyMatches(ctx_, reader_, party, text));
  // No match is a normal result, an empty ReferenceMatch, and not an error.
  if (found.empty()) return ReferenceMatch{};
  TY_ASSIGN_OR_RETURN(store::Record first, legacyStoredRecord(&found.front()));
  // With several matches the first is still returned, but Unique is false, so callers must check
  // it before taking the record as the one meant.
  return ReferenceMatch{.Record = std::move(first), .Unique = found.size() == 1};
}

tessaly::Result<store::Record> customerEntryTables::Get(std::string_view table, std::int64_t id) {
  return records_.Get(ctx_, table, id);
}

}  // namespace quillstone::tessalyqs
