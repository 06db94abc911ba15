/*
 * Serves the sign-in page and its static files, and holds the pieces needed for that: a table of
 * routes, a small template language and byte ranges. LoginRoutes ties them together: it reads the
 * embedded template, fills it in once and registers handlers in the caller's Routes. Requests then
 * reach those handlers through Routes::Find, and the static ones answer through ServeStatic.
 */
#include "quillstone/server/server.h"

#include <charconv>
#include <cstdint>
#include <utility>

#include "tessaly/base/html.h"

namespace quillstone::server {
namespace {

namespace http = tessaly::web::http;
using tessaly::Error;
using tessaly::Result;
using tessaly::Status;

// Sent with the sign-in page. It limits the page to resources of its own origin and also blocks
// inline scripts and styles, so the styling has to come from a file such as style.css. No other
// page may frame it.
constexpr std::string_view kPolicy = "default-src 'self'; frame-ancestors 'none'";

// The pair becomes one key such as "GET /style.css". An HTTP method contains no blank, so two
// different pairs cannot give the same key.
std::string routeKey(std::string_view method, std::string_view path) {
  std::string key;
  key.reserve(method.size() + 1 + path.size());
  key.append(method).append(" ").append(path);
  return key;
}

// A decimal count of bytes, all of `text`.
std::optional<std::uint64_t> count(std::string_view text) {
  std::uint64_t n = 0;
  if (text.empty()) return std::nullopt;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // from_chars accepts no sign or leading blank for an unsigned number and reports overflow as an
  // error. Comparing the end rejects trailing characters, as in "12x".
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return n;
}

// The first and last byte of a "bytes=first-last" range over `size` bytes;
// none for a header of another form or several ranges, `size` as first for
// one that lies past the end.
struct byteRange {
  // Both ends are inclusive, so a part is last - first + 1 bytes long.
  std::uint64_t first = 0, last = 0;
};
std::optional<byteRange> parseRange(std::string_view header, std::uint64_t size) {
  constexpr std::string_view kUnit = "bytes=";
  if (!header.starts_with(kUnit)) return std::nullopt;
  std::string_view spec = header.substr(kUnit.size());
  if (spec.find(',') != std::string_view::npos) return std::nullopt;
  const std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view from = spec.substr(0, dash), to = spec.substr(dash + 1);
  if (from.empty()) {  // the last `to` bytes
    const std::optional<std::uint64_t> n = count(to);
    if (!n) return std::nullopt;
    // No byte can be served for "-0" or from empty content. Leaving here also keeps size - 1 below
    // from wrapping around.
    if (*n == 0 || size == 0) return byteRange{size, size};
    // Over 100 bytes, "-30" gives 70 to 99, and "-500" gives the whole content, 0 to 99.
    return byteRange{*n >= size ? 0 : size - *n, size - 1};
  }
  const std::optional<std::uint64_t> first = count(from);
  if (!first) return std::nullopt;
  std::uint64_t last = size == 0 ? 0 : size - 1;
  if (!to.empty()) {
    const std::optional<std::uint64_t> end = count(to);
    // A range that runs backwards counts as malformed, so the caller ignores the header and sends
    // everything, in contrast to a range past the end.
    if (!end || *end < *first) return std::nullopt;
    // An end past the content is cut back: "90-500" over 100 bytes gives 90 to 99.
    last = std::min(*end, last);
  }
  if (*first >= size) return byteRange{size, size};
  return byteRange{*first, last};
}

}  // namespace

// Registering the same method and path again replaces the earlier handler. The table shares
// ownership of what it holds.
void Routes::Handle(std::string_view method, std::string_view path,
                    std::shared_ptr<const http::Handler> handler) {
  routes_[routeKey(method, path)] = std::move(handler);
}

// A HEAD request falls back to the GET handler unless a HEAD handler was registered for the path.
// The pointer still belongs to the table and is null when nothing matches; paths must match
// exactly.
const http::Handler* Routes::Find(std::string_view method, std::string_view path) const {
  auto found = routes_.find(routeKey(method, path));
  if (found == routes_.end() && method == "HEAD") found = routes_.find(routeKey("GET", path));
  return found == routes_.end() ? nullptr : found->second.get();
}

// Cuts the text into a tree of nodes. "{{x}}" is a value, "{{#x}}" and "{{^x}}" open a section for
// a filled or an empty value, and "{{/x}}" closes it. Blanks inside a tag are part of the name,
// and any malformed tag fails the whole parse.
Result<PageTemplate> PageTemplate::Parse(std::string_view text) {
  PageTemplate parsed;
  // The open sections, innermost last, each with the list it fills.
  std::vector<node*> open;
  auto target = [&]() -> std::vector<node>& {
    return open.empty() ? parsed.nodes_ : open.back()->children;
  };
  while (!text.empty()) {
    const std::size_t start = text.find("{{");
    if (start == std::string_view::npos) {
      target().push_back({node::Text, std::string(text), {}});
      break;
    }
    if (start > 0) target().push_back({node::Text, std::string(text.substr(0, start)), {}});
    const std::size_t end = text.find("}}", start + 2);
    if (end == std::string_view::npos) return std::unexpected(Error::New("template: unclosed tag"));
    std::string_view tag = text.substr(start + 2, end - start - 2);
    text.remove_prefix(end + 2);
    const char sigil = tag.empty() ? '\0' : tag.front();
    if (sigil == '#' || sigil == '^' || sigil == '/') tag.remove_prefix(1);
    if (tag.empty()) return std::unexpected(Error::New("template: empty name"));
    if (sigil == '/') {
      // Sections must close in reverse order of opening, so only the innermost name is accepted.
      if (open.empty() || open.back()->text != tag) {
        return std::unexpected(Error::New("template: section closed by another name"));
      }
      open.pop_back();
      continue;
    }
    const node::Kind kind = sigil == '#' ? node::Section : sigil == '^' ? node::Inverted : node::Value;
    target().push_back({kind, std::string(tag), {}});
    if (kind != node::Value) open.push_back(&target().back());
  }
  if (!open.empty()) return std::unexpected(Error::New("template: unclosed section"));
  return parsed;
}

// Sections do not repeat or open a new scope: the children are written at most once and see the
// same values as their parent.
void PageTemplate::execute(const std::vector<node>& nodes,
                           const std::map<std::string, std::string, std::less<>>& values,
                           std::string& out) {
  for (const node& n : nodes) {
    // A name without a value counts as empty, so it prints nothing, hides its section and shows
    // its inverted one.
    const auto value = [&]() -> std::string_view {
      auto found = values.find(n.text);
      return found == values.end() ? std::string_view() : std::string_view(found->second);
    };
    switch (n.kind) {
      case node::Text:
        out += n.text;
        break;
      case node::Value:
        // Values are escaped for HTML, while the template's own text is copied as it stands.
        tessaly::html::AppendEscaped(out, value());
        break;
      case node::Section:
        if (!value().empty()) execute(n.children, values, out);
        break;
      case node::Inverted:
        if (value().empty()) execute(n.children, values, out);
        break;
    }
  }
}

std::string PageTemplate::Execute(
    const std::map<std::string, std::string, std::less<>>& values) const {
  std::string out;
  execute(nodes_, values, out);
  return out;
}

std::optional<std::string_view> File(std::string_view name) {
  for (const tessaly::EmbeddedFile& file : Files()) {
    if (file.name == name) return file.bytes;
  }
  return std::nullopt;
}

void ServeStatic(http::ResponseWriter& w, const http::Request& r, std::string_view type,
                 std::string_view bytes) {
  w.Header().Set("Content-Type", std::string(type));
  w.Header().Set("Accept-Ranges", "bytes");
  const std::string range = r.headers.Get("Range");
  // No validator is compared here, so a range that depends on If-Range is answered with the whole
  // content, as is a range header that parseRange does not accept.
  if (!range.empty() && !r.headers.Has("If-Range")) {
    if (const std::optional<byteRange> part = parseRange(range, bytes.size())) {
      // A first byte equal to the size is parseRange's sign for a range that cannot be met. The
      // reply then tells the client the real size.
      if (part->first >= bytes.size()) {
        w.Header().Set("Content-Range", "bytes */" + std::to_string(bytes.size()));
        http::PlainError(w, 416, "invalid range: failed to overlap");
        return;
      }
      w.Header().Set("Content-Range", "bytes " + std::to_string(part->first) + "-" +
                                          std::to_string(part->last) + "/" +
                                          std::to_string(bytes.size()));
      w.WriteHeader(206);
      (void)w.Write(bytes.substr(part->first, part->last - part->first + 1));
      return;
    }
  }
  (void)w.Write(bytes);
}

// The steps that can fail come before the first Handle call, so on an error the table is left as
// it was.
Status WorkspaceServices::LoginRoutes(Routes& table, std::shared_ptr<const http::Handler> signed_in,
                                      SignedInTest is_signed_in) const {
  const std::optional<std::string_view> page = File("login.html");
  if (!page) return std::unexpected(Error::New("sign-in page: template missing"));
  TY_ASSIGN_OR_RETURN(PageTemplate parsed, PageTemplate::Parse(*page));
  // The page is filled in once, at registration, so a later change to LoginHint does not show. The
  // handler shares ownership of the text, which has to outlive this call.
  auto body = std::make_shared<const std::string>(parsed.Execute({{"hint", LoginHint}}));
  table.Handle("GET", "/",
               std::make_shared<HandlerFunc>([body, signed_in, is_signed_in](
                                                 http::ResponseWriter& w, http::Request& r) {
                 // Without a test function every visitor gets the sign-in page. If one is given,
                 // signed_in must not be null, as it is called without a check.
                 if (is_signed_in && is_signed_in(r)) {
                   signed_in->ServeHTTP(w, r);
                   return;
                 }
                 // The same address shows different pages before and after sign-in, so a browser
                 // must not keep this one.
                 w.Header().Set("Cache-Control", "no-store");
                 w.Header().Set("Content-Security-Policy", std::string(kPolicy));
                 w.Header().Set("Content-Type", "text/html; charset=utf-8");
                 (void)w.Write(*body);
               }));
  for (const auto& [name, type] :
       {std::pair{"style.css", "text/css; charset=utf-8"}, std::pair{"login-splash.png", "image/png"},
        std::pair{"favicon.ico", "image/x-icon"}}) {
    const std::string_view bytes = File(name).value_or("");
    // The handler copies only a pointer to the type and a view of the bytes, so the data behind
    // both must live as long as the route.
    table.Handle("GET", std::string("/") + name,
                 std::make_shared<HandlerFunc>(
                     [bytes, type](http::ResponseWriter& w, http::Request& r) {
                       ServeStatic(w, r, type, bytes);
                     }));
  }
  return {};
}

}  // namespace quillstone::server
