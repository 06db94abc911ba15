/*
 * Drives the search API of a served test bed over HTTP paths and checks the status and JSON body
 * that come back. The fixture stores 60 customers before each test, and the tests read them
 * through get, or through page when a 200 is expected. Paging tests take the cursor of a row on
 * one page, escape its JSON and send it as "at" for the next page. The cases cover query limits
 * and refusals, paging both ways, Help keys and the entry order of a second entity.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tessaly/web/webtest/webtest.h"

namespace tessaly::web {
namespace {

using nlohmann::json;
using webtest::Bed;

value::Value Text(std::string_view s) { return value::Parse(value::Text, s).value(); }

// The text as a query value, every byte but letters and digits escaped.
std::string escaped(std::string_view text) {
  // The text ["C10"] becomes %5B%22C10%22%5D, so the quotes and brackets of a JSON cursor cannot
  // disturb the query string.
  std::string out;
  for (const char c : text) {
    // The cast matters: isalnum is undefined for a negative char, which bytes above 127 are where
    // char is signed.
    if (std::isalnum(static_cast<unsigned char>(c))) {
      out += c;
    } else {
      out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
  }
  return out;
}

class SearchTest : public webtest::ServedTest {
 protected:
  void SetUp() override {
    // The base goes first, because the inserts below need bed_.
    ServedTest::SetUp();
    for (int i = 0; i < 60; ++i) {
      // Two digits keep text order equal to number order: C00 to C59. The tests count on it when
      // they compare pages with a running number.
      const std::string no = fmt::format("C{:02}", i);
      ASSERT_TRUE(
          bed_->engine.Insert("CUSTOMER", {{"CUSTNO", Text(no)}, {"NAME", Text("Name " + no)}}));
    }
  }

  // Answers look like "200 {...}", so the body starts at byte 4. Any other status fails the test
  // but does not stop it, and the caller gets a null JSON value.
  json page(const std::string& target) {
    const std::string answer = get(target);
    EXPECT_TRUE(answer.starts_with("200 ")) << target << ": " << answer;
    return answer.starts_with("200 ") ? json::parse(answer.substr(4)) : json();
  }
};

TEST_F(SearchTest, AnswersTheEdgesOfTheQuery) {
  const std::string byNo = "/api/search/CUSTOMER?key=BYNO";
  // 0 and 101 lie just outside the range, and the two long positive numbers stand on either side
  // of the largest signed 64-bit integer; both get this same refusal. %2B is an escaped plus: "+5"
  // counts as 5, while "+-5" is refused. An empty limit means the default of 25.
  const std::string limit = R"(400 {"error":"limit must be 1 to 100"})";
  // A BYNO cursor is an array of one text, so a missing, empty, numeric or two-part "at" is
  // refused. With from=last, "at" may be empty.
  const std::string cursor = R"(400 {"error":"bad cursor"})";
  // The value is judged before the operator: "abc" for CREDIT with op=zz gives the value refusal.
  // With an empty value even op=zz passes and the page is unfiltered.
  const std::string op = R"(400 {"error":"bad operator"})";
  const std::string value = R"(422 {"error":"That is not a valid search value."})";
  // The row counts follow from the 60 customers: the prefix "Name C1" matches C10 to C19, so 10;
  // "ge" C58 leaves C58 and C59; limit=100 can give no more than 60.
  struct Case {
    std::string query;
    std::string want;  // the answer, or "rows N" for a page of N rows
  } cases[] = {
      {"&limit=0", limit},
      {"&limit=101", limit},
      {"&limit=x", limit},
      {"&limit=", "rows 25"},
      {"", "rows 25"},
      {"&limit=%2B5", "rows 5"},
      {"&limit=9223372036854775807", limit},
      {"&limit=9223372036854775808", limit},
      {"&limit=-9223372036854775808", limit},
      {"&limit=--9223372036854775808", limit},
      {"&limit=%2B-5", limit},
      {"&limit=007", "rows 7"},
      {"&limit=100", "rows 60"},
      {"&deleted=1", "rows 0"},
      {"&deleted=yes", "rows 25"},
      {"&deleted=all", "rows 25"},
      {"&from=middle", R"(400 {"error":"bad position"})"},
      {"&from=after", cursor},
      {"&from=after&at=[]", cursor},
      {"&from=after&at=[1]", cursor},
      {"&from=before&at=[\"C10\",\"C10\"]", cursor},
      {"&from=after&at=[\"C10\"]&limit=3", "rows 3"},
      {"&from=last&at=[]", "rows 25"},
      {"&field=NAME&value=&op=zz", "rows 25"},
      {"&field=NOSUCH&value=1&op=eq", value},
      {"&field=CREDIT&value=abc&op=zz", value},
      {"&field=NAME&value=Name&op=zz", op},
      {"&field=NAME&value=Name&op=", op},
      {"&field=NAME&value=Name%20C1&op=prefix", "rows 10"},
      {"&field=CUSTNO&value=C10&op=eq", "rows 1"},
      {"&field=CUSTNO&value=C58&op=ge", "rows 2"},
      {"&field=CUSTNO&value=C01&op=le", "rows 2"},
      {"&field=CUSTNO&value=ZZ&op=eq", R"(200 {"rows":[],"previous":false,"next":false})"},
      {"&field=CUSTNO&value=C10&op=locate&from=last", op},
      {"&field=NAME&value=Name&op=locate", op},
      {"&limit=0&from=middle", limit},
  };
  for (const Case& c : cases) {
    const std::string got = get(byNo + c.query);
    if (c.want.starts_with("rows ")) {
      ASSERT_TRUE(got.starts_with("200 ")) << c.query << ": " << got;
      EXPECT_EQ("rows " + std::to_string(json::parse(got.substr(4))["rows"].size()), c.want)
          << c.query;
    } else {
      EXPECT_EQ(got, c.want) << c.query;
    }
  }

  // Locating positions the page instead of filtering it, so C10 is looked up at the index in
  // "selected", taken as 0 when the answer has none.
  const json located = page(byNo + "&field=CUSTNO&value=C10&op=locate&limit=5");
  EXPECT_EQ(located["rows"][located.value("selected", 0)]["id"], json::array({"C10"}));
  // Without a key the search asks for the entry order, which CUSTOMER lacks; ORDER has one, as the
  // last test shows.
  EXPECT_EQ(get("/api/search/CUSTOMER"), R"(400 {"error":"entry order unavailable"})");
  EXPECT_EQ(get("/api/search/CUSTOMER?key=NOSUCH"), R"(400 {"error":"unknown virtual key"})");
  EXPECT_EQ(get("/api/search/SECRET?key=BYCODE"), R"(404 {"error":"unknown entity SECRET"})");

  // The whole body is compared, so a change in member order or in how unset fields appear fails
  // here. Only CUSTNO and NAME were stored; the others must be null.
  EXPECT_EQ(get(byNo + "&limit=1"),
            R"(200 {"rows":[{"id":["C00"],"values":{"ADDED":null,"CITY":null,"CUSTNO":"C00",)"
            R"("NAME":"Name C00","PHONE":null,"STATUS":null},"cursor":["C00"],"version":0}],)"
            R"("previous":false,"next":true})");
}

TEST_F(SearchTest, PagesThroughEveryRecordOnceInEachDirection) {
  // Each name is "Name " and the number, so both keys must give the same order.
  for (const std::string key : {"BYNO", "BYNAME"}) {
    std::vector<std::string> forward;
    json at;
    std::string target = "/api/search/CUSTOMER?limit=7&key=" + key;
    // With 7 rows a page, 60 records take eight full pages and a ninth of 4.
    for (json p = page(target);; p = page(target + "&from=after&at=" + escaped(at.dump()))) {
      for (const json& r : p["rows"]) forward.push_back(r["id"][0]);
      // If a page was refused, "next" is null and get throws, which ends the test instead of
      // looping forever.
      if (!p["next"].get<bool>()) break;
      at = p["rows"].back()["cursor"];
    }
    // Must stop the test on a mismatch, since the loop below indexes 60 entries.
    ASSERT_EQ(forward.size(), 60u) << key;
    for (int i = 0; i < 60; ++i) EXPECT_EQ(forward[i], fmt::format("C{:02}", i)) << key;

    std::vector<std::string> backward;
    for (json p = page(target + "&from=last");;
         p = page(target + "&from=before&at=" + escaped(at.dump()))) {
      // Rows ascend within a page even when paging backward, so each page is read from its end and
      // the next request starts before its first row.
      for (auto r = p["rows"].rbegin(); r != p["rows"].rend(); ++r) {
        backward.push_back((*r)["id"][0]);
      }
      if (!p["previous"].get<bool>()) break;
      at = p["rows"].front()["cursor"];
    }
    std::ranges::reverse(backward);
    EXPECT_EQ(backward, forward) << key;
  }
  // The name key's cursor carries the name twice: as keyed and as stored.
  EXPECT_EQ(page("/api/search/CUSTOMER?key=BYNAME&limit=1")["rows"][0]["cursor"].size(), 3u);
  // Two texts where this key's cursor has three.
  EXPECT_EQ(
      get("/api/search/CUSTOMER?key=BYNAME&from=after&at=" + escaped(R"(["NAME C01","C01"])")),
      R"(400 {"error":"bad cursor"})");
}

TEST_F(SearchTest, AHelpKeyReadsThePageOfItsSearchGET) {
  // The Search GET of BYNO may list by BYNO or BYNAME; that of BYNAME
  // declares no Help keys of its own.
  struct Case {
    std::string query;
    std::string want;  // the first row's id, or the start of the refusal
  } cases[] = {
      {"?key=BYNAME&help=BYNO&limit=2&from=last", "C58"},
      {"?key=BYNO&help=BYNO&op=locate&field=CUSTNO&value=C30", "C30"},
      {"?key=BYNO&help=BYNAME", "422 "},
      {"?key=BYNO&help=NOSUCH", "422 "},
  };
  for (const Case& c : cases) {
    const std::string answer = get("/api/search/CUSTOMER" + c.query);
    // Either mismatch is caught: a refusal does not start with "C58", and a page where "422 " was
    // expected fails the id comparison below.
    if (!answer.starts_with("200 ")) {
      EXPECT_TRUE(answer.starts_with(c.want)) << c.query << ": " << answer;
      continue;
    }
    const json rows = json::parse(answer.substr(4))["rows"];
    ASSERT_FALSE(rows.empty()) << c.query;
    EXPECT_EQ(rows[0]["id"][0], c.want) << c.query;
  }
}

TEST_F(SearchTest, TheEntryOrderPagesByTheRecordOrder) {
  // Inserted out of alphabetical order, so that sorting by ORDNO would give A, B, C and fail.
  for (const std::string no : {"B", "A", "C"}) {
    ASSERT_TRUE(bed_->engine.Insert("ORDER", {{"ORDNO", Text(no)}}));
  }
  std::vector<std::string> ids;
  const json orders = page("/api/search/ORDER");
  for (const json& r : orders["rows"]) ids.push_back(r["id"][0]);
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "A", "C"}));

  // One row at a time through the cursors the pages give, and from the
  // cursor the navigation of a record gives.
  ids.clear();
  json step = page("/api/search/ORDER?limit=1");
  // Ends on the empty page that follows C, the fourth one read.
  while (!step["rows"].empty()) {
    ids.push_back(step["rows"][0]["id"][0]);
    step = page("/api/search/ORDER?limit=1&from=after&at=" +
                escaped(step["rows"][0]["cursor"].dump()));
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"B", "A", "C"}));
  // Opening A yields a draft, and the navigation of that draft yields a cursor the search must
  // accept; the record after A is C.
  const json opened = json::parse(post("/api/open/ORDER", R"({"id":["A"]})").substr(4));
  const json nav =
      json::parse(get("/api/navigation/" + opened["draft"].get<std::string>()).substr(4));
  const json next =
      page("/api/search/ORDER?limit=1&from=after&at=" + escaped(nav["cursor"].dump()));
  ASSERT_EQ(next["rows"].size(), 1u);
  EXPECT_EQ(next["rows"][0]["id"][0], "C");
}

}  // namespace
}  // namespace tessaly::web
