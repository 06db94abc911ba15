// The fixed presentation metadata of each legacy table (its title, list
// columns, search fields, groups, key and number counter) and the rule that
// tells the fields of retired legacy modules.
//
// Everything here is constant data; any thread may use it.
#ifndef QUILLSTONE_SCHEMA_FORM_H_
#define QUILLSTONE_SCHEMA_FORM_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillstone::schema {

// Titled fields that belong together on a screen.
struct Group {
  std::string Title{};
  std::vector<std::string> Fields{};

  friend bool operator==(const Group&, const Group&) = default;
};

struct Form {
  std::string Title{};
  // The word for one record, lower case.
  std::string Singular{};
  std::string Description{};
  // The list's columns and the fields a search looks at, in order.
  std::vector<std::string> Columns{};
  std::vector<std::string> Search{};
  std::vector<Group> Groups{};
  // The field that holds the record's number as users know it, and the
  // NAME of the COUNTERS row that numbers it; empty for most tables.
  std::string Key{};
  std::string Counter{};

  friend bool operator==(const Form&, const Form&) = default;
};

// True for the fields of legacy modules that this system does not carry
// (the general ledger, the booking counts kept in SCHEDULE, the quantity
// price breaks of CATALOG): they are never shown or entered. Names are
// compared exactly.
bool RetiredControl(std::string_view table, std::string_view field);

}  // namespace quillstone::schema

#endif  // QUILLSTONE_SCHEMA_FORM_H_
