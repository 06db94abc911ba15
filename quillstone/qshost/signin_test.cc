#include <gtest/gtest.h>

#include <string>

#include "quillstone/qshost/host_test_util.h"

namespace quillstone::qshost {
namespace {

using testing::LiveHost;
namespace http = tessaly::web::http;

constexpr std::string_view kWrong = R"({"error":"Wrong user name or password."})";

// One sign-in through the sign-in route, as the sign-in page sends it.
struct attempt {
  std::string name, user, password, fresh;
  int status;
  std::string body;  // a part of the answer's body
  bool session;      // the answer sets a session cookie
};

void run(LiveHost& live, const std::vector<attempt>& attempts) {
  for (const attempt& a : attempts) {
    SCOPED_TRACE(a.name);
    nlohmann::json body = {{"User", a.user}, {"Password", a.password}};
    if (!a.fresh.empty()) body["NewPassword"] = a.fresh;
    const http::ClientResponse answer = live.Call("POST", "/api/signin", "", body.dump());
    EXPECT_EQ(answer.status, a.status) << answer.body;
    EXPECT_NE(answer.body.find(a.body), std::string::npos) << answer.body;
    EXPECT_EQ(!answer.headers.Get("Set-Cookie").empty(), a.session);
  }
}

// On the desktop the earlier release's password signs in once, and must be
// changed at once; then the stored one serves. A user without any password
// cannot be claimed by whoever names it first.
TEST(SigninOverHTTP, LegacyPasswordsOnTheDesktop) {
  LiveHost live(false);
  run(live, {
                {"legacy password, trailing blanks", "SUPERVISOR", "master  ", "", 200,
                 R"("must_change":true)", true},
                {"the stored password", "supervisor", "master  ", "", 200, "", true},
                {"a leading blank is part of it", "SUPERVISOR", " MASTER", "", 401,
                 std::string(kWrong), false},
                {"legacy password of another user", "MARY", "kitten7", "", 200, "", true},
                {"a deleted user", "OLDTECH", "", "", 401, std::string(kWrong), false},
                {"no password yet", "FRONTDESK", "", "", 401, std::string(kWrong), false},
                {"a first password offered", "FRONTDESK", "", "a long secret", 401,
                 std::string(kWrong), false},
            });

  const std::string supervisor = live.SignIn("SUPERVISOR", "master  ");
  ASSERT_FALSE(supervisor.empty());
  EXPECT_EQ(live.Call("GET", "/api/me", supervisor).status, 200);
  EXPECT_EQ(live.Call("POST", "/api/signout", supervisor).status / 100, 2);
  EXPECT_EQ(live.Call("GET", "/api/me", supervisor).status, 401);
}

// Serving the network, a user without any password cannot be claimed by
// whoever signs in first with the name.
TEST(SigninOverHTTP, ABlankLegacyPasswordIsRefusedWhenServingTheNetwork) {
  LiveHost live(true);
  run(live, {
                {"no password yet", "FRONTDESK", "", "", 401, std::string(kWrong), false},
                {"a first password offered", "FRONTDESK", "", "a long secret", 401,
                 std::string(kWrong), false},
                {"a user with a legacy password", "MARY", "Kitten7", "", 200,
                 R"("must_change":true)", true},
            });
}

}  // namespace
}  // namespace quillstone::qshost
