// What the loopback tests of a job's money share: the stored rows read
// back through the served database, and a clerk who passes the questions
// of an entry and its save as a user keeping what is entered.
#ifndef QUILLSTONE_QSHOST_MONEY_TEST_UTIL_H_
#define QUILLSTONE_QSHOST_MONEY_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "quillstone/orders/money.h"
#include "quillstone/qshost/clerk_test_util.h"
#include "quillstone/qshost/host_test_util.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost::testing {

using Row = std::map<std::string, std::string>;

inline std::int64_t cents(const std::string& text) {
  return orders::Money(text.empty() ? "0" : text).value_or(-999999999);
}

// The rows of `entity` whose `field` equals `key`, deleted ones too, by
// record number, their values as text.
inline std::map<std::int64_t, Row> rowsWhere(LiveHost& live, const std::string& entity,
                                             const std::string& field,
                                             const tessaly::value::Value& key) {
  std::map<std::int64_t, Row> out;
  const tessaly::Status read = live.Write([&](tessaly::store::Tx& tx) -> tessaly::Status {
    tessaly::store::Select select{
        .Entity = entity,
        .Where =
            tessaly::store::Filter{
                .All = true, .Conditions = {{field, std::string(tessaly::store::OpEqual), key}}},
        .From = tessaly::store::Position::First,
        .Limit = 200,
        .Deleted = tessaly::store::DeletedScope::ActiveAndDeleted};
    TY_ASSIGN_OR_RETURN(const tessaly::store::Page page,
                        tx.Select(tessaly::Context::Background(), select));
    for (const tessaly::record::Record& row : page.Rows) {
      Row values;
      for (const auto& [name, v] : row.Values.value_or(tessaly::record::ValueMap{})) {
        values[name] = v.IsNull() ? "" : v.String();
      }
      if (row.DeletedAt) values["_deleted"] = "true";
      out[*row.ID->front().Integer()] = std::move(values);
    }
    return {};
  });
  EXPECT_TRUE(read) << read.error().message();
  return out;
}

inline Row order(LiveHost& live, std::int64_t id) {
  auto rows = rowsWhere(live, "ORDERS", "id", tessaly::value::NewInteger(id));
  return rows.contains(id) ? rows.at(id) : Row{};
}

// The live service lines of an order and the sum of their prices.
inline std::int64_t linePrices(LiveHost& live, std::int64_t id, std::size_t* count = nullptr) {
  std::int64_t sum = 0;
  std::size_t n = 0;
  for (const auto& [_, line] :
       rowsWhere(live, "OR_LINES", "qs_order_id", tessaly::value::NewInteger(id))) {
    if (line.contains("_deleted")) continue;
    sum += cents(line.at("PRICE"));
    ++n;
  }
  if (count != nullptr) *count = n;
  return sum;
}

// What posting stores adds up: the net and both taxes make the total, and
// the net is what the live lines sell.
inline void expectPostedSums(LiveHost& live, std::int64_t id) {
  const Row o = order(live, id);
  EXPECT_EQ(o.at("POSTED"), "true");
  EXPECT_EQ(cents(o.at("BASE_PRICE")) + cents(o.at("TAX_TOTAL")) + cents(o.at("OTHER_TAX")),
            cents(o.at("WORK_TOTAL")))
      << "BASE_PRICE " << o.at("BASE_PRICE") << " TAX_TOTAL " << o.at("TAX_TOTAL") << " OTHER_TAX "
      << o.at("OTHER_TAX") << " WORK_TOTAL " << o.at("WORK_TOTAL");
  EXPECT_EQ(cents(o.at("BASE_PRICE")), linePrices(live, id));
}

// Presses, on each question the entry puts, the first button offered
// among `wanted`, else its default.
inline void answerEntry(Clerk& clerk, const std::string& d,
                        const std::vector<std::string>& wanted) {
  for (int i = 0; i < 12 && clerk.Entry().contains("question"); ++i) {
    const nlohmann::json question = clerk.Entry()["question"];
    std::string button = question.value("default", "");
    for (const std::string& want : wanted) {
      for (const nlohmann::json& offered : question["buttons"]) {
        if (offered["id"] == want && button != want) {
          button = want;
          goto chosen;
        }
      }
    }
  chosen:
    ASSERT_TRUE(clerk.Press(d, button).starts_with("200 ")) << question.dump() << clerk.last.dump();
  }
}

// Saves the draft in entry, passing its questions as a user keeping what
// is entered (a dialog accepted as it proposes, a question answered Yes
// or else its default), and answers the held save, a question with the
// button `buttons` holds under its ID when it holds one; the save's
// outcome.
inline std::string saveJob(Clerk& clerk, const std::string& d, const std::string& operation,
                           std::vector<nlohmann::json>* dialogs = nullptr,
                           const std::map<std::string, std::string>& buttons = {}) {
  std::string said = clerk.Act(d, {{"action", "save"}});
  for (int i = 0; i < 40 && said.starts_with("200 ") && !clerk.Entry().value("ready", false) &&
                  clerk.Entry().contains("question");
       ++i) {
    const nlohmann::json question = clerk.Entry()["question"];
    if (question.contains("dialog")) {
      if (dialogs != nullptr) dialogs->push_back(question["dialog"]["draft"]);
      said = clerk.Act(
          d, {{"action", "dialog"},
              {"dialog",
               {{"action", "accept"}, {"revision", question["dialog"]["draft"]["revision"]}}}});
      continue;
    }
    std::string button = question.value("default", "");
    for (const nlohmann::json& offered : question["buttons"]) {
      if (offered["id"] == "save" || offered["id"] == "yes") button = offered["id"];
    }
    said = clerk.Press(d, button);
  }
  if (!said.starts_with("200 ") || !clerk.Entry().value("ready", false)) {
    nlohmann::json entry = clerk.last["entry"];
    entry.erase("values");
    return said.substr(0, 400) + " " + entry.dump().substr(0, 2000);
  }
  said = clerk.Post("/api/saves/" + d, {{"operation", operation},
                                        {"fingerprint", ""},
                                        {"revision", clerk.last["draft"]["revision"]},
                                        {"serial", clerk.last["entry"]["serial"]}});
  if (!said.starts_with("200 ")) return said;
  clerk.command = nlohmann::json::parse(said.substr(4));
  said = clerk.AnswerAll("01", buttons);
  if (!said.starts_with("200 ")) return said;
  const std::string outcome = clerk.command["result"].value("outcome", "");
  if (outcome != "done") return outcome + " " + clerk.command.dump();
  clerk.Close();
  return outcome;
}

// The live rows of `entity` that belong to the order `id` by `owner`.
inline std::vector<Row> childrenOf(LiveHost& live, const std::string& entity, std::int64_t id) {
  std::vector<Row> out;
  for (const auto& [_, row] :
       rowsWhere(live, entity, "qs_order_id", tessaly::value::NewInteger(id))) {
    if (!row.contains("_deleted")) out.push_back(row);
  }
  return out;
}

}  // namespace quillstone::qshost::testing

#endif  // QUILLSTONE_QSHOST_MONEY_TEST_UTIL_H_
