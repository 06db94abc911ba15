/*
 * Supplies the steps that native statements are put together from: folding and trimming of text,
 * tolerant field reads, lists of record identities and the decoding of bucket entries. Identities
 * come either from one store page, where the store applies the filter and limit, or from a walk
 * that shows each record to a predicate. Both routes go through identityOf and give up on its
 * first error. Failures travel back as results, and those of JSON decoding are turned into the
 * schema error on the way.
 */
#include "quillstone/tessalyqs/workspace/natives.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <utility>

#include "quillstone/tessalyqs/workspace/statements.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/value/errors.h"

namespace quillstone::tessalyqs {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;

// Works byte by byte without regard to the locale, so the bytes of letters beyond ASCII pass
// through unchanged.
std::string zareridFold(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The result points into the caller's text and must not outlive it. For "  a b " the first and
// last non-blanks are at 2 and 4, giving the three characters "a b"; text of blanks alone gives an
// empty view.
std::string_view trimBlanks(std::string_view text) {
  const std::size_t first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::optional<std::int64_t> positiveNumber(std::string_view text) {
  std::int64_t n = 0;
  auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars stops quietly at the first character it cannot use, so the end check is what
  // refuses "12a". It skips no leading blanks and reports overflow as an error. "-5" does parse
  // and falls to the last test.
  if (text.empty() || failed != std::errc{} || end != text.data() + text.size() || n <= 0) {
    return std::nullopt;
  }
  return n;
}

tessaly::Result<NativeRows> zareridMatchIDs(const tessaly::Context& ctx, store::Reader& reader,
                                            std::string_view entity, std::string_view order,
                                            std::int64_t limit, store::Condition condition) {
  // One page is all that is read: matches beyond `limit` are dropped without any sign to the
  // caller.
  const store::Select select{
      .Entity = std::string(entity),
      .Where = store::Filter{.All = true, .Conditions = {std::move(condition)}},
      .Key = std::string(order),
      .From = store::Position::First,
      .Limit = limit,
      .Deleted = store::DeletedScope::ActiveOnly,
  };
  TY_ASSIGN_OR_RETURN(const store::Page page, reader.Select(ctx, select));
  NativeRows rows;
  for (const tessaly::record::Record& record : page.Rows) {
    TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
    rows.push_back({value::NewInteger(id)});
  }
  return rows;
}

tessaly::Result<NativeRows> zareridWalkIDs(
    const tessaly::Context& ctx, store::Reader& reader, std::string_view entity,
    std::string_view key, store::DeletedScope deleted,
    const std::vector<store::Condition>& conditions,
    const std::function<bool(const tessaly::record::Record&)>& keep) {
  NativeRows rows;
  TY_TRY(visitZareridKey(ctx, reader, entity, key, deleted, conditions,
                         [&](const tessaly::record::Record& record) -> tessaly::Status {
                           // A refused record counts as success, so the walk goes on to the next
                           // one; an empty `keep` tests false and lets each record through. No
                           // limit applies here, so a caller that needs one must count in `keep`.
                           if (keep && !keep(record)) return {};
                           TY_ASSIGN_OR_RETURN(const std::int64_t id, identityOf(record));
                           rows.push_back({value::NewInteger(id)});
                           return {};
                         }));
  return rows;
}

tessaly::Error unknownArguments() { return tessaly::Error(store::ErrUnknown); }

tessaly::Error schemaMismatch(std::string_view what) {
  return tessaly::Errorf("{}: {}", store::ErrSchema, what);
}

const value::Value& fieldOf(const tessaly::record::Record& record, std::string_view field) {
  // Static so that the reference returned for a missing field stays valid. A found value is
  // referenced inside the record's own map and lasts only as long as that does.
  static const value::Value kAbsent{};
  if (!record.Values) return kAbsent;
  auto found = record.Values->find(std::string(field));
  return found == record.Values->end() ? kAbsent : found->second;
}

std::string textOf(const tessaly::record::Record& record, std::string_view field) {
  return fieldOf(record, field).String();
}

bool isTrue(const tessaly::record::Record& record, std::string_view field) {
  return textOf(record, field) == "true";
}

bool billingCustomer(const tessaly::record::Record& customer) {
  // The comparison is exact, with no folding or trimming here, so "b" is not a billing account.
  const std::string kind = textOf(customer, "SITE_BILL");
  return kind == "B" || kind == "2";
}

store::Condition equalTo(std::string field, value::Value v) {
  return {.Field = std::move(field), .Op = std::string(store::OpEqual), .Value = std::move(v)};
}

tessaly::Result<std::int64_t> identityOf(const tessaly::record::Record& record) {
  // A record without an identity, or with a key of several parts, is refused before front() is
  // reached.
  if (!record.ID || record.ID->size() != 1) return std::unexpected(tessaly::Error(value::ErrKind));
  return record.ID->front().Integer();
}

namespace {

// A template because the reader and the writer each offer Annotations; both bucketOf overloads
// share this body. Callers cannot tell a bucket that was never written from an empty one.
template <class View>
tessaly::Result<zarerid::Bucket> bucketIn(View& view, std::string_view bucket) {
  TY_ASSIGN_OR_RETURN(std::optional<zarerid::Bucket> found, view.Annotations(bucket));
  return found ? std::move(*found) : zarerid::Bucket{};
}

}  // namespace

tessaly::Result<zarerid::Bucket> bucketOf(zarerid::Reader& reader, std::string_view bucket) {
  return bucketIn(reader, bucket);
}
tessaly::Result<zarerid::Bucket> bucketOf(zarerid::Writer& writer, std::string_view bucket) {
  return bucketIn(writer, bucket);
}

tessaly::Status decodeZareridJSON(
    std::string_view text, const std::function<tessaly::Status(const nlohmann::json&)>& read) {
  // Bad JSON and a refusal by `read` end in the same schema error, with only the message of the
  // first cause carried along. `read` is not called when parsing fails.
  tessaly::Result<nlohmann::json> tree = tessaly::json::Parse(text);
  if (!tree) return std::unexpected(schemaMismatch(tree.error().message()));
  tessaly::Status decoded = read(*tree);
  if (!decoded) return std::unexpected(schemaMismatch(decoded.error().message()));
  return {};
}

}  // namespace quillstone::tessalyqs
