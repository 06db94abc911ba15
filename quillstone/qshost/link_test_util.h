// What the product's loopback tests send their requests through: a live
// product host in the test's own process, or the program run as a process
// of its own; and the sign-in that both serve.
#ifndef QUILLSTONE_QSHOST_LINK_TEST_UTIL_H_
#define QUILLSTONE_QSHOST_LINK_TEST_UTIL_H_

#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/web/http/client.h"

namespace quillstone::qshost::testing {

class Link {
 public:
  virtual ~Link() = default;
  // One request; a response of status 0 when none came.
  virtual tessaly::web::http::ClientResponse Do(tessaly::web::http::ClientRequest request) = 0;

  // The passwords the sign-in below chose in place of the earlier
  // release's, by the user name and that password as the earlier release
  // compared them (upper case, without blanks at the end).
  std::map<std::pair<std::string, std::string>, std::string> changed{};
};

// The password a user chooses in place of the earlier release's `legacy`.
inline std::string ChangedPassword(std::string_view legacy) {
  return "changed from " + std::string(legacy);
}

// Signs in through `link` (choosing the password `fresh` when one is
// required) and gives the session cookie ("name=value"); empty when the
// answer set none. A password of the earlier release must be changed at
// once: the first sign-in with it changes it to ChangedPassword, as a user
// would, and later sign-ins with it through `link` use that one, as does
// a sign-in through another link that the earlier password no longer
// opens.
inline std::string SignIn(Link& link, std::string_view user, std::string_view password,
                          std::string_view fresh = "") {
  // Trailing blanks cut (leading ones too with `both`), upper case.
  const auto folded = [](std::string_view text, bool both) {
    const std::size_t from = both ? text.find_first_not_of(' ') : 0;
    const std::size_t to = text.find_last_not_of(' ');
    std::string out = from == std::string_view::npos || to == std::string_view::npos
                          ? std::string()
                          : std::string(text.substr(from, to - from + 1));
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
  };
  const auto key = std::pair{folded(user, true), folded(password, false)};
  if (auto found = link.changed.find(key); found != link.changed.end() && fresh.empty()) {
    password = found->second;
  }
  const auto attempt = [&](std::string_view typed) {
    nlohmann::json body = {{"User", user}, {"Password", typed}};
    if (!fresh.empty()) body["NewPassword"] = fresh;
    tessaly::web::http::ClientRequest request{.method = "POST", .target = "/api/signin"};
    request.headers.Set("Content-Type", "application/json");
    request.body = body.dump();
    return link.Do(std::move(request));
  };
  tessaly::web::http::ClientResponse answer = attempt(password);
  // A workspace copied from one where the change was made, or served again
  // through another link, holds the changed password already.
  if (answer.headers.Get("Set-Cookie").empty() && fresh.empty() && !link.changed.contains(key)) {
    const std::string chosen = ChangedPassword(password);
    tessaly::web::http::ClientResponse again = attempt(chosen);
    if (!again.headers.Get("Set-Cookie").empty()) {
      link.changed[key] = chosen;
      answer = std::move(again);
    }
  }
  const std::string set = answer.headers.Get("Set-Cookie");
  const std::string cookie = set.substr(0, set.find(';'));
  const nlohmann::json state = nlohmann::json::parse(answer.body, nullptr, false);
  if (cookie.empty() || !state.is_object() || state.value("must_change", false) != true ||
      !fresh.empty()) {
    return cookie;
  }
  const std::string chosen = ChangedPassword(password);
  tessaly::web::http::ClientRequest change{.method = "POST", .target = "/api/password"};
  change.headers.Set("Content-Type", "application/json");
  change.headers.Set("Cookie", cookie);
  change.body = nlohmann::json{{"Current", password}, {"New", chosen}}.dump();
  if (link.Do(std::move(change)).status / 100 != 2) return cookie;
  link.changed[key] = chosen;
  return cookie;
}

}  // namespace quillstone::qshost::testing

#endif  // QUILLSTONE_QSHOST_LINK_TEST_UTIL_H_
