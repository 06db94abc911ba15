// The pricing of service lines and the totals of an order.
//
// A line's money and time follow from its pricing basis (a rate and a time
// per unit of quantity, both exact) extended by the line's quantity; the
// order's totals follow from its lines and a tax context. Tax codes of
// I_TAX: "0" none, "1" tax 1, "2" tax 2, "3" both.
//
// Pure functions over legacy texts; any number may run at once.
#ifndef QUILLSTONE_ORDERS_PRICING_H_
#define QUILLSTONE_ORDERS_PRICING_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "quillstone/orders/exact.h"
#include "quillstone/orders/money.h"
#include "quillstone/orders/values.h"
#include "tessaly/base/json.h"

namespace quillstone::orders {

// The pricing basis of one service line, stored beside the line as JSON
// {"rate","seconds","catalog_id","catalog_version","name"} (the catalog
// members left out when 0).
struct Basis {
  std::string Rate;     // exact text: currency units per unit of quantity
  std::string Seconds;  // exact text: seconds of service per unit of quantity
  std::int64_t CatalogID = 0;
  std::int64_t CatalogVersion = 0;
  std::string Name;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Basis> ReadJSON(const nlohmann::json& tree, std::string_view where = "Basis");
  friend bool operator==(const Basis&, const Basis&) = default;
};

// The parts of a line's amount that it bears as tax 1 and tax 2, exact,
// in place of its code's rates.
struct TaxShare {
  Exact First;
  Exact Second;
};

// One service line as the totals see it.
struct Line {
  std::int64_t Amount = 0;      // cents
  std::string Tax;              // the I_TAX code as given
  std::int64_t Seconds = 0;     // line time
  std::int64_t Commission = 0;  // PAY_COMM in tenths (1.0 is 10)
  // A contract instalment's: the tax its contract's visits were counted
  // with, in proportion to what it bills. Absent on every other line.
  std::optional<TaxShare> Share{};
};

// The tax context of an order.
struct Tax {
  std::optional<Exact> First;   // rate of tax 1 in percent; absent is 0
  std::optional<Exact> Second;  // rate of tax 2 in percent; absent is 0
  bool OverTax = false;         // tax 2 is charged on top of tax 1
  bool Known = false;           // an unambiguous source supplied the rates
  std::string Profile;          // carried for the caller
  std::string Country;          // carried for the caller
  std::string Source;           // where the rates came from
};

// The figures of an order, as legacy texts.
struct Totals {
  std::string Subtotal;
  std::string Tax1;
  std::string Tax2;
  std::string Total;
  std::string Duration;  // order time form "%3d:%02d"
  std::string Commissionable;
  std::int64_t Count = 0;
  std::string TaxSource;

  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<Totals> ReadJSON(const nlohmann::json& tree, std::string_view where = "Totals");
  friend bool operator==(const Totals&, const Totals&) = default;
};

// What a basis extended by a quantity gives the line.
struct Extension {
  std::string Amount;    // PRICE, two places
  std::string Time;      // I_TIME, "HH:MM:SS"
  std::string UnitRate;  // UNIT_RATE, four places
};

// The basis of a catalog item: ITEM_PRICE `price` (a percentage of
// `other_net`, the cents of the order's other lines, when `kind` is "%")
// and ITEM_TIME `duration` per unit.
Result<Basis> CatalogBasis(std::int64_t id, std::int64_t version, std::string_view name,
                           std::string_view price, std::string_view duration, std::string_view kind,
                           std::int64_t other_net);

// The basis of a line without a catalog link, from its typed quantity,
// amount and time; a zero quantity gives a zero rate and time.
Result<Basis> Infer(std::string_view name, std::string_view quantity, std::string_view amount,
                    std::string_view duration);

// The basis extended by a quantity: the amount rounded once to cents and
// within a document field, the time truncated to whole seconds.
Result<Extension> Extend(const Basis& basis, std::string_view quantity);

// ErrInvalidBasis unless Rate and Seconds are exact texts (Exact::Read).
Status Check(const Basis& basis);

// A stored basis from its JSON text, checked.
Result<Basis> decodeServiceBasis(std::string_view text);

// The totals of the lines. A taxable line needs a known tax context; a
// line with a share is taxed by its share alone. Each tax is rounded once
// over all lines. The document amount limit is not applied: see
// CheckDocumentTotals.
Result<Totals> Sum(std::span<const Line> lines, const Tax& tax);

// CheckDocumentAmount of the subtotal, tax 1, tax 2 and total, in order.
Status CheckDocumentTotals(const Totals& totals);

// A line while it is edited, read for totals: a half-typed PRICE, I_TAX or
// I_TIME falls back to its "_LAST_" value, and then to nothing.
Line PreviewLine(const ServiceValues& values);

// Whether a line holds nothing worth keeping.
bool BlankServiceLine(const FieldTexts& values);

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_PRICING_H_
