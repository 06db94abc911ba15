// The workspace as a reader of its own sees it between two steps of a
// shop's day (shopday_test.cc): every table's records read with the
// project's plain DBF reader (quillstone/dbf), not the product's store or
// its xBase layer; the annotations the DBF driver keeps beside the tables
// (the allocations of receipts, the accounts of each order, the invoice
// journal) read from its metadata document and the change log that
// applies to it, in the forms the driver's FORMAT.md gives; and the
// content of every table and index file, to tell which a step changed.
//
// A Workspace is a value: snapshots share the tables that did not change
// between them, and the records that did not change in a table that did;
// none is changed once read. One thread at a time reads.
#ifndef CMD_QUILLSTONE_ZARERID_SHOPDAY_WORKSPACE_H_
#define CMD_QUILLSTONE_ZARERID_SHOPDAY_WORKSPACE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "quillstone/dbf/reader.h"

namespace quillstone::zarerid::shopday {

// One record: its values as the DBF reader gives their canonical text
// (numbers at their decimals, dates YYYY-MM-DD, logicals "true" or
// "false", characters without trailing blanks), a blank field as "".
struct Row {
  // The position of each field among a record's values, by its name: one
  // for all the records of a table.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const {
      return std::hash<std::string_view>{}(name);
    }
  };
  using Positions = std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>>;
  // In the order of the table's fields; shared by the snapshots that read
  // the same bytes of the record.
  using Values = std::vector<std::string>;

  std::int64_t number = 0;
  bool deleted = false;
  std::string raw;
  std::shared_ptr<const Values> values;
  std::shared_ptr<const Positions> positions;

  // The value of `field`; "" for a field the table lacks.
  const std::string& operator[](std::string_view field) const;
};

struct Table {
  std::string name;  // upper case, without ".DBF"
  std::vector<dbf::Field> fields;
  std::vector<Row> rows;  // rows[n - 1] is record n
  // The size of the file and the size its header gives (header, records
  // counted and end mark), which another xBase runtime relies on.
  std::uint64_t size = 0;
  std::uint64_t counted_size = 0;

  // Record `number`, or none.
  const Row* at(std::int64_t number) const;
};

// Bucket name to (key to text).
using Annotations = std::map<std::string, std::map<std::string, std::string>>;

struct Workspace {
  std::string dir;
  // By table name; TIME_GRP.DBF, a text file of the earlier release under
  // that name, is not among them.
  std::map<std::string, std::shared_ptr<const Table>> tables;
  Annotations annotations;
  // The SHA-256 of each table and index file (".DBF", ".CDX") by its name
  // in upper case.
  std::map<std::string, std::string> contents;
  // The identity, size and times of each of those files when it was read,
  // so that the next read hashes and parses only the files written since.
  std::map<std::string, std::string> stamps;
  // The metadata document's file as it was when read, the first record of
  // the log that follows it and how much of the log was read: the next
  // read takes up the log from there while the document stands.
  std::string state_stamp;
  std::string log_head;
  std::size_t log_read = 0;
  // What could not be read, a line each: a failure of the day.
  std::vector<std::string> problems;

  // The table `name`; an empty one when there is none.
  const Table& table(std::string_view name) const;
  // The text under `key` of `bucket`; none when there is none.
  std::optional<std::string> annotation(std::string_view bucket, std::string_view key) const;
};

// The workspace folder `dir` as it stands. Tables whose files did not
// change since `previous` was read are taken from it, and so are the
// records of a changed table whose bytes did not.
Workspace ReadWorkspace(const std::string& dir, const Workspace* previous = nullptr);

// The files whose content differs between two snapshots, by name.
std::set<std::string> ChangedFiles(const Workspace& before, const Workspace& after);

// Money text ("12.50", "-3.00", "") in cents; none when it is not money.
std::optional<std::int64_t> Cents(std::string_view text);
// "12.50" of 1250 cents.
std::string MoneyText(std::int64_t cents);

}  // namespace quillstone::zarerid::shopday

#endif  // CMD_QUILLSTONE_ZARERID_SHOPDAY_WORKSPACE_H_
