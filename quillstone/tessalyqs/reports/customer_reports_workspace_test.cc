// The five customer reports run on a copy of the legacy workspace: every
// row's derived columns against the raw CUSTOMER table, and Mailing Labels
// matched to a saved mail merge.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reporttest/reporttest.h"
#include "quillstone/store/register_report.h"
#include "tessaly/base/hash.h"
#include "tessaly/engine/errors.h"

namespace quillstone::tessalyqs {
namespace {

using reporttest::Text;
using reporttest::Workspace;
namespace value = tessaly::value;

constexpr std::string_view kDay = "2021-03-15";

// `text` cut or padded to `width` code points.
std::string fitted(const std::string& text, std::size_t width) {
  std::string out;
  std::size_t points = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool lead = (static_cast<unsigned char>(text[i]) & 0xC0) != 0x80;
    // The break waits for the lead byte of the first character that doesn't fit, so the
    // continuation bytes of the last kept one are still copied. The increment then leaves points
    // above width, and no padding follows.
    if (lead && points++ == width) break;
    out += text[i];
  }
  if (points < width) out.append(width - points, ' ');
  return out;
}

std::string rtrim(std::string text) {
  // For text that is all blanks or empty, npos + 1 wraps to 0 and the whole string is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

class CustomerReportsWorkspace : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  // Returns the SHA-256 of the exact text saved, the same digest savedMergeFacts uses as its
  // version, so a test can pass it as MERGE_VERSION without reading the merge back.
  std::string saveMerge(const std::string& snapshot) {
    const tessaly::Status saved = ws_->Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
      // The key must equal the one savedMerge queries, or matching would find no merge and be
      // refused.
      TY_TRY(tx.Exec(tessaly::Context::Background(), "qs.merge.save",
                     {*value::NewText("reports.customer.last_merge"), *value::NewText(snapshot)}));
      return {};
    });
    EXPECT_TRUE(saved) << saved.error().message();
    return tessaly::Sha256Hex(snapshot);
  }

  std::unique_ptr<Workspace> ws_;
};

TEST_F(CustomerReportsWorkspace, EveryRowCarriesItsDerivedColumns) {
  auto raw = ws_->Raw("CUSTOMER");
  ASSERT_TRUE(raw) << raw.error().message();
  for (const std::string id : {"CUSTOMER_LIST", "CUSTOMER_MERGE", "CUSTOMER_LABELS",
                               "CUSTOMER_CURRENT_CALLS", "CUSTOMER_OUTSTANDING_CALLS"}) {
    SCOPED_TRACE(id);
    std::map<std::string, std::string> params;
    // Rows matched to a merge carry no records, and this test needs a record for each row to find
    // its raw customer.
    if (id == "CUSTOMER_LABELS") params["MATCH"] = "N";
    auto report = ws_->Run(id, params, kDay);
    ASSERT_TRUE(report) << report.error().message();
    const auto& columns = report->Result.Columns;
    ASSERT_EQ(report->Result.Rows.size(), report->Result.Records.size());
    for (std::size_t i = 0; i < report->Result.Rows.size(); ++i) {
      const std::int64_t number = report->Result.Records[i].ID.front().Integer().value();
      // Record numbers start at 1, so record 1 is raw row 0.
      const dbf::Row& c = (*raw)[static_cast<std::size_t>(number - 1)];
      ASSERT_FALSE(c.Deleted) << number;
      const std::string zip = Text(c, "ZIP");
      std::string postcode = zip;
      // The hyphen stays only when a seventh character follows it: "12345-6789" is kept, while
      // "12345-" becomes "12345" once trimmed. The size test comes first so that index 6 exists.
      if (zip.size() < 7 || zip[6] == ' ') std::ranges::replace(postcode, '-', ' ');
      const std::map<std::string, std::string> want = {
          {"R.NAME_KEY", rtrim(fitted(Text(c, "L_NAME"), 15) + fitted(Text(c, "F_NAME"), 15))},
          {"R.ZIP_KEY", rtrim(fitted(zip, 10) + fitted(Text(c, "CITY"), 20))},
          {"R.POSTCODE", rtrim(postcode)},
          {"R.CONTACT", rtrim(store::reportContact(c.Values, false))},
          {"R.TODAY", std::string(kDay)},
      };
      for (std::size_t col = 0; col < columns.size(); ++col) {
        const auto found = want.find(columns[col]);
        if (found == want.end()) continue;
        EXPECT_EQ(report->Result.Rows[i][col].String(), found->second) << number << " " << found->first;
      }
    }
  }
}

TEST_F(CustomerReportsWorkspace, MatchedLabelsAreTheSavedMergesRows) {
  // The second row leaves out ACCT_NAME and has an empty WORK_DATE, to reach the defaults that
  // matchedLabels falls back on.
  const std::string version = saveMerge(
      R"({"rows":[{"L_NAME":"LEE","F_NAME":"ANN","ACCT_NAME":"ACME","ZIP":"12345 6789","WORK_DATE":"2021-03-01"},)"
      R"({"L_NAME":"MÜLLER","ZIP":"K1A-0B1","WORK_DATE":""}]})");
  // matchedLabels lowercases both versions before comparing, so an uppercase digest must still
  // match.
  std::string upper = version;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto report = ws_->Run("CUSTOMER_LABELS", {{"MATCH", "Y"}, {"MERGE_VERSION", upper}}, kDay);
  ASSERT_TRUE(report) << report.error().message();
  const auto& result = report->Result;
  ASSERT_EQ(result.Rows.size(), 2u);
  EXPECT_TRUE(result.Records.empty());
  auto cell = [&](std::size_t row, std::string_view column) {
    const auto at = std::ranges::find(result.Columns, column);
    return at == result.Columns.end() ? value::Null(value::Text)
                                      : result.Rows[row][static_cast<std::size_t>(at - result.Columns.begin())];
  };
  EXPECT_EQ(cell(0, "L_NAME").String(), "LEE");
  EXPECT_EQ(cell(0, "COMMERCIAL").String(), "true");
  EXPECT_EQ(cell(1, "COMMERCIAL").String(), "false");
  EXPECT_EQ(cell(0, "R.ZIP_KEY").String(), "12345 6789");
  EXPECT_EQ(cell(1, "R.ZIP_KEY").String(), "K1A-0B1");
  // The saved row has no SALUTATION, and the contact keeps a blank in front of the first name.
  EXPECT_EQ(cell(0, "R.CONTACT").String(), " ANN LEE");
  if (std::ranges::find(result.Columns, "WORK_DATE") != result.Columns.end()) {
    EXPECT_EQ(cell(0, "WORK_DATE").String(), "2021-03-01");
    // An empty saved text is never parsed as a date; the cell keeps its field's default.
    EXPECT_TRUE(cell(1, "WORK_DATE").IsNull());
  }
  EXPECT_EQ(report->Records.size(), 2u) << "the labels' condition lets every matched row pass";

  // Saving under the same key replaces the merge, so the digest passed below names a text no
  // longer stored.
  const std::string replaced = saveMerge(R"({"rows":[{"L_NAME":"LEE"}]})");
  ASSERT_NE(replaced, version);
  auto stale = ws_->Run("CUSTOMER_LABELS", {{"MATCH", "Y"}, {"MERGE_VERSION", upper}}, kDay);
  ASSERT_FALSE(stale);
  const auto* invalid = stale.error().As<tessaly::engine::Invalid>();
  ASSERT_NE(invalid, nullptr) << stale.error().message();
  ASSERT_EQ(invalid->Problems.size(), 1u);
  // The refusal sets only a message, so it points at no parameter and no line.
  EXPECT_EQ(invalid->Problems[0].Field, "");
  EXPECT_EQ(invalid->Problems[0].Line, -1);
  EXPECT_EQ(invalid->Problems[0].Message, "The last mail merge changed. Reopen Mailing Labels.");
}

}  // namespace
}  // namespace quillstone::tessalyqs
