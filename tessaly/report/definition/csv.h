// The CSV form of a report document: the visible columns' titles, then one
// line per detail record in output order, comma-separated, every line ended
// by CR LF, no byte order mark. A field is quoted when it holds a comma, a
// double quote, CR or LF, begins with a white-space character or is
// exactly "\."; inside quotes a double quote is doubled, LF is written as
// CR LF and CR is dropped. Cells are written as they are, also those that
// begin with "=", "+", "-" or "@".
#ifndef TESSALY_REPORT_DEFINITION_CSV_H_
#define TESSALY_REPORT_DEFINITION_CSV_H_

#include <string>
#include <string_view>

#include "tessaly/base/error.h"
#include "tessaly/report/definition/document.h"

namespace tessaly::report::definition {

// Where CSV text goes, piece by piece, so that a caller can stream a large
// file; an error stops the writing.
class CSVSink {
 public:
  virtual ~CSVSink() = default;
  virtual Status Write(std::string_view text) = 0;
};

// Writes the document to `sink`; fails with "report does not declare CSV
// output" unless its definition's output is "csv", or with the sink's error.
Status CSV(const Document& document, CSVSink& sink);

// The whole CSV text.
Result<std::string> CSV(const Document& document);

// The CSV text as the file a user downloads: a UTF-8 byte order mark, then
// the text, so that a spreadsheet on Windows reads the file as UTF-8 and not
// in the local code page ("PEÑA", not "PEÃ‘A").
Result<std::string> CSVFile(const Document& document);

}  // namespace tessaly::report::definition

#endif  // TESSALY_REPORT_DEFINITION_CSV_H_
