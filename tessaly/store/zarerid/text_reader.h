// Reading JSON text the driver takes in bulk (the metadata, the request
// module's replies) without building a tree.
#ifndef TESSALY_STORE_ZARERID_TEXT_READER_H_
#define TESSALY_STORE_ZARERID_TEXT_READER_H_

#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace tessaly::store::zarerid {

// A reader of JSON text that builds no tree: each value is read where it
// stands into the record it belongs to, by the rules of its user's tree
// readers, which it must match exactly. It gives up, without saying why, on
// anything those rules refuse and on the rare forms it leaves to them (a
// key given twice, a byte order mark, unknown members nested deeper than
// kMaxSkipDepth); the user then hands the text to the tree readers, whose
// result or error counts. Giving up is always safe; taking a text the tree
// readers refuse, or reading it otherwise, is a fault.
class textReader {
 public:
  explicit textReader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

  // Whether nothing but blanks is left.
  bool finished() {
    blank();
    return at_ == end_;
  }
  // Whether a blank outside a string, or a character inside one that the
  // metadata's compact form escapes (< > & U+2028 U+2029), has been passed.
  bool loose() const { return loose_; }

  // Consumes a null if one comes next.
  bool null() {
    blank();
    return at_ != end_ && *at_ == 'n' && literal("null");
  }

  bool string(std::string& out) {
    blank();
    out.clear();
    return at_ != end_ && *at_ == '"' && scanString(&out);
  }

  // A string without escapes is viewed where it stands; another is decoded
  // into `buffer`.
  bool text(std::string_view& out, std::string& buffer) {
    blank();
    if (at_ == end_ || *at_ != '"') return false;
    const char* start = at_;
    escaped_ = false;
    if (!scanString(nullptr)) return false;
    if (!escaped_) {
      out = std::string_view(start + 1, at_ - 1);
      return true;
    }
    at_ = start;
    buffer.clear();
    if (!scanString(&buffer)) return false;
    out = buffer;
    return true;
  }

  // A whole number within the range of std::int64_t. It ends before a
  // fraction or an exponent, which cannot follow a value: a number with
  // either is refused, as the tree readers refuse it.
  bool integer(std::int64_t& out) {
    blank();
    const bool negative = at_ != end_ && *at_ == '-';
    if (negative) ++at_;
    const char* start = at_;
    if (!digits()) return false;
    std::uint64_t magnitude = 0;
    const std::errc failure = std::from_chars(start, at_, magnitude).ec;
    const std::uint64_t limit = negative ? std::uint64_t{1} << 63 : (std::uint64_t{1} << 63) - 1;
    if (failure != std::errc() || magnitude > limit) return false;
    out =
        negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
  }

  bool boolean(bool& out) {
    blank();
    if (at_ != end_ && *at_ == 't' && literal("true")) {
      out = true;
      return true;
    }
    if (at_ != end_ && *at_ == 'f' && literal("false")) {
      out = false;
      return true;
    }
    return false;
  }

  // Reads an object, calling `member(name)` for each member with the
  // reader before its value, which `member` reads. The name stays valid
  // while `member` runs.
  template <class Member>
  bool object(Member member) {
    return object([] { return std::string_view(); }, member);
  }

  // As above, where `expected()` gives the name the next member most
  // likely has: a plain name, passed over without a scan when it is the
  // one that stands there.
  template <class Expected, class Member>
  bool object(Expected expected, Member member) {
    blank();
    if (at_ == end_ || *at_ != '{') return false;
    ++at_;
    blank();
    if (at_ != end_ && *at_ == '}') {
      ++at_;
      return true;
    }
    std::string buffer;
    for (;;) {
      std::string_view name = expected();
      if (!passName(name) && !text(name, buffer)) return false;
      blank();
      if (at_ == end_ || *at_ != ':') return false;
      ++at_;
      if (!member(name)) return false;
      if (const follow next = after('}'); next != follow::more) return next == follow::closed;
    }
  }

  // Reads an array, calling `element()` to read each element.
  template <class Element>
  bool array(Element element) {
    blank();
    if (at_ == end_ || *at_ != '[') return false;
    ++at_;
    blank();
    if (at_ != end_ && *at_ == ']') {
      ++at_;
      return true;
    }
    for (;;) {
      if (!element()) return false;
      if (const follow next = after(']'); next != follow::more) return next == follow::closed;
    }
  }

  // Passes over one value of any kind, checking it as the parser would.
  bool skip(int depth = 0) {
    blank();
    if (at_ == end_) return false;
    switch (*at_) {
      case '{':
        return depth < kMaxSkipDepth && object([&](std::string_view) { return skip(depth + 1); });
      case '[':
        return depth < kMaxSkipDepth && array([&] { return skip(depth + 1); });
      case '"':
        return scanString(nullptr);
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
    }
  }

 private:
  static constexpr int kMaxSkipDepth = 64;

  // How a byte inside a string is read.
  enum : std::uint8_t { kPlain, kQuote, kBackslash, kControl, kWide, kEscapedByCompact };
  static constexpr std::array<std::uint8_t, 256> kStringBytes = [] {
    std::array<std::uint8_t, 256> bytes{};
    for (int c = 0; c < 0x20; ++c) bytes[c] = kControl;
    for (int c = 0x80; c < 0x100; ++c) bytes[c] = kWide;
    bytes['"'] = kQuote;
    bytes['\\'] = kBackslash;
    bytes['<'] = bytes['>'] = bytes['&'] = kEscapedByCompact;
    return bytes;
  }();

  // Passes over `name` in quotes if that is what comes next.
  bool passName(std::string_view name) {
    blank();
    if (name.empty() || static_cast<std::size_t>(end_ - at_) < name.size() + 2 || *at_ != '"' ||
        at_[name.size() + 1] != '"' || std::string_view(at_ + 1, name.size()) != name) {
      return false;
    }
    at_ += name.size() + 2;
    return true;
  }

  void blank() {
    const char* start = at_;
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\n' || *at_ == '\r' || *at_ == '\t')) ++at_;
    if (at_ != start) loose_ = true;
  }

  // What follows a value inside an object or array, passed over.
  enum class follow { more, closed, broken };
  follow after(char close) {
    blank();
    if (at_ == end_ || (*at_ != ',' && *at_ != close)) return follow::broken;
    return *at_++ == ',' ? follow::more : follow::closed;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - at_) < word.size() ||
        std::string_view(at_, word.size()) != word) {
      return false;
    }
    at_ += word.size();
    return true;
  }

  // One digit or more, without a leading zero before another digit.
  bool digits() {
    const char* start = at_;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
    return at_ != start && (*start != '0' || at_ == start + 1);
  }

  // Any number. One the parser reads as floating point (with a fraction
  // or an exponent, or a whole number past 64 bits) it refuses beyond the
  // range of a double; such a one, and one too small for a double, which
  // it takes, are left to the tree reader.
  bool number() {
    const char* start = at_;
    if (*at_ == '-') ++at_;
    if (!digits()) return false;
    bool whole = true;
    if (at_ != end_ && *at_ == '.') {
      ++at_;
      const char* fraction = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      if (at_ == fraction) return false;
      whole = false;
    }
    if (at_ != end_ && (*at_ == 'e' || *at_ == 'E')) {
      ++at_;
      if (at_ != end_ && (*at_ == '+' || *at_ == '-')) ++at_;
      const char* exponent = at_;
      while (at_ != end_ && *at_ >= '0' && *at_ <= '9') ++at_;
      if (at_ == exponent) return false;
      whole = false;
    }
    if (whole && at_ - start <= 19) return true;
    double value = 0;
    return std::from_chars(start, at_, value).ec == std::errc();
  }

  // Passes over plain string bytes sixteen at a time, up to the block that
  // holds one that is not (the caller goes on byte by byte): the sections
  // of a large table are megabytes of base 64 with nothing to stop at.
  static const char* skipPlain(const char* at, const char* end) {
#if defined(__SSE2__)
    const __m128i space = _mm_set1_epi8(0x20);
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i less = _mm_set1_epi8('<');
    const __m128i greater = _mm_set1_epi8('>');
    const __m128i ampersand = _mm_set1_epi8('&');
    while (end - at >= 16) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      // As signed bytes, controls and the bytes of wide characters are
      // both below a blank.
      __m128i stop = _mm_cmplt_epi8(block, space);
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(block, quote));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(block, backslash));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(block, less));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(block, greater));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(block, ampersand));
      if (_mm_movemask_epi8(stop) != 0) break;
      at += 16;
    }
#endif
    return at;
  }

  // Reads the string at the quote into `out` (null: only checks it).
  bool scanString(std::string* out) {
    const char* run = ++at_;
    const auto keep = [&] {
      if (out != nullptr) out->append(run, at_);
    };
    for (;;) {
      at_ = skipPlain(at_, end_);
      while (at_ != end_ && kStringBytes[static_cast<std::uint8_t>(*at_)] == kPlain) ++at_;
      if (at_ == end_) return false;
      switch (kStringBytes[static_cast<std::uint8_t>(*at_)]) {
        case kQuote:
          keep();
          ++at_;
          return true;
        case kEscapedByCompact:
          loose_ = true;
          ++at_;
          break;
        case kWide: {
          const utf8::Decoded rune = utf8::DecodeRune(std::string_view(at_, end_));
          if (rune.rune == utf8::kRuneError && rune.width == 1) return false;
          if (rune.rune == U'\u2028' || rune.rune == U'\u2029') loose_ = true;
          at_ += rune.width;
          break;
        }
        case kBackslash:
          keep();
          escaped_ = true;
          if (!escape(out)) return false;
          run = at_;
          break;
        default:
          return false;
      }
    }
  }

  // Reads the escape at the backslash, appending what it stands for.
  bool escape(std::string* out) {
    if (end_ - at_ < 2) return false;
    const char c = at_[1];
    at_ += 2;
    char plain = 0;
    switch (c) {
      case '"':
      case '\\':
      case '/':
        plain = c;
        break;
      case 'b':
        plain = '\b';
        break;
      case 'f':
        plain = '\f';
        break;
      case 'n':
        plain = '\n';
        break;
      case 'r':
        plain = '\r';
        break;
      case 't':
        plain = '\t';
        break;
      case 'u': {
        char32_t rune = 0;
        if (!hex(rune)) return false;
        if (rune >= 0xDC00 && rune <= 0xDFFF) return false;
        if (rune >= 0xD800 && rune <= 0xDBFF) {
          char32_t low = 0;
          if (end_ - at_ < 2 || at_[0] != '\\' || at_[1] != 'u') return false;
          at_ += 2;
          if (!hex(low) || low < 0xDC00 || low > 0xDFFF) return false;
          rune = 0x10000 + ((rune - 0xD800) << 10) + (low - 0xDC00);
        }
        if (out != nullptr) utf8::AppendRune(*out, rune);
        return true;
      }
      default:
        return false;
    }
    if (out != nullptr) *out += plain;
    return true;
  }

  // Four hexadecimal digits.
  bool hex(char32_t& out) {
    if (end_ - at_ < 4) return false;
    for (int i = 0; i < 4; ++i, ++at_) {
      const char c = *at_;
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0) return false;
      out = out << 4 | static_cast<char32_t>(digit);
    }
    return true;
  }

  const char* at_;
  const char* end_;
  bool loose_ = false;
  bool escaped_ = false;  // the string last scanned held an escape
};

// Which member of a record a name stands for, as json::Member chooses: the
// one named exactly, else the one equal under case folding. A member named
// twice (a name given twice, or in two cases) gives nothing: which one
// counts is left to the tree reader.
template <std::size_t N>
class memberChoice {
 public:
  explicit memberChoice(const std::array<std::string_view, N>& names) : names_(names) {}

  // Members mostly come in the order of the record: the name of the one
  // after the last chosen.
  std::string_view expected() const { return names_[next_]; }

  // The index of the member `name` stands for, or N for a name of none,
  // whose value is passed over.
  std::optional<std::size_t> choose(std::string_view name) {
    // The expected name itself, when the reader found it, needs no compare.
    const std::size_t found = name.data() == names_[next_].data() ? next_ : find(name);
    if (found == N) return N;
    if (chosen_[found]) return std::nullopt;
    chosen_[found] = true;
    next_ = (found + 1) % N;
    return found;
  }

 private:
  // The index of the member named `name` exactly, else under case
  // folding, or N.
  std::size_t find(std::string_view name) const {
    for (std::size_t i = 0; i < N; ++i) {
      if (name == names_[i]) return i;
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (unicode::EqualFold(name, names_[i])) return i;
    }
    return N;
  }

  const std::array<std::string_view, N>& names_;
  std::array<bool, N> chosen_{};
  std::size_t next_ = 0;
};

// Reads the members of a record, each by `member(index)` with the index
// memberChoice gives it; a name of none is passed over. A null record
// stays as it is.
template <std::size_t N, class Member>
bool readRecord(textReader& in, const std::array<std::string_view, N>& names, Member member) {
  if (in.null()) return true;
  memberChoice<N> choice(names);
  return in.object([&] { return choice.expected(); },
                   [&](std::string_view name) {
                     const std::optional<std::size_t> chosen = choice.choose(name);
                     if (!chosen) return false;
                     return *chosen == N ? in.skip() : member(*chosen);
                   });
}

}  // namespace tessaly::store::zarerid

#endif  // TESSALY_STORE_ZARERID_TEXT_READER_H_
