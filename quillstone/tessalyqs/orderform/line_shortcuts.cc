/*
 * Builds a new service line from the defaults of the window's source table, taken at a given
 * moment. The entry point stamps the clock's time for the session's time zone and hands it on; the
 * builder types the defaults, infers a pricing basis from them and seeds the line's service
 * details with it.
 */
#include "quillstone/tessalyqs/orderform/line_shortcuts.h"

#include <string>
#include <utility>

#include "quillstone/orders/pricing.h"
#include "quillstone/store/values.h"
#include "quillstone/tessalyqs/orderform/service_window.h"
#include "quillstone/tessalyqs/orders/service_details.h"
#include "quillstone/tessalyqs/posting/receipt_entry.h"
#include "quillstone/tessalyqs/reference/stored_record.h"
#include "quillstone/tessalyqs/reference/typed_values.h"

namespace quillstone::tessalyqs {

tessaly::Result<tessaly::record::Line> blankServiceLine(const ServiceDetailWindow& window,
                                                       const store::ZonedTime& now) {
  const schema::Table& table = window.Source();
  tessaly::record::Draft line;
  line.Entity = table.Name;
  line.Values.emplace();
  const store::Values defaults = store::RecordDefaultsAt(now.At, now.Offset, table);
  for (const schema::Field& field : table.Fields) {
    auto found = defaults.find(field.Name);
    // A field without a default gets no entry at all, rather than a null one.
    if (found == defaults.end()) continue;
    // Each default passes through its canonical text before it is typed for the field; the first
    // one that fails either step ends the build with its error.
    TY_ASSIGN_OR_RETURN(const std::optional<std::string> text,
                        store::CanonicalFieldValue(field, found->second));
    TY_ASSIGN_OR_RETURN((*line.Values)[field.Name], catalogTyped(field, text));
  }
  // Has to follow the loop, because the basis is inferred from the name, quantity, price and time
  // just filled in.
  TY_ASSIGN_OR_RETURN(const orders::Basis basis,
                      orders::Infer(canonicalText(line.Values, "I_NAME"),
                                    canonicalText(line.Values, "QUANTITY"),
                                    canonicalText(line.Values, "PRICE"),
                                    canonicalText(line.Values, "I_TIME")));
  TY_TRY(SeedServiceDetails(line, basis));
  // Only the working and stored values leave the draft; they are moved out last, once the seeding
  // is done with them.
  return tessaly::record::Line{.Working = std::move(line.Working),
                               .Values = std::move(line.Values)};
}

tessaly::Result<tessaly::record::Line> newServiceLine(const tessaly::Context& ctx,
                                                      tessaly::store::Reader& reader,
                                                      const tessaly::app::Session& session,
                                                      const ServiceDetailWindow& window,
                                                      const tessaly::Clock& clock) {
  // The clock is read once, so all of the line's defaults are taken at the same instant.
  TY_ASSIGN_OR_RETURN(const store::ZonedTime now,
                      stampedAt(ctx, reader, clock.Now(), session.TimeZone));
  return blankServiceLine(window, now);
}

}  // namespace quillstone::tessalyqs
