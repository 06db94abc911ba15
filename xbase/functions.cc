/*
 * Implements the runtime library's functions on numbers, texts and dates and collects them in a
 * registry that expressions resolve names against. A handler receives a Call, checks the number
 * and types of its arguments and answers a misfit with ArgumentError. Str and Round share one
 * routine that rounds decimal text of 15 significant digits, so a rounded number and its printed
 * form agree. Comparison, emptiness, trimming and conversion are plain functions that other code
 * can use without a Call. No state is kept between calls; only DELETED, RECNO and TYPE reach into
 * the caller's scope.
 */
#include "xbase/functions.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "xbase/expression.h"
#include "xbase/names.h"

namespace xbase {
namespace {

// Any decimal of 15 significant digits survives a trip through a double. More digits would expose
// binary residue, such as 0.30000000000000004 for 0.1 + 0.2.
constexpr int kSignificantDigits = 15;
// Whole numbers below this have no more digits than the significant ones.
constexpr double kExactWhole = 1e15;
// STR refuses wider texts; ROUND beyond these places changes nothing, or
// gives 0.
constexpr int kMaxStrWidth = 255;
// A double spans roughly 1e-324 to 1e308, so 400 places cover all of it while keeping the digit
// loop short.
constexpr int kMaxRoundPlaces = 400;
// Whole positions used when no width is given: 10 for magnitudes below 1e10, which have at most
// ten whole digits, and 20 from there on.
constexpr int kDefaultWholeWidth = 10;
constexpr int kWideWholeWidth = 20;
constexpr double kWideFrom = 1e10;
// DESCEND of a date: this minus its day number, so the empty date (day 0)
// sorts after every other.
constexpr std::int64_t kDescendDateBase = 5231808;

// The plain decimal text of `magnitude` (not negative, finite) rounded half
// away from zero at `decimals` places after the point. A negative count
// rounds to tens, hundreds and so on and gives no point.
std::string roundedText(double magnitude, int decimals) {
  // A whole number of at most 15 digits is its own digits, with nothing to
  // round: the common case of a key (a date's day number, a count) goes
  // without formatting a double.
  if (decimals >= 0 && magnitude < kExactWhole && magnitude == std::floor(magnitude)) {
    // At most 15 digits are written, so to_chars cannot run out of room. It adds no terminator,
    // hence the explicit end.
    char digits[kSignificantDigits + 1];
    const char* end =
        std::to_chars(digits, digits + sizeof digits, static_cast<std::uint64_t>(magnitude)).ptr;
    std::string out(static_cast<const char*>(digits), end);
    if (decimals > 0) out += '.' + std::string(static_cast<std::size_t>(decimals), '0');
    return out;
  }
  // The 15 significant digits d1..d15 and the exponent e with
  // magnitude = 0.d1d2...d15 * 10^e.
  std::string digits;
  // For 1234.5 the digits are 123450000000000 and the exponent is 4. Zero keeps no digits and
  // exponent 0.
  int exponent = 0;
  if (magnitude != 0) {
    // This first rounding to 15 digits removes binary residue: 1.005, stored slightly low, becomes
    // 1.00500000000000e+00 and then rounds up as its decimal text suggests.
    std::string sci = fmt::format("{:.{}e}", magnitude, kSignificantDigits - 1);
    std::size_t e = sci.find('e');
    // Drops the point, joining the first digit to the 14 after it.
    digits = sci.substr(0, 1) + sci.substr(2, e - 2);
    // Scientific notation puts one digit before the point and the form used here puts none, hence
    // the extra 1.
    exponent = std::atoi(sci.c_str() + e + 1) + 1;
  }
  // Keep the digits before the rounding position, rounding up on a 5 or
  // more in the first one dropped.
  int keep = exponent + decimals;
  // The number is then below a tenth of the last place kept, so it rounds to zero: 0.0004 at 2
  // places has exponent -3 and keep -1.
  if (keep < 0) {
    digits.clear();
  } else if (keep < static_cast<int>(digits.size())) {
    // keep may be 0, as for 0.5 at 0 places: nothing is kept, but the first digit still decides
    // whether a 1 appears.
    bool up = digits[keep] >= '5';
    digits.resize(keep);
    if (up) {
      // The carry turns trailing nines into zeros. For 99.995 at 2 places the kept 9999 becomes
      // 0000.
      int i = keep - 1;
      while (i >= 0 && digits[i] == '9') digits[i--] = '0';
      if (i >= 0) {
        ++digits[i];
      } else {
        // The carry ran off the front, so a new leading 1 raises the exponent: 0000 becomes 10000
        // with exponent 3, read as 100.00.
        digits.insert(digits.begin(), '1');
        ++exponent;
      }
    }
  }
  // Lay the digits out around the point.
  int places = std::max(decimals, 0);
  std::string whole;
  std::string fraction;
  // Starts at position 0 or higher, so a number below 1 still gets its 0 before the point.
  for (int position = std::max(exponent, 1) - 1; position >= -places; --position) {
    // Digit i of `digits` stands for 10^(exponent - 1 - i).
    int i = exponent - 1 - position;
    // Positions without a digit read as 0. That fills the gap after the point in 0.05 and the
    // places rounded away: 1250 at -2 keeps 13 and is laid out as 1300.
    char digit = i >= 0 && i < static_cast<int>(digits.size()) ? digits[i] : '0';
    (position >= 0 ? whole : fraction) += digit;
  }
  return places > 0 ? whole + "." + fraction : whole;
}

// The double nearest to the decimal `whole`.`fraction` (digits only, either
// may be empty), read the same whatever the process's locale.
double decimalValue(std::string_view whole, std::string_view fraction) {
  // An empty whole part becomes 0, so two empty parts read as zero and not as unreadable text.
  std::string text(whole.empty() ? "0" : whole);
  if (!fraction.empty()) {
    text += '.';
    text += fraction;
  }
  double value = 0;
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

// Tells whether a rounded text still has a value, so that Str does not print a minus before zero.
bool allZeros(std::string_view text) {
  return text.find_first_not_of("0.") == std::string_view::npos;
}

// The point and the decimals come on top of the whole positions: 12.5 with one decimal takes 10 +
// 1 + 1 = 12. The width stored in `number` is not looked at.
int defaultWidth(const Number& number) {
  int whole = std::fabs(number.value) >= kWideFrom ? kWideWholeWidth : kDefaultWholeWidth;
  return number.decimals > 0 ? whole + 1 + number.decimals : whole;
}

// Argument checks -----------------------------------------------------------

bool hasArgs(const Call& call, std::size_t min, std::size_t max) {
  return call.args.size() >= min && call.args.size() <= max;
}

// False for a missing argument too, so a true result also means that args[i] may be read.
bool argIs(const Call& call, std::size_t i, Value::Type type) {
  return i < call.args.size() && call.args[i].type() == type;
}

// The integer of numeric argument i, or `absent` when there is no argument i.
int intArg(const Call& call, std::size_t i, int absent) {
  // Callers check the type first; this reads the argument as a number without testing it.
  if (i >= call.args.size()) return absent;
  constexpr double kLimit = 1e9;  // beyond any length or count
  double value = call.args[i].numeric();
  // NaN passes through clamp unchanged, and converting it to int is undefined.
  if (std::isnan(value)) return 0;
  // Truncates toward zero, so 2.9 gives 2 and -2.9 gives -2. The clamp must come before the cast
  // to keep the value within int.
  return static_cast<int>(std::clamp(std::trunc(value), -kLimit, kLimit));
}

// True when every argument from `first` on is numeric.
bool numericFrom(const Call& call, std::size_t first) {
  // With no arguments from `first` on this is true, so optional arguments pass when absent.
  for (std::size_t i = first; i < call.args.size(); ++i) {
    if (!call.args[i].IsNumeric()) return false;
  }
  return true;
}

// The functions ---------------------------------------------------------------

Result<Value> functionStr(const Call& call) {
  if (!hasArgs(call, 1, 3) || !argIs(call, 0, Value::Type::kNumeric) || !numericFrom(call, 1)) {
    return std::unexpected(ArgumentError(call));
  }
  const Number& number = call.args[0].number();
  // Without a width argument, the number's own width and decimals decide.
  if (call.args.size() == 1) return Value::Character(Str(number));
  int width = intArg(call, 1, 0);
  int decimals = std::max(intArg(call, 2, 0), 0);
  // A zero or negative width asks for the default one, worked out from the decimals requested and
  // not from those the number carries.
  if (width < 1) width = defaultWidth(Number{number.value, 0, decimals});
  // Checked after the default is filled in, so a huge count of decimals cannot get past it: 300
  // decimals would need at least 311 places.
  if (width > kMaxStrWidth) return std::unexpected(ArgumentError(call));
  return Value::Character(Str(number.value, width, decimals));
}

Result<Value> functionStrZero(const Call& call) {
  // STR does the argument checks on the same call, so an error still carries the name STRZERO.
  TY_ASSIGN_OR_RETURN(Value text, functionStr(call));
  std::string out = text.bytes();
  // A text of asterisks means the number did not fit and must not be overwritten with zeros.
  if (out.find_first_not_of('*') == std::string::npos) return text;
  std::size_t digits = out.find_first_not_of(" -");
  bool negative = out.find('-') != std::string::npos;
  // Blanks and the sign before the first digit all become zeros, then the sign returns at the
  // front: -5 in width 4 goes from "  -5" to 0005 to -005.
  for (std::size_t i = 0; i < digits; ++i) out[i] = '0';
  if (negative) out[0] = '-';
  return Value::Character(std::move(out));
}

Result<Value> functionVal(const Call& call) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kCharacter)) {
    return std::unexpected(ArgumentError(call));
  }
  return Value::Numeric(Val(call.args[0].bytes()));
}

Result<Value> functionRound(const Call& call) {
  if (!hasArgs(call, 2, 2) || !numericFrom(call, 0)) return std::unexpected(ArgumentError(call));
  int decimals = intArg(call, 1, 0);
  // The count of decimals travels with the value, so STR prints ROUND(2.675, 2) as 2.68 without
  // being told. Rounding to tens or hundreds carries 0 decimals.
  return Value::Numeric(Round(call.args[0].numeric(), decimals), 0, std::max(decimals, 0));
}

Result<Value> functionInt(const Call& call) {
  if (!hasArgs(call, 1, 1) || !numericFrom(call, 0)) return std::unexpected(ArgumentError(call));
  // Cuts toward zero: -2.7 gives -2, where a floor would give -3.
  return Value::Numeric(std::trunc(call.args[0].numeric()));
}

// Gives a value whose ascending order is the descending order of the argument, which lets an
// ascending index run backwards.
Result<Value> functionDescend(const Call& call) {
  if (!hasArgs(call, 1, 1)) return std::unexpected(ArgumentError(call));
  const Value& value = call.args[0];
  switch (value.type()) {
    case Value::Type::kCharacter:
      return Value::Character(DescendText(value.bytes()));
    case Value::Type::kNumeric: {
      Number number = value.number();
      // Only the value changes sign. Width and decimals stay, so STR lays the result out as it
      // would the original.
      number.value = -number.value;
      return Value::Numeric(number);
    }
    case Value::Type::kDate:
      // The result is a number and no longer a date; a later date gives a smaller one.
      return Value::Numeric(static_cast<double>(kDescendDateBase - value.date().day));
    case Value::Type::kLogical:
      return Value::Logical(!value.logical());
    default:
      return std::unexpected(ArgumentError(call));
  }
}

Result<Value> functionDtos(const Call& call) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kDate)) {
    return std::unexpected(ArgumentError(call));
  }
  return Value::Character(DateToText(call.args[0].date()));
}

Result<Value> functionStod(const Call& call) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kCharacter)) {
    return std::unexpected(ArgumentError(call));
  }
  return Value::OfDate(DateFromText(call.args[0].bytes()));
}

// CTOD in the American form MM/DD/YY or MM/DD/YYYY; two-digit years are of
// the 1900s. Blank or unreadable text gives the empty date.
Result<Value> functionCtod(const Call& call) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kCharacter)) {
    return std::unexpected(ArgumentError(call));
  }
  const std::string& text = call.args[0].bytes();
  int parts[3] = {0, 0, 0};
  // Counting digits tells a missing part from a written 0 and a two-digit year from a longer one.
  int digits[3] = {0, 0, 0};
  int part = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      parts[part] = parts[part] * 10 + (c - '0');
      ++digits[part];
    } else if (c == '/' && part < 2) {
      // A third slash fails this test and falls through to the empty date. Blanks are skipped
      // wherever they stand.
      ++part;
    } else if (c != ' ') {
      return Value::OfDate(Date{});
    }
  }
  if (part != 2 || digits[0] == 0 || digits[1] == 0 || digits[2] == 0) return Value::OfDate(Date{});
  // The length as written decides: 03/05/24 is in 1924, while 03/05/2024 is taken as it stands.
  int year = digits[2] <= 2 ? 1900 + parts[2] : parts[2];
  // The text has the month first, so parts[0] is the month and parts[1] the day.
  return Value::OfDate(DateFromCivil(year, parts[0], parts[1]));
}

// YEAR, MONTH, DAY and DOW: 0 for the empty date.
Result<Value> datePart(const Call& call, int which) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kDate)) {
    return std::unexpected(ArgumentError(call));
  }
  Date date = call.args[0].date();
  if (date.empty()) return Value::Numeric(0);
  // A day number with remainder 6 modulo 7 is a Sunday: (6 + 1) % 7 + 1 = 1. Remainder 5, a
  // Saturday, gives 7.
  if (which == 3) return Value::Numeric((date.day + 1) % 7 + 1);  // Sunday is 1
  int parts[3];
  // The parts are filled as year, month, day, the order that `which` counts from 0.
  CivilFromDate(date, parts[0], parts[1], parts[2]);
  return Value::Numeric(parts[which]);
}

Result<Value> functionAscan(const Call& call) {
  if (!hasArgs(call, 2, 2)) return std::unexpected(ArgumentError(call));
  // Searching something that is not an array finds nothing; it is not an error.
  if (!call.args[0].IsArray()) return Value::Numeric(0);
  const std::vector<Value>& elements = call.args[0].elements();
  for (std::size_t i = 0; i < elements.size(); ++i) {
    // The comparison is not exact, so an element matches when it begins with the text sought: 12
    // finds 12:00. Elements of another type are passed over. Positions count from 1, which leaves
    // 0 for no match.
    if (Equal(elements[i], call.args[1], false)) return Value::Numeric(static_cast<double>(i + 1));
  }
  return Value::Numeric(0);
}

Result<Value> functionEmpty(const Call& call) {
  if (!hasArgs(call, 1, 1)) return std::unexpected(ArgumentError(call));
  return Value::Logical(Empty(call.args[0]));
}

// UPPER and LOWER change the ASCII letters only: other bytes belong to a
// character set the runtime does not know.
Result<Value> changeCase(const Call& call, bool to_upper) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kCharacter)) {
    return std::unexpected(ArgumentError(call));
  }
  if (to_upper) return Value::Character(AsciiUpper(call.args[0].bytes()));
  std::string out = call.args[0].bytes();
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return Value::Character(std::move(out));
}

Result<Value> trim(const Call& call, bool left, bool right) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kCharacter)) {
    return std::unexpected(ArgumentError(call));
  }
  // The views point into the argument, so the result is copied out before returning.
  std::string_view text = call.args[0].bytes();
  if (right) text = TrimRight(text);
  if (left) text = TrimLeft(text);
  return Value::Character(std::string(text));
}

Result<Value> functionLeftRight(const Call& call, bool left) {
  if (!hasArgs(call, 2, 2) || !argIs(call, 0, Value::Type::kCharacter) || !numericFrom(call, 1)) {
    return std::unexpected(ArgumentError(call));
  }
  const std::string& text = call.args[0].bytes();
  // A negative count gives an empty text and one beyond the length gives the whole: LEFT('abc', 5)
  // is abc. The clamp also keeps size() - count from wrapping.
  int count = std::clamp(intArg(call, 1, 0), 0, static_cast<int>(text.size()));
  return Value::Character(left ? text.substr(0, count) : text.substr(text.size() - count));
}

// SUBSTR(text, start[, count]): start 0 is the first byte, a negative start
// counts from the end.
Result<Value> functionSubstr(const Call& call) {
  if (!hasArgs(call, 2, 3) || !argIs(call, 0, Value::Type::kCharacter) || !numericFrom(call, 1)) {
    return std::unexpected(ArgumentError(call));
  }
  const std::string& text = call.args[0].bytes();
  long size = static_cast<long>(text.size());
  long start = intArg(call, 1, 0);
  // On a text of 4 bytes, -2 becomes offset 2 and -9 stops at 0. Starts 0 and 1 both mean the
  // first byte.
  start = start < 0 ? std::max(size + start, 0L) : std::max(start - 1, 0L);
  if (start >= size) return Value::Character("");
  // Without a count the rest of the text is taken. A count past the end is cut short by substr.
  long count = call.args.size() == 3 ? intArg(call, 2, 0) : size - start;
  if (count <= 0) return Value::Character("");
  return Value::Character(text.substr(start, count));
}

Result<Value> functionStuff(const Call& call) {
  if (!hasArgs(call, 4, 4) || !argIs(call, 0, Value::Type::kCharacter) ||
      !argIs(call, 1, Value::Type::kNumeric) || !argIs(call, 2, Value::Type::kNumeric) ||
      !argIs(call, 3, Value::Type::kCharacter)) {
    return std::unexpected(ArgumentError(call));
  }
  const std::string& text = call.args[0].bytes();
  long size = static_cast<long>(text.size());
  // A start past the end is held at the end, so the new text is appended there.
  long start = std::clamp(static_cast<long>(intArg(call, 1, 0)) - 1, 0L, size);
  // Removes no more than what follows the start. STUFF('abcdef', 2, 3, 'X') has start 1 and
  // removed 3, giving aXef.
  long removed = std::clamp(static_cast<long>(intArg(call, 2, 0)), 0L, size - start);
  std::string out = text.substr(0, start) + call.args[3].bytes() + text.substr(start + removed);
  return Value::Character(std::move(out));
}

Result<Value> functionLen(const Call& call) {
  if (!hasArgs(call, 1, 1)) return std::unexpected(ArgumentError(call));
  const Value& value = call.args[0];
  if (value.IsCharacter()) return Value::Numeric(static_cast<double>(value.bytes().size()));
  if (value.IsArray()) return Value::Numeric(static_cast<double>(value.elements().size()));
  return std::unexpected(ArgumentError(call));
}

Result<Value> functionChr(const Call& call) {
  if (!hasArgs(call, 1, 1) || !numericFrom(call, 0)) return std::unexpected(ArgumentError(call));
  // Only the low eight bits count: 321 gives byte 65, the letter A. CHR(0) is a text of one zero
  // byte and not an empty one.
  return Value::Character(std::string(1, static_cast<char>(intArg(call, 0, 0) & 0xFF)));
}

// TYPE(text): the type letter of the expression in `text`, "U" when it
// names nothing, "UI" when it calls an unknown function and "UE" when it
// does not compile or fails otherwise.
Result<Value> functionType(const Call& call) {
  if (!hasArgs(call, 1, 1) || !argIs(call, 0, Value::Type::kCharacter)) {
    return std::unexpected(ArgumentError(call));
  }
  // Matches on the wording of the descriptions, so these strings must stay equal to those the
  // expression errors use; otherwise U and UI would turn into UE.
  auto failure = [](const Error& error) {
    const RuntimeError* runtime = error.As<RuntimeError>();
    if (runtime == nullptr) return "UE";
    if (runtime->description == "Variable does not exist") return "U";
    if (runtime->description == "Undefined function") return "UI";
    return "UE";
  };
  // Uses the registry of the calling expression, so functions registered by the program are known
  // here as well.
  Result<Expression> expression = Expression::Compile(call.args[0].bytes(), call.functions);
  if (!expression) return Value::Character(failure(expression.error()));
  // The text is really evaluated on the current record, so only what runs can fail: IF(.T., 1,
  // NOSUCH) has type N although NOSUCH names nothing.
  Result<Value> value = expression->Eval(call.scope);
  if (!value) return Value::Character(failure(value.error()));
  return Value::Character(std::string(1, value->TypeLetter()));
}

}  // namespace

double Round(double number, int decimals) {
  // Infinities and NaN have no decimal text, so they must return before the formatting.
  if (!std::isfinite(number) || number == 0) return number;
  decimals = std::clamp(decimals, -kMaxRoundPlaces, kMaxRoundPlaces);
  std::string text = roundedText(std::fabs(number), decimals);
  std::size_t point = text.find('.');
  double magnitude = point == std::string::npos
                         ? decimalValue(text, "")
                         : decimalValue(text.substr(0, point), text.substr(point + 1));
  // Rounding the magnitude and restoring the sign afterwards makes halves go away from zero on
  // both sides: -2.5 gives -3.
  return number < 0 ? -magnitude : magnitude;
}

std::string Str(double number, int width, int decimals) {
  // Without room for "0." and the decimals, or for a number that is not
  // finite, only asterisks fit.
  if (!std::isfinite(number) || (decimals > 0 && decimals + 2 > width)) {
    // A width of zero or less gives an empty text. With 2 decimals, width 3 is already too narrow,
    // since 0.00 takes four places.
    return std::string(std::max(width, 0), '*');
  }
  std::string text = roundedText(std::fabs(number), decimals);
  // Tested after rounding: -0.4 at 0 decimals prints as 0, while -0.5 prints as -1.
  if (number < 0 && !allZeros(text)) text.insert(text.begin(), '-');
  // The sign counts toward the width, so -100 in width 3 becomes three asterisks.
  if (static_cast<int>(text.size()) > width) return std::string(std::max(width, 0), '*');
  return std::string(width - text.size(), ' ') + text;
}

std::string Str(const Number& number) {
  int width = number.width > 0 ? number.width : defaultWidth(number);
  return Str(number.value, width, number.decimals);
}

Number Val(std::string_view text) {
  auto digitsAt = [&](std::size_t at) {
    std::size_t end = at;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    return text.substr(at, end - at);
  };
  std::size_t i = text.find_first_not_of(' ');
  if (i == std::string_view::npos) return Number{};
  bool negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  // Reading stops at the first byte that is not a digit or the point: 12.5abc gives 12.5, and a
  // text without leading digits gives 0.
  std::string_view whole = digitsAt(i);
  i += whole.size();
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') fraction = digitsAt(i + 1);
  double value = decimalValue(whole, fraction);
  // The decimals are those written, trailing zeros included, so 12.50 carries 2.
  return Number{negative ? -value : value, 0, static_cast<int>(fraction.size())};
}

// Returns -1, 0 or 1. Without `exact` the two sides are not interchangeable, so that form is a
// match test and no ordering to sort by.
int CompareText(std::string_view left, std::string_view right, bool exact) {
  std::size_t common = std::min(left.size(), right.size());
  // An empty view may hold a null pointer, which memcmp must not be given even for length 0.
  if (common > 0) {
    // memcmp compares unsigned bytes, so those from 0x80 up sort after the ASCII letters whatever
    // the signedness of char.
    int order = std::memcmp(left.data(), right.data(), common);
    if (order != 0) return order < 0 ? -1 : 1;
  }
  if (left.size() == right.size()) return 0;
  // A shorter left side is less in both modes: "AB" against "AB " gives -1.
  if (left.size() < right.size()) return -1;
  // Here the right side is a proper prefix of the left: "ABC" against "AB" is 0 when not exact and
  // 1 when exact.
  return exact ? 1 : 0;
}

bool Equal(const Value& left, const Value& right, bool exact) {
  // Values of different types are unequal, not an error, which lets ASCAN walk a mixed array.
  if (left.type() != right.type()) return false;
  switch (left.type()) {
    case Value::Type::kCharacter:
      return CompareText(left.bytes(), right.bytes(), exact) == 0;
    case Value::Type::kNumeric:
      return left.numeric() == right.numeric();
    case Value::Type::kDate:
      return left.date() == right.date();
    case Value::Type::kLogical:
      return left.logical() == right.logical();
    case Value::Type::kNil:
      return true;
    default:
      // Arrays end up here and so never compare equal, not even one with itself.
      return false;
  }
}

bool Empty(const Value& value) {
  switch (value.type()) {
    case Value::Type::kCharacter:
      // Tabs and line ends count as blank here, although the trimming functions remove blanks
      // only.
      return value.bytes().find_first_not_of(" \t\r\n") == std::string::npos;
    case Value::Type::kNumeric:
      return value.numeric() == 0;
    case Value::Type::kDate:
      return value.date().empty();
    case Value::Type::kLogical:
      return !value.logical();
    case Value::Type::kArray:
      return value.elements().empty();
    default:
      return true;
  }
}

std::string DescendText(std::string_view text) {
  std::string out(text);
  // Each byte b becomes 256 - b, so A (65) turns into 191 and B (66) into 190, which reverses
  // their order. A zero byte stays zero. Applying this twice restores the text.
  for (char& c : out) c = static_cast<char>(-static_cast<unsigned char>(c));
  return out;
}

// The result is a view into `text` and is valid only as long as the bytes behind it. A text of
// blanks gives an empty view.
std::string_view TrimRight(std::string_view text) {
  std::size_t end = text.find_last_not_of(' ');
  return end == std::string_view::npos ? std::string_view() : text.substr(0, end + 1);
}

std::string_view TrimLeft(std::string_view text) {
  std::size_t start = text.find_first_not_of(' ');
  return start == std::string_view::npos ? std::string_view() : text.substr(start);
}

Functions Functions::Standard() {
  Functions functions;
  // Small lambdas bind the flags of shared helpers, so variants such as ALLTRIM, LTRIM and RTRIM
  // cannot drift apart.
  functions.Register("ALLTRIM", [](const Call& call) { return trim(call, true, true); });
  functions.Register("ASCAN", functionAscan);
  functions.Register("CHR", functionChr);
  functions.Register("CTOD", functionCtod);
  functions.Register("DAY", [](const Call& call) { return datePart(call, 2); });
  functions.Register("DELETED", [](const Call& call) -> Result<Value> {
    if (!call.args.empty()) return std::unexpected(ArgumentError(call));
    return Value::Logical(call.scope.Deleted());
  });
  // Registered without an alphabet because the bytes of a complemented text can take any value.
  functions.Register("DESCEND", functionDescend);
  functions.Register("DOW", [](const Call& call) { return datePart(call, 3); });
  // Numbers and dates as text: digits, blanks, signs, points and the
  // asterisks of a number too wide.
  const FunctionTraits figures{.alphabet = " *-.0123456789"};
  // The alphabet is a promise that orders derived from other orders rely on. If one of these
  // functions could return another byte, the set must grow with it. The empty date adds nothing
  // new: it gives eight blanks.
  functions.Register("DTOS", functionDtos, figures);
  functions.Register("EMPTY", functionEmpty);
  functions.Register("INT", functionInt);
  functions.Register("LEFT", [](const Call& call) { return functionLeftRight(call, true); });
  functions.Register("LEN", functionLen);
  functions.Register("LOWER", [](const Call& call) { return changeCase(call, false); });
  functions.Register("LTRIM", [](const Call& call) { return trim(call, true, false); });
  functions.Register("MONTH", [](const Call& call) { return datePart(call, 1); });
  functions.Register("RECNO", [](const Call& call) -> Result<Value> {
    if (!call.args.empty()) return std::unexpected(ArgumentError(call));
    return Value::Numeric(static_cast<double>(call.scope.RecNo()));
  });
  functions.Register("RIGHT", [](const Call& call) { return functionLeftRight(call, false); });
  functions.Register("ROUND", functionRound);
  functions.Register("RTRIM", [](const Call& call) { return trim(call, false, true); });
  functions.Register("STOD", functionStod);
  functions.Register("STR", functionStr, figures);
  functions.Register("STRZERO", functionStrZero, figures);
  functions.Register("STUFF", functionStuff);
  functions.Register("SUBSTR", functionSubstr);
  // The same behaviour as RTRIM: trailing blanks go and leading ones stay.
  functions.Register("TRIM", [](const Call& call) { return trim(call, false, true); });
  functions.Register("TYPE", functionType);
  functions.Register("UPPER", [](const Call& call) { return changeCase(call, true); });
  functions.Register("VAL", functionVal);
  functions.Register("YEAR", [](const Call& call) { return datePart(call, 0); });
  return functions;
}

}  // namespace xbase
