/*
 * Builds the table of native statements and walks an entity's records in key order, page by page.
 * The service basis statements share one annotation bucket: the save puts a text under a line's
 * record number, and the two reads look it up or list it. The visiting functions all end in
 * ZareridWalk, which keeps one selection and moves its cursor after each page until the key is
 * exhausted.
 */
#include "quillstone/tessalyqs/workspace/statements.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>

#include "quillstone/orders/pricing.h"
#include "quillstone/tessalyqs/workspace/natives.h"
#include "tessaly/base/quote.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
namespace zarerid = tessaly::store::zarerid;
using tessaly::Context;
using tessaly::Result;
using Rows = std::vector<std::vector<value::Value>>;

// Records asked for in one Select. It bounds a page, not the walk, which goes on from page to
// page.
constexpr std::int64_t kWalkPage = 256;
// The walk's examination budget: as good as none.
constexpr std::int64_t kWalkBudget = std::numeric_limits<std::int64_t>::max() - 1;

// The stored service pricing basis of each OR_LINES line, by the line's
// record number in decimal.
constexpr std::string_view kBasisBucket = "service_basis";
constexpr std::string_view kServiceLines = "OR_LINES";

// Null is tested apart from the kind, so a null argument is refused and never turned into a bucket
// key.
bool isInteger(const value::Value& v) { return v.Kind() == value::Integer && !v.IsNull(); }

// A bucket that does not exist yet reads as an empty one, so a workspace without any saved basis
// gives no rows and no error.
Result<zarerid::Bucket> basisBucket(zarerid::Reader& reader) {
  TY_ASSIGN_OR_RETURN(std::optional<zarerid::Bucket> bucket, reader.Annotations(kBasisBucket));
  return bucket ? std::move(*bucket) : zarerid::Bucket{};
}

// Looks up one line by the decimal text of its number: 7 is found under "7". The answer is one row
// with one column, or no row if nothing is stored for the line.
Result<Rows> readServiceBasis(const Context&, zarerid::Reader& reader,
                              const std::vector<value::Value>& args) {
  if (args.size() != 1 || !isInteger(args[0])) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket bucket, basisBucket(reader));
  auto stored = bucket.find(args[0].String());
  if (stored == bucket.end()) return Rows{};
  TY_ASSIGN_OR_RETURN(value::Value basis, value::NewText(stored->second));
  return Rows{{std::move(basis)}};
}

// Lists every stored basis as rows of line number and text, ordered by number. One key that is not
// a positive number fails the whole read with a schema error, so no partial list is returned.
Result<Rows> allServiceBases(const Context&, zarerid::Reader& reader,
                             const std::vector<value::Value>& args) {
  if (!args.empty()) return std::unexpected(unknownArguments());
  TY_ASSIGN_OR_RETURN(const zarerid::Bucket bucket, basisBucket(reader));
  // Holds pointers to the texts inside bucket to spare copies; bucket must stay alive and
  // unchanged until the rows are built.
  std::vector<std::pair<std::int64_t, const std::string*>> lines;
  for (const auto& [key, basis] : bucket) {
    std::optional<std::int64_t> line = positiveNumber(key);
    if (!line) {
      return std::unexpected(
          tessaly::Errorf("{}: service basis key {}", store::ErrSchema, tessaly::Quote(key)));
    }
    lines.emplace_back(*line, &basis);
  }
  // Sorts by number and not by key text, under which "10" would come before "9".
  std::ranges::stable_sort(lines, {}, &std::pair<std::int64_t, const std::string*>::first);
  Rows rows;
  for (const auto& [line, basis] : lines) {
    TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(*basis));
    rows.push_back({value::NewInteger(line), std::move(text)});
  }
  return rows;
}

// All checks come before the only write, so a refused argument leaves the stored basis as it was.
Result<std::int64_t> saveServiceBasis(const Context& ctx, zarerid::Writer& writer,
                                      const std::vector<value::Value>& args) {
  if (args.size() != 2) return std::unexpected(unknownArguments());
  // The fetched record is not used; the call is there so that a failing lookup of the line stops
  // the save.
  TY_TRY(writer.Get(ctx, kServiceLines, {args[0]}));
  TY_ASSIGN_OR_RETURN(const std::string basis, args[1].Text());
  // Decoding serves only as a check. The text is stored as it was given, not in a re-encoded form.
  TY_TRY(orders::decodeServiceBasis(basis));
  TY_TRY(writer.Annotate(kBasisBucket, args[0].String(), basis));
  return 1;
}

}  // namespace

// Every helper adds to the same table. The three assignments by name in the middle would replace
// entries of the same name added before them, so names must be unique across the helpers.
zarerid::Statements zareridStatements() {
  zarerid::Statements out;
  zareridCounters(out);
  zareridNotes(out);
  out.Reads["qs.service_basis.read"] = readServiceBasis;
  out.Reads["qs.service_basis.all"] = allServiceBases;
  out.Writes["qs.service_basis.save"] = saveServiceBasis;
  zareridLookups(out);
  zareridCustomers(out);
  zareridInventory(out);
  zareridRegisterWrites(out);
  zareridRegister(out);
  zareridInvoices(out);
  return out;
}

// The first page starts at one end of the key and needs no cursor; next supplies one for the later
// pages.
ZareridWalk::ZareridWalk(std::string_view entity, std::string_view key,
                         store::DeletedScope deleted,
                         const std::vector<store::Condition>& conditions,
                         const std::vector<std::string>& fields, bool backward)
    : select_{.Entity = std::string(entity),
              .Fields = fields,
              .Key = std::string(key),
              .From = backward ? store::Position::Last : store::Position::First,
              .Limit = kWalkPage,
              .MaxExamined = kWalkBudget,
              .Deleted = deleted},
      backward_(backward) {
  // Without conditions the filter stays unset, rather than being an "all of" over an empty list.
  if (!conditions.empty()) select_.Where = store::Filter{.All = true, .Conditions = conditions};
}

// Hands one page to take and returns true, even for the last page; only the call after that
// returns false. With 600 records and full pages, the calls deliver 256, 256 and 88, and the
// fourth returns false. If take fails, the cursor has not moved, so another call would deliver
// that page from its start again.
Result<bool> ZareridWalk::next(const Context& ctx, store::Reader& reader, const RecordTaker& take) {
  if (ended_) return false;
  TY_ASSIGN_OR_RETURN(store::Page page, reader.Select(ctx, select_));
  if (backward_) {
    // A page is in the key's order whichever way it was read.
    for (auto record = page.Rows.rbegin(); record != page.Rows.rend(); ++record) {
      TY_TRY(take(std::move(*record)));
    }
    // The test for empty cursors also guards front() below, which is undefined on an empty vector.
    ended_ = !page.HasPrevious || page.Cursors.empty();
    if (!ended_) {
      select_.From = store::Position::Before;
      // The page's first cursor belongs to the record handed over last, so the next page ends just
      // before it.
      select_.At = page.Cursors.front();
    }
  } else {
    for (tessaly::record::Record& record : page.Rows) TY_TRY(take(std::move(record)));
    ended_ = !page.HasNext || page.Cursors.empty();
    if (!ended_) {
      select_.From = store::Position::After;
      // Going forward, the last cursor marks where the next page begins.
      select_.At = page.Cursors.back();
    }
  }
  return true;
}

namespace {

// The walk of takeZareridKey, from the key's last record to its first
// when `backward`.
tessaly::Status walkZareridKey(const Context& ctx, store::Reader& reader, std::string_view entity,
                               std::string_view key, store::DeletedScope deleted,
                               const std::vector<store::Condition>& conditions,
                               const RecordTaker& take, const std::vector<std::string>& fields,
                               bool backward) {
  ZareridWalk walk(entity, key, deleted, conditions, fields, backward);
  // Runs until next returns false; an error from the reader or from take leaves at once, with
  // earlier records already delivered.
  for (;;) {
    TY_ASSIGN_OR_RETURN(const bool more, walk.next(ctx, reader, take));
    if (!more) return {};
  }
}

}  // namespace

tessaly::Status takeZareridKey(const Context& ctx, store::Reader& reader, std::string_view entity,
                               std::string_view key, store::DeletedScope deleted,
                               const std::vector<store::Condition>& conditions,
                               const RecordTaker& take, const std::vector<std::string>& fields) {
  return walkZareridKey(ctx, reader, entity, key, deleted, conditions, take, fields, false);
}

tessaly::Status visitZareridKeyBackward(const Context& ctx, store::Reader& reader,
                                        std::string_view entity, std::string_view key,
                                        store::DeletedScope deleted,
                                        const std::vector<store::Condition>& conditions,
                                        const RecordVisitor& visit,
                                        const std::vector<std::string>& fields) {
  // The wrapper gets the record as an rvalue but passes it on as a named one, so visit is not
  // offered ownership. It captures visit by reference, which holds because the walk ends before
  // this returns.
  return walkZareridKey(
      ctx, reader, entity, key, deleted, conditions,
      [&visit](tessaly::record::Record&& record) { return visit(record); }, fields, true);
}

tessaly::Status visitZareridKey(const Context& ctx, store::Reader& reader, std::string_view entity,
                                std::string_view key, store::DeletedScope deleted,
                                const std::vector<store::Condition>& conditions,
                                const RecordVisitor& visit,
                                const std::vector<std::string>& fields) {
  return takeZareridKey(
      ctx, reader, entity, key, deleted, conditions,
      [&visit](tessaly::record::Record&& record) { return visit(record); }, fields);
}

// Walks in the order of the "by_recno" key. Here visit comes before the conditions, unlike in
// visitZareridKey, so the arguments are reordered in the call.
tessaly::Status visitZarerid(const Context& ctx, store::Reader& reader, std::string_view entity,
                             store::DeletedScope deleted, const RecordVisitor& visit,
                             const std::vector<store::Condition>& conditions,
                             const std::vector<std::string>& fields) {
  return visitZareridKey(ctx, reader, entity, "by_recno", deleted, conditions, visit, fields);
}

}  // namespace quillstone::tessalyqs
