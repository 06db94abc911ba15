/*
 * Cuts an expression text into tokens and turns byte offsets into line and column for error
 * messages. Run first checks every character of the text, then alternates skipSpace and scanToken
 * until the text is used up. The scan functions share pos_, the next unread byte, and
 * line_may_end_, which tells the next line break whether to become a kLineEnd token. Each one
 * moves pos_ past its token before it calls push, which cuts the token's text from the source.
 * That text is a view, so the source must outlive the tokens.
 */
#include "tessaly/expression/lexer.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>

#include "tessaly/base/quote.h"
#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace tessaly::expression {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Matched with case, so "map" is reserved while "Map" and "TYPE" stay identifiers.
constexpr std::array<std::string_view, 25> kKeywords = {
    "break",  "case",        "chan", "const",   "continue", "default", "defer",
    "else",   "fallthrough", "for",  "func",    "go",       "goto",    "if",
    "import", "interface",   "map",  "package", "range",    "return",  "select",
    "struct", "switch",      "type", "var",
};

// Longest first, so that the first match is the longest.
constexpr std::array<std::string_view, 48> kOperators = {
    "&^=", "<<=", ">>=", "...", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=",
    "<<",  ">>",  "&^",  "&&",  "||", "<-", "++", "--", "==", "!=", "<=", ">=",
    ":=",  "+",   "-",   "*",   "/",  "%",  "&",  "|",  "^",  "<",  ">",  "=",
    "!",   "~",   ":",   ".",   ",",  ";",  "(",  ")",  "[",  "]",  "{",  "}",
};

bool isLetter(char32_t rune) {
  return (rune >= 'a' && rune <= 'z') || (rune >= 'A' && rune <= 'Z') || rune == '_' ||
         (rune >= 0x80 && unicode::IsLetter(rune));
}

// Digits of other scripts may continue a name but not start a token: scanToken begins a number
// only on an ASCII digit, so a leading U+0661 ends as an invalid character.
bool isDigit(char32_t rune) {
  return (rune >= '0' && rune <= '9') || (rune >= 0x80 && unicode::IsDecimalDigit(rune));
}

bool isDecimal(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDecimal(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Needs a character that isHex accepts; 'F' becomes 'f' and gives 5 + 10 = 15.
int hexValue(char c) {
  if (isDecimal(c)) return c - '0';
  return lower(c) - 'a' + 10;
}

// The offset of the first "_" of a number literal that does not stand
// between two digits (or a prefix and a digit), if any.
std::optional<std::size_t> misplacedSeparator(std::string_view literal) {
  bool hex = false;
  char previous = '.';  // '0' after a digit, '_' after a separator, '.' else
  std::size_t i = 0;
  if (literal.size() >= 2 && literal[0] == '0') {
    const char prefix = lower(literal[1]);
    if (prefix == 'x' || prefix == 'o' || prefix == 'b') {
      hex = prefix == 'x';
      // The prefix counts as a digit, which allows a separator straight after it, as in 0X_1F.
      previous = '0';
      i = 2;
    }
  }
  for (; i < literal.size(); ++i) {
    const char c = literal[i];
    if (c == '_') {
      // In "1__0" the second "_" follows a separator, so offset 2 is returned.
      if (previous != '0') return i;
      previous = '_';
    } else if (isDecimal(c) || (hex && isHex(c))) {
      previous = '0';
    } else {
      // The separator just passed has no digit after it: in "1_.5" the "." at offset 2 reports
      // offset 1.
      if (previous == '_') return i - 1;
      previous = '.';
    }
  }
  if (previous == '_') return literal.size() - 1;
  return std::nullopt;
}

// Good for one Run, which moves the tokens out and leaves pos_ at the end of the text.
class Lexer {
 public:
  explicit Lexer(std::string_view source) : source_(source) {}

  Result<std::vector<Token>> Run() {
    // Must come first: the scanners decode runes without looking for errors, and rely on the whole
    // text being valid UTF-8.
    TY_TRY(checkCharacters());
    if (source_.starts_with(kByteOrderMark)) pos_ = kByteOrderMark.size();
    for (;;) {
      TY_TRY(skipSpace());
      if (pos_ == source_.size()) {
        // The end of the text acts as a line break: "A" gives kIdent, kLineEnd, kEnd, while "A +"
        // gives no kLineEnd, since an operand is still due.
        endLine(pos_);
        tokens_.push_back({TokenKind::kEnd, {}, pos_, {}});
        return std::move(tokens_);
      }
      TY_TRY(scanToken());
    }
  }

 private:
  std::unexpected<Error> fail(std::size_t offset, std::string_view message) const {
    return std::unexpected(syntaxError(source_, offset, message));
  }

  // The whole text must be valid UTF-8 without NUL, with a byte order mark
  // at most as its first character.
  Status checkCharacters() const {
    for (std::size_t i = 0; i < source_.size();) {
      const utf8::Decoded d = utf8::DecodeRune(source_.substr(i));
      // A correctly written U+FFFD decodes to the same rune but is three bytes wide, so the width
      // tells it from a bad byte.
      if (d.rune == utf8::kRuneError && d.width == 1) return fail(i, "illegal UTF-8 encoding");
      if (d.rune == 0) return fail(i, "illegal character NUL");
      if (d.rune == 0xFEFF && i > 0) return fail(i, "illegal byte order mark");
      i += d.width;
    }
    return {};
  }

  // Emits the line end that a line break at `offset` makes, if it makes one.
  void endLine(std::size_t offset) {
    if (!line_may_end_) return;
    // Clearing the flag makes a run of line breaks yield one token: "A\n\n" holds a single
    // kLineEnd.
    line_may_end_ = false;
    tokens_.push_back({TokenKind::kLineEnd, {}, offset, {}});
  }

  Status skipSpace() {
    while (pos_ < source_.size()) {
      const char c = source_[pos_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '\n') {
        endLine(pos_);
        ++pos_;
      } else if (source_.substr(pos_).starts_with("//")) {
        // The line break that ends the comment ends the line as well.
        pos_ = std::min(source_.find('\n', pos_), source_.size());
      } else if (source_.substr(pos_).starts_with("/*")) {
        const std::size_t close = source_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return fail(pos_, "comment not terminated");
        const std::size_t line_break = source_.find('\n', pos_);
        // A comment over several lines counts as a line break at its first newline. Without any
        // newline, find gives npos, which is never below close.
        if (line_break < close) endLine(line_break);
        pos_ = close + 2;
      } else {
        break;
      }
    }
    return {};
  }

  char32_t runeAt(std::size_t offset) const {
    return utf8::DecodeRune(source_.substr(offset)).rune;
  }

  void push(TokenKind kind, std::size_t start, std::string value = {}) {
    tokens_.push_back({kind, source_.substr(start, pos_ - start), start, std::move(value)});
  }

  // Expects pos_ on a byte that skipSpace left, so neither at the end of the text nor on white
  // space or a comment.
  Status scanToken() {
    const std::size_t start = pos_;
    const char c = source_[pos_];
    const char32_t rune = runeAt(pos_);
    if (isLetter(rune)) {
      scanIdentifier();
      return {};
    }
    // Right for every literal scanned below; the operator branch sets the flag again for its own
    // token, and scanIdentifier has already returned with its own choice.
    line_may_end_ = true;
    // A "." starts a number only when a digit follows; otherwise it is left to the operators, as
    // in "a.b".
    if (isDecimal(c) || (c == '.' && pos_ + 1 < source_.size() && isDecimal(source_[pos_ + 1]))) {
      return scanNumber();
    }
    switch (c) {
      case '"':
        return scanString();
      case '`':
        return scanRawString();
      case '\'':
        return scanChar();
      default:
        break;
    }
    for (std::string_view op : kOperators) {
      if (source_.substr(pos_).starts_with(op)) {
        pos_ += op.size();
        push(TokenKind::kOperator, start);
        // After these an operand is complete, so a line break may end the expression; after "+",
        // "(" or "," the text goes on to the next line.
        line_may_end_ = op == ")" || op == "]" || op == "}" || op == "++" || op == "--";
        return {};
      }
    }
    return fail(pos_, fmt::format("invalid character {}", QuoteRune(rune)));
  }

  void scanIdentifier() {
    const std::size_t start = pos_;
    while (pos_ < source_.size()) {
      const utf8::Decoded d = utf8::DecodeRune(source_.substr(pos_));
      if (!isLetter(d.rune) && !isDigit(d.rune)) break;
      pos_ += d.width;
    }
    const std::string_view word = source_.substr(start, pos_ - start);
    const bool keyword = std::find(kKeywords.begin(), kKeywords.end(), word) != kKeywords.end();
    push(keyword ? TokenKind::kKeyword : TokenKind::kIdent, start);
    line_may_end_ = !keyword || word == "break" || word == "continue" || word == "fallthrough" ||
                    word == "return";
  }

  // Digits of `base` and separators; records the first digit that the base
  // does not allow (decimal digits are read in every base up to 10).
  bool scanDigits(int base, std::optional<std::size_t>& invalid) {
    bool any = false;
    while (pos_ < source_.size()) {
      const char c = source_[pos_];
      // A separator is skipped without setting any, so "0x_" still counts as having no digits. Its
      // position is judged later by misplacedSeparator.
      if (c == '_') {
        ++pos_;
        continue;
      }
      if (base == 16 ? !isHex(c) : !isDecimal(c)) break;
      // The digit is read on rather than refused here, because a plain leading zero may yet turn
      // out to begin a decimal float such as 08.5.
      if (base < 10 && c - '0' >= base && !invalid) invalid = pos_;
      any = true;
      ++pos_;
    }
    return any;
  }

  Status scanNumber() {
    const std::size_t start = pos_;
    TokenKind kind = TokenKind::kInt;
    int base = 10;
    char prefix = 0;  // 'x', 'o', 'b', '0' for a plain leading zero
    bool digits = false;
    std::optional<std::size_t> invalid;
    const auto at = [&](char c) { return pos_ < source_.size() && source_[pos_] == c; };
    const auto lowerAt = [&] { return pos_ < source_.size() ? lower(source_[pos_]) : '\0'; };

    if (!at('.')) {
      if (at('0')) {
        ++pos_;
        switch (lowerAt()) {
          case 'x':
            base = 16, prefix = 'x', ++pos_;
            break;
          case 'o':
            base = 8, prefix = 'o', ++pos_;
            break;
          case 'b':
            base = 2, prefix = 'b', ++pos_;
            break;
          default:
            // The zero already read is a digit itself, which makes "0" a complete number. Base 8
            // is provisional: a later "." or exponent makes the number a decimal float.
            base = 8, prefix = '0', digits = true;
            break;
        }
      }
      digits |= scanDigits(base, invalid);
    }
    if (at('.')) {
      kind = TokenKind::kFloat;
      if (prefix == 'o' || prefix == 'b') return fail(pos_, "invalid radix point in number");
      ++pos_;
      digits |= scanDigits(base, invalid);
    }
    // Reached for "0x" with nothing after it; digits on either side of the point are enough, so
    // ".5" and "12." both pass.
    if (!digits) return fail(pos_, "number has no digits");

    if (const char e = lowerAt(); e == 'e' || e == 'p') {
      if (e == 'e' && prefix != 0 && prefix != '0') {
        return fail(pos_, "'e' exponent requires decimal mantissa");
      }
      if (e == 'p' && prefix != 'x')
        return fail(pos_, "'p' exponent requires hexadecimal mantissa");
      ++pos_;
      kind = TokenKind::kFloat;
      if (at('+') || at('-')) ++pos_;
      // Exponent digits are decimal even after a hexadecimal mantissa, and base 10 allows every
      // digit it reads, so nothing is recorded here.
      std::optional<std::size_t> unused;
      if (!scanDigits(10, unused)) return fail(pos_, "exponent has no digits");
    } else if (prefix == 'x' && kind == TokenKind::kFloat) {
      return fail(pos_, "hexadecimal mantissa requires a 'p' exponent");
    }
    if (at('i')) {
      kind = TokenKind::kImag;
      ++pos_;
    }

    const std::string_view literal = source_.substr(start, pos_ - start);
    // Tested only once the kind is settled: "08" fails at its 8, while "08.5" and "09e1" are
    // kFloat by now and pass.
    if (kind == TokenKind::kInt && invalid) {
      return fail(*invalid, fmt::format("invalid digit '{}' in number", source_[*invalid]));
    }
    if (auto sep = misplacedSeparator(literal)) {
      return fail(start + *sep, "'_' must separate successive digits");
    }
    push(kind, start);
    return {};
  }

  // Reads one escape after a backslash (at pos_) into `out`; `quote` is the
  // quote character that may be escaped.
  Status scanEscape(char quote, std::string& out) {
    // The backslash itself, so that errors about the escape as a whole point at its start.
    const std::size_t start = pos_ - 1;
    if (pos_ == source_.size()) return fail(start, "escape sequence not terminated");
    const char c = source_[pos_];
    static constexpr std::string_view kSimple = "abfnrtv\\";
    // Paired with kSimple by index; the two must keep the same length and order.
    static constexpr std::string_view kSimpleValue = "\a\b\f\n\r\t\v\\";
    if (const std::size_t i = kSimple.find(c); i != std::string_view::npos) {
      out += kSimpleValue[i];
      ++pos_;
      return {};
    }
    // Only the literal's own quote may be escaped, so \' is refused inside a double-quoted string.
    if (c == quote) {
      out += quote;
      ++pos_;
      return {};
    }
    int length = 0, base = 16;
    uint32_t max = utf8::kMaxRune;
    bool is_byte = true;
    // The first octal digit is left unread, as it is one of the three; the other forms step over
    // their letter first.
    if (c >= '0' && c <= '7') {
      length = 3, base = 8, max = 255;
    } else if (c == 'x') {
      length = 2, max = 255, ++pos_;
    } else if (c == 'u' || c == 'U') {
      length = c == 'u' ? 4 : 8, is_byte = false, ++pos_;
    } else {
      return fail(start, "unknown escape sequence");
    }
    uint32_t x = 0;
    for (int i = 0; i < length; ++i, ++pos_) {
      // The NUL stands for the end of the text and fails both digit tests, so a cut-off escape is
      // refused without reading past the source.
      const char d = pos_ < source_.size() ? source_[pos_] : '\0';
      if (base == 8 ? !(d >= '0' && d <= '7') : !isHex(d)) {
        return fail(pos_, "illegal character in escape sequence");
      }
      // Cannot overflow: the longest form has 8 hexadecimal digits, exactly 32 bits.
      x = x * base + hexValue(d);
    }
    if (x > max || (x >= 0xD800 && x < 0xE000)) {
      return fail(start, "escape sequence is invalid Unicode code point");
    }
    if (is_byte) {
      out += static_cast<char>(x);
    } else {
      utf8::AppendRune(out, x);
    }
    return {};
  }

  Status scanString() {
    const std::size_t start = pos_++;
    std::string value;
    for (;;) {
      if (pos_ == source_.size() || source_[pos_] == '\n') {
        return fail(start, "string literal not terminated");
      }
      // Going byte by byte is enough: the bytes of a multi-byte UTF-8 character are all 0x80 or
      // above and never look like a quote or backslash.
      const char c = source_[pos_++];
      if (c == '"') break;
      if (c == '\\') {
        TY_TRY(scanEscape('"', value));
      } else {
        value += c;
      }
    }
    push(TokenKind::kString, start, std::move(value));
    return {};
  }

  Status scanRawString() {
    const std::size_t start = pos_++;
    const std::size_t close = source_.find('`', pos_);
    if (close == std::string_view::npos) return fail(start, "raw string literal not terminated");
    std::string value(source_.substr(pos_, close - pos_));
    // Carriage returns leave the value only; the token's text keeps them as written.
    std::erase(value, '\r');
    pos_ = close + 1;
    push(TokenKind::kString, start, std::move(value));
    return {};
  }

  // Checks the form and drops the decoded character: the token carries only its text, with an
  // empty value.
  Status scanChar() {
    const std::size_t start = pos_++;
    int count = 0;
    std::string unused;
    for (;;) {
      if (pos_ == source_.size() || source_[pos_] == '\n') {
        return fail(start, "rune literal not terminated");
      }
      const utf8::Decoded d = utf8::DecodeRune(source_.substr(pos_));
      pos_ += d.width;
      // Tested before counting, so '' ends with a count of 0 and is refused below. An escaped
      // quote does not get here, because scanEscape consumes it.
      if (d.rune == '\'') break;
      ++count;
      if (d.rune == '\\') TY_TRY(scanEscape('\'', unused));
    }
    if (count != 1) return fail(start, "illegal rune literal");
    push(TokenKind::kChar, start);
    return {};
  }

  std::string_view source_;
  std::size_t pos_ = 0;
  // Set after a token that a line break ends the expression after.
  bool line_may_end_ = false;
  std::vector<Token> tokens_;
};

}  // namespace

Error syntaxError(std::string_view source, std::size_t offset, std::string_view message) {
  const std::string_view before = source.substr(0, offset);
  const std::size_t line = std::count(before.begin(), before.end(), '\n') + 1;
  const std::size_t line_start = before.rfind('\n');
  const std::size_t column =
      line_start == std::string_view::npos ? offset + 1 : offset - line_start;
  return Error::New(fmt::format("report expression: {}:{}: {}", line, column, message));
}

Result<std::vector<Token>> tokenize(std::string_view source) { return Lexer(source).Run(); }

}  // namespace tessaly::expression
