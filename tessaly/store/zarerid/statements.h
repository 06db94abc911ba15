// The native statement functions of the driver: the application answers
// each named statement it declares with a function written against the
// store itself, registered here under the statement's name.
//
// A function sees its snapshot through a view: Reader for reads, Writer
// for writes. Besides the store's reader and writer contracts a view reads
// and writes the workspace annotations, selects by the tables' native
// orders and, for writes, moves chain children. Functions run without the
// database mutex; every call on the view takes it for its own duration, so
// a function may run other statements through its view.
#ifndef TESSALY_STORE_ZARERID_STATEMENTS_H_
#define TESSALY_STORE_ZARERID_STATEMENTS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid {

// One bucket of workspace annotations: key to text.
using Bucket = std::map<std::string, std::string>;

// The view of a read function. Select also takes a native order of the
// entity ("by_recno" or one of its table's Native orders) as its Key.
class Reader : public store::Reader {
 public:
  // A copy of the bucket; none when the bucket does not exist or the
  // database is read-only.
  virtual Result<std::optional<Bucket>> Annotations(std::string_view bucket) = 0;
  // The keys of the order `select.Key` within the bounds its filter sets
  // on the key, counted in the index without reading a record: at least
  // the rows the select would give, deleted ones among them (countKeys).
  virtual Result<std::int64_t> CountKeys(const Context& ctx, const store::Select& select) = 0;
  // The pages of `select` for each of `values` in turn, as Select gives
  // them with the condition that `field` equals the value added to its
  // filter. Over a chain's order by its owner, such as the lines of many
  // orders, the records the pages begin with are read together, not with
  // a request of each page's own (selectEach).
  virtual Result<std::vector<store::Page>> SelectEach(const Context& ctx,
                                                      const store::Select& select,
                                                      std::string_view field,
                                                      std::span<const value::Value> values) = 0;
};

// The view of a write function. Select takes native orders as Reader's
// does. Annotations written here are seen by the rest of the unit and
// reach the workspace with its commit; a rollback drops them.
class Writer : public store::Writer {
 public:
  // Sets `key` of `bucket` to `text`, creating the bucket when missing. An
  // empty bucket name or key is ErrUnknown.
  virtual Status Annotate(std::string_view bucket, std::string_view key, std::string_view text) = 0;
  virtual Result<std::optional<Bucket>> Annotations(std::string_view bucket) = 0;
  // Removes `key` from `bucket`; a missing bucket or key is no error.
  virtual Status DeleteAnnotation(std::string_view bucket, std::string_view key) = 0;
  // Numbers the removed children of `owner` in the chain the key `key` of
  // `entity` serves from `start` up, and gives how many it numbered.
  virtual Result<std::int64_t> PositionHistory(const Context& ctx, std::string_view entity,
                                               std::string_view key, const value::Value& owner,
                                               const value::Value& start) = 0;
  // Moves the child `record` within its owner `owner` to `position`, unless
  // its version is no longer `expected`; gives the number moved, 0 or 1.
  virtual Result<std::int64_t> Reposition(const Context& ctx, std::string_view entity,
                                          std::string_view key, const value::Value& record,
                                          const value::Value& owner, const value::Value& position,
                                          const value::Value& expected) = 0;
};

// A read gives its rows, each a list of values in the declared result
// order; a write gives the number of rows it affected. A write function's
// error fails its unit: every later write and the commit give it.
using ReadFunction = std::function<Result<std::vector<std::vector<value::Value>>>(
    const Context& ctx, Reader& reader, const std::vector<value::Value>& args)>;
using WriteFunction = std::function<Result<std::int64_t>(const Context& ctx, Writer& writer,
                                                         const std::vector<value::Value>& args)>;

// The rows of a streamed read after its start, a batch at a time: each
// call gives the rows that follow those given before, in order, and none
// once every row was given. It runs as a read function does, through the
// view of the snapshot the read began in.
using RowBatches = std::function<Result<std::vector<std::vector<value::Value>>>(
    const Context& ctx, Reader& reader)>;
// A read that hands its rows over as it reads them, so that its caller
// holds one batch at a time, not the whole answer: it checks its arguments
// and does what must come before the first row (an error here fails the
// query), then gives its batches. The rows it gives are read while the
// caller goes through them, so that its error surfaces through Err at the
// row where it was met; in a write unit, whose own writes could fall
// between two batches, every batch is read at the query.
using StreamFunction = std::function<Result<RowBatches>(const Context& ctx, Reader& reader,
                                                        const std::vector<value::Value>& args)>;

// A read whose answer is made of one row, or none, per live record of one
// table, each distinct row once: the database keeps each record's row, so
// that after a commit of this process only the records it wrote are read
// again, not the whole table.
struct Tally {
  // The entity whose records the rows come from.
  std::string Table{};
  // The only fields Row looks at: the first read of the table reads no
  // others.
  std::vector<std::string> Fields{};
  // The row of a live record; none for a record that gives no row.
  std::function<Result<std::optional<std::vector<value::Value>>>(const record::Record&)> Row{};
};

// A name is in Reads, Streamed, Writes or Tallied, never in two of them.
struct Statements {
  std::map<std::string, ReadFunction> Reads{};
  std::map<std::string, StreamFunction> Streamed{};
  std::map<std::string, WriteFunction> Writes{};
  // The reads whose answer the database keeps from one snapshot to the
  // next, each with the entities whose tables the answer depends on alone.
  // A kept read asked without arguments answers what it answered before
  // while the metadata, the unit and those tables stand as they were: a
  // commit in any process, a write of the unit to one of the tables or a
  // change of one of the files by anyone reads it afresh. Only a read
  // snapshot keeps what it read, and only when no other process could
  // write the tables meanwhile and their files were quiet.
  std::map<std::string, std::vector<std::string>> Kept{};
  // Reads asked without arguments that answer the distinct rows of their
  // table's live records, in the byte order of the rows' values. The
  // database keeps each record's row on the terms of Kept, but a commit of
  // this process that wrote the table leaves it kept: the records that
  // commit wrote are read again at the next ask, when the file stands as
  // that commit left it and stood, before the commit's first write, as the
  // kept rows were read from. The child table of a chain, whose records
  // read as deleted with their parents, is read whole at every ask. What
  // the database keeps outlives a clean close, on the terms of
  // stored_tallies.h.
  std::map<std::string, Tally> Tallied{};

  // A copy of the tables, checked against the statements the application
  // declares. A table entry with an empty name or no function, a name in
  // two tables, a kept name that is no read, or a tally without its table
  // or row, is ErrSchema; a declared statement must have valid results
  // (its ValidateResults error, unchanged) and a function in Writes when it
  // writes, else in Reads, Streamed or Tallied (ErrUnsupported, naming the
  // first that has none). Functions that no statement names stay.
  Result<Statements> bind(std::span<const store::Statement> declared) const;
  // Whether `name` is a read of Reads, Streamed or Tallied.
  bool reads(const std::string& name) const;
};

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_STATEMENTS_H_
