/*
 * Checks how a Request reads its query, cookies and body, how Headers treat name case and repeats,
 * and when a Recorder fixes its answer.
 */
#include "tessaly/web/http/http.h"

#include <gtest/gtest.h>

namespace tessaly::web::http {
namespace {

TEST(RequestTest, QueryCookiesAndBody) {
  Request r;
  // The first q wins, with + read as a blank and %21 as an exclamation mark. The undecodable %zz
  // reads as empty, just like a missing name.
  r.raw_query = "q=a+b%21&q=second&empty=&bare&bad=%zz";
  r.headers.Add("cookie", "theme=dark; session=\"abc\"; session=later");
  r.headers.Add("Cookie", "other=1");
  r.body = "12345";
  EXPECT_EQ(r.Query("q"), "a b!");
  EXPECT_EQ(r.Query("empty"), "");
  EXPECT_EQ(r.Query("bare"), "");
  EXPECT_EQ(r.Query("bad"), "");
  EXPECT_EQ(r.Query("missing"), "");
  EXPECT_EQ(r.Cookie("session"), "abc");
  EXPECT_EQ(r.Cookie("other"), "1");
  EXPECT_EQ(r.Cookie("none"), std::nullopt);
  EXPECT_EQ(r.headers.Get("COOKIE"), "theme=dark; session=\"abc\"; session=later");
  // The limit is inclusive: five bytes pass Body(5), while Body(4) fails.
  EXPECT_EQ(r.Body(5).value(), "12345");
  EXPECT_TRUE(r.Body(4).error().Is(ErrBodyTooLarge));
}

TEST(HeadersTest, SetReplacesAddKeepsEvery) {
  Headers h;
  h.Add("Set-Cookie", "a=1");
  h.Add("set-cookie", "b=2");
  EXPECT_EQ(h.Values("SET-COOKIE"), (std::vector<std::string>{"a=1", "b=2"}));
  h.Set("Set-Cookie", "c=3");
  EXPECT_EQ(h.Values("Set-Cookie"), (std::vector<std::string>{"c=3"}));
}

TEST(RecorderTest, HeaderChangesAfterTheFirstWriteDoNotCount) {
  Recorder w;
  w.Header().Set("Content-Type", "application/json");
  (void)w.Write("{}");
  w.Header().Set("Content-Type", "text/plain");
  // The earlier Write already settled the status as 200, so this 500 is ignored.
  w.WriteHeader(500);
  EXPECT_EQ(w.status(), 200);
  EXPECT_EQ(w.sent().Get("Content-Type"), "application/json");
}

}  // namespace
}  // namespace tessaly::web::http
