// The reports run on a copy of the legacy workspace give the records,
// groups and totals that the raw tables, read by the standalone DBF reader
// and worked out here in plain loops, say they must.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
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
using Key = std::function<std::string(const dbf::Row&)>;

// The records of a table that are not marked deleted.
Rows live(const Workspace& ws, std::string_view table) {
  auto rows = ws.Raw(table);
  EXPECT_TRUE(rows) << rows.error().message();
  Rows out;
  for (dbf::Row& row : rows.value_or(Rows{})) {
    if (!row.Deleted) out.push_back(std::move(row));
  }
  return out;
}

Key field(std::string name) {
  return [name = std::move(name)](const dbf::Row& row) { return Text(row, name); };
}

// The rows that pass, sorted stably by the keys in turn (byte order).
Rows expected(const Rows& rows, const std::function<bool(const dbf::Row&)>& pass,
              const std::vector<Key>& order) {
  Rows out;
  for (const dbf::Row& row : rows) {
    if (pass(row)) out.push_back(row);
  }
  std::ranges::stable_sort(out, [&](const dbf::Row& a, const dbf::Row& b) {
    for (const Key& key : order) {
      const std::string x = key(a), y = key(b);
      if (x != y) return x < y;
    }
    return false;
  });
  return out;
}

std::vector<std::int64_t> numbers(const Rows& rows) {
  std::vector<std::int64_t> out;
  for (const dbf::Row& row : rows) out.push_back(row.Number);
  return out;
}

// The kept records of a document as legacy record numbers, in output
// order; these hold for summary-only documents too, which show none.
std::vector<std::int64_t> kept(const Report& report) {
  std::vector<std::int64_t> out;
  for (const std::int64_t id : report.Document.SourceIDs) {
    const auto at = static_cast<std::size_t>(id - 1);
    const auto& record = report.Result.Records.at(at);
    out.push_back(record.ID.front().Integer().value_or(0));
  }
  return out;
}

// The number of records of each outermost group, in output order.
std::vector<std::int64_t> groupCounts(const Report& report) {
  std::vector<std::int64_t> out;
  for (const auto& section : report.Document.Root.Children) out.push_back(section.Summary.Count);
  return out;
}

// The sizes of the runs of equal keys of `rows`, in order.
std::vector<std::int64_t> runs(const Rows& rows, const Key& key) {
  std::vector<std::int64_t> out;
  std::string last;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string k = key(rows[i]);
    if (i == 0 || k != last) out.push_back(0);
    ++out.back();
    last = k;
  }
  return out;
}

// The group titles of the document's outermost groups.
std::vector<std::string> groupTitles(const Report& report) {
  std::vector<std::string> out;
  for (const auto& section : report.Document.Root.Children) out.push_back(section.Title);
  return out;
}

// Cents of a decimal text such as "-1,234.5" or "12.50".
std::int64_t cents(std::string_view text) {
  std::string digits;
  for (char c : text) {
    if (c != ',' && c != ' ') digits += c;
  }
  if (digits.empty()) return 0;
  const bool negative = digits.front() == '-';
  if (negative) digits.erase(0, 1);
  const std::size_t dot = digits.find('.');
  std::string whole = digits.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : digits.substr(dot + 1);
  fraction.resize(2, '0');
  const std::int64_t n = std::stoll(whole.empty() ? "0" : whole) * 100 + std::stoll(fraction);
  return negative ? -n : n;
}

std::int64_t sum(const Rows& rows, std::string_view name) {
  std::int64_t out = 0;
  for (const dbf::Row& row : rows) out += cents(Text(row, name));
  return out;
}

class WorkspaceReports : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Workspace::Open();
    ASSERT_TRUE(opened) << opened.error().message();
    ws_ = std::move(*opened);
  }

  Report run(std::string_view id, std::map<std::string, std::string> params = {},
             std::string_view day = kDay) {
    auto report = ws_->Run(id, std::move(params), day);
    EXPECT_TRUE(report) << id << ": " << report.error().message();
    return report ? std::move(*report) : Report{};
  }

  static constexpr std::string_view kDay = "2024-06-14";
  std::unique_ptr<Workspace> ws_;
};

// The catalogue, personnel and source listings: every live record, in the
// listing's order, grouped where the listing groups.
TEST_F(WorkspaceReports, ReferenceListings) {
  const Rows catalog = live(*ws_, "CATALOG");
  const Rows person = live(*ws_, "PERSON");
  const Rows sources = live(*ws_, "SOURCES");
  const auto all = [](const dbf::Row&) { return true; };
  const struct {
    std::string id;
    std::map<std::string, std::string> params;
    const Rows* rows;
    std::string order, group;
  } cases[] = {
      {"CATALOG_CATEGORY", {}, &catalog, "ITEM_GROUP", "ITEM_GROUP"},
      {"CATALOG_NUMBER", {}, &catalog, "ITEM_ID", ""},
      {"CATALOG_NAME", {}, &catalog, "ITEM_NAME", ""},
      {"PERSON_LIST", {}, &person, "ACCT_ID", ""},
      {"PERSON_LABELS", {}, &person, "ACCT_NAME", ""},
      {"PERSON_LABELS", {{"LABEL_COLUMNS", "3"}}, &person, "ACCT_NAME", ""},
      {"SOURCES_LIST", {}, &sources, "ACCT_ID", ""},
      {"SOURCES_LABELS", {}, &sources, "ACCT_NAME", ""},
      {"SOURCES_LABELS", {{"LABEL_COLUMNS", "3"}}, &sources, "ACCT_NAME", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + (c.params.empty() ? "" : " " + c.params.begin()->second));
    const Report report = run(c.id, c.params);
    const Rows want = expected(*c.rows, all, {field(c.order)});
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(kept(report), numbers(want));
    EXPECT_EQ(report.Numbers(), numbers(want));
    if (!c.group.empty()) {
      EXPECT_EQ(groupCounts(report), runs(want, field(c.group)));
      std::vector<std::string> titles;
      std::string last;
      for (std::size_t i = 0; i < want.size(); ++i) {
        const std::string key = Text(want[i], c.group);
        if (i == 0 || key != last) titles.push_back("Category: " + key);
        last = key;
      }
      EXPECT_EQ(groupTitles(report), titles);
    }
  }
  // The label layouts differ only in their columns across.
  EXPECT_EQ(run("PERSON_LABELS", {{"LABEL_COLUMNS", "3"}}).Document.Definition.Layout.LabelColumns,
            3);
}

// Items short of stock in the vendor range, by vendor; an item made short
// through the driver's writes joins them.
TEST_F(WorkspaceReports, CatalogReorder) {
  Rows catalog = live(*ws_, "CATALOG");
  ASSERT_FALSE(catalog.empty());
  const std::int64_t added = ws_->Insert("CATALOG", {{"ITEM_NAME", *value::NewText("WAND")},
                                                     {"VENDOR", *value::NewText("ACME TOOLS")},
                                                     {"OPTIMUM", value::NewInteger(5)},
                                                     {"ON_HAND", value::NewInteger(2)},
                                                     {"FROZEN", value::NewInteger(1)}})
                                 .value_or(0);
  ASSERT_NE(added, 0);
  catalog = live(*ws_, "CATALOG");
  auto quantity = [](const dbf::Row& row) {
    return cents(Text(row, "OPTIMUM")) - (cents(Text(row, "ON_HAND")) - cents(Text(row, "FROZEN")));
  };
  const struct {
    std::string name, from, to;
  } ranges[] = {{"all vendors", "", "ZZZZZZZZZZZZZZZZZZZZ"},
                {"one vendor", "BRIDGEPOINT SYSTEMS", "BRIDGEPOINT SYSTEMS"},
                {"from a later vendor", "B", "ZZZZZZZZZZZZZZZZZZZZ"}};
  for (const auto& r : ranges) {
    SCOPED_TRACE(r.name);
    const Report report = run("CATALOG_REORDER", {{"FROM", r.from}, {"TO", r.to}});
    const Rows want = expected(catalog,
                               [&](const dbf::Row& row) {
                                 const std::string vendor = Text(row, "VENDOR");
                                 return quantity(row) > 0 && vendor >= r.from && vendor <= r.to;
                               },
                               {field("VENDOR")});
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(kept(report), numbers(want));
    EXPECT_EQ(groupCounts(report), runs(want, field("VENDOR")));
  }
  EXPECT_THAT(kept(run("CATALOG_REORDER", {{"FROM", ""}, {"TO", "ZZZZ"}})),
              ::testing::Contains(added));
}

// The date span of a table's date field among its live records.
std::pair<std::string, std::string> span(const Rows& rows, std::string_view name) {
  std::vector<std::string> days;
  for (const dbf::Row& row : rows) {
    if (const std::string day = Text(row, name); !day.empty()) days.push_back(day);
  }
  std::ranges::sort(days);
  if (days.empty()) return {};
  // The middle third, so that both bounds cut.
  return {days[days.size() / 3], days[days.size() * 2 / 3]};
}

// The register listings by entry date (E) and by transaction date (T):
// receipts or voids of the window, by date and receipt number, grouped by
// date, with the amount totalled.
TEST_F(WorkspaceReports, RegisterListings) {
  const Rows registers = live(*ws_, "REGISTER");
  const struct {
    std::string id, mode;
    bool voids;
  } cases[] = {
      {"REGISTER_LIST", "E", false},    {"REGISTER_LIST", "T", false},
      {"REGISTER_SUMMARY", "E", false}, {"REGISTER_SUMMARY", "T", false},
      {"REGISTER_VOIDS", "E", true},    {"REGISTER_VOIDS", "T", true},
      {"ORDERS_REGISTER", "E", false},  {"ORDERS_REGISTER", "T", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.mode);
    const std::string date = c.mode == "E" ? "LAST_DATE" : "RECE_DATE";
    auto [first, last] = span(registers, date);
    std::string from = first, to = last;
    if (c.voids) {
      from = "2019-01-01";
      to = "2024-12-31";
    }
    ASSERT_FALSE(from.empty());
    const Report report = run(c.id, {{"MODE", c.mode}, {"FROM", from}, {"TO", to}});
    const Rows want = expected(registers,
                               [&](const dbf::Row& row) {
                                 const std::string day = Text(row, date);
                                 return (Text(row, "RECE_TYPE") == "V") == c.voids &&
                                        !day.empty() && day >= from && day <= to;
                               },
                               {field(date), field("RECEIPT_NO")});
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(kept(report), numbers(want));
    EXPECT_EQ(groupCounts(report), runs(want, field(date)));
    const std::string total = report.Total("TOTAL");
    if (!total.empty()) {
      EXPECT_EQ(cents(total), sum(want, "AMOUNT"));
    }
  }
}

std::int64_t number(const dbf::Row& row, std::string_view name) {
  const std::string text = Text(row, name);
  return text.empty() ? 0 : std::stoll(text);
}

// The lines of a chain from `start` (a record number), each link naming
// the next; a link to itself, to 0 or back into the chain ends it.
std::vector<const dbf::Row*> chain(const Rows& all, std::int64_t start) {
  std::vector<const dbf::Row*> out;
  std::set<std::int64_t> seen;
  for (std::int64_t at = start; at >= 1 && at <= std::ssize(all) && seen.insert(at).second;) {
    const dbf::Row& line = all[static_cast<std::size_t>(at - 1)];
    out.push_back(&line);
    at = number(line, "CHAIN_LINK");
  }
  return out;
}

// The slot labels of the workspace's time-group file in their order: each
// is a five-character C element of the file's array.
std::map<std::string, int> slotOrder(const Workspace& ws) {
  std::ifstream in(ws.Folder() + "/TIME_GRP.DBF", std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::map<std::string, int> out;
  int position = 0;
  for (std::size_t at = bytes.find(" 5C"); at != std::string::npos;
       at = bytes.find(" 5C", at + 3)) {
    out.emplace(bytes.substr(at + 3, 5), ++position);
  }
  return out;
}

// The day lists of open and exceptional orders: those of the window that
// the list's meaning picks, by work date, slot and scheduler (the booking
// list by order date and source or agent), grouped by day (and slot, or
// source), in every dispatch format.
TEST_F(WorkspaceReports, DayLists) {
  const Rows orders = live(*ws_, "ORDERS");
  const Rows techs = ws_->Raw("TE_LINES").value_or(Rows{});
  const std::map<std::string, int> slots = slotOrder(*ws_);
  ASSERT_EQ(slots.size(), 5U);
  auto slot = [&](const dbf::Row& row) {
    const auto found = slots.find(Text(row, "WORK_TIME"));
    return std::to_string(found == slots.end() ? 0 : found->second);
  };
  auto tech = [&](const dbf::Row& row, std::size_t n) {
    const auto lines = chain(techs, number(row, "TECH_LINK"));
    return n < lines.size() ? Text(*lines[n], "TECH") : std::string();
  };
  Rows open;
  for (const dbf::Row& row : orders) {
    if (!Flag(row, "POSTED")) open.push_back(row);
  }
  const auto [openFirst, openLast] = span(open, "WORK_DATE");
  const std::string from = openFirst, to = openLast;
  const auto [bookedFirst, bookedLast] = span(orders, "ORDER_DATE");
  const std::string bookedFrom = bookedFirst, bookedTo = bookedLast;
  auto within = [](const dbf::Row& row, std::string_view name, const std::string& a,
                   const std::string& b) {
    const std::string day = Text(row, name);
    return !day.empty() && day >= a && day <= b;
  };
  // A technician named on some open order of the window, and the first
  // word of the name as a prefix.
  std::string named;
  for (const dbf::Row& row : open) {
    if (within(row, "WORK_DATE", from, to) && !tech(row, 1).empty()) named = tech(row, 1);
  }
  ASSERT_FALSE(named.empty());
  const std::string prefix = named.substr(0, named.find(' '));

  auto dispatched = [&](const std::string& format, const std::string& who) {
    return [&, format, who](const dbf::Row& row) {
      if (!within(row, "WORK_DATE", from, to) || Flag(row, "POSTED")) return false;
      const std::string type = Text(row, "TYPE");
      if (format == "4") return type == "P";
      if (type.size() > 1 || std::string_view(" JRE").find(type) == std::string_view::npos) {
        return false;
      }
      if (who.empty()) return true;
      const bool plus = who.ends_with('+');
      const std::string start = plus ? who.substr(0, who.size() - 1) : who;
      return tech(row, 0).starts_with(start) || tech(row, 1).starts_with(start) ||
             (plus && tech(row, 0).empty());
    };
  };
  auto daily = [&](std::function<bool(const dbf::Row&)> more) {
    return
        [&, more](const dbf::Row& row) { return within(row, "WORK_DATE", from, to) && more(row); };
  };
  const Key day = field("WORK_DATE");
  const Key daySlot = [](const dbf::Row& row) {
    return Text(row, "WORK_DATE") + " " + Text(row, "WORK_TIME");
  };
  const std::vector<Key> byDay = {day, slot, field("SCHEDULER")};
  const struct {
    std::string name, id;
    std::map<std::string, std::string> params;
    std::function<bool(const dbf::Row&)> pass;
    std::vector<Key> order;
    Key group;
  } cases[] = {
      {"dispatch 1", "ORDERS_DISPATCH", {{"FORMAT", "1"}}, dispatched("1", ""), byDay, daySlot},
      {"dispatch 2", "ORDERS_DISPATCH", {{"FORMAT", "2"}}, dispatched("2", ""), byDay, daySlot},
      {"dispatch 3", "ORDERS_DISPATCH", {{"FORMAT", "3"}}, dispatched("3", ""), byDay, daySlot},
      {"dispatch 4", "ORDERS_DISPATCH", {{"FORMAT", "4"}}, dispatched("4", ""), byDay, daySlot},
      {"dispatch 5", "ORDERS_DISPATCH", {{"FORMAT", "5"}}, dispatched("5", ""), byDay, daySlot},
      {"dispatch of a technician",
       "ORDERS_DISPATCH",
       {{"FORMAT", "1"}, {"TECH", prefix}},
       dispatched("1", prefix),
       byDay,
       daySlot},
      {"dispatch of a technician or none",
       "ORDERS_DISPATCH",
       {{"FORMAT", "2"}, {"TECH", prefix + "+"}},
       dispatched("2", prefix + "+"),
       byDay,
       daySlot},
      {"outstanding",
       "ORDERS_OUTSTANDING",
       {{"TYPE", "ALL"}},
       daily([](const dbf::Row& row) { return !Flag(row, "POSTED"); }),
       byDay,
       day},
      {"outstanding estimates",
       "ORDERS_OUTSTANDING",
       {{"TYPE", "E"}},
       daily([](const dbf::Row& row) { return !Flag(row, "POSTED") && Text(row, "TYPE") == "E"; }),
       byDay,
       day},
      {"exceptions",
       "ORDERS_EXCEPTIONS",
       {},
       daily([](const dbf::Row& row) {
         return Flag(row, "VOIDED") || !Text(row, "CANCEL_RES").empty();
       }),
       byDay,
       day},
      {"unconfirmed",
       "ORDERS_UNCONFIRMED",
       {},
       daily([](const dbf::Row& row) {
         return Text(row, "CONFIRMED").empty() && !Flag(row, "POSTED");
       }),
       byDay,
       day},
      {"unassigned",
       "ORDERS_UNASSIGNED",
       {},
       daily([&](const dbf::Row& row) { return tech(row, 0).empty() && !Flag(row, "POSTED"); }),
       byDay,
       day},
      {"booking by source",
       "ORDERS_BOOKING",
       {{"SUBSORT", "S"}},
       [&](const dbf::Row& row) { return within(row, "ORDER_DATE", bookedFrom, bookedTo); },
       {field("ORDER_DATE"), field("SOURCE")},
       [](const dbf::Row& row) { return Text(row, "ORDER_DATE") + " " + Text(row, "SOURCE"); }},
      {"booking by agent",
       "ORDERS_BOOKING",
       {{"SUBSORT", "A"}},
       [&](const dbf::Row& row) { return within(row, "ORDER_DATE", bookedFrom, bookedTo); },
       {field("ORDER_DATE"), field("AGENT")},
       [](const dbf::Row& row) { return Text(row, "ORDER_DATE") + " " + Text(row, "AGENT"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> params = c.params;
    const bool booking = c.id == "ORDERS_BOOKING";
    params["FROM"] = booking ? bookedFrom : from;
    params["TO"] = booking ? bookedTo : to;
    // The lists of past days end by the business day, those of days ahead
    // start at it.
    const bool past = c.id == "ORDERS_OUTSTANDING" || c.id == "ORDERS_EXCEPTIONS";
    const Report report = run(c.id, params, booking ? kDay : past ? to : from);
    const Rows want = expected(orders, c.pass, c.order);
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(kept(report), numbers(want));
    EXPECT_EQ(groupCounts(report), runs(want, c.group));
  }
}

// The first live, not voided order of each work order number and day,
// by record order: the parent order of a service or technician line.
std::map<std::pair<std::string, std::string>, const dbf::Row*> parents(const Rows& orders) {
  std::map<std::pair<std::string, std::string>, const dbf::Row*> out;
  for (const dbf::Row& order : orders) {
    if (Flag(order, "VOIDED")) continue;
    out.try_emplace({Text(order, "WORK_ORDER"), Text(order, "WORK_DATE")}, &order);
  }
  return out;
}

// The performance reports in their variants: the orders (or technician
// lines) of the window by the report's group, with the booked amounts
// totalled. Two orders are given a ZIP+4 code through the driver, and the
// ZIP groups are read for a user in the U.S. and for one without a
// profile.
TEST_F(WorkspaceReports, PerformanceReports) {
  Rows orders = live(*ws_, "ORDERS");
  ASSERT_GE(orders.size(), 2U);
  for (std::size_t i : {std::size_t{0}, orders.size() / 2}) {
    const std::string zip = Text(orders[i], "ZIP") + "-0042";
    ASSERT_TRUE(ws_->Update("ORDERS", orders[i].Number, {{"ZIP", *value::NewText(zip)}}));
  }
  orders = live(*ws_, "ORDERS");
  const Rows techs = live(*ws_, "TE_LINES");
  const std::map<std::string, int> slots = slotOrder(*ws_);
  auto slot = [&](const dbf::Row& row) {
    const auto found = slots.find(Text(row, "WORK_TIME"));
    return std::to_string(found == slots.end() ? 0 : found->second);
  };
  const auto [first, last] = span(orders, "WORK_DATE");
  const std::string from = first, to = last;
  auto window = [&](bool future) {
    return [&, future](const dbf::Row& row) {
      const std::string day = Text(row, "WORK_DATE");
      return !Flag(row, "VOIDED") && !day.empty() && day >= from && (future || day <= to);
    };
  };
  auto booking = [](const Rows& rows) {
    std::int64_t out = 0;
    for (const dbf::Row& row : rows) {
      if (Text(row, "TYPE") != "A") out += cents(Text(row, "BASE_PRICE"));
    }
    return out;
  };
  const struct {
    std::string name, id, user;
    std::map<std::string, std::string> params;
    std::function<bool(const dbf::Row&)> pass;
    std::vector<Key> order;
    Key group;  // none: not grouped
  } cases[] = {
      {"agent, summary",
       "ORDERS_PERFORMANCE_AGENT",
       "",
       {},
       window(false),
       {field("AGENT"), field("WORK_DATE")},
       field("AGENT")},
      {"agent, details with future",
       "ORDERS_PERFORMANCE_AGENT",
       "",
       {{"DETAILS", "Y"}, {"FUTURE", "Y"}},
       window(true),
       {field("AGENT"), field("WORK_DATE")},
       field("AGENT")},
      {"agent, totals format",
       "ORDERS_PERFORMANCE_AGENT",
       "",
       {{"FORMAT", "T"}},
       window(false),
       {field("AGENT"), field("WORK_DATE")},
       field("AGENT")},
      {"source standard",
       "ORDERS_PERFORMANCE_SOURCE_STANDARD",
       "",
       {{"DETAILS", "Y"}},
       window(false),
       {field("SOURCE"), field("WORK_DATE")},
       field("SOURCE")},
      {"source standard, summary with future",
       "ORDERS_PERFORMANCE_SOURCE_STANDARD",
       "",
       {{"FUTURE", "Y"}},
       window(true),
       {field("SOURCE"), field("WORK_DATE")},
       field("SOURCE")},
      {"source standard, totals format",
       "ORDERS_PERFORMANCE_SOURCE_STANDARD",
       "",
       {{"FORMAT", "T"}},
       window(false),
       {field("SOURCE"), field("WORK_DATE")},
       field("SOURCE")},
      {"source life",
       "ORDERS_PERFORMANCE_SOURCE_LIFE",
       "",
       {},
       window(true),
       {field("SOURCE"), field("WORK_DATE")},
       field("SOURCE")},
      {"office by day",
       "ORDERS_PERFORMANCE_OFFICE",
       "",
       {{"DAILY", "Y"}, {"DETAILS", "Y"}},
       window(false),
       {field("WORK_DATE"), slot, field("SCHEDULER")},
       field("WORK_DATE")},
      {"office, totals format",
       "ORDERS_PERFORMANCE_OFFICE",
       "",
       {{"FORMAT", "T"}},
       window(false),
       {field("WORK_DATE"), slot, field("SCHEDULER")},
       nullptr},
      {"zip without a profile",
       "ORDERS_PERFORMANCE_ZIP",
       "",
       {{"DETAILS", "Y"}},
       window(false),
       {field("ZIP"), field("WORK_DATE")},
       field("ZIP")},
      {"zip in the U.S., totals format",
       "ORDERS_PERFORMANCE_ZIP",
       "MARY",
       {{"FORMAT", "T"}},
       window(false),
       {field("ZIP"), field("WORK_DATE")},
       [](const dbf::Row& row) { return Text(row, "ZIP").substr(0, 5); }},
      {"tax",
       "ORDERS_PERFORMANCE_TAX",
       "",
       {},
       [&](const dbf::Row& row) { return Flag(row, "POSTED") && window(false)(row); },
       {field("INVOICE_NO")},
       field("DISTRICT")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> params = c.params;
    params["FROM"] = from;
    params["TO"] = to;
    // Future jobs are offered only for a window that ends on the business
    // day.
    const std::string day = c.params.contains("FUTURE") ? to : std::string(kDay);
    auto report = ws_->Run(c.id, params, day, c.user);
    ASSERT_TRUE(report) << report.error().message();
    const Rows want = expected(orders, c.pass, c.order);
    ASSERT_FALSE(want.empty());
    if (c.id == "ORDERS_PERFORMANCE_TAX") {
      // By district, each in invoice order; the order of the districts
      // themselves is the engine's.
      std::map<std::string, std::vector<std::int64_t>> shown, wanted;
      for (const auto& record : report->Records) {
        shown[report->Cell(record, "DISTRICT").String()].push_back(
            record.Source.ID.front().Integer().value_or(0));
      }
      for (const dbf::Row& row : want) wanted[Text(row, "DISTRICT")].push_back(row.Number);
      EXPECT_EQ(shown, wanted);
      EXPECT_EQ(report->Document.Root.Children.size(), wanted.size());
      continue;
    }
    EXPECT_EQ(kept(*report), numbers(want));
    if (c.group) {
      EXPECT_EQ(groupCounts(*report), runs(want, c.group));
    } else {
      EXPECT_TRUE(report->Document.Root.Children.empty());
    }
    if (c.id != "ORDERS_PERFORMANCE_TAX" && c.id != "ORDERS_PERFORMANCE_SOURCE_LIFE") {
      EXPECT_EQ(cents(report->Total("BOOKING")), booking(want));
    }
  }

  // Technician lines in use of a found, not voided parent order, neither
  // voided nor outside service, in the window by their own date.
  const auto found = parents(orders);
  const auto [tFirst, tLast] = span(techs, "T_DATE");
  const std::string tFrom = tFirst, tTo = tLast;
  const Rows want =
      expected(techs,
               [&](const dbf::Row& line) {
                 const auto parent = found.find({Text(line, "TECH_OF"), Text(line, "T_DATE")});
                 const std::string day = Text(line, "T_DATE");
                 return parent != found.end() && number(line, "CHAIN_LINK") != 0 &&
                        Text(line, "TE_TYPE") != "V" && !Text(line, "TIME").starts_with("O/S") &&
                        day >= tFrom && day <= tTo;
               },
               {field("TECH"), field("T_DATE"), field("T_TIME")});
  ASSERT_FALSE(want.empty());
  for (const auto& [name, answer] : std::vector<std::pair<std::string, std::string>>{
           {"DETAILS", "Y"}, {"DETAILS", "N"}, {"FORMAT", "T"}}) {
    SCOPED_TRACE("technicians, " + name + " " + answer);
    const Report report =
        run("ORDERS_PERFORMANCE_TECH", {{name, answer}, {"FROM", tFrom}, {"TO", tTo}});
    EXPECT_EQ(kept(report), numbers(want));
    EXPECT_EQ(groupCounts(report), runs(want, field("TECH")));
  }
}

// The item named by a line, as the catalogue is searched: the first live
// item name, in byte order, not below the line's name that begins with it.
const dbf::Row* costed(const Rows& catalog, const std::string& name) {
  const dbf::Row* best = nullptr;
  for (const dbf::Row& item : catalog) {
    const std::string candidate = Text(item, "ITEM_NAME");
    if (candidate < name) continue;
    if (best == nullptr || candidate < Text(*best, "ITEM_NAME")) best = &item;
  }
  return best != nullptr && Text(*best, "ITEM_NAME").starts_with(name) ? best : nullptr;
}

// The sales analysis: service lines in use of posted, not voided orders in
// the window, by category, with the catalogue's unit costs when costing is
// asked for and none when it is not.
TEST_F(WorkspaceReports, SalesAnalysis) {
  const Rows orders = live(*ws_, "ORDERS");
  const Rows lines = live(*ws_, "OR_LINES");
  const Rows catalog = live(*ws_, "CATALOG");
  const auto found = parents(orders);
  const auto [first, last] = span(lines, "I_DATE");
  const std::string from = first, to = last;
  const Rows want =
      expected(lines,
               [&](const dbf::Row& line) {
                 const auto parent = found.find({Text(line, "LINE_OF"), Text(line, "I_DATE")});
                 const std::string day = Text(line, "I_DATE");
                 return parent != found.end() && Flag(*parent->second, "POSTED") &&
                        number(line, "CHAIN_LINK") != 0 && Text(line, "LINETYPE") != "V" &&
                        day >= from && day <= to;
               },
               {field("GROUP"), field("I_DATE")});
  ASSERT_FALSE(want.empty());
  for (const std::string costing : {"Y", "N"}) {
    SCOPED_TRACE("costing " + costing);
    const Report report = run("ORDERS_SALES_ANALYSIS",
                              {{"COSTING", costing}, {"DETAILS", "Y"}, {"FROM", from}, {"TO", to}});
    EXPECT_EQ(kept(report), numbers(want));
    EXPECT_EQ(groupCounts(report), runs(want, field("GROUP")));
    EXPECT_EQ(cents(report.Total("INCOME")), sum(want, "PRICE"));
    ASSERT_EQ(report.Records.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
      const dbf::Row* item = costing == "Y" ? costed(catalog, Text(want[i], "I_NAME")) : nullptr;
      for (const char* cost : {"I_MATERIAL", "I_LABOR", "I_OTHER"}) {
        const std::string shown = report.Cell(report.Records[i], std::string("C.") + cost).String();
        EXPECT_EQ(cents(shown), item == nullptr ? 0 : cents(Text(*item, cost)))
            << Text(want[i], "I_NAME") << " " << cost;
      }
    }
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
