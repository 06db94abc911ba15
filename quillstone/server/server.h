// The product's own sign-in page: the page at "/" for anyone not signed in,
// its style sheet and splash picture, and the small exact route table the
// product host keeps its routes in.
//
// Everything here is built before serving and read only afterwards, so any
// number of request threads may use it at once.
#ifndef QUILLSTONE_SERVER_SERVER_H_
#define QUILLSTONE_SERVER_SERVER_H_

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/embed.h"
#include "tessaly/base/error.h"
#include "tessaly/web/http/http.h"

namespace quillstone::server {

// Routes matched by exact method and exact, still-encoded path: no
// wildcards, no subtrees, no cleaning, so that "//api/me" or an encoded
// letter names no route. A GET route also answers HEAD, as the framework's
// router does.
class Routes {
 public:
  // A later registration of the same method and path replaces the earlier.
  void Handle(std::string_view method, std::string_view path,
              std::shared_ptr<const tessaly::web::http::Handler> handler);
  // The handler of the request's method and path; null when none.
  const tessaly::web::http::Handler* Find(std::string_view method, std::string_view path) const;

 private:
  // "METHOD path" to its handler.
  std::map<std::string, std::shared_ptr<const tessaly::web::http::Handler>, std::less<>> routes_;
};

// A handler made of a function.
class HandlerFunc : public tessaly::web::http::Handler {
 public:
  using Func = std::function<void(tessaly::web::http::ResponseWriter&, tessaly::web::http::Request&)>;
  explicit HandlerFunc(Func f) : f_(std::move(f)) {}
  void ServeHTTP(tessaly::web::http::ResponseWriter& w,
                 tessaly::web::http::Request& r) const override {
    f_(w, r);
  }

 private:
  Func f_;
};

// A page template: text with "{{name}}" (the value, HTML-escaped),
// "{{#name}}...{{/name}}" (shown when the value is not empty) and
// "{{^name}}...{{/name}}" (shown when it is). Parsed once, executed for
// every page.
class PageTemplate {
 public:
  // Refuses an unclosed tag or section, a section closed by another name
  // and an empty name.
  static tessaly::Result<PageTemplate> Parse(std::string_view text);

  // The page for `values`; a name without a value counts as empty.
  std::string Execute(const std::map<std::string, std::string, std::less<>>& values) const;

 private:
  struct node {
    enum Kind { Text, Value, Section, Inverted } kind = Text;
    std::string text;  // the literal text, or the value's name
    std::vector<node> children;
  };
  static void execute(const std::vector<node>& nodes,
                      const std::map<std::string, std::string, std::less<>>& values,
                      std::string& out);

  std::vector<node> nodes_;
};

// Whether the request comes from a signed-in user (the product host's
// session probe).
using SignedInTest = std::function<bool(const tessaly::web::http::Request&)>;

// The sign-in services of a workspace.
struct WorkspaceServices {
  // The line under the page's heading; empty: a line that sends the user to
  // the administrator.
  std::string LoginHint{};

  // Registers GET "/", "/style.css" and "/login-splash.png" on `table`: a
  // signed-in user's "/" goes to `signed_in`, everyone else gets the
  // sign-in page.
  tessaly::Status LoginRoutes(Routes& table,
                              std::shared_ptr<const tessaly::web::http::Handler> signed_in,
                              SignedInTest is_signed_in) const;
};

// The embedded files of the sign-in page: "login.html", "login.mjs",
// "login-splash.png" and "style.css" (generated).
std::span<const tessaly::EmbeddedFile> Files();

// The embedded file `name`; none when there is no such file.
std::optional<std::string_view> File(std::string_view name);

// Answers `bytes` as a static file of content type `type`: one byte range
// of a "Range" request answers 206 (416 when it lies past the end); any
// other range request gets the whole file.
void ServeStatic(tessaly::web::http::ResponseWriter& w, const tessaly::web::http::Request& r,
                 std::string_view type, std::string_view bytes);

}  // namespace quillstone::server

#endif  // QUILLSTONE_SERVER_SERVER_H_
