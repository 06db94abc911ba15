// The legacy workspace of testdata/ as the tests and the benchmarks load
// it: its dictionary, its driver and its chains. Free of GoogleTest, so that
// a benchmark can include it.
#ifndef TESSALY_STORE_ZARERID_LEGACY_TEST_UTIL_H_
#define TESSALY_STORE_ZARERID_LEGACY_TEST_UTIL_H_

#include <algorithm>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "tessaly/dict/dict.h"
#include "tessaly/store/zarerid/binding.h"
#include "tessaly/value/kind.h"

namespace tessaly::store::zarerid::testing {

inline std::string TestData(const std::string& name) {
  return std::string(TY_TESTDATA) + "/" + name;
}

inline std::string ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// The legacy workspace's dictionary and driver: every table with its fields
// from its DBF structure and its manifest tags as the tags of its keys.
inline dict::Dictionary legacyDictionary() {
  return dict::Dictionary::FromJSON(ReadBytes(TestData("legacy_dictionary.json"))).value();
}

inline Driver legacyDriver() {
  nlohmann::json tree = nlohmann::json::parse(ReadBytes(TestData("legacy_driver.json")));
  Driver driver;
  driver.TemporaryOrders = tree["TemporaryOrders"].get<bool>();
  driver.Variables = tree["Variables"].get<std::map<std::string, std::vector<std::string>>>();
  for (const auto& [entity, table] : tree["Tables"].items()) {
    for (const auto& [key, index] : table["Indexes"].items()) {
      driver.Tables[entity].Indexes[key] =
          Index{.Tag = index["Tag"].get<std::string>(),
                .Expression = index["Expression"].get<std::string>(),
                .Filter = index["Filter"].get<std::string>(),
                .Unique = index["Unique"].get<bool>()};
    }
  }
  return driver;
}

// The chains of the legacy workspace, in the product's order.
struct legacyChain {
  std::string parent, child, relation, head, count, identity, childIdentity, key, owner, position;
};
inline const legacyChain kLegacyChains[] = {
    {"orders", "or_lines", "order_services", "order_link", "orderlines", "work_order", "line_of",
     "by_order", "qs_order_id", "qs_line_position"},
    {"orders", "te_lines", "order_technicians", "tech_link", "", "work_order", "tech_of",
     "by_order", "qs_order_id", "qs_tech_position"},
    {"contract", "co_lines", "contract_services", "order_link", "orderlines", "work_order",
     "line_of", "by_contract", "qs_contract_id", "qs_contract_position"},
    {"contract", "te_lines", "contract_technicians", "tech_link", "", "work_order", "tech_of",
     "by_contract", "qs_contract_id", "qs_contract_position"},
    {"orders", "notes001", "orders_notes", "note_link", "", "work_order", "work_order", "by_owner",
     "qs_note_owner", "qs_note_position"},
    {"customer", "notes008", "customer_notes", "note_link", "", "phone", "phone", "by_owner",
     "qs_note_owner", "qs_note_position"},
    {"contract", "notes011", "contract_notes", "note_link", "", "work_order", "work_order",
     "by_owner", "qs_note_owner", "qs_note_position"},
};

// Adds to the legacy dictionary `d` the link fields, chain key and relation
// of the chain `c`, and to `driver` its declaration. A field or key that
// another chain added already is kept.
inline void addLegacyChain(dict::Dictionary& d, Driver& driver, const legacyChain& c) {
  auto entity = [&](const std::string& name) -> dict::Entity& {
    return *std::ranges::find(d.entities, name, &dict::Entity::name);
  };
  auto addInteger = [](dict::Entity& e, const std::string& name) {
    if (std::ranges::find(e.fields, name, &dict::Field::name) != e.fields.end()) return;
    e.fields.push_back({.name = name, .column = name, .type = value::Integer});
  };
  dict::Entity& child = entity(c.child);
  addInteger(child, c.owner);
  addInteger(child, c.position);
  if (std::ranges::find(child.search_keys, c.key, &dict::SearchKey::name) ==
      child.search_keys.end()) {
    child.search_keys.push_back({.name = c.key,
                                 .parts = {{.field = c.owner}, {.field = c.position}},
                                 .nulls = "last",
                                 .tie_breaker = {"id"}});
  }
  bool shared = c.relation == "orders_notes";
  if (shared) addInteger(entity(c.parent), c.owner);
  d.relations.push_back({.name = c.relation,
                         .from = c.parent,
                         .from_keys = {shared ? c.owner : "id"},
                         .to = c.child,
                         .to_keys = {c.owner},
                         .many = true});
  driver.Chains.push_back({.Count = c.count,
                           .Relation = c.relation,
                           .Head = c.head,
                           .Next = "chain_link",
                           .ParentIdentity = c.identity,
                           .ChildIdentity = c.childIdentity,
                           .Key = c.key,
                           .Position = c.position});
}

// The legacy dictionary with the link fields, chain keys and relations of
// every chain, and the driver that declares them.
inline std::pair<dict::Dictionary, Driver> legacyChained() {
  dict::Dictionary d = legacyDictionary();
  Driver driver = legacyDriver();
  for (const legacyChain& c : kLegacyChains) addLegacyChain(d, driver, c);
  return {std::move(d), std::move(driver)};
}

}  // namespace tessaly::store::zarerid::testing

#endif  // TESSALY_STORE_ZARERID_LEGACY_TEST_UTIL_H_
