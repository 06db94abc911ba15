// Large legacy tables for tests and benchmarks, written straight into the
// DBF files of a workspace copy before it opens: far quicker than records
// inserted one by one through the store.
#ifndef QUILLSTONE_TESSALYQS_WORKSPACE_RAW_TABLES_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_WORKSPACE_RAW_TABLES_TEST_UTIL_H_

#include <fmt/format.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tessaly/base/error.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace quillstone::tessalyqs::testing {

// One record's bytes being filled field by field.
class RawRecord {
 public:
  RawRecord(const std::vector<xbase::Field>& fields, std::string blank)
      : fields_(fields), bytes_(std::move(blank)) {}

  // Sets `field` from its xBase text: characters left-aligned, numbers
  // right-aligned, dates as YYYYMMDD, logicals as T or F. A name the table
  // lacks is ignored.
  RawRecord& Set(std::string_view name, std::string_view text) {
    for (const xbase::Field& field : fields_) {
      if (field.name != name) continue;
      const std::size_t width = static_cast<std::size_t>(field.length);
      std::string cell(text.substr(0, width));
      if (field.type == 'N') {
        cell.insert(0, width - cell.size(), ' ');
      } else {
        cell.append(width - cell.size(), ' ');
      }
      bytes_.replace(static_cast<std::size_t>(field.offset), width, cell);
    }
    return *this;
  }
  RawRecord& Set(std::string_view name, std::int64_t number) {
    return Set(name, std::to_string(number));
  }
  const std::string& bytes() const { return bytes_; }

 private:
  const std::vector<xbase::Field>& fields_;
  std::string bytes_;
};

// Rewrites the table `name` (its base name) of `folder` with its own fields
// and `count` records, each filled by `fill` with its record number from
// 1, and removes the table's index file, so that the driver builds its
// orders afresh.
inline tessaly::Status rewriteTable(const std::string& folder, std::string_view name,
                                    std::int64_t count,
                                    const std::function<void(std::int64_t, RawRecord&)>& fill) {
  xbase::Env& env = xbase::Env::Default();
  const std::string path = (std::filesystem::path(folder) / (std::string(name) + ".DBF")).string();
  std::vector<xbase::Field> fields;
  {
    TY_ASSIGN_OR_RETURN(std::unique_ptr<xbase::Table> old,
                        xbase::Table::Open(env, path, {.shared = false}));
    fields = old->fields();
    TY_TRY(old->Close());
  }
  TY_TRY(xbase::Table::Create(env, path, fields));
  TY_ASSIGN_OR_RETURN(std::unique_ptr<xbase::Table> table,
                      xbase::Table::Open(env, path, {.shared = false}));
  const std::string blank = table->BlankRecord();
  for (std::int64_t n = 1; n <= count; ++n) {
    RawRecord record(fields, blank);
    fill(n, record);
    TY_TRY(table->AppendHeld(record.bytes()));
  }
  TY_TRY(table->Close());
  std::filesystem::remove(std::filesystem::path(folder) / (std::string(name) + ".CDX"));
  return {};
}

// A record that heads or joins no chain.
inline void unlinked(std::int64_t, RawRecord& record) {
  for (const char* link : {"CHAIN_LINK", "ORDER_LINK", "TECH_LINK", "NOTE_LINK", "ORDERLINES"}) {
    record.Set(link, 0);
  }
}

// Orders numbered from 100001 on, each with `lines` service lines and
// `techs` technician rows chained to it, worked on `day` (YYYYMMDD); the
// contracts go, so that no other chain points into the rewritten lines.
inline tessaly::Status rewriteJobs(const std::string& folder, std::int64_t orders,
                                   std::int64_t lines, std::int64_t techs, std::string_view day) {
  auto number = [](std::int64_t order) { return std::to_string(100000 + order); };
  TY_TRY(rewriteTable(folder, "CONTRACT", 0, unlinked));
  TY_TRY(rewriteTable(folder, "ORDERS", orders, [&](std::int64_t n, RawRecord& r) {
    unlinked(n, r);
    r.Set("WORK_ORDER", number(n)).Set("WORK_DATE", day).Set("ORDER_DATE", day);
    r.Set("TYPE", "J").Set("POSTED", "F").Set("VOIDED", "F").Set("COMPANY_ID", "01");
    if (lines > 0) r.Set("ORDER_LINK", (n - 1) * lines + 1).Set("ORDERLINES", lines);
    if (techs > 0) r.Set("TECH_LINK", (n - 1) * techs + 1);
  }));
  auto children = [&](std::string_view file, std::int64_t each, std::string_view of,
                      std::string_view on, const char* name) {
    return rewriteTable(folder, file, orders * each, [&](std::int64_t n, RawRecord& r) {
      const std::int64_t order = (n - 1) / each + 1;
      const bool last = n % each == 0;
      r.Set("CHAIN_LINK", last ? n : n + 1).Set(of, number(order)).Set(on, day);
      r.Set(name, fmt::format("ITEM {}", n % 7));
    });
  };
  if (lines > 0) TY_TRY(children("OR_LINES", lines, "LINE_OF", "I_DATE", "I_NAME"));
  if (techs > 0) TY_TRY(children("TE_LINES", techs, "TECH_OF", "T_DATE", "TECH"));
  return {};
}

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_WORKSPACE_RAW_TABLES_TEST_UTIL_H_
