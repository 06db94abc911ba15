// Value: what an xBase expression computes and a field holds.
//
// Types as the runtime knows them: character (bytes, no code page), numeric
// (a binary double with the width and decimals it is shown with), date (a
// Julian day number, 0 for the empty date), logical, array (memory
// variables such as the calendar's slot labels) and nil (the type of a
// missing value, reported by TYPE() as "U").
//
// A number's width and decimals matter only where it is shown: STR() of a
// number without a width uses them. A numeric field gives its own width and
// decimals; other numbers have width 0, which STR() shows as 10 positions
// for the whole part (20 from 1e10 on), a point and the decimals.
//
// A Value is immutable; copies are cheap (arrays share their elements) and
// may be used from any thread.
#ifndef XBASE_VALUE_H_
#define XBASE_VALUE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace xbase {

// Julian day numbers and calendar dates. Day 0 is the empty date; every
// day number from 1 on is a date of the proleptic Gregorian calendar.
struct Date {
  std::int32_t day = 0;  // Julian day number; 0 = empty

  bool empty() const { return day == 0; }
  friend bool operator==(Date, Date) = default;
};

// The day number of a calendar date, or the empty date when year, month
// and day do not form a date from year 1 to 9999.
Date DateFromCivil(int year, int month, int day);
// The date of a day number: the empty date outside the years 1 to 9999, so
// that date arithmetic never leaves the dates that DTOS() can write.
Date DateFromDay(std::int64_t day);
// Year, month and day of a non-empty date.
void CivilFromDate(Date date, int& year, int& month, int& day);
// The date written as YYYYMMDD (eight blanks for the empty date), the form
// of a date field and of DTOS().
std::string DateToText(Date date);
// Reads YYYYMMDD; blanks, zeros and anything else that is not a valid date
// give the empty date.
Date DateFromText(std::string_view text);

struct Number {
  double value = 0;
  int width = 0;  // 0: not fixed
  int decimals = 0;
};

class Value {
 public:
  enum class Type : char {
    kNil = 'U',
    kCharacter = 'C',
    kNumeric = 'N',
    kDate = 'D',
    kLogical = 'L',
    kArray = 'A',
  };

  Value() = default;  // nil

  static Value Character(std::string bytes) { return Value(std::move(bytes)); }
  static Value Numeric(double value, int width = 0, int decimals = 0) {
    return Value(Number{value, width, decimals});
  }
  static Value Numeric(Number number) { return Value(number); }
  static Value OfDate(Date date) { return Value(date); }
  static Value Logical(bool value) { return Value(value); }
  static Value Array(std::vector<Value> elements) {
    return Value(std::make_shared<const std::vector<Value>>(std::move(elements)));
  }

  Type type() const { return static_cast<Type>(kTypeLetters[rep_.index()]); }
  // The letter TYPE() reports: "C", "N", "D", "L", "A" or "U".
  char TypeLetter() const { return kTypeLetters[rep_.index()]; }

  bool IsNil() const { return rep_.index() == 0; }
  bool IsCharacter() const { return std::holds_alternative<std::string>(rep_); }
  bool IsNumeric() const { return std::holds_alternative<Number>(rep_); }
  bool IsDate() const { return std::holds_alternative<Date>(rep_); }
  bool IsLogical() const { return std::holds_alternative<bool>(rep_); }
  bool IsArray() const { return std::holds_alternative<ArrayRep>(rep_); }

  // Accessors; each requires the value to be of its type.
  const std::string& bytes() const { return std::get<std::string>(rep_); }
  const Number& number() const { return std::get<Number>(rep_); }
  double numeric() const { return std::get<Number>(rep_).value; }
  Date date() const { return std::get<Date>(rep_); }
  bool logical() const { return std::get<bool>(rep_); }
  const std::vector<Value>& elements() const { return *std::get<ArrayRep>(rep_); }

 private:
  using ArrayRep = std::shared_ptr<const std::vector<Value>>;
  static constexpr char kTypeLetters[] = {'U', 'C', 'N', 'D', 'L', 'A'};

  explicit Value(std::string bytes) : rep_(std::move(bytes)) {}
  explicit Value(Number number) : rep_(number) {}
  explicit Value(Date date) : rep_(date) {}
  explicit Value(bool logical) : rep_(logical) {}
  explicit Value(ArrayRep array) : rep_(std::move(array)) {}

  std::variant<std::monostate, std::string, Number, Date, bool, ArrayRep> rep_;
};

}  // namespace xbase

#endif  // XBASE_VALUE_H_
