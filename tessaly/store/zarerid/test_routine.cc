#include "tessaly/store/zarerid/test_routine.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tessaly/base/error.h"
#include "xbase/env.h"
#include "xbase/order.h"
#include "xbase/session.h"
#include "xbase/work_area.h"

namespace tessaly::store::zarerid {
namespace {

// The option `name` for `table`, null when there is none.
const nlohmann::json* option(const nlohmann::json& request, std::string_view name,
                             const std::string& table) {
  auto options = request.find("options");
  if (options == request.end()) return nullptr;
  auto per_table = options->find(name);
  if (per_table == options->end() || !per_table->is_object()) return nullptr;
  auto value = per_table->find(table);
  return value == per_table->end() ? nullptr : &*value;
}

Status repair(xbase::WorkArea& area, const nlohmann::json& request, const std::string& table) {
  if (const nlohmann::json* n = option(request, "append", table)) {
    TY_ASSIGN_OR_RETURN(std::uint32_t last, area.LastRec());
    TY_TRY(area.GoTo(last));
    const std::string copy(area.Record());
    for (int i = 0; i < n->get<int>(); ++i) {
      TY_TRY(area.Append());
      TY_TRY(area.PutRecord(copy));
    }
  }
  if (const nlohmann::json* n = option(request, "change", table)) {
    TY_TRY(area.GoTo(n->get<std::uint32_t>()));
    std::string changed(area.Record());
    changed[1] = changed[1] == 'Z' ? 'Y' : 'Z';
    TY_TRY(area.PutRecord(changed));
  }
  if (const nlohmann::json* n = option(request, "delete", table)) {
    TY_TRY(area.GoTo(n->get<std::uint32_t>()));
    TY_TRY(area.Delete());
  }
  return area.Flush();
}

// Drops the last record of the closed DBF file at `path`, the table `table`.
Status pack(const std::string& path, const std::string& table) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  std::string bytes = content.str();
  auto u16 = [&](int at) {
    return static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8;
  };
  std::uint32_t count = 0;
  for (int i = 3; i >= 0; --i) count = count << 8 | static_cast<std::uint8_t>(bytes[4 + i]);
  if (count == 0) return std::unexpected(Error::New("Cannot replace staged " + table));
  --count;
  for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<char>(count >> (8 * i) & 0xff);
  bytes.resize(u16(8) + static_cast<std::size_t>(count) * u16(10));
  bytes.push_back('\x1a');
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) return std::unexpected(Error::New("Cannot replace staged " + table));
  return {};
}

Status maintainTable(Module& module, const nlohmann::json& request, const std::string& dir,
                     const std::string& table) {
  xbase::Session& session = module.session();
  const std::string dbf = dir + table + ".DBF";
  const std::string cdx = dir + table + ".CDX";
  if (!session.UseArea(dbf, table, {.shared = false, .read_only = false})) {
    return std::unexpected(Error::New("Cannot open " + table));
  }
  xbase::WorkArea& area = *session.Current();
  const nlohmann::json& tags = request["tags"][table];
  Status done = repair(area, request, table);
  if (done && tags.empty()) {
    done = area.OrdListAdd(cdx);
    if (done) done = area.Reindex();
    if (!done) done = std::unexpected(Error::New("Could not rebuild " + table + " / *"));
  } else if (done) {
    if (Result<std::string> old = xbase::FindFileIgnoringCase(xbase::Env::Default(), cdx)) {
      std::filesystem::remove(*old);
    }
    for (const nlohmann::json& tag : tags) {
      const std::string name = tag["Tag"].get<std::string>();
      if (option(request, "fail", table) != nullptr ||
          !area.OrdCreate({.bag = cdx,
                           .tag = name,
                           .key = tag["Expression"].get<std::string>(),
                           .for_condition = tag["Filter"].get<std::string>(),
                           .unique = tag["Unique"].get<bool>()})) {
        done = std::unexpected(Error::New("Could not rebuild " + table + " / " + name));
        break;
      }
    }
  }
  Status closed = session.CloseArea();
  TY_TRY(done);
  if (!closed) return std::unexpected(Error::New("Cannot replace staged " + table));
  if (option(request, "pack", table) != nullptr) return pack(dbf, table);
  return {};
}

[[maybe_unused]] const bool registered = [] {
  RegisterMaintenance(testMaintenance);
  return true;
}();

}  // namespace

Status testMaintenance(Module& module, const nlohmann::json& request) {
  const std::string dir = request["dir"].get<std::string>() + "/";
  for (const nlohmann::json& file : request["files"]) {
    TY_TRY(maintainTable(module, request, dir, file.get<std::string>()));
  }
  return {};
}

}  // namespace tessaly::store::zarerid
