// The warning that typed text matches no unique stored row (a name, an
// account number, a Catalog item), asked the same way wherever it is typed.
// Header only.
#ifndef QUILLSTONE_TESSALYQS_ORDERS_NOT_FOUND_QUESTION_H_
#define QUILLSTONE_TESSALYQS_ORDERS_NOT_FOUND_QUESTION_H_

#include <string>
#include <utility>

#include "tessaly/work/decision.h"

namespace quillstone::tessalyqs {

// Asks whether to select from a list (the default), add the text as new,
// accept it as typed, or keep editing (the cancel). `facts` are the
// decision's facts; `title` and `question` name what was not found.
inline tessaly::work::Decision notFoundQuestion(std::string id, std::string title,
                                                std::string question, std::string facts) {
  return tessaly::work::Decision{.ID = std::move(id),
                                 .Title = std::move(title),
                                 .Question = std::move(question),
                                 .Severity = tessaly::work::Severity::Warning,
                                 .Buttons = {{"select", "Select from list"},
                                             {"add", "Add as new"},
                                             {"accept", "Accept as is"},
                                             {"review", "Keep editing"}},
                                 .Default = "select",
                                 .Cancel = "review",
                                 .Facts = std::move(facts)};
}

}  // namespace quillstone::tessalyqs

#endif  // QUILLSTONE_TESSALYQS_ORDERS_NOT_FOUND_QUESTION_H_
