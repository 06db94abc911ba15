// The recurring contract file as a signed-in user meets it over loopback
// HTTP through the product host: its form, windows, search GETs and layout
// in the schema, a stored contract opened with its display values, and no
// trace of it when the workspace runs without contracts.
#include "quillstone/tessalyqs/contracts/contract_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost {
namespace {

using nlohmann::json;
using testing::LiveHost;
namespace value = tessaly::value;

// The tests cover the contract file in three stages: what the schema says about it, what a stored
// contract shows when opened, and how entry or a save is refused. Small JSON helpers search the
// schema and flatten its lists so that order and completeness are compared at once. Contracts for
// the opening tests are written directly into the store and then opened over HTTP, so the computed
// values come from the host. The last test uses a clerk, which carries the revisions and serials
// from one step to the next. Each test starts its own host.
json schemaOf(LiveHost& live, const std::string& cookie) {
  const auto got = live.Call("GET", "/api/schema", cookie);
  EXPECT_EQ(got.status, 200) << got.body;
  return json::parse(got.body, nullptr, false);
}

// The member of `list` whose `key` is `name`, or null.
const json* named(const json& list, std::string_view key, std::string_view name) {
  // The result points into the list, so the list must outlive it. A value that is not an array
  // gives null just as a missing name does, which lets callers assert on one condition.
  if (!list.is_array()) return nullptr;
  for (const json& item : list) {
    // An item without the key counts as the empty string and is passed over; if several match, the
    // first is returned.
    if (item.value(key, "") == name) return &item;
  }
  return nullptr;
}

std::vector<std::string> strings(const json& list, std::string_view key) {
  // One entry per item in the list's order, with "" where the key is missing, so a position here
  // is also the position in the JSON list.
  std::vector<std::string> out;
  for (const json& item : list) out.push_back(item.value(key, ""));
  return out;
}

std::vector<std::string> numbered(std::string_view stem) {
  // For example, "FREQUENCY" gives FREQUENCY1 to FREQUENCY5, one name for each visible line.
  std::vector<std::string> out;
  for (int n = 1; n <= 5; ++n) out.push_back(std::string(stem) + std::to_string(n));
  return out;
}

TEST(ContractFileRoutes, TheSchemaServesTheContractFormWithItsWindowsKeysAndLayout) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  ASSERT_FALSE(supervisor.empty());
  const json schema = schemaOf(live, supervisor);
  const json* contract = named(schema["entities"], "name", "CONTRACT");
  ASSERT_NE(contract, nullptr) << "CONTRACT is listed";
  EXPECT_TRUE((*contract)["can_add"].get<bool>());

  // The file menu offers it just before the cash register.
  const std::vector<std::string> files = strings(schema["files"], "entity");
  const auto at = std::ranges::find(files, "CONTRACT");
  ASSERT_NE(at, files.end());
  // The file after CONTRACT is read next, so the end has to be ruled out first.
  ASSERT_NE(at + 1, files.end());
  EXPECT_EQ(*(at + 1), "REGISTER");
  // The names were taken one per row, so the offset of the match is also the index of its row in
  // the served list.
  const json& entry = schema["files"][static_cast<std::size_t>(at - files.begin())];
  EXPECT_EQ(entry["title"], "Recurring contracts");
  EXPECT_EQ(entry["icon"], "document");

  ASSERT_EQ((*contract)["forms"].size(), 1u);
  const json& form = (*contract)["forms"][0];
  EXPECT_EQ(form["name"], "contract_services");
  EXPECT_EQ(form["title"], "Recurring contracts");
  ASSERT_EQ(form["screens"].size(), 2u);
  EXPECT_EQ(strings(form["screens"], "title"),
            (std::vector<std::string>{"Contract / services", "Source / technicians"}));
  // Each visible service line's row carries its FREQUENCY GET and no time.
  const json& rows = form["screens"][0]["regions"][0]["rows"];
  // Collected in reading order over all rows, so the comparison catches a missing, repeated or
  // misplaced field.
  std::vector<std::string> frequencies;
  for (const json& row : rows) {
    for (const json& field : row) {
      const std::string name = field.get<std::string>();
      EXPECT_FALSE(name.starts_with("I_TIME")) << name;
      if (name.starts_with("FREQUENCY")) frequencies.push_back(name);
    }
  }
  EXPECT_EQ(frequencies, numbered("FREQUENCY"));
  const json* frequency3 = named((*contract)["fields"], "name", "FREQUENCY3");
  ASSERT_NE(frequency3, nullptr);
  EXPECT_EQ((*frequency3)["picture"], "@KZ 999.9");

  // Both windows, the technicians' without BONUS.
  const json& windows = form["scroll_windows"];
  // This has to be fatal because both windows are indexed below, and indexing a const JSON array
  // past its end is undefined.
  ASSERT_EQ(strings(windows, "name"), (std::vector<std::string>{"services", "technicians"}));
  EXPECT_EQ(windows[0]["relation"], "contract_services");
  EXPECT_EQ(strings(windows[0]["columns"], "source"),
            (std::vector<std::string>{"AREA", "ROOM_LEN", "ROOM_WID", "I_NAME", "I_UNIT",
                                      "QUANTITY", "FREQUENCY", "I_TAX", "PRICE"}));
  // Index 6 is the FREQUENCY column, counting from zero in the list just checked; its fields are
  // the ones on the five visible lines.
  EXPECT_EQ(windows[0]["columns"][6]["fields"].get<std::vector<std::string>>(),
            numbered("FREQUENCY"));
  EXPECT_EQ(windows[1]["relation"], "contract_technicians");
  EXPECT_EQ(strings(windows[1]["columns"], "source"),
            (std::vector<std::string>{"TECH", "TIME", "LABOR", "TECH_PRC", "TECH_COM"}));

  // The eight search GETs, with no help keys on the contract.
  EXPECT_EQ(strings((*contract)["get_keys"], "key"),
            (std::vector<std::string>{"by_WORK_ORDER", "by_INVOICE_NO", "by_PO_NO", "by_COMPANY",
                                      "by_PHONE", "by_L_NAME", "by_STREET", "by_BILL_TO"}));
  for (const json& get : (*contract)["get_keys"]) {
    EXPECT_FALSE(get.contains("help_keys")) << get.dump();
    EXPECT_EQ(get["picture"], "@K!") << get.dump();
  }

  // The layout as served: the order form's, changed for the contract.
  ASSERT_TRUE((*contract)["layouts"].contains("contract_services"))
      << (*contract)["layouts"].dump();
  // Layouts are keyed by form name, and their screens follow the form's order: the job screen
  // first, then the detail screen.
  const json& layout = (*contract)["layouts"]["contract_services"];
  ASSERT_EQ(layout["screens"].size(), 2u);
  const json& job = layout["screens"][0]["controls"];
  EXPECT_EQ(named(job, "kind", "button"), nullptr) << "no pricing buttons";
  ASSERT_NE(named(job, "id", "label-16"), nullptr);
  EXPECT_EQ((*named(job, "id", "label-16"))["bounds"][1], 104);
  EXPECT_EQ((*named(job, "id", "column-189"))["text"], "Freq");
  // The control keeps the ID of the base price but shows the computed total, whose value the test
  // of opened contracts checks.
  EXPECT_EQ((*named(job, "id", "field-BASE_PRICE"))["field"], "QS_SCREEN_TOTAL");
  for (const std::string& field : numbered("FREQUENCY")) {
    const json* control = named(job, "id", "field-" + field);
    ASSERT_NE(control, nullptr) << field;
    EXPECT_EQ((*control)["field"], field);
  }
  EXPECT_EQ(named(job, "field", "I_TIME1"), nullptr);
  const json* status = named(job, "id", "contract-status");
  ASSERT_NE(status, nullptr);
  EXPECT_EQ((*status)["field"], "QS_JOBSTATUS");
  EXPECT_EQ((*status)["bounds"], json::parse("[36,175,236,9]"));
  const json& detail = layout["screens"][1]["controls"];
  EXPECT_FALSE(detail.empty());
  // The loop would pass on an empty list, which is why the emptiness check stands before it. The
  // bound applies to the second number of each control's bounds.
  for (const json& control : detail)
    EXPECT_LT(control["bounds"][1].get<int>(), 120) << control.dump();
}

TEST(ContractFileRoutes, WithoutContractsTheFileIsNotExposed) {
  LiveHost live(false, "QS", false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  ASSERT_FALSE(supervisor.empty());
  const json schema = schemaOf(live, supervisor);
  // Finding ORDERS first shows that the schema was really served; otherwise an empty one would
  // satisfy the two checks that follow.
  ASSERT_NE(named(schema["entities"], "name", "ORDERS"), nullptr)
      << "the workspace still serves its jobs";
  EXPECT_EQ(named(schema["entities"], "name", "CONTRACT"), nullptr);
  EXPECT_EQ(named(schema["files"], "entity", "CONTRACT"), nullptr);
  // Absence from the schema is not enough: the routes must also turn the name down when a client
  // calls them directly.
  const auto opened = live.Call("POST", "/api/open/CONTRACT", supervisor, R"({"id":["1"]})");
  EXPECT_EQ(opened.status, 404) << opened.body;
  EXPECT_EQ(live.Call("POST", "/api/new/CONTRACT", supervisor, "{}").status, 404);
}

value::Value text(std::string_view s) { return *value::NewText(s); }
// Cents become a decimal with two places, so 9000 is stored as 90.00.
value::Value money(std::int64_t cents) { return *value::NewDecimal(cents, 2); }

// "T000" to "T999".
std::string technicianName(int n) {
  // The number is padded to three digits: 7 gives "T007" and 119 gives "T119". It must lie between
  // 0 and 999, because the padding length is an unsigned subtraction.
  const std::string digits = std::to_string(n);
  return "T" + std::string(3 - digits.size(), '0') + digits;
}

// A contract stored with `lines` service lines of `price` cents each,
// `technicians` technician rows "T000", "T001", ... and its header figures.
struct storedContract {
  // The tests fill this by position, so the order of the fields is part of its use. Amounts are in
  // cents.
  std::string number;
  value::Value workDate;
  std::int64_t base, tax, other;
  int lines;
  std::int64_t price;
  int technicians;
};

std::string store(LiveHost& live, const storedContract& c) {
  namespace record = tessaly::record;
  // Receives the new key as text, the form in which the open route takes it.
  std::string id;
  const tessaly::Status written = live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    const tessaly::Context ctx = tessaly::Context::Background();
    const record::ValueMap header = {{"WORK_ORDER", text(c.number)}, {"TYPE", text("J")},
                                     {"WORK_DATE", c.workDate},      {"STREET", text("12 ELM ST")},
                                     {"CITY", text("OAKDALE")},      {"BASE_PRICE", money(c.base)},
                                     {"TAX_TOTAL", money(c.tax)},    {"OTHER_TAX", money(c.other)}};
    // The header goes in first because the service and technician rows carry its key. All of them
    // are written in one callback, and the first error ends it.
    TY_ASSIGN_OR_RETURN(const record::ID key, tx.Insert(ctx, "CONTRACT", header));
    id = key.front().String();
    for (int n = 0; n < c.lines; ++n) {
      // A line names its contract twice, by number in LINE_OF and by key in qs_contract_id;
      // positions count from 0.
      const record::ValueMap line = {{"LINE_OF", text(c.number)},
                                     {"I_NAME", text("WINDOWS")},
                                     {"PRICE", money(c.price)},
                                     {"qs_contract_id", key.front()},
                                     {"qs_contract_position", value::NewInteger(n)}};
      TY_TRY(tx.Insert(ctx, "CO_LINES", line));
    }
    for (int n = 0; n < c.technicians; ++n) {
      // Technician rows of contracts share TE_LINES with those of orders, and qs_contract_id is
      // what ties these to the contract.
      const record::ValueMap technician = {{"TECH_OF", text(c.number)},
                                           {"TECH", text(technicianName(n))},
                                           {"qs_contract_id", key.front()},
                                           {"qs_contract_position", value::NewInteger(n)}};
      TY_TRY(tx.Insert(ctx, "TE_LINES", technician));
    }
    return {};
  });
  // The message is evaluated only when the check fails, so the error is not touched after a
  // successful write.
  EXPECT_TRUE(written) << written.error().message();
  return id;
}

// The technician rows of an opened draft's answer, as their TECH values.
std::vector<std::string> technicianNames(const json& draft) {
  // The rows are taken in the order served, without sorting, so that the caller can check the
  // order too.
  std::vector<std::string> out;
  for (const json& line : draft["lines"]["contract_technicians"]) {
    out.push_back(line["values"]["TECH"].get<std::string>());
  }
  return out;
}

TEST(ContractFileRoutes, AStoredContractOpensWithItsStatusTotalAndLines) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  ASSERT_FALSE(supervisor.empty());
  struct {
    std::string what;
    storedContract contract;
    // The dates 2020 and 2990 lie far on either side of the present, so the status does not depend
    // on the day of the run. The name in angle brackets is the first technician's and is missing
    // where there are no rows.
    std::string status, total;
  } cases[] = {
      // 99 lines of 1.00 add up to 90.00 + 7.00 + 2.00, so the sum shows;
      // its 120 technician rows take two pages to read.
      {"prices that add up to the inclusive total",
       {"90001", *value::NewDate(2020, 1, 6), 9000, 700, 200, 99, 100, 120},
       "Outstanding <T000>",
       "99.00"},
      {"prices that differ show the base price",
       {"90002", *value::NewDate(2990, 6, 1), 2500, 200, 0, 3, 1000, 1},
       "Future Job <T000>",
       "25.00"},
      {"no lines and nothing to pay",
       {"90003", *value::NewDate(2990, 6, 1), 0, 0, 0, 0, 0, 0},
       "Future Job",
       "0.00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string id = store(live, c.contract);
    ASSERT_FALSE(id.empty());
    // The braces around the ID make a one-element array, so the body reads like {"id":["1"]}.
    const auto opened =
        live.Call("POST", "/api/open/CONTRACT", supervisor, json{{"id", {id}}}.dump());
    ASSERT_EQ(opened.status, 200) << opened.body;
    const json draft = json::parse(opened.body);
    const json& values = draft["values"];
    EXPECT_EQ(values["WORK_ORDER"], c.contract.number);
    EXPECT_EQ(values["QS_JOBSTATUS"], c.status);
    // In the second case three lines of 10.00 make 30.00, but base, tax and other tax make 25.00 +
    // 2.00 + 0.00 = 27.00. The sums differ, so the base price of 25.00 shows.
    EXPECT_EQ(values["QS_SCREEN_TOTAL"], c.total);
    EXPECT_EQ(values["QS_USED_LINES"], std::to_string(c.contract.lines));
    EXPECT_EQ(values["QS_LINE_NO"], "0");
    EXPECT_EQ(values["QS_DETAIL_ORDER"], c.contract.number);
    // The stored header has just a street and a city, so the rest of the address line is bare
    // commas.
    EXPECT_EQ(values["QS_DETAIL_ADDRESS"], "12 ELM ST, OAKDALE, ,");
    EXPECT_EQ(draft["lines"]["contract_services"].size(),
              static_cast<std::size_t>(c.contract.lines));
    std::vector<std::string> technicians;
    // The first case expects T000 to T119, so a page left out, read twice or out of order breaks
    // the comparison.
    for (int n = 0; n < c.contract.technicians; ++n) technicians.push_back(technicianName(n));
    EXPECT_EQ(technicianNames(draft), technicians) << "every row, in key order";
    // The cases share one host and one sign-in, so each draft is closed before the next contract
    // is opened.
    EXPECT_EQ(live.Call("POST", "/api/close/" + draft["draft"].get<std::string>(), supervisor, "{}")
                  .status,
              200);
  }
}

// The form edits two technician rows; a contract stored with more opens for
// viewing, and beginning entry on it is refused with the reason.
TEST(ContractFileRoutes, EntryOnAContractWithThreeTechnicianRowsIsRefusedWithItsReason) {
  LiveHost live(false);
  const std::string supervisor = live.SignIn("SUPERVISOR", "master");
  ASSERT_FALSE(supervisor.empty());
  // The last figure asks for three technician rows, one more than the form can edit.
  const std::string id =
      store(live, {"90004", *value::NewDate(2990, 6, 1), 1000, 0, 0, 1, 1000, 3});
  ASSERT_FALSE(id.empty());
  const auto opened =
      live.Call("POST", "/api/open/CONTRACT", supervisor, json{{"id", {id}}}.dump());
  // Opening must succeed even so; the refusal is expected at the begin of entry, which needs the
  // draft and revision from this answer.
  ASSERT_EQ(opened.status, 200) << opened.body;
  const json draft = json::parse(opened.body);
  const json begin = {{"form", std::string(tessalyqs::kContractForm)},
                      {"revision", draft["revision"]}};
  const auto begun = live.Call("POST", "/api/entry/" + draft["draft"].get<std::string>() + "/begin",
                               supervisor, begin.dump());
  EXPECT_EQ(begun.status, 422) << begun.body;
  EXPECT_NE(
      begun.body.find("a Contract has two technician assignment rows; no rows were discarded"),
      std::string::npos)
      << begun.body;
}

// A contract's save refused because the source the user chose changed
// meanwhile answers "invalid" with the reason on the whole record, and its
// close reopens the form there; nothing of the contract is written.
TEST(ContractFileRoutes, ASaveRefusedAtItsReferenceCheckAnswersTheReason) {
  LiveHost live(true);
  const tessaly::record::ID contract{value::NewInteger(1)};
  // Applies the change, if there is one, and returns the record's version afterwards. An empty
  // change makes it a plain read, and a row that cannot be read gives 0 and fails the test.
  const auto version = [&](std::string_view entity, const tessaly::record::ID& id,
                           const tessaly::record::ValueMap& change) -> std::int64_t {
    if (!change.empty()) {
      EXPECT_TRUE(live.Change(entity, id, change));
    }
    const auto row = live.Stored(entity, id);
    EXPECT_TRUE(row) << row.error().message();
    return row ? row->Version : 0;
  };
  const std::int64_t before = version("CONTRACT", contract, {});

  testing::Clerk supervisor(live, "SUPERVISOR", "master");
  const std::string d =
      supervisor.Edit("CONTRACT", json::array({"1"}), std::string(tessalyqs::kContractForm));
  // The source typed again is the one the save checks; another user then
  // changes its record.
  const std::string typed = supervisor.Type(d, "SOURCE", "REPEAT CUSTOMER");
  ASSERT_TRUE(typed.starts_with("200 ")) << typed;
  version("SOURCES", tessaly::record::ID{value::NewInteger(3)}, {{"PHONE", text("(217)555-0199")}});
  // With true, the questions on the way to the save are answered Yes, so a blank or odd stored
  // field does not stop it early.
  const std::string said = supervisor.Save(d, true);
  ASSERT_TRUE(said.starts_with("200 ")) << said;
  // A 200 here means that the questions were answered, not that the record was stored. The refusal
  // is in the command's result, checked next.
  const std::string answered = supervisor.AnswerAll("01");
  ASSERT_TRUE(answered.starts_with("200 ")) << answered;
  // The same text must appear twice, as the message of the result and as the problem on the
  // reopened form.
  const std::string changed = "the record changed; reload it before saving";
  EXPECT_EQ(supervisor.command["result"]["outcome"], "invalid") << supervisor.command.dump();
  EXPECT_EQ(supervisor.command["result"]["message"], changed) << supervisor.command.dump();
  const json closed = supervisor.Close();
  // The whole array is compared, so a second problem would fail too. Line -1 and the empty
  // relation go with a problem on the record itself and not on one of its rows.
  EXPECT_EQ(
      closed["problems"],
      json::array({{{"Field", "_record"}, {"Line", -1}, {"Message", changed}, {"Relation", ""}}}))
      << closed.dump();
  // An unchanged version shows that the refused save did not write the contract's header.
  EXPECT_EQ(version("CONTRACT", contract, {}), before);
}

}  // namespace
}  // namespace quillstone::qshost
