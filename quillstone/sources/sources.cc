/*
 * Hands the shared personnel rules the SOURCES table of fields, pictures and required-field
 * messages; the public functions add nothing but that table to each call.
 */
#include "quillstone/sources/sources.h"

namespace quillstone::sources {
namespace {

using personnel::Family;

// Built on the first call, once even when threads race for it, and only read afterwards. The order
// of Entries is the order of the field list, so PUB_DATE stands at index 12 and an entry put
// before it moves it.
const Family& sources() {
  static const Family family{
      .Label = "Sources",
      .KeyPrefix = "SOURCES/",
      .Entries = {{"ACCT_ID"},
                  {"ACCT_NAME"},
                  {"VENDOR"},
                  {"CONTACT"},
                  {"PHONE"},
                  {"STREET"},
                  {"CITY"},
                  {"STATE"},
                  {"ZIP"},
                  {"COST", "999,999.99"},
                  {"OVERHEAD", "99"},
                  {"COPIES", "9,999,999"},
                  {"PUB_DATE", "", true},
                  {"COMM_RATE", "99.99"},
                  {"MIN_COMM", "99,999.99"},
                  {"DESCRIPT"}},
      .RequiredFields = {{"ACCT_NAME", "Enter a name."}, {"VENDOR", "Enter a vendor."}},
  };
  return family;
}

}  // namespace

std::vector<Field> Fields(const Country& country) { return personnel::Fields(sources(), country); }

std::string NameKey(std::string_view name) { return personnel::NameKey(sources(), name); }

tessaly::Result<Result> Validate(const tessaly::Context& ctx, const Input& input,
                                 const Country& country, const Ports& ports) {
  return personnel::Validate(sources(), ctx, input, country, ports);
}

}  // namespace quillstone::sources
