/*
 * Runs a live host over a workspace copy and fetches the help book over HTTP with an empty cookie,
 * so no Cookie header is sent.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "quillstone/qshost/host_test_util.h"

namespace quillstone::qshost {
namespace {

using testing::LiveHost;
namespace http = tessaly::web::http;

// The help book is served to anyone, signed in or not, with its
// description naming the product's topics.
TEST(HelpGuide, TheProductsBookIsServedWithItsTopics) {
  LiveHost live(false);
  const http::ClientResponse config = live.Call("GET", "/guide/config.json", "");
  // Stops here on a refusal, since parsing a non-JSON body would throw.
  ASSERT_EQ(config.status, 200) << config.body;
  const auto metadata = nlohmann::json::parse(config.body);
  EXPECT_EQ(metadata["title"], "Quillstone Help");
  EXPECT_EQ(metadata["start"], "1-setup");
  // The const JSON cannot grow on access, so the size must hold before element 0 is read.
  ASSERT_EQ(metadata["topics"].size(), 8u) << config.body;
  EXPECT_EQ(metadata["topics"][0],
            (nlohmann::json{{"entity", "CONTRACT"}, {"topic", "4-10-contracts"}}));

  const http::ClientResponse page = live.Call("GET", "/guide/", "");
  EXPECT_EQ(page.status, 200);
  // The anchor equals the description's start value, so the opening topic exists in the page.
  EXPECT_NE(page.body.find(R"(<h1 id="1-setup">)"), std::string::npos);
  EXPECT_EQ(live.Call("GET", "/guide/reader.js", "").status, 200);
  EXPECT_EQ(live.Call("GET", "/guide/missing.html", "").status, 404);
}

}  // namespace
}  // namespace quillstone::qshost
