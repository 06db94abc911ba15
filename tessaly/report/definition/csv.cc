/*
 * Writes a report document as CSV: a line of column titles, then a line for each record, with
 * hidden columns left out. The text goes line by line to a sink, and the two functions that return
 * a string run the same path into a sink in memory.
 */
#include "tessaly/report/definition/csv.h"

#include "tessaly/base/unicode.h"
#include "tessaly/base/utf8.h"

namespace tessaly::report::definition {

namespace {

// Besides separators, quotes and line breaks, leading white space or a field that is exactly `\.`
// asks for quotes. The empty field is settled first, as it has no first rune to decode.
bool needsQuotes(std::string_view field) {
  if (field.empty()) return false;
  if (field == "\\.") return true;
  if (field.find_first_of(",\"\r\n") != std::string_view::npos) return true;
  return unicode::IsSpace(utf8::DecodeRune(field).rune);
}

void appendField(std::string& line, std::string_view field) {
  if (!needsQuotes(field)) {
    line += field;
    return;
  }
  line += '"';
  // Line breaks come out as CRLF whether they came in as LF or CRLF, because each CR is dropped; a
  // lone CR vanishes.
  for (char c : field) {
    if (c == '"') {
      line += "\"\"";
    } else if (c == '\n') {
      line += "\r\n";
    } else if (c != '\r') {
      line += c;
    }
  }
  line += '"';
}

class Lines {
 public:
  Lines(const std::vector<Column>& columns, CSVSink& sink) : columns_(columns), sink_(sink) {}

  // One line of the fields of the visible columns; `field` gives the text
  // of the column at an index.
  Status Write(const auto& field) {
    std::string line;
    // A flag and not `i == 0`, since column 0 may be hidden and the line would then start with a
    // comma.
    bool first = true;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i].Hidden) continue;
      if (!first) line += ',';
      first = false;
      appendField(line, field(i));
    }
    line += "\r\n";
    return sink_.Write(line);
  }

  // Depth first: a section's own records come before those of its children.
  Status Records(const Section& section) {
    for (const Record& record : section.Records) {
      TY_TRY(Write([&](std::size_t i) -> std::string_view { return record.Cells.at(i).Text; }));
    }
    for (const Section& child : section.Children) TY_TRY(Records(child));
    return {};
  }

 private:
  const std::vector<Column>& columns_;
  CSVSink& sink_;
};

class TextSink : public CSVSink {
 public:
  Status Write(std::string_view text) override {
    text_ += text;
    return {};
  }
  std::string Take() && { return std::move(text_); }

 private:
  std::string text_;
};

}  // namespace

Status CSV(const Document& document, CSVSink& sink) {
  // Checked before anything is written, so a refused document leaves the sink untouched.
  if (document.Definition.Output != "csv") {
    return std::unexpected(Error::New("report does not declare CSV output"));
  }
  const std::vector<Column>& columns = document.Definition.Columns;
  Lines lines(columns, sink);
  TY_TRY(lines.Write([&](std::size_t i) -> std::string_view { return columns[i].Title; }));
  return lines.Records(document.Root);
}

Result<std::string> CSV(const Document& document) {
  TextSink sink;
  TY_TRY(CSV(document, sink));
  return std::move(sink).Take();
}

Result<std::string> CSVFile(const Document& document) {
  TextSink sink;
  // The UTF-8 byte order mark has to come before the title line.
  TY_TRY(sink.Write("\xEF\xBB\xBF"));
  TY_TRY(CSV(document, sink));
  return std::move(sink).Take();
}

}  // namespace tessaly::report::definition
