/*
 * Drives the sign-in page, its static files and the route table without a network: a request built
 * in memory is looked up in a Routes table, and the handler found writes into a recorder. The page
 * tests fill the table through LoginRoutes and read status, headers and body back. The last two
 * tests call Routes and PageTemplate directly.
 */
#include "quillstone/server/server.h"

#include <gtest/gtest.h>

#include <string>

namespace quillstone::server {
namespace {

namespace http = tessaly::web::http;

// Sets only the method, the still-encoded path and the headers. A path without a route marks the
// recorder with status 0 and runs no handler, so a missing route does not end in a null
// dereference.
http::Recorder get(const Routes& table, std::string path, http::Headers headers = {},
                   std::string method = "GET") {
  http::Request r;
  r.method = std::move(method);
  r.raw_path = std::move(path);
  r.headers = std::move(headers);
  http::Recorder w;
  const http::Handler* h = table.Find(r.method, r.raw_path);
  if (h == nullptr) {
    w.WriteHeader(0);
    return w;
  }
  h->ServeHTTP(w, r);
  return w;
}

// The probe captures the flag by value and ignores the request, so one table answers either as
// signed in or as signed out for its whole life.
struct loginTable {
  explicit loginTable(std::string hint, bool signed_in = false) {
    WorkspaceServices services{.LoginHint = std::move(hint)};
    auto app = std::make_shared<HandlerFunc>(
        [](http::ResponseWriter& w, http::Request&) { (void)w.Write("application"); });
    EXPECT_TRUE(services.LoginRoutes(table, app, [signed_in](const http::Request&) {
      return signed_in;
    }));
  }
  Routes table;
};

TEST(SignInPage, ShowsTheHintEscapedOrTheAdministratorLineWhenItIsEmpty) {
  // A given hint hides the administrator line, an empty one must leave no unexpanded "{{" tag, and
  // markup in a hint must not arrive unescaped.
  struct {
    std::string hint, shown, absent;
  } cases[] = {
      {"Use your QS password.", "<p class=\"login-hint\">Use your QS password.</p>",
       "administrator"},
      {"", "<p class=\"login-hint\">Use the account provided by your administrator.</p>", "{{"},
      {"<b>a & b</b>", "&lt;b&gt;a &amp; b&lt;/b&gt;", "<b>"},
  };
  for (const auto& c : cases) {
    loginTable login(c.hint);
    http::Recorder w = get(login.table, "/");
    EXPECT_EQ(w.status(), 200);
    EXPECT_NE(w.body().find(c.shown), std::string::npos) << c.hint;
    EXPECT_EQ(w.body().find(c.absent), std::string::npos) << c.hint;
    EXPECT_EQ(w.sent().Get("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(w.sent().Get("Cache-Control"), "no-store");
    EXPECT_EQ(w.sent().Get("Content-Security-Policy"),
              "default-src 'self'; frame-ancestors 'none'");
  }
}

TEST(SignInPage, ASignedInUserGetsTheApplication) {
  loginTable login("hint", true);
  EXPECT_EQ(get(login.table, "/").body(), "application");
  // The embedded files are served whoever asks.
  EXPECT_EQ(get(login.table, "/style.css").sent().Get("Content-Type"), "text/css; charset=utf-8");
  // The browser asks for the icon of every page it loads.
  const auto icon = get(login.table, "/favicon.ico");
  EXPECT_EQ(icon.sent().Get("Content-Type"), "image/x-icon");
  // The length is given because the text starts with a NUL byte; without it the string would be
  // empty.
  EXPECT_EQ(icon.body().substr(0, 4), std::string("\0\0\1\0", 4));
}

TEST(SignInPage, TheSplashIsAStaticFileWithByteRanges) {
  loginTable login("");
  const std::string png(*File("login-splash.png"));
  ASSERT_EQ(png.substr(1, 3), "PNG");
  const std::string size = std::to_string(png.size());
  // Range ends are inclusive, so "bytes=0-3" is four bytes, and "bytes=-4" counts from the end: of
  // 100 bytes it is "bytes 96-99/100". A start equal to the size is already past the last byte and
  // gives 416.
  struct {
    std::string range;
    int status;
    std::string body, content_range;
  } cases[] = {
      {"", 200, png, ""},
      {"bytes=0-3", 206, png.substr(0, 4), "bytes 0-3/" + size},
      {"bytes=4-", 206, png.substr(4), "bytes 4-" + std::to_string(png.size() - 1) + "/" + size},
      {"bytes=-4", 206, png.substr(png.size() - 4),
       "bytes " + std::to_string(png.size() - 4) + "-" + std::to_string(png.size() - 1) + "/" +
           size},
      {"bytes=" + size + "-", 416, "invalid range: failed to overlap\n", "bytes */" + size},
      {"bytes=0-1,4-5", 200, png, ""},  // several ranges: the whole file
      {"items=0-1", 200, png, ""},
  };
  for (const auto& c : cases) {
    http::Headers headers;
    if (!c.range.empty()) headers.Set("Range", c.range);
    http::Recorder w = get(login.table, "/login-splash.png", headers);
    EXPECT_EQ(w.status(), c.status) << c.range;
    EXPECT_EQ(w.body(), c.body) << c.range;
    EXPECT_EQ(w.sent().Get("Content-Range"), c.content_range) << c.range;
  }
}

TEST(Routes, MatchExactlyAndLetHeadFindGet) {
  Routes table;
  auto ok = std::make_shared<HandlerFunc>([](http::ResponseWriter&, http::Request&) {});
  table.Handle("GET", "/api/me", ok);
  table.Handle("POST", "/api/maintenance", ok);
  // "%6D" is an encoded "m", so that path would match "/api/me" if Find decoded it.
  struct {
    std::string method, path;
    bool found;
  } cases[] = {
      {"GET", "/api/me", true},         {"HEAD", "/api/me", true},
      {"POST", "/api/me", false},       {"GET", "//api/me", false},
      {"GET", "/api/me/", false},       {"GET", "/api/%6De", false},
      {"HEAD", "/api/maintenance", false}, {"POST", "/api/maintenance", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(table.Find(c.method, c.path) != nullptr, c.found) << c.method << " " << c.path;
  }
}

TEST(PageTemplate, RefusesBrokenTags) {
  for (const char* text : {"{{hint", "{{#hint}}open", "{{#a}}{{/b}}", "{{}}", "{{/a}}"}) {
    EXPECT_FALSE(PageTemplate::Parse(text)) << text;
  }
  // With a = "x" and no b, the inverted section adds "no b" and the value adds "x"; without a,
  // only the final period is left.
  auto nested = PageTemplate::Parse("{{#a}}[{{^b}}no b{{/b}}{{a}}]{{/a}}.");
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->Execute({{"a", "x"}}), "[no bx].");
  EXPECT_EQ(nested->Execute({}), ".");
}

}  // namespace
}  // namespace quillstone::server
