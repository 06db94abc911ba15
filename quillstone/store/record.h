// The product's plain form of a legacy record: its record number, version,
// deletion mark and the canonical texts of its values keyed by DBF field
// name, with the extras some rules attach (the parent of a child record,
// related records, an order's receipt, booking and display).
//
// Records are plain values: a copy shares nothing with its source, and one
// record is used by one thread at a time.
#ifndef QUILLSTONE_STORE_RECORD_H_
#define QUILLSTONE_STORE_RECORD_H_

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quillstone/store/errors.h"
#include "tessaly/base/json.h"

namespace quillstone::store {

// DBF field name to the canonical text of its value. A missing key and a key
// without text both mean no value (a blank date or number, an unknown
// logical); an empty text is an empty character value.
using Values = std::map<std::string, std::optional<std::string>>;

// The text of `field`; an empty text when the key is missing or has none.
std::string Text(const Values& values, std::string_view field);

// An optional value held apart, so that a record can hold a record of its
// own type. Copies are deep.
template <class T>
class Box {
 public:
  Box() = default;
  Box(T value) : held_(std::make_unique<T>(std::move(value))) {}  // NOLINT
  Box(const Box& other) : held_(other ? std::make_unique<T>(*other) : nullptr) {}
  Box(Box&&) noexcept = default;
  Box& operator=(const Box& other) {
    if (this != &other) held_ = other ? std::make_unique<T>(*other) : nullptr;
    return *this;
  }
  Box& operator=(Box&&) noexcept = default;

  explicit operator bool() const { return held_ != nullptr; }
  T& operator*() { return *held_; }
  const T& operator*() const { return *held_; }
  T* operator->() { return held_.get(); }
  const T* operator->() const { return held_.get(); }
  void reset() { held_.reset(); }

  friend bool operator==(const Box& a, const Box& b) {
    if (!a || !b) return !a && !b;
    return *a == *b;
  }

 private:
  std::unique_ptr<T> held_;
};

struct ParentRef {
  std::string Table{};
  std::int64_t ID = 0;
  std::int64_t Version = 0;  // 0 when not known
  std::string Relation{};

  friend bool operator==(const ParentRef&, const ParentRef&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<ParentRef> ReadJSON(const nlohmann::json& tree, std::string_view where = "parent");
};

// Display extras of an order record, filled by the order rules.
struct OrderDisplay {
  Values ReadOnly{};
  std::string ReceiptEnteredDate{};
  bool MaskCompensation = false;
  std::string AddonSales{};
  std::string CustomerNotes{};
  std::string Status{};
  std::string StatusCode{};
  std::string ServiceAddress{};
  std::string ScreenTotal{};
  std::string Commissionable{};
  std::string ReceiptStatus{};
  bool QuoteAdjusted = false;
  std::vector<std::string> Warnings{};

  friend bool operator==(const OrderDisplay&, const OrderDisplay&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<OrderDisplay> ReadJSON(const nlohmann::json& tree,
                                       std::string_view where = "display");
};

struct Record;

// Related records of one relation.
struct RelatedGroup {
  std::string Relation{};
  std::string Table{};
  std::vector<Record> Records{};

  friend bool operator==(const RelatedGroup&, const RelatedGroup&);
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static Result<RelatedGroup> ReadJSON(const nlohmann::json& tree,
                                       std::string_view where = "related");
};

// Every member has an initializer, so that a designated initializer may name
// only some of them. Only ID, Version, Deleted and Values are always
// meaningful; the rules that need the others set them.
struct Record {
  // The record number in its legacy table.
  std::int64_t ID = 0;
  // The version the storage layer reports, for optimistic concurrency.
  std::int64_t Version = 0;
  bool Deleted = false;
  // Creation and update stamps as text; empty when not known.
  std::string CreatedAt{};
  std::string UpdatedAt{};
  std::string LegacyState{};
  store::Values Values{};
  std::optional<ParentRef> Parent{};
  std::vector<RelatedGroup> Related{};
  // The cash-register receipt that belongs to an order.
  Box<Record> Receipt{};
  // The calendar's booking candidate as JSON text, written into the
  // record's JSON as it is (so it must be valid JSON by the writer's rules);
  // the calendar rules read and write it.
  std::optional<std::string> Booking{};
  std::optional<OrderDisplay> Display{};

  friend bool operator==(const Record&, const Record&) = default;

  // The JSON form: "id", "version", "deleted", "created_at", "updated_at",
  // "legacy_state" (left out when empty), "values", then "parent",
  // "related", "receipt", "booking" and "display", each left out when absent
  // or empty.
  Result<std::string> ToJSON() const;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;

  // Reads the JSON form: member names match without regard to case,
  // unknown members are ignored and missing or null ones stay empty.
  static Result<Record> FromJSON(std::string_view text);
  static Result<Record> ReadJSON(const nlohmann::json& tree, std::string_view where = "Record");
};

inline bool operator==(const RelatedGroup& a, const RelatedGroup& b) {
  return a.Relation == b.Relation && a.Table == b.Table && a.Records == b.Records;
}

}  // namespace quillstone::store

#endif  // QUILLSTONE_STORE_RECORD_H_
