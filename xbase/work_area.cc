/*
 * Holds one record of a table in a buffer and moves through the table by record number or along
 * the keys of a controlling order. Changes go into buffer_ and set dirty_; writeBuffer later
 * writes them to the table and passes the old image, kept in original_, and the new one to the
 * index bags. A move starts with writeBuffer, so a failed write is returned before the area leaves
 * the record. on_cursor_ tells whether the controlling order's cursor stands on the current
 * record; when it does not, an ordered skip places it first.
 */
#include "xbase/work_area.h"

#include "tessaly/base/quote.h"
#include "xbase/cdx/cursor.h"
#include "xbase/dbf_format.h"
#include "xbase/functions.h"
#include "xbase/names.h"
#include "xbase/order.h"

namespace xbase {
namespace {

constexpr std::size_t kMaxOrderName = 10;
// How many entries ahead of the current one an ordered walk starts reading
// records.
constexpr std::size_t kReadAhead = 16;

const char* typeName(Value::Type type) {
  switch (type) {
    case Value::Type::kCharacter:
      return "character";
    case Value::Type::kNumeric:
      return "numeric";
    case Value::Type::kDate:
      return "date";
    case Value::Type::kLogical:
      return "logical";
    case Value::Type::kArray:
      return "array";
    default:
      return "nil";
  }
}

}  // namespace

void Variables::Set(std::string_view name, Value value) {
  // Names are stored in upper case and Find folds its argument the same way, so "Rate" and "RATE"
  // are one variable and a second Set replaces the first.
  values_[AsciiUpper(name)] = std::move(value);
}

const Value* Variables::Find(std::string_view name) const {
  auto it = values_.find(AsciiUpper(name));
  return it == values_.end() ? nullptr : &it->second;
}

// `record` is the whole record with its deletion mark at position 0, not just the field's bytes,
// and must be long enough to hold the field at its offset.
Result<Value> DecodeField(const Field& field, std::string_view record) {
  std::string_view bytes =
      record.substr(static_cast<std::size_t>(field.offset), static_cast<std::size_t>(field.length));
  switch (field.type) {
    case dbf::kTypeCharacter:
      return Value::Character(std::string(bytes));
    case dbf::kTypeNumeric: {
      Number number = Val(bytes);
      // The width and decimals come from the field, not from the digits read, so that the number
      // is later shown as the field defines it.
      return Value::Numeric(number.value, field.length, field.decimals);
    }
    case dbf::kTypeDate:
      return Value::OfDate(DateFromText(bytes));
    case dbf::kTypeLogical: {
      char c = bytes[0];
      // A blank, or a byte other than these four letters, reads as false; there is no third state
      // and no error.
      return Value::Logical(c == 'T' || c == 't' || c == 'Y' || c == 'y');
    }
    default:
      return std::unexpected(
          Errorf("field {}: {}: memo fields are not read", field.name, ErrUnsupported));
  }
}

Result<std::string> EncodeField(const Field& field, const Value& value) {
  auto mismatch = [&]() {
    return std::unexpected(Errorf("field {}: {}: {} value for a field of type {}", field.name,
                                  ErrInvalid, typeName(value.type()), field.type));
  };
  std::size_t length = static_cast<std::size_t>(field.length);
  switch (field.type) {
    case dbf::kTypeCharacter: {
      if (!value.IsCharacter()) return mismatch();
      // Text is cut or padded with blanks to the exact field length: in a field of 3, "ABCDE"
      // becomes "ABC" and "A" becomes "A" with two blanks.
      std::string bytes = value.bytes().substr(0, length);
      bytes.resize(length, ' ');
      return bytes;
    }
    case dbf::kTypeNumeric:
      if (!value.IsNumeric()) return mismatch();
      return Str(value.numeric(), field.length, field.decimals);
    case dbf::kTypeDate:
      if (!value.IsDate()) return mismatch();
      return DateToText(value.date());
    case dbf::kTypeLogical:
      if (!value.IsLogical()) return mismatch();
      return std::string(1, value.logical() ? dbf::kLogicalTrue : dbf::kLogicalFalse);
    default:
      return std::unexpected(
          Errorf("field {}: {}: memo fields are not written", field.name, ErrUnsupported));
  }
}

// A field hides a variable of the same name. A field that cannot be decoded, such as a memo, gives
// nil and does not fall through to the variable; nullopt means that neither has the name.
std::optional<Value> RecordScope::Lookup(std::string_view name) {
  if (int pos = table_.FieldPos(name); pos != 0) {
    Result<Value> value = DecodeField(table_.fields()[pos - 1], record_);
    return value ? *std::move(value) : Value();
  }
  if (variables_ != nullptr) {
    if (const Value* value = variables_->Find(name)) return *value;
  }
  return std::nullopt;
}

bool RecordScope::Deleted() { return !record_.empty() && record_[0] == dbf::kRecordDeleted; }

WorkArea::WorkArea(std::string alias, std::unique_ptr<Table> table, const Variables* variables,
                   Functions functions)
    : alias_(std::move(alias)),
      table_(std::move(table)),
      variables_(variables),
      functions_(std::move(functions)) {}

// A destructor cannot report a failed write, so the error is dropped here; a caller that needs to
// know calls Close first.
WorkArea::~WorkArea() { (void)Close(); }

Result<std::unique_ptr<WorkArea>> WorkArea::Open(std::string alias, std::unique_ptr<Table> table,
                                                 const Variables* variables, Functions functions) {
  std::unique_ptr<WorkArea> area(
      new WorkArea(std::move(alias), std::move(table), variables, std::move(functions)));
  // The constructor leaves the area without a record, so the first one is loaded before anyone
  // sees the area. If that fails, the area is destroyed and closes the table with it.
  TY_TRY(area->GoTop());
  return area;
}

Result<std::uint32_t> WorkArea::LastRec() { return table_->RefreshCount(); }

Status WorkArea::ReadRecords(std::uint32_t first, std::uint32_t count, std::string& out) {
  // The records are read from the table and not from the buffer, so a pending change to the
  // current record has to be written first to show up in them.
  TY_TRY(writeBuffer());
  return table_->ReadRun(first, count, out);
}

Status WorkArea::load(std::uint32_t recno) {
  // Reading into read_ and swapping only on success leaves the buffer, its original and the
  // position untouched when the read fails.
  TY_TRY(table_->ReadInto(recno, read_));
  original_.swap(read_);
  buffer_ = original_;
  dirty_ = false;
  recno_ = recno;
  eof_ = false;
  bof_ = false;
  // Loading by number says nothing about the cursor; loadCursor, which knows that the two agree,
  // sets the flag again afterwards.
  on_cursor_ = false;
  return {};
}

// Places the area one past the last known record, on a blank record: with 5 records, recno_
// becomes 6. It relies on the count the table already has, so callers that need a fresh one
// refresh it beforehand.
void WorkArea::moveToEnd(bool bof) {
  buffer_ = table_->BlankRecord();
  original_ = buffer_;
  dirty_ = false;
  on_cursor_ = false;
  recno_ = table_->record_count() + 1;
  eof_ = true;
  bof_ = bof || table_->record_count() == 0;  // an empty table is at both ends
}

Status WorkArea::GoTo(std::uint32_t recno) {
  TY_TRY(writeBuffer());
  std::uint32_t count = table_->record_count();
  if (recno < 1 || recno > count) {
    // Only a number outside the known count costs a look at the file, where another process may
    // have appended the record meanwhile.
    TY_ASSIGN_OR_RETURN(count, table_->RefreshCount());
  }
  if (recno < 1 || recno > count) {
    moveToEnd(false);
    return {};
  }
  return load(recno);
}

Status WorkArea::GoTop() { return goEdge(true); }

Status WorkArea::GoBottom() { return goEdge(false); }

// With a controlling order the edges are those of its cursor, otherwise the first and last record
// number. When there is nothing to stand on, both directions end at end of file with Bof set too.
Status WorkArea::goEdge(bool top) {
  TY_TRY(writeBuffer());
  if (controlling_ != nullptr) {
    cdx::Cursor& cursor = *controlling_->cursor_;
    TY_TRY(top ? cursor.Top() : cursor.Bottom());
    return loadCursor(true);
  }
  TY_ASSIGN_OR_RETURN(std::uint32_t count, table_->RefreshCount());
  if (count == 0) {
    moveToEnd(true);
    return {};
  }
  return load(top ? 1 : count);
}

Status WorkArea::Skip(std::int64_t count) {
  TY_TRY(writeBuffer());
  if (controlling_ != nullptr && count != 0) return skipInOrder(count);
  if (count == 0) {
    // A skip of 0 reads the current record again, which brings in what others wrote to it; at the
    // end it moves the end behind records added since.
    if (!eof_) return load(recno_);
    TY_TRY(table_->RefreshCount());
    moveToEnd(bof_);
    return {};
  }
  // At end of file recno_ is the count plus one, so the same sum works from there: with 5 records,
  // a skip of -1 gives 6 - 1 = 5, the last record.
  std::int64_t target = static_cast<std::int64_t>(recno_) + count;
  // The count as last learned serves every step inside it: a walk reads
  // the header again only when it steps past the records it knows of, and
  // there sees what another process appended meanwhile.
  std::uint32_t last = table_->record_count();
  if (target > static_cast<std::int64_t>(last) || last == 0) {
    TY_ASSIGN_OR_RETURN(last, table_->RefreshCount());
  }
  if (target > static_cast<std::int64_t>(last)) {
    moveToEnd(false);
    return {};
  }
  if (target < 1) {
    if (last == 0) {
      moveToEnd(true);
      return {};
    }
    // Skipping back past the start stays on record 1 and sets Bof: from record 3 a skip of -5
    // gives target -2. load clears bof_, so it is set afterwards, and only if a record was loaded.
    TY_TRY(loadOrEnd(1));
    if (!eof_) bof_ = true;
    return {};
  }
  return loadOrEnd(static_cast<std::uint32_t>(target));
}

Status WorkArea::loadOrEnd(std::uint32_t recno) {
  Status loaded = load(recno);
  // Gone since the count was learned: another process dropped the records
  // after the first few (a rolled-back append), and the walk ends there.
  if (!loaded && loaded.error().Is(ErrNoRecord)) {
    moveToEnd(false);
    return {};
  }
  return loaded;
}

bool WorkArea::Deleted() const { return !eof_ && buffer_[0] == dbf::kRecordDeleted; }

Result<Value> WorkArea::FieldGet(int pos) const {
  if (pos < 1 || pos > static_cast<int>(fields().size())) {
    return std::unexpected(Errorf("{}: {}: no field {}", alias_, ErrInvalid, pos));
  }
  return DecodeField(fields()[pos - 1], buffer_);
}

// Decides whether the current record may be changed, before the buffer is touched. The orders are
// asked about the record as it stands now; the keys of its new contents are worked out in
// writeBuffer.
Status WorkArea::checkChangeable(std::string_view operation) {
  if (table_->read_only()) {
    return std::unexpected(Errorf("{} {}: {}", operation, table_->path(), ErrReadOnly));
  }
  if (eof_) {
    return std::unexpected(
        Errorf("{} {}: {}: at end of file", operation, table_->path(), ErrNoRecord));
  }
  // Only a table opened shared needs the record lock.
  if (table_->shared() && !table_->Locked(recno_)) {
    return std::unexpected(
        Errorf("{} {} record {}: {}", operation, table_->path(), recno_, ErrNotLocked));
  }
  if (Status checked = checkOrders(buffer_, recno_); !checked) {
    return std::unexpected(
        Errorf("{} {} record {}: {}", operation, table_->path(), recno_, checked.error()));
  }
  return {};
}

Status WorkArea::checkOrders(std::string_view record, std::uint32_t recno) {
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    TY_TRY(bag->CheckRecord(record, recno, variables_));
  }
  return {};
}

Status WorkArea::FieldPut(int pos, const Value& value) {
  if (pos < 1 || pos > static_cast<int>(fields().size())) {
    return std::unexpected(Errorf("{}: {}: no field {}", alias_, ErrInvalid, pos));
  }
  TY_TRY(checkChangeable("put"));
  const Field& field = fields()[pos - 1];
  // The value is encoded before the buffer is changed, so a value of the wrong type leaves both
  // the record and dirty_ as they were.
  TY_ASSIGN_OR_RETURN(std::string bytes, EncodeField(field, value));
  buffer_.replace(static_cast<std::size_t>(field.offset), bytes.size(), bytes);
  dirty_ = true;
  return {};
}

Status WorkArea::PutRecord(std::string_view record) {
  TY_TRY(checkChangeable("put"));
  // The size is compared first, so the deletion mark is looked at only in a record of full length.
  if (record.size() != buffer_.size() ||
      (record[0] != dbf::kRecordLive && record[0] != dbf::kRecordDeleted)) {
    return std::unexpected(Errorf("put {}: {}: not a record of the table ({} bytes)",
                                  table_->path(), ErrInvalid, record.size()));
  }
  buffer_ = record;
  dirty_ = true;
  return {};
}

Status WorkArea::Delete() { return mark(dbf::kRecordDeleted, "delete"); }

Status WorkArea::Recall() { return mark(dbf::kRecordLive, "recall"); }

// Deleting changes just the mark in the first byte: the record keeps its number and its fields,
// which is why Recall can undo it. Like a field change, it reaches the table with the next
// writeBuffer.
Status WorkArea::mark(char deletion, std::string_view operation) {
  TY_TRY(checkChangeable(operation));
  buffer_[0] = deletion;
  dirty_ = true;
  return {};
}

Status WorkArea::Append(bool release_locks) {
  TY_TRY(writeBuffer());
  std::string blank = table_->BlankRecord();
  // This number serves only the check of the orders; the one the record really gets comes from
  // AppendHeld, since another process may append in between.
  std::uint32_t next = table_->record_count() + 1;
  if (Status checked = checkOrders(blank, next); !checked) {
    return std::unexpected(Errorf("append {}: {}", table_->path(), checked.error()));
  }
  if (release_locks) TY_TRY(table_->UnlockAll());
  TY_ASSIGN_OR_RETURN(std::uint32_t recno, table_->AppendHeld(blank));
  // The index bags hear of the new record once with the fields it is
  // given: its blank keys would only come and go again, and a unique tag
  // would look through the whole table for the next holder of each.
  buffer_ = std::move(blank);
  // The empty original tells the bags that there are no old keys to take out. With dirty_ set,
  // even a record that is never filled in is reported to them at the next writeBuffer.
  original_.clear();
  dirty_ = true;
  recno_ = recno;
  eof_ = false;
  bof_ = false;
  on_cursor_ = false;
  return {};
}

Status WorkArea::Truncate(std::uint32_t count) {
  if (table_->read_only()) {
    return std::unexpected(Errorf("truncate {}: {}", table_->path(), ErrReadOnly));
  }
  TY_TRY(writeBuffer());
  TY_ASSIGN_OR_RETURN(std::uint32_t last, table_->RefreshCount());
  // Records go from the last one down, each reported with an empty new image so that its keys
  // leave the indexes before the table is cut. With 10 records and a count of 7, these are 10, 9
  // and 8.
  for (std::uint32_t recno = last; recno > count; --recno) {
    if (table_->shared() && !table_->Locked(recno)) {
      return std::unexpected(
          Errorf("truncate {} record {}: {}", table_->path(), recno, ErrNotLocked));
    }
    TY_ASSIGN_OR_RETURN(std::string record, table_->Read(recno));
    RecordChange change{recno, record, {}, variables_};
    for (const std::unique_ptr<OrderBag>& bag : order_bags_) TY_TRY(bag->RecordWritten(change));
    for (const std::unique_ptr<IndexBag>& bag : bags_) TY_TRY(bag->RecordWritten(change));
  }
  TY_TRY(table_->Truncate(count));
  moveToEnd(false);
  return {};
}

Result<bool> WorkArea::RLock(std::uint32_t recno) { return RLockRun(recno, recno); }

Result<bool> WorkArea::RLockRun(std::uint32_t first, std::uint32_t last) {
  const bool current = first <= recno_ && recno_ <= last;
  // Asked before locking, because afterwards the record would count as locked in either case and
  // the reload below could not tell a new lock from one already held.
  const bool held = current && table_->Locked(recno_);
  TY_ASSIGN_OR_RETURN(bool locked, table_->LockRun(first, last));
  // Until now another open could change the record: the buffer, and with
  // it the keys its change will take out of the indexes, must be the
  // record as the file holds it.
  if (locked && current && !held && table_->shared() && !eof_) {
    // load clears bof_, but taking a lock is not a move, so the flag is carried over.
    bool bof = bof_;
    TY_TRY(load(recno_));
    bof_ = bof;
  }
  return locked;
}

Status WorkArea::RUnlock(std::uint32_t recno) {
  // The pending change must reach the table while the lock is still held; if writing fails, the
  // lock stays and the change is kept or reported.
  if (recno == recno_) TY_TRY(writeBuffer());
  return table_->Unlock(recno);
}

Status WorkArea::UnlockAll() {
  TY_TRY(writeBuffer());
  return table_->UnlockAll();
}

// Brings the table and then the indexes up to date with the buffer; without a pending change it
// does nothing, so callers may call it freely. Once the table is written the change counts as
// done, even if a bag then fails and its error is returned.
Status WorkArea::writeBuffer() {
  if (!dirty_) return {};
  RecordChange change{recno_, original_, buffer_, variables_};
  // Every order's keys are known before the table changes: an order that
  // cannot follow the record fails the write with the files as they were.
  std::vector<std::vector<OrderBag::KeyChange>> keys;
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    TY_ASSIGN_OR_RETURN(std::vector<OrderBag::KeyChange> bag_keys, bag->KeysOf(change));
    keys.push_back(std::move(bag_keys));
  }
  TY_TRY(table_->Write(recno_, buffer_));
  dirty_ = false;
  on_cursor_ = false;  // the record's keys may have changed
  Status told = [&]() -> Status {
    for (std::size_t i = 0; i < order_bags_.size(); ++i) {
      // keys[i] was computed by order_bags_[i], so the list of bags must not change between the
      // two loops.
      TY_TRY(order_bags_[i]->Apply(change, std::move(keys[i])));
    }
    for (const std::unique_ptr<IndexBag>& bag : bags_) TY_TRY(bag->RecordWritten(change));
    return {};
  }();
  // Set only after the bags have seen the old image, and also when one of them failed: the table
  // holds the new bytes now, and the next change must start from them.
  original_ = buffer_;
  return told;
}

Status WorkArea::Flush() {
  if (!table_) return {};
  TY_TRY(writeBuffer());
  TY_TRY(table_->Flush());
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) TY_TRY(bag->Flush());
  for (const std::unique_ptr<IndexBag>& bag : bags_) TY_TRY(bag->Flush());
  return {};
}

// Each step runs even if an earlier one failed, and the errors are joined. The bags are closed
// before the table they were given a pointer to. Resetting table_ makes a second call, such as the
// destructor's, do nothing.
Status WorkArea::Close() {
  if (!table_) return {};
  std::vector<Error> errors;
  if (Status flushed = Flush(); !flushed) errors.push_back(flushed.error());
  if (Status closed = closeBags(); !closed) errors.push_back(closed.error());
  if (Status closed = table_->Close(); !closed) errors.push_back(closed.error());
  table_.reset();
  return tessaly::Join(std::move(errors));
}

// Orders.

OrderSource WorkArea::source() { return OrderSource{table_.get(), &functions_, variables_}; }

std::vector<WorkArea::HeldFile> WorkArea::HeldFiles() const {
  std::vector<HeldFile> out;
  if (std::optional<FileIdentity> table = table_->identity()) {
    out.push_back({.path = table_->path(), .identity = *table});
  }
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    if (bag->identity()) out.push_back({.path = bag->path(), .identity = *bag->identity()});
  }
  return out;
}

// Attaching a file twice succeeds and changes nothing; the comparison uses the name as found on
// disk, so a different spelling of the case is recognized. The controlling order and the current
// record stay as they are.
Status WorkArea::OrdListAdd(const std::string& path) {
  TY_ASSIGN_OR_RETURN(std::string found, FindFileIgnoringCase(table_->env(), path));
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    if (bag->path() == found) return {};
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<OrderBag> bag, OrderBag::Open(source(), found));
  order_bags_.push_back(std::move(bag));
  return {};
}

Status WorkArea::OrdListClear() {
  TY_TRY(writeBuffer());
  return closeOrderBags();
}

Status WorkArea::closeOrderBags() {
  // controlling_ points into one of the bags, so it is cleared before they are destroyed. The
  // current record stays, and later moves go by record number.
  controlling_ = nullptr;
  on_cursor_ = false;
  std::vector<Error> errors;
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    if (Status closed = bag->Close(); !closed) errors.push_back(closed.error());
  }
  order_bags_.clear();
  return tessaly::Join(std::move(errors));
}

Status WorkArea::closeBags() {
  std::vector<Error> errors;
  if (Status closed = closeOrderBags(); !closed) errors.push_back(closed.error());
  for (const std::unique_ptr<IndexBag>& bag : bags_) {
    if (Status closed = bag->Close(); !closed) errors.push_back(closed.error());
  }
  bags_.clear();
  return tessaly::Join(std::move(errors));
}

Status WorkArea::OrdCreate(const OrderSpec& spec) {
  TY_TRY(writeBuffer());
  if (spec.tag.size() > kMaxOrderName || !IsName(spec.tag)) {
    return std::unexpected(
        Errorf("create order {}: {}: not a name of 1 to 10 letters, digits and underscores",
               tessaly::Quote(spec.tag), ErrInvalid));
  }
  // Orders are looked up by name across all attached bags, ignoring case, and the first match
  // wins; a second one of the same name could not be reached by it.
  if (OrdNumber(spec.tag) != 0) {
    return std::unexpected(
        Errorf("create order {}: {}: {} has an order of that name", spec.tag, ErrInvalid, alias_));
  }
  std::unique_ptr<OrderBag> temporary;
  OrderBag* bag = nullptr;
  // The orders of the index files, whose keys a temporary order may be
  // made from.
  std::vector<Order*> stored;
  if (spec.temporary) {
    TY_ASSIGN_OR_RETURN(temporary, OrderBag::Temporary(source()));
    bag = temporary.get();
    for (const std::unique_ptr<OrderBag>& attached : order_bags_) {
      // A bag without a path is itself temporary and is no source of stored keys.
      if (attached->path().empty()) continue;
      for (std::size_t i = 0; i < attached->order_count(); ++i) {
        stored.push_back(&attached->order(i));
      }
    }
  } else {
    if (table_->read_only()) {
      return std::unexpected(
          Errorf("create order {}: {}: {}", spec.tag, table_->path(), ErrReadOnly));
    }
    TY_ASSIGN_OR_RETURN(bag, fileBag(spec.bag));
  }
  TY_ASSIGN_OR_RETURN(Order * order, bag->AddOrder(spec, stored));
  // A temporary bag joins the list only once its order is built, so a failure leaves the list as
  // it was. Moving the pointer does not move the bag, and `order` stays valid.
  if (temporary) order_bags_.push_back(std::move(temporary));
  controlling_ = order;
  return GoTop();
}

// The attached bag of the file at `path`, else the file there attached,
// else a new file.
Result<OrderBag*> WorkArea::fileBag(const std::string& path) {
  Result<std::string> found = FindFileIgnoringCase(table_->env(), path);
  std::unique_ptr<OrderBag> bag;
  if (found) {
    // A file already attached is used through its existing bag instead of being opened a second
    // time.
    for (const std::unique_ptr<OrderBag>& attached : order_bags_) {
      if (attached->path() == *found) return attached.get();
    }
    TY_ASSIGN_OR_RETURN(bag, OrderBag::Open(source(), *found));
  } else if (found.error().Is(ErrNotExist)) {
    // With no file found there is no spelling on disk to follow, so the path is taken as given.
    // Errors other than a missing file are passed on and create nothing.
    TY_ASSIGN_OR_RETURN(bag, OrderBag::Create(source(), path));
  } else {
    return std::unexpected(found.error());
  }
  order_bags_.push_back(std::move(bag));
  return order_bags_.back().get();
}

Status WorkArea::OrdDestroy(std::string_view name) {
  Order* order = OrderAt(OrdNumber(name));
  if (order == nullptr) {
    return std::unexpected(Errorf("destroy order {}: {}: no such order", name, ErrInvalid));
  }
  if (!order->temporary()) {
    return std::unexpected(Errorf("destroy order {}: {}: the orders of an index file stay",
                                  order->name(), ErrUnsupported));
  }
  if (controlling_ == order) {
    controlling_ = nullptr;
    on_cursor_ = false;
  }
  // A temporary order is the one order of its bag.
  for (auto it = order_bags_.begin(); it != order_bags_.end(); ++it) {
    // The order is recognized by its address, not by its name.
    if ((*it)->order_count() != 1 || &(*it)->order(0) != order) continue;
    Status closed = (*it)->Close();
    order_bags_.erase(it);
    // Returning at once matters, because erase has invalidated the iterator the loop would
    // advance.
    return closed;
  }
  return {};
}

Result<bool> WorkArea::OrdPatchRecords(std::string_view name,
                                       std::span<const std::uint32_t> recnos) {
  TY_TRY(writeBuffer());
  Order* order = OrderAt(OrdNumber(name));
  // False means that nothing was patched: the name is unknown, or the order belongs to an index
  // file.
  if (order == nullptr || !order->temporary()) return false;
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    if (bag->order_count() == 1 && &bag->order(0) == order) return bag->PatchRecords(*order, recnos);
  }
  return false;
}

Status WorkArea::Reindex() {
  // The pending change is written first so that the rebuilt orders are made from a table that
  // includes it.
  TY_TRY(writeBuffer());
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) TY_TRY(bag->Reindex());
  return GoTop();
}

Result<std::vector<std::string>> WorkArea::CheckOrders() {
  TY_TRY(writeBuffer());
  std::vector<std::string> out;
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    TY_ASSIGN_OR_RETURN(std::vector<std::string> lines, bag->Check());
    out.insert(out.end(), lines.begin(), lines.end());
  }
  return out;
}

int WorkArea::OrdCount() const {
  std::size_t count = 0;
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) count += bag->order_count();
  return static_cast<int>(count);
}

// Numbers start at 1 and run through the bags in the order they were attached; 0 means no such
// order. After a bag of 3 orders, the first order of the next bag is number 4.
int WorkArea::OrdNumber(std::string_view name) const {
  int number = 0;
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    for (std::size_t i = 0; i < bag->order_count(); ++i) {
      ++number;
      if (EqualIgnoringCase(bag->order(i).name(), name)) return number;
    }
  }
  return 0;
}

// The inverse of OrdNumber: with bags of 3 and 2 orders, number 5 starts as rest 4, passes the
// first bag as rest 1 and is the second order of the second bag. Removing an order shifts the
// numbers behind it.
Order* WorkArea::OrderAt(int number) const {
  if (number < 1) return nullptr;
  std::size_t rest = static_cast<std::size_t>(number - 1);
  for (const std::unique_ptr<OrderBag>& bag : order_bags_) {
    if (rest < bag->order_count()) return &bag->order(rest);
    rest -= bag->order_count();
  }
  return nullptr;
}

bool WorkArea::OrdSetFocus(std::string_view name) {
  if (name.empty()) return OrdSetFocus(0);
  int number = OrdNumber(name);
  return number != 0 && OrdSetFocus(number);
}

// Number 0 returns to record-number order; another number without an order gives false and keeps
// the focus. The current record does not move, so the new cursor is placed only when a skip needs
// it.
bool WorkArea::OrdSetFocus(int number) {
  Order* order = OrderAt(number);
  if (order == nullptr && number != 0) return false;
  controlling_ = order;
  on_cursor_ = false;
  return true;
}

// Computes the key from the buffer, so it shows changes not yet written. It is nil without a
// controlling order, at end of file, or when the order has no key for the record.
Result<Value> WorkArea::OrdKeyVal() {
  if (controlling_ == nullptr || eof_) return Value();
  TY_ASSIGN_OR_RETURN(std::optional<std::string> key,
                      controlling_->KeyOf(buffer_, recno_, variables_));
  if (!key) return Value();
  return controlling_->ValueOf(*key);
}

// Takes the key from the index entry under the cursor instead of computing it, and therefore
// answers only while that entry surely belongs to the current, unchanged record.
Value WorkArea::IndexKey() const {
  if (controlling_ == nullptr || eof_ || !on_cursor_ || dirty_) return Value();
  return controlling_->ValueOf(controlling_->cursor_->key());
}

void WorkArea::OrdScope(std::string top, std::string bottom) {
  if (controlling_ == nullptr) return;
  controlling_->cursor_->SetScope(std::move(top), std::move(bottom));
  // The current record may lie outside the new scope, and the cursor no longer counts as standing
  // on it. The scope sits on the order's own cursor, so a change of focus leaves it there.
  on_cursor_ = false;
}

Result<std::uint64_t> WorkArea::OrdScopeCount() {
  if (controlling_ == nullptr) {
    return std::unexpected(Errorf("{}: {}: no order to count in", alias_, ErrInvalid));
  }
  TY_TRY(writeBuffer());
  const cdx::Cursor& at = *controlling_->cursor_;
  // Counting uses a cursor of its own with the same bounds, so that the controlling cursor keeps
  // its place.
  const std::unique_ptr<cdx::Cursor> cursor = controlling_->tag_->NewCursor();
  cursor->SetScope(at.low(), at.high());
  return cursor->Count();
}

Result<WorkArea::OrderHold> WorkArea::HoldOrder() {
  TY_TRY(writeBuffer());
  OrderHold hold{.index = std::nullopt, .records = table_->HoldRuns()};
  // Without a controlling order there is no index to hold, and only the hold on the table's
  // records is returned.
  if (controlling_ == nullptr) return hold;
  TY_ASSIGN_OR_RETURN(cdx::LockGuard held, controlling_->tag_->Hold());
  hold.index.emplace(std::move(held));
  return hold;
}

Result<bool> WorkArea::Seek(const Value& key) {
  TY_TRY(writeBuffer());
  if (controlling_ == nullptr) {
    return std::unexpected(Errorf("seek {}: {}: no controlling order", alias_, ErrInvalid));
  }
  TY_ASSIGN_OR_RETURN(std::string sought, controlling_->SeekKey(key));
  TY_ASSIGN_OR_RETURN(bool found, controlling_->cursor_->Seek(sought));
  // The record follows the cursor whether or not the key was found; a cursor left on no entry puts
  // the area at end of file without Bof.
  TY_TRY(loadCursor(false));
  return found;
}

Status WorkArea::placeCursor() {
  // The record number is needed along with the key, because several records can have the same key.
  TY_ASSIGN_OR_RETURN(std::string key, controlling_->PlaceOf(buffer_, recno_, variables_));
  TY_TRY(controlling_->cursor_->Goto(key, recno_));
  on_cursor_ = true;
  return {};
}

Status WorkArea::loadCursor(bool bof_at_end) {
  const cdx::Cursor& cursor = *controlling_->cursor_;
  if (!cursor.Valid()) return goToEnd(bof_at_end);
  TY_TRY(load(cursor.recno()));
  on_cursor_ = true;
  return {};
}

Status WorkArea::goToEnd(bool bof) {
  TY_TRY(table_->RefreshCount());
  moveToEnd(bof);
  return {};
}

Status WorkArea::skipInOrder(std::int64_t count) {
  cdx::Cursor& cursor = *controlling_->cursor_;
  bool forward = count > 0;
  // Negating the smallest 64-bit number would overflow, so one is added before and after: -3
  // becomes -(-2) + 1 = 3 steps.
  std::uint64_t steps =
      forward ? static_cast<std::uint64_t>(count) : static_cast<std::uint64_t>(-(count + 1)) + 1;
  if (eof_) {
    if (forward) return goToEnd(false);
    // Back from the end of file: the bottom is the first step.
    TY_TRY(cursor.Bottom());
    --steps;
  } else if (!on_cursor_) {
    TY_TRY(placeCursor());
  }
  // Stops at either edge, so a count far beyond the number of entries costs no more than walking
  // to the end.
  for (; steps > 0 && !cursor.AfterEnd() && !cursor.BeforeStart(); --steps) {
    TY_TRY(forward ? cursor.Next() : cursor.Prev());
  }
  // A walk reads the records in key order, scattered over the table: the
  // record a few steps on starts on its way while this one is read.
  table_->Prefetch(cursor.RecnoAhead(kReadAhead, forward));
  if (cursor.Valid() || forward) return loadCursor(false);
  // Before the first key: on the first record, with Bof set.
  TY_TRY(cursor.Top());
  TY_TRY(loadCursor(true));
  // If the order has no entries, loadCursor has already gone to the end with Bof set; otherwise
  // load cleared the flag and it is set here.
  if (!eof_) bof_ = true;
  return {};
}

Result<Value> WorkArea::Eval(const Expression& expression) {
  // The expression sees the buffer, including changes not yet written, and evaluating it does not
  // write them.
  RecordScope scope(*table_, buffer_, recno_, variables_);
  return expression.Eval(scope);
}

}  // namespace xbase
