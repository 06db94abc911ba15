/*
 * Converts between header text and its parts in both directions: a media type is read into an
 * essence and a parameter map, and a name and value are written out as one header parameter. The
 * reader walks a string_view that small helpers shorten from the front, so what is left of the
 * view is the position in the input. Both directions share one token test, so a value written bare
 * can also be read back bare.
 */
#include "tessaly/web/mime.h"

#include <string_view>

namespace tessaly::web {
namespace {

// Bytes of 0x80 and above fall under the second bound, so a token is plain ASCII; the cast keeps
// them from comparing as negative where char is signed.
bool tokenChar(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u <= 0x20 || u >= 0x7F) return false;
  return std::string_view(R"(()<>@,;:\"/[]?=)").find(c) == std::string_view::npos;
}

bool controlByte(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u < 0x20 && c != '\t') || u == 0x7F;
}

bool isToken(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (!tokenChar(c)) return false;
  }
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

void skipBlanks(std::string_view& text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
}

// Takes the longest run of token characters off the front. The result is empty and `text`
// unchanged when the first character is none, so each caller tests for empty.
std::string_view token(std::string_view& text) {
  std::size_t n = 0;
  while (n < text.size() && tokenChar(text[n])) ++n;
  const std::string_view out = text.substr(0, n);
  text.remove_prefix(n);
  return out;
}

Error invalid() { return Error::New("web: invalid media type"); }

}  // namespace

Result<mediaType> parseMediaType(std::string_view text) {
  skipBlanks(text);
  const std::string_view type = token(text);
  if (type.empty() || text.empty() || text.front() != '/') return std::unexpected(invalid());
  text.remove_prefix(1);
  const std::string_view subtype = token(text);
  if (subtype.empty()) return std::unexpected(invalid());
  mediaType out{.essence = lower(type) + "/" + lower(subtype)};
  for (;;) {
    skipBlanks(text);
    if (text.empty()) return out;
    if (text.front() != ';') return std::unexpected(invalid());
    text.remove_prefix(1);
    skipBlanks(text);
    // A semicolon must be followed by a parameter: "text/plain;" is refused here for its empty
    // name.
    const std::string name = lower(token(text));
    if (name.empty() || text.empty() || text.front() != '=') return std::unexpected(invalid());
    text.remove_prefix(1);
    std::string value;
    // Only a quoted value may be empty: a="" is kept, a= is refused.
    if (!text.empty() && text.front() == '"') {
      text.remove_prefix(1);
      for (;;) {
        if (text.empty()) return std::unexpected(invalid());
        char c = text.front();
        text.remove_prefix(1);
        if (c == '"') break;
        if (c == '\\') {
          if (text.empty()) return std::unexpected(invalid());
          c = text.front();
          text.remove_prefix(1);
        }
        // A line break or other control byte would end the header the
        // type is sent in.
        if (controlByte(c)) return std::unexpected(invalid());
        value.push_back(c);
      }
    } else {
      value = token(text);
      if (value.empty()) return std::unexpected(invalid());
    }
    // Names are lower case by now, so "A=1; a=2" counts as repeated.
    if (!out.params.emplace(name, std::move(value)).second) return std::unexpected(invalid());
  }
}

std::string mimeParameter(std::string_view name, std::string_view value) {
  std::string out(name);
  if (isToken(value)) return out.append("=").append(value);
  bool ascii = true;
  for (const char c : value) {
    // A control byte other than tab also sends the whole value to the percent form, so a line
    // break is written %0D or %0A, not raw.
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x7F || (u < 0x20 && c != '\t')) ascii = false;
  }
  if (ascii) {
    out.append("=\"");
    for (const char c : value) {
      if (c == '"' || c == '\\') out.push_back('\\');
      out.push_back(c);
    }
    return out.append("\"");
  }
  constexpr std::string_view kHex = "0123456789ABCDEF";
  out.append("*=utf-8''");
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    // The attribute-char set of RFC 2231: a token character but "*", "'"
    // and "%".
    if (tokenChar(c) && c != '*' && c != '\'' && c != '%') {
      out.push_back(c);
    } else {
      // The bytes C3 A9 come out as %C3%A9, high nibble first; a space, being no token character,
      // becomes %20.
      out.push_back('%');
      out.push_back(kHex[u >> 4]);
      out.push_back(kHex[u & 0xF]);
    }
  }
  return out;
}

}  // namespace tessaly::web
