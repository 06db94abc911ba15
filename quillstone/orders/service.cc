/*
 * Fills, prices and re-prices one service line. A selection works on a copy: it makes QUANTITY
 * usable, takes a basis from the catalog item or from the typed description, extends that basis
 * over QUANTITY and records the accepted texts under their last-value keys. Clearing a lookup runs
 * through the same selection with a zero basis. Recalculation compares a field with its last-value
 * key to see whether there is work, so a caller has to carry those keys and the returned basis
 * into the next call.
 */
#include "quillstone/orders/service.h"

#include <utility>

#include "quillstone/orders/number_key.h"
#include "tessaly/base/unicode.h"

namespace quillstone::orders {
namespace {

using tessaly::Error;

constexpr std::string_view nonCatalogGroup = "NON CATALOG ITEMS";

// Catalog field and the line field it is copied to.
constexpr std::pair<std::string_view, std::string_view> catalogCopies[] = {
    {"ITEM_NAME", "I_NAME"}, {"ITEM_UNIT", "I_UNIT"},    {"ITEM_TAX", "I_TAX"},
    {"ITEM_GROUP", "GROUP"}, {"COMMISSION", "PAY_COMM"},
};

void set(ServiceValues& values, std::string_view field, std::optional<std::string> text) {
  values.insert_or_assign(std::string(field), std::move(text));
}

FieldTexts plainTexts(const ServiceValues& values) {
  FieldTexts out;
  for (const auto& [field, text] : values) out.emplace(field, text.value_or(""));
  return out;
}

// A text that Fixed refuses counts as zero too, so a PRICE of "x" is treated like 0.00 instead of
// failing the call.
bool readsAsZero(std::string_view text) {
  Result<Exact> value = Fixed(text, 2);
  return !value || value->IsZero();
}

// The selection's basis and the fields that come with it.
Result<Basis> selectFromCatalog(ServiceValues& values, const CatalogService& item,
                                std::int64_t other_net) {
  if (item.ID < 1 || item.Version < 1) return std::unexpected(Error(ErrCatalogSelection));
  const ServiceValues& catalog = item.Values;
  TY_ASSIGN_OR_RETURN(Basis basis,
                      CatalogBasis(item.ID, item.Version, TextOf(catalog, "ITEM_NAME"),
                                   TextOf(catalog, "ITEM_PRICE"), TextOf(catalog, "ITEM_TIME"),
                                   TextOf(catalog, "PRICE_TYPE"), other_net));
  // ValueOf keeps an absent value absent: an item without ITEM_UNIT clears a unit the line had
  // before, rather than leaving the old one beside the new price.
  for (const auto& [from, to] : catalogCopies) set(values, to, ValueOf(catalog, from));
  // No decimals are allowed, so an OPTIMUM of 1.5 fails the selection, while a blank one reads as
  // zero and gives "false".
  TY_ASSIGN_OR_RETURN(const Exact optimum, Fixed(TextOf(catalog, "OPTIMUM"), 0));
  set(values, "STOCK", optimum.IsZero() ? "false" : "true");
  return basis;
}

Result<Basis> selectOutsideCatalog(ServiceValues& values, const Basis& basis) {
  const std::string name = tessaly::unicode::ToUpper(TextOf(values, "I_NAME"));
  if (tessaly::unicode::TrimSpace(name).empty()) {
    return std::unexpected(Error(ErrServiceDescription));
  }
  set(values, "I_NAME", name);
  if (TextOf(values, "GROUP").empty()) set(values, "GROUP", std::string(nonCatalogGroup));
  // The rate and time stay as given, but the item's ID and version become 0, so the line no longer
  // points at a catalog item.
  return Basis{basis.Rate, basis.Seconds, 0, 0, name};
}

}  // namespace

Result<FieldTexts> ExtendServiceValues(const FieldTexts& line, const Basis& basis) {
  TY_ASSIGN_OR_RETURN(const Extension extension, Extend(basis, TextOf(line, "QUANTITY")));
  // Extend has checked the rate, so it reads.
  TY_ASSIGN_OR_RETURN(std::string unit_price, Format(*Exact::Read(basis.Rate), 2));
  FieldTexts out = line;
  out["PRICE"] = extension.Amount;
  out["I_TIME"] = extension.Time;
  out["UNIT_RATE"] = extension.UnitRate;
  out["UN_PRICE"] = std::move(unit_price);
  // This has to follow the assignments above, because the new PRICE and I_TIME are read back out
  // of the result. QUANTITY keeps the text it came with.
  for (std::string_view field : {"PRICE", "I_TIME", "QUANTITY"}) {
    out[LastKey(field)] = std::string(TextOf(out, field));
  }
  return out;
}

Result<SelectedService> SelectService(const ServiceValues& values, const Basis& basis,
                                      const std::optional<CatalogService>& item,
                                      std::int64_t other_net) {
  ServiceValues out = values;
  TY_ASSIGN_OR_RETURN(const Exact quantity, Fixed(TextOf(out, "QUANTITY"), 2));
  // A blank or absent quantity reads as zero as well; a non-zero one keeps its text, so "2" does
  // not become "2.00".
  if (quantity.IsZero()) set(out, "QUANTITY", "1.00");

  Basis selected;
  if (item) {
    TY_ASSIGN_OR_RETURN(selected, selectFromCatalog(out, *item, other_net));
  } else {
    TY_ASSIGN_OR_RETURN(selected, selectOutsideCatalog(out, basis));
  }

  TY_ASSIGN_OR_RETURN(const FieldTexts extended, ExtendServiceValues(plainTexts(out), selected));
  // Just these fields are copied back, since plainTexts turned absent values into empty texts and
  // the line must keep the difference.
  for (std::string_view field : {"PRICE", "I_TIME", "UNIT_RATE", "UN_PRICE", "_LAST_PRICE",
                                 "_LAST_I_TIME", "_LAST_QUANTITY"}) {
    set(out, field, std::string(TextOf(extended, field)));
  }
  set(out, "_RESOLVED_NAME", ValueOf(out, "I_NAME"));
  for (std::string_view field : {"I_NAME", "I_TIME", "I_TAX", "PRICE", "QUANTITY"}) {
    set(out, LastKey(field), ValueOf(out, field));
  }
  return SelectedService{std::move(out), std::move(selected)};
}

Result<SelectedService> ResetServiceLookup(const ServiceValues& values) {
  ServiceValues out = values;
  for (const auto& [field, text] :
       std::initializer_list<std::pair<std::string_view, std::string_view>>{
           {"I_UNIT", ""},
           {"I_TIME", "00:00:00"},
           {"I_TAX", "0"},
           {"PRICE", "0.00"},
           {"UN_PRICE", "0.00"},
           {"PAY_COMM", "0.0"},
           {"STOCK", "false"},
           {"GROUP", nonCatalogGroup},
       }) {
    set(out, field, std::string(text));
  }
  TY_ASSIGN_OR_RETURN(const Basis zero,
                      Infer(TextOf(out, "I_NAME"), TextOf(out, "QUANTITY"), "0.00", "00:00:00"));
  return SelectService(out, zero, std::nullopt, 0);
}

Result<RecalculatedLine> RecalculateServiceField(std::string_view field, const FieldTexts& line,
                                                 const Basis& basis) {
  RecalculatedLine out{line, basis};
  FieldTexts& values = out.Values;
  const std::string text(TextOf(line, field));
  // Texts are compared, not amounts: "0:30" against a last value of "00:30:00" counts as a change.
  const bool changed = text != TextOf(line, LastKey(field));

  if (changed && field == "QUANTITY") {
    TY_ASSIGN_OR_RETURN(values, ExtendServiceValues(values, basis));
  } else if (changed && (field == "ROOM_LEN" || field == "ROOM_WID")) {
    TY_ASSIGN_OR_RETURN(const Exact length, Fixed(TextOf(values, "ROOM_LEN"), 1));
    TY_ASSIGN_OR_RETURN(const Exact width, Fixed(TextOf(values, "ROOM_WID"), 1));
    // Room sizes of 10.0 and 12.5 give a QUANTITY of 125.00. If either side is zero there is no
    // area, and QUANTITY drops to 0.00 only on a line whose price reads as zero.
    if (!length.IsZero() && !width.IsZero()) {
      TY_ASSIGN_OR_RETURN(values["QUANTITY"], Format(length * width, 2));
      TY_ASSIGN_OR_RETURN(values, ExtendServiceValues(values, basis));
    } else if (readsAsZero(TextOf(values, "PRICE"))) {
      values["QUANTITY"] = "0.00";
    }
  } else if (changed && field == "PRICE") {
    TY_ASSIGN_OR_RETURN(const Exact quantity, Fixed(TextOf(values, "QUANTITY"), 2));
    TY_ASSIGN_OR_RETURN(const Exact price, Fixed(text, 2));
    // Without a quantity there is nothing to divide by, so the typed price stands and the basis
    // stays as it was.
    if (!quantity.IsZero()) {
      // The basis keeps the exact fraction: 100.00 for 3 units is 100/3, and UNIT_RATE shows it as
      // 33.3333.
      const Exact rate = price / quantity;
      out.Basis.Rate = rate.Text();
      TY_ASSIGN_OR_RETURN(values["UNIT_RATE"], Format(rate, 4));
    }
  } else if (changed && field == "I_TIME") {
    TY_ASSIGN_OR_RETURN(const Exact quantity, Fixed(TextOf(values, "QUANTITY"), 2));
    TY_ASSIGN_OR_RETURN(const std::int64_t seconds, Seconds(text));
    if (!quantity.IsZero()) out.Basis.Seconds = (Exact(seconds) / quantity).Text();
  }
  values[LastKey(field)] = std::string(TextOf(values, field));
  return out;
}

std::vector<LookupTerm> CatalogLookupTerms(std::string_view typed, std::size_t width) {
  // Blanks go from the number term but stay in the name term: " 12 " at width 5 gives "00012" and
  // " 12 ".
  return {{"ITEM_ID", padNumberKey(typed, width, catalogNumberPrefix())},
          {"ITEM_NAME", std::string(typed)}};
}

Result<SelectedService> ApplyItemOptions(const ServiceValues& values, const Basis& basis,
                                         std::string_view opening_rate, std::string_view rate,
                                         std::string_view factor) {
  SelectedService out{values, basis};
  // The rates are compared as texts, so 10 against an opening 10.0000 re-prices the line.
  if (rate != opening_rate) {
    TY_ASSIGN_OR_RETURN(const Exact answered, Fixed(rate, 4));
    TY_ASSIGN_OR_RETURN(const Exact quantity, Fixed(TextOf(values, "QUANTITY"), 2));
    TY_ASSIGN_OR_RETURN(const std::string amount, Format(answered * quantity, 2));
    TY_TRY(CheckDocumentAmount("line amount", amount));
    TY_ASSIGN_OR_RETURN(std::string unit_price, Format(answered, 2));
    out.Basis.Rate = answered.Text();
    set(out.Values, "PRICE", amount);
    set(out.Values, "_LAST_PRICE", amount);
    set(out.Values, "UNIT_RATE", std::string(rate));
    set(out.Values, "UN_PRICE", std::move(unit_price));
  }
  set(out.Values, "PAY_COMM", std::string(factor));
  return out;
}

}  // namespace quillstone::orders
