#include "tessaly/signin/cbor.h"

#include <limits>
#include <span>
#include <string>

#include "tessaly/base/utf8.h"

namespace tessaly::signin::cbor {
namespace {

Error malformed(std::string_view why) { return Error::New("cbor: " + std::string(why)); }

class Reader {
 public:
  explicit Reader(std::string_view data) : data_(data) {}

  Result<Item> item(int depth) {
    if (depth > maxDepth) return std::unexpected(malformed("nested too deeply"));
    if (++count_ > maxItems) return std::unexpected(malformed("too many items"));
    if (pos_ >= data_.size()) return std::unexpected(malformed("unexpected end"));
    const auto head = static_cast<std::uint8_t>(data_[pos_++]);
    const int major = head >> 5;
    const int info = head & 0x1f;
    if (major == 7) return simple(info);
    if (major == 6) return std::unexpected(malformed("tags are not accepted"));
    TY_ASSIGN_OR_RETURN(const std::uint64_t arg, argument(info));
    Item out;
    switch (major) {
      case 0:
        out.type = Item::Type::Unsigned;
        out.n = arg;
        return out;
      case 1:
        out.type = Item::Type::Negative;
        out.n = arg;
        return out;
      case 2:
      case 3: {
        if (arg > data_.size() - pos_) return std::unexpected(malformed("string beyond the end"));
        out.type = major == 2 ? Item::Type::Bytes : Item::Type::Text;
        out.bytes = data_.substr(pos_, arg);
        pos_ += arg;
        if (major == 3 && !utf8::Valid(out.bytes)) {
          return std::unexpected(malformed("text is not UTF-8"));
        }
        return out;
      }
      case 4:
        // Every element takes at least one byte, which bounds the count
        // before anything is allocated.
        if (arg > data_.size() - pos_) return std::unexpected(malformed("array beyond the end"));
        out.type = Item::Type::Array;
        for (std::uint64_t i = 0; i < arg; ++i) {
          TY_ASSIGN_OR_RETURN(Item element, item(depth + 1));
          out.items.push_back(std::move(element));
        }
        return out;
      default: {
        if (arg > (data_.size() - pos_) / 2)
          return std::unexpected(malformed("map beyond the end"));
        out.type = Item::Type::Map;
        for (std::uint64_t i = 0; i < arg; ++i) {
          const std::size_t key_start = pos_;
          TY_ASSIGN_OR_RETURN(Item key, item(depth + 1));
          const std::string_view key_bytes = data_.substr(key_start, pos_ - key_start);
          for (const std::string_view seen : keys_of(out)) {
            if (seen == key_bytes) return std::unexpected(malformed("duplicate map key"));
          }
          key_spans_.push_back(key_bytes);
          TY_ASSIGN_OR_RETURN(Item value, item(depth + 1));
          out.entries.emplace_back(std::move(key), std::move(value));
        }
        key_spans_.resize(key_spans_.size() - out.entries.size());
        return out;
      }
    }
  }

  std::size_t pos() const { return pos_; }

 private:
  // The encoded keys of the map being read: the last entries of key_spans_.
  std::span<const std::string_view> keys_of(const Item& map) const {
    return std::span<const std::string_view>(key_spans_).last(map.entries.size());
  }

  Result<Item> simple(int info) {
    Item out;
    switch (info) {
      case 20:
        out.type = Item::Type::False;
        return out;
      case 21:
        out.type = Item::Type::True;
        return out;
      case 22:
        out.type = Item::Type::Null;
        return out;
      default:
        return std::unexpected(malformed("unaccepted simple value or float"));
    }
  }

  // The argument of a head, which must be in its shortest form.
  Result<std::uint64_t> argument(int info) {
    if (info < 24) return static_cast<std::uint64_t>(info);
    if (info > 27) return std::unexpected(malformed("indefinite or reserved length"));
    const std::size_t width = std::size_t{1} << (info - 24);
    if (width > data_.size() - pos_) return std::unexpected(malformed("unexpected end"));
    std::uint64_t arg = 0;
    for (std::size_t i = 0; i < width; ++i) {
      arg = arg << 8 | static_cast<std::uint8_t>(data_[pos_ + i]);
    }
    pos_ += width;
    const std::uint64_t least = width == 1 ? 24 : std::uint64_t{1} << (4 * width);
    if (arg < least) return std::unexpected(malformed("length not in its shortest form"));
    return arg;
  }

  std::string_view data_;
  std::size_t pos_ = 0;
  std::size_t count_ = 0;
  std::vector<std::string_view> key_spans_;
};

}  // namespace

std::optional<std::int64_t> Item::Int() const {
  constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  if (type == Type::Unsigned && n <= max) return static_cast<std::int64_t>(n);
  if (type == Type::Negative && n <= max) return -1 - static_cast<std::int64_t>(n);
  return std::nullopt;
}

const Item* Item::At(std::int64_t key) const {
  for (const auto& [k, v] : entries) {
    if ((k.type == Type::Unsigned || k.type == Type::Negative) && k.Int() == key) return &v;
  }
  return nullptr;
}

const Item* Item::At(std::string_view key) const {
  for (const auto& [k, v] : entries) {
    if (k.type == Type::Text && k.bytes == key) return &v;
  }
  return nullptr;
}

Result<Item> ReadPrefix(std::string_view data, std::size_t& used) {
  Reader reader(data);
  TY_ASSIGN_OR_RETURN(Item item, reader.item(0));
  used = reader.pos();
  return item;
}

Result<Item> Read(std::string_view data) {
  std::size_t used = 0;
  TY_ASSIGN_OR_RETURN(Item item, ReadPrefix(data, used));
  if (used != data.size()) return std::unexpected(malformed("bytes after the item"));
  return item;
}

}  // namespace tessaly::signin::cbor
