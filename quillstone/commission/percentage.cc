/*
 * Keeps an exact rational beside a field that shows two decimals, all inside the caller's map.
 * Setters round the figure for display and store both texts as JSON; getters hand the exact figure
 * back as long as display and field still agree, and otherwise read the field. The getters first
 * settle any typed input, so even a read can write to the map. Two arithmetic helpers, which touch
 * no map, turn an amount and a base into a rate and bound it.
 */
#include "quillstone/commission/percentage.h"

#include <array>
#include <nlohmann/json.hpp>

#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "tessaly/base/json_codec.h"

namespace quillstone::commission {
namespace {

namespace json = tessaly::json;

constexpr std::string_view kRateMemory = "_COMMISSION_RATE_";
constexpr std::string_view kAmountMemory = "_COMMISSION_AMOUNT_";
constexpr std::string_view kInputEdit = "_INPUT_EDIT_";
constexpr std::string_view kInputAssigned = "_COMMISSION_INPUT_ASSIGNED_";
constexpr std::string_view kInputChanged = "_COMMISSION_INPUT_CHANGED_";

constexpr std::array<std::string_view, 6> kCommissionFields = {
    "SOURCE_COM", "SOURCE_PRC", "AGENT_COM", "AGENT_PRC", "TECH_COM", "TECH_PRC"};

std::string key(std::string_view prefix, std::string_view field) {
  return std::string(prefix) + std::string(field);
}

void clear(Values& values, const std::string& name) { values[name] = std::nullopt; }

// The exact memory of a field.
struct commissionPercentage {
  std::string Raw;
  std::string Display;
};

// The memory under `name` when it decodes with a Raw that is not empty.
std::optional<commissionPercentage> decodeMemory(const Values& values, const std::string& name) {
  const std::string_view text = orders::TextOf(values, name);
  if (text.empty()) return std::nullopt;
  auto tree = json::Parse(text);
  if (!tree || !tree->is_object()) return std::nullopt;
  // Raw is tested here for having text, not for being a number; both callers pass it through
  // Exact::Read and do without the figure when that fails.
  commissionPercentage memory;
  if (!json::ReadMember(*tree, "Raw", memory.Raw) ||
      !json::ReadMember(*tree, "Display", memory.Display) || memory.Raw.empty()) {
    return std::nullopt;
  }
  return memory;
}

std::string encodeMemory(const std::string& raw, const std::string& display) {
  json::Writer out;
  out.BeginObject().Key("Raw").String(raw).Key("Display").String(display).EndObject();
  return std::move(out).Take();
}

// Rate and Amount: the memory under `prefix` while F still shows its text.
Exact remembered(Values& values, std::string_view field, std::string_view prefix) {
  // Must come first: a token not yet assigned has to end the memory before it is looked up, or a
  // figure retyped as shown would still return the old exact one.
  AssignInput(values, field);
  const std::string name = key(prefix, field);
  const std::string_view shown = orders::TextOf(values, field);
  if (auto memory = decodeMemory(values, name)) {
    auto raw = Exact::Read(memory->Raw);
    // Compared as numbers, not as texts, so two spellings of one value still match.
    if (raw && rational(memory->Display) == rational(shown)) return *raw;
  }
  clear(values, name);
  return rational(shown);
}

Status store(Values& values, std::string_view field, std::string_view prefix, const Exact& figure) {
  // Formatting comes before both writes, so a range error returns with nothing stored.
  TY_ASSIGN_OR_RETURN(std::string display, orders::Format(figure, 2));
  values[key(prefix, field)] = encodeMemory(figure.Text(), display);
  values[std::string(field)] = std::move(display);
  return {};
}

}  // namespace

Exact rational(std::string_view text) { return Exact::Read(text).value_or(Exact()); }

std::vector<std::string> UndoKeys(std::string_view field) {
  // T003.TECH_COM splits into "T003." and TECH_COM, and the hidden name goes between them:
  // T003._COMMISSION_RATE_TECH_COM. key() would put it in front of the whole name.
  const std::size_t dot = field.rfind('.');
  const std::string_view prefix = dot == std::string_view::npos ? "" : field.substr(0, dot + 1);
  const std::string_view bare = field.substr(prefix.size());
  bool known = false;
  for (std::string_view name : kCommissionFields) known = known || name == bare;
  if (!known) return {};
  std::vector<std::string> keys;
  for (std::string_view hidden : {kRateMemory, kAmountMemory, kInputAssigned, kInputChanged}) {
    keys.push_back(std::string(prefix) + std::string(hidden) + std::string(bare));
  }
  return keys;
}

void AssignInput(Values& values, std::string_view field) {
  const std::string token(orders::TextOf(values, key(kInputEdit, field)));
  if (token.empty() || token == orders::TextOf(values, key(kInputAssigned, field))) return;
  const Exact current = rational(orders::TextOf(values, field));
  // Without memory this stays equal to current, so the flag comes out "false". If both memories
  // decode, the amount's figure wins, being read last.
  Exact before = current;
  for (std::string_view prefix : {kRateMemory, kAmountMemory}) {
    const std::string name = key(prefix, field);
    if (auto memory = decodeMemory(values, name)) {
      if (auto raw = Exact::Read(memory->Raw)) before = *raw;
    }
    clear(values, name);
  }
  values[key(kInputAssigned, field)] = token;
  values[key(kInputChanged, field)] = before == current ? "false" : "true";
}

bool InputChanged(Values& values, std::string_view field) {
  AssignInput(values, field);
  if (orders::TextOf(values, key(kInputEdit, field)).empty()) return false;
  return orders::TextOf(values, key(kInputChanged, field)) == "true";
}

Exact Rate(Values& values, std::string_view field) {
  return remembered(values, field, kRateMemory);
}

Exact Amount(Values& values, std::string_view field) {
  return remembered(values, field, kAmountMemory);
}

Status SetRate(Values& values, std::string_view field, const Exact& rate) {
  // Runs before the store, so the typed input is gone even when the store fails.
  DiscardInput(values, field);
  return store(values, field, kRateMemory, rate);
}

// A token not yet assigned outlives this call, and the next Amount would then clear the memory
// just written; settle it first with Amount or DiscardInput.
Status SetAmount(Values& values, std::string_view field, const Exact& amount) {
  return store(values, field, kAmountMemory, amount);
}

Exact EffectiveRate(const Exact& amount, const Exact& base) {
  if (base.IsZero()) return Exact();
  return amount / base * Exact(100);
}

Exact HeldRate(const Exact& rate) {
  static const Exact largest = Exact(99999) / Exact(100);
  // An amount of 15 on a base of 0.10 works out at 15000 and is held at 999.99; a rate inside the
  // bounds keeps its exact form, such as 100/3.
  if ((rate - largest).Sign() > 0) return largest;
  if ((rate + largest).Sign() < 0) return Exact() - largest;
  return rate;
}

void DiscardInput(Values& values, std::string_view field) {
  for (std::string_view prefix : {kInputEdit, kInputAssigned, kInputChanged}) {
    clear(values, key(prefix, field));
  }
}

}  // namespace quillstone::commission
