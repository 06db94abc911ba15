/*
 * Feeds zareridChains dictionaries that hold nothing but entity names and checks both of its
 * results, the returned chains and the relations added to the dictionary. One test spells out
 * every value for the full set of entities, and the other removes entities and checks which chains
 * remain, and in what order.
 */
#include "quillstone/tessalyqs/workspace/chains.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace zarerid = tessaly::store::zarerid;

// Only the name is set, since the chains are chosen by entity name alone.
dict::Dictionary entities(const std::vector<std::string>& names) {
  dict::Dictionary d;
  for (const std::string& name : names) d.entities.push_back({.name = name});
  return d;
}

std::vector<std::string> relationNames(const std::vector<zarerid::Chain>& chains) {
  std::vector<std::string> out;
  for (const zarerid::Chain& chain : chains) out.push_back(chain.Relation);
  return out;
}

// A chain's members in declaration order.
std::vector<std::string> members(const zarerid::Chain& c) {
  // As a list of strings, a chain can be compared and printed by gtest without operators of its
  // own. The expected rows below must keep this order.
  return {c.Count,          c.Relation,      c.Head, c.Next,
          c.ParentIdentity, c.ChildIdentity, c.Key,  c.Position};
}

// Nine entities are enough for seven chains because ORDERS and CONTRACT each head three of them
// and TE_LINES is the child of two.
const std::vector<std::string> kAll = {"ORDERS",   "OR_LINES", "TE_LINES", "CONTRACT", "CO_LINES",
                                       "NOTES001", "CUSTOMER", "NOTES008", "NOTES011"};

TEST(ZareridChainsTest, EveryChainWithItsRelation) {
  dict::Dictionary d = entities(kAll);
  // A relation that is already there shows that new ones are appended and nothing is replaced. It
  // also shifts the added relations by one.
  d.relations.push_back({.name = "earlier"});
  std::vector<zarerid::Chain> chains = zareridChains(d);
  std::vector<std::vector<std::string>> got;
  for (const zarerid::Chain& chain : chains) got.push_back(members(chain));
  EXPECT_EQ(got, (std::vector<std::vector<std::string>>{
                     {"ORDERLINES", "order_services", "ORDER_LINK", "CHAIN_LINK", "WORK_ORDER",
                      "LINE_OF", "by_order", "qs_line_position"},
                     {"", "order_technicians", "TECH_LINK", "CHAIN_LINK", "WORK_ORDER", "TECH_OF",
                      "by_order", "qs_tech_position"},
                     {"ORDERLINES", "contract_services", "ORDER_LINK", "CHAIN_LINK", "WORK_ORDER",
                      "LINE_OF", "by_contract", "qs_contract_position"},
                     {"", "contract_technicians", "TECH_LINK", "CHAIN_LINK", "WORK_ORDER",
                      "TECH_OF", "by_contract", "qs_contract_position"},
                     {"", "orders_notes", "NOTE_LINK", "CHAIN_LINK", "WORK_ORDER", "WORK_ORDER",
                      "by_owner", "qs_note_position"},
                     {"", "customer_notes", "NOTE_LINK", "CHAIN_LINK", "PHONE", "PHONE", "by_owner",
                      "qs_note_position"},
                     {"", "contract_notes", "NOTE_LINK", "CHAIN_LINK", "WORK_ORDER", "WORK_ORDER",
                      "by_owner", "qs_note_position"},
                 }));
  // One earlier relation and seven added ones make eight. The test stops here if that fails,
  // because the loop below indexes the relations.
  ASSERT_EQ(d.relations.size(), 8u);
  EXPECT_EQ(d.relations.front().name, "earlier");
  // Listed in chain order. The orders_notes row is the only one whose parent key is not "id".
  struct Want {
    std::string from, to, fromKey, toKey;
  } want[] = {
      {"ORDERS", "OR_LINES", "id", "qs_order_id"},
      {"ORDERS", "TE_LINES", "id", "qs_order_id"},
      {"CONTRACT", "CO_LINES", "id", "qs_contract_id"},
      {"CONTRACT", "TE_LINES", "id", "qs_contract_id"},
      {"ORDERS", "NOTES001", "qs_note_owner", "qs_note_owner"},
      {"CUSTOMER", "NOTES008", "id", "qs_note_owner"},
      {"CONTRACT", "NOTES011", "id", "qs_note_owner"},
  };
  for (std::size_t i = 0; i < chains.size(); ++i) {
    // Skips the earlier relation: chain 4, orders_notes, is compared with relation 5.
    const dict::Relation& r = d.relations[i + 1];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.name, chains[i].Relation);
    EXPECT_EQ(r.from, want[i].from);
    EXPECT_EQ(r.to, want[i].to);
    EXPECT_EQ(r.from_keys, std::vector<std::string>{want[i].fromKey});
    EXPECT_EQ(r.to_keys, std::vector<std::string>{want[i].toKey});
    EXPECT_TRUE(r.many);
    EXPECT_EQ(r.missing, "blank");
  }
}

// Losing either end drops a chain. Without CONTRACT three chains go although their children are
// present; without TE_LINES and CUSTOMER both technician chains and customer_notes go, which
// leaves four of seven.
TEST(ZareridChainsTest, ChainsOfMissingEntitiesAreSkipped) {
  struct Case {
    std::string name;
    std::vector<std::string> without;
    std::vector<std::string> relations;
  } cases[] = {
      {"no contract notes",
       {"NOTES011"},
       {"order_services", "order_technicians", "contract_services", "contract_technicians",
        "orders_notes", "customer_notes"}},
      {"no contracts",
       {"CONTRACT"},
       {"order_services", "order_technicians", "orders_notes", "customer_notes"}},
      {"no technicians",
       {"TE_LINES", "CUSTOMER"},
       {"order_services", "contract_services", "orders_notes", "contract_notes"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names;
    for (const std::string& name : kAll) {
      // Filtering the full list keeps its order and leaves out just the names of the case.
      if (std::ranges::find(c.without, name) == c.without.end()) names.push_back(name);
    }
    dict::Dictionary d = entities(names);
    std::vector<zarerid::Chain> chains = zareridChains(d);
    EXPECT_EQ(relationNames(chains), c.relations);
    // A skipped chain must not leave its relation behind. The dictionary began with no relations,
    // so the two counts have to agree.
    EXPECT_EQ(d.relations.size(), c.relations.size());
  }
}

}  // namespace
}  // namespace quillstone::tessalyqs
