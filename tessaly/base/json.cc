#include "tessaly/base/json.h"

#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <istream>
#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "tessaly/base/huge_pages.h"
#include "tessaly/base/json_parse.h"

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace tessaly::json {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// ASCII that may stand in a string literal as it is: everything printable
// but the quote, the backslash and the characters an HTML parser acts on.
constexpr std::array<bool, 256> kSafeASCII = [] {
  std::array<bool, 256> safe{};
  for (int c = 0x20; c < 0x80; ++c)
    safe[c] = c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
  return safe;
}();
bool safeASCII(unsigned char c) { return kSafeASCII[c]; }

Status writeTree(Writer& out, const nlohmann::json& tree, std::size_t stop_after, int depth) {
  using Type = nlohmann::json::value_t;
  if (depth > kMaxTreeDepth) return std::unexpected(Error(ErrTooDeep));
  switch (tree.type()) {
    case Type::null:
      out.Null();
      return {};
    case Type::boolean:
      out.Bool(tree.get<bool>());
      return {};
    case Type::number_integer:
      out.Int(tree.get<std::int64_t>());
      return {};
    case Type::number_unsigned:
      out.Uint(tree.get<std::uint64_t>());
      return {};
    case Type::number_float: {
      double number = tree.get<double>();
      if (!std::isfinite(number)) {
        return std::unexpected(
            Error::New(fmt::format("json: unsupported value: {}", FormatFloat(number))));
      }
      out.Double(number);
      return {};
    }
    case Type::string:
      out.String(tree.get_ref<const std::string&>());
      return {};
    case Type::array:
      out.BeginArray();
      for (const nlohmann::json& item : tree) {
        if (out.text().size() > stop_after) return {};
        TY_TRY(writeTree(out, item, stop_after, depth + 1));
      }
      out.EndArray();
      return {};
    case Type::object:
      out.BeginObject();
      for (const auto& [name, item] : tree.items()) {
        if (out.text().size() > stop_after) return {};
        out.Key(name);
        TY_TRY(writeTree(out, item, stop_after, depth + 1));
      }
      out.EndObject();
      return {};
    default:
      return std::unexpected(
          Error::New(fmt::format("json: unsupported value of type {}", tree.type_name())));
  }
}

// Builds the tree as the library's own parse does, but stops at the first
// array or object that would open more than kMaxTreeDepth levels deep.
class boundedTree : public nlohmann::detail::json_sax_dom_parser<nlohmann::json> {
 public:
  explicit boundedTree(nlohmann::json& root) : json_sax_dom_parser(root) {}

  bool start_object(std::size_t size) { return open() && json_sax_dom_parser::start_object(size); }
  bool start_array(std::size_t size) { return open() && json_sax_dom_parser::start_array(size); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }

  bool tooDeep() const { return too_deep_; }

 private:
  bool open() {
    if (depth_ == kMaxTreeDepth) {
      too_deep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }

  int depth_ = 0;
  bool too_deep_ = false;
};

// `strict`: the input must hold one value and nothing after it.
template <class Input>
Result<nlohmann::json> parseBounded(Input&& input, bool strict) {
  nlohmann::json tree;
  boundedTree builder(tree);
  try {
    if (!nlohmann::json::sax_parse(std::forward<Input>(input), &builder,
                                   nlohmann::json::input_format_t::json, strict)) {
      if (builder.tooDeep()) return std::unexpected(Error(ErrTooDeep));
      return std::unexpected(Error::New("json: unreadable value"));
    }
  } catch (const nlohmann::json::exception& e) {
    // Drop the library's "[json.exception.parse_error.101] " tag.
    std::string_view reason = e.what();
    if (!reason.empty() && reason.front() == '[') {
      std::size_t close = reason.find("] ");
      if (close != std::string_view::npos) reason.remove_prefix(close + 2);
    }
    return std::unexpected(Error::New(fmt::format("json: {}", reason)));
  }
  return tree;
}

// A described value shows this many levels of arrays and objects and about
// this many bytes: enough to recognise what was sent, never the whole of a
// large or deep value.
constexpr int kDescribedLevels = 4;
constexpr std::size_t kDescribedBytes = 200;

// The longest prefix of `text` of at most `bytes` bytes that ends on a
// character boundary.
std::string_view runePrefix(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) return text;
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80) --bytes;
  return text.substr(0, bytes);
}

void describeText(std::string& out, std::string_view text) {
  // One byte past the budget is kept so that the cut shows.
  out += nlohmann::json(std::string(runePrefix(text, kDescribedBytes + 1)))
             .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Appends `value` until `out` is longer than kDescribedBytes.
void describe(std::string& out, const nlohmann::json& value, int level) {
  if (!value.is_structured()) {
    if (value.is_string()) {
      describeText(out, value.get_ref<const std::string&>());
    } else {
      out += value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    return;
  }
  const bool array = value.is_array();
  out += array ? '[' : '{';
  if (!value.empty() && level == kDescribedLevels) {
    out += "…";
  } else {
    bool first = true;
    for (auto it = value.begin(); it != value.end() && out.size() <= kDescribedBytes; ++it) {
      if (!first) out += ',';
      first = false;
      if (!array) {
        describeText(out, it.key());
        out += ':';
      }
      describe(out, *it, level + 1);
    }
  }
  out += array ? ']' : '}';
}

}  // namespace

void AppendQuoted(std::string& out, std::string_view text) {
  // Most texts need no escape at all: the characters up to the first that
  // does go in at once, and such a text is done.
  std::size_t plain = 0;
  while (plain < text.size() && safeASCII(static_cast<unsigned char>(text[plain]))) ++plain;
  out += '"';
  out.append(text.substr(0, plain));
  if (plain == text.size()) {
    out += '"';
    return;
  }
  // The rest goes through a small buffer a byte at a time, appended whole
  // when nearly full: the rows of a large report are millions of short
  // texts, and texts holding JSON escape every other character, so that
  // appending run by run and escape by escape cost more than the bytes. A
  // step writes at most six bytes (the longest escape), and the room left
  // is checked before each.
  char buffer[1024];
  constexpr std::size_t kFull = sizeof(buffer) - 8;
  std::size_t n = 0;
  const auto put = [&](std::string_view escape) {
    std::memcpy(buffer + n, escape.data(), escape.size());
    n += escape.size();
  };
  std::size_t i = plain;
  while (i < text.size()) {
    if (n > kFull) {
      out.append(buffer, n);
      n = 0;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (safeASCII(c)) {
      buffer[n++] = static_cast<char>(c);
      ++i;
      continue;
    }
    if (c < 0x80) {
      ++i;
      switch (c) {
        case '"':
          put("\\\"");
          break;
        case '\\':
          put("\\\\");
          break;
        case '\b':
          put("\\b");
          break;
        case '\f':
          put("\\f");
          break;
        case '\n':
          put("\\n");
          break;
        case '\r':
          put("\\r");
          break;
        case '\t':
          put("\\t");
          break;
        default: {
          const char escape[] = {'\\', 'u', '0', '0', kHexDigits[c >> 4], kHexDigits[c & 0xF]};
          put(std::string_view(escape, sizeof(escape)));
        }
      }
      continue;
    }
    auto [rune, width] = utf8::DecodeRune(text.substr(i));
    if (rune == utf8::kRuneError && width == 1) {
      put("\\ufffd");
    } else if (rune == U'\u2028' || rune == U'\u2029') {
      put(rune == U'\u2028' ? "\\u2028" : "\\u2029");
    } else {
      put(text.substr(i, width));
    }
    i += width;
  }
  buffer[n++] = '"';
  out.append(buffer, n);
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!has_value_.empty()) {
    if (has_value_.back()) out_ += ',';
    has_value_.back() = true;
  }
}

Writer& Writer::Open(char bracket) {
  BeforeValue();
  out_ += bracket;
  has_value_.push_back(false);
  return *this;
}

Writer& Writer::Close(char bracket) {
  out_ += bracket;
  has_value_.pop_back();
  return *this;
}

Writer& Writer::BeginObject() { return Open('{'); }
Writer& Writer::EndObject() { return Close('}'); }
Writer& Writer::BeginArray() { return Open('['); }
Writer& Writer::EndArray() { return Close(']'); }

Writer& Writer::Key(std::string_view name) {
  if (has_value_.back()) out_ += ',';
  has_value_.back() = true;
  AppendQuoted(out_, name);
  out_ += ':';
  after_key_ = true;
  return *this;
}

Writer& Writer::Reserve(std::size_t bytes) {
  ReserveLarge(out_, bytes);
  return *this;
}

Writer& Writer::String(std::string_view text) {
  BeforeValue();
  AppendQuoted(out_, text);
  return *this;
}

Writer& Writer::Int(std::int64_t number) {
  BeforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  return *this;
}

Writer& Writer::Uint(std::uint64_t number) {
  BeforeValue();
  fmt::format_to(std::back_inserter(out_), "{}", number);
  return *this;
}

Writer& Writer::Double(double number) {
  BeforeValue();
  double magnitude = std::fabs(number);
  bool exponent_form = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
  char buffer[64];
  auto [end, ec] =
      std::to_chars(buffer, buffer + sizeof buffer, number,
                    exponent_form ? std::chars_format::scientific : std::chars_format::fixed);
  std::string_view text(buffer, end - buffer);
  // A one-digit negative exponent loses its zero: 1e-07 is written 1e-7.
  std::size_t n = text.size();
  if (exponent_form && n >= 4 && text[n - 4] == 'e' && text[n - 3] == '-' && text[n - 2] == '0') {
    out_.append(text.substr(0, n - 2));
    out_ += text[n - 1];
  } else {
    out_.append(text);
  }
  return *this;
}

Writer& Writer::Bool(bool flag) {
  BeforeValue();
  out_ += flag ? "true" : "false";
  return *this;
}

Writer& Writer::Null() {
  BeforeValue();
  out_ += "null";
  return *this;
}

Writer& Writer::Raw(std::string_view encoded) {
  BeforeValue();
  out_.append(encoded);
  return *this;
}

Status WriteTree(Writer& out, const nlohmann::json& tree, std::size_t stop_after) {
  return writeTree(out, tree, stop_after, 0);
}

Result<nlohmann::json> Parse(std::string_view text) { return parseBounded(text, true); }

Result<nlohmann::json> ParseFirst(std::istream& in) { return parseBounded(in, false); }

const nlohmann::json* Member(const nlohmann::json& object, std::string_view name) {
  if (!object.is_object()) return nullptr;
  if (auto exact = object.find(std::string(name)); exact != object.end()) return &*exact;
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (unicode::EqualFold(it.key(), name)) return &*it;
  }
  return nullptr;
}

Result<std::string> ReadString(const nlohmann::json& value, std::string_view where) {
  if (!value.is_string()) return std::unexpected(WrongType(where, "a string", value));
  return value.get<std::string>();
}

Result<std::int64_t> ReadInt64(const nlohmann::json& value, std::string_view where) {
  if (value.is_number_integer() && !value.is_number_unsigned()) {
    return value.get<std::int64_t>();
  }
  if (value.is_number_unsigned() &&
      value.get<std::uint64_t>() <=
          static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.get<std::uint64_t>());
  }
  return std::unexpected(WrongType(where, "a whole number", value));
}

Result<bool> ReadBool(const nlohmann::json& value, std::string_view where) {
  if (!value.is_boolean()) return std::unexpected(WrongType(where, "true or false", value));
  return value.get<bool>();
}

Error WrongType(std::string_view where, std::string_view want, const nlohmann::json& value) {
  return Error::New(fmt::format("json: {}: want {}, have {}", where, want, Describe(value)));
}

std::string Describe(const nlohmann::json& value) {
  std::string out;
  describe(out, value, 1);
  if (out.size() > kDescribedBytes) {
    out.resize(runePrefix(out, kDescribedBytes).size());
    out += "…";
  }
  return out;
}

}  // namespace tessaly::json
