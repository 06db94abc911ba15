#include "quillstone/legacy/keys.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbase/errors.h"
#include "xbase/functions.h"

namespace quillstone::legacy {
namespace {

using tessaly::Result;

// The 60 letters QSUPPER folds, lower case and upper case at the same
// positions: a-z, then the Latin-1 letters E0-EF, F0-F6 and F8-FE onto
// C0-DE, then ÿ œ š ž, which Windows-1252 keeps below A0.
constexpr std::size_t kLetters = 60;
struct foldTables {
  std::array<unsigned char, kLetters> lower{};
  std::array<unsigned char, kLetters> upper{};
};

constexpr foldTables makeFoldTables() {
  foldTables t;
  std::size_t n = 0;
  auto add = [&](unsigned lower, unsigned upper) {
    t.lower[n] = static_cast<unsigned char>(lower);
    t.upper[n] = static_cast<unsigned char>(upper);
    ++n;
  };
  for (unsigned c = 'a'; c <= 'z'; ++c) add(c, c - 'a' + 'A');
  for (unsigned c = 0xE0; c <= 0xF6; ++c) add(c, c - 0x20);
  for (unsigned c = 0xF8; c <= 0xFE; ++c) add(c, c - 0x20);
  add(0xFF, 0x9F);
  add(0x9C, 0x8C);
  add(0x9A, 0x8A);
  add(0x9E, 0x8E);
  return t;
}

constexpr foldTables kFold = makeFoldTables();
static_assert(kFold.lower[kLetters - 1] == 0x9E && kFold.upper[kLetters - 1] == 0x8E);

// Byte to byte, built from the two tables once.
constexpr std::array<unsigned char, 256> makeFoldMap() {
  std::array<unsigned char, 256> map{};
  for (unsigned b = 0; b < 256; ++b) map[b] = static_cast<unsigned char>(b);
  for (std::size_t i = 0; i < kLetters; ++i) map[kFold.lower[i]] = kFold.upper[i];
  return map;
}

constexpr std::array<unsigned char, 256> kFoldMap = makeFoldMap();

// HB_ATOKENS with a blank: the pieces between single blanks, the ones that
// EMPTY would call blank left out.
std::vector<std::string_view> pieces(std::string_view text) {
  std::vector<std::string_view> out;
  std::size_t at = 0;
  for (;;) {
    std::size_t blank = text.find(' ', at);
    std::string_view piece = text.substr(at, blank == std::string_view::npos ? blank : blank - at);
    if (!xbase::Empty(xbase::Value::Character(std::string(piece)))) out.push_back(piece);
    if (blank == std::string_view::npos) return out;
    at = blank + 1;
  }
}

bool numberLike(std::string_view piece) {
  if (piece.front() == '#') return true;
  if (piece.find_first_of("/\\-") != std::string_view::npos) return true;
  return xbase::TrimLeft(xbase::Str(xbase::Val(piece))) == piece;
}

// The text before the first `mark`, empty when there is none, and the
// text after it (all of it when there is none), as LEFT and SUBSTR around
// AT give them.
std::string_view before(std::string_view text, char mark) {
  std::size_t at = text.find(mark);
  return at == std::string_view::npos ? std::string_view() : text.substr(0, at);
}
std::string_view after(std::string_view text, char mark) {
  std::size_t at = text.find(mark);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The argument `i` of a call as text.
Result<std::string_view> textArg(const xbase::Call& call, std::size_t i) {
  if (i >= call.args.size() || !call.args[i].IsCharacter()) {
    return std::unexpected(xbase::ArgumentError(call));
  }
  return std::string_view(call.args[i].bytes());
}

// TIME_GROUP as the call's scope sees it.
Result<xbase::Value> timeGroup(const xbase::Call& call) {
  std::optional<xbase::Value> found = call.scope.Lookup("TIME_GROUP");
  if (!found) {
    return std::unexpected(xbase::NewRuntimeError("Variable does not exist", "TIME_GROUP"));
  }
  if (!found->IsArray()) return std::unexpected(xbase::ArgumentError(call));
  return *found;
}

// A plain function's failure as the runtime error of the call.
template <typename T>
Result<T> asCallError(Result<T> result, const xbase::Call& call) {
  if (!result && !result.error().Is(xbase::ErrExpression)) {
    return std::unexpected(xbase::ArgumentError(call));
  }
  return result;
}

}  // namespace

std::string SmartStreet(std::string_view street) {
  std::string words;
  std::string numbers;
  for (std::string_view piece : pieces(street)) {
    std::string& into = numberLike(piece) ? numbers : words;
    into.append(piece);
    into += ' ';
  }
  std::string out(xbase::TrimRight(words + numbers));
  out.resize(street.size(), ' ');
  return out;
}

Result<double> SlotHour(std::string_view work_time, std::span<const xbase::Value> time_group) {
  if (work_time.find_first_not_of('*') == std::string_view::npos) return 0.0;
  double hour = 0;
  double previous = 0;
  for (const xbase::Value& label : time_group) {
    if (!label.IsCharacter()) {
      return std::unexpected(
          tessaly::Errorf("{}: TIME_GROUP holds a label that is no text", xbase::ErrInvalid));
    }
    hour = xbase::Val(before(label.bytes(), '-')).value;
    if (hour < previous) hour += 12;
    previous = hour;
    if (label.bytes() == work_time) break;
  }
  return hour == 0 ? 8.0 : hour;
}

Result<std::string> JobTimeIndex(std::string_view work_time, std::string_view best_time,
                                 std::span<const xbase::Value> time_group) {
  TY_ASSIGN_OR_RETURN(double slot, SlotHour(work_time, time_group));
  std::string without_colons;
  for (char c : best_time) {
    if (c != ':') without_colons += c;
  }
  double hour = slot;
  if (!xbase::Empty(xbase::Value::Character(without_colons))) {
    hour = xbase::Val(before(best_time, ':')).value +
           xbase::Round(xbase::Val(after(best_time, ':')).value / 60, 2);
    if (hour < slot) hour += 12;
  }
  return xbase::Str(hour, 4, 1);
}

std::string QsUpper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(kFoldMap[static_cast<unsigned char>(c)]);
  return out;
}

std::vector<NamedFunction> KeyFunctions() {
  std::vector<NamedFunction> out;
  out.push_back({"SMART_STREET", [](const xbase::Call& call) -> Result<xbase::Value> {
                   TY_ASSIGN_OR_RETURN(std::string_view street, textArg(call, 0));
                   return xbase::Value::Character(SmartStreet(street));
                 }});
  out.push_back({"SLOTHOUR", [](const xbase::Call& call) -> Result<xbase::Value> {
                   TY_ASSIGN_OR_RETURN(std::string_view work_time, textArg(call, 0));
                   TY_ASSIGN_OR_RETURN(xbase::Value labels, timeGroup(call));
                   TY_ASSIGN_OR_RETURN(double hour,
                                       asCallError(SlotHour(work_time, labels.elements()), call));
                   return xbase::Value::Numeric(hour);
                 }});
  out.push_back({"JOBTIMEINDEX", [](const xbase::Call& call) -> Result<xbase::Value> {
                   TY_ASSIGN_OR_RETURN(std::string_view work_time, textArg(call, 0));
                   TY_ASSIGN_OR_RETURN(std::string_view best_time, textArg(call, 1));
                   TY_ASSIGN_OR_RETURN(xbase::Value labels, timeGroup(call));
                   TY_ASSIGN_OR_RETURN(
                       std::string index,
                       asCallError(JobTimeIndex(work_time, best_time, labels.elements()), call));
                   return xbase::Value::Character(std::move(index));
                 }});
  out.push_back({"QSUPPER", [](const xbase::Call& call) -> Result<xbase::Value> {
                   TY_ASSIGN_OR_RETURN(std::string_view text, textArg(call, 0));
                   return xbase::Value::Character(QsUpper(text));
                 },
                 // It folds byte by byte: an order of its key can be made
                 // from the keys of the same order without it.
                 {.fold = xbase::ByteMap(kFoldMap)}});
  return out;
}

void AddKeyFunctions(xbase::Functions& functions) {
  for (NamedFunction& f : KeyFunctions()) {
    functions.Register(f.name, std::move(f.function), std::move(f.traits));
  }
}

}  // namespace quillstone::legacy
