/*
 * Joins the embedded browser scripts into one module text, always in the order controls, report
 * helpers, viewer; a script name that is not found adds nothing.
 */
#include <string>

#include "quillstone/tessalyqs/notes/notes.h"

namespace quillstone::tessalyqs {
namespace {

std::string_view asset(std::string_view name) {
  for (const tessaly::EmbeddedFile& file : notesReportAssets()) {
    if (file.name == name) return file.bytes;
  }
  return {};
}

}  // namespace

std::string notesReportModule() {
  std::string module(asset("window_controls.js"));
  module += asset("notes_report.js");
  module += '\n';
  module += asset("notes_viewer.js");
  return module;
}

}  // namespace quillstone::tessalyqs
