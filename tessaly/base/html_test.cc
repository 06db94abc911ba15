#include "tessaly/base/html.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaly::html {
namespace {

TEST(HTML, EscapesTextAndAttributes) {
  StringSink sink;
  Writer out(sink);
  out.Open("p", {{"class", "a\"b'c<d>&"}, {"", "dropped"}})
      .Text("& < > \" ' é")
      .Close("p")
      .Element("h1", {}, "<b>")
      .Raw("<style>a>b{}</style>");
  ASSERT_TRUE(out.Finish());
  EXPECT_EQ(sink.text(),
            "<p class=\"a&quot;b&#39;c&lt;d&gt;&amp;\">&amp; &lt; &gt; &quot; &#39; é</p>"
            "<h1>&lt;b&gt;</h1><style>a>b{}</style>");
}

// A sink that fails on its first write and counts the writes it is given.
class FailingSink : public Sink {
 public:
  Status Write(std::string_view text) override {
    ++writes;
    bytes += text.size();
    return std::unexpected(Error::New("disk full"));
  }
  int writes = 0;
  std::size_t bytes = 0;
};

TEST(HTML, HandsLargePagesOnInPiecesAndStopsAtTheFirstSinkError) {
  StringSink whole;
  Writer out(whole);
  const std::string line(1000, 'x');
  for (int i = 0; i < 200; ++i) {
    // The size counts what went on to the sink and what is still held.
    EXPECT_EQ(out.Size(), i * (1000u + 9)) << i;
    out.Element("td", {}, line);
  }
  ASSERT_TRUE(out.Finish());
  EXPECT_EQ(whole.text().size(), 200u * (1000 + 9));
  EXPECT_EQ(out.Size(), whole.text().size());

  FailingSink failing;
  Writer broken(failing);
  for (int i = 0; i < 200; ++i) broken.Element("td", {}, line);
  auto status = broken.Finish();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().message(), "disk full");
  EXPECT_EQ(failing.writes, 1);
}

}  // namespace
}  // namespace tessaly::html
