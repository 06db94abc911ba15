/*
 * Hands out identifiers from named COUNTERS rows. allocateFileNumber looks up the field's width in
 * the schema catalog, finds or creates the counter row, lets numbering::Allocate try candidates
 * against an occupancy query, and writes the accepted value back. The three public number
 * functions only supply the table, field, counter and statement names. countOf and the helpers
 * around it read single-row answers and close the rows even when reading them fails.
 */
#include "quillstone/tessalyqs/reference/file_numbers.h"

#include <fmt/format.h>

#include <memory>
#include <optional>
#include <utility>

#include "quillstone/numbering/numbering.h"
#include "quillstone/schema/catalog.h"
#include "tessaly/base/unicode.h"

namespace quillstone::tessalyqs {
namespace {

namespace store = tessaly::store;
namespace value = tessaly::value;
using tessaly::Context;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kCounters = "COUNTERS";

// Closes `rows` after `outcome`: the outcome's error first, then the
// close error.
template <class T>
Result<T> closing(store::Rows& rows, Result<T> outcome) {
  // Close runs before the outcome is looked at, so a failed read releases its rows too.
  Status closed = rows.Close();
  if (!outcome) return outcome;
  if (!closed) return std::unexpected(std::move(closed).error());
  return outcome;
}

// Takes exactly one row holding one integer. It leaves the rows open, since countOf passes its
// result to closing.
Result<std::int64_t> countRow(store::Rows& rows, const countMessages& messages) {
  if (!rows.Next()) {
    // Next returns false both at the end and on a read failure, so Err is asked first; otherwise a
    // failed read would be reported as a missing count.
    TY_TRY(rows.Err());
    return std::unexpected(Error::New(messages.Missing));
  }
  const std::vector<value::Value> row = rows.Values();
  if (row.size() != 1) return std::unexpected(Error::New(messages.Shape));
  TY_ASSIGN_OR_RETURN(const std::int64_t count, row.front().Integer());
  if (rows.Next()) return std::unexpected(Error::New(messages.Multiple));
  TY_TRY(rows.Err());
  return count;
}

// The identity of the live counter row of `name`, none when there is none.
Result<std::optional<value::Value>> findCounter(const Context& ctx, store::Writer& writer,
                                                std::string_view name) {
  TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(name));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows,
                      writer.Query(ctx, kCounterFindStatement, {std::move(text)}));
  // Faults from here on are stored in `found` instead of being returned, because an early return
  // would skip the Close inside closing.
  Result<std::optional<value::Value>> found = std::optional<value::Value>{};
  if (rows->Next()) {
    std::vector<value::Value> row = rows->Values();
    if (row.size() != 1) {
      found = std::unexpected(Error::New("counter lookup returned an invalid shape"));
    } else {
      found = std::optional<value::Value>(std::move(row.front()));
    }
  }
  if (found) {
    // A read error replaces even a row already found, and also the empty result, which would
    // otherwise make the caller insert a second counter row.
    if (Status err = rows->Err(); !err) found = std::unexpected(std::move(err).error());
  }
  return closing(*rows, std::move(found));
}

// The counter's number field, `absent` when missing or null.
Result<std::int64_t> counterNumber(const tessaly::record::ValueMap& values, const char* field,
                                   std::int64_t absent) {
  auto found = values.find(field);
  if (found == values.end() || found->second.IsNull()) return absent;
  return found->second.Integer();
}

// Turns a COUNTERS record into the form the numbering rule takes. Missing or null fields read as
// VALUE 0, MIN_VALUE 1 and MAX_VALUE 0, and HEX keeps the default of numbering::Counter. An empty
// maximum is thus not unlimited: 0 lies below the minimum of 1, and the rule rejects the range.
Result<numbering::Counter> readCounter(const tessaly::record::Record& record) {
  const tessaly::record::ValueMap values = record.Values.value_or(tessaly::record::ValueMap{});
  numbering::Counter counter;
  TY_ASSIGN_OR_RETURN(counter.Value, counterNumber(values, "VALUE", 0));
  TY_ASSIGN_OR_RETURN(counter.Min, counterNumber(values, "MIN_VALUE", 1));
  TY_ASSIGN_OR_RETURN(counter.Max, counterNumber(values, "MAX_VALUE", 0));
  if (auto hex = values.find("HEX"); hex != values.end() && !hex->second.IsNull()) {
    TY_ASSIGN_OR_RETURN(counter.Hex, hex->second.Bool());
  }
  return counter;
}

}  // namespace

Result<std::int64_t> countOf(const Context& ctx, store::Reader& reader, std::string_view statement,
                             const std::vector<value::Value>& args,
                             const countMessages& messages) {
  TY_ASSIGN_OR_RETURN(std::unique_ptr<store::Rows> rows, reader.Query(ctx, statement, args));
  // countRow is an argument, so it has finished reading before closing closes the rows.
  return closing(*rows, countRow(*rows, messages));
}

Result<std::string> allocateFileNumber(const Context& ctx, store::Writer& writer,
                                       std::string_view table, std::string_view field,
                                       std::string_view counter, std::string_view occupancy,
                                       const std::vector<value::Value>& extra, HeldNumbers* held) {
  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  // Upper case serves the catalog lookup only; error messages repeat the table name as the caller
  // spelled it.
  const schema::Table* legacy = catalog.Table(tessaly::unicode::ToUpper(table));
  if (legacy == nullptr) {
    return std::unexpected(Error::New(fmt::format("{} structure is missing", table)));
  }
  const schema::Field* identifier = legacy->Field(field);
  if (identifier == nullptr) {
    return std::unexpected(Error::New(fmt::format("{} identifier is missing", table)));
  }

  TY_ASSIGN_OR_RETURN(std::optional<value::Value> id, findCounter(ctx, writer, counter));
  if (!id) {
    // The upper bound of a new counter follows from the identifier's width, and VALUE starts at 0
    // so that the first candidate is 1.
    TY_ASSIGN_OR_RETURN(const std::int64_t maximum, numbering::DefaultMaximum(identifier->Width));
    TY_ASSIGN_OR_RETURN(value::Value name, value::NewText(counter));
    TY_ASSIGN_OR_RETURN(tessaly::record::ID made,
                        writer.Insert(ctx, kCounters,
                                      {{"NAME", std::move(name)},
                                       {"VALUE", value::NewInteger(0)},
                                       {"MIN_VALUE", value::NewInteger(1)},
                                       {"MAX_VALUE", value::NewInteger(maximum)},
                                       {"HEX", value::NewBool(false)}}));
    if (made.size() != 1) {
      return std::unexpected(Error::New("counter lookup returned an invalid shape"));
    }
    id = std::move(made.front());
  }
  const tessaly::record::ID row = {*id};
  // The row is read back even when it was just inserted: the update below needs its Version, and
  // new and existing rows then take the same path through readCounter.
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record stored, writer.Get(ctx, kCounters, row));
  TY_ASSIGN_OR_RETURN(const numbering::Counter current, readCounter(stored));

  const countMessages messages{
      .Missing = fmt::format("{} number count is missing", table),
      .Shape = fmt::format("{} number count has invalid shape", table),
      .Multiple = fmt::format("{} number count has multiple rows", table),
  };
  const numbering::Occupied occupied = [&](const Context& c,
                                           std::string_view candidate) -> Result<bool> {
    // These numbers belong to records not yet written, so the occupancy query cannot see them. The
    // advanced VALUE alone does not cover them either, because a counter that wraps at its maximum
    // can come round to one again.
    if (held != nullptr) {
      auto series = held->find(counter);
      if (series != held->end() && series->second.contains(candidate)) return true;
    }
    std::vector<value::Value> args;
    args.reserve(extra.size() + 1);
    TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(candidate));
    // The order matters to the statement: the candidate is its first argument and `extra` follows.
    args.push_back(std::move(text));
    args.insert(args.end(), extra.begin(), extra.end());
    TY_ASSIGN_OR_RETURN(const std::int64_t count, countOf(c, writer, occupancy, args, messages));
    return count != 0;
  };
  TY_ASSIGN_OR_RETURN(numbering::Allocation taken,
                      numbering::Allocate(ctx, current, identifier->Width, occupied));
  // VALUE jumps to the number taken, not by one: from 41, with 42 and 43 occupied, it becomes 44.
  // A failed allocation returns before this and leaves the row's VALUE alone.
  TY_TRY(writer.Update(ctx, kCounters, row, stored.Version,
                       {{"VALUE", value::NewInteger(taken.Value)}}));
  // Recorded only once the counter update has succeeded, and before the identifier is moved out in
  // the return.
  if (held != nullptr) (*held)[std::string(counter)].insert(taken.Identifier);
  return std::move(taken.Identifier);
}

// No `held` is passed, yet two calls in one transaction still differ, because the second reads the
// VALUE the first one wrote: "00001", then "00002".
Result<std::string> CatalogNumber(const Context& ctx, store::Writer& writer) {
  return allocateFileNumber(ctx, writer, "CATALOG", "ITEM_ID", "ITEM NO",
                            "qs.catalog.number_occupied", {});
}

Result<std::string> SourceNumber(const Context& ctx, store::Writer& writer) {
  return allocateFileNumber(ctx, writer, "SOURCES", "ACCT_ID", "SOURCE NO",
                            "qs.sources.number_occupied", {});
}

Result<std::string> PersonnelNumber(const Context& ctx, store::Writer& writer) {
  return allocateFileNumber(ctx, writer, "PERSON", "ACCT_ID", "EMPLOYEE NO",
                            "qs.personnel.number_occupied", {});
}

}  // namespace quillstone::tessalyqs
