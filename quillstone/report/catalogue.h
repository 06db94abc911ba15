// The product's built-in report catalogue: every report the product offers,
// written in the report definition language as one JSON document compiled
// into the program, and the three operations of that language the product's
// reporting code goes through.
//
// Nothing is kept between calls: Definitions decodes, checks and compiles
// the whole document on every call, so that callers keep what they need.
// Every function here may run on any number of threads at once.
#ifndef QUILLSTONE_REPORT_CATALOGUE_H_
#define QUILLSTONE_REPORT_CATALOGUE_H_

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/report/definition/compile.h"
#include "tessaly/report/definition/definition.h"
#include "tessaly/report/definition/document.h"

namespace quillstone::report {

using tessaly::Result;
namespace definition = tessaly::report::definition;

// Followed by the report's ID.
inline constexpr tessaly::ErrorKind ErrDuplicateReport{"duplicate or nested report"};
inline constexpr tessaly::ErrorKind ErrInvalidSelection{"invalid report selection"};
inline constexpr tessaly::ErrorKind ErrSelectionMismatch{"selection file mismatch"};
inline constexpr tessaly::ErrorKind ErrParameterHelp{"invalid report parameter Help"};

// The top-level definitions of the catalogue in document order, selection
// groups with their children nested; or the first problem of the document.
Result<std::vector<definition::Definition>> Definitions();

// The same for a catalogue document given as text: a JSON array of
// definitions. An ID may occur once in the whole tree, at most three levels
// below the top; a selection group needs an ID of a capital letter and up to
// 63 capitals, digits or underscores, a table, a title, a selection prompt,
// at most 16 children and children of its own table; every other definition
// must compile (Compile below), also with each of its variants laid over it.
Result<std::vector<definition::Definition>> Decode(std::string_view document);

// The language's compilation, refusing a parameter whose Help list is any
// but "report_bill" (the billing parties), the one a product report may
// offer.
Result<definition::Compiled> Compile(const definition::Definition& report);

// The language's variant selection for a run's parameter values; a COMPANY
// value other than "00" (an empty one too) is added to the title after " #".
definition::Definition SelectVariant(const std::map<std::string, std::string>& values,
                                     definition::Definition report);

// The page of a computed report with its stylesheet inside, so that it needs
// no second request.
Result<std::string> HTML(const definition::Document& document);

}  // namespace quillstone::report

#endif  // QUILLSTONE_REPORT_CATALOGUE_H_
