// The bound table of the filter and key scope tests, with helpers that make
// conditions and values.
#ifndef TESSALY_STORE_ZARERID_FILTER_TEST_UTIL_H_
#define TESSALY_STORE_ZARERID_FILTER_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tessaly/store/zarerid/binding.h"
#include "tessaly/store/zarerid/test_util.h"
#include "tessaly/value/value.h"

namespace tessaly::store::zarerid::testing {

inline value::Value Text(std::string_view text) { return *value::NewText(text); }
inline value::Value Date(std::string_view text) { return *value::ParseDate(text); }
inline value::Value Decimal(std::string_view text, int scale) {
  return *value::ParseDecimal(text, scale);
}

inline store::Condition Cond(std::string field, std::string op, value::Value v) {
  return store::Condition{.Field = std::move(field), .Op = std::move(op), .Value = std::move(v)};
}

// Every condition and group must hold.
inline store::Filter All(std::vector<store::Condition> conditions,
                         std::vector<store::Filter> groups = {}) {
  return store::Filter{
      .All = true, .Conditions = std::move(conditions), .Groups = std::move(groups)};
}

// One condition or group is enough.
inline store::Filter Any(std::vector<store::Condition> conditions,
                         std::vector<store::Filter> groups = {}) {
  return store::Filter{
      .All = false, .Conditions = std::move(conditions), .Groups = std::move(groups)};
}

// Upper-cases ASCII letters and refuses any text holding "!".
class strictNormalizer : public keycodec::Normalizer {
 public:
  Result<value::Value> Key(const value::Value& v) const override {
    std::string text = v.String();
    if (text.find('!') != std::string::npos) {
      return std::unexpected(Errorf("{}: strict key {}", value::ErrInvalid, text));
    }
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return value::NewText(text);
  }
  std::string Name() const override { return "strict"; }
};

// The table JOBS: id (the record number), cust (C 4), kind (C 2), due (D),
// qty (N 5), price (N 8.2), done (L) and name (C 6), with the tags
//   BYCUST  CUST+KIND+DTOS(DUE)      key by_cust (cust, kind, due)
//   BYCDUE  CUST+DTOS(DUE)           key by_cust_due (cust, due)
//   BYDUE   " dtos(due) + cust"      key by_due (due, cust)
//   BYCK    CUST+KIND, Prefix CUST   key by_ck (cust, kind)
//   BYNAME  NAME, normalizer strict  key by_name (name, strict)
class Jobs {
 public:
  Jobs() {
    folder_.Touch("JOBS.DBF");
    folder_.Touch("JOBS.CDX");
    auto text = [](std::string name, int width) {
      return dict::Field{.name = name,
                         .column = name,
                         .type = value::Text,
                         .import = dict::ImportRep{.type = "C", .width = width}};
    };
    auto field = [](std::string name, value::Kind kind, int scale = 0) {
      return dict::Field{.name = name, .column = name, .type = kind, .scale = scale};
    };
    dict::Entity entity{
        .name = "jobs",
        .table = "JOBS",
        .key = {"id"},
        .fields = {field("id", value::Integer), text("cust", 4), text("kind", 2),
                   field("due", value::Date), field("qty", value::Integer),
                   field("price", value::Decimal, 2), field("done", value::Bool), text("name", 6)},
        .search_keys = {KeyOver("by_cust",
                                {{.field = "cust"}, {.field = "kind"}, {.field = "due"}}),
                        KeyOver("by_cust_due", {{.field = "cust"}, {.field = "due"}}),
                        KeyOver("by_due", {{.field = "due"}, {.field = "cust"}}),
                        KeyOver("by_ck", {{.field = "cust"}, {.field = "kind"}}),
                        KeyOver("by_name", {{.field = "name", .normalize = "strict"}})},
        .exposure = "crud",
    };
    entity.fields[0].column = "RECNO";
    Driver driver = static_cast<const Driver&>(
        *Driver().WithKeyNormalizers({std::make_shared<strictNormalizer>()}));
    driver.Tables["jobs"].Indexes = {
        {"by_cust", Index{.Tag = "BYCUST", .Expression = "CUST+KIND+DTOS(DUE)"}},
        {"by_cust_due", Index{.Tag = "BYCDUE", .Expression = "CUST+DTOS(DUE)"}},
        {"by_due", Index{.Tag = "BYDUE", .Expression = " dtos(due) + cust "}},
        {"by_ck", Index{.Tag = "BYCK", .Expression = "CUST+KIND", .Prefix = "CUST"}},
        {"by_name", Index{.Tag = "BYNAME", .Expression = "NAME", .Normalizer = "strict"}},
    };
    Result<binding> bound = driver.bindTable(folder_.path(), entity, {});
    EXPECT_TRUE(bound) << bound.error().message();
    if (bound) bound_ = std::make_unique<binding>(*std::move(bound));
  }

  const binding& bound() const { return *bound_; }
  // The physical widths of the projected fields, as the table's open reports
  // them.
  std::vector<int> widths() const { return {4, 2, 8, 5, 8, 1, 6}; }

 private:
  Folder folder_;
  std::unique_ptr<binding> bound_;
};

}  // namespace tessaly::store::zarerid::testing

#endif  // TESSALY_STORE_ZARERID_FILTER_TEST_UTIL_H_
