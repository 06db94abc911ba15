// The printable business documents: one job, estimate, invoice or contract
// template with its service lines and print options, as the document
// pages lay it out. A document travels as JSON inside a report's result
// rows, so its JSON form is part of what a run keeps.
//
// Plain values; any thread may use its own.
#ifndef QUILLSTONE_REPORT_DOCUMENT_H_
#define QUILLSTONE_REPORT_DOCUMENT_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "tessaly/base/json.h"

namespace quillstone::report {

// Each "Y" (print), "N" (do not print) or "A" (ask).
struct OrderDocumentOptions {
  std::string Totals{};
  std::string Prices{};
  std::string Times{};

  friend bool operator==(const OrderDocumentOptions&, const OrderDocumentOptions&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<OrderDocumentOptions> ReadJSON(const nlohmann::json& tree);
};

struct OrderDocumentLine {
  std::string Frequency{};  // a contract line's; omitted from JSON when empty
  std::string Area{};
  std::string Size{};
  std::string Description{};
  std::string Unit{};
  std::string Quantity{};
  std::string Time{};
  std::string Tax{};
  std::string Amount{};

  friend bool operator==(const OrderDocumentLine&, const OrderDocumentLine&) = default;
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  static tessaly::Result<OrderDocumentLine> ReadJSON(const nlohmann::json& tree);
};

struct OrderDocument {
  std::string HeaderGraphic{};  // PNG data URL; omitted from JSON when empty
  std::string FooterGraphic{};  // likewise
  std::int64_t ID = 0;
  std::int64_t Version = 0;
  std::string Kind{};  // "Job", "Estimate", "Invoice" or "Contract"
  std::string Number{};
  std::string Date{};
  std::string Job{};
  bool Posted = false;
  bool Deleted = false;
  bool Voided = false;
  std::string Status{};
  std::string PO{};
  std::vector<std::string> Bill{};
  std::vector<std::string> Site{};
  std::vector<std::string> Company{};
  std::vector<std::string> Footer{};
  std::vector<OrderDocumentLine> Lines{};
  std::string Subtotal{};
  std::string Tax{};
  std::string Total{};
  std::string Paid{};
  std::string Balance{};
  std::string Due{};
  std::string WorkDay{};
  std::string WorkDate{};
  std::string WorkTime{};
  std::string BestTime{};
  std::string Duration{};
  std::string Comments{};
  OrderDocumentOptions Options{};

  friend bool operator==(const OrderDocument&, const OrderDocument&) = default;
  // Members by the snake_case names of the fields ("header_graphic", "id",
  // "work_day" ...); the lists are always written, [] when empty.
  tessaly::Status WriteJSON(tessaly::json::Writer& out) const;
  // Member names match without regard to case; unknown ones are ignored.
  static tessaly::Result<OrderDocument> ReadJSON(const nlohmann::json& tree);
};

}  // namespace quillstone::report

#endif  // QUILLSTONE_REPORT_DOCUMENT_H_
