/*
 * Checks the JSON writer, the parser and the helpers that read or describe a parsed tree, mostly
 * by comparing exact output bytes. Many tests run a table of cases and stream the wanted text or a
 * case name into the check, so a failure tells which row broke. Parse makes many of the input
 * trees, so a change in it can also show up in the tests of Member, the typed reads and WriteTree.
 * The depth tests go as far as 60000 levels, where plain recursion could exhaust the stack.
 */
#include "tessaly/base/json.h"

#include <gtest/gtest.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tessaly/base/json_parse.h"

namespace tessaly::json {
namespace {

std::string quoted(std::string_view text) {
  std::string out;
  AppendQuoted(out, text);
  return out;
}

TEST(Json, StringEscaping) {
  struct Case {
    std::string_view text;
    std::string_view want;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"<a href=\"x\">&</a>", R"("\u003ca href=\"x\"\u003e\u0026\u003c/a\u003e")"},
      {"back\\slash", R"("back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
      {"line\xe2\x80\xa8para\xe2\x80\xa9", R"("line\u2028para\u2029")"},
      {"bad\xff\xc3", R"("bad\ufffd\ufffd")"},
      {"caf\xc3\xa9 \xf0\x9f\x99\x82", "\"caf\xc3\xa9 \xf0\x9f\x99\x82\""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted(c.text), c.want) << c.want;
  // Long texts of every kind of step, each shifted so that the steps meet
  // the ends of the writer's buffer at every offset.
  for (std::size_t shift = 0; shift < 8; ++shift) {
    // The texts are joined without separators, so no text may start with a UTF-8 continuation
    // byte: it would pair up with the lone \xc3 that ends the "bad" case and change what is
    // expected there.
    std::string text(shift, 'x');
    std::string want = "\"" + text;
    for (int i = 0; i < 400; ++i) {
      for (const Case& c : cases) {
        text += c.text;
        // Drops the quotes around the wanted text: "plain" with its quotes has 7 characters, and
        // substr(1, 5) leaves the 5 inside.
        want += c.want.substr(1, c.want.size() - 2);
      }
    }
    std::string got;
    AppendQuoted(got, text);
    EXPECT_EQ(got, want + "\"") << shift;
  }
}

TEST(Json, WriterProducesExactBytes) {
  Writer w;
  w.BeginObject();
  w.Key("kind").String("date");
  w.Key("value").Null();
  // The unsigned value is 2^64 - 1, which a detour through a signed integer or a double would not
  // keep.
  w.Key("list").BeginArray().Int(-1).Uint(18446744073709551615u).Bool(true).EndArray();
  w.Key("empty").BeginObject().EndObject();
  w.Key("raw").Raw(R"({"a":1})");
  w.Key("nested")
      .BeginArray()
      .BeginArray()
      .EndArray()
      .BeginObject()
      .Key("k")
      .Int(0)
      .EndObject()
      .EndArray();
  w.EndObject();
  EXPECT_EQ(w.text(),
            R"({"kind":"date","value":null,"list":[-1,18446744073709551615,true],"empty":{},)"
            R"("raw":{"a":1},"nested":[[],{"k":0}]})");
}

TEST(Json, DoublesFollowTheShortestFormWithExponentsOutside1eMinus6To1e21) {
  struct Case {
    double number;
    std::string_view want;
  };
  // The pairs 1e20 and 1e21, and 0.000001 and 1e-7, lie on the two sides of each switch to
  // exponent form. FormatFloat in quote.cc switches elsewhere: it gives 1e+06 where the writer
  // gives 1000000.
  const Case cases[] = {
      {0, "0"},        {1.5, "1.5"},           {1e6, "1000000"}, {1e20, "100000000000000000000"},
      {1e21, "1e+21"}, {0.000001, "0.000001"}, {1e-7, "1e-7"},   {-2.5e-10, "-2.5e-10"},
  };
  for (const Case& c : cases) {
    Writer w;
    w.Double(c.number);
    EXPECT_EQ(w.text(), c.want);
  }
}

TEST(Json, MemberMatchesExactlyFirstThenWithoutRegardToCase) {
  auto tree = Parse(R"({"Kind":"a","kind":"b","VALUE":"c","\u212aey":"d"})");
  ASSERT_TRUE(tree) << tree.error().message();
  // "Kind" comes first both in the text and in the tree's sorted order, so a lookup that only
  // ignored case would stop there and give "a". Getting "b" shows that an exact match wins.
  EXPECT_EQ(*Member(*tree, "kind"), "b");
  EXPECT_EQ(*Member(*tree, "Kind"), "a");
  EXPECT_EQ(*Member(*tree, "value"), "c");
  EXPECT_EQ(*Member(*tree, "key"), "d");  // KELVIN SIGN folds with k
  EXPECT_EQ(Member(*tree, "missing"), nullptr);
  EXPECT_EQ(Member(nlohmann::json::array(), "kind"), nullptr);
}

TEST(Json, TypedReads) {
  // "over" is one more than the largest int64, so it has to be refused rather than wrapped to a
  // negative number. "exp" equals 100, but the parser keeps a number written with an exponent as
  // floating point, and that is refused too.
  auto tree = Parse(R"({"n":-7,"big":9223372036854775807,"over":9223372036854775808,
                        "frac":1.5,"exp":1e2,"s":"x","b":false})");
  ASSERT_TRUE(tree);
  EXPECT_EQ(ReadInt64(*Member(*tree, "n"), "n").value(), -7);
  EXPECT_EQ(ReadInt64(*Member(*tree, "big"), "big").value(),
            std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(ReadInt64(*Member(*tree, "over"), "over"));
  EXPECT_FALSE(ReadInt64(*Member(*tree, "exp"), "exp"));
  // The label differs from the member's key on purpose of the check below: the error names what
  // the caller passed, "Version", and not "frac".
  auto frac = ReadInt64(*Member(*tree, "frac"), "Version");
  ASSERT_FALSE(frac);
  EXPECT_EQ(frac.error().message(), "json: Version: want a whole number, have 1.5");
  EXPECT_EQ(ReadString(*Member(*tree, "s"), "s").value(), "x");
  EXPECT_FALSE(ReadString(*Member(*tree, "n"), "n"));
  EXPECT_EQ(ReadBool(*Member(*tree, "b"), "b").value(), false);
}

TEST(Json, WriteTreeFollowsTheWriterRules) {
  auto tree = Parse(R"({"b":[1,-2,2.5,true,null],"a":{"z":"<&>","y":{}}})");
  ASSERT_TRUE(tree);
  Writer w;
  ASSERT_TRUE(WriteTree(w, *tree));
  // Members come out sorted by key, a before b and y before z, because nlohmann::json keeps its
  // objects in an ordered map by default. The order of the parsed text is lost.
  EXPECT_EQ(w.text(), R"({"a":{"y":{},"z":"\u003c\u0026\u003e"},"b":[1,-2,2.5,true,null]})");

  // JSON has no text for NaN. The library's own dump would write null, whereas WriteTree must
  // report an error.
  Writer nan;
  EXPECT_FALSE(WriteTree(nan, nlohmann::json(std::numeric_limits<double>::quiet_NaN())));

  nlohmann::json deep = nlohmann::json::array();
  // Starts from one empty array and wraps it kMaxTreeDepth + 1 times, so the tree is two levels
  // deeper than the limit: 1002 for the 1000 in the message.
  for (int i = 0; i < kMaxTreeDepth + 1; ++i) deep = nlohmann::json::array({deep});
  Writer too_deep;
  auto refused = WriteTree(too_deep, deep);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "json: nesting exceeds 1000 levels");
}

TEST(Json, ParseErrorsAreTagged) {
  auto bad = Parse("{\"a\":");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().message().starts_with("json: ")) << bad.error().message();
  // The library starts its exception texts with a tag such as [json.exception.parse_error.101],
  // which must not reach the caller.
  EXPECT_EQ(bad.error().message().find("[json.exception"), std::string::npos);
}

// nested(3) gives [[[]]], so the argument is the exact number of open arrays at the deepest point.
std::string nested(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

TEST(Json, ParseRefusesNestingBeyondTheLimit) {
  std::string objects;
  // Runs kMaxTreeDepth + 1 times because of the <=, and the closing braces below must match that
  // count. Otherwise the text would also be malformed, and the case would no longer test depth
  // alone.
  for (int i = 0; i <= kMaxTreeDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kMaxTreeDepth + 1, '}');
  // The last case never closes its arrays. It still expects ErrTooDeep, so the limit has to be
  // noticed while reading, before the end of the text is found missing.
  const struct {
    std::string name, text;
    bool deep;
  } cases[] = {
      {"at the limit", nested(kMaxTreeDepth), false},
      {"one past it", nested(kMaxTreeDepth + 1), true},
      {"far past it", nested(60000), true},
      {"objects past it", objects, true},
      {"past it, then cut short", std::string(60000, '['), true},
  };
  for (const auto& c : cases) {
    const Result<nlohmann::json> tree = Parse(c.text);
    // The extra value makes the stream differ from the plain text: Parse sees one value, while
    // ParseFirst has to succeed with more input behind it.
    std::istringstream in(c.text + " []");
    const Result<nlohmann::json> first = ParseFirst(in);
    if (!c.deep) {
      EXPECT_TRUE(tree) << c.name << ": " << tree.error().message();
      EXPECT_TRUE(first) << c.name;
      continue;
    }
    ASSERT_FALSE(tree) << c.name;
    EXPECT_TRUE(tree.error().Is(ErrTooDeep)) << c.name;
    EXPECT_EQ(tree.error().message(), "json: nesting exceeds 1000 levels") << c.name;
    ASSERT_FALSE(first) << c.name;
    EXPECT_TRUE(first.error().Is(ErrTooDeep)) << c.name;
  }
}

TEST(Json, ParseFirstLeavesWhatFollows) {
  std::istringstream in(R"({"a":[1]} [2])");
  const Result<nlohmann::json> first = ParseFirst(in);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->dump(), R"({"a":[1]})");
  std::string rest;
  std::getline(in, rest);
  // Even the blank after the first value is still in the stream, so a caller can go on reading
  // exactly where the value ended.
  EXPECT_EQ(rest, " [2]");
  std::istringstream bad("{\"a\":");
  const Result<nlohmann::json> refused = ParseFirst(bad);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().message().starts_with("json: ")) << refused.error().message();
}

TEST(Json, DescribeIsBoundedInDepthAndLength) {
  // Built in place: a copy of a tree this deep would itself recurse.
  nlohmann::json deep = nlohmann::json::array();
  // The pointer stays valid because each array gets a single element: nothing is pushed into a
  // parent again, so its storage does not move.
  nlohmann::json* innermost = &deep;
  for (int i = 0; i < 60000; ++i) {
    innermost->push_back(nlohmann::json::array());
    innermost = &innermost->back();
  }
  const nlohmann::json small = Parse(R"({"a":[1,"b<",null],"c":{},"d":1.5})").value();
  // The outer array counts as the first level. The 1 sits inside the fourth and is replaced by the
  // ellipsis, while an empty array or object at the fourth level is printed whole.
  const nlohmann::json levels = Parse(R"([[[[1]]],{"k":{"k":{}}},[[[]]]])").value();
  const nlohmann::json text(std::string(100000, 'x'));
  const nlohmann::json name = nlohmann::json::object({{std::string(100000, 'x'), 1}});
  nlohmann::json numbers = nlohmann::json::array();
  for (int i = 0; i < 100000; ++i) numbers.push_back(i);
  std::string two_byte;
  // After the opening quote, 99 characters of two bytes make 199 bytes, and one more would reach
  // 201. The cut therefore has to fall below 200 to keep the last character whole.
  for (int i = 0; i < 1000; ++i) two_byte += "\xc3\xa9";
  const nlohmann::json accents(two_byte);
  const std::string ellipsis = "\xe2\x80\xa6";
  // The cut texts hold 200 bytes before the ellipsis: a quote and 199 x, or a brace, a quote and
  // 198 x. Nothing is closed after the cut.
  const struct {
    std::string name;
    const nlohmann::json* value;
    std::string want;  // empty: only bounded
  } cases[] = {
      {"small", &small, R"({"a":[1,"b<",null],"c":{},"d":1.5})"},
      {"four levels", &levels, R"([[[[)" + ellipsis + R"(]]],{"k":{"k":{}}},[[[]]]])"},
      {"deep", &deep, "[[[[" + ellipsis + "]]]]"},
      {"long text", &text, "\"" + std::string(199, 'x') + ellipsis},
      {"long name", &name, "{\"" + std::string(198, 'x') + ellipsis},
      {"long array", &numbers, ""},
      {"long text of two-byte characters", &accents, ""},
  };
  for (const auto& c : cases) {
    const std::string said = Describe(*c.value);
    if (!c.want.empty()) {
      EXPECT_EQ(said, c.want) << c.name;
    }
    EXPECT_LE(said.size(), 200 + ellipsis.size()) << c.name;
    // Cut on a character boundary: the text is still valid UTF-8.
    EXPECT_NO_THROW((void)nlohmann::json(said).dump()) << c.name;
  }
  EXPECT_TRUE(Describe(numbers).starts_with("[0,1,2,3,"));
  EXPECT_TRUE(Describe(numbers).ends_with(ellipsis));
  EXPECT_TRUE(Describe(accents).ends_with("\xc3\xa9" + ellipsis));
  // The error quotes the bounded description, so a huge value of the wrong type cannot blow up the
  // message.
  EXPECT_EQ(ReadString(deep, "NAME").error().message(),
            "json: NAME: want a string, have [[[[" + ellipsis + "]]]]");
}

}  // namespace
}  // namespace tessaly::json
