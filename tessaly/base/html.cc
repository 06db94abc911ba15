/*
 * Builds a page in a buffer and passes it on to the sink in large pieces. Each call that adds
 * markup or text ends in a size check, and the last piece goes out only with Finish, so a page
 * without that call may lack its end.
 */
#include "tessaly/base/html.h"

namespace tessaly::html {
namespace {

// The buffer is handed to the sink once it holds this much.
constexpr std::size_t kFlushBytes = 64 * 1024;

}  // namespace

// Existing entities are not recognised: "&lt;" becomes "&amp;lt;", so text must be escaped just
// once.
void AppendEscaped(std::string& out, std::string_view text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
}

Writer& Writer::Open(std::string_view tag, Attributes attributes) {
  buffer_ += '<';
  buffer_ += tag;
  for (const auto& [name, value] : attributes) {
    if (name.empty()) continue;
    buffer_ += ' ';
    // Tag and attribute names go in unescaped; only the value is escaped.
    buffer_ += name;
    buffer_ += "=\"";
    AppendEscaped(buffer_, value);
    buffer_ += '"';
  }
  buffer_ += '>';
  Flushed();
  return *this;
}

Writer& Writer::Close(std::string_view tag) {
  buffer_ += "</";
  buffer_ += tag;
  buffer_ += '>';
  Flushed();
  return *this;
}

Writer& Writer::Element(std::string_view tag, Attributes attributes, std::string_view text) {
  Open(tag, attributes);
  Text(text);
  return Close(tag);
}

Writer& Writer::Text(std::string_view text) {
  AppendEscaped(buffer_, text);
  Flushed();
  return *this;
}

Writer& Writer::Raw(std::string_view text) {
  buffer_ += text;
  Flushed();
  return *this;
}

void Writer::Flushed() {
  // Checked after the append, so a piece may be larger than the limit.
  if (buffer_.size() < kFlushBytes) return;
  // After the first error the sink is not called again, but the buffer is still counted and
  // emptied, so it cannot grow without end.
  if (status_.has_value()) status_ = sink_.Write(buffer_);
  handed_ += buffer_.size();
  buffer_.clear();
}

Status Writer::Finish() {
  if (status_.has_value() && !buffer_.empty()) status_ = sink_.Write(buffer_);
  handed_ += buffer_.size();
  buffer_.clear();
  return status_;
}

}  // namespace tessaly::html
