/*
 * Attaches migrated child rows to their orders from a snapshot of record links and leaves a
 * checkable record of each link. attachMembershipStep adds the tables and named statements to a
 * conversion group and wraps the group's Up step; nothing is attached until that step runs. Then
 * attachMemberships runs the wrapped step, rejects a bad snapshot and walks the rest by ascending
 * child id, handing each row to attachOne. The digest text grows by one line a row, so the hash in
 * the final reconciliation row depends on that order.
 */
#include "quillstone/tessalyqs/orders/order_service_memberships.h"

#include <fmt/format.h>

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tessaly/base/hash.h"
#include "tessaly/base/json.h"
#include "tessaly/dict/dict.h"

namespace quillstone::tessalyqs {
namespace {

namespace value = tessaly::value;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using Row = std::vector<value::Value>;

// Becomes the LIMIT of the "source" statement. The walk stops at an empty batch, not at a short
// one, so another positive size changes the number of reads but not the result.
constexpr int kBatch = 128;

// The prefix already ends in its dot: "qs.orderlinks." and "apply" give "qs.orderlinks.apply".
// Declaration and use both build names here, so a suffix must be spelled alike in both.
std::string statement(const membershipWords& words, std::string_view suffix) {
  return std::string(words.Statements) + std::string(suffix);
}

// Every row of one read, copied, with its row and close errors.
Result<std::vector<Row>> readAll(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                                 const std::string& name, const Row& args) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<tessaly::store::Rows> rows, writer.Query(ctx, name, args));
  std::vector<Row> out;
  while (rows->Next()) out.push_back(rows->Values());
  // Next also returns false on a failed read, so Err tells a failure from the end. Close runs
  // before either status is returned, so the rows are closed on a read error too, and the read
  // error is the one reported.
  Status failed = rows->Err();
  Status closed = rows->Close();
  TY_TRY(failed);
  TY_TRY(closed);
  return out;
}

// Takes the first cell of the first row. A result without a row or a column is an error and is
// never taken for zero, which would pass the "invalid" check.
Result<std::int64_t> countOf(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                             const std::string& name) {
  TY_ASSIGN_OR_RETURN(const std::vector<Row> rows, readAll(ctx, writer, name, {}));
  if (rows.empty() || rows.front().empty()) {
    return std::unexpected(Error::New("Order membership count missing"));
  }
  return rows.front().front().Integer();
}

// The link as the provenance row keeps it.
Result<std::string> linkJSON(const membershipWords& words, const Row& row) {
  // The row arrives as child, parent, position but is written parent first: child 123 at place 3
  // of order 13 gives "ORDERS", 13, "OR_LINES", 123, "services", 3. These bytes are hashed, so a
  // change of order or content changes the recorded digests.
  tessaly::json::Writer out;
  out.BeginArray().String(words.Parent);
  TY_TRY(row[1].WriteJSON(out));
  out.String(words.Child);
  TY_TRY(row[0].WriteJSON(out));
  out.String(words.Relation);
  TY_TRY(row[2].WriteJSON(out));
  out.EndArray();
  return out.text();
}

// Expects `row` as child id, parent id and position, already checked by the caller to have three
// cells, with `child` equal to the first.
Status attachOne(const tessaly::Context& ctx, tessaly::store::Writer& writer,
                 const membershipWords& words, const Row& row, std::int64_t child,
                 std::string& digest) {
  auto applied = writer.Exec(ctx, statement(words, "apply"), {row[1], row[2], row[0]});
  if (!applied) {
    return std::unexpected(applied.error().Wrap(
        fmt::format("{} {} owner: {}", words.One, child, applied.error().message())));
  }
  // The update matches only a row whose order and position are both null, so a count of 0 means
  // either that the id does not exist or that one of the two is already set.
  if (*applied != 1) {
    return std::unexpected(
        Error::New(fmt::format("{} {} is missing or already attached", words.One, child)));
  }
  TY_ASSIGN_OR_RETURN(const std::vector<Row> back,
                      readAll(ctx, writer, statement(words, "readback"), {row[0]}));
  // The sizes are tested before the cells are indexed. Comparing with the source values confirms
  // what the table now holds, not just that one row was updated.
  if (back.empty() || back.front().size() != 2 || !back.front()[0].Equal(row[1]) ||
      !back.front()[1].Equal(row[2])) {
    return std::unexpected(
        Error::New(fmt::format("{} {} membership reconciliation failed", words.One, child)));
  }
  TY_ASSIGN_OR_RETURN(const std::string json, linkJSON(words, row));
  const std::string hex = tessaly::Sha256Hex(json);
  digest += fmt::format("{}:{}\n", child, hex);
  TY_ASSIGN_OR_RETURN(const value::Value text, value::NewText(hex));
  // source_json is a BLOB column of a STRICT table, which refuses text, so the JSON is bound as
  // bytes and its hash as text.
  const value::Value bytes = value::NewBytes(
      std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
  TY_TRY(writer.Exec(ctx, statement(words, "provenance"), {row[0], row[1], row[2], text, bytes}));
  return {};
}

}  // namespace

Status attachMemberships(
    const tessaly::Context& ctx, tessaly::store::Writer& writer, const membershipWords& words,
    const std::function<Status(const tessaly::Context&, tessaly::store::Writer&)>& earlier) {
  // The "apply" statement only updates, so child rows that the group's own step creates must be
  // there first.
  if (earlier) TY_TRY(earlier(ctx, writer));
  // The result is a sum of several counts in which one bad link can appear more than once. Only
  // zero against nonzero has a meaning.
  TY_ASSIGN_OR_RETURN(const std::int64_t problems,
                      countOf(ctx, writer, statement(words, "invalid")));
  if (problems != 0) {
    return std::unexpected(
        Error::New(fmt::format("{} have invalid or ambiguous memberships", words.Many)));
  }
  TY_ASSIGN_OR_RETURN(const std::int64_t expected, countOf(ctx, writer, statement(words, "count")));
  std::string digest;
  // The "invalid" check has refused child ids below 1, so starting after 0 skips no row.
  std::int64_t last = 0;
  std::int64_t attached = 0;
  while (true) {
    TY_ASSIGN_OR_RETURN(
        const std::vector<Row> batch,
        readAll(ctx, writer, statement(words, "source"), {value::NewInteger(last)}));
    if (batch.empty()) break;
    for (const Row& row : batch) {
      const Result<std::int64_t> child = row.empty() ? Result<std::int64_t>(std::unexpected(
                                                           Error::New("no child")))
                                                     : row[0].Integer();
      // Ids must rise strictly, across batches as well as within one. An id not above `last` would
      // let the walk read the same rows again without end.
      if (row.size() != 3 || !child || *child <= last) {
        return std::unexpected(
            Error::New(fmt::format("{} source identity is not ordered", words.Many)));
      }
      TY_TRY(attachOne(ctx, writer, words, row, *child, digest));
      ++attached;
      last = *child;
    }
  }
  // Catches snapshot rows the walk did not reach, since the count has no condition on the id while
  // "source" has one.
  if (attached != expected) {
    return std::unexpected(Error::New(fmt::format("{} membership count {} differs from source {}",
                                                  words.One, attached, expected)));
  }
  TY_ASSIGN_OR_RETURN(const value::Value hex, value::NewText(tessaly::Sha256Hex(digest)));
  TY_TRY(writer.Exec(ctx, statement(words, "finish"), {value::NewInteger(attached), hex}));
  return {};
}

// The step keeps a copy of `words`, but its members are views, so the text behind them must
// outlive the migration. The two constants in the header view string literals.
conversion::ConversionGroup attachMembershipStep(conversion::ConversionGroup group,
                                                 const membershipWords& words) {
  const std::string source = fmt::format("qs_ty_{}_source", words.Tables);
  const std::string provenance = fmt::format("qs_ty_{}_provenance", words.Tables);
  const std::string reconciliation = fmt::format("qs_ty_{}_reconciliation", words.Tables);
  std::string& sql = group.Migration.SQL[std::string(conversion::Driver)];
  // CREATE TABLE AS freezes the links, so validation, walk and count all see the same rows. The
  // Snapshot condition stands alone after WHERE; one with a top-level OR, as the technicians have,
  // would need parentheses beside another condition.
  sql += fmt::format(
      "\nCREATE TABLE {0} AS SELECT parent_table,parent_id,child_table,child_id,relation,position "
      "FROM record_links WHERE {3};\n"
      "CREATE TABLE {1} (child_id INTEGER PRIMARY KEY,parent_id INTEGER NOT NULL,position "
      "INTEGER NOT NULL,source_sha256 TEXT NOT NULL,source_json BLOB NOT NULL) STRICT;\n"
      "CREATE TABLE {2} (singleton INTEGER PRIMARY KEY CHECK(singleton=1),rows INTEGER NOT "
      "NULL,source_sha256 TEXT NOT NULL,projection_policy TEXT NOT NULL) STRICT;",
      source, provenance, reconciliation, words.Snapshot);

  const auto declare = [&](std::string_view suffix, bool writes, std::string text, int columns) {
    tessaly::store::Statement out{.Name = statement(words, suffix),
                                  .Writes = writes,
                                  .SQL = {{std::string(conversion::Driver), std::move(text)}}};
    for (int i = 0; i < columns; ++i) out.Results.push_back({.Type = value::Integer});
    group.Statements.push_back(std::move(out));
  };
  // Adds up links with wrong words or bad numbers, children linked more than once, and places of
  // one order taken twice. Children 1 and 2 both at place 0 of order 1 give 0+0+1, so 1. IS NOT
  // also counts a null name, which <> would pass over. Gaps between positions are allowed.
  std::string problems = fmt::format(
      "SELECT (SELECT count(*) FROM {0} WHERE parent_table IS NOT '{1}' OR "
      "child_table IS NOT '{2}' OR relation IS NOT '{3}' OR parent_id IS NULL "
      "OR parent_id<1 OR child_id IS NULL OR child_id<1 OR position IS NULL OR "
      "position<0)+(SELECT count(*) FROM (SELECT child_id FROM {0} GROUP BY child_id "
      "HAVING count(*)>1))+(SELECT count(*) FROM (SELECT parent_id,position FROM {0} "
      "GROUP BY parent_id,position HAVING count(*)>1))",
      source, words.Parent, words.Child, words.Relation);
  if (!words.Problems.empty()) {
    problems += "+" + fmt::format(fmt::runtime(words.Problems), source);
  }
  declare("invalid", false, std::move(problems), 1);
  declare("count", false, fmt::format("SELECT count(*) FROM {}", source), 1);
  // The column order is the one attachOne and linkJSON index by.
  declare("source", false,
          fmt::format("SELECT child_id,parent_id,position FROM {} WHERE child_id>?1 ORDER BY "
                      "child_id LIMIT {}",
                      source, kBatch),
          3);
  declare("apply", true,
          fmt::format("UPDATE {0} SET qs_order_id=?1,{1}=?2 WHERE id=?3 AND qs_order_id IS NULL "
                      "AND {1} IS NULL",
                      words.ChildTable, words.Position),
          0);
  declare("readback", false,
          fmt::format("SELECT qs_order_id,{} FROM {} WHERE id=?1", words.Position,
                      words.ChildTable),
          2);
  declare("provenance", true,
          fmt::format("INSERT INTO {}(child_id,parent_id,position,source_sha256,source_json) "
                      "VALUES(?1,?2,?3,?4,?5)",
                      provenance),
          0);
  declare("finish", true,
          fmt::format("INSERT INTO {}(singleton,rows,source_sha256,projection_policy) "
                      "VALUES(1,?1,?2,'{}')",
                      reconciliation, words.Policy),
          0);

  // The old step is moved into the lambda before the assignment replaces it, so steps attached in
  // turn run in the order they were attached.
  group.Migration.Up = [earlier = std::move(group.Migration.Up), words](
                           const tessaly::Context& ctx, tessaly::store::Writer& writer) {
    return attachMemberships(ctx, writer, words, earlier);
  };
  return group;
}

conversion::ConversionGroup attachOrderServiceMemberships(conversion::ConversionGroup group) {
  return attachMembershipStep(std::move(group), kOrderServiceMemberships);
}

conversion::ConversionGroup attachOrderTechnicianMemberships(conversion::ConversionGroup group) {
  return attachMembershipStep(std::move(group), kOrderTechnicianMemberships);
}

// To work with a membership step, `storage` and `position` must match the ChildTable and Position
// of its words. Both added columns accept null, because rows are stored before they are attached
// and "apply" takes only rows where both are null; the CHECK lets null through. In the key,
// unattached rows sort last and id settles ties.
Result<conversion::TableConversion> orderChildConversion(const schema::Table& table,
                                                        std::string_view storage,
                                                        std::string_view position,
                                                        std::int64_t version) {
  namespace dict = tessaly::dict;
  dict::Entity entity = conversion::compositionStorageEntity(table, std::string(storage));
  for (std::string_view name : {std::string_view("qs_order_id"), position}) {
    entity.fields.push_back(dict::Field{.name = std::string(name),
                                        .column = std::string(name),
                                        .type = tessaly::value::Integer,
                                        .blank = "null"});
  }
  entity.search_keys.push_back(dict::SearchKey{
      .name = "by_order",
      .parts = {{.field = "qs_order_id"}, {.field = std::string(position)}},
      .nulls = "last",
      .tie_breaker = {"id"},
      .indexed = true,
  });
  return conversion::tableConversion(
      table, std::move(entity), version, {}, {},
      {.preserveTextNulls = true,
       .extraColumns = {"\"qs_order_id\" INTEGER REFERENCES \"qs_ty_orders\"(\"id\")",
                        fmt::format("\"{0}\" INTEGER CHECK(\"{0}\">=0)", position)}});
}

}  // namespace quillstone::tessalyqs
