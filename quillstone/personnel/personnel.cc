/*
 * Binds the shared validation to PERSON by handing one constant Family to the overloads that take
 * one; no rule is decided in these wrappers.
 */
#include "quillstone/personnel/personnel.h"

namespace quillstone::personnel {
namespace {

const Family& person() {
  // Built once on first use, which C++ guards between threads, and const afterwards. The order of
  // Entries is the order Fields returns.
  static const Family family{
      .Label = "Personnel",
      .KeyPrefix = "PERSON/",
      .Entries = {{"ACCT_ID"},
                  {"ACCT_NAME"},
                  {"PHONE"},
                  {"S_S_NUMBER"},
                  {"STREET"},
                  {"CITY"},
                  {"STATE"},
                  {"ZIP"},
                  {"POSITION"},
                  {"CLASS"},
                  {"LABOR_RATE", "999.99"},
                  {"MIN_LABOR", "9,999.99"},
                  {"COMM_RATE", "99.99"},
                  {"MIN_COMM", "9,999.99"},
                  {"ADDON_RATE", "99.99"},
                  {"DESCRIPT"}},
      .RequiredFields = {{"ACCT_NAME", "Enter a name."}},
      .FunctionClass = true,
  };
  return family;
}

}  // namespace

// The extra Family argument selects the shared overload, so this does not call itself.
std::vector<Field> Fields(const Country& country) { return Fields(person(), country); }

std::string NameKey(std::string_view name) { return NameKey(person(), name); }

tessaly::Result<Result> Validate(const tessaly::Context& ctx, const Input& input,
                                 const Country& country, const Ports& ports) {
  return Validate(person(), ctx, input, country, ports);
}

}  // namespace quillstone::personnel
