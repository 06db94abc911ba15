/*
 * Checks the body decoder directly on requests built in memory, without a server. The decodeBody
 * tests look at the kind of error and at the decoded tree, while the decodeReportBody test
 * compares the final status and JSON text a client would get. Both tables mark success with an
 * empty expectation: a null kind or an empty string.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tessaly/base/json.h"
#include "tessaly/web/internal.h"

namespace tessaly::web {
namespace {

TEST(DecodeBodyTest, ReadsTheFirstValueWithinItsRules) {
  const bodyRules ignore{.cap = 64, .members = {"revision", "value"}};
  bodyRules refuse = ignore;
  refuse.refuseUnknown = true;
  bodyRules one = ignore;
  one.exactlyOne = true;
  // The case over the cap has 10 + 60 + 2 = 72 bytes against a cap of 64. It still matches
  // errUndecodable, because the 413 answer is attached to an error that wraps that kind.
  struct Case {
    std::string name, body;
    const bodyRules* rules;
    const ErrorKind* fails;  // null: decodes
  } cases[] = {
      {"object", R"({"revision":1})", &ignore, nullptr},
      {"unknown member ignored", R"({"other":1})", &ignore, nullptr},
      {"unknown member refused", R"({"other":1})", &refuse, &errUndecodable},
      {"member in other case", R"({"REVISION":1})", &refuse, nullptr},
      {"first value only", R"({"revision":1} {"revision":2})", &ignore, nullptr},
      {"exactly one", R"({"revision":1} {"revision":2})", &one, &errTrailing},
      {"exactly one with blanks after", "{\"revision\":1} \n", &one, nullptr},
      {"over the cap", R"({"value":")" + std::string(60, 'x') + R"("})", &ignore, &errUndecodable},
      {"not JSON", "revision=1", &ignore, &errUndecodable},
      {"invalid UTF-8", "{\"value\":\"\xff\"}", &ignore, &errUndecodable},
      {"empty", "", &ignore, &errUndecodable},
  };
  for (const Case& c : cases) {
    http::Request r;
    r.body = c.body;
    Result<nlohmann::json> tree = decodeBody(r, *c.rules);
    if (c.fails == nullptr) {
      // The streamed message is evaluated only when the expectation fails, so error() is not
      // called on a decoded tree.
      EXPECT_TRUE(tree) << c.name << ": " << tree.error().message();
    } else {
      // An ASSERT, because the next line reads an error that exists only if decoding failed.
      ASSERT_FALSE(tree) << c.name;
      EXPECT_TRUE(tree.error().Is(*c.fails)) << c.name << ": " << tree.error().message();
    }
  }
}

TEST(DecodeBodyTest, KeepsPresenceAndTheLastRepeatedMember) {
  http::Request r;
  r.body = R"({"value":null,"Revision":1,"revision":2,"revision":3,"count":1.5})";
  // The default rules refuse no unknown member, so none has to be listed.
  const nlohmann::json tree = decodeBody(r, {}).value();
  // A raw member is present even when null; an exact name wins over a
  // case-folded one, and a repeated member keeps its last value.
  const nlohmann::json* value = json::Member(tree, "value");
  // Stops the test before the pointer is dereferenced.
  ASSERT_NE(value, nullptr);
  EXPECT_TRUE(value->is_null());
  EXPECT_EQ(json::ReadInt64(*json::Member(tree, "revision"), "revision").value(), 3);
  // 1.5 is refused, not rounded to an integer.
  EXPECT_FALSE(json::ReadInt64(*json::Member(tree, "count"), "count"));
  EXPECT_EQ(json::Member(tree, "absent"), nullptr);
}

// The long number string makes a body of 13 + 65536 + 2 = 65551 bytes, past the 65536 limit. Depth
// is tested on both sides of its limit: 1000 nested arrays parse and are then refused for not
// being an object, while 1001 fail in the parser and keep their own message.
TEST(DecodeReportBodyTest, RefusesUnknownMembersAndASecondValue) {
  const std::string invalid = R"(400 {"error":"Invalid report reader request."})";
  const struct {
    std::string body, said;  // said empty: decodes
  } cases[] = {
      {R"({"revision":1,"SAVE":true})", ""},
      {"null", ""},
      {"{\"revision\":1}\n", ""},
      {R"({"revision":1,"other":2})", invalid},
      {R"({"other":2} {})", invalid},
      {R"([1])", invalid},
      {"", invalid},
      {R"({"revision":")" + std::string(65536, '9') + R"("})",
       R"(413 {"error":"The request body is larger than the 65536 bytes this route takes."})"},
      {R"({"revision":1} {"revision":2})", R"(400 {"error":"Send one report reader request."})"},
      {std::string(1000, '[') + std::string(1000, ']'), invalid},
      {std::string(1001, '[') + std::string(1001, ']'),
       R"(400 {"error":"The request is nested more than 1000 levels deep."})"},
  };
  for (const auto& c : cases) {
    http::Request r;
    r.body = c.body;
    const Result<nlohmann::json> tree = decodeReportBody(r, {"revision", "save"});
    // Stays empty when the body decodes, so the one comparison below covers both outcomes.
    std::string said;
    if (!tree) {
      // Renders the error as status and JSON, which shows whether the 413 and the depth answer
      // survive badBody.
      const failure f = classify(tree.error());
      said = std::to_string(f.status) + " " + f.JSON();
    }
    // Names the case by its first 40 characters, as some bodies run to thousands of bytes.
    EXPECT_EQ(said, c.said) << c.body.substr(0, 40);
  }
}

}  // namespace
}  // namespace tessaly::web
