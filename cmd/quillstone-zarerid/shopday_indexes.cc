#include "cmd/quillstone-zarerid/shopday_indexes.h"

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "cmd/quillstone-zarerid/kill_testing.h"
#include "tessaly/base/quote.h"
#include "xbase/cdx/bag.h"
#include "xbase/names.h"
#include "xbase/order.h"

namespace quillstone::zarerid::shopday {

struct IndexCheck::Context {
  testing::KeyContext keys;
};

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::string specsOf(xbase::WorkArea& area) {
  std::string out;
  for (int n = 1; n <= area.OrdCount(); ++n) {
    const xbase::Order& order = *area.OrderAt(n);
    out += fmt::format("{}\x1f{}\x1f{}\x1f{}{}{}\x1e", order.name(), order.key(),
                       order.for_condition(), order.unique(), order.descending(),
                       order.key_length());
  }
  return out;
}

// Where the entries a tag holds first differ from those its records'
// keys make, in the words of a full check; none when they agree.
std::optional<std::string> differenceOf(const std::string& tag, bool unique,
                                        const std::set<std::pair<std::string, std::uint32_t>>& keys,
                                        const std::string& held_keys,
                                        const std::vector<std::uint32_t>& held_recnos,
                                        std::size_t length) {
  const auto heldKey = [&](std::size_t i) {
    return std::string_view(held_keys).substr(i * length, length);
  };
  // A unique tag holds the lowest record of each key.
  const auto next = [&](auto at) {
    const std::string& key = at->first;
    ++at;
    while (unique && at != keys.end() && at->first == key) ++at;
    return at;
  };
  auto expected = keys.begin();
  std::size_t at = 0;
  while (at < held_recnos.size() && expected != keys.end() &&
         held_recnos[at] == expected->second && heldKey(at) == expected->first) {
    ++at;
    expected = next(expected);
  }
  if (at == held_recnos.size() && expected == keys.end()) return std::nullopt;
  std::size_t count = at;
  for (auto rest = expected; rest != keys.end(); rest = next(rest)) ++count;
  std::string line = fmt::format("{}: {} entries, {} expected", tag, held_recnos.size(), count);
  if (at < held_recnos.size() && expected != keys.end()) {
    line += fmt::format("; entry {} is record {} key {}, expected record {} key {}", at + 1,
                        held_recnos[at], tessaly::Quote(heldKey(at)), expected->second,
                        tessaly::Quote(expected->first));
  }
  return line;
}

}  // namespace

IndexCheck::IndexCheck(std::string dir, std::size_t every)
    : dir_(std::move(dir)),
      every_(std::max<std::size_t>(every, 1)),
      context_(std::make_unique<Context>(Context{testing::keyContextOf(dir_)})) {}

IndexCheck::~IndexCheck() = default;

std::vector<std::string> IndexCheck::Step(const Workspace& before, const Workspace& after,
                                          bool full) {
  std::vector<std::string> out;
  for (const auto& [file, digest] : after.contents) {
    if (!file.ends_with(".CDX")) continue;
    const std::string table = file.substr(0, file.size() - 4);
    const auto dbf = after.contents.find(table + ".DBF");
    if (dbf == after.contents.end()) continue;
    const std::string files = dbf->second + "/" + digest;
    const auto was = [&](const std::string& name) {
      const auto found = before.contents.find(name);
      return found == before.contents.end() ? std::string() : found->second;
    };
    const bool changed = was(file) != digest || was(dbf->first) != dbf->second;
    const auto watched = tables_.find(table);
    const bool stale = watched != tables_.end() && watched->second.files != files;
    if (!changed && !(full && stale)) continue;
    const bool in_full = full || watched == tables_.end() || watched->second.steps + 1 >= every_;
    for (std::string& line : check(table, before, after, in_full)) out.push_back(std::move(line));
  }
  return out;
}

std::vector<std::string> IndexCheck::check(const std::string& table, const Workspace& before,
                                           const Workspace& after, bool full) {
  const std::map<std::string, testing::tableFiles> all = testing::tablesOf(dir_);
  const auto files = all.find(table);
  if (files == all.end() || files->second.cdx.empty()) return {};
  std::vector<std::string> out;
  const auto fail = [&](const std::string& message) {
    // Known again from the first, the next time the table changes.
    tables_.erase(table);
    out.push_back(table + ": " + message);
    return out;
  };
  xbase::Session session(xbase::Env::Default(), context_->keys.functions);
  if (tessaly::Status used = testing::useIndexed(session, context_->keys, table, files->second);
      !used) {
    return fail(used.error().message());
  }
  xbase::WorkArea& area = *session.Current();
  std::vector<xbase::Order*> orders;
  for (int n = 1; n <= area.OrdCount(); ++n) orders.push_back(area.OrderAt(n));

  // The tags as the file holds them, read from the same bytes throughout.
  xbase::cdx::BagOptions options;
  options.key_type = [&](const xbase::cdx::TagSpec& spec) -> tessaly::Result<xbase::cdx::KeyType> {
    for (const xbase::Order* order : orders) {
      if (xbase::EqualIgnoringCase(order->name(), spec.name)) return order->key_type();
    }
    return xbase::cdx::KeyType::kCharacter;
  };
  auto bag = xbase::cdx::Bag::Open(std::make_unique<xbase::cdx::MemFile>(readFile(files->second.cdx)),
                            std::move(options));
  if (!bag) return fail(bag.error().message());
  if ((*bag)->tag_count() != orders.size()) {
    return fail(fmt::format("{} tags read, {} attached", (*bag)->tag_count(), orders.size()));
  }

  Watched& watched = tables_[table];
  const std::string specs = specsOf(area);
  const std::uint32_t count = area.table().record_count();
  const Table& rows = after.table(table);
  if (watched.specs != specs || watched.tags.empty() || count < watched.tags.front().of.size()) {
    full = true;
  }
  if (full) {
    watched = Watched{.specs = specs, .tags = {}, .steps = 0, .files = {}};
    for (const xbase::Order* order : orders) watched.tags.push_back({order->name(), order->unique(), {}, {}});
  }

  // The records whose keys are computed again: every one in a full
  // check, else those the step wrote or added.
  const Table& was = before.table(table);
  const bool same_rows = !full && before.tables.contains(table) && after.tables.contains(table) &&
                         before.tables.at(table) == after.tables.at(table);
  for (std::uint32_t recno = 1; recno <= count && !same_rows; ++recno) {
    const Row* row = rows.at(recno);
    if (row == nullptr) break;
    if (!full && recno <= watched.tags.front().of.size()) {
      const Row* old = was.at(recno);
      if (old != nullptr && old->raw == row->raw) continue;
    }
    for (std::size_t t = 0; t < orders.size(); ++t) {
      auto key = orders[t]->KeyOf(row->raw, recno, &session.variables());
      if (!key) return fail(key.error().message());
      Keys& keys = watched.tags[t];
      if (keys.of.size() < recno) keys.of.resize(recno);
      std::optional<std::string>& held = keys.of[recno - 1];
      if (held == *key) continue;
      if (held) keys.entries.erase({*held, recno});
      if (*key) keys.entries.insert({**key, recno});
      held = std::move(*key);
    }
  }

  for (std::size_t t = 0; t < orders.size(); ++t) {
    xbase::cdx::Tag* tag = (*bag)->FindTag(orders[t]->name());
    if (tag == nullptr) return fail("no tag " + orders[t]->name() + " in its file");
    if (full) {
      if (tessaly::Status tree = tag->Check(); !tree) {
        out.push_back(table + "." + tree.error().message());
        continue;
      }
    }
    std::string keys;
    std::vector<std::uint32_t> recnos;
    if (tessaly::Status read = tag->Entries(keys, recnos); !read) {
      out.push_back(table + "." + read.error().message());
      continue;
    }
    if (auto line = differenceOf(orders[t]->name(), orders[t]->unique(), watched.tags[t].entries,
                                 keys, recnos, orders[t]->key_length())) {
      out.push_back(table + "." + *line);
    }
  }
  (void)session.CloseArea();
  if (full) {
    watched.files = after.contents.at(table + ".DBF") + "/" + after.contents.at(table + ".CDX");
  } else {
    ++watched.steps;
  }
  return out;
}

}  // namespace quillstone::zarerid::shopday
