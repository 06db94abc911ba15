#include "quillstone/help/help.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace quillstone::help {
namespace {

// Every value that follows `lead` up to the next quote.
std::set<std::string> values(const std::string& text, const std::string& lead) {
  std::set<std::string> out;
  for (std::size_t at = text.find(lead); at != std::string::npos; at = text.find(lead, at)) {
    at += lead.size();
    out.insert(text.substr(at, text.find('"', at) - at));
  }
  return out;
}

// The guide takes the book as it is, and every link of the page leads to
// a heading of the page.
TEST(HelpBookTest, TheGuidePreparesTheBookAndEveryLinkHasItsHeading) {
  auto guide = tessaly::guide::Prepare({.Files = Files(), .Title = "Quillstone Help"});
  ASSERT_TRUE(guide) << guide.error().message();

  auto page = Files()->ReadFile("index.html");
  ASSERT_TRUE(page) << page.error().message();
  const std::set<std::string> ids = values(*page, " id=\"");
  const std::set<std::string> links = values(*page, " href=\"#");
  ASSERT_FALSE(links.empty());
  for (const std::string& link : links) EXPECT_TRUE(ids.contains(link)) << link;
  // The elements the guide's reader script works on.
  for (const char* id : {"search", "status", "find-form", "previous", "next", "contents-toggle",
                         "contents-tab", "index-tab", "contents-list", "index-list"}) {
    EXPECT_TRUE(ids.contains(id)) << id;
  }
  EXPECT_NE(page->find("<main>"), std::string::npos);
  EXPECT_NE(page->find("<nav "), std::string::npos);
}

TEST(HelpBookTest, TheFileTree) {
  const auto files = Files();
  auto root = files->ReadDir("");
  ASSERT_TRUE(root) << root.error().message();
  ASSERT_EQ(root->size(), Pages().size());
  EXPECT_EQ((*root)[0].name, "index.html");
  EXPECT_FALSE((*root)[0].dir);
  EXPECT_FALSE(files->ReadDir("pictures"));
  EXPECT_FALSE(files->ReadFile("missing.html"));
  EXPECT_FALSE(files->ReadFile("/index.html"));
}

}  // namespace
}  // namespace quillstone::help
