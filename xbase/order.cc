/*
 * Keeps index orders in step with the records of a table. An order pairs a compiled key and FOR
 * condition with one tag, and a bag groups the orders of one index file, or of memory for a
 * temporary bag, which is marked by its empty path. For a changed record the keys before and after
 * are computed first and then applied under the bag's lock, once a refresh has taken up tags that
 * other processes added. A full build reads the table in runs, or borrows the keys of an existing
 * order where it can. Orders, tags and key lists are matched by position, so orders must stay in
 * tag order.
 */
#include "xbase/order.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "tessaly/base/quote.h"
#include "xbase/cdx/cursor.h"
#include "xbase/cdx/key.h"
#include "xbase/guard.h"
#include "xbase/names.h"

namespace xbase {
namespace {

using cdx::KeyType;

// The longest key a tag can hold.
constexpr std::size_t kMaxKeyLength = 240;

const char* keyTypeName(KeyType type) {
  switch (type) {
    case KeyType::kNumeric:
      return "numeric";
    case KeyType::kDate:
      return "date";
    case KeyType::kLogical:
      return "logical";
    default:
      return "character";
  }
}

// The key type of the values an expression gives, and the key length.
struct KeyShape {
  KeyType type = KeyType::kCharacter;
  std::size_t length = 0;
};

Result<KeyShape> shapeOf(const Value& value, std::string_view expression) {
  switch (value.type()) {
    case Value::Type::kCharacter:
      // The width of a character key is the length of this one value, so a key over a ten-byte
      // field gives a tag of ten-byte keys. An empty value would give keys without width and is
      // refused, as is one over 240 bytes.
      if (value.bytes().empty() || value.bytes().size() > kMaxKeyLength) {
        return std::unexpected(Errorf("key {}: {}: a key of {} bytes (1 to {} are possible)",
                                      expression, ErrInvalid, value.bytes().size(), kMaxKeyLength));
      }
      return KeyShape{KeyType::kCharacter, value.bytes().size()};
    case Value::Type::kNumeric:
      return KeyShape{KeyType::kNumeric, 8};
    case Value::Type::kDate:
      return KeyShape{KeyType::kDate, 8};
    case Value::Type::kLogical:
      return KeyShape{KeyType::kLogical, 1};
    default:
      return std::unexpected(Errorf("key {}: {}: a value of type {} is no key", expression,
                                    ErrInvalid, value.TypeLetter()));
  }
}

// Puts the key bytes of a value of the key type into `out`; false when
// the types differ.
bool encodeKey(const Value& value, KeyType type, std::string& out) {
  switch (type) {
    case KeyType::kCharacter:
      if (!value.IsCharacter()) return false;
      // The bytes keep their own length here. placeInto brings them to the tag's key length
      // afterwards, while SeekKey hands them on as they are.
      out.assign(value.bytes());
      return true;
    case KeyType::kNumeric:
      if (!value.IsNumeric()) return false;
      out = cdx::EncodeNumberKey(value.numeric());
      return true;
    case KeyType::kDate:
      if (!value.IsDate()) return false;
      out = cdx::EncodeDateKey(value.date().day);
      return true;
    case KeyType::kLogical:
      if (!value.IsLogical()) return false;
      out = cdx::EncodeLogicalKey(value.logical());
      return true;
  }
  return false;
}

Result<Expression> compile(std::string_view text, const Functions& functions,
                           std::string_view tag) {
  Result<Expression> expression = Expression::Compile(text, functions);
  if (!expression) {
    return std::unexpected(Errorf("tag {}: {}: {}", tag, tessaly::Quote(text), expression.error()));
  }
  return expression;
}

// The value of `key` for a blank record of the table.
Result<Value> blankValue(const Expression& key, const OrderSource& source) {
  std::string blank = source.table->BlankRecord();
  // The blank record belongs to no place in the table, so it is evaluated under record number 0.
  RecordScope scope(*source.table, blank, 0, source.variables);
  return key.Eval(scope);
}

// The shape of the keys of `key`, from its value for a blank record.
Result<KeyShape> shapeOfKey(const Expression& key, const OrderSource& source,
                            std::string_view tag) {
  Result<Value> value = blankValue(key, source);
  if (!value) return std::unexpected(Errorf("tag {}: {}", tag, value.error()));
  return shapeOf(*value, key.text());
}

// The type of a stored tag's keys: that of its key's value for a blank
// record, or character when the key cannot be compiled or evaluated yet
// (the type of every key function of the product) or gives no key type.
// A key of another type fails when it is first evaluated.
KeyType storedKeyType(const cdx::TagSpec& spec, const OrderSource& source) {
  Result<Expression> key = Expression::Compile(spec.key_expression, *source.functions);
  if (!key) return KeyType::kCharacter;
  Result<Value> value = blankValue(*key, source);
  if (!value) return KeyType::kCharacter;
  switch (value->type()) {
    case Value::Type::kNumeric:
      return KeyType::kNumeric;
    case Value::Type::kDate:
      return KeyType::kDate;
    case Value::Type::kLogical:
      return KeyType::kLogical;
    default:
      return KeyType::kCharacter;
  }
}

// Replaces each byte b of `bytes` by fold[b]. The bytes below the least one
// the fold changes stay as they are, and eight at a time are passed over
// when none of them reaches it: most bytes of a key (digits, capitals,
// blanks) do not.
void foldBytes(std::string& bytes, const ByteMap& fold) {
  // This finds the first byte the fold changes; 256 means that it changes none. For a fold of a to
  // z into capitals it is 0x61.
  unsigned least = 0;
  while (least < 256 && fold[least] == least) ++least;
  std::size_t i = 0;
  // A fold that changes byte 0 leaves no lower bytes to pass over, and above 0x80 the lift would
  // be negative. In both cases `i` stays 0 and the plain loop at the end does all the work.
  if (least > 0 && least <= 0x80) {
    constexpr std::uint64_t kLow = 0x0101010101010101;
    constexpr std::uint64_t kTop = 0x8080808080808080;
    // A byte below 0x80 reaches `least` when adding 0x80 - least sets its
    // top bit, which stays inside the byte.
    const std::uint64_t lift = (0x80 - least) * kLow;
    for (; i + 8 <= bytes.size(); i += 8) {
      std::uint64_t word;
      // memcpy reads the word whatever its alignment. The byte order of the machine does not
      // matter, since the test below treats the eight bytes alike.
      std::memcpy(&word, bytes.data() + i, 8);
      // With least 0x61 the lift is 0x1F per byte: 'Z' gives 0x5A + 0x1F = 0x79 and leaves the top
      // bit clear, 'a' gives 0x80 and sets it. Masking first keeps a sum at 0x7F + 0x7F = 0xFE or
      // less, so nothing carries into the next byte; or-ing the word back in catches the bytes
      // from 0x80 up.
      if ((((word & ~kTop) + lift) | word) & kTop) {
        for (std::size_t k = i; k < i + 8; ++k) {
          bytes[k] = static_cast<char>(fold[static_cast<unsigned char>(bytes[k])]);
        }
      }
    }
  }
  if (least == 256) return;
  // What is left is the tail of fewer than eight bytes, or the whole string when the word loop was
  // passed over.
  for (; i < bytes.size(); ++i) {
    bytes[i] = static_cast<char>(fold[static_cast<unsigned char>(bytes[i])]);
  }
}

}  // namespace

Order::Order(const Table& table, const Functions& functions, cdx::TagSpec spec, bool temporary)
    : table_(table), functions_(functions), spec_(std::move(spec)), temporary_(temporary) {}

void Order::attach(cdx::Tag* tag) {
  tag_ = tag;
  cursor_ = tag->NewCursor();
}

Status Order::ready() {
  // Expressions are compiled at first use and not when a tag is taken up, so a bag opens even if
  // it holds a key that cannot be compiled. A failure leaves the member unset, and the next call
  // tries again.
  if (!key_) {
    TY_ASSIGN_OR_RETURN(key_, compile(spec_.key_expression, functions_, name()));
  }
  if (!condition_ && !spec_.for_expression.empty()) {
    TY_ASSIGN_OR_RETURN(condition_, compile(spec_.for_expression, functions_, name()));
  }
  return {};
}

// The place is computed without regard to the FOR condition, so a record the order leaves out gets
// one too. KeyOf is the variant that asks the condition first.
Result<std::string> Order::PlaceOf(std::string_view record, std::uint32_t recno,
                                   const Variables* variables) {
  std::string key;
  TY_TRY(placeInto(record, recno, variables, key));
  return key;
}

Status Order::placeInto(std::string_view record, std::uint32_t recno, const Variables* variables,
                        std::string& key) {
  TY_TRY(ready());
  RecordScope scope(table_, record, recno, variables);
  Result<Value> evaluated = key_->Eval(scope);
  if (!evaluated) return std::unexpected(Errorf("tag {}: {}", name(), evaluated.error()));
  const Value& value = *evaluated;
  // The tag's key type was derived from a blank record or read from the file, so an expression may
  // still give another type for a real record. That is an error, since such a key could not be
  // compared with the others.
  if (!encodeKey(value, key_type(), key)) {
    return std::unexpected(
        Errorf("tag {}: {}: record {} has a key of type {}, the tag holds {} keys", name(),
               ErrInvalid, recno, value.TypeLetter(), keyTypeName(key_type())));
  }
  // Every key leaves here with exactly the tag's length: for length 4, "AB" gains two pad bytes
  // and "ABCDE" becomes "ABCD". keysOf relies on this when it strings keys together without
  // separators.
  key.resize(key_length(), cdx::PadByte(key_type()));
  return {};
}

Result<bool> Order::holds(std::string_view record, std::uint32_t recno,
                          const Variables* variables) {
  TY_TRY(ready());
  if (!condition_) return true;
  RecordScope scope(table_, record, recno, variables);
  Result<Value> evaluated = condition_->Eval(scope);
  if (!evaluated) return std::unexpected(Errorf("tag {}: {}", name(), evaluated.error()));
  const Value& value = *evaluated;
  if (!value.IsLogical()) {
    return std::unexpected(Errorf("tag {}: {}: the FOR condition gives type {} for record {}",
                                  name(), ErrInvalid, value.TypeLetter(), recno));
  }
  return value.logical();
}

Result<std::optional<std::string>> Order::KeyOf(std::string_view record, std::uint32_t recno,
                                                const Variables* variables) {
  TY_ASSIGN_OR_RETURN(bool held, holds(record, recno, variables));
  // An empty optional means that the FOR condition leaves the record out; a failure to evaluate is
  // reported as an error instead.
  if (!held) return std::nullopt;
  return PlaceOf(record, recno, variables);
}

std::optional<std::string_view> Order::entryOf(std::uint32_t recno) const {
  if (recno == 0 || recno > entry_held_.size() || !entry_held_[recno - 1]) return std::nullopt;
  // Slots count whole keys: with ten-byte keys, slot 3 is bytes 30 to 39. The view points into
  // entry_keys_, so it must not be used after a call of remember, which may replace or grow that
  // string.
  return std::string_view(*entry_keys_)
      .substr(std::size_t{entry_slots_[recno - 1]} * key_length(), key_length());
}

void Order::remember(std::uint32_t recno, const std::optional<std::string>& key) {
  if (!entries_known_ || recno == 0) return;
  const std::size_t length = key_length();
  if (recno > entry_held_.size()) {
    entry_held_.resize(recno, false);
    entry_slots_.resize(recno, kNoSlot);
  }
  // A record that drops out of the order keeps its slot. If it comes back with the same key, the
  // bytes are still there and nothing is written.
  entry_held_[recno - 1] = key.has_value();
  if (!key) return;
  std::uint32_t& slot = entry_slots_[recno - 1];
  if (slot != kNoSlot &&
      std::string_view(*entry_keys_).substr(std::size_t{slot} * length, length) == *key) {
    return;
  }
  // build gives the same string to the tag, which may still read its keys from it. Writing in
  // place would change them under the tag, so a shared string is copied before the first change.
  if (entry_keys_.use_count() > 1) entry_keys_ = std::make_shared<std::string>(*entry_keys_);
  std::string& keys = *entry_keys_;
  if (slot == kNoSlot) {
    // The new slot lies at the end: 30 bytes of ten-byte keys make it slot 3, and the append then
    // makes room for it.
    slot = static_cast<std::uint32_t>(keys.size() / length);
    keys.append(length, '\0');
  }
  key->copy(keys.data() + std::size_t{slot} * length, length);
}

Value Order::ValueOf(std::string_view key) const {
  switch (key_type()) {
    case KeyType::kNumeric:
      return Value::Numeric(cdx::DecodeNumberKey(key));
    case KeyType::kDate:
      return Value::OfDate(DateFromDay(cdx::DecodeDateKey(key)));
    case KeyType::kLogical:
      return Value::Logical(key == cdx::EncodeLogicalKey(true));
    default:
      return Value::Character(std::string(key));
  }
}

Result<std::string> Order::SeekKey(const Value& value) const {
  std::string key;
  if (!encodeKey(value, key_type(), key)) {
    return std::unexpected(Errorf("seek in order {}: {}: a value of type {} in an order of {} keys",
                                  name(), ErrInvalid, value.TypeLetter(), keyTypeName(key_type())));
  }
  // The key is neither padded nor cut here, so a character value shorter than the tag's keys comes
  // back at its own length.
  return key;
}

OrderBag::OrderBag(const OrderSource& source, std::string path)
    : source_(source), path_(std::move(path)) {}

OrderBag::~OrderBag() = default;

Result<std::unique_ptr<OrderBag>> OrderBag::Open(const OrderSource& source,
                                                 const std::string& path) {
  Env& env = source.table->env();
  TY_ASSIGN_OR_RETURN(std::string found, FindFileIgnoringCase(env, path));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file,
                      env.OpenFile(found, FileOptions{.writable = !source.table->read_only()}));
  // The claim comes before the bag is read, so a guarded index is refused without touching it. A
  // read-only table makes no claim and can therefore share the file with a guard.
  if (!source.table->read_only()) TY_TRY(ClaimWriting(*file, found, kIndexGuardLocks));
  // The identity has to be taken now, because the next step moves the file into the bag.
  const std::optional<FileIdentity> identity = file->Identity();
  TY_ASSIGN_OR_RETURN(std::unique_ptr<OrderBag> bag,
                      make(source, std::move(found), std::move(file), false));
  bag->identity_ = identity;
  return bag;
}

Result<std::unique_ptr<OrderBag>> OrderBag::Create(const OrderSource& source,
                                                   const std::string& path) {
  if (source.table->read_only()) {
    return std::unexpected(Errorf("create {}: {}", path, ErrReadOnly));
  }
  TY_ASSIGN_OR_RETURN(std::unique_ptr<File> file, source.table->env().CreateFile(path));
  TY_TRY(ClaimWriting(*file, path, kIndexGuardLocks));
  const std::optional<FileIdentity> identity = file->Identity();
  TY_ASSIGN_OR_RETURN(std::unique_ptr<OrderBag> bag, make(source, path, std::move(file), true));
  bag->identity_ = identity;
  return bag;
}

Result<std::unique_ptr<OrderBag>> OrderBag::Temporary(const OrderSource& source) {
  return make(source, "", std::make_unique<cdx::MemFile>(), true);
}

Result<std::unique_ptr<OrderBag>> OrderBag::make(const OrderSource& source, std::string path,
                                                 std::unique_ptr<cdx::File> file, bool create) {
  // The empty path alone tells a temporary bag from one in a file; newOrder and checkWritable go
  // by the same test.
  bool temporary = path.empty();
  cdx::BagOptions options;
  options.writable = temporary || !source.table->read_only();
  options.shared = !temporary && source.table->shared();
  // An exclusive table's index is committed with the table, at Flush.
  options.write_at_sync = !temporary && !options.shared;
  options.write_through = temporary;
  // The source is captured by copy, so the callback does not depend on the caller's reference. The
  // table and functions it points to still have to outlive the bag.
  options.key_type = [source](const cdx::TagSpec& spec) -> Result<KeyType> {
    return storedKeyType(spec, source);
  };
  std::string name = temporary ? "temporary order" : path;
  Result<std::unique_ptr<cdx::Bag>> bag = create ? cdx::Bag::Create(std::move(file), {}, options)
                                                 : cdx::Bag::Open(std::move(file), options);
  if (!bag) {
    return std::unexpected(Errorf("{} {}: {}", create ? "create" : "open", name, bag.error()));
  }
  std::unique_ptr<OrderBag> orders(new OrderBag(source, std::move(path)));
  orders->bag_ = std::move(bag).value();
  TY_TRY(orders->adoptTags());
  return orders;
}

std::unique_ptr<Order> OrderBag::newOrder(const cdx::TagSpec& spec) const {
  return std::unique_ptr<Order>(new Order(*source_.table, *source_.functions, spec, path_.empty()));
}

// Tags come in the order of their headers, and a new tag's header lies
// past every other: the tags not taken up yet are the last ones.
Status OrderBag::adoptTags() {
  // The number of orders is also the index of the first tag not yet taken up, so order i always
  // stands for tag i. With nothing new the loop does no work, which lets each operation call it
  // after a refresh.
  while (orders_.size() < bag_->tag_count()) {
    cdx::Tag& tag = bag_->tag(orders_.size());
    std::unique_ptr<Order> order = newOrder(tag.spec());
    order->attach(&tag);
    orders_.push_back(std::move(order));
  }
  return {};
}

Status OrderBag::checkWritable(std::string_view operation) const {
  // A temporary bag may change even when its table is read-only, since it lives in memory.
  if (!path_.empty() && source_.table->read_only()) {
    return std::unexpected(Errorf("{} {}: {}", operation, path_, ErrReadOnly));
  }
  return {};
}

Result<Order*> OrderBag::AddOrder(const OrderSpec& spec, std::span<Order* const> sources) {
  TY_TRY(checkWritable("add an order to"));
  TY_ASSIGN_OR_RETURN(Expression key, compile(spec.key, *source_.functions, spec.tag));
  TY_ASSIGN_OR_RETURN(KeyShape shape, shapeOfKey(key, source_, spec.tag));
  std::unique_ptr<Order> order = newOrder(cdx::TagSpec{
      .name = AsciiUpper(spec.tag),
      .key_type = shape.type,
      .key_length = shape.length,
      .key_expression = spec.key,
      .for_expression = spec.for_condition,
      .unique = spec.unique,
      .descending = spec.descending,
  });
  // Both expressions are compiled before the lock is taken, so a mistake in the key or the FOR
  // condition is reported without holding up other processes.
  TY_TRY(order->ready());
  // Every key is known before the tag is added, so that a record whose key
  // cannot be computed leaves the file as it was; other processes see the
  // new tag once it is built.
  TY_TRY(bag_->Lock());
  // The work sits in a lambda so that an early return on error still reaches the Unlock below.
  // Reindex and Apply are built the same way.
  auto add = [&]() -> Status {
    TY_TRY(bag_->Refresh());
    // Tags of other processes must be taken up before AddTag. The new tag comes after them, and
    // the order pushed at the end has to land at the same index.
    TY_TRY(adoptTags());
    TY_ASSIGN_OR_RETURN(std::optional<Keys> folded, foldedKeys(*order, sources));
    std::vector<Keys> keys;
    if (folded) {
      keys.push_back(*std::move(folded));
    } else {
      TY_ASSIGN_OR_RETURN(keys, keysOf({order.get()}));
    }
    TY_ASSIGN_OR_RETURN(cdx::Tag * tag, bag_->AddTag(order->spec_));
    order->attach(tag);
    return build(*order, keys[0]);
  };
  Status added = add();
  Status unlocked = bag_->Unlock();
  if (!added) return std::unexpected(added.error());
  if (!unlocked) return std::unexpected(unlocked.error());
  orders_.push_back(std::move(order));
  return orders_.back().get();
}

Status OrderBag::Reindex() {
  TY_TRY(checkWritable("reindex"));
  TY_TRY(bag_->Lock());
  auto rebuild = [&]() -> Status {
    TY_TRY(bag_->Refresh());
    TY_TRY(adoptTags());
    std::vector<Order*> all;
    for (const std::unique_ptr<Order>& order : orders_) all.push_back(order.get());
    // One pass over the table gives the keys of all orders, and it ends before the first tree is
    // replaced. A record whose key cannot be computed thus leaves the existing trees as they were.
    TY_ASSIGN_OR_RETURN(std::vector<Keys> keys, keysOf(all));
    for (std::size_t i = 0; i < all.size(); ++i) {
      TY_TRY(build(*all[i], keys[i]));
    }
    return {};
  };
  Status rebuilt = rebuild();
  Status unlocked = bag_->Unlock();
  // An error of the work itself takes precedence; the result of unlocking is returned only when
  // the rebuild succeeded.
  return rebuilt ? unlocked : rebuilt;
}

Result<std::vector<std::string>> OrderBag::Check() {
  TY_TRY(bag_->Refresh());
  TY_TRY(adoptTags());
  std::vector<Order*> all;
  for (const std::unique_ptr<Order>& order : orders_) all.push_back(order.get());
  TY_ASSIGN_OR_RETURN(std::vector<Keys> keys, keysOf(all));
  std::vector<std::string> out;
  for (std::size_t i = 0; i < all.size(); ++i) {
    Order& order = *all[i];
    if (Status tree = order.tag_->Check(); !tree) {
      // A damaged tree is a finding and goes into the report, while another failure, such as a
      // read error, ends the check. A damaged tag is not walked, so it gets this one line.
      if (!tree.error().Is(cdx::ErrCorrupt)) return std::unexpected(tree.error());
      out.push_back(tree.error().message());
      continue;
    }
    const std::size_t length = order.key_length();
    // What a rebuild writes: ascending key bytes, equal keys by record
    // (the records were read in that order), a unique tag keeping the
    // lowest record of each key.
    std::vector<cdx::Entry> expected;
    expected.reserve(keys[i].recnos.size());
    for (std::size_t k = 0; k < keys[i].recnos.size(); ++k) {
      expected.push_back({keys[i].bytes.substr(k * length, length), keys[i].recnos[k]});
    }
    std::stable_sort(expected.begin(), expected.end(),
                     [](const cdx::Entry& a, const cdx::Entry& b) { return a.key < b.key; });
    if (order.unique()) {
      expected.erase(
          std::unique(expected.begin(), expected.end(),
                      [](const cdx::Entry& a, const cdx::Entry& b) { return a.key == b.key; }),
          expected.end());
    }
    std::vector<cdx::Entry> held;
    std::unique_ptr<cdx::Cursor> cursor = order.tag_->NewCursor();
    TY_TRY(cursor->Top());
    while (cursor->Valid()) {
      held.push_back({std::string(cursor->key()), cursor->recno()});
      TY_TRY(cursor->Next());
    }
    // A descending tag walks its entries from the last one.
    if (order.descending()) std::reverse(held.begin(), held.end());
    if (held == expected) continue;
    // The first difference is reported with its position counted from 1. When one list is merely
    // the beginning of the other there is no such pair, and the line gives the two counts alone.
    std::size_t at = 0;
    while (at < held.size() && at < expected.size() && held[at] == expected[at]) ++at;
    std::string line =
        fmt::format("{}: {} entries, {} expected", order.name(), held.size(), expected.size());
    if (at < held.size() && at < expected.size()) {
      line += fmt::format("; entry {} is record {} key {}, expected record {} key {}", at + 1,
                          held[at].recno, tessaly::Quote(held[at].key), expected[at].recno,
                          tessaly::Quote(expected[at].key));
    }
    out.push_back(std::move(line));
  }
  return out;
}

Status OrderBag::build(Order& order, Keys& keys) {
  if (!order.temporary()) return order.tag_->Build(keys.bytes, keys.recnos);
  // The keys stay where they are, each in the slot of its place.
  order.entries_known_ = false;
  order.entry_held_.assign(keys.records, false);
  order.entry_slots_.assign(keys.records, Order::kNoSlot);
  for (std::size_t k = 0; k < keys.recnos.size(); ++k) {
    const std::uint32_t recno = keys.recnos[k];
    order.entry_held_[recno - 1] = true;
    order.entry_slots_[recno - 1] = static_cast<std::uint32_t>(k);
  }
  // A temporary order is often read for one search and dropped: its tree
  // waits for its first change.
  auto bytes = std::make_shared<std::string>(std::move(keys.bytes));
  TY_TRY(order.tag_->BuildLater(bytes, std::move(keys.recnos)));
  order.entries_known_ = true;
  order.entry_keys_ = std::move(bytes);
  return {};
}

// Reads every record once, a run of records at a time (in a shared open
// one read for many records, not one for each), and puts each key where
// it belongs.
Result<std::vector<OrderBag::Keys>> OrderBag::keysOf(const std::vector<Order*>& orders) {
  Table& table = *source_.table;
  TY_ASSIGN_OR_RETURN(std::uint32_t count, table.RefreshCount());
  std::vector<Keys> keys(orders.size());
  for (std::size_t i = 0; i < orders.size(); ++i) {
    keys[i].records = count;
    keys[i].bytes.reserve(std::size_t{count} * orders[i]->key_length());
    keys[i].recnos.reserve(count);
  }
  const auto length = static_cast<std::size_t>(table.record_length());
  const std::uint32_t window = table.RunRecords();
  std::string run;
  std::string key;
  // The counter has 64 bits so that adding the window to a record number near the 32-bit limit
  // cannot wrap round. With 250 records and a window of 100 the runs hold 100, 100 and 50.
  for (std::uint64_t first = 1; first <= count; first += window) {
    const auto records =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(window, count - first + 1));
    TY_TRY(table.ReadRun(static_cast<std::uint32_t>(first), records, run));
    for (std::uint32_t i = 0; i < records; ++i) {
      const std::string_view record(run.data() + std::size_t{i} * length, length);
      const auto recno = static_cast<std::uint32_t>(first + i);
      for (std::size_t o = 0; o < orders.size(); ++o) {
        TY_ASSIGN_OR_RETURN(bool held, orders[o]->holds(record, recno, source_.variables));
        if (!held) continue;
        TY_TRY(orders[o]->placeInto(record, recno, source_.variables, key));
        // Keys and record numbers grow together, so key k begins at byte k times the key length
        // and belongs to recnos[k].
        keys[o].bytes += key;
        keys[o].recnos.push_back(recno);
      }
    }
  }
  return keys;
}

// The keys of the other order were computed from the same records, so
// reading its leaves (a few pages for many keys) gives what evaluating the
// key for every record would.
Result<std::optional<OrderBag::Keys>> OrderBag::foldedKeys(Order& order,
                                                           std::span<Order* const> sources) {
  if (!order.temporary() || order.key_type() != KeyType::kCharacter) return std::nullopt;
  const ByteMap* fold = nullptr;
  Order* source = nullptr;
  for (Order* candidate : sources) {
    // A unique tag lacks the records with repeated keys, and keys of another length would not line
    // up, so neither can serve. ready() comes last in the test because the comparisons below need
    // the candidate's compiled expressions.
    if (candidate->temporary() || candidate->unique() ||
        candidate->key_type() != KeyType::kCharacter ||
        candidate->key_length() != order.key_length() || !candidate->ready()) {
      continue;
    }
    // Both orders must leave out the same records: either neither has a FOR condition, or the two
    // conditions are the same.
    const bool same_for = candidate->condition_.has_value() == order.condition_.has_value() &&
                          (!order.condition_ || order.condition_->SameAs(*candidate->condition_));
    if (!same_for) continue;
    fold = order.key_->FoldOf(*candidate->key_);
    if (fold != nullptr) {
      source = candidate;
      break;
    }
  }
  if (source == nullptr) return std::nullopt;
  Table& table = *source_.table;
  TY_ASSIGN_OR_RETURN(std::uint32_t count, table.RefreshCount());
  Keys keys;
  keys.records = count;
  keys.bytes.reserve(std::size_t{count} * order.key_length());
  keys.recnos.reserve(count);
  TY_TRY(source->tag_->Entries(keys.bytes, keys.recnos));
  // Without a FOR condition every record has its entry, once.
  if (!order.condition_ && keys.recnos.size() != count) return std::nullopt;
  std::vector<bool> seen(count, false);
  for (const std::uint32_t recno : keys.recnos) {
    // build uses recno - 1 as an index without checking it, so numbers outside 1 to count must be
    // turned away here. A repeated record would leave one of its two entries unknown to the order.
    if (recno == 0 || recno > count || seen[recno - 1]) return std::nullopt;
    seen[recno - 1] = true;
  }
  foldBytes(keys.bytes, *fold);
  return keys;
}

Status OrderBag::CheckRecord(std::string_view record, std::uint32_t recno,
                             const Variables* variables) {
  for (const std::unique_ptr<Order>& order : orders_) {
    TY_TRY(order->holds(record, recno, variables));
    // The place is computed even when the condition leaves the record out, so a failing key
    // expression shows up either way. The results are dropped: just the errors count, and no tag
    // is changed.
    TY_TRY(order->PlaceOf(record, recno, variables));
  }
  return {};
}

Result<OrderBag::KeyChange> OrderBag::keyChangeOf(Order& order, const RecordChange& change) {
  KeyChange keys;
  // An empty `before` stands for a record that is new, an empty `after` for one that leaves the
  // table. The key then stays unset, just as it does for a record the FOR condition excludes.
  if (!change.before.empty()) {
    TY_ASSIGN_OR_RETURN(keys.before, order.KeyOf(change.before, change.recno, change.variables));
  }
  if (!change.after.empty()) {
    TY_ASSIGN_OR_RETURN(keys.after, order.KeyOf(change.after, change.recno, change.variables));
  }
  return keys;
}

Result<std::vector<OrderBag::KeyChange>> OrderBag::KeysOf(const RecordChange& change) {
  std::vector<KeyChange> keys;
  for (const std::unique_ptr<Order>& order : orders_) {
    TY_ASSIGN_OR_RETURN(KeyChange order_keys, keyChangeOf(*order, change));
    keys.push_back(std::move(order_keys));
  }
  return keys;
}

Status OrderBag::Apply(const RecordChange& change, std::vector<KeyChange> keys) {
  TY_TRY(bag_->Lock());
  auto apply = [&]() -> Status {
    TY_TRY(bag_->Refresh());
    TY_TRY(adoptTags());
    // The tags another process has added since the keys were computed.
    for (std::size_t i = keys.size(); i < orders_.size(); ++i) {
      // keys[i] belongs to orders_[i]. Since adoptTags adds orders only at the end, the keys
      // already computed keep their places and just the new orders need theirs.
      TY_ASSIGN_OR_RETURN(KeyChange order_keys, keyChangeOf(*orders_[i], change));
      keys.push_back(std::move(order_keys));
    }
    for (std::size_t i = 0; i < orders_.size(); ++i) TY_TRY(update(*orders_[i], keys[i], change));
    return {};
  };
  Status applied = apply();
  Status unlocked = bag_->Unlock();
  return applied ? unlocked : applied;
}

Status OrderBag::RecordWritten(const RecordChange& change) {
  TY_ASSIGN_OR_RETURN(std::vector<KeyChange> keys, KeysOf(change));
  return Apply(change, std::move(keys));
}

Status OrderBag::update(Order& order, const KeyChange& keys, const RecordChange& change) {
  // The remembered entry is brought up to date before the comparison below can return, and not for
  // a record that leaves the table.
  if (!change.after.empty()) order.remember(change.recno, keys.after);
  if (keys.before == keys.after) return {};
  cdx::Tag& tag = *order.tag_;
  if (keys.before) {
    // In a unique tag a record may share a key without being its holder. Remove then finds no
    // entry, and the holder stays as it is.
    TY_ASSIGN_OR_RETURN(bool removed, tag.Remove(*keys.before, change.recno));
    // Records leave a table only from its end: when one that leaves holds
    // a unique key, every other record of the key is higher and leaves
    // too, so there is no holder to pass it on to.
    if (removed && tag.unique() && !change.after.empty()) {
      // The table must already give the changed record's new bytes at this point. passOn reads it
      // from the first record on, and with the old bytes the same record could win back the key it
      // has just given up.
      TY_TRY(passOn(order, *keys.before, change.variables));
    }
  }
  if (keys.after) TY_TRY(tag.Insert(*keys.after, change.recno));
  return {};
}

Result<bool> OrderBag::PatchRecords(Order& order, std::span<const std::uint32_t> recnos) {
  // The result false means that the order cannot be brought up to date this way and has to be
  // built anew. A unique order is declined because removing a holder would call for a search of
  // the whole table.
  if (!order.temporary() || order.unique() || !order.entries_known_) return false;
  std::vector<std::uint32_t> sorted(recnos.begin(), recnos.end());
  std::ranges::sort(sorted);
  sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
  Table& table = *source_.table;
  TY_ASSIGN_OR_RETURN(std::uint32_t count, table.RefreshCount());
  const std::size_t known = order.entry_held_.size();
  if (count < known || (!sorted.empty() && (sorted.front() == 0 || sorted.back() > count))) {
    return false;
  }
  // The records appended since are all among those given.
  const auto appended = std::ranges::lower_bound(sorted, static_cast<std::uint32_t>(known + 1));
  // With 100 records known and 103 now, the list must hold 101, 102 and 103. It is sorted, without
  // repeats and ends at the count, so finding three numbers from 101 up proves that all are there.
  if (std::cmp_not_equal(sorted.end() - appended, count - known)) return false;
  cdx::Tag& tag = *order.tag_;
  std::string record;
  for (const std::uint32_t recno : sorted) {
    TY_TRY(table.ReadInto(recno, record));
    TY_ASSIGN_OR_RETURN(std::optional<std::string> after,
                        order.KeyOf(record, recno, source_.variables));
    const std::optional<std::string_view> before = order.entryOf(recno);
    if (before != after) {
      if (before) {
        TY_ASSIGN_OR_RETURN(bool removed, tag.Remove(*before, recno));
        // The tag does not hold the entry the order remembers, so the two have parted. Earlier
        // records of the list may already be patched by then, which is why the order must not be
        // used further as it stands.
        if (!removed) return false;
      }
      if (after) TY_TRY(tag.Insert(*after, recno));
    }
    // This comes after the tag's changes because `before` is a view into the string that remember
    // may replace.
    order.remember(recno, after);
  }
  return true;
}

Status OrderBag::passOn(Order& order, std::string_view key, const Variables* variables) {
  Table& table = *source_.table;
  TY_ASSIGN_OR_RETURN(std::uint32_t count, table.RefreshCount());
  // Going up from record 1 gives the key to its lowest remaining record: if 2, 5 and 9 shared it
  // and 2 changes, 5 takes over. In the worst case the whole table is read, and if no record has
  // the key it simply leaves the tag.
  for (std::uint32_t recno = 1; recno <= count; ++recno) {
    TY_ASSIGN_OR_RETURN(std::string record, table.Read(recno));
    TY_ASSIGN_OR_RETURN(std::optional<std::string> held, order.KeyOf(record, recno, variables));
    if (held == key) {
      TY_TRY(order.tag_->Insert(key, recno));
      return {};
    }
  }
  return {};
}

Status OrderBag::Flush() {
  if (!bag_) return {};
  return bag_->Sync();
}

Status OrderBag::Close() {
  if (!bag_) return {};
  Status synced = bag_->Sync();
  // The orders go first, since each holds a pointer to a tag of the bag and a cursor on it. Both
  // are dropped even when the sync failed; its error is returned, and a second Close finds no bag
  // and succeeds.
  orders_.clear();
  bag_.reset();
  return synced;
}

}  // namespace xbase
