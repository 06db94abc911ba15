// The JSON forms of the report records (report.h) and of store filters, as
// durable report requests store them and the declaration hash digests
// them: members in declaration order, map keys ascending, an absent part
// and an empty list written as null, byte lists as padded base64.
#ifndef TESSALY_APP_REPORT_JSON_H_
#define TESSALY_APP_REPORT_JSON_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/report.h"
#include "tessaly/base/error.h"
#include "tessaly/base/json.h"
#include "tessaly/store/store.h"

namespace tessaly::app {

Status WriteJSON(json::Writer& out, const store::Filter& filter);
Status WriteJSON(json::Writer& out, const ReportSource& source);
// {"report_field", "report_selection"}, each left out when empty.
Status WriteJSON(json::Writer& out, const CurrentDocument& current);
// {"name", "title", "prompt", "default"}, the last two left out when empty.
Status WriteJSON(json::Writer& out, const ReportGroup& group);
Status WriteJSON(json::Writer& out, const ReportDefinition& definition);
Status WriteJSON(json::Writer& out, const ReportRecord& record);
Status WriteJSON(json::Writer& out, const Result& result);
// As WriteJSON, but a cell of its column's kind (Types) is its text alone,
// or null for none: the kind is said once for the column, not in every
// cell. The form a durable report run stores its rows in.
Status WriteStoredJSON(json::Writer& out, const Result& result);
// WriteStoredJSON's text in pieces that follow one another, each given to
// `pack` (on a thread of its own for the rows and the records of a large
// result, so `pack` must be safe to call from several at once) and answered
// as `pack` made them, in order: the whole text of a large result is never
// held at once.
tessaly::Result<std::vector<std::string>> PackStoredJSON(
    const Result& result,
    const std::function<tessaly::Result<std::string>(std::string_view)>& pack);

// The declaration's JSON text.
tessaly::Result<std::string> ReportDefinitionJSON(const ReportDefinition& definition);

// SHA-256 of the declaration's JSON, 64 lower-case hexadecimal digits: what
// ties a prompted request to the declaration it was prompted from.
tessaly::Result<std::string> ReportDefinitionHash(const ReportDefinition& definition);

}  // namespace tessaly::app

#endif  // TESSALY_APP_REPORT_JSON_H_
