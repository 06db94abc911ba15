// Router: the route table of method-and-path patterns.
//
// A pattern is a method, one blank and a path: "POST /api/entry/{draft}".
// Each path segment is a literal or a `{name}` wildcard that matches one
// non-empty segment (its value percent-decoded). A path that ends in "/"
// is a subtree and matches everything below it; "/{$}" at the end matches
// the path ending there with its slash and nothing below ("GET /{$}" is the
// root alone). When several patterns match, the more specific one wins (the
// one that matches a strict subset of the other's paths); two patterns of
// one method that could match the same path without either being more
// specific are refused when the second is registered.
//
// A GET pattern also answers HEAD. A path that no pattern matches answers
// a plain-text 404; one that patterns of other methods match answers 405
// with an "Allow" header. A request path with an empty segment (other than
// the final slash) or a "." or ".." segment matches nothing.
//
// Registration happens before serving; after that the router is read only
// and serves any number of threads.
#ifndef TESSALY_WEB_HTTP_ROUTER_H_
#define TESSALY_WEB_HTTP_ROUTER_H_

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/web/http/http.h"

namespace tessaly::web::http {

// A pattern that cannot be parsed, or that conflicts with one registered.
inline constexpr ErrorKind ErrPattern{"http: invalid route pattern"};

class Router : public Handler {
 public:
  Status Handle(std::string_view pattern, std::shared_ptr<const Handler> handler);

  // Serves the request with the matching handler, after setting the
  // request's pattern and path values; or answers 404 or 405.
  void ServeHTTP(ResponseWriter& w, Request& r) const override;

 private:
  struct segment {
    enum Kind { Literal, Wildcard, Rest } kind;
    // The literal text (decoded), or the wildcard's name.
    std::string text;
  };
  struct route {
    std::string pattern;
    std::string method;
    std::vector<segment> segments;
    std::shared_ptr<const Handler> handler;
  };
  enum class relation { Equivalent, MoreSpecific, MoreGeneral, Disjoint, Overlap };

  static Result<route> parse(std::string_view pattern);
  static relation compare(const route& a, const route& b);
  static bool match(const route& r, const std::vector<std::string>& path,
                    std::map<std::string, std::string, std::less<>>* values);

  std::vector<route> routes_;
};

}  // namespace tessaly::web::http

#endif  // TESSALY_WEB_HTTP_ROUTER_H_
