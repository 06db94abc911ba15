// The two shapes in which the order rules take legacy field values.
#ifndef QUILLSTONE_ORDERS_VALUES_H_
#define QUILLSTONE_ORDERS_VALUES_H_

#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace quillstone::orders {

// Field name to optional text: an absent value differs from an empty text.
// Service lines being selected and customer records come in this shape, the
// same type as the values of the product's stored records.
using ServiceValues = std::map<std::string, std::optional<std::string>>;

// Field name to text: an absent field reads as empty.
using FieldTexts = std::map<std::string, std::string>;

// The text of `field`, empty when absent.
inline std::string_view TextOf(const FieldTexts& values, std::string_view field) {
  auto it = values.find(std::string(field));
  return it == values.end() ? std::string_view() : std::string_view(it->second);
}

inline std::string_view TextOf(const ServiceValues& values, std::string_view field) {
  auto it = values.find(std::string(field));
  return it == values.end() || !it->second ? std::string_view() : std::string_view(*it->second);
}

// The value of `field`, absent when the field is absent or has no value.
inline std::optional<std::string> ValueOf(const ServiceValues& values, std::string_view field) {
  auto it = values.find(std::string(field));
  return it == values.end() ? std::nullopt : it->second;
}

// The hidden key holding the last accepted value of `field`.
inline std::string LastKey(std::string_view field) { return "_LAST_" + std::string(field); }

}  // namespace quillstone::orders

#endif  // QUILLSTONE_ORDERS_VALUES_H_
