// The reference files over loopback HTTP through the product host, on a
// copy of the legacy workspace: a new person entered on its form, asked
// about a name already on file and saved with the next number of its
// counter.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::Clerk;
using testing::LiveHost;

TEST(ReferenceFiles, ANewPersonIsAskedAboutATakenNameAndSavedWithTheNextNumber) {
  LiveHost live(false);
  Clerk mary(live, "MARY", "kitten7");
  const std::string d = mary.New("PERSON");

  // TOM BAKER is on file: the name is asked about, and "No" keeps the
  // user on it.
  ASSERT_TRUE(mary.Type(d, "ACCT_NAME", "TOM BAKER").starts_with("200 ")) << mary.last.dump();
  ASSERT_TRUE(mary.Entry().contains("question")) << mary.last.dump();
  const json question = mary.Entry()["question"];
  EXPECT_EQ(question["id"], "qs.personnel.duplicate");
  EXPECT_EQ(question["question"], "Accept this as another record?");
  EXPECT_EQ(question["buttons"], json::parse(R"([{"id":"accept","label":"Yes — accept as new"},
                                                  {"id":"review","label":"No — change name"}])"));
  ASSERT_TRUE(mary.Press(d, "review").starts_with("200 "));
  EXPECT_EQ(mary.Entry()["active"], "ACCT_NAME");
  EXPECT_EQ(mary.Entry()["issues"]["ACCT_NAME"],
            "Choose another name or explicitly accept the duplicate.")
      << mary.last.dump();

  // A name of its own passes; the save numbers the person past the
  // counter's last value (13, taken by a deleted person).
  ASSERT_TRUE(mary.Type(d, "ACCT_NAME", "JANE DOE").starts_with("200 ")) << mary.last.dump();
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
  const std::string saved = mary.Save(d);
  ASSERT_TRUE(saved.starts_with("200 ")) << saved << "\n" << mary.last.dump();
  EXPECT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  const json closed = mary.Close();
  ASSERT_TRUE(closed.contains("saved")) << closed.dump();
  EXPECT_EQ(closed["saved"]["values"]["ACCT_ID"], "000014") << closed.dump();
  EXPECT_EQ(closed["saved"]["values"]["ACCT_NAME"], "JANE DOE");

  // Accepted as new, a second TOM BAKER takes the number after it.
  const std::string again = mary.New("PERSON");
  ASSERT_TRUE(mary.Type(again, "ACCT_NAME", "TOM BAKER").starts_with("200 "));
  ASSERT_TRUE(mary.Press(again, "accept").starts_with("200 ")) << mary.last.dump();
  EXPECT_FALSE(mary.Entry().contains("question")) << mary.last.dump();
  ASSERT_TRUE(mary.Save(again).starts_with("200 ")) << mary.last.dump();
  EXPECT_EQ(mary.command["result"]["outcome"], "done") << mary.command.dump();
  EXPECT_EQ(mary.Close()["saved"]["values"]["ACCT_ID"], "000015");
}

}  // namespace
}  // namespace quillstone::qshost
