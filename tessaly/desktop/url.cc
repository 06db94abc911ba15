/*
 * Splits a URL into the parts the bridge compares, without decoding escapes or filling in a
 * default port. parseURL cuts from the outside in: fragment, scheme, query, then authority and
 * path, and the order matters because each cut hides characters that would mislead the next.
 * usableOrigin narrows the result to what a window may be opened on. The parts are copies, so they
 * outlive the text passed in.
 */
#include <algorithm>
#include <cctype>

#include "tessaly/desktop/internal.h"

namespace tessaly::desktop {
namespace {

// The cast matters: a negative char is not a valid argument for the character functions.
bool isHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Every "%" is followed by two hexadecimal digits.
bool validEscapes(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    // An escape cut short by the end fails too: in "%4" the second digit would be at index 2 of a
    // text of size 2.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return false;
    i += 2;
  }
  return true;
}

// Letters, digits, the unreserved and sub-delimiter marks, and what a
// bracketed address and an escape need.
bool hostChar(char c) {
  if (std::isalnum(static_cast<unsigned char>(c)) != 0) return true;
  return std::string_view("-._~!$&'()*+,;=:[]%<>\"").find(c) != std::string_view::npos;
}

// True for an empty text, so "host:" passes and has the same empty port as "host".
bool allDigits(std::string_view text) {
  return std::all_of(text.begin(), text.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; });
}

// The scheme before the first ":" when the text starts with one; empty
// when it has none.
std::optional<std::string> schemeOf(std::string_view text, std::size_t& end) {
  end = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (std::isalpha(static_cast<unsigned char>(c)) != 0) continue;
    // These may continue a scheme but not begin one, so a text that starts with a digit has no
    // scheme.
    if ((std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.') &&
        i > 0) {
      continue;
    }
    if (c == ':') {
      // Unlike a text without a scheme, which gives an empty string, ":80" makes the whole parse
      // fail.
      if (i == 0) return std::nullopt;  // a scheme cannot be empty
      std::string scheme(text.substr(0, i));
      std::transform(scheme.begin(), scheme.end(), scheme.begin(),
                     [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
      // Points past the colon: "HTTP:" gives "http" and 5. Without a scheme it stays 0 and nothing
      // is cut off.
      end = i + 1;
      return scheme;
    }
    break;
  }
  return std::string{};
}

// Splits "host[:port]" or "[v6][:port]".
bool parseHostPort(std::string_view authority, parsedURL& out) {
  if (!std::all_of(authority.begin(), authority.end(), hostChar) || !validEscapes(authority)) {
    return false;
  }
  std::string_view port;
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return false;
    // "[a:b]:80" gives host "a:b" and port "80"; anything but a colon after the bracket is
    // refused.
    out.host = std::string(authority.substr(1, close - 1));
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else {
    const std::size_t colon = authority.rfind(':');
    if (colon != std::string_view::npos) {
      port = authority.substr(colon + 1);
      authority = authority.substr(0, colon);
    }
    // Brackets are allowed by hostChar but make sense just around a whole host, so a stray one
    // fails here.
    if (authority.find_first_of("[]") != std::string_view::npos) return false;
    out.host = std::string(authority);
  }
  if (!allDigits(port)) return false;
  out.port = std::string(port);
  return true;
}

}  // namespace

std::optional<parsedURL> parseURL(std::string_view text) {
  if (std::any_of(text.begin(), text.end(),
                  [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; })) {
    return std::nullopt;
  }
  text = text.substr(0, text.find('#'));
  parsedURL out;
  std::size_t scheme_end = 0;
  std::optional<std::string> scheme = schemeOf(text, scheme_end);
  if (!scheme) return std::nullopt;
  out.scheme = std::move(*scheme);
  std::string_view rest = text.substr(scheme_end);

  // Cut before the authority, so that in "//h?x=/y" the slash of the query does not end the host.
  if (const std::size_t question = rest.find('?'); question != std::string_view::npos) {
    out.raw_query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
    // The last "@" ends the user information, which is dropped except for the flag.
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
      out.has_user = true;
      authority = authority.substr(at + 1);
    }
    if (!parseHostPort(authority, out)) return std::nullopt;
  }
  if (!validEscapes(rest) || !validEscapes(out.raw_query)) return std::nullopt;
  out.raw_path = std::string(rest);
  return out;
}

std::optional<parsedURL> usableOrigin(std::string_view text) {
  std::optional<parsedURL> url = parseURL(text);
  // "localhost:8080" fails here: it parses as scheme "localhost" with path "8080" and no host.
  if (!url || (url->scheme != "http" && url->scheme != "https") || url->host.empty() ||
      url->has_user) {
    return std::nullopt;
  }
  return url;
}

}  // namespace tessaly::desktop
