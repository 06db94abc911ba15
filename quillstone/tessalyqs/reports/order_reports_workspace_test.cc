// The order statements, labels and reprints run on a copy of the legacy
// workspace show what the raw tables, read by the standalone DBF reader and
// worked out here in plain loops, say they must.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reporttest/reporttest.h"

namespace quillstone::tessalyqs {
namespace {

using reporttest::Flag;
using reporttest::Report;
using reporttest::Text;
using reporttest::Workspace;
namespace value = tessaly::value;

using Rows = std::vector<dbf::Row>;

Rows live(const Workspace& ws, std::string_view table) {
  auto rows = ws.Raw(table);
  EXPECT_TRUE(rows) << rows.error().message();
  Rows out;
  for (dbf::Row& row : rows.value_or(Rows{})) {
    if (!row.Deleted) out.push_back(std::move(row));
  }
  return out;
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(0, 1);
  return text;
}

class OrderReportsWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  Report run(std::string_view id, std::map<std::string, std::string> params = {}) {
    auto report = ws_->Run(id, std::move(params), kDay);
    EXPECT_TRUE(report) << id << ": " << report.error().message();
    return report ? std::move(*report) : Report{};
  }

  std::int64_t insertHeader(std::string_view company, std::string_view name, bool used) {
    auto id = ws_->Insert("COMPLOGO", {{"COMPANY_ID", *value::NewText(company)},
                                       {"COMPANY", *value::NewText(name)},
                                       {"LUSEHEADER", value::NewBool(used)}});
    EXPECT_TRUE(id) << id.error().message();
    return id.value_or(0);
  }

  // The shared header as the raw file ranks it: "00", then blank, then
  // "01", each in record order; no other company.
  std::string expectedHeader() {
    const Rows headers = live(*ws_, "COMPLOGO");
    const dbf::Row* best = nullptr;
    int bestRank = 3;
    for (const dbf::Row& row : headers) {
      const std::string code = Text(row, "COMPANY_ID");
      const int rank = code == "00" ? 0 : trimmed(code).empty() ? 1 : code == "01" ? 2 : 3;
      if (rank < bestRank) {
        best = &row;
        bestRank = rank;
      }
    }
    if (best == nullptr || !Flag(*best, "LUSEHEADER")) return "";
    std::string out;
    for (const char* field : {"COMPANY", "STREET", "STATEZIP", "LINE1", "LINE2", "SLOGAN"}) {
      const std::string line = Text(*best, field);
      if (trimmed(line).empty()) continue;
      if (!out.empty()) out += '\n';
      out += line;
    }
    return out;
  }

  std::string header(const Report& report) {
    if (report.Result.Rows.size() != 1) return "(no row)";
    return report.Result.Rows.front().back().String();
  }

  static constexpr std::string_view kDay = "2024-06-14";
  std::unique_ptr<Workspace> ws_;
};

// The copy holds one header, of company 01; the headers added rank
// above, beside and below it.
TEST_F(OrderReportsWorkspace, HeaderReprintTakesTheSharedHeader) {
  const std::string shipped = expectedHeader();
  ASSERT_TRUE(shipped.starts_with("SPARKLE")) << shipped;
  EXPECT_EQ(header(run("REGISTER_HEADER")), shipped);
  insertHeader("02", "SECOND CO", true);
  insertHeader("01", "FIRST CO", true);
  EXPECT_EQ(header(run("REGISTER_HEADER")), shipped);
  EXPECT_EQ(expectedHeader(), shipped);
  insertHeader("", "BLANK CO", true);
  EXPECT_EQ(header(run("REGISTER_HEADER")), "BLANK CO");
  insertHeader("", "LATER BLANK", true);
  EXPECT_EQ(header(run("REGISTER_HEADER")), "BLANK CO");
  insertHeader("00", "WHOLE CO", false);
  EXPECT_EQ(header(run("REGISTER_HEADER")), "");
  EXPECT_EQ(expectedHeader(), "");

  auto reprint = ws_->Run("REGISTER_RECEIPT", {}, kDay);
  ASSERT_FALSE(reprint);
  EXPECT_EQ(reprint.error().message(), "select a receipt to reprint");
}

}  // namespace
}  // namespace quillstone::tessalyqs
