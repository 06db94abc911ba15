/*
 * Opens the tables a request names, recomposes the linked chains of order lines and technician
 * lines, rebuilds the tables' index tags and recounts the calendar from today on. Deletion marks
 * carry the state of a chain pass: release deletes the live lines, composing an order recalls the
 * lines it uses, and reset takes the lines still deleted out of their old links and recalls them,
 * leaving those in keptRecords alone. The chains come first, on temporary orders, then the tags,
 * then the schedule, which needs the rebuilt tags. Errors travel up as Status or Result, and the
 * opened tables are closed on either outcome.
 */
#include "quillstone/legacy/maintenance.h"

#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "tessaly/base/json.h"
#include "xbase/env.h"
#include "xbase/errors.h"
#include "xbase/functions.h"
#include "xbase/order.h"
#include "xbase/session.h"
#include "xbase/work_area.h"

namespace quillstone::legacy {
namespace {

using tessaly::Error;
using tessaly::Result;
using tessaly::Status;
using xbase::Value;
using xbase::WorkArea;

// The marker values the chains carry.
constexpr std::string_view kSystemGroup = "* SYSTEM OFFSETS *";
// A system line and an offset line share kSystemGroup in GROUP, so I_NAME tells them apart. In
// TE_LINES this text stands in TECH of a line made for an order without any.
constexpr std::string_view kSystemLine = "* SYSTEM LINE *";
constexpr std::string_view kSystemOffset = "* SYSTEM OFFSET *";
// The SCHEDULER value of the record that sums up a day over its schedulers.
constexpr std::string_view kGlobal = "global!";

Error failure(std::string text) { return Error::New(std::move(text)); }

// The local date of `clock`'s instant.
xbase::Date localDate(const tessaly::Clock& clock) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(clock.Now().time_since_epoch());
  time_t now = static_cast<time_t>(seconds.count());
  struct tm local {};
  ::localtime_r(&now, &local);
  // tm_year counts from 1900 and tm_mon from 0, hence the two corrections.
  return xbase::DateFromCivil(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
}

// Fields by name, as the runtime's FIELDGET and FIELDPUT by FIELDPOS see
// them: a field the table does not have is the runtime's error.
Result<int> fieldPos(const WorkArea& area, std::string_view name) {
  // Positions start at 1, so 0 means that the table has no such field.
  int pos = area.FieldPos(name);
  if (pos == 0) {
    return std::unexpected(xbase::NewRuntimeError("Variable does not exist", std::string(name)));
  }
  return pos;
}
// The field `name` of the current record, of the type `type`.
Result<Value> typed(const WorkArea& area, std::string_view name, Value::Type type) {
  TY_ASSIGN_OR_RETURN(int pos, fieldPos(area, name));
  TY_ASSIGN_OR_RETURN(Value v, area.FieldGet(pos));
  // Checking the type here lets the accessors below read the value directly, without a test of
  // their own.
  if (v.type() != type) {
    return std::unexpected(xbase::NewRuntimeError("Argument error", std::string(name)));
  }
  return v;
}
// The bytes come back untrimmed. Comparisons with a marker trim them first, while search keys are
// joined from them as they are.
Result<std::string> text(const WorkArea& area, std::string_view name) {
  TY_ASSIGN_OR_RETURN(Value v, typed(area, name, Value::Type::kCharacter));
  return v.bytes();
}
Result<double> number(const WorkArea& area, std::string_view name) {
  TY_ASSIGN_OR_RETURN(Value v, typed(area, name, Value::Type::kNumeric));
  return v.numeric();
}
Result<bool> flag(const WorkArea& area, std::string_view name) {
  TY_ASSIGN_OR_RETURN(Value v, typed(area, name, Value::Type::kLogical));
  return v.logical();
}
Result<xbase::Date> date(const WorkArea& area, std::string_view name) {
  TY_ASSIGN_OR_RETURN(Value v, typed(area, name, Value::Type::kDate));
  return v.date();
}
// Writes to the record the area stands on, so callers must position or append first.
Status put(WorkArea& area, std::string_view name, const Value& value) {
  TY_ASSIGN_OR_RETURN(int pos, fieldPos(area, name));
  return area.FieldPut(pos, value);
}
Status putText(WorkArea& area, std::string_view name, std::string_view value) {
  return put(area, name, Value::Character(std::string(value)));
}
Status putNumber(WorkArea& area, std::string_view name, double value) {
  return put(area, name, Value::Numeric(value));
}

bool blank(std::string_view text) { return xbase::TrimRight(text).empty(); }

// `text` padded with blanks, or cut, to `width` bytes.
std::string padded(std::string_view text, std::size_t width) {
  std::string out(text.substr(0, std::min(text.size(), width)));
  out.resize(width, ' ');
  return out;
}

// The records of a table that keep their deletion mark and their fields
// through the run, in no chain: those deleted when it began, technician
// lines of no order (a contract's), and earlier offset lines that no chain
// needs any more.
class keptRecords {
 public:
  void Set(std::uint32_t recno) {
    // Record numbers start at 1, so element 0 stays unused; recno + 1 elements are needed to reach
    // `recno`.
    if (recno >= marks_.size()) marks_.resize(recno + 1, false);
    marks_[recno] = true;
  }
  // A number beyond the marks is not kept, which covers lines appended after release unless one is
  // set explicitly.
  bool Has(std::uint32_t recno) const { return recno < marks_.size() && marks_[recno]; }

 private:
  std::vector<bool> marks_;
};

// The tables opened for the run, each closed on every way out; Close gives
// the first error.
class openedTables {
 public:
  explicit openedTables(xbase::Session& session) : session_(session) {}
  // Serves the early exits; after an explicit Close the list is empty and this does nothing. An
  // error here has nowhere to go.
  ~openedTables() { (void)Close(); }
  openedTables(const openedTables&) = delete;
  openedTables& operator=(const openedTables&) = delete;

  void Add(std::string alias) { aliases_.push_back(std::move(alias)); }

  Status Close() {
    Status first;
    for (const std::string& alias : aliases_) {
      // A table that cannot be selected or closed does not stop the loop, so the tables after it
      // are still closed.
      Status closed = session_.SelectArea(alias);
      if (closed) closed = session_.CloseArea();
      if (!closed && first) first = std::move(closed);
    }
    // Emptied so that a second Close, such as the destructor's, does not close the areas again.
    aliases_.clear();
    return first;
  }

 private:
  xbase::Session& session_;
  std::vector<std::string> aliases_;
};

// One run of the routine.
class run {
 public:
  // Keeps references to the request and the callback, so both must outlive the run.
  run(tessaly::store::zarerid::Module& module, const nlohmann::json& request, xbase::Date today,
      const std::function<void(const std::string&)>& written)
      : module_(module),
        session_(module.session()),
        request_(request),
        today_(today),
        written_(written) {}

  Status Maintain();

 private:
  // Request members.
  const nlohmann::json& member(std::string_view name) const;
  bool option(std::string_view name) const;
  Result<std::int64_t> maximum() const;

  Result<WorkArea*> area(std::string_view alias);
  Result<WorkArea*> select(std::string_view alias);

  Status openTables(openedTables& opened);
  Status rebuildTags(const std::string& name);
  Status rebuildTag(WorkArea& area, const std::string& name, const nlohmann::json& tag,
                    const std::string& bag);

  // The routine's helpers, by their runtime names.
  Status services(std::int64_t maximum);
  Status serviceChain(WorkArea& orders, WorkArea& lines, WorkArea& catalog, keptRecords& kept,
                      std::int64_t maximum);
  Result<std::uint32_t> systemLine(WorkArea& orders, WorkArea& lines, double price);
  Status technicians();
  Status technicianChain(WorkArea& orders, WorkArea& lines, const keptRecords& kept);
  Result<std::uint32_t> technicianHead(WorkArea& orders, WorkArea& lines, const keptRecords& kept,
                                       const std::string& work_order);
  Status schedule();
  Status count(double change, std::string_view scheduler, xbase::Date day, int slot,
               std::string_view type, std::string_view symbol);
  Status index(WorkArea& area, const std::string& tag, const std::string& expression);
  Result<keptRecords> release(WorkArea& area, const std::set<std::string>* owners = nullptr);
  Status reset(WorkArea& area, const keptRecords& kept);
  Status append(WorkArea& area);
  Result<double> net(const WorkArea& orders);

  // Progress.
  void start(std::string phase, double total);
  void step(std::optional<double> position = std::nullopt);
  void writeProgress() const;

  tessaly::store::zarerid::Module& module_;
  xbase::Session& session_;
  const nlohmann::json& request_;
  // Read once at the start, so a run that passes midnight still works with one date.
  xbase::Date today_;
  const std::function<void(const std::string&)>& written_;
  // The request's directory with a slash appended, ready to be followed by a file name.
  std::string dir_;
  // Path of the progress file; empty when the request names none, and then no progress is
  // reported.
  std::string progress_;
  std::string phase_;
  double at_ = 0;
  double total_ = 0;
};

const nlohmann::json& run::member(std::string_view name) const {
  // One shared null value, so a missing member can be returned by reference; the callers' type
  // tests then treat it as not given.
  static const nlohmann::json none;
  auto found = request_.find(name);
  return found == request_.end() ? none : *found;
}

bool run::option(std::string_view name) const {
  const nlohmann::json& options = member("options");
  if (!options.is_object()) return false;
  auto found = options.find(name);
  // Only a boolean true switches an option on; 1 or a text such as "true" counts as off.
  return found != options.end() && found->is_boolean() && found->get<bool>();
}

// The most lines a service chain takes from an order, with 0 for no limit. An absent or null
// member is 0, another type is an error, and a fraction is cut off, so 2.9 gives 2.
Result<std::int64_t> run::maximum() const {
  const nlohmann::json& options = member("options");
  if (!options.is_object()) return 0;
  auto found = options.find("maximum");
  if (found == options.end() || found->is_null()) return 0;
  if (!found->is_number()) {
    return std::unexpected(xbase::NewRuntimeError("Argument error", "maximum"));
  }
  return static_cast<std::int64_t>(found->get<double>());
}

// Finds the area without making it the selected one; select does both.
Result<WorkArea*> run::area(std::string_view alias) {
  WorkArea* found = session_.Area(alias);
  if (found == nullptr) {
    return std::unexpected(xbase::NewRuntimeError("Alias does not exist", std::string(alias)));
  }
  return found;
}

Result<WorkArea*> run::select(std::string_view alias) {
  TY_ASSIGN_OR_RETURN(WorkArea * found, area(alias));
  TY_TRY(session_.SelectArea(alias));
  return found;
}

Status run::Maintain() {
  const nlohmann::json& progress = member("progress");
  if (progress.is_string()) progress_ = progress.get<std::string>();
  const nlohmann::json& dir = member("dir");
  // The request is checked before a table is opened, so a malformed one fails with nothing to
  // close.
  if (!dir.is_string()) return std::unexpected(xbase::NewRuntimeError("Argument error", "dir"));
  dir_ = dir.get<std::string>() + "/";
  if (!member("files").is_array()) {
    return std::unexpected(xbase::NewRuntimeError("Argument error", "files"));
  }

  openedTables opened(session_);
  // The steps run inside a lambda so that an error returned by TY_TRY ends the steps but not the
  // function, and the close below still happens.
  Status done = [&]() -> Status {
    TY_TRY(openTables(opened));
    if (option("service")) {
      TY_ASSIGN_OR_RETURN(std::int64_t most, maximum());
      TY_TRY(services(most));
    }
    if (option("tech")) TY_TRY(technicians());
    // openTables has already checked that each entry is a string, so get cannot throw here. The
    // tags are rebuilt after the chains have changed the records and before schedule sets focus on
    // them.
    for (const nlohmann::json& file : member("files")) TY_TRY(rebuildTags(file.get<std::string>()));
    if (option("schedule")) TY_TRY(schedule());
    return {};
  }();
  // Closed before the outcome is looked at. If both the steps and the close failed, the steps'
  // error is the one returned.
  Status closed = opened.Close();
  TY_TRY(done);
  return closed;
}

Status run::openTables(openedTables& opened) {
  for (const nlohmann::json& file : member("files")) {
    if (!file.is_string()) {
      return std::unexpected(xbase::NewRuntimeError("Argument error", "files"));
    }
    const std::string name = file.get<std::string>();
    // An alias already in use is refused instead of reused, since Close would otherwise shut an
    // area that this run did not open. A name listed twice fails here too.
    if (session_.Select(name) != 0) return std::unexpected(failure("Busy work area " + name));
    // Opened exclusive and writable, because the run deletes, recalls and rewrites records and
    // replaces index files.
    Status used =
        session_.UseArea(dir_ + name + ".DBF", name, {.shared = false, .read_only = false});
    if (!used || !session_.Used()) return std::unexpected(failure("Cannot open " + name));
    // Registered after the open has succeeded, so Close deals with no table that failed to open.
    opened.Add(name);
  }
  return {};
}

// Replaces the table's CDX file by one holding the tags the request lists for it. Without a list
// the existing file is reindexed as it is, and without a file either there is nothing to do.
Status run::rebuildTags(const std::string& name) {
  TY_ASSIGN_OR_RETURN(WorkArea * found, select(name));
  WorkArea& table = *found;
  // Pending records are written and the index files let go before the file is removed or
  // reindexed.
  TY_TRY(table.Flush());
  TY_TRY(table.OrdListClear());
  const std::string bag = dir_ + name + ".CDX";
  // The file on disk may be spelled in another case, so the path found is the one to reindex or
  // remove, while a new file gets the spelling in `bag`.
  Result<std::string> existing = xbase::FindFileIgnoringCase(xbase::Env::Default(), bag);
  const nlohmann::json& lists = member("tags");
  static const nlohmann::json kNone = nlohmann::json::array();
  const nlohmann::json* tags = &kNone;
  if (lists.is_object()) {
    if (auto listed = lists.find(name); listed != lists.end() && listed->is_array()) {
      tags = &*listed;
    }
  }
  if (tags->empty()) {
    if (!existing) return {};
    TY_TRY(table.OrdListAdd(*existing));
    return table.Reindex();
  }
  if (existing) {
    std::error_code failed;
    // remove returns false without an error code when the file was not there, so both outcomes
    // have to be tested. Removing the file also drops tags that the request does not list.
    if (!std::filesystem::remove(*existing, failed) || failed) {
      return std::unexpected(failure("Cannot replace staged " + name + ".CDX"));
    }
  }
  for (const nlohmann::json& tag : *tags) TY_TRY(rebuildTag(table, name, tag, bag));
  return {};
}

Status run::rebuildTag(WorkArea& table, const std::string& name, const nlohmann::json& tag,
                       const std::string& bag) {
  if (!tag.is_object()) return std::unexpected(xbase::NewRuntimeError("Argument error", "tags"));
  // Absent members fall back to an empty name, no filter and not unique.
  const std::string tag_name = tag.value("Tag", "");
  const std::string filter = tag.value("Filter", "");
  const bool unique = tag.value("Unique", false);
  TY_ASSIGN_OR_RETURN(std::uint32_t records, table.LastRec());
  start("Indexing " + name + " / " + tag_name, records);
  // The build starts from record order, not from a tag created just before.
  table.OrdSetFocus(0);
  TY_TRY(table.OrdCreate({.bag = bag,
                          .tag = tag_name,
                          .key = tag.value("Expression", ""),
                          .for_condition = filter,
                          .unique = unique}));
  // The build reports once, at its end.
  step(records);
  // The new tag is compared with its definition. The call names no table; rebuildTags has selected
  // the right one beforehand.
  TY_ASSIGN_OR_RETURN(bool matches, module_.MATCHESTAG(tag_name, tag));
  if (!matches) return std::unexpected(failure("Could not rebuild " + name + " / " + tag_name));
  // Without a filter or uniqueness each record has one key, deleted records included, since
  // LastRec counts them too. Other tags may rightly hold fewer keys, so the count proves nothing
  // for them.
  if (filter.empty() && !unique) {
    xbase::Order* order = table.OrderAt(table.OrdNumber(tag_name));
    TY_ASSIGN_OR_RETURN(std::uint64_t keys, order->KeyCount());
    if (keys != records) {
      return std::unexpected(failure("Incomplete index " + name + " / " + tag_name));
    }
  }
  return {};
}

// Service chains.

Status run::services(std::int64_t maximum) {
  TY_ASSIGN_OR_RETURN(WorkArea * catalog, select("CATALOG"));
  TY_TRY(index(*catalog, "ITEMNAME", "ITEM_NAME"));
  TY_ASSIGN_OR_RETURN(WorkArea * lines, select("OR_LINES"));
  TY_TRY(index(*lines, "LINE_OF", "LINE_OF+DTOS(I_DATE)+LINETYPE"));
  // From here on the lines that were live carry a deletion mark, so the seeks in serviceChain have
  // to stop on deleted records to find them.
  TY_ASSIGN_OR_RETURN(keptRecords kept, release(*lines));
  TY_ASSIGN_OR_RETURN(WorkArea * orders, select("ORDERS"));
  TY_ASSIGN_OR_RETURN(std::uint32_t records, orders->LastRec());
  start("Composing service chains", records);
  for (std::uint32_t n = 1; n <= records; ++n) {
    // Counted before the order is examined, so skipped orders move the progress as well and it
    // ends at the total.
    step();
    TY_TRY(orders->GoTo(n));
    // The lines of a deleted order, or of one with a blank number, stay deleted until reset
    // recalls them with a link of 0.
    if (orders->Deleted()) continue;
    TY_ASSIGN_OR_RETURN(std::string work_order, text(*orders, "WORK_ORDER"));
    if (blank(work_order)) continue;
    TY_TRY(serviceChain(*orders, *lines, *catalog, kept, maximum));
  }
  TY_TRY(catalog->OrdListClear());
  TY_TRY(session_.SelectArea("OR_LINES"));
  return reset(*lines, kept);
}

// Appends a line for the current order under the system group and leaves `lines` standing on it,
// which callers use to write I_NAME. The fields of the LINE_OF key are filled so that a later run
// finds the line again.
Result<std::uint32_t> run::systemLine(WorkArea& orders, WorkArea& lines, double price) {
  TY_ASSIGN_OR_RETURN(std::string work_order, text(orders, "WORK_ORDER"));
  TY_ASSIGN_OR_RETURN(xbase::Date work_date, date(orders, "WORK_DATE"));
  TY_ASSIGN_OR_RETURN(bool voided, flag(orders, "VOIDED"));
  TY_TRY(append(lines));
  // A link to itself marks the end of a chain, so the line is a complete chain until others are
  // joined to it.
  TY_TRY(putNumber(lines, "CHAIN_LINK", lines.RecNo()));
  TY_TRY(putText(lines, "LINE_OF", work_order));
  TY_TRY(putText(lines, "GROUP", kSystemGroup));
  TY_TRY(put(lines, "I_DATE", Value::OfDate(work_date)));
  TY_TRY(putNumber(lines, "PRICE", price));
  // A voided order is searched with a V at the end of its key, so its line must carry that V to be
  // found.
  if (voided) TY_TRY(putText(lines, "LINETYPE", "V"));
  return lines.RecNo();
}

// Composes the service chain of the current order: its live lines in key
// order, a system line when it has none, and an offset line for what its
// lines fall short of its net amount. The offset line of an earlier run is
// reused, so that runs do not pile them up; one not needed stays deleted.
Status run::serviceChain(WorkArea& orders, WorkArea& lines, WorkArea& catalog, keptRecords& kept,
                         std::int64_t maximum) {
  TY_ASSIGN_OR_RETURN(std::string work_order, text(orders, "WORK_ORDER"));
  TY_ASSIGN_OR_RETURN(xbase::Date work_date, date(orders, "WORK_DATE"));
  TY_ASSIGN_OR_RETURN(bool voided, flag(orders, "VOIDED"));
  // Built like the LINE_OF tag: order number, date as 20240311, then the line type. A voided order
  // matches lines of type V alone; for others the key stops at the date and lines of any type
  // match. WORK_ORDER must be as wide as LINE_OF for the parts to line up.
  const std::string key = work_order + xbase::DateToText(work_date) + (voided ? "V" : "");

  // The order's lines that were live before the run, in key order, and its
  // earlier offset lines.
  std::vector<std::uint32_t> found;
  std::vector<std::uint32_t> offsets;
  lines.OrdSetFocus("LINE_OF");
  TY_ASSIGN_OR_RETURN(bool any, lines.Seek(Value::Character(key)));
  while (any && !lines.Eof()) {
    Value stored = lines.IndexKey();
    // The first key that no longer starts with the searched one ends the order's block.
    if (!stored.IsCharacter() || !stored.bytes().starts_with(key)) break;
    if (!kept.Has(lines.RecNo())) {
      // Both marker texts are needed: the group alone would also take the system line, which
      // belongs in `found`.
      TY_ASSIGN_OR_RETURN(std::string group, text(lines, "GROUP"));
      TY_ASSIGN_OR_RETURN(std::string name, text(lines, "I_NAME"));
      bool offset =
          xbase::TrimRight(group) == kSystemGroup && xbase::TrimRight(name) == kSystemOffset;
      (offset ? offsets : found).push_back(lines.RecNo());
    }
    TY_TRY(lines.Skip(1));
  }
  // The steps below go by record number, so they work in record order and not under the tag.
  lines.OrdSetFocus(0);

  TY_ASSIGN_OR_RETURN(double net_amount, net(orders));
  if (found.empty()) {
    // The made line carries the whole net amount, so the offset computed below comes to 0 for it.
    TY_ASSIGN_OR_RETURN(std::uint32_t made, systemLine(orders, lines, net_amount));
    TY_TRY(putText(lines, "I_NAME", kSystemLine));
    TY_ASSIGN_OR_RETURN(double tax, number(orders, "TAX_TOTAL"));
    TY_ASSIGN_OR_RETURN(double other, number(orders, "OTHER_TAX"));
    // 3 for both taxes, 1 for TAX_TOTAL alone, 2 for OTHER_TAX alone, 0 for neither.
    TY_TRY(putText(lines, "I_TAX",
                   tax != 0 && other != 0 ? "3"
                   : tax != 0             ? "1"
                   : other != 0           ? "2"
                                          : "0"));
    found.push_back(made);
  }

  const std::uint32_t head = found.front();
  double total = 0;
  std::int64_t counted = 0;
  std::vector<std::uint32_t> chain;
  TY_TRY(lines.GoTo(head));
  TY_ASSIGN_OR_RETURN(std::string head_group, text(lines, "GROUP"));
  // A system line counts toward the total only as the head. One further down is skipped in the
  // loop and stays out of the chain; reset later recalls it with a link of 0.
  if (xbase::TrimRight(head_group) == kSystemGroup) {
    TY_ASSIGN_OR_RETURN(total, number(lines, "PRICE"));
    counted = 1;
    TY_TRY(lines.Recall());
    chain.push_back(head);
  }
  TY_ASSIGN_OR_RETURN(std::string company, text(orders, "COMPANY_ID"));
  for (std::uint32_t line : found) {
    // The head always gets in, because a limit in force is at least 1 and the head comes first, so
    // ORDER_LINK points into the chain. With net 100, lines of 40, 35 and 25 and a limit of 2, the
    // third line is dropped, the offset is 25 and ORDERLINES is 3.
    if (maximum > 0 && counted >= maximum) break;
    TY_TRY(lines.GoTo(line));
    TY_ASSIGN_OR_RETURN(std::string group, text(lines, "GROUP"));
    if (xbase::TrimRight(group) == kSystemGroup) continue;
    // Recalling is what marks the line as used; reset passes over lines that are no longer
    // deleted.
    TY_TRY(lines.Recall());
    TY_ASSIGN_OR_RETURN(double price, number(lines, "PRICE"));
    total += price;
    ++counted;
    TY_TRY(putText(lines, "C_ID", company));
    TY_ASSIGN_OR_RETURN(std::string item, text(lines, "I_NAME"));
    TY_ASSIGN_OR_RETURN(bool listed, catalog.Seek(Value::Character(item)));
    // An item the catalog does not list keeps the group, commission and stock flag stored in the
    // line.
    if (listed) {
      TY_ASSIGN_OR_RETURN(std::string item_group, text(catalog, "ITEM_GROUP"));
      TY_ASSIGN_OR_RETURN(double commission, number(catalog, "COMMISSION"));
      TY_ASSIGN_OR_RETURN(double optimum, number(catalog, "OPTIMUM"));
      TY_TRY(putText(lines, "GROUP", item_group));
      TY_TRY(putNumber(lines, "PAY_COMM", commission));
      TY_TRY(put(lines, "STOCK", Value::Logical(optimum != 0)));
    }
    chain.push_back(line);
  }

  TY_ASSIGN_OR_RETURN(std::string cancel, text(orders, "CANCEL_RES"));
  // Rounding to cents keeps a tiny binary remainder, as 0.3 - (0.1 + 0.2) leaves, from producing
  // an offset line. An order with a cancel reason gets no offset.
  const double offset = blank(cancel) ? xbase::Round(net_amount - total, 2) : 0;
  if (offset != 0) {
    std::uint32_t line = 0;
    if (offsets.empty()) {
      TY_ASSIGN_OR_RETURN(line, systemLine(orders, lines, offset));
      TY_TRY(putText(lines, "I_NAME", kSystemOffset));
    } else {
      // The reused line was found by the order's key, so its number and date already fit; the
      // price is what has to be rewritten.
      line = offsets.front();
      offsets.erase(offsets.begin());
      TY_TRY(lines.GoTo(line));
      TY_TRY(lines.Recall());
      TY_TRY(putNumber(lines, "PRICE", offset));
    }
    ++counted;
    chain.push_back(line);
  }
  // These were deleted by release. Marking them kept stops reset from recalling them.
  for (std::uint32_t unused : offsets) kept.Set(unused);

  for (std::size_t i = 0; i < chain.size(); ++i) {
    TY_TRY(lines.GoTo(chain[i]));
    // Records 12, 15 and 40 become 12 to 15, 15 to 40 and 40 to itself; the self-link ends the
    // chain.
    TY_TRY(putNumber(lines, "CHAIN_LINK", i + 1 < chain.size() ? chain[i + 1] : chain[i]));
  }
  TY_TRY(putNumber(orders, "ORDER_LINK", head));
  return putNumber(orders, "ORDERLINES", static_cast<double>(counted));
}

Result<double> run::net(const WorkArea& orders) {
  TY_ASSIGN_OR_RETURN(bool voided, flag(orders, "VOIDED"));
  TY_ASSIGN_OR_RETURN(bool posted, flag(orders, "POSTED"));
  // A voided or posted order is measured by WORK_TOTAL, another by BASE_PRICE. Both taxes are then
  // taken off: 108.25 with taxes 6.25 and 2 gives 100.
  TY_ASSIGN_OR_RETURN(double amount,
                      number(orders, voided || posted ? "WORK_TOTAL" : "BASE_PRICE"));
  TY_ASSIGN_OR_RETURN(double tax, number(orders, "TAX_TOTAL"));
  TY_ASSIGN_OR_RETURN(double other, number(orders, "OTHER_TAX"));
  return amount - tax - other;
}

// Technician chains.

Status run::technicians() {
  TY_ASSIGN_OR_RETURN(WorkArea * lines, select("TE_LINES"));
  TY_TRY(index(*lines, "TECH_OF", "TECH_OF"));
  TY_TRY(index(*lines, "CHAIN", "CHAIN_LINK"));
  TY_ASSIGN_OR_RETURN(WorkArea * orders, area("ORDERS"));
  TY_ASSIGN_OR_RETURN(std::uint32_t records, orders->LastRec());
  std::set<std::string> owners;
  for (std::uint32_t n = 1; n <= records; ++n) {
    // Deleted orders are read as well, so their lines are released and later unlinked, not taken
    // for the lines of contracts.
    TY_TRY(orders->GoTo(n));
    TY_ASSIGN_OR_RETURN(std::string work_order, text(*orders, "WORK_ORDER"));
    owners.insert(std::move(work_order));
  }
  TY_ASSIGN_OR_RETURN(keptRecords kept, release(*lines, &owners));
  TY_TRY(session_.SelectArea("ORDERS"));
  start("Composing technician chains", records);
  for (std::uint32_t n = 1; n <= records; ++n) {
    step();
    TY_TRY(orders->GoTo(n));
    if (orders->Deleted()) continue;
    TY_ASSIGN_OR_RETURN(double link, number(*orders, "TECH_LINK"));
    // An order without a link gets no chain; its lines end up live with a link of 0.
    if (link == 0) continue;
    TY_TRY(technicianChain(*orders, *lines, kept));
  }
  TY_TRY(session_.SelectArea("TE_LINES"));
  return reset(*lines, kept);
}

// The first line of the current order's technician chain: the line its
// TECH_LINK names when that line is the order's, else the line reached
// from the order's last line by the lines that link to it, else a system
// line made for it.
Result<std::uint32_t> run::technicianHead(WorkArea& orders, WorkArea& lines,
                                          const keptRecords& kept, const std::string& work_order) {
  auto belongs = [&](std::uint32_t recno) -> Result<bool> {
    TY_ASSIGN_OR_RETURN(std::uint32_t records, lines.LastRec());
    // The range is tested first, so a stale link beyond the table, or 0, is answered without
    // moving to a record that does not exist. Otherwise `lines` is left on the record tested.
    if (recno < 1 || recno > records || kept.Has(recno)) return false;
    TY_TRY(lines.GoTo(recno));
    TY_ASSIGN_OR_RETURN(std::string owner, text(lines, "TECH_OF"));
    return owner == work_order;
  };
  TY_ASSIGN_OR_RETURN(double link, number(orders, "TECH_LINK"));
  lines.OrdSetFocus(0);
  TY_ASSIGN_OR_RETURN(bool linked, belongs(static_cast<std::uint32_t>(link)));
  if (linked) return static_cast<std::uint32_t>(link);

  // The order's lines by TECH_OF, and the first that ends a chain on the
  // order's date.
  std::vector<std::uint32_t> owned;
  std::uint32_t tail = 0;
  TY_ASSIGN_OR_RETURN(xbase::Date work_date, date(orders, "WORK_DATE"));
  lines.OrdSetFocus("TECH_OF");
  TY_ASSIGN_OR_RETURN(bool any, lines.Seek(Value::Character(work_order)));
  while (any && !lines.Eof()) {
    TY_ASSIGN_OR_RETURN(std::string owner, text(lines, "TECH_OF"));
    if (owner != work_order) break;
    const std::uint32_t recno = lines.RecNo();
    if (!kept.Has(recno)) {
      owned.push_back(recno);
      TY_ASSIGN_OR_RETURN(double next, number(lines, "CHAIN_LINK"));
      TY_ASSIGN_OR_RETURN(xbase::Date day, date(lines, "T_DATE"));
      // A line that links to itself ends a chain, and the date picks the chain of the order's
      // present day. The first such line in TECH_OF order wins.
      if (tail == 0 && next == recno && day == work_date) tail = recno;
    }
    TY_TRY(lines.Skip(1));
  }
  if (owned.empty()) {
    lines.OrdSetFocus(0);
    // The date, time and type stay unset here; technicianChain writes them when it walks from this
    // head.
    TY_TRY(append(lines));
    TY_TRY(putNumber(lines, "CHAIN_LINK", lines.RecNo()));
    TY_TRY(putText(lines, "TECH_OF", work_order));
    TY_TRY(putText(lines, "TECH", kSystemLine));
    return lines.RecNo();
  }
  if (tail == 0) {
    lines.OrdSetFocus(0);
    // With no chain end on the order's date there is nothing to walk back from, so the first line
    // in TECH_OF order becomes the head.
    return owned.front();
  }
  // Back from the tail, one line that links to the current one at a time.
  std::uint32_t current = tail;
  // With 7 linking to 9 and 9 to itself, the tail is 9; the search for links to 9 passes over 9
  // and finds 7. Nothing links to 7, so 7 is the head.
  for (int steps = 0;;) {
    lines.OrdSetFocus("CHAIN");
    TY_ASSIGN_OR_RETURN(bool linking, lines.Seek(Value::Numeric(current)));
    std::uint32_t previous = 0;
    while (linking && !lines.Eof()) {
      TY_ASSIGN_OR_RETURN(double next, number(lines, "CHAIN_LINK"));
      if (next != current) break;
      // The tail's own self-link must be passed over, or the walk would stay where it is. Kept
      // lines are in no chain.
      if (lines.RecNo() != current && !kept.Has(lines.RecNo())) {
        previous = lines.RecNo();
        break;
      }
      TY_TRY(lines.Skip(1));
    }
    lines.OrdSetFocus(0);
    if (previous == 0) break;
    TY_ASSIGN_OR_RETURN(bool owner, belongs(previous));
    // A line of another order that links here is not part of this chain, so the walk stops before
    // it.
    if (!owner) break;
    // Twenty steps back are allowed and the next one fails. The limit also ends the walk when the
    // links form a loop.
    if (++steps > 20) return std::unexpected(failure("Technician chain exceeds 20 reverse links"));
    current = previous;
  }
  return current;
}

Status run::technicianChain(WorkArea& orders, WorkArea& lines, const keptRecords& kept) {
  TY_ASSIGN_OR_RETURN(std::string work_order, text(orders, "WORK_ORDER"));
  TY_ASSIGN_OR_RETURN(std::uint32_t head, technicianHead(orders, lines, kept, work_order));
  TY_TRY(putNumber(orders, "TECH_LINK", head));
  TY_ASSIGN_OR_RETURN(xbase::Date work_date, date(orders, "WORK_DATE"));
  TY_ASSIGN_OR_RETURN(std::string work_time, text(orders, "WORK_TIME"));
  TY_ASSIGN_OR_RETURN(bool voided, flag(orders, "VOIDED"));
  // Read after technicianHead, which may have appended a line, so that the line lies within the
  // range.
  TY_ASSIGN_OR_RETURN(std::uint32_t records, lines.LastRec());
  std::set<std::uint32_t> reached;
  std::uint32_t line = head;
  for (;;) {
    // Meeting a line a second time means a loop. A self-link does not get this far, since it ends
    // the walk below.
    if (!reached.insert(line).second) return std::unexpected(failure("Cycle in technician chain"));
    TY_TRY(lines.GoTo(line));
    TY_TRY(lines.Recall());
    TY_TRY(put(lines, "T_DATE", Value::OfDate(work_date)));
    TY_TRY(putText(lines, "T_TIME", work_time));
    TY_TRY(putText(lines, "TE_TYPE", voided ? "V" : " "));
    TY_ASSIGN_OR_RETURN(double link, number(lines, "CHAIN_LINK"));
    const auto next = static_cast<std::uint32_t>(link);
    // The chain ends at a self-link, at 0, beyond the table, or before a line that stays outside
    // the run.
    if (next == line || next == 0 || next > records || kept.Has(next)) break;
    TY_TRY(lines.GoTo(next));
    TY_ASSIGN_OR_RETURN(std::string owner, text(lines, "TECH_OF"));
    if (owner != work_order) break;
    line = next;
  }
  // The check of the next line may have moved the area to another order's record, so it returns to
  // the last line of this chain. Linking that line to itself cuts off whatever it pointed to.
  TY_TRY(lines.GoTo(line));
  return putNumber(lines, "CHAIN_LINK", line);
}

// The calendar.

Status run::schedule() {
  // A change of 0 adds no job, but makes today's global record when it is missing.
  TY_TRY(count(0, kGlobal, today_, 1, "J", " "));
  TY_ASSIGN_OR_RETURN(WorkArea * calendar, select("SCHEDULE"));
  calendar->OrdSetFocus(0);
  TY_ASSIGN_OR_RETURN(std::uint32_t records, calendar->LastRec());
  start("Clearing schedule", records);
  for (std::uint32_t n = 1; n <= records; ++n) {
    step();
    TY_TRY(calendar->GoTo(n));
    if (calendar->Deleted()) continue;
    TY_ASSIGN_OR_RETURN(xbase::Date day, date(*calendar, "SCHD_DATE"));
    // Days before today keep their counts, and the orders counted below start at today as well.
    if (day.day < today_.day) continue;
    TY_ASSIGN_OR_RETURN(std::string scheduler, text(*calendar, "SCHEDULER"));
    // The digit is joined to the field name, giving TIME_GRP1 to TIME_GRP5 and the like.
    for (char s = '1'; s <= '5'; ++s) {
      for (std::string_view counter : {"TIME_GRP", "ESTIMATE", "REDO"}) {
        TY_TRY(putNumber(*calendar, std::string(counter) + s, 0));
      }
      if (xbase::TrimRight(scheduler) == kGlobal) {
        TY_TRY(putText(*calendar, std::string("SYMBOLS") + s, ""));
      }
    }
  }

  TY_ASSIGN_OR_RETURN(WorkArea * orders, select("ORDERS"));
  // This tag comes from the ORDERS index rebuilt earlier in the run. Its keys must begin with the
  // date for the search below to work.
  if (!orders->OrdSetFocus("OR_01_04")) {
    return std::unexpected(xbase::NewRuntimeError("Argument error", "ORDSETFOCUS"));
  }
  // Soft-seek today: the first key from today's date on.
  const std::string from = xbase::DateToText(today_);
  std::int64_t position = 1;
  TY_TRY(orders->GoTop());
  while (!orders->Eof()) {
    Value key = orders->IndexKey();
    // Keys ascend by date, so the first one not below today's starts the part to count. A key that
    // is not text stops the search too.
    if (!key.IsCharacter() || key.bytes().substr(0, from.size()) >= from) break;
    ++position;
    TY_TRY(orders->Skip(1));
  }
  TY_ASSIGN_OR_RETURN(std::uint32_t order_count, orders->LastRec());
  // With 100 orders and 60 of them before today, `position` is 61 and the total is 40.
  start("Resetting schedule",
        static_cast<double>(std::max<std::int64_t>(0, order_count - position + 1)));
  const Value* labels = session_.variables().Find("TIME_GROUP");
  // The skip stands at the top of the loop so that a continue below still moves on; the first pass
  // must not skip, or today's first order would be lost.
  for (bool first = true; !orders->Eof(); first = false) {
    if (!first) TY_TRY(orders->Skip(1));
    if (orders->Eof()) break;
    step();
    if (orders->Deleted()) continue;
    TY_ASSIGN_OR_RETURN(bool posted, flag(*orders, "POSTED"));
    TY_ASSIGN_OR_RETURN(std::string type, text(*orders, "TYPE"));
    TY_ASSIGN_OR_RETURN(xbase::Date work_date, date(*orders, "WORK_DATE"));
    TY_ASSIGN_OR_RETURN(std::string work_time, text(*orders, "WORK_TIME"));
    if (posted || (type != "J" && type != "R" && type != "E") || work_date.day < today_.day ||
        blank(work_time)) {
      continue;
    }
    // Reported only once an order has to be placed, so a calendar with nothing to count does not
    // need the labels.
    if (labels == nullptr || !labels->IsArray()) {
      return std::unexpected(xbase::NewRuntimeError("Variable does not exist", "TIME_GROUP"));
    }
    int slot = 0;
    const std::vector<Value>& group = labels->elements();
    for (std::size_t i = 0; i < group.size() && slot == 0; ++i) {
      if (xbase::Equal(group[i], Value::Character(work_time), true)) slot = static_cast<int>(i) + 1;
    }
    // A work time that equals no label belongs to no slot and is not counted.
    if (slot == 0) continue;
    TY_ASSIGN_OR_RETURN(std::string scheduler, text(*orders, "SCHEDULER"));
    TY_TRY(count(1, scheduler, work_date, slot, type, ""));
  }
  return {};
}

// Adds `change` to the counter of `slot` for `type` in the day record of
// `scheduler`, made when missing, and then in the day's global record,
// where the slot's symbols show each job's scheduler: "3AB" is three jobs
// of A and one of B.
Status run::count(double change, std::string_view scheduler, xbase::Date day, int slot,
                  std::string_view type, std::string_view symbol) {
  TY_ASSIGN_OR_RETURN(WorkArea * found, area("SCHEDULE"));
  WorkArea& calendar = *found;
  const char s = static_cast<char>('0' + slot);
  TY_ASSIGN_OR_RETURN(int scheduler_pos, fieldPos(calendar, "SCHEDULER"));
  // Padded to the width of SCHEDULER, since the search key joins the date with the name as the
  // field holds it.
  const std::string name =
      padded(scheduler, static_cast<std::size_t>(calendar.fields()[scheduler_pos - 1].length));
  if (!calendar.OrdSetFocus("SC_02_01")) {
    return std::unexpected(xbase::NewRuntimeError("Argument error", "ORDSETFOCUS"));
  }
  TY_ASSIGN_OR_RETURN(bool exists, calendar.Seek(Value::Character(xbase::DateToText(day) + name)));
  if (!exists) {
    TY_TRY(append(calendar));
    TY_TRY(put(calendar, "SCHD_DATE", Value::OfDate(day)));
    TY_TRY(putText(calendar, "SCHEDULER", name));
  }
  const std::string counter = std::string(type == "J"   ? "TIME_GRP"
                                          : type == "E" ? "ESTIMATE"
                                                        : "REDO") +
                              s;
  TY_ASSIGN_OR_RETURN(double value, number(calendar, counter));
  // A counter does not go below 0, even when the change is negative.
  TY_TRY(putNumber(calendar, counter, std::max(0.0, value + change)));

  if (xbase::TrimRight(name) == kGlobal) {
    const std::string field = std::string("SYMBOLS") + s;
    TY_ASSIGN_OR_RETURN(std::string stored, text(calendar, field));
    std::string symbols(xbase::TrimRight(stored));
    // find would report an empty symbol at position 0, so it is kept apart; it then appends
    // nothing and the text stays as it was.
    const std::size_t at = symbol.empty() ? std::string::npos : symbols.find(symbol);
    if (at == std::string::npos) {
      symbols += symbol;
    } else {
      std::size_t begin = at;
      double n = 1;
      // A digit from 2 to 9 right before the symbol is its count and gets replaced; without one
      // the count is 1. Adding a job of A turns "3AB" into "4AB", and adding one of B turns it
      // into "3A2B".
      if (at > 0 && symbols[at - 1] >= '2' && symbols[at - 1] <= '9') {
        n = symbols[at - 1] - '0';
        begin = at - 1;
      }
      n += change;
      symbols = symbols.substr(0, begin) + (n == 1 ? "" : xbase::Str(n, 1, 0)) + symbols.substr(at);
    }
    // The global record ends the recursion, so a call goes at most one level deep.
    return putText(calendar, field, symbols);
  }

  // Estimates and the remaining types have a fixed mark; a job shows its scheduler's own, read
  // below.
  std::string mark = type == "J" ? "" : type == "E" ? "-" : "\xFE";
  if (type == "J") {
    if (!calendar.OrdSetFocus("SC_02_02")) {
      return std::unexpected(xbase::NewRuntimeError("Argument error", "ORDSETFOCUS"));
    }
    // The search goes by name without a date. The scheduler's record for this day exists by now,
    // found or made above.
    TY_TRY(calendar.Seek(Value::Character(name)));
    TY_ASSIGN_OR_RETURN(mark, text(calendar, "SCHD_CHR"));
  }
  return count(change, kGlobal, day, slot, type, mark);
}

// Table helpers.

Status run::index(WorkArea& table, const std::string& tag, const std::string& expression) {
  TY_ASSIGN_OR_RETURN(std::uint32_t records, table.LastRec());
  start("Indexing " + tag, records);
  // The build starts from record order, not from an order in focus.
  table.OrdSetFocus(0);
  // Temporary and without a bag name, so the CDX file that rebuildTags replaces is not involved.
  TY_TRY(table.OrdCreate({.tag = tag, .key = expression, .temporary = true}));
  step(records);
  return {};
}

// With `owners`, a record whose TECH_OF names none of them is left as it
// is: TE_LINES holds the technician lines of contracts as well, whose
// chains this run does not compose.
Result<keptRecords> run::release(WorkArea& table, const std::set<std::string>* owners) {
  table.OrdSetFocus(0);
  TY_ASSIGN_OR_RETURN(std::uint32_t records, table.LastRec());
  start("Releasing " + table.alias() + " chains", records);
  keptRecords kept;
  for (std::uint32_t n = 1; n <= records; ++n) {
    TY_TRY(table.GoTo(n));
    bool foreign = false;
    if (owners != nullptr) {
      TY_ASSIGN_OR_RETURN(std::string owner, text(table, "TECH_OF"));
      foreign = !owners->contains(owner);
    }
    if (table.Deleted() || foreign) {
      // After this loop, deleted but not kept means live before the run and not yet taken into a
      // chain; the composing steps and reset rely on that.
      kept.Set(n);
    } else {
      TY_TRY(table.Delete());
    }
    step();
  }
  return kept;
}

Status run::reset(WorkArea& table, const keptRecords& kept) {
  // The temporary orders are dropped first, so the passes go by record number and the links are
  // written without them.
  TY_TRY(table.OrdListClear());
  TY_ASSIGN_OR_RETURN(std::uint32_t records, table.LastRec());
  start("Resetting " + table.alias() + " chains", records);
  for (std::uint32_t n = 1; n <= records; ++n) {
    TY_TRY(table.GoTo(n));
    // Lines already recalled into a chain are not touched. The link is cleared while the mark is
    // still there, since recalling the line removes the sign that it is in no chain.
    if (table.Deleted() && !kept.Has(n)) TY_TRY(putNumber(table, "CHAIN_LINK", 0));
    step();
  }
  start("Recalling " + table.alias() + " chains", records);
  for (std::uint32_t n = 1; n <= records; ++n) {
    TY_TRY(table.GoTo(n));
    if (table.Deleted() && !kept.Has(n)) TY_TRY(table.Recall());
    step();
  }
  return {};
}

Status run::append(WorkArea& table) {
  if (!table.Append()) return std::unexpected(failure("Append failed in " + table.alias()));
  return {};
}

// Progress.

void run::start(std::string phase, double total) {
  phase_ = std::move(phase);
  total_ = total;
  // An explicit position writes the report at once, so each phase shows up at 0.
  step(0);
}

void run::step(std::optional<double> position) {
  at_ = position ? *position : at_ + 1;
  // A total of 600 is reported at 0, 250, 500 and 600. The positions are whole numbers, which a
  // double holds exactly, so comparing with the total works.
  if (position || std::fmod(at_, 250) == 0 || at_ == total_) writeProgress();
}

// The whole file at once, through a file beside it, so that a reader never
// sees half of it. A failure to write only costs the report.
void run::writeProgress() const {
  if (progress_.empty()) return;
  tessaly::json::Writer out;
  out.BeginObject()
      .Key("phase")
      .String(phase_)
      .Key("done")
      .Double(at_)
      .Key("total")
      .Double(total_)
      .EndObject();
  const std::string temporary = progress_ + ".tmp";
  {
    std::ofstream file(temporary, std::ios::binary | std::ios::trunc);
    file << out.text();
    // If the text could not be written in full, the earlier progress file stays in place.
    if (!file.flush()) return;
  }
  std::error_code failed;
  std::filesystem::rename(temporary, progress_, failed);
  // Called after the rename, so the text handed over is already in the file. An empty callback is
  // skipped.
  if (!failed && written_) written_(out.text());
}

}  // namespace

tessaly::Status Maintain(tessaly::store::zarerid::Module& module, const nlohmann::json& request,
                         const tessaly::Clock& clock) {
  // nullptr becomes an empty function, which writeProgress tests for. The temporary lives until
  // the call has returned, long enough for the reference the run keeps.
  return Maintain(module, request, clock, nullptr);
}

tessaly::Status Maintain(tessaly::store::zarerid::Module& module, const nlohmann::json& request,
                         const tessaly::Clock& clock,
                         const std::function<void(const std::string& text)>& written) {
  run r(module, request, localDate(clock), written);
  return r.Maintain();
}

}  // namespace quillstone::legacy
