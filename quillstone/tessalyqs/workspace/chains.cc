/*
 * Turns a fixed table of chains into the two descriptions the framework needs: relations added to
 * a dictionary, and the chain bindings returned to the caller. Both are built from the same row in
 * one pass, so a binding's relation name matches a relation just added.
 */
#include "quillstone/tessalyqs/workspace/chains.h"

#include <set>
#include <string>
#include <string_view>

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace zarerid = tessaly::store::zarerid;

// A parent that heads its chain by ORDER_LINK also counts its children in
// ORDERLINES; every child links on through CHAIN_LINK.
constexpr chainRow kChains[] = {
    {"ORDERS", "OR_LINES", "order_services", "ORDER_LINK", "WORK_ORDER", "LINE_OF", "by_order",
     "qs_order_id", "qs_line_position"},
    {"ORDERS", "TE_LINES", "order_technicians", "TECH_LINK", "WORK_ORDER", "TECH_OF", "by_order",
     "qs_order_id", "qs_tech_position"},
    {"CONTRACT", "CO_LINES", "contract_services", "ORDER_LINK", "WORK_ORDER", "LINE_OF",
     "by_contract", "qs_contract_id", "qs_contract_position"},
    {"CONTRACT", "TE_LINES", "contract_technicians", "TECH_LINK", "WORK_ORDER", "TECH_OF",
     "by_contract", "qs_contract_id", "qs_contract_position"},
    {"ORDERS", "NOTES001", "orders_notes", "NOTE_LINK", "WORK_ORDER", "WORK_ORDER", "by_owner",
     "qs_note_owner", "qs_note_position"},
    {"CUSTOMER", "NOTES008", "customer_notes", "NOTE_LINK", "PHONE", "PHONE", "by_owner",
     "qs_note_owner", "qs_note_position"},
    {"CONTRACT", "NOTES011", "contract_notes", "NOTE_LINK", "WORK_ORDER", "WORK_ORDER", "by_owner",
     "qs_note_owner", "qs_note_position"},
};

}  // namespace

// The span views a constant array with static storage, so it stays valid for the whole program.
std::span<const chainRow> chainRows() { return kChains; }

std::vector<zarerid::Chain> zareridChains(dict::Dictionary& physical) {
  std::set<std::string_view> entities;
  // The set holds views into the entity names. That works because only the relations grow below,
  // while the entities stay untouched.
  for (const dict::Entity& entity : physical.entities) entities.insert(entity.name);
  std::vector<zarerid::Chain> chains;
  for (const chainRow& row : kChains) {
    // Both ends must exist. Without CONTRACT, contract_technicians is dropped, but
    // order_technicians stays although both use TE_LINES.
    if (!entities.contains(row.parent) || !entities.contains(row.child)) continue;
    // For orders_notes both keys are qs_note_owner, so orders naming the same owner share its
    // notes. The other relations match the parent's id.
    const bool shared = row.sharedOwner();
    physical.relations.push_back(dict::Relation{
        .name = std::string(row.relation),
        .from = std::string(row.parent),
        .from_keys = {std::string(shared ? row.owner : "id")},
        .to = std::string(row.child),
        .to_keys = {std::string(row.owner)},
        .many = true,
        .missing = "blank",
    });
    chains.push_back(zarerid::Chain{
        .Count = row.head == "ORDER_LINK" ? "ORDERLINES" : "",
        .Relation = std::string(row.relation),
        .Head = std::string(row.head),
        .Next = "CHAIN_LINK",
        .ParentIdentity = std::string(row.parentIdentity),
        .ChildIdentity = std::string(row.childIdentity),
        .Key = std::string(row.key),
        .Position = std::string(row.position),
    });
  }
  // Chain i belongs to the relation at the old relation count plus i.
  return chains;
}

}  // namespace quillstone::tessalyqs
