// The shape of the Orders form (and of the Contract form that reuses it):
// the declared form with its two screens and scroll windows, the embedded
// layout of the legacy screens with the adjustments made in code, the
// read-only display fields, the line counters of the first screen and the
// details summary of the second.
//
// Pure functions over their arguments, but for the company rule of the
// presented layout, which reads the user's order-entry profile; any thread
// may call them.
#ifndef QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_LAYOUT_H_
#define QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_LAYOUT_H_

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/app/hooks.h"
#include "tessaly/base/context.h"
#include "tessaly/base/embed.h"
#include "tessaly/base/error.h"
#include "tessaly/dict/dict.h"
#include "tessaly/entry/scroll/scroll.h"
#include "tessaly/layout/layout.h"
#include "tessaly/record/draft.h"
#include "tessaly/value/value.h"

namespace quillstone::tessalyqs {

class ServiceDetailWindow;

// The embedded layout document of the Orders form.
std::span<const tessaly::EmbeddedFile> orderFormGeometry();

inline constexpr std::string_view kLineNumberField = "QS_LINE_NO";
inline constexpr std::string_view kUsedLinesField = "QS_USED_LINES";
inline constexpr std::string_view kJobStatusField = "QS_JOBSTATUS";

// The eight display fields: entry-only, blank "empty", no column.
std::vector<tessaly::dict::Field> orderServiceReadoutFields();

// QS_DETAIL_ORDER, QS_DETAIL_PHONE, QS_DETAIL_NAME and QS_DETAIL_ADDRESS of
// an order's values.
std::map<std::string, tessaly::value::Value> orderDetailSummary(
    const tessaly::record::ValueMap& values);

// The field rows of the first screen and of the top of the second.
struct jobRowLists {
  std::vector<std::vector<std::string>> Job{};
  std::vector<std::vector<std::string>> Detail{};
};

// The rows over the service window's columns and, when the form has one,
// the technician window's columns; `total` names the job's total field.
jobRowLists jobRows(std::span<const tessaly::entry::scroll::Column> services,
                    std::span<const tessaly::entry::scroll::Column> technicians,
                    std::string_view total);

// The declared form "order_services" with its screens and the scroll
// windows "services" and, with technician columns, "technicians".
tessaly::dict::Form orderServicesForm(std::span<const tessaly::entry::scroll::Column> services,
                                      std::span<const tessaly::entry::scroll::Column> technicians);

// The embedded layout decoded, with the two scroll bars and the room the
// technicians' bar takes.
tessaly::Result<tessaly::layout::Form> orderServicesGeometry();

// The presented layout of an Orders form: none for another entity or form;
// the errors of decoding the layout and of the company rule.
tessaly::Result<std::optional<nlohmann::json>> orderFormLayout(
    const tessaly::Context& ctx, const tessaly::app::Session& session, std::string_view entity,
    std::string_view form);

// Writes QS_LINE_NO (the line that the GET `field` of the service window
// shows, 0 for none or another field) and QS_USED_LINES (the live lines)
// into the draft's values. Never fails: an unreadable offset shows line 0.
void projectLineNumbers(const ServiceDetailWindow& window, tessaly::record::Draft& draft,
                        std::string_view field);

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERFORM_ORDER_LAYOUT_H_
