/*
 * Builds DBF workspaces for tests and reads them back from disk to compare them. CreateTables
 * writes the tables and calls AddTags for their indexes; Capture reads records and tag entries
 * into a WorkspaceImage. Given one image from before a unit of work and one from after it,
 * Differences puts the changes in words. UnmatchedTags instead asks the request module whether
 * each tag fits its description. Existing files are found without regard to case, and new tables
 * get an upper-case extension.
 */
#include "tessaly/engine/dbf_testing.h"

#include <fmt/format.h>

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <utility>

#include "tessaly/base/quote.h"
#include "tessaly/store/zarerid/module.h"
#include "xbase/cdx/bag.h"
#include "xbase/cdx/cursor.h"
#include "xbase/cdx/file.h"
#include "xbase/env.h"
#include "xbase/order.h"
#include "xbase/session.h"
#include "xbase/work_area.h"

namespace tessaly::engine::enginetest {
namespace {

using store::zarerid::Index;

// The path of `file` with `extension` in `dir`, as the folder spells it;
// the upper-case spelling when there is no such file.
std::string pathOf(const std::string& dir, const std::string& file, const std::string& extension) {
  std::string path = dir + "/" + file + extension;
  // A failed lookup is not an error here: AddTags relies on this to name a CDX file that does not
  // exist yet.
  Result<std::string> found = xbase::FindFileIgnoringCase(xbase::Env::Default(), path);
  return found ? *found : path;
}

Result<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(Error::New("cannot read " + path));
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

Status readRecords(const std::string& path, TableImage& image) {
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<xbase::Table> table,
      xbase::Table::Open(xbase::Env::Default(), path, {.shared = true, .read_only = true}));
  image.count = table->header().record_count;
  // A read-only open counts only the records the file holds.
  if (table->record_count() != image.count) {
    return std::unexpected(
        Error::New(fmt::format("record {} beyond the end of {}", table->record_count() + 1, path)));
  }
  // Record numbers start at 1, so records[i] holds record i + 1.
  for (std::uint32_t recno = 1; recno <= image.count; ++recno) {
    TY_ASSIGN_OR_RETURN(std::string record, table->Read(recno));
    image.records.push_back(std::move(record));
  }
  return table->Close();
}

// Works in two passes: the first opens the table with its tags to learn each key type, the second
// walks every tag in its order from a copy of the file in memory.
Status readTags(const std::string& dbf, const std::string& cdx, TableImage& image) {
  // The file does not record a tag's key type: the table's orders learn it
  // from their key expressions.
  std::map<std::string, xbase::cdx::KeyType> types;
  {
    xbase::Session session;
    TY_TRY(session.UseArea(dbf, "CAPTURE", {.shared = true, .read_only = true}));
    xbase::WorkArea& area = *session.Current();
    TY_TRY(area.OrdListAdd(cdx));
    for (int i = 1; i <= area.OrdCount(); ++i) {
      const xbase::Order* order = area.OrderAt(i);
      types[order->name()] = order->key_type();
    }
    TY_TRY(session.CloseArea());
  }
  TY_ASSIGN_OR_RETURN(std::string bytes, readFile(cdx));
  xbase::cdx::BagOptions options;
  options.key_type = [&](const xbase::cdx::TagSpec& spec) -> Result<xbase::cdx::KeyType> {
    auto it = types.find(spec.name);
    // A tag that the table's orders did not name is read as character.
    return it == types.end() ? xbase::cdx::KeyType::kCharacter : it->second;
  };
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<xbase::cdx::Bag> bag,
      xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(std::move(bytes)), options));
  for (std::size_t i = 0; i < bag->tag_count(); ++i) {
    xbase::cdx::Tag& tag = bag->tag(i);
    // Looking the name up creates its list even when the tag has no entries, so an empty tag is
    // not taken for a missing one.
    std::vector<xbase::cdx::Entry>& entries = image.tags[tag.name()];
    std::unique_ptr<xbase::cdx::Cursor> cursor = tag.NewCursor();
    TY_TRY(cursor->Top());
    while (cursor->Valid()) {
      // The key is copied because the cursor is about to move.
      entries.push_back({std::string(cursor->key()), cursor->recno()});
      TY_TRY(cursor->Next());
    }
  }
  return {};
}

}  // namespace

Status AddTags(const std::string& dir, const std::string& file, std::span<const Index> tags) {
  xbase::Session session;
  // Opened exclusively and for writing, unlike the shared read-only opens of the capture, because
  // tags are built here.
  TY_TRY(session.UseArea(pathOf(dir, file, ".DBF"), "TAGS", {.shared = false, .read_only = false}));
  const std::string cdx = pathOf(dir, file, ".CDX");
  for (const Index& tag : tags) {
    // Every tag names the same bag, so all of them end up in one CDX file.
    TY_TRY(session.Current()->OrdCreate({.bag = cdx,
                                         .tag = tag.Tag,
                                         .key = tag.Expression,
                                         .for_condition = tag.Filter,
                                         .unique = tag.Unique}));
  }
  return session.CloseArea();
}

Status CreateTables(const std::string& dir, std::span<const DbfTable> tables) {
  for (const DbfTable& table : tables) {
    TY_TRY(xbase::Table::Create(xbase::Env::Default(), dir + "/" + table.file + ".DBF",
                                table.columns));
    if (!table.tags.empty()) TY_TRY(AddTags(dir, table.file, table.tags));
  }
  return {};
}

Result<WorkspaceImage> Capture(const std::string& dir, std::span<const DbfTable> tables) {
  WorkspaceImage out;
  for (const DbfTable& table : tables) {
    // Each file should be listed once: a second listing would append its records to the same
    // image.
    TableImage& image = out[table.file];
    const std::string dbf = pathOf(dir, table.file, ".DBF");
    TY_TRY(readRecords(dbf, image));
    // No CDX file is opened for a table without described tags; for the others every tag in the
    // file is read, described or not.
    if (!table.tags.empty()) TY_TRY(readTags(dbf, pathOf(dir, table.file, ".CDX"), image));
  }
  return out;
}

std::vector<std::string> Differences(const WorkspaceImage& before, const WorkspaceImage& after) {
  std::vector<std::string> out;
  for (const auto& [file, was] : before) {
    auto found = after.find(file);
    if (found == after.end()) {
      out.push_back(file + ": missing");
      continue;
    }
    const TableImage& now = found->second;
    // A changed count does not end the comparison: the records both images have are still
    // compared. With 3 records before and 4 after, records 1 to 3 are checked.
    if (now.count != was.count) {
      out.push_back(fmt::format("{}: {} records, were {}", file, now.count, was.count));
    }
    for (std::size_t i = 0; i < was.records.size() && i < now.records.size(); ++i) {
      if (now.records[i] != was.records[i]) {
        out.push_back(fmt::format("{}: record {} is {}, was {}", file, i + 1, Quote(now.records[i]),
                                  Quote(was.records[i])));
      }
    }
    for (const auto& [tag, entries] : was.tags) {
      auto kept = now.tags.find(tag);
      if (kept == now.tags.end()) {
        out.push_back(file + "." + tag + ": missing");
      } else if (kept->second != entries) {
        // The message gives record numbers, not keys: entries for records 2, 1 and 3 end it with
        // "2 1 3".
        std::string listed;
        for (const xbase::cdx::Entry& e : kept->second) listed += fmt::format(" {}", e.recno);
        out.push_back(fmt::format("{}.{}: {} entries, were {}; records now in order:{}", file, tag,
                                  kept->second.size(), entries.size(), listed));
      }
    }
  }
  return out;
}

Result<std::vector<std::string>> UnmatchedTags(const std::string& dir,
                                               std::span<const DbfTable> tables) {
  std::vector<std::string> out;
  for (const DbfTable& table : tables) {
    if (table.tags.empty()) continue;
    // A new module for each table gives it a session of its own, and the check runs on the area
    // opened in that session.
    store::zarerid::Module module;
    xbase::Session& session = module.session();
    TY_TRY(session.UseArea(pathOf(dir, table.file, ".DBF"), "MATCH",
                           {.shared = true, .read_only = true}));
    TY_TRY(session.Current()->OrdListAdd(pathOf(dir, table.file, ".CDX")));
    for (const Index& tag : table.tags) {
      const nlohmann::json description = {{"Tag", tag.Tag},
                                          {"Expression", tag.Expression},
                                          {"Filter", tag.Filter},
                                          {"Unique", tag.Unique}};
      TY_ASSIGN_OR_RETURN(bool matches, module.MATCHESTAG(tag.Tag, description));
      if (!matches) out.push_back(table.file + "." + tag.Tag);
    }
    TY_TRY(session.CloseArea());
  }
  return out;
}

}  // namespace tessaly::engine::enginetest
