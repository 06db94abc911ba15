// The next free identifier of a legacy file, handed out from its named row
// of COUNTERS: the row is found (or made), the numbering rule picks the
// first number of its range that no record of the file holds, live or
// deleted, the row is advanced to it and the number comes back as the
// file's identifier text.
//
// Everything runs through the caller's writer, inside the caller's write
// transaction, so the counter row and the record that receives the number
// commit or roll back together. The store admits one writer at a time and
// the counter update names the version read, so a number is never handed
// out twice. No state is kept; any thread may call these with its own
// writer.
#ifndef QUILLSTONE_TESSALYQS_REFERENCE_FILE_NUMBERS_H_
#define QUILLSTONE_TESSALYQS_REFERENCE_FILE_NUMBERS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

inline constexpr std::string_view kCounterFindStatement = "qs.counter.find";

// The identifiers handed out for records the caller has not written yet,
// by the name of the counter row they came from: a later allocation from
// that row takes them as held, as it would take the written records.
using HeldNumbers = std::map<std::string, std::set<std::string, std::less<>>, std::less<>>;

// The identifier of `field` of `table` for a new record, from the counter
// row `counter`, a candidate counting as taken when `occupancy` (run with
// the candidate and then `extra`) reports a count other than 0. Failures:
// "%s structure is missing", "%s identifier is missing", "counter lookup
// returned an invalid shape", "%s number count is missing", "%s number
// count has invalid shape", "%s number count has multiple rows" (each with
// the table as given), the numbering rule's kinds and the store's errors
// unchanged. On any failure the caller must roll back: a counter row made
// or advanced here is part of its transaction. With `held`, the
// identifiers it holds under `counter` count as taken too, and the one
// handed out joins them.
tessaly::Result<std::string> allocateFileNumber(
    const tessaly::Context& ctx, tessaly::store::Writer& writer, std::string_view table,
    std::string_view field, std::string_view counter, std::string_view occupancy,
    const std::vector<tessaly::value::Value>& extra, HeldNumbers* held = nullptr);

// The three file counters: CATALOG ITEM_ID from "ITEM NO", SOURCES ACCT_ID
// from "SOURCE NO", PERSON ACCT_ID from "EMPLOYEE NO".
tessaly::Result<std::string> CatalogNumber(const tessaly::Context& ctx,
                                           tessaly::store::Writer& writer);
tessaly::Result<std::string> SourceNumber(const tessaly::Context& ctx,
                                          tessaly::store::Writer& writer);
tessaly::Result<std::string> PersonnelNumber(const tessaly::Context& ctx,
                                             tessaly::store::Writer& writer);

// The messages of a statement that must answer one row of one integer,
// "<label> ... count is missing" and the like.
struct countMessages {
  std::string Missing;
  std::string Shape;
  std::string Multiple;
};

// The one count that `statement` answers for `args`: no row, a row of
// other than one value and a second row fail with `messages`; a value
// that is not a non-null integer fails with its kind error. The rows are
// closed on every way out, and a read error of the rows wins.
tessaly::Result<std::int64_t> countOf(const tessaly::Context& ctx, tessaly::store::Reader& reader,
                                      std::string_view statement,
                                      const std::vector<tessaly::value::Value>& args,
                                      const countMessages& messages);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_REFERENCE_FILE_NUMBERS_H_
