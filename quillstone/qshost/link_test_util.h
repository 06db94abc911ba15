// What the product's loopback tests send their requests through: a live
// product host in the test's own process, or the program run as a process
// of its own; and the sign-in that both serve.
#ifndef QUILLSTONE_QSHOST_LINK_TEST_UTIL_H_
#define QUILLSTONE_QSHOST_LINK_TEST_UTIL_H_

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tessaly/web/http/client.h"

namespace quillstone::qshost::testing {

class Link {
 public:
  virtual ~Link() = default;
  // One request; a response of status 0 when none came.
  virtual tessaly::web::http::ClientResponse Do(tessaly::web::http::ClientRequest request) = 0;
};

// Signs in through `link` (choosing the password `fresh` when one is
// required) and gives the session cookie ("name=value"); empty when the
// answer set none.
inline std::string SignIn(Link& link, std::string_view user, std::string_view password,
                          std::string_view fresh = "") {
  nlohmann::json body = {{"User", user}, {"Password", password}};
  if (!fresh.empty()) body["NewPassword"] = fresh;
  tessaly::web::http::ClientRequest request{.method = "POST", .target = "/api/signin"};
  request.headers.Set("Content-Type", "application/json");
  request.body = body.dump();
  const tessaly::web::http::ClientResponse answer = link.Do(std::move(request));
  const std::string set = answer.headers.Get("Set-Cookie");
  return set.substr(0, set.find(';'));
}

}  // namespace quillstone::qshost::testing

#endif  // QUILLSTONE_QSHOST_LINK_TEST_UTIL_H_
