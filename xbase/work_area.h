// WorkArea: a table open under an alias, with a current record, as an
// xBase runtime keeps it. The area reads the current record into a buffer;
// FieldPut, PutRecord, Delete and Recall change the buffer, and the buffer
// reaches the file when the area moves to another record, appends, unlocks
// the record, flushes or closes. Flush is a hard commit: the table and its
// attached indexes are on disk when it returns. In a shared table a record
// can be changed only while the area holds its lock.
//
// Navigation is in record-number order. Deleted records are visible like
// any other; DELETED() tells them apart. Going to a record number outside
// the table, or skipping past the last record, leaves the area at the end
// of file: RecNo is the record count plus 1, Eof is true and the buffer is
// a blank record. In a shared table the record count is read again from
// the file whenever the area looks beyond the count it knows, so records
// appended by others come into view.
//
// A WorkArea is used by one thread at a time.
#ifndef XBASE_WORK_AREA_H_
#define XBASE_WORK_AREA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/expression.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace xbase {

// Memory variables by case-insensitive name, as a request's private
// variables are seen by its expressions.
class Variables {
 public:
  void Set(std::string_view name, Value value);
  const Value* Find(std::string_view name) const;
  void Clear() { values_.clear(); }

 private:
  std::map<std::string, Value> values_;  // by upper-case name
};

// The value of a field in a raw record: C as its bytes, N as the number its
// text shows (blank or asterisks read as 0), D as its date (blank or
// invalid text reads as the empty date), L true for T, t, Y and y. A memo
// field has no value here (ErrUnsupported).
Result<Value> DecodeField(const Field& field, std::string_view record);
// The bytes of `value` in `field`: text cut or padded with blanks to the
// length, numbers as STR() with the field's length and decimals (asterisks
// when too wide), dates as YYYYMMDD, logicals as T or F. A value of another
// type than the field's fails with ErrInvalid.
Result<std::string> EncodeField(const Field& field, const Value& value);

// What an expression sees of one raw record of a table: its fields by name,
// then `variables` (which may be null).
class RecordScope : public Scope {
 public:
  RecordScope(const Table& table, std::string_view record, std::uint32_t recno,
              const Variables* variables)
      : table_(table), record_(record), recno_(recno), variables_(variables) {}

  std::optional<Value> Lookup(std::string_view name) override;
  std::uint32_t RecNo() override { return recno_; }
  bool Deleted() override;

 private:
  const Table& table_;
  std::string_view record_;
  std::uint32_t recno_;
  const Variables* variables_;
};

// One record as a work area wrote it.
struct RecordChange {
  std::uint32_t recno = 0;
  std::string_view before;  // the record it replaced; empty for an appended one
  std::string_view after;   // deletion byte first
  // The memory variables that the area's expressions see (may be null).
  const Variables* variables = nullptr;
};

// An index bag attached to a work area (a compound index file). It is told
// of every record the area writes, whatever the change, so that it keeps
// all its keys current, and it is flushed and closed with the area.
class IndexBag {
 public:
  virtual ~IndexBag() = default;
  virtual Status RecordWritten(const RecordChange& change) = 0;
  virtual Status Flush() = 0;
  virtual Status Close() = 0;
};

class WorkArea {
 public:
  // The area of `table` under `alias`, at its first record. Its
  // expressions see `variables` (which may be null, and must outlive the
  // area).
  static Result<std::unique_ptr<WorkArea>> Open(std::string alias, std::unique_ptr<Table> table,
                                                const Variables* variables = nullptr);
  ~WorkArea();
  WorkArea(const WorkArea&) = delete;
  WorkArea& operator=(const WorkArea&) = delete;

  const std::string& alias() const { return alias_; }
  const Table& table() const { return *table_; }
  const std::vector<Field>& fields() const { return table_->fields(); }
  // FIELDPOS: the 1-based position of a field, 0 for none.
  int FieldPos(std::string_view name) const { return table_->FieldPos(name); }
  int RecSize() const { return table_->record_length(); }
  bool ReadOnly() const { return table_->read_only(); }
  bool Shared() const { return table_->shared(); }

  // Attaches an index bag: from now on it hears of every record written.
  void AttachIndex(std::unique_ptr<IndexBag> bag) { bags_.push_back(std::move(bag)); }

  // Position.
  std::uint32_t RecNo() const { return recno_; }
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  // LASTREC: the record count, deleted records included.
  Result<std::uint32_t> LastRec();
  Status GoTo(std::uint32_t recno);
  Status GoTop();
  Status GoBottom();
  // Moves `count` records forward (backward when negative). Skip(0) reads
  // the current record again. Skipping before the first record stays on it
  // with Bof set.
  Status Skip(std::int64_t count = 1);

  // The current record.
  bool Deleted() const;
  // The raw record in the buffer, deletion byte first.
  std::string_view Record() const { return buffer_; }
  // FIELDGET and FIELDPUT of the field at 1-based `pos`.
  Result<Value> FieldGet(int pos) const;
  Status FieldPut(int pos, const Value& value);
  // Replaces the whole buffer, deletion byte included.
  Status PutRecord(std::string_view record);
  Status Delete();
  Status Recall();

  // DBAPPEND: adds a blank record, locked, and makes it current. With
  // `release_locks` the area's other record locks are released first.
  Status Append(bool release_locks = true);

  // DBRLOCK and DBRUNLOCK: record locks are additive and never wait; false
  // when another open of the table holds the record.
  Result<bool> RLock(std::uint32_t recno);
  Status RUnlock(std::uint32_t recno);
  Status UnlockAll();

  // Writes a changed buffer and commits the table and its index bags.
  Status Flush();
  // Flushes, then closes the index bags and the table.
  Status Close();

  // Evaluates `expression` against the current record.
  Result<Value> Eval(const Expression& expression);

 private:
  WorkArea(std::string alias, std::unique_ptr<Table> table, const Variables* variables);

  // Writes the buffer when it was changed and tells the index bags.
  Status writeBuffer();
  // Loads record `recno` (within the count) into the buffer.
  Status load(std::uint32_t recno);
  void moveToEnd(bool bof);
  // GoTop (`top`) or GoBottom.
  Status goEdge(bool top);
  // Sets the deletion byte of the buffer.
  Status mark(char deletion, std::string_view operation);
  Status checkChangeable(std::string_view operation) const;
  Status tellBags(std::uint32_t recno, std::string_view before, std::string_view after);

  std::string alias_;
  std::unique_ptr<Table> table_;
  const Variables* variables_;
  std::vector<std::unique_ptr<IndexBag>> bags_;
  std::uint32_t recno_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  std::string buffer_;    // the current record as changed
  std::string original_;  // the current record as the file holds it
  bool dirty_ = false;
};

}  // namespace xbase

#endif  // XBASE_WORK_AREA_H_
