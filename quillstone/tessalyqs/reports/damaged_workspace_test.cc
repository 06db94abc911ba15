// A value that another program wrote into a legacy table where this
// program cannot read it (a number with a letter in it, a date that is no
// date, text with a NUL byte), met by a report, a list or a form over
// loopback HTTP on a copy of the legacy workspace: the answer is a refusal
// that names the table, the record and the field and the way out, and
// offers no retry.
//
// First, before the application headers: their list reports' Result would
// otherwise hide the report definitions' Result template.
#include "tessaly/report/definition/csv.h"
// clang-format off
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "quillstone/tessalyqs/reports/loopback_test_util.h"
// clang-format on

namespace quillstone::tessalyqs {
namespace {

using loopback::Browser;
using loopback::json;
using loopback::kUser;
using loopback::servedWorkspace;
using std::string_literals::operator""s;

// Writes `bytes`, blank-padded to the field's width, into the field
// `field` of record `record` (from 1) of the table `table` in `folder`, as
// another program writes it, leaving its indexes as they were.
void damage(const std::string& folder, std::string_view table, std::int64_t record,
            std::string_view field, std::string_view bytes) {
  const std::string path = folder + "/" + std::string(table) + ".DBF";
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  ASSERT_TRUE(file) << path;
  char header[32];
  file.read(header, sizeof header);
  const auto word = [&](int at) {
    return static_cast<std::int64_t>(static_cast<unsigned char>(header[at])) |
           static_cast<std::int64_t>(static_cast<unsigned char>(header[at + 1])) << 8;
  };
  const std::int64_t header_length = word(8), record_length = word(10);
  std::int64_t offset = 1;  // past the delete flag
  for (char descriptor[32]; file.read(descriptor, sizeof descriptor) && descriptor[0] != '\r';) {
    const std::string name(descriptor, strnlen(descriptor, 11));
    const auto width = static_cast<unsigned char>(descriptor[16]);
    if (name == field) {
      ASSERT_LE(bytes.size(), width) << field;
      std::string written(bytes);
      written.resize(width, ' ');
      file.clear();
      file.seekp(header_length + (record - 1) * record_length + offset);
      file.write(written.data(), static_cast<std::streamsize>(written.size()));
      ASSERT_TRUE(file.flush()) << path;
      return;
    }
    offset += width;
  }
  FAIL() << table << " has no field " << field;
}

struct damagedCase {
  std::string table;
  std::int64_t record;
  std::string field, bytes;
  // What the refusal says the field holds.
  std::string held;
  // The report that reads the record, and what is typed into its
  // parameters.
  std::string report;
  std::map<std::string, std::string> given;
};

// The refusal a damaged record is answered with: 422, naming the table,
// the record and the field and what to do.
void expectNamed(const std::string& said, const damagedCase& c) {
  ASSERT_TRUE(said.starts_with("422 ")) << said.substr(0, 1000);
  const json body = json::parse(said.substr(4), nullptr, false);
  ASSERT_TRUE(body.is_object()) << said;
  EXPECT_EQ(body.value("error", ""),
            "Record " + std::to_string(c.record) + " of the table " + c.table +
                ".DBF cannot be read: its field " + c.field + " holds " + c.held +
                ". Correct that record with the program that wrote it, or restore a backup.");
}

// Text with a NUL byte, which no text value holds.
constexpr std::string_view kNoText = "a character that text cannot hold";

TEST(DamagedWorkspace, AReportThatMeetsAValueItCannotReadNamesItAndOffersNoRetry) {
  const std::map<std::string, std::string> may2023 = {{"FROM", "2023-05-01"}, {"TO", "2023-05-31"}};
  const std::map<std::string, std::string> year2023 = {{"FROM", "2023-01-01"},
                                                       {"TO", "2023-12-31"}};
  // Demo job 10566 (ORDERS record 612), worked and posted on 2023-05-10,
  // with its service line 2219 and technician row 907.
  const damagedCase cases[] = {
      {"ORDERS", 612, "AGENT_COM", "  31x.59", R"("31x.59", which is not a number)",
       "ORDERS_AGENT_COMMISSION", year2023},
      {"ORDERS", 612, "WORK_DATE", "2023x510", R"("2023x510", which is not a date)",
       "ORDERS_AGENT_COMMISSION", year2023},
      {"ORDERS", 612, "AGENT", "DEBBIE\0SUMMERS"s, std::string(kNoText), "ORDERS_AGENT_COMMISSION",
       year2023},
      {"ORDERS",
       612,
       "WORK_TOTAL",
       "   34A.28",
       R"("34A.28", which is not a number)",
       "ORDERS_END_OF_DAY",
       {{"MODE", "W"}, {"FROM", "2023-05-10"}, {"TO", "2023-05-10"}}},
      {"OR_LINES", 2219, "PRICE", "   19x.00", R"("19x.00", which is not a number)",
       "ORDERS_SALES_ANALYSIS", may2023},
      // A line's own date is the key of the span of its day: the order's
      // costing sheet reads it.
      {"OR_LINES",
       2219,
       "I_DATE",
       "2023x510",
       R"("2023x510", which is not a date)",
       "ORDERS_COSTING_INVOICE_DATE",
       {{"FROM", "2023-05-10"}, {"TO", "2023-05-10"}}},
      // The sheet takes its header texts from the span's walk.
      {"ORDERS",
       612,
       "BILL_ST",
       "12 MAIN\0ST"s,
       std::string(kNoText),
       "ORDERS_COSTING_INVOICE_DATE",
       {{"FROM", "2023-05-10"}, {"TO", "2023-05-10"}}},
      {"OR_LINES", 2219, "GROUP", "UPHOL\0STERY"s, std::string(kNoText), "ORDERS_SALES_ANALYSIS",
       may2023},
      {"TE_LINES", 907, "TECH_COM", "   5x.85", R"("5x.85", which is not a number)",
       "ORDERS_TECH_COMPENSATION", may2023},
      {"TE_LINES", 907, "TECH", "ERIC\0MULLER"s, std::string(kNoText), "ORDERS_TECH_COMPENSATION",
       may2023},
      {"CUSTOMER",
       1,
       "LAST_TOTAL",
       "  12x.00",
       R"("12x.00", which is not a number)",
       "CUSTOMER_LIST",
       {}},
      {"CUSTOMER",
       1,
       "WORK_DATE",
       "2023x510",
       R"("2023x510", which is not a date)",
       "CUSTOMER_LIST",
       {}},
      {"CUSTOMER",
       1,
       "PHONE",
       "(217)\0"
       "404"s,
       std::string(kNoText),
       "CUSTOMER_LIST",
       {}},
      {"CATALOG",
       1,
       "ITEM_PRICE",
       "    1x.00",
       R"("1x.00", which is not a number)",
       "CATALOG_NUMBER",
       {}},
      {"CATALOG", 1, "ITEM_NAME", "CARPET\0"s, std::string(kNoText), "CATALOG_NUMBER", {}},
      {"PERSON", 1, "LABOR_RATE", " 1x.00", R"("1x.00", which is not a number)", "PERSON_LIST", {}},
      {"PERSON", 1, "ACCT_NAME", "ERIC\0"s, std::string(kNoText), "PERSON_LIST", {}},
      {"SOURCES", 1, "COMM_RATE", " 1x.0", R"("1x.0", which is not a number)", "SOURCES_LIST", {}},
      {"SOURCES", 1, "ACCT_NAME", "GOOGLE\0"s, std::string(kNoText), "SOURCES_LIST", {}},
  };
  for (const damagedCase& c : cases) {
    SCOPED_TRACE(c.table + " " + std::to_string(c.record) + " " + c.field + " in " + c.report);
    const servedWorkspace ws("2024-05-15", [&](const std::string& folder) {
      damage(folder, c.table, c.record, c.field, c.bytes);
    });
    ASSERT_TRUE(ws.ready());
    Browser browser(ws, kUser);
    const json prompt = browser.begin(c.report, c.given);
    ASSERT_TRUE(prompt.is_object());
    const std::string said = browser.start(prompt);
    expectNamed(said, c);
    // The run stays refused so, and offers no retry.
    const json body = json::parse(said.substr(4), nullptr, false);
    EXPECT_FALSE(body.value("retry", true));
    const json state = browser.get("/api/report-run/" + body.value("reader", ""));
    EXPECT_FALSE(state.value("retry", true));
    EXPECT_FALSE(state.value("complete", true));
  }
}

TEST(DamagedWorkspace, AListAndAFormThatMeetAValueTheyCannotReadNameItToo) {
  // The first customer the list shows, and an order's form.
  std::int64_t first = 0;
  {
    const servedWorkspace clean("2024-05-15");
    ASSERT_TRUE(clean.ready());
    Browser browser(clean, kUser);
    const json page = browser.get("/api/search/CUSTOMER");
    ASSERT_TRUE(page.is_object() && !page["rows"].empty()) << page;
    first = std::stoll(page["rows"][0]["id"][0].get<std::string>());
  }
  const damagedCase listed{
      "CUSTOMER", first, "LAST_TOTAL", "  12x.00", R"("12x.00", which is not a number)", "", {}};
  const damagedCase opened{
      "ORDERS", 612, "AGENT_COM", "  31x.59", R"("31x.59", which is not a number)", "", {}};
  // The day of a technician row, which the span of its days reads as the
  // key it was indexed by, meets the form of its order.
  const damagedCase row{"TE_LINES", 907, "T_DATE", "2023x510", R"("2023x510", which is not a date)",
                        "",         {}};
  const servedWorkspace ws("2024-05-15", [&](const std::string& folder) {
    for (const damagedCase* c : {&listed, &opened}) {
      damage(folder, c->table, c->record, c->field, c->bytes);
    }
  });
  ASSERT_TRUE(ws.ready());
  expectNamed(tessaly::web::webtest::Said(ws.Connect(kUser)->Get("/api/search/CUSTOMER")), listed);
  expectNamed(
      tessaly::web::webtest::Said(ws.Connect(kUser)->Post("/api/open/ORDERS", R"({"id":["612"]})")),
      opened);
  const servedWorkspace rows("2024-05-15", [&](const std::string& folder) {
    damage(folder, row.table, row.record, row.field, row.bytes);
  });
  ASSERT_TRUE(rows.ready());
  expectNamed(tessaly::web::webtest::Said(
                  rows.Connect(kUser)->Post("/api/open/ORDERS", R"({"id":["612"]})")),
              row);
}

}  // namespace
}  // namespace quillstone::tessalyqs
