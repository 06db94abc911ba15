#include "tessaly/signin/cbor.h"

#include <cbor.h>

#include <limits>
#include <memory>

#include "tessaly/base/utf8.h"

// libcbor does the decoding, in two passes. Its streaming decoder first
// walks the heads of the item, refusing what the tree would no longer show
// (heads longer than needed), what a count of the items still to come
// cannot follow (indefinite lengths, tags) and any count the rest of
// the input cannot hold, since cbor_load allocates an array or map for its
// declared count before reading a single element. cbor_load then builds the
// tree and reports the bytes it took; the tree is checked, copied into
// Items and freed.
namespace tessaly::signin::cbor {
namespace {

Error malformed(std::string_view why) { return Error::New("cbor: " + std::string(why)); }

// ---- The walk over the heads.

struct Head {
  std::uint64_t argument = 0;  // value, length or count; unset for simple values
  bool has_argument = false;
  std::uint64_t content = 0;   // bytes of a string after its head
  std::uint64_t children = 0;  // items that follow as part of this one
  bool map = false;
  const char* refusal = nullptr;
};

Head& head(void* context) { return *static_cast<Head*>(context); }

void argument(void* context, std::uint64_t value) {
  head(context).argument = value;
  head(context).has_argument = true;
}
template <typename T>
void number(void* context, T value) {
  argument(context, value);
}
void text(void* context, cbor_data, std::size_t length) {
  argument(context, length);
  head(context).content = length;
}
void array(void* context, std::size_t count) {
  argument(context, count);
  head(context).children = count;
}
void map(void* context, std::size_t count) {
  array(context, count);
  head(context).map = true;
}
void indefinite(void* context) { head(context).refusal = "indefinite length"; }
void tag(void* context, std::uint64_t) { head(context).refusal = "tags are not accepted"; }
void stray(void* context) { head(context).refusal = "break outside an indefinite item"; }

cbor_callbacks headCallbacks() {
  cbor_callbacks out = cbor_empty_callbacks;
  out.uint8 = out.negint8 = number<std::uint8_t>;
  out.uint16 = out.negint16 = number<std::uint16_t>;
  out.uint32 = out.negint32 = number<std::uint32_t>;
  out.uint64 = out.negint64 = number<std::uint64_t>;
  out.byte_string = out.string = text;
  out.array_start = array;
  out.map_start = map;
  out.tag = tag;
  out.byte_string_start = out.string_start = out.indef_array_start = out.indef_map_start =
      indefinite;
  out.indef_break = stray;
  return out;
}

std::size_t shortestHead(std::uint64_t argument) {
  if (argument < 24) return 1;
  if (argument <= 0xff) return 2;
  if (argument <= 0xffff) return 3;
  if (argument <= 0xffffffff) return 5;
  return 9;
}

// Checks the heads of the item at the start of `data`, up to its end.
Result<void> checkHeads(std::string_view data) {
  static const cbor_callbacks callbacks = headCallbacks();
  const auto* bytes = reinterpret_cast<cbor_data>(data.data());
  std::size_t pos = 0;
  std::uint64_t pending = 1;  // items still to read
  while (pending > 0) {
    if (pos == data.size()) return std::unexpected(malformed("unexpected end"));
    Head h;
    const cbor_decoder_result r =
        cbor_stream_decode(bytes + pos, data.size() - pos, &callbacks, &h);
    if (r.status == CBOR_DECODER_NEDATA) return std::unexpected(malformed("unexpected end"));
    if (r.status != CBOR_DECODER_FINISHED) {
      return std::unexpected(malformed("reserved head or unaccepted simple value"));
    }
    if (h.refusal != nullptr) return std::unexpected(malformed(h.refusal));
    if (h.has_argument && r.read - h.content != shortestHead(h.argument)) {
      return std::unexpected(malformed("length not in its shortest form"));
    }
    pos += r.read;
    // Every element takes at least one byte, every map entry two.
    const std::size_t rest = data.size() - pos;
    if (h.map ? h.children > rest / 2 : h.children > rest) {
      return std::unexpected(malformed(h.map ? "map beyond the end" : "array beyond the end"));
    }
    pending = pending - 1 + (h.map ? 2 : 1) * h.children;
  }
  return {};
}

// ---- The tree.

struct Decref {
  void operator()(cbor_item_t* item) const { cbor_decref(&item); }
};
using Tree = std::unique_ptr<cbor_item_t, Decref>;

Error loadError(cbor_error_code code) {
  switch (code) {
    case CBOR_ERR_NOTENOUGHDATA:
    case CBOR_ERR_NODATA:
      return malformed("unexpected end");
    case CBOR_ERR_MEMERROR:
      return malformed("nested too deeply or out of memory");
    default:
      return malformed("malformed item");
  }
}

std::string contents(cbor_data data, std::size_t length) {
  return std::string(reinterpret_cast<const char*>(data), length);
}

class Converter {
 public:
  Result<Item> item(const cbor_item_t* node, int depth) {
    if (depth > maxDepth) return std::unexpected(malformed("nested too deeply"));
    if (++count_ > maxItems) return std::unexpected(malformed("too many items"));
    Item out;
    switch (cbor_typeof(node)) {
      case CBOR_TYPE_UINT:
      case CBOR_TYPE_NEGINT:
        out.type = cbor_isa_uint(node) ? Item::Type::Unsigned : Item::Type::Negative;
        out.n = cbor_get_int(node);
        return out;
      case CBOR_TYPE_BYTESTRING:
        out.type = Item::Type::Bytes;
        out.bytes = contents(cbor_bytestring_handle(node), cbor_bytestring_length(node));
        return out;
      case CBOR_TYPE_STRING:
        out.type = Item::Type::Text;
        out.bytes = contents(cbor_string_handle(node), cbor_string_length(node));
        // libcbor refuses such text as it loads; the check keeps the refusal ours.
        if (!utf8::Valid(out.bytes)) return std::unexpected(malformed("text is not UTF-8"));
        return out;
      case CBOR_TYPE_ARRAY:
        out.type = Item::Type::Array;
        for (std::size_t i = 0; i < cbor_array_size(node); ++i) {
          TY_ASSIGN_OR_RETURN(Item element, item(cbor_array_handle(node)[i], depth + 1));
          out.items.push_back(std::move(element));
        }
        return out;
      case CBOR_TYPE_MAP:
        out.type = Item::Type::Map;
        for (std::size_t i = 0; i < cbor_map_size(node); ++i) {
          const cbor_pair& pair = cbor_map_handle(node)[i];
          TY_ASSIGN_OR_RETURN(Item key, item(pair.key, depth + 1));
          for (const auto& entry : out.entries) {
            if (entry.first == key) return std::unexpected(malformed("duplicate map key"));
          }
          TY_ASSIGN_OR_RETURN(Item value, item(pair.value, depth + 1));
          out.entries.emplace_back(std::move(key), std::move(value));
        }
        return out;
      case CBOR_TYPE_FLOAT_CTRL:
        return simple(node);
      default:
        break;
    }
    return std::unexpected(malformed("malformed item"));
  }

 private:
  static Result<Item> simple(const cbor_item_t* node) {
    Item out;
    if (cbor_float_ctrl_is_ctrl(node)) {
      switch (cbor_ctrl_value(node)) {
        case CBOR_CTRL_FALSE:
          out.type = Item::Type::False;
          return out;
        case CBOR_CTRL_TRUE:
          out.type = Item::Type::True;
          return out;
        case CBOR_CTRL_NULL:
          out.type = Item::Type::Null;
          return out;
        default:
          break;
      }
    }
    return std::unexpected(malformed("unaccepted simple value or float"));
  }

  std::size_t count_ = 0;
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
  TY_TRY(checkHeads(data));
  cbor_load_result loaded{};
  const Tree tree(cbor_load(reinterpret_cast<cbor_data>(data.data()), data.size(), &loaded));
  if (!tree) return std::unexpected(loadError(loaded.error.code));
  TY_ASSIGN_OR_RETURN(Item item, Converter().item(tree.get(), 0));
  used = loaded.read;
  return item;
}

Result<Item> Read(std::string_view data) {
  std::size_t used = 0;
  TY_ASSIGN_OR_RETURN(Item item, ReadPrefix(data, used));
  if (used != data.size()) return std::unexpected(malformed("bytes after the item"));
  return item;
}

}  // namespace tessaly::signin::cbor
