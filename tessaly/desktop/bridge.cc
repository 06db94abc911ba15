#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "tessaly/base/json.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/desktop/internal.h"

namespace tessaly::desktop {
namespace {

// Printed documents run no script, load nothing from any server, and may
// use only inline styles and images given as data URLs.
constexpr std::string_view kPrintPolicy =
    R"(<meta http-equiv="Content-Security-Policy" content="default-src 'none'; img-src data:; )"
    R"(style-src 'unsafe-inline'; script-src 'none'; base-uri 'none'; form-action 'none'">)";

std::string lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

bool equalFold(std::string_view a, std::string_view b) { return lowered(a) == lowered(b); }

std::string effectivePort(const parsedURL& url) {
  if (!url.port.empty()) return url.port;
  return url.scheme == "https" ? "443" : "80";
}

std::string pathOrRoot(const parsedURL& url) { return url.raw_path.empty() ? "/" : url.raw_path; }

// The page-world side of sending a message: an event on the top document
// that the host's own script world forwards.
std::string sendFunction() {
  return fmt::format(
      "(text) => document.dispatchEvent(new CustomEvent('{}', {{detail: String(text)}}))",
      kMessageEvent);
}

}  // namespace

// ---- The close watch.

std::pair<std::uint64_t, bool> closeWatch::start() {
  const std::uint64_t id = sequence_.fetch_add(1) + 1;
  std::uint64_t none = 0;
  return {id, pending_.compare_exchange_strong(none, id)};
}

bool closeWatch::finish(std::uint64_t id) { return pending_.compare_exchange_strong(id, 0); }

void closeWatch::acknowledge(std::string_view message) {
  if (!message.starts_with(kCloseDonePrefix)) return;
  const std::string_view digits = message.substr(kCloseDonePrefix.size());
  std::uint64_t id = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
  if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size() || id == 0) {
    return;
  }
  finish(id);
}

// ---- Printing.

Result<PrintRequest> ParsePrintRequest(std::string_view message) {
  if (!message.starts_with(kPrintPrefix) || message.size() > PrintLimit) {
    return std::unexpected(Error::New("invalid print request"));
  }
  TY_ASSIGN_OR_RETURN(const nlohmann::json tree, json::Parse(message.substr(kPrintPrefix.size())));
  if (!tree.is_object()) return std::unexpected(json::WrongType("PrintRequest", "an object", tree));
  PrintRequest request;
  TY_TRY(json::ReadMember(tree, "html", request.html));
  TY_TRY(json::ReadMember(tree, "landscape", request.landscape));

  const std::string lower = lowered(request.html);
  if (blank(lower) || lower.find("<html") == std::string::npos) {
    return std::unexpected(Error::New("empty print document"));
  }
  constexpr std::string_view kHead = "<head>";
  if (const std::size_t head = lower.find(kHead); head != std::string::npos) {
    request.html.insert(head + kHead.size(), kPrintPolicy);
  } else {
    request.html.insert(0, kPrintPolicy);
  }
  return request;
}

// ---- Trust.

bool SameOrigin(std::string_view a, std::string_view b) {
  const std::optional<parsedURL> x = usableOrigin(a);
  const std::optional<parsedURL> y = usableOrigin(b);
  return x && y && x->scheme == y->scheme && equalFold(x->host, y->host) &&
         effectivePort(*x) == effectivePort(*y);
}

bool TrustedMessageSource(std::string_view platform, std::string_view app_url,
                          std::string_view sender_url, std::string_view top_url, bool main_frame) {
  if (platform == "linux") {
    if (!main_frame) return false;
  } else if (platform != "windows") {
    return false;
  }
  if (!SameOrigin(app_url, sender_url) || !SameOrigin(app_url, top_url)) return false;
  const std::optional<parsedURL> sender = parseURL(sender_url);
  const std::optional<parsedURL> top = parseURL(top_url);
  return sender && top && pathOrRoot(*sender) == pathOrRoot(*top) &&
         sender->raw_query == top->raw_query;
}

// ---- Scripts run in the page.

std::string installScript() {
  return fmt::format(R"((() => {{
  const send = {};
  const host = window.tessalyHost || (window.tessalyHost = {{}});
  host.exitUnavailable = () => send('{}');
  host.exit = () => send('{}');
  host.print = (request) => send('{}' + JSON.stringify(request));
}})();)",
                     sendFunction(), kCloseUnavailable, kCloseApproved, kPrintPrefix);
}

std::string WatchedCloseScript(std::uint64_t id) {
  return fmt::format(R"((() => {{
  const send = {};
  const done = () => send('{}{}');
  let watching = true;
  const observer = new MutationObserver(() => {{
    if (watching && document.querySelector('dialog[open]')) {{
      stop();
      done();
    }}
  }});
  const stop = () => {{
    watching = false;
    observer.disconnect();
  }};
  if (document.body) {{
    observer.observe(document.body, {{childList: true, subtree: true, attributes: true, attributeFilter: ['open']}});
  }}
  queueMicrotask(() => {{
    const host = window.tessalyHost || {{}};
    let result;
    try {{
      result = typeof window.tessalyRequestClose === 'function' ? window.tessalyRequestClose() : host.exit();
    }} catch (error) {{
      result = Promise.reject(error);
    }}
    Promise.resolve(result).then(
      () => {{
        stop();
        done();
      }},
      () => {{
        stop();
        if (typeof host.exitUnavailable === 'function') host.exitUnavailable();
      }});
  }});
}})();)",
                     sendFunction(), kCloseDonePrefix, id);
}

}  // namespace tessaly::desktop
