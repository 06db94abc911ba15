// WorkArea: a table open under an alias, with a current record, as an
// xBase runtime keeps it. The area reads the current record into a buffer;
// FieldPut, PutRecord, Delete and Recall change the buffer, and the buffer
// reaches the file when the area moves to another record, appends, unlocks
// the record, flushes or closes; in an exclusive open the records appended
// since the last flush reach it together at the next flush or close
// (Table::AppendHeld). Flush is a hard commit: the table and its attached
// indexes are on disk when it returns. In a shared table a record
// can be changed only while the area holds its lock.
//
// Navigation is in record-number order, or in the key order of the
// controlling order when one is set (order.h): GoTop, GoBottom, Skip and
// Seek then move through the order's keys, within its scope. Deleted
// records are visible like any other; DELETED() tells them apart. Going to
// a record number outside the table, skipping past the last record or a
// seek that finds nothing leaves the area at the end of file: RecNo is the
// record count plus 1, Eof is true and the buffer is a blank record. In a
// shared table the record count is read again from the file whenever the
// area looks beyond the count it knows, so records appended by others come
// into view.
//
// Orders come from the index bags attached with OrdListAdd or OrdCreate
// and are numbered from 1 across the bags, in the order the bags were
// attached and, within a bag, the order its tags were created in; number 0
// is record-number order. Order names are compared without regard to
// case. Every order is kept current with every record the area writes:
// a write (FieldPut, PutRecord, Delete, Recall, Append) first computes the
// record's keys in every order, and fails, changing nothing, when some
// order cannot compute them (its key calls a function not registered, or
// needs a memory variable not set).
//
// A WorkArea is used by one thread at a time.
#ifndef XBASE_WORK_AREA_H_
#define XBASE_WORK_AREA_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx/pager.h"
#include "xbase/expression.h"
#include "xbase/table.h"
#include "xbase/value.h"

namespace xbase {

class Order;
class OrderBag;
struct OrderSource;
struct OrderSpec;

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
  std::string_view after;   // deletion byte first; empty for a record that leaves the table
  // The memory variables that the area's expressions see (may be null).
  const Variables* variables = nullptr;
};

// An index bag attached to a work area (a compound index file). It is told
// of every record the area writes, whatever the change, so that it keeps
// all its keys current (of an appended record once, when its buffer is
// first written) and of every record that leaves the table, and it is
// flushed and closed with the area.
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
  // area) and call `functions`.
  static Result<std::unique_ptr<WorkArea>> Open(std::string alias, std::unique_ptr<Table> table,
                                                const Variables* variables = nullptr,
                                                Functions functions = Functions::Standard());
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

  // A file the area holds open: its path and which file it is.
  struct HeldFile {
    std::string path;
    FileIdentity identity;
  };
  // The table's file, then each attached index file's, in the order they
  // were attached; a file that cannot be looked at is left out.
  std::vector<HeldFile> HeldFiles() const;

  // Attaches an index bag: from now on it hears of every record written.
  void AttachIndex(std::unique_ptr<IndexBag> bag) { bags_.push_back(std::move(bag)); }

  // Orders.
  //
  // ORDLISTADD: attaches the index bag (a CDX file) at `path`, its tags
  // becoming the orders after those already open. The controlling order
  // stays as it is; a bag that is attached already is not attached again.
  // No key is computed: a tag whose expressions cannot be compiled or
  // evaluated yet is attached, reads in its stored order, and fails where
  // one of its keys is needed.
  Status OrdListAdd(const std::string& path);
  // ORDLISTCLEAR: detaches every bag, temporary ones included; the area
  // goes on in record-number order.
  Status OrdListClear();
  // ORDCONDSET and ORDCREATE: adds an order for `spec`, built from every
  // record, makes it the controlling order and goes to its top. A
  // temporary order lives in memory in a bag of its own and is gone when
  // the area closes. Any other order goes into the bag file of `spec.bag`:
  // into the attached bag of that path, else into the file there, which is
  // attached, else into a new file. An order name that the area has
  // already fails with ErrInvalid.
  Status OrdCreate(const OrderSpec& spec);
  // ORDDESTROY: removes a temporary order; the orders of bag files stay
  // (ErrUnsupported).
  Status OrdDestroy(std::string_view name);
  // Brings the temporary order `name` up to date with the records
  // `recnos`, which someone else rewrote or appended since it last saw
  // them, as OrderBag::PatchRecords does: false when it cannot, and the
  // order must then be dropped.
  Result<bool> OrdPatchRecords(std::string_view name, std::span<const std::uint32_t> recnos);
  // DBREINDEX: rebuilds every order from the records, then goes to the top.
  Status Reindex();
  // Checks every order of every attached bag against the records, as
  // OrderBag::Check does; the lines of all bags together.
  Result<std::vector<std::string>> CheckOrders();

  // ORDCOUNT and ORDNUMBER (0 when there is no order of that name).
  int OrdCount() const;
  int OrdNumber(std::string_view name) const;
  // The order of that number, from 1; null for any other number.
  Order* OrderAt(int number) const;
  // ORDSETFOCUS: makes the order of that name, or number, the controlling
  // order; the empty name and 0 select record-number order. False, and
  // nothing changes, when there is no such order. The current record
  // stays.
  bool OrdSetFocus(std::string_view name);
  bool OrdSetFocus(int number);
  // The controlling order; null in record-number order.
  Order* Controlling() const { return controlling_; }
  // ORDKEYVAL: the key of the current record in the controlling order, as
  // the buffer holds the record; nil in record-number order, at the end of
  // file and when the order's FOR condition leaves the record out.
  Result<Value> OrdKeyVal();
  // The key of the controlling order's entry that the area stands on, as
  // the index holds it, without computing it: after GoTop, GoBottom, Skip
  // or Seek in the order, while the record is unchanged. Nil in any other
  // position.
  Value IndexKey() const;
  // ORDSCOPE: bounds the controlling order to the keys whose first bytes,
  // as many as the bound has, are at or above `top` and at or below
  // `bottom`; an empty bound does not bound. Each order keeps its own
  // scope; in record-number order there is nothing to bound.
  void OrdScope(std::string top, std::string bottom);
  // ORDKEYCOUNT within the scope: the keys of the controlling order inside
  // its scope, counted in the index without reading a record; the area
  // stays where it is. Without a controlling order: ErrInvalid.
  Result<std::uint64_t> OrdScopeCount();
  // What HoldOrder holds while it stands: the index file of the
  // controlling order, if any, and the table's records a run at a time.
  struct OrderHold {
    std::optional<cdx::LockGuard> index;
    Table::Runs records;
  };
  // Holds the index file of the controlling order for reading while the
  // guard stands, so that the skips of a run of records look at the file
  // once, not once each; nothing in record order. The table's records are
  // held likewise (Table::Runs), so that records that lie close in the file
  // come a run at a time. Pending changes of the record are written first,
  // as a skip writes them. Nothing may change the order's file while the
  // guard stands.
  Result<OrderHold> HoldOrder();
  // DBSEEK: goes to the first record in the controlling order, within its
  // scope, whose key begins with `key` (the key of a number, date or
  // logical, or the bytes of a text), and gives true. When there is none
  // the area is at the end of file. Without a controlling order: ErrInvalid.
  Result<bool> Seek(const Value& key);

  // Position.
  std::uint32_t RecNo() const { return recno_; }
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  // LASTREC: the record count, deleted records included.
  Result<std::uint32_t> LastRec();
  // The raw bytes of the `count` records from `first` on, one after the
  // other (see Table::ReadRun), once the current record's change is
  // written, as a move would write it. The area stays where it is.
  Status ReadRecords(std::uint32_t first, std::uint32_t count, std::string& out);
  Status GoTo(std::uint32_t recno);
  Status GoTop();
  Status GoBottom();
  // Moves `count` records forward (backward when negative). Skip(0) reads
  // the current record again. Skipping before the first record stays on it
  // with Bof set. In a controlling order, a skip from a record that the
  // order leaves out (by its FOR condition or its scope) starts from where
  // the record's key would stand among the order's keys.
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
  // `release_locks` the area's other record locks are released first. The
  // index bags hear of the record when its buffer is written.
  Status Append(bool release_locks = true);

  // Names to the table's file, before a change of the records `records`
  // is written, the bytes it will change (Table::PrepareWrites).
  Status PrepareWrites(std::span<const std::uint32_t> records) {
    return table_->PrepareWrites(records);
  }

  // Takes the records after the first `count` out of the table again, the
  // last first, each with its keys: what undoes appends that must not
  // stay. The area is left at the end of the file. In a shared open each
  // dropped record must be locked.
  Status Truncate(std::uint32_t count);

  // DBRLOCK and DBRUNLOCK: record locks are additive and never wait; false
  // when another open of the table holds the record. Locking the current
  // record of a shared table reads it again.
  Result<bool> RLock(std::uint32_t recno);
  // Locks records `first` through `last` as Table::LockRun does: all or none.
  Result<bool> RLockRun(std::uint32_t first, std::uint32_t last);
  Status RUnlock(std::uint32_t recno);
  Status UnlockAll();

  // Writes a changed buffer and commits the table and its index bags.
  Status Flush();
  // Flushes, then closes the index bags and the table.
  Status Close();

  // Evaluates `expression` against the current record.
  Result<Value> Eval(const Expression& expression);

  // Adds `function` to the functions the area's expressions call, under
  // `name`. An order whose expressions called it before it was registered
  // compiles them on their next use.
  void RegisterFunction(std::string_view name, Function function) {
    functions_.Register(name, std::move(function));
  }

 private:
  WorkArea(std::string alias, std::unique_ptr<Table> table, const Variables* variables,
           Functions functions);

  // Writes the buffer when it was changed and tells the index bags.
  Status writeBuffer();
  // Loads record `recno` (within the count) into the buffer.
  Status load(std::uint32_t recno);
  // load, except that a record another process dropped since the count was
  // learned moves to the end of file.
  Status loadOrEnd(std::uint32_t recno);
  void moveToEnd(bool bof);
  // GoTop (`top`) or GoBottom.
  Status goEdge(bool top);
  // Sets the deletion byte of the buffer.
  Status mark(char deletion, std::string_view operation);
  Status checkChangeable(std::string_view operation);
  // Every order can compute the keys of `record`.
  Status checkOrders(std::string_view record, std::uint32_t recno);
  Status closeBags();
  Status closeOrderBags();
  Result<OrderBag*> fileBag(const std::string& path);
  // Moves in the controlling order.
  Status skipInOrder(std::int64_t count);
  // Puts the controlling order's cursor where the current record stands.
  Status placeCursor();
  // Loads the record the controlling order's cursor is on, or goes to the
  // end of file when it is on none.
  Status loadCursor(bool bof_at_end);
  Status goToEnd(bool bof);
  OrderSource source();

  std::string alias_;
  std::unique_ptr<Table> table_;
  const Variables* variables_;
  Functions functions_;
  std::vector<std::unique_ptr<IndexBag>> bags_;
  std::vector<std::unique_ptr<OrderBag>> order_bags_;
  Order* controlling_ = nullptr;  // in one of order_bags_
  // The controlling order's cursor stands on the current record as the
  // file holds it.
  bool on_cursor_ = false;
  std::uint32_t recno_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  std::string buffer_;  // the current record as changed
  // The current record as the file holds it; empty for an appended
  // record that the index bags have not heard of yet.
  std::string original_;
  std::string read_;  // room for the next record read
  bool dirty_ = false;
};

}  // namespace xbase

#endif  // XBASE_WORK_AREA_H_
