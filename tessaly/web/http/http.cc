/*
 * Implements the header fields, the parsing of a request's query and cookies, and a response
 * writer that collects in memory. Header names are compared through SameName, so lookups ignore
 * ASCII case. Query and Cookie work on the raw text at each call and keep nothing parsed, while
 * path values are there only after SetMatch has stored them. In the recorder, the first Write or
 * Flush fixes the status and the header through Start.
 */
#include "tessaly/web/http/http.h"

#include <algorithm>

#include "tessaly/base/hex.h"

namespace tessaly::web::http {
namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [](char x, char y) { return Lower(x) == Lower(y); });
}

std::string Headers::Get(std::string_view name) const {
  for (const auto& [key, value] : fields_) {
    if (SameName(key, name)) return value;
  }
  return {};
}

bool Headers::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(),
                     [&](const auto& field) { return SameName(field.first, name); });
}

std::vector<std::string> Headers::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const auto& [key, value] : fields_) {
    if (SameName(key, name)) values.push_back(value);
  }
  return values;
}

void Headers::Set(std::string_view name, std::string value) {
  // Deleting first also moves the field to the end of the order.
  Del(name);
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Add(std::string_view name, std::string value) {
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::Del(std::string_view name) {
  std::erase_if(fields_, [&](const auto& field) { return SameName(field.first, name); });
}

std::optional<std::string> Unescape(std::string_view text, bool plus_as_space) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // Both digits must lie inside the text: "%4" gives 0 + 2 >= 2 and fails, while "%41" passes
      // and yields 4 * 16 + 1 = 65, an "A".
      if (i + 2 >= text.size()) return std::nullopt;
      const int high = HexDigitValue(text[i + 1]);
      const int low = HexDigitValue(text[i + 2]);
      if (high < 0 || low < 0) return std::nullopt;
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string Request::Query(std::string_view name) const {
  std::string_view rest = raw_query;
  while (!rest.empty()) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    const std::size_t eq = pair.find('=');
    // Splitting comes before decoding, so an encoded separator stays in its value: "a=1%262&b=3"
    // gives "1&2" for a. A key that does not decode is skipped; a matching key whose value does
    // not decode ends the search with an empty result.
    const std::optional<std::string> key = Unescape(pair.substr(0, eq), true);
    if (!key || *key != name) continue;
    if (eq == std::string_view::npos) return {};
    return Unescape(pair.substr(eq + 1), true).value_or(std::string());
  }
  return {};
}

std::optional<std::string> Request::Cookie(std::string_view name) const {
  for (const std::string& line : headers.Values("Cookie")) {
    std::string_view rest = line;
    while (!rest.empty()) {
      const std::size_t semi = rest.find(';');
      const std::string_view pair = Trim(rest.substr(0, semi));
      rest = semi == std::string_view::npos ? std::string_view() : rest.substr(semi + 1);
      // Only the first "=" splits, so "a=b=c" has the value "b=c". Unlike header names, cookie
      // names must match in case.
      const std::size_t eq = pair.find('=');
      if (eq == std::string_view::npos || Trim(pair.substr(0, eq)) != name) continue;
      std::string_view value = Trim(pair.substr(eq + 1));
      // The size check keeps a lone quote from counting as both ends.
      if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
      }
      return std::string(value);
    }
  }
  return std::nullopt;
}

Result<std::string_view> Request::Body(std::size_t cap) const {
  if (body.size() > cap) return std::unexpected(Error(ErrBodyTooLarge));
  // A view into `body`, valid only while the request lives and its body is unchanged.
  return std::string_view(body);
}

std::string Request::PathValue(std::string_view name) const {
  const auto it = path_values_.find(name);
  return it == path_values_.end() ? std::string() : it->second;
}

void Request::SetMatch(std::string pattern,
                       std::map<std::string, std::string, std::less<>> values) {
  pattern_ = std::move(pattern);
  path_values_ = std::move(values);
}

void PlainError(ResponseWriter& w, int status, std::string_view text) {
  w.Header().Set("Content-Type", "text/plain; charset=utf-8");
  w.Header().Set("X-Content-Type-Options", "nosniff");
  w.WriteHeader(status);
  std::string body(text);
  body += '\n';
  (void)w.Write(body);
}

std::string TooLargeBody(std::size_t cap) {
  return "The request body is larger than the " + std::to_string(cap) + " bytes this route takes.";
}

void Recorder::Start() {
  if (started_) return;
  started_ = true;
  // The copy is taken once, so later changes to header_ no longer show in sent().
  sent_ = header_;
}

void Recorder::WriteHeader(int status) {
  // A flag of its own is needed because status_ starts at 200, which would not tell an explicit
  // 200 from no call.
  if (started_ || status_set_) return;
  status_set_ = true;
  status_ = status;
}

Status Recorder::Write(std::string_view bytes) {
  Start();
  body_.append(bytes);
  return {};
}

Status Recorder::Flush() {
  Start();
  return {};
}

}  // namespace tessaly::web::http
