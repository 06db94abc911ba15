// The generated tables of the chain tests: orders with their service lines
// and their shared notes, written record by record so that each test can
// break exactly the pointer it means to.
#ifndef TESSALY_STORE_ZARERID_CHAINS_TEST_UTIL_H_
#define TESSALY_STORE_ZARERID_CHAINS_TEST_UTIL_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tessaly/dict/dict.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/test_util.h"
#include "xbase/names.h"
#include "xbase/order.h"
#include "xbase/session.h"
#include "xbase/table.h"

namespace tessaly::store::zarerid::testing {

// One record of a chain table.
struct chainRow {
  std::string identity{};
  // ORDER_LINK of an order, CHAIN_LINK of a line or a note.
  std::int64_t link = 0;
  bool deleted = false;
  // NOTE_LINK of an order.
  std::int64_t note = 0;
};

// Three tables in one folder:
//   ORDERS   WORK_ORDER C5, ORDER_LINK N5, ORDERLINES N3, NOTE_LINK N5;
//            tag ORDNO on WORK_ORDER (key by_work_order)
//   OR_LINES LINE_OF C5, CHAIN_LINK N5, DESCR C6; tag LINEOF on LINE_OF
//            (key by_line_of)
//   NOTES    WORK_ORDER C5, CHAIN_LINK N5, TEXT C6
// chained by "order_services" (head ORDER_LINK, count ORDERLINES, key
// by_order over qs_order_id and qs_line_position) and by the shared
// "orders_notes" (the orders join on qs_note_owner, key by_owner over
// qs_note_owner and qs_note_position). Record n is element n - 1.
struct chainTables {
  std::vector<chainRow> orders{};
  std::vector<chainRow> lines{};
  std::vector<chainRow> notes{};

  // Order 7 (A0007) with lines 12, 15 and 20, beside:
  //   order 1   no lines (head 0)
  //   order 2   one line, line 1, pointing at itself
  //   order 3   deleted, its line 3 frozen (pointer -3)
  //   orders 4, 5  one identity, both heading notes 1 and 2
  //   order 6   deleted, heading line 15, which order 7 holds
  //   orders 8, 9  one identity, no notes yet
  // and lines in no chain (2, 4 to 11 but 9, 13, 14, 16 to 19, 21); line 9
  // is deleted, and note 3 is in no chain.
  static chainTables Example() {
    chainTables t;
    t.orders = {{"A0001"},
                {"A0002", 1},
                {"A0003", 3, true},
                {"A0004", 0, false, 1},
                {"A0004", 0, false, 1},
                {"A0006", 15, true},
                {"A0007", 12},
                {"A0008"},
                {"A0008"}};
    t.lines.resize(21);
    t.lines[0] = {"A0002", 1};
    t.lines[2] = {"A0003", -3};
    t.lines[8] = {"A0007", 0, true};
    t.lines[11] = {"A0007", 15};
    t.lines[14] = {"A0007", 20};
    t.lines[19] = {"A0007", 20};
    t.notes = {{"A0004", 2}, {"A0004", 2}, {}};
    return t;
  }

  void Write(const Folder& folder) const {
    std::vector<std::string> rows;
    for (const chainRow& r : orders) {
      rows.push_back(fmt::format("{}{:<5}{:>5}{:>3}{:>5}", r.deleted ? '*' : ' ', r.identity,
                                 r.link, listLength(r.link), r.note));
    }
    WriteTable(folder.File("ORDERS.DBF"),
               {{.name = "WORK_ORDER", .type = 'C', .length = 5},
                {.name = "ORDER_LINK", .type = 'N', .length = 5},
                {.name = "ORDERLINES", .type = 'N', .length = 3},
                {.name = "NOTE_LINK", .type = 'N', .length = 5}},
               rows);
    index(folder, "ORDERS", "ORDNO", "WORK_ORDER");
    writeChildren(folder.File("OR_LINES.DBF"), "LINE_OF", "DESCR", 'L', lines);
    index(folder, "OR_LINES", "LINEOF", "LINE_OF");
    writeChildren(folder.File("NOTES.DBF"), "WORK_ORDER", "TEXT", 'N', notes);
  }

  static dict::Dictionary Dictionary() {
    auto integer = [](std::string name, std::string column) {
      return dict::Field{
          .name = std::move(name), .column = std::move(column), .type = value::Integer};
    };
    auto text = [](std::string name, std::string column, int width) {
      return dict::Field{.name = std::move(name),
                         .column = std::move(column),
                         .type = value::Text,
                         .width = width};
    };
    dict::Entity orders{
        .name = "orders",
        .table = "ORDERS",
        .key = {"id"},
        .fields = {integer("id", "RECNO"), text("work_order", "WORK_ORDER", 5),
                   integer("order_link", "ORDER_LINK"), integer("orderlines", "ORDERLINES"),
                   integer("note_link", "NOTE_LINK"), integer("qs_note_owner", "QS_NOTE")},
        .search_keys = {KeyOver("by_work_order", {{.field = "work_order"}})},
        .exposure = "read",
    };
    dict::Entity lines{
        .name = "or_lines",
        .table = "OR_LINES",
        .key = {"id"},
        .fields = {integer("id", "RECNO"), text("line_of", "LINE_OF", 5),
                   integer("chain_link", "CHAIN_LINK"), text("descr", "DESCR", 6),
                   integer("qs_order_id", "QS_ORDER"), integer("qs_line_position", "QS_POS")},
        .search_keys = {KeyOver("by_line_of", {{.field = "line_of"}}),
                        KeyOver("by_order",
                                {{.field = "qs_order_id"}, {.field = "qs_line_position"}})},
        .exposure = "read",
    };
    dict::Entity notes{
        .name = "notes",
        .table = "NOTES",
        .key = {"id"},
        .fields = {integer("id", "RECNO"), text("work_order", "WORK_ORDER", 5),
                   integer("chain_link", "CHAIN_LINK"), text("text", "TEXT", 6),
                   integer("qs_note_owner", "QS_OWNER"), integer("qs_note_position", "QS_POS")},
        .search_keys = {KeyOver("by_owner",
                                {{.field = "qs_note_owner"}, {.field = "qs_note_position"}})},
        .exposure = "read",
    };
    return dict::Dictionary{
        .format = 1,
        .app = "test",
        .entities = {orders, lines, notes},
        .relations = {{.name = "order_services",
                       .from = "orders",
                       .from_keys = {"id"},
                       .to = "or_lines",
                       .to_keys = {"qs_order_id"},
                       .many = true},
                      {.name = "orders_notes",
                       .from = "orders",
                       .from_keys = {"qs_note_owner"},
                       .to = "notes",
                       .to_keys = {"qs_note_owner"},
                       .many = true}},
    };
  }

  static Driver Configured() {
    Driver driver;
    driver.Tables["orders"].Indexes["by_work_order"] =
        Index{.Tag = "ORDNO", .Expression = "WORK_ORDER"};
    driver.Tables["or_lines"].Indexes["by_line_of"] =
        Index{.Tag = "LINEOF", .Expression = "LINE_OF"};
    driver.Chains = {{.Count = "orderlines",
                      .Relation = "order_services",
                      .Head = "order_link",
                      .Next = "chain_link",
                      .ParentIdentity = "work_order",
                      .ChildIdentity = "line_of",
                      .Key = "by_order",
                      .Position = "qs_line_position"},
                     {.Relation = "orders_notes",
                      .Head = "note_link",
                      .Next = "chain_link",
                      .ParentIdentity = "work_order",
                      .ChildIdentity = "work_order",
                      .Key = "by_owner",
                      .Position = "qs_note_position"}};
    return driver;
  }

 private:
  // The number of lines in the list that starts at line `head`.
  std::int64_t listLength(std::int64_t head) const {
    std::int64_t count = 0;
    for (std::int64_t n = head; n > 0 && n <= std::ssize(lines) && count < std::ssize(lines);) {
      ++count;
      std::int64_t next = std::abs(lines[static_cast<std::size_t>(n - 1)].link);
      if (next == n) break;
      n = next;
    }
    return count;
  }

  // A child table: the identity, the next pointer and a text of `letter`
  // and the record number.
  static void writeChildren(const std::string& dbf, const std::string& identity,
                            const std::string& text, char letter,
                            const std::vector<chainRow>& children) {
    std::vector<std::string> rows;
    for (std::size_t i = 0; i < children.size(); ++i) {
      const chainRow& r = children[i];
      rows.push_back(fmt::format("{}{:<5}{:>5}{}{:<5}", r.deleted ? '*' : ' ', r.identity, r.link,
                                 letter, i + 1));
    }
    WriteTable(dbf,
               {{.name = identity, .type = 'C', .length = 5},
                {.name = "CHAIN_LINK", .type = 'N', .length = 5},
                {.name = text, .type = 'C', .length = 6}},
               rows);
  }

  static void index(const Folder& folder, const std::string& table, const std::string& tag,
                    const std::string& key) {
    xbase::Session session;
    ASSERT_TRUE(session.UseArea(folder.File(table + ".DBF"), "T", {.shared = false}));
    ASSERT_TRUE(
        session.Current()->OrdCreate({.bag = folder.File(table + ".CDX"), .tag = tag, .key = key}));
  }
};

// One table's pointer and identity fields as a test reads them from the
// DBF file itself, by record number (row 0 unused).
struct rawRow {
  std::int64_t link = 0;
  std::int64_t count = 0;
  std::string identity;
  bool deleted = false;
};
inline std::vector<rawRow> readRaw(const std::string& dbf, const std::string& link,
                                   const std::string& identity, const std::string& count = "") {
  auto table = xbase::Table::Open(xbase::Env::Default(), dbf, {.shared = true, .read_only = true});
  EXPECT_TRUE(table) << table.error().message();
  if (!table) return {};
  auto field = [&](const std::string& name, std::string_view record) {
    for (const xbase::Field& f : (*table)->fields()) {
      if (xbase::EqualIgnoringCase(f.name, name)) {
        std::string_view bytes = record.substr(f.offset, f.length);
        while (!bytes.empty() && bytes.back() == ' ') bytes.remove_suffix(1);
        return std::string(bytes);
      }
    }
    ADD_FAILURE() << "no field " << name;
    return std::string();
  };
  auto number = [](const std::string& text) {
    return text.find_first_not_of(' ') == std::string::npos ? 0 : std::stoll(text);
  };
  std::vector<rawRow> out(1);
  for (std::uint32_t n = 1; n <= (*table)->record_count(); ++n) {
    Result<std::string> record = (*table)->Read(n);
    EXPECT_TRUE(record);
    if (!record) return {};
    out.push_back({.link = number(field(link, *record)),
                   .count = count.empty() ? 0 : number(field(count, *record)),
                   .identity = field(identity, *record),
                   .deleted = (*record)[0] == '*'});
  }
  return out;
}

}  // namespace tessaly::store::zarerid::testing

#endif  // TESSALY_STORE_ZARERID_CHAINS_TEST_UTIL_H_
