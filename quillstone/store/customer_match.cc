/*
 * Builds the two halves of a customer search: the arguments from what was typed, and the SQL text
 * they are bound to. Both run the same check of field and flags first, and both must be called
 * with the same field, billing and pairing, since a paired statement takes two arguments and an
 * unpaired one takes one.
 */
#include "quillstone/store/customer_match.h"

#include "quillstone/store/names.h"
#include "quillstone/store/sql_identifier.h"

namespace quillstone::store {
namespace {

Status checkSearch(std::string_view field, bool billing, bool paired) {
  if (field != "ACCT_NAME" && field != "PHONE") return std::unexpected(Error(ErrInvalid));
  if (paired && !(billing && field == "PHONE")) return std::unexpected(Error(ErrInvalid));
  return {};
}

std::string_view trimBlanks(std::string_view text) {
  const std::size_t start = text.find_first_not_of(' ');
  // substr throws for a start past the end, so a text of blanks alone is answered before it is
  // reached.
  return start == std::string_view::npos ? std::string_view()
                                         : TrimTrailingBlanks(text.substr(start));
}

}  // namespace

Result<std::vector<std::string>> OrderCustomerMatchParameters(
    std::string_view field, std::string_view typed, bool billing,
    const std::optional<std::string>& paired_name) {
  TY_TRY(checkSearch(field, billing, paired_name.has_value()));
  // Leading blanks count in an account name but not in a phone: " ACME  " becomes " ACME", " 555 "
  // becomes "555".
  const std::string_view text = field == "PHONE" ? trimBlanks(typed) : TrimTrailingBlanks(typed);
  // Without this an empty text would give the pattern "%", which matches any value that is not
  // null.
  if (text.empty()) return std::vector<std::string>{};
  if (paired_name) {
    return std::vector<std::string>{std::string(text),
                                    std::string(TrimTrailingBlanks(*paired_name))};
  }
  std::string pattern;
  for (const char c : text) {
    // Escaping keeps typed wildcards literal: "50% OFF_CO" becomes "50\% OFF\_CO%", where only the
    // last "%" is a wildcard.
    if (c == '\\' || c == '%' || c == '_') pattern += '\\';
    pattern += c;
  }
  pattern += '%';
  return std::vector<std::string>{std::move(pattern)};
}

Result<std::string> OrderCustomerMatchSQL(std::string_view table, std::string_view ordinal,
                                          std::string_view archive, std::string_view field,
                                          bool billing, bool paired, bool first) {
  TY_TRY(checkSearch(field, billing, paired));
  const auto [source, ordering] =
      legacyOrderedSource(table, ordinal, archive, "__qs_match_order", "match_source");
  // The paired placeholders stand in the order of the arguments, phone before name.
  std::string condition =
      paired ? "deleted_at IS NULL AND trim(COALESCE(PHONE,''))=? COLLATE NOCASE AND "
               "rtrim(COALESCE(ACCT_NAME,''),' ')=? COLLATE NOCASE"
             : "deleted_at IS NULL AND " + QuoteIdentifier(field) +
                   " LIKE ? ESCAPE '\\' COLLATE NOCASE";
  if (billing && !first) condition += " AND COALESCE(SITE_BILL,'') IN ('B','2')";
  const std::string_view other = field == "PHONE" ? "ACCT_NAME" : "PHONE";
  // The field names go in unquoted, which relies on checkSearch admitting just two of them. The
  // largest 64-bit integer puts customers without a legacy number after the numbered ones, and the
  // id settles what is still equal.
  const std::string order = std::string(field) + " COLLATE NOCASE," + std::string(other) +
                            " COLLATE NOCASE,COALESCE(" + ordering + ",9223372036854775807),id";
  // Two rows are enough to tell a single match from several.
  return "SELECT id FROM " + source + " WHERE " + condition + " ORDER BY " + order + " LIMIT " +
         (first ? "1" : "2");
}

}  // namespace quillstone::store
