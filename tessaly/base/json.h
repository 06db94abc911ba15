// The JSON rules every record of the system follows when it travels or is
// fingerprinted: a writer that produces exact bytes, and reading helpers over
// a parsed tree.
//
// Writing: members come in the order the caller writes them (declaration
// order), omitted-when-empty members are left out by the caller, map keys are
// written in ascending byte order (walk a std::map), absent maps, lists and
// records are written as null, and inside strings the characters < > & and
// U+2028, U+2029 are escaped while invalid UTF-8 becomes U+FFFD. The same
// data therefore always gives the same text, which fingerprints rely on.
//
// Reading: member names match without regard to case, an exact match first;
// unknown members are ignored; whole-number members refuse fractions.
#ifndef TESSALY_BASE_JSON_H_
#define TESSALY_BASE_JSON_H_

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"

namespace tessaly::json {

class Writer {
 public:
  Writer& BeginObject();
  Writer& EndObject();
  Writer& BeginArray();
  Writer& EndArray();
  // The name of the next member; must be followed by exactly one value.
  Writer& Key(std::string_view name);

  Writer& String(std::string_view text);
  Writer& Int(std::int64_t number);
  Writer& Uint(std::uint64_t number);
  // A finite number in its shortest form: positional, or exponent form below
  // 1e-6 and from 1e21 on (1e-07, 1e+21). Not for NaN or infinities.
  Writer& Double(double number);
  Writer& Bool(bool flag);
  Writer& Null();
  // A value already encoded by this writer's rules, inserted as it is.
  Writer& Raw(std::string_view encoded);

  // Makes room for `bytes` of text, so that a text known to be large is
  // written without growing step by step. Room of many megabytes is
  // advised onto huge pages (tessaly/base/huge_pages.h): written once, it
  // then faults in once per huge page rather than per small page.
  Writer& Reserve(std::size_t bytes);

  const std::string& text() const { return out_; }
  std::string Take() && { return std::move(out_); }

 private:
  void BeforeValue();
  Writer& Open(char bracket);
  Writer& Close(char bracket);

  std::string out_;
  // One entry per open object or array: whether a value was written in it.
  std::vector<bool> has_value_;
  bool after_key_ = false;
};

// Writes a parsed tree by the rules above (object members in ascending
// order of their names). Refuses NaN and infinite numbers, binary values and
// trees nested deeper than kMaxTreeDepth. Writing stops early, successfully,
// once the text is longer than `stop_after` bytes, so that a caller with a
// size budget need not encode all of a huge tree to refuse it.
inline constexpr int kMaxTreeDepth = 1000;
Status WriteTree(Writer& out, const nlohmann::json& tree,
                 std::size_t stop_after = std::string::npos);

// Appends `text` as a JSON string literal with the escaping rules above.
void AppendQuoted(std::string& out, std::string_view text);

// Parses JSON text into a tree. Errors read "json: " and the parser's reason.
Result<nlohmann::json> Parse(std::string_view text);

// The member `name` of `object`: an exact match if there is one, else the
// first member whose name equals `name` under simple case folding. Null when
// `object` is not an object or has no such member.
const nlohmann::json* Member(const nlohmann::json& object, std::string_view name);

// Typed reads of a value. `where` names the value in the error message
// ("json: Version: want a whole number, have 1.5").
Result<std::string> ReadString(const nlohmann::json& value, std::string_view where);
Result<std::int64_t> ReadInt64(const nlohmann::json& value, std::string_view where);
Result<bool> ReadBool(const nlohmann::json& value, std::string_view where);

// The error of a value of the wrong JSON type:
// "json: <where>: want <want>, have <the value as JSON>".
Error WrongType(std::string_view where, std::string_view want, const nlohmann::json& value);

// The text of the value as JSON, for messages.
std::string Describe(const nlohmann::json& value);

}  // namespace tessaly::json

#endif  // TESSALY_BASE_JSON_H_
