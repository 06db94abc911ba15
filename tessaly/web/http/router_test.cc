/*
 * Sends requests through a table of routes and reads the outcome from a Recorder. The Echo handler
 * writes back the matched pattern and its path values, so the body shows which route won. The
 * second test registers further patterns on the same table to see which are refused.
 */
#include "tessaly/web/http/router.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tessaly::web::http {
namespace {

// Answers with the pattern it was registered under and the path values.
class Echo : public Handler {
 public:
  void ServeHTTP(ResponseWriter& w, Request& r) const override {
    std::string body = r.Pattern();
    // A wildcard with a name outside this list does not show in the body, so a new name in Table
    // has to be added here too.
    for (const char* name : {"draft", "entity", "field", "rest"}) {
      if (!r.PathValue(name).empty()) body += " " + std::string(name) + "=" + r.PathValue(name);
    }
    (void)w.Write(body);
  }
};

Router Table() {
  Router router;
  // The subtree /assets/ comes before the file below it, and {entity} before ORDER, so a router
  // that simply took the first match would fail the cases below.
  for (const char* pattern :
       {"GET /{$}", "GET /assets/", "GET /assets/window/0.mjs", "POST /api/entry/{draft}",
        "POST /api/entry/{draft}/begin", "GET /api/entry/{draft}", "GET /api/help/{entity}/{field}",
        "GET /api/help/ORDER/{field}", "POST /api/signout", "GET /guide/", "DELETE /api/x/{$}"}) {
    EXPECT_TRUE(router.Handle(pattern, std::make_shared<Echo>())) << pattern;
  }
  return router;
}

TEST(RouterTest, ServesTheMostSpecificPattern) {
  const Router router = Table();
  // For PUT /api/entry/d1 both the GET and the POST route match the path; GET brings HEAD along,
  // and sorting gives "GET, HEAD, POST". /api/signout/ is a 404 because its trailing slash adds a
  // third, empty segment, and /api/entry/ because a wildcard takes no empty one.
  struct Case {
    std::string method, path;
    int status;
    std::string body;  // the matched pattern and values, or the error text
    std::string allow = "";
  } cases[] = {
      {"GET", "/", 200, "GET /{$}"},
      {"HEAD", "/", 200, "GET /{$}"},  // the transport drops the body
      {"GET", "/index.html", 404, "404 page not found\n"},
      {"GET", "/assets/", 200, "GET /assets/"},
      {"GET", "/assets/icons/save.png", 200, "GET /assets/"},
      {"GET", "/assets", 404, "404 page not found\n"},
      {"GET", "/assets/window/0.mjs", 200, "GET /assets/window/0.mjs"},
      {"GET", "/assets/window/1.mjs", 200, "GET /assets/"},
      {"POST", "/api/entry/d1", 200, "POST /api/entry/{draft} draft=d1"},
      {"POST", "/api/entry/a%2Fb%20c", 200, "POST /api/entry/{draft} draft=a/b c"},
      {"POST", "/api/entry/d1/begin", 200, "POST /api/entry/{draft}/begin draft=d1"},
      {"GET", "/api/entry/d1", 200, "GET /api/entry/{draft} draft=d1"},
      {"PUT", "/api/entry/d1", 405, "Method Not Allowed\n", "GET, HEAD, POST"},
      {"GET", "/api/signout", 405, "Method Not Allowed\n", "POST"},
      {"POST", "/api/signout/", 404, "404 page not found\n"},
      {"POST", "/api/entry/", 404, "404 page not found\n"},
      {"GET", "/api/help/ORDER/SEQ", 200, "GET /api/help/ORDER/{field} field=SEQ"},
      {"GET", "/api/help/PART/SEQ", 200, "GET /api/help/{entity}/{field} entity=PART field=SEQ"},
      {"GET", "/api/help/ORDER", 404, "404 page not found\n"},
      {"DELETE", "/api/x/", 200, "DELETE /api/x/{$}"},
      {"DELETE", "/api/x/y", 404, "404 page not found\n"},
      // Unclean and undecodable paths match nothing, not even a subtree.
      {"GET", "/assets//app.mjs", 404, "404 page not found\n"},
      {"GET", "/assets/./app.mjs", 404, "404 page not found\n"},
      {"GET", "/assets/../guide/", 404, "404 page not found\n"},
      {"GET", "/assets/%2e%2e/x", 404, "404 page not found\n"},
      {"GET", "/assets/%zz", 404, "404 page not found\n"},
      {"GET", "//", 404, "404 page not found\n"},
  };
  for (const Case& c : cases) {
    // Serving changes both the request and the recorder, so they are made anew for each case.
    Request r;
    r.method = c.method;
    r.raw_path = c.path;
    Recorder w;
    router.ServeHTTP(w, r);
    EXPECT_EQ(w.status(), c.status) << c.method << " " << c.path;
    EXPECT_EQ(w.body(), c.body) << c.method << " " << c.path;
    // Cases that leave allow empty also check that a 200 or a 404 names no methods.
    EXPECT_EQ(w.sent().Get("Allow"), c.allow) << c.method << " " << c.path;
    if (c.status >= 400) {
      EXPECT_EQ(w.sent().Get("Content-Type"), "text/plain; charset=utf-8");
    }
  }
}

TEST(RouterTest, RefusesConflictsAndBadPatterns) {
  Router router = Table();
  for (const char* pattern : {
           "POST /api/entry/{other}",     // the same paths under another name
           "GET /api/help/{entity}/SEQ",  // overlaps GET /api/help/ORDER/{field}
           "GET /assets/",                // a repeat
           "GET /{$}",
           "GET",           // no path
           "get /x",        // not a method
           "GET x",         // not absolute
           "GET /a//b",     // empty segment
           "GET /{$}/x",    // {$} not last
           "GET /a{b}",     // wildcard inside a segment
           "GET /{a}/{a}",  // repeated name
       }) {
    // The handler is a real one, so a refusal can come only from the pattern. Refused patterns are
    // not stored, and the next loop therefore starts from the routes of Table alone.
    EXPECT_FALSE(router.Handle(pattern, std::make_shared<Echo>())) << pattern;
  }
  // Disjoint or strictly ordered patterns are fine, also across methods.
  for (const char* pattern : {"POST /api/help/{entity}/SEQ", "GET /api/help/ORDER/SEQ",
                              "GET /api/entry/{draft}/{$}", "GET /guide/x/"}) {
    // The POST pattern has no POST route to clash with, ORDER/SEQ is narrower than both help
    // routes, {draft}/{$} has one segment more than {draft}, and /guide/x/ lies within /guide/.
    // Accepted patterns stay in the table, so later ones are compared with them as well.
    EXPECT_TRUE(router.Handle(pattern, std::make_shared<Echo>())) << pattern;
  }
}

}  // namespace
}  // namespace tessaly::web::http
