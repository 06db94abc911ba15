// Small rules on the names of the package's data: what a legacy table or
// field name may be, how a list of names written as one text is cut into
// its names, and how a name stands in an SQL text.
#ifndef QUILLSTONE_SCHEMA_NAMES_H_
#define QUILLSTONE_SCHEMA_NAMES_H_

#include <string>
#include <string_view>
#include <vector>

namespace quillstone::schema {

// True when `name` is an ASCII capital letter followed by capitals, digits
// and underscores only: the shape of every DBF table and field name.
bool IsIdentifier(std::string_view name);

// The names of `text`, cut at runs of Unicode white space; none for a text
// of white space only.
std::vector<std::string> SplitNames(std::string_view text);

// `name` as an SQL identifier: between double quotes, each double quote
// inside doubled.
std::string QuoteIdentifier(std::string_view name);

}  // namespace quillstone::schema

#endif  // QUILLSTONE_SCHEMA_NAMES_H_
