#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <string>
#include <thread>
#include <vector>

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
// changed at once; then the stored one serves. A user of the earlier
// release without any password chooses one.
TEST(SigninOverHTTP, LegacyPasswordsAndAFirstPasswordOnTheDesktop) {
  LiveHost live(false);
  run(live, {
                {"legacy password, trailing blanks", "SUPERVISOR", "master  ", "", 200,
                 R"("must_change":true)", true},
                {"the stored password", "supervisor", "master  ", "", 200, "", true},
                {"a leading blank is part of it", "SUPERVISOR", " MASTER", "", 401,
                 std::string(kWrong), false},
                {"legacy password of another user", "MARY", "kitten7", "", 200, "", true},
                {"a deleted user", "OLDTECH", "", "", 401, std::string(kWrong), false},
                {"no password yet", "FRONTDESK", "", "", 200,
                 R"({"change_required":true,"first_password":true,"minimum":10})", false},
                {"too short a first password", "FRONTDESK", "", "short", 400, "at least 10", false},
                {"the first password chosen", "FRONTDESK", "", "a long secret", 200,
                 R"("must_change":false)", true},
                {"the chosen password", "frontdesk", "a long secret", "", 200, "", true},
                {"no longer blank", "FRONTDESK", "", "", 401, std::string(kWrong), false},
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

// Sixty wrong sign-ins for one name at once over the desktop's loopback:
// each is counted before its password is checked, so only the limit's five
// are checked, the others are locked out unchecked, and so is the right
// password sent after them.
TEST(SigninOverHTTP, ABurstOfWrongSignInsOnTheDesktopChecksNoMoreThanFive) {
  LiveHost live(false);
  constexpr int kBurst = 60;
  std::latch start(kBurst);
  std::atomic<int> wrong = 0;
  std::atomic<int> locked = 0;
  std::vector<std::thread> threads;
  for (int i = 0; i < kBurst; ++i) {
    threads.emplace_back([&] {
      start.arrive_and_wait();
      const http::ClientResponse answer =
          live.Call("POST", "/api/signin", "", R"({"User":"MARY","Password":"not hers"})");
      if (answer.status == 401 && answer.body.find(kWrong) != std::string::npos) ++wrong;
      if (answer.status == 429) ++locked;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 5);
  EXPECT_EQ(locked, kBurst - 5);
  const http::ClientResponse right =
      live.Call("POST", "/api/signin", "", R"({"User":"MARY","Password":"kitten7"})");
  EXPECT_EQ(right.status, 429) << right.body;
}

}  // namespace
}  // namespace quillstone::qshost
