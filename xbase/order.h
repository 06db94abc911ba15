// Orders: the tags of the index bags (CDX files) attached to a work area,
// each with its key expression and FOR condition compiled against the
// table, so that the area can walk and seek records in key order and every
// tag stays current with every record the area writes.
//
// An OrderBag is one attached bag: a CDX file opened or created beside the
// table, or a temporary bag held in memory for as long as the area is
// open. It hears every record the area writes (IndexBag) and then, under
// the index lock, takes the record's old key out of every tag and puts its
// new key in, each only where the FOR condition holds. A unique tag holds
// the lowest record of each key: when that record's key changes, the tag
// takes the lowest other record of the old key, which the bag finds by
// reading the table from its first record.
//
// A key's type is not written in the file: the bag learns it by evaluating
// the key expression against a blank record of the table (character keys
// of a new tag are as long as that value). A stored tag whose key or FOR
// condition cannot be compiled or evaluated yet (it calls a function that
// is not registered, or needs a memory variable that is not set) is
// attached all the same, with character keys: it reads in its stored
// order, and fails only where one of its keys must be computed. An order
// compiles its expressions when they are first needed, with the functions
// registered then, so that a function registered later serves the orders
// already open.
//
// Orders and bags belong to one work area and are used by its thread.
#ifndef XBASE_ORDER_H_
#define XBASE_ORDER_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/cdx/bag.h"
#include "xbase/errors.h"
#include "xbase/expression.h"
#include "xbase/table.h"
#include "xbase/value.h"
#include "xbase/work_area.h"

namespace xbase {

// What ORDCONDSET and ORDCREATE say of a new order.
struct OrderSpec {
  std::string bag{};            // the index file's path; unused for a temporary order
  std::string tag{};            // 1 to 10 letters, digits and underscores
  std::string key{};            // the key expression
  std::string for_condition{};  // empty: every record has a key
  bool unique = false;
  bool descending = false;
  bool temporary = false;  // held in memory while the area is open
};

// What an order's expressions are evaluated against: the table's records,
// the functions and the memory variables the area's expressions see (the
// variables may be null). The functions are read again whenever an order
// compiles an expression.
struct OrderSource {
  Table* table = nullptr;
  const Functions* functions = nullptr;
  const Variables* variables = nullptr;
};

class Order {
 public:
  Order(const Order&) = delete;
  Order& operator=(const Order&) = delete;

  // ORDNAME, ORDKEY, ORDFOR, ORDISUNIQUE and ORDDESCEND.
  const std::string& name() const { return spec_.name; }
  const std::string& key() const { return spec_.key_expression; }
  const std::string& for_condition() const { return spec_.for_expression; }
  bool unique() const { return spec_.unique; }
  bool descending() const { return spec_.descending; }
  bool temporary() const { return temporary_; }
  cdx::KeyType key_type() const { return spec_.key_type; }
  std::size_t key_length() const { return spec_.key_length; }

  // ORDKEYCOUNT: the number of keys the order holds, whatever its scope.
  Result<std::uint64_t> KeyCount() { return tag_->KeyCount(); }

  // The key of a raw record as the order holds it, padded to the key
  // length; nothing when the FOR condition is false. An expression that
  // cannot be compiled or evaluated fails with an error naming the tag.
  Result<std::optional<std::string>> KeyOf(std::string_view record, std::uint32_t recno,
                                           const Variables* variables);
  // The key of a raw record, whatever the FOR condition says: where the
  // record stands, or would stand, in the order.
  Result<std::string> PlaceOf(std::string_view record, std::uint32_t recno,
                              const Variables* variables);
  // The value a key stands for: text, a number, a date or a logical.
  Value ValueOf(std::string_view key) const;
  // The key bytes that DBSEEK of `value` looks for: all of a text (a
  // prefix of the keys it finds), the whole key of any other type. A
  // value of another type than the keys' fails with ErrInvalid.
  Result<std::string> SeekKey(const Value& value) const;

 private:
  friend class OrderBag;
  friend class WorkArea;

  Order(const Table& table, const Functions& functions, cdx::TagSpec spec, bool temporary);

  // Takes the tag the order reads and maintains.
  void attach(cdx::Tag* tag);
  // Compiles the expressions not compiled yet.
  Status ready();

  Result<bool> holds(std::string_view record, std::uint32_t recno, const Variables* variables);
  // What a temporary order remembers of a record's entry: its key, or
  // none where the FOR condition leaves the record out.
  std::optional<std::string_view> entryOf(std::uint32_t recno) const;
  void remember(std::uint32_t recno, const std::optional<std::string>& key);
  // PlaceOf into `key`, whose room is reused.
  Status placeInto(std::string_view record, std::uint32_t recno, const Variables* variables,
                   std::string& key);

  const Table& table_;
  const Functions& functions_;
  cdx::TagSpec spec_;
  std::optional<Expression> key_;        // until it compiles
  std::optional<Expression> condition_;  // until it compiles; none without a FOR condition
  bool temporary_;
  cdx::Tag* tag_ = nullptr;
  std::unique_ptr<cdx::Cursor> cursor_;  // where the area stands when the order controls it
  // A temporary order's entry of each record: the key_length() bytes of
  // the keys one after another in slots, the keys the order was built from
  // taking the first ones in the order given, and, by record number from
  // 1, each record's slot (kNoSlot before it has one) and whether the
  // record has an entry at all. Another program's rewrite of a record
  // leaves no trace of the entry it had but this, which lets PatchRecords
  // take that entry out. Empty and unknown for other orders.
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
  bool entries_known_ = false;
  // The keys are shared with the tag until it has written its tree, and
  // copied before they change while it reads them.
  std::shared_ptr<std::string> entry_keys_;
  std::vector<std::uint32_t> entry_slots_;
  std::vector<bool> entry_held_;
};

class OrderBag final : public IndexBag {
 public:
  // Opens the index file at `path` (matched without regard to case), for
  // writing when the table is writable and shared when the table is.
  static Result<std::unique_ptr<OrderBag>> Open(const OrderSource& source, const std::string& path);
  // Creates a new index file at `path`, with no tags; fails when the file
  // exists.
  static Result<std::unique_ptr<OrderBag>> Create(const OrderSource& source,
                                                  const std::string& path);
  // A bag in memory, for temporary orders.
  static Result<std::unique_ptr<OrderBag>> Temporary(const OrderSource& source);

  ~OrderBag() override;

  // The path of the index file; empty for a temporary bag.
  const std::string& path() const { return path_; }
  // Which file the bag holds open; none for a temporary bag.
  const std::optional<FileIdentity>& identity() const { return identity_; }
  std::size_t order_count() const { return orders_.size(); }
  Order& order(std::size_t i) { return *orders_[i]; }

  // Adds a tag for `spec` and builds it from every record of the table. A
  // temporary order whose key is the key of one of `sources` (orders of
  // other bags of the table) with some of its terms folded, and whose FOR
  // condition is that order's, is built from that order's keys instead:
  // each folded, with the same records.
  Result<Order*> AddOrder(const OrderSpec& spec, std::span<Order* const> sources = {});
  // Rebuilds every tag from every record of the table.
  Status Reindex();
  // Checks every tag's tree (each interior entry its child's greatest, the
  // leaves in order) and compares its entries with what its key
  // expression, FOR condition and uniqueness make of every record of the
  // table, changing nothing: one line for each tag whose tree is damaged
  // or that holds other entries, or the same ones in another order; none
  // when every tag is as a rebuild would write it.
  Result<std::vector<std::string>> Check();

  // What one record change does to one order: the key it takes out and
  // the key it puts in; none where the FOR condition leaves the record out.
  struct KeyChange {
    std::optional<std::string> before;
    std::optional<std::string> after;
  };
  // Computes every key and FOR condition of `record` in every order,
  // changing nothing: a write that some order could not follow fails here,
  // before it begins.
  Status CheckRecord(std::string_view record, std::uint32_t recno, const Variables* variables);
  // The key changes of `change` in each order, in order, computed before
  // the table is written; Apply then writes them under the index lock.
  Result<std::vector<KeyChange>> KeysOf(const RecordChange& change);
  Status Apply(const RecordChange& change, std::vector<KeyChange> keys);
  // Brings a temporary order up to date with the records `recnos` (in any
  // order), rewritten or appended by someone else since the order last
  // saw them: each one's old entry out, its key as the table now holds it
  // in. False, with the order possibly half changed, when that cannot be
  // done: the order is unique or not temporary, the table lost records, a
  // record past those the order knows is not among `recnos`, or an old
  // entry is not where the order remembers it. The caller then drops it.
  Result<bool> PatchRecords(Order& order, std::span<const std::uint32_t> recnos);

  Status RecordWritten(const RecordChange& change) override;
  Status Flush() override;
  Status Close() override;

 private:
  OrderBag(const OrderSource& source, std::string path);

  static Result<std::unique_ptr<OrderBag>> make(const OrderSource& source, std::string path,
                                                std::unique_ptr<cdx::File> file, bool create);
  // An order of `spec`, not attached to a tag yet.
  std::unique_ptr<Order> newOrder(const cdx::TagSpec& spec) const;
  // Refuses to change a bag file of a table opened read-only.
  Status checkWritable(std::string_view operation) const;
  // Takes up the tags another process added to a shared bag.
  Status adoptTags();
  // The entries of one order for a build: its keys one after another, and
  // each one's record.
  struct Keys {
    std::string bytes;
    std::vector<std::uint32_t> recnos;
    std::uint32_t records = 0;  // the table's record count as read
  };
  // Builds the order's tree from `keys`, and a temporary order remembers
  // each record's entry, taking the keys' bytes.
  Status build(Order& order, Keys& keys);
  // Every record's entry in each of the orders, read from the table.
  Result<std::vector<Keys>> keysOf(const std::vector<Order*>& orders);
  // The entries of a temporary order made from the keys of the first of
  // `sources` that folds into it; nothing when none does, or when its
  // entries do not fit the table (a record past its end, or twice, or one
  // missing from a tag without a FOR condition).
  Result<std::optional<Keys>> foldedKeys(Order& order, std::span<Order* const> sources);
  static Result<KeyChange> keyChangeOf(Order& order, const RecordChange& change);
  Status update(Order& order, const KeyChange& keys, const RecordChange& change);
  // Gives a unique tag's key to the lowest record that has it.
  Status passOn(Order& order, std::string_view key, const Variables* variables);

  OrderSource source_;
  std::string path_;
  std::optional<FileIdentity> identity_;
  std::unique_ptr<cdx::Bag> bag_;  // null once closed
  std::vector<std::unique_ptr<Order>> orders_;
};

}  // namespace xbase

#endif  // XBASE_ORDER_H_
