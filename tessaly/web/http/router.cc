/*
 * Keeps a list of parsed patterns and chooses one of them for a request. Handle parses a pattern
 * and compares it with the stored ones of its method, refusing it if it matches the same paths or
 * merely overlaps. ServeHTTP relies on that: two patterns of one method that both match a path are
 * strictly ordered, so a single pass finds the winner whatever the order of registration. Patterns
 * and request paths are both split at slashes first and decoded afterwards, so match compares
 * decoded segments on both sides.
 */
#include "tessaly/web/http/router.h"

#include <algorithm>
#include <map>
#include <set>

#include "tessaly/base/quote.h"

namespace tessaly::web::http {
namespace {

// ServeHTTP compares methods exactly, so a lower-case one is refused here instead of becoming a
// route that a GET request never reaches.
bool ValidMethod(std::string_view method) {
  return !method.empty() &&
         std::all_of(method.begin(), method.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
}

// The decoded segments of a request path, or none for a path that matches
// nothing: not absolute, undecodable, or unclean. A trailing slash gives a
// last, empty segment.
std::optional<std::vector<std::string>> PathSegments(std::string_view raw) {
  if (raw.empty() || raw.front() != '/') return std::nullopt;
  std::vector<std::string> segments;
  std::string_view rest = raw.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    // Splitting comes before decoding, so an escaped slash stays inside its segment: the last
    // piece of /api/entry/a%2Fb%20c becomes "a/b c". Without a further slash, substr takes all
    // that is left.
    std::optional<std::string> segment = Unescape(rest.substr(0, slash), false);
    if (!segment) return std::nullopt;
    const bool last = slash == std::string_view::npos;
    // The test looks at decoded text, so %2e%2e is refused like "..". An empty segment passes only
    // at the end: "/" gives one empty segment, "//" gives none at all.
    if ((segment->empty() && !last) || *segment == "." || *segment == "..") return std::nullopt;
    segments.push_back(std::move(*segment));
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  return segments;
}

}  // namespace

// A final slash becomes a Rest segment and {$} an empty Literal. So "GET /assets/" yields the
// Literal assets and a Rest, while "GET /{$}" yields a single empty Literal.
Result<Router::route> Router::parse(std::string_view pattern) {
  const auto invalid = [&](std::string_view why) {
    return std::unexpected(Errorf("{}: {}: {}", ErrPattern, Quote(pattern), why));
  };
  const std::size_t blank = pattern.find(' ');
  if (blank == std::string_view::npos) return invalid("want a method and a path");
  route r;
  r.pattern = std::string(pattern);
  r.method = std::string(pattern.substr(0, blank));
  if (!ValidMethod(r.method)) return invalid("bad method");
  const std::string_view path = pattern.substr(blank + 1);
  if (path.empty() || path.front() != '/') return invalid("path must begin with /");
  std::set<std::string, std::less<>> names;
  std::string_view rest = path.substr(1);
  while (true) {
    const std::size_t slash = rest.find('/');
    const std::string_view text = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    if (text.empty()) {
      if (!last) return invalid("empty segment");
      // Only the last piece can become a Rest, which lets match and compare stop as soon as they
      // meet one.
      r.segments.push_back({segment::Rest, {}});
      break;
    }
    // This must come before the wildcard branch, which would refuse {$} for the $ in its name. The
    // empty Literal equals the empty last segment that PathSegments gives for a trailing slash.
    if (text == "{$}") {
      if (!last) return invalid("{$} must end the path");
      r.segments.push_back({segment::Literal, {}});
      break;
    }
    if (text.front() == '{') {
      if (text.size() < 3 || text.back() != '}') return invalid("bad wildcard");
      const std::string name(text.substr(1, text.size() - 2));
      if (name.find_first_of("{}$/") != std::string::npos) return invalid("bad wildcard");
      // Values are stored by name, so with /{a}/{a} the second would overwrite the first.
      if (!names.insert(name).second) return invalid("repeated wildcard " + name);
      r.segments.push_back({segment::Wildcard, name});
    } else {
      if (text.find_first_of("{}") != std::string_view::npos) {
        return invalid("a wildcard must be a whole segment");
      }
      // Braces were checked before decoding, so a literal brace can still be written as %7B. Dot
      // segments are refused because no request path that PathSegments accepts could equal them.
      std::optional<std::string> literal = Unescape(text, false);
      if (!literal || *literal == "." || *literal == "..") return invalid("bad segment");
      r.segments.push_back({segment::Literal, std::move(*literal)});
    }
    if (last) break;
    rest = rest.substr(slash + 1);
  }
  return r;
}

// How the set of paths `a` matches relates to the set `b` matches.
Router::relation Router::compare(const route& a, const route& b) {
  relation state = relation::Equivalent;
  const auto combine = [&](relation step) {
    if (state == relation::Equivalent) {
      state = step;
    } else if (step != relation::Equivalent && step != state) {
      // Overlap stays once reached, but the walk goes on, since a later pair of differing literals
      // still makes the two Disjoint.
      state = relation::Overlap;
    }
  };
  for (std::size_t i = 0;; ++i) {
    const bool a_done = i == a.segments.size();
    const bool b_done = i == b.segments.size();
    if (a_done && b_done) return state;
    const bool a_rest = !a_done && a.segments[i].kind == segment::Rest;
    const bool b_rest = !b_done && b.segments[i].kind == segment::Rest;
    if (a_rest && b_rest) return state;
    // A subtree needs at least one more segment; a path that has ended has
    // none, so the two share nothing.
    if (a_rest) {
      if (b_done) return relation::Disjoint;
      combine(relation::MoreGeneral);
      return state;
    }
    if (b_rest) {
      if (a_done) return relation::Disjoint;
      combine(relation::MoreSpecific);
      return state;
    }
    // Neither side is a subtree here, so patterns of different lengths share no path.
    if (a_done || b_done) return relation::Disjoint;
    const segment& x = a.segments[i];
    const segment& y = b.segments[i];
    if (x.kind == segment::Literal && y.kind == segment::Literal) {
      if (x.text != y.text) return relation::Disjoint;
    } else if (x.kind == segment::Literal) {
      // A wildcard takes no empty segment, so {$} and a wildcard part.
      if (x.text.empty()) return relation::Disjoint;
      combine(relation::MoreSpecific);
    } else if (y.kind == segment::Literal) {
      if (y.text.empty()) return relation::Disjoint;
      combine(relation::MoreGeneral);
    }
  }
}

// Values may be left partly filled when a later segment fails, so ServeHTTP passes null while
// searching and fills the map for the winner alone.
bool Router::match(const route& r, const std::vector<std::string>& path,
                   std::map<std::string, std::string, std::less<>>* values) {
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    const segment& s = r.segments[i];
    // For the pattern /assets/ the Rest is at index 1: the path /assets has one segment and fails,
    // while /assets/ has a second, empty one and matches.
    if (s.kind == segment::Rest) return i < path.size();
    if (i == path.size()) return false;
    if (s.kind == segment::Literal) {
      if (path[i] != s.text) return false;
    } else {
      if (path[i].empty()) return false;
      if (values != nullptr) (*values)[s.text] = path[i];
    }
  }
  return path.size() == r.segments.size();
}

Status Router::Handle(std::string_view pattern, std::shared_ptr<const Handler> handler) {
  TY_ASSIGN_OR_RETURN(route r, parse(pattern));
  // Nothing is stored until all comparisons have passed, so a refused pattern leaves the table as
  // it was. The handler must not be null, as ServeHTTP calls through it.
  for (const route& other : routes_) {
    if (other.method != r.method) continue;
    const relation rel = compare(r, other);
    if (rel == relation::Equivalent || rel == relation::Overlap) {
      return std::unexpected(
          Errorf("{}: {} conflicts with {}", ErrPattern, Quote(pattern), Quote(other.pattern)));
    }
  }
  r.handler = std::move(handler);
  routes_.push_back(std::move(r));
  return {};
}

void Router::ServeHTTP(ResponseWriter& w, Request& r) const {
  const std::optional<std::vector<std::string>> path = PathSegments(r.raw_path);
  if (!path) {
    PlainError(w, 404, "404 page not found");
    return;
  }
  const route* best = nullptr;
  // Collects the methods of matching routes that cannot serve this request. They matter only if no
  // route serves it, and the set keeps the Allow list sorted and free of duplicates.
  std::set<std::string> allowed;
  for (const route& candidate : routes_) {
    if (!match(candidate, *path, nullptr)) continue;
    const bool serves =
        candidate.method == r.method || (r.method == "HEAD" && candidate.method == "GET");
    if (!serves) {
      allowed.insert(candidate.method);
      if (candidate.method == "GET") allowed.insert("HEAD");
      continue;
    }
    // Replacing only on MoreSpecific lets /assets/window/0.mjs displace /assets/ but not the other
    // way round.
    if (best == nullptr || compare(candidate, *best) == relation::MoreSpecific) best = &candidate;
  }
  if (best == nullptr) {
    if (allowed.empty()) {
      PlainError(w, 404, "404 page not found");
      return;
    }
    std::string allow;
    for (const std::string& method : allowed) {
      if (!allow.empty()) allow += ", ";
      allow += method;
    }
    w.Header().Set("Allow", std::move(allow));
    PlainError(w, 405, "Method Not Allowed");
    return;
  }
  std::map<std::string, std::string, std::less<>> values;
  match(*best, *path, &values);
  r.SetMatch(best->pattern, std::move(values));
  best->handler->ServeHTTP(w, r);
}

}  // namespace tessaly::web::http
