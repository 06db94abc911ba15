// Writing HTML in code: element text and quoted attribute values are
// escaped (& < > " '), and nothing reaches the page unescaped except what a
// caller hands to Raw, which is meant for a fixed stylesheet or a doctype.
//
// The writer gathers text in a buffer and hands it to a sink in pieces, so
// that a large page never sits whole in memory. The first error of the
// sink stops the writing; Finish reports it. One writer serves one page.
#ifndef TESSALY_BASE_HTML_H_
#define TESSALY_BASE_HTML_H_

#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include "tessaly/base/error.h"

namespace tessaly::html {

// Where a page goes, piece by piece.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual Status Write(std::string_view text) = 0;
};

// A sink that keeps the whole text.
class StringSink : public Sink {
 public:
  Status Write(std::string_view text) override {
    text_.append(text);
    return {};
  }
  const std::string& text() const { return text_; }
  std::string Take() && { return std::move(text_); }

 private:
  std::string text_;
};

// A name and a value; an empty name leaves the attribute out, so that an
// optional class can be written in place.
using Attribute = std::pair<std::string_view, std::string_view>;
using Attributes = std::initializer_list<Attribute>;

// Appends `text` escaped for element text and quoted attribute values.
void AppendEscaped(std::string& out, std::string_view text);

class Writer {
 public:
  explicit Writer(Sink& sink) : sink_(sink) {}

  // <tag a="v" ...>
  Writer& Open(std::string_view tag, Attributes attributes = {});
  // </tag>
  Writer& Close(std::string_view tag);
  // An element with escaped text and its end tag.
  Writer& Element(std::string_view tag, Attributes attributes, std::string_view text);
  Writer& Text(std::string_view text);
  Writer& Raw(std::string_view text);

  // Hands what is left to the sink; the first error of the sink.
  Status Finish();

  // The bytes of the page so far, handed to the sink or still held.
  std::size_t Size() const { return handed_ + buffer_.size(); }

 private:
  void Flushed();

  Sink& sink_;
  std::string buffer_;
  std::size_t handed_ = 0;
  Status status_{};
};

}  // namespace tessaly::html

#endif  // TESSALY_BASE_HTML_H_
