// Every product report run end to end over loopback HTTP on a copy of the
// legacy workspace, as a user runs it from the browser: listed, prompted
// with parameters taken from the data, run with its questions answered, its
// files downloaded, refused to a user who may not export, and recovered
// once its reader is gone without writing again. The files are checked
// against the report harness's document of the same run on a copy of its
// own.
//
// First, before the application headers: their list reports' Result would
// otherwise hide the report definitions' Result template.
#include "tessaly/report/definition/csv.h"
// clang-format off
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <chrono>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "quillstone/tessalyqs/reports/loopback_test_util.h"
#include "quillstone/tessalyqs/reporttest/reporttest.h"
// clang-format on

namespace quillstone::tessalyqs {
namespace {

using loopback::Browsed;
using loopback::Browser;
using loopback::json;
using loopback::kClerk;
using loopback::kUser;
using loopback::servedWorkspace;
using reporttest::Text;
using reporttest::Workspace;

// The month, "YYYY-MM", in which most orders are worked.
std::string busiestMonth(const Workspace& ws) {
  auto orders = ws.Raw("ORDERS");
  EXPECT_TRUE(orders) << orders.error().message();
  std::map<std::string, int> months;
  for (const dbf::Row& row : orders.value_or(std::vector<dbf::Row>{})) {
    const std::string date = Text(row, "WORK_DATE");
    if (!row.Deleted && date.size() >= 7) ++months[date.substr(0, 7)];
  }
  const auto most = std::ranges::max_element(
      months, [](const auto& a, const auto& b) { return a.second < b.second; });
  return most == months.end() ? "2024-05" : most->first;
}

// The record a report run from a form prints, when it prints one: the
// entity and record number.
std::optional<std::pair<std::string, std::int64_t>> currentOf(const adoptionReport& plan) {
  const std::string& id = plan.definition.ID;
  if (plan.scope == "current" || plan.scope == "header") return std::pair{"REGISTER", 1};
  if (id == "ORDERS_COSTING_CURRENT") return std::pair{"ORDERS", 5};
  if (id == "CONTRACT_DOCUMENT_CURRENT") return std::pair{"CONTRACT", 1};
  return std::nullopt;
}

// The last day of the month "YYYY-MM", as two digits.
std::string lastDay(const std::string& month) {
  const std::chrono::year_month_day_last last{
      std::chrono::year{std::stoi(month.substr(0, 4))} /
      std::chrono::month{static_cast<unsigned>(std::stoi(month.substr(5, 2)))} / std::chrono::last};
  return fmt::format("{:02}", static_cast<unsigned>(last.day()));
}

// The date bounds of a report's parameters, the month's first and last
// days; the documents are the invoices of the month's first ten days.
std::map<std::string, std::string> givenFor(const adoptionReport& plan, const std::string& month) {
  if (plan.definition.ID == "ORDERS_DOCUMENT") {
    return {{"MODE", "INVOICE_DATE"},
            {"INVOICE_DATE_FROM", month + "-01"},
            {"INVOICE_DATE_TO", month + "-10"}};
  }
  std::map<std::string, std::string> out;
  const json body = json::parse(plan.definition.Body, nullptr, false);
  if (!body.is_object() || !body.contains("parameters")) return out;
  for (const json& p : body["parameters"]) {
    if (p.value("kind", "") != "date" || p.value("hidden", false)) continue;
    const std::string name = p["name"];
    if (name == "FROM" || name.ends_with("_FROM")) out[name] = month + "-01";
    if (name == "TO" || name.ends_with("_TO")) out[name] = month + "-" + lastDay(month);
  }
  return out;
}

// How many records a listing's page shows: its rows, labels or forms.
std::size_t shown(const std::string& html) {
  std::size_t n = 0;
  constexpr std::string_view mark = "data-record=\"";
  for (std::size_t at = html.find(mark); at != std::string::npos;
       at = html.find(mark, at + mark.size())) {
    ++n;
  }
  return n;
}

// How many business documents a page prints, each on pages of its own.
std::size_t documents(const std::string& html) {
  std::set<std::string> labels;
  constexpr std::string_view mark = "class=\"document-page";
  for (std::size_t at = html.find(mark); at != std::string::npos;
       at = html.find(mark, at + mark.size())) {
    const std::size_t label = html.find("aria-label=\"", at);
    if (label == std::string::npos) break;
    const std::size_t from = label + std::string_view("aria-label=\"").size();
    labels.insert(html.substr(from, html.find('"', from) - from));
  }
  return labels.size();
}

std::string firstLine(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ReportsOverLoopback, EveryReportRunsEndToEnd) {
  auto harness = Workspace::Open();
  ASSERT_TRUE(harness) << harness.error().message();
  // The business day closes the busiest month, so that its dates are past.
  const std::string month = busiestMonth(**harness);
  const std::string day = month + "-" + lastDay(month);
  const servedWorkspace served(day);
  ASSERT_TRUE(served.ready());
  Browser mary(served, kUser);
  Browser clerk(served, kClerk);
  const std::map<std::string, json> listed = mary.catalogue();

  const std::vector<adoptionReport>& plans = (*harness)->Reports().plans();
  EXPECT_EQ(plans.size(), 46u);
  std::vector<std::string> empty_runs;
  for (const adoptionReport& plan : plans) {
    const std::string& id = plan.definition.ID;
    SCOPED_TRACE(id);
    EXPECT_TRUE(listed.contains(id));
    std::map<std::string, std::string> given = givenFor(plan, month);
    const auto current = currentOf(plan);
    std::optional<tessaly::app::ReportRecord> record;
    std::string draft;
    if (current) {
      draft = mary.open(current->first, current->second);
      ASSERT_FALSE(draft.empty());
      auto stored = (*harness)->Tables()->Get(tessaly::Context::Background(), current->first,
                                              {tessaly::value::NewInteger(current->second)});
      ASSERT_TRUE(stored) << stored.error().message();
      record = tessaly::app::ReportRecord{.Entity = current->first,
                                          .ID = {tessaly::value::NewInteger(current->second)},
                                          .Version = stored->Version};
    }
    auto want = (*harness)->Run(id, given, day, kUser, record);
    if (!want) {
      // The reports of days to come, and the formats without dates, keep
      // their own.
      given.clear();
      want = (*harness)->Run(id, given, day, kUser, record);
    }
    if (!want) {
      ADD_FAILURE() << want.error().message();
      continue;
    }

    const std::string customers = served.file("CUSTOMER.DBF");
    const Browsed got = mary.run(id, given, draft);
    if (!got.run.is_object() || got.files.size() != got.run["artifacts"].size()) {
      ADD_FAILURE() << "no files";
      continue;
    }
    std::optional<int> csv;
    for (std::size_t i = 0; i < got.files.size(); ++i) {
      const std::string name = got.run["artifacts"][i]["name"];
      const std::string& file = got.files[i];
      SCOPED_TRACE(name);
      if (name.ends_with(".csv")) {
        csv = static_cast<int>(i);
        auto header = tessaly::report::definition::CSVFile(want->Document);
        ASSERT_TRUE(header) << header.error().message();
        EXPECT_EQ(firstLine(file), firstLine(*header));
      } else if (plan.definition.Document) {
        EXPECT_EQ(documents(file), want->Result.Records.size());
      } else {
        EXPECT_EQ(shown(file), want->Records.size());
      }
    }

    if (want->Result.Rows.empty()) empty_runs.push_back(id);
    // The merge stamps what it printed, once: a recovery writes nothing.
    if (id == "CUSTOMER_MERGE") {
      EXPECT_NE(served.file("CUSTOMER.DBF"), customers);
    }
    const std::string written = served.file("CUSTOMER.DBF") + served.file("ORDERS.DBF");
    const Browsed again = mary.recover(id);
    EXPECT_EQ(again.run["outcome"], "done");
    EXPECT_EQ(again.files, got.files);
    EXPECT_TRUE(served.file("CUSTOMER.DBF") + served.file("ORDERS.DBF") == written);

    if (csv) {
      clerk.run(id, given, current ? clerk.open(current->first, current->second) : "", false);
      EXPECT_EQ(clerk.downloadStatus(*csv), 403);
    }
  }

  // The data fills nearly every report.
  EXPECT_LE(empty_runs.size(), 6u) << fmt::format("{}", fmt::join(empty_runs, " "));

  // Documents of a day without orders are refused as the selection they
  // are, not as a run whose outcome is unknown.
  const json empty = mary.begin(
      "ORDERS_DOCUMENT",
      {{"MODE", "WORK_DATE"}, {"WORK_DATE_FROM", "1990-01-01"}, {"WORK_DATE_TO", "1990-01-01"}});
  const std::string refused = mary.start(empty);
  EXPECT_TRUE(refused.starts_with(R"(422 {"error":"no matching Orders")")) << refused;
}

// Gives `user` of the folder's SYSTEM.DBF the country `country`, in place
// and blank-padded as the legacy program keeps it.
void setCountry(const std::string& folder, std::string_view user, std::string_view country) {
  const std::string path = folder + "/SYSTEM.DBF";
  std::string bytes;
  {
    std::ifstream in(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 32u);
  const auto byte = [&](std::size_t at) {
    return static_cast<std::size_t>(static_cast<unsigned char>(bytes[at]));
  };
  const std::size_t count = byte(4) | byte(5) << 8 | byte(6) << 16 | byte(7) << 24;
  const std::size_t header = byte(8) | byte(9) << 8;
  const std::size_t width = byte(10) | byte(11) << 8;
  std::map<std::string, std::pair<std::size_t, std::size_t>> fields;  // offset, length
  for (std::size_t at = 32, offset = 1; at < header && bytes[at] != '\r'; at += 32) {
    fields[std::string(bytes.data() + at,
                       std::min<std::size_t>(11, std::strlen(bytes.data() + at)))] = {
        offset, byte(at + 16)};
    offset += byte(at + 16);
  }
  ASSERT_TRUE(fields.contains("USER_NAME") && fields.contains("COUNTRY"));
  const auto [name_at, name_length] = fields["USER_NAME"];
  const auto [country_at, country_length] = fields["COUNTRY"];
  bool found = false;
  for (std::size_t row = 0; row < count; ++row) {
    const std::size_t at = header + row * width;
    std::string name = bytes.substr(at + name_at, name_length);
    name.erase(name.find_last_not_of(' ') + 1);
    if (name != user) continue;
    std::string padded(country);
    padded.resize(country_length, ' ');
    bytes.replace(at + country_at, country_length, padded);
    found = true;
  }
  ASSERT_TRUE(found) << user;
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Where the page first writes a date in its stored form, YYYY-MM-DD.
std::size_t storedDate(std::string_view page) {
  const auto digits = [&](std::size_t at, std::size_t n) {
    for (std::size_t i = at; i < at + n; ++i) {
      if (page[i] < '0' || page[i] > '9') return false;
    }
    return true;
  };
  for (std::size_t at = 0; at + 10 <= page.size(); ++at) {
    if (digits(at, 4) && page[at + 4] == '-' && digits(at + 5, 2) && page[at + 7] == '-' &&
        digits(at + 8, 2)) {
      return at;
    }
  }
  return std::string::npos;
}

// A report's titles, statement headings, "As of" and the stored dates its
// headings and columns show are in the date picture of the user who runs
// it, also when the run is recovered.
TEST(ReportsOverLoopback, TitlesShowDatesInTheUserPicture) {
  auto harness = Workspace::Open();
  ASSERT_TRUE(harness) << harness.error().message();
  const std::string month = busiestMonth(**harness);
  const std::string last = lastDay(month);
  const servedWorkspace served(
      month + "-" + last, [](const std::string& folder) { setCountry(folder, "MARY", "U.K."); });
  ASSERT_TRUE(served.ready());
  const std::string y = month.substr(0, 4);
  const std::string m = month.substr(5, 2);
  const std::string month_first = fmt::format("{}/01/{} to: {}/{}/{}", m, y, m, last, y);
  const std::string day_first = fmt::format("01/{}/{} to: {}/{}/{}", m, y, last, m, y);
  const std::map<std::string, std::string> period = {{"FROM", month + "-01"},
                                                     {"TO", month + "-" + last}};
  struct Case {
    std::string user;
    std::string report;
    std::map<std::string, std::string> more;
    std::string want;
    // No date of the page is in its stored form.
    bool shown_only = false;
    // The report is asked for the month.
    bool period = true;
  } cases[] = {
      {"SUPERVISOR",
       "ORDERS_END_OF_DAY",
       {},
       "REGISTER Report by Entry Date (" + month_first + ")"},
      {"MARY", "ORDERS_END_OF_DAY", {}, "REGISTER Report by Entry Date (" + day_first + ")"},
      {"SUPERVISOR", "ORDERS_DISPATCH", {}, "(" + month_first + ")"},
      {"MARY", "ORDERS_RECEIVABLES", {}, "Accounts Receivables Report (" + day_first + ")"},
      {"MARY",
       "ORDERS_HISTORY",
       {{"OUTPUT", "S"}},
       fmt::format("Activity Statement ({}), as of: {}/{}/{}", day_first, last, m, y)},
      // The booking list's day headings write the order date out, its
      // Date column the work date.
      {"MARY", "ORDERS_BOOKING", {}, fmt::format("/{}/{} - ", m, y), true},
      // The dispatch list's headings: the weekday, then the work date.
      {"SUPERVISOR", "ORDERS_DISPATCH", {}, fmt::format("day {}/", m), true},
      // The register's entry-date headings.
      {"MARY", "REGISTER_LIST", {}, "Entry Date: ", true},
      // The customers' last call and mailing beside their last job, under
      // headings that stand clear of each other.
      {"SUPERVISOR", "CUSTOMER_LIST", {}, "LastCall", true, false},
  };

  for (const Case& c : cases) {
    SCOPED_TRACE(c.user + " " + c.report);
    Browser browser(served, c.user);
    std::map<std::string, std::string> given = c.period ? period : decltype(period){};
    given.insert(c.more.begin(), c.more.end());
    const Browsed got = browser.run(c.report, given);
    ASSERT_FALSE(got.files.empty());
    const std::string& page = got.files.front();
    EXPECT_NE(page.find(c.want), std::string::npos) << page.substr(0, 3000);
    EXPECT_EQ(page.find(month + "-01 to:"), std::string::npos);
    const std::string as_of = c.user == "MARY" ? fmt::format("As of {}/{}/{}", last, m, y)
                                               : fmt::format("As of {}/{}/{}", m, last, y);
    if (page.find("class=\"report-meta\"") != std::string::npos) {
      EXPECT_NE(page.find(as_of), std::string::npos) << page.substr(0, 3000);
    }
    if (const std::size_t at = storedDate(page); c.shown_only && at != std::string::npos) {
      ADD_FAILURE() << "stored date in " << page.substr(at < 200 ? 0 : at - 200, 400);
    }
    EXPECT_EQ(browser.recover(c.report).files, got.files);
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
