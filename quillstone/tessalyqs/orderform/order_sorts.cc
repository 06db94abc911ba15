/*
 * Builds the seventeen sort orders of the Orders entity together with the SQL that keeps their
 * derived columns filled. declareOrderSorts appends the fields, reorders the keys and then
 * assembles migrations 26 and 27 around one recompute statement, which the order triggers, the
 * setting triggers and the populate statement share. fillOrderSortSlots is the code step of
 * migration 26: it writes the slots through one declared statement and recomputes the orders
 * through the other. The recompute reads the slot table, so wherever both change, the slots are
 * written first.
 */
#include "quillstone/tessalyqs/orderform/order_sorts.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "quillstone/calendar/order_config.h"
#include "quillstone/conversion/conversion.h"
#include "quillstone/schema/catalog.h"
#include "quillstone/tessalyqs/orders/order_search.h"
#include "tessaly/base/quote.h"

namespace quillstone::tessalyqs {
namespace {

namespace dict = tessaly::dict;
namespace value = tessaly::value;
using tessaly::Errorf;
using tessaly::Result;
using tessaly::Status;

constexpr std::string_view kOrdersTable = "qs_ty_orders";

// One order of the legacy ORDERS index, in tag order; no parts means the
// job search key of that name.
struct sortRow {
  std::string_view name;
  std::vector<std::string_view> parts;
};

// The rows live in a function static, so the returned reference and the views into the literals
// stay valid for the whole run.
const std::vector<sortRow>& sortRows() {
  static const std::vector<sortRow> rows = {
      {"by_WORK_ORDER", {}},
      {"by_L_NAME", {}},
      {"by_BILL_TO", {}},
      {"by_WORK_DATE", {"WORK_DATE", "qs_slot", "SCHEDULER"}},
      {"by_ORDER_DATE", {"ORDER_DATE", "SOURCE"}},
      {"by_SOURCE", {"SOURCE", "WORK_DATE"}},
      {"by_PHONE", {}},
      {"by_ZIP", {"ZIP", "WORK_DATE"}},
      {"by_AGENT", {"AGENT", "WORK_DATE"}},
      {"by_COMPANY", {}},
      {"by_BILL_PHONE", {"BILL_PHONE", "BILL_TO", "qs_due"}},
      {"by_INVOICE_NO", {}},
      {"by_PO_NO", {}},
      {"by_STREET", {}},
      {"by_LAST_DATE", {"LAST_DATE", "LAST_TIME"}},
      {"by_INV_DATE", {"INV_DATE"}},
      {"by_ROUTE", {"WORK_DATE", "SCHEDULER", "qs_job_time"}},
  };
  return rows;
}

dict::Field derivedField(std::string name, std::string label, value::Kind kind, int width,
                         std::string blank) {
  // `name` is copied twice because the field and its column carry the same text; the other two
  // strings are used once and can be moved.
  return {.name = name,
          .column = name,
          .label = std::move(label),
          .type = kind,
          .width = width,
          .blank = std::move(blank)};
}

// The start minute of an order's slot: midnight for "*****", else the slot
// labelled like its WORK_TIME, else the last slot.
std::string jobStartSQL() {
  // Trailing blanks are cut and NULL becomes '', so that the comparison with the trimmed slot
  // labels works.
  const std::string time = fmt::format("rtrim(COALESCE({}.WORK_TIME,''))", kOrdersTable);
  // With slots "08-10" at 480 up to "04-06" at 960, "08-10" gives 480, "xx" matches no label and
  // gives the last slot's 960, and "*****" gives 0. If labels repeat, the lowest position wins.
  // With an empty slot table the result is NULL unless the time is "*****".
  return fmt::format(
      "(CASE WHEN {0}='*****' THEN 0 ELSE COALESCE((SELECT s.start_min FROM qs_ty_slots s WHERE "
      "s.label={0} ORDER BY s.position LIMIT 1),(SELECT s.start_min FROM qs_ty_slots s ORDER BY "
      "s.position DESC LIMIT 1)) END)",
      time);
}

// The statement that recomputes the derived columns of every order.
std::string populateSQL() {
  const std::string start = jobStartSQL();
  // Minutes since midnight, read from fixed places of an HH:MM text: "09:30" gives 9*60+30 = 570.
  const std::string best =
      "(CAST(substr(BEST_TIME,1,2) AS INTEGER)*60+CAST(substr(BEST_TIME,4,2) AS INTEGER))";
  // A BEST_TIME of nothing but blanks and colons counts as not given, and the slot's start is
  // used. A time before the start is taken as afternoon: "03:00" in a slot from 14:00 is 180 <
  // 840, so it becomes 900. Under "*****" the start is 0, so the time stands as entered.
  const std::string minute =
      fmt::format("(CASE WHEN replace(replace(COALESCE(BEST_TIME,''),' ',''),':','')='' THEN {0} "
                  "WHEN {1}<{0} THEN {1}+720 ELSE {1} END)",
                  start, best);
  // '99999999' sorts unposted orders behind any due date in digits, while a posted order without a
  // date gets ''. Slot 0 means that no label matched. Adding 3 before the integer division by 6
  // rounds to the nearest tenth of an hour: 570 gives 573/6 = 95, or 9.5 hours. The statement ends
  // after its SET list because the order triggers append their own WHERE to it.
  return fmt::format(
      "UPDATE {0} SET qs_due=CASE WHEN COALESCE(POSTED,0)<>0 THEN "
      "replace(COALESCE(DUE_DATE,''),'-','') ELSE '99999999' END,qs_slot=COALESCE((SELECT "
      "min(s.position) FROM qs_ty_slots s WHERE s.label=rtrim(COALESCE({0}.WORK_TIME,''))),0),"
      "qs_job_time=({1}+3)/6",
      kOrdersTable, minute);
}

// Migration 27: the slots of the stored calendar setting as a view, and the
// triggers that refill the slot table and recompute every order when the
// setting's slots and the table differ, whichever side has a row the other
// lacks.
std::string timeGroupRefreshSQL(const std::string& populate) {
  const std::string start = "json_extract(j.value,'$.start')";
  // json_each numbers the array from 0, so adding 1 leaves position 0 free for orders without a
  // slot. The start is read from both ends of its text: "20:30" gives 20*60+30 = 1230.
  std::string sql = fmt::format(
      "CREATE VIEW qs_ty_config_slots AS SELECT CAST(j.key AS INTEGER)+1 AS position,"
      "rtrim(json_extract(j.value,'$.label')) AS label,CAST(substr({0},1,2) AS INTEGER)*60+"
      "CAST(substr({0},-2) AS INTEGER) AS start_min FROM app_settings s,"
      "json_each(s.value,'$.slots') j WHERE s.key='calendar_config';\n",
      start);
  // EXCEPT finds rows of its left side only, so both directions are needed: a removed slot shows
  // up in the second test alone. Saving the setting with unchanged slots makes both tests false
  // and touches no order.
  const std::string differ =
      "EXISTS(SELECT position,label,start_min FROM qs_ty_config_slots EXCEPT SELECT "
      "position,label,start_min FROM qs_ty_slots) OR EXISTS(SELECT position,label,start_min FROM "
      "qs_ty_slots EXCEPT SELECT position,label,start_min FROM qs_ty_config_slots)";
  for (const auto& [name, event] : {std::pair<std::string_view, std::string_view>{
                                        "qs_slot_insert", "INSERT"},
                                    {"qs_slot_update", "UPDATE OF value"}}) {
    // The body refills the slot table before the recompute, which looks labels and starts up
    // there.
    sql += fmt::format(
        "CREATE TRIGGER {} AFTER {} ON app_settings WHEN NEW.key='calendar_config' AND ({}) "
        "BEGIN DELETE FROM qs_ty_slots; INSERT INTO qs_ty_slots(position,label,start_min) SELECT "
        "position,label,start_min FROM qs_ty_config_slots; {}; END;\n",
        name, event, differ, populate);
  }
  // Assigning the value to itself fires the update trigger just created, so slots changed between
  // the two migrations are taken over at once. Without a stored setting it does nothing.
  sql += "UPDATE app_settings SET value=value WHERE key='calendar_config';";
  return sql;
}

// Takes the keys of `orders` into the tag order.
Status reorderKeys(dict::Entity& orders) {
  // The standard leaves a moved-from vector in an unspecified state, so it is cleared before keys
  // are pushed into it again.
  std::vector<dict::SearchKey> former = std::move(orders.search_keys);
  orders.search_keys.clear();
  for (const sortRow& row : sortRows()) {
    if (row.parts.empty()) {
      auto found = std::ranges::find(former, row.name, &dict::SearchKey::name);
      if (found == former.end()) return std::unexpected(Errorf("missing search key {}", row.name));
      orders.search_keys.push_back(std::move(*found));
      // Taking the claimed key out leaves in `former` just those that the list does not name,
      // which the last loop appends.
      former.erase(found);
      continue;
    }
    // NULLs come first in these keys, and equal values fall back to the tie field and then to the
    // id, which makes the order total.
    dict::SearchKey key{.name = std::string(row.name),
                        .nulls = "first",
                        .tie_breaker = {std::string(conversion::TieField), "id"},
                        .indexed = true};
    for (std::string_view part : row.parts) key.parts.push_back({.field = std::string(part)});
    orders.search_keys.push_back(std::move(key));
  }
  for (dict::SearchKey& key : former) orders.search_keys.push_back(std::move(key));
  return {};
}

}  // namespace

Status declareOrderSorts(tessaly::Definition& definition, dict::Entity& orders) {
  // The fields go in before the keys that name them as parts, and both are in place before the
  // index text is built from the entity.
  orders.fields.push_back(derivedField("qs_slot", "Time group", value::Integer, 0, "null"));
  orders.fields.push_back(derivedField("qs_due", "Posted due date", value::Text, 8, "empty"));
  orders.fields.push_back(derivedField("qs_job_time", "Job time", value::Integer, 0, "null"));
  TY_TRY(reorderKeys(orders));

  TY_ASSIGN_OR_RETURN(const schema::Catalog catalog, schema::Load());
  const schema::Table* table = catalog.Table(orders.name);
  if (table == nullptr) return std::unexpected(Errorf("missing {}", orders.name));
  TY_ASSIGN_OR_RETURN(const std::string indexes, jobKeyIndexes(*table, orders));

  const std::string populate = populateSQL();
  std::string sql = fmt::format(
      "ALTER TABLE {0} ADD COLUMN qs_slot INTEGER;\nALTER TABLE {0} ADD COLUMN qs_due TEXT;\n"
      "ALTER TABLE {0} ADD COLUMN qs_job_time INTEGER;\nCREATE TABLE qs_ty_slots(position "
      "INTEGER PRIMARY KEY,label TEXT,start_min INTEGER) STRICT;\n",
      kOrdersTable);
  // The update trigger lists the four columns that the recompute reads from an order. The
  // recompute sets just the qs_ columns, so it does not fire the trigger again. A further source
  // column in populateSQL has to be added here too.
  for (const auto& [word, event] : {std::pair<std::string_view, std::string_view>{
                                        "INSERT", "INSERT"},
                                    {"UPDATE", "UPDATE OF POSTED,DUE_DATE,WORK_TIME,BEST_TIME"}}) {
    sql += fmt::format(
        "CREATE TRIGGER qs_order_sort_{} AFTER {} ON {} BEGIN {} WHERE id=NEW.id; END;\n", word,
        event, kOrdersTable, populate);
  }
  sql += indexes;

  // The three parameters follow the column order of qs_ty_slots: position, label, start minute.
  definition.Statements.push_back(
      {.Name = std::string(kSortSlotStatement),
       .Writes = true,
       .SQL = {{std::string(conversion::Driver), "INSERT INTO qs_ty_slots VALUES(?,?,?)"}}});
  definition.Statements.push_back({.Name = std::string(kSortPopulateStatement),
                                   .Writes = true,
                                   .SQL = {{std::string(conversion::Driver), populate}}});
  definition.Migrations.push_back({.Version = 26,
                                   .Name = "QS Order sort indexes",
                                   .SQL = {{std::string(conversion::Driver), std::move(sql)}},
                                   .Up = fillOrderSortSlots});
  // This follows 26 because its triggers use the slot table created there. It has no code step;
  // the last statement of its SQL does the first refresh.
  definition.Migrations.push_back(
      {.Version = 27,
       .Name = "Refresh Order indexes on time group changes",
       .SQL = {{std::string(conversion::Driver), timeGroupRefreshSQL(populate)}}});
  return {};
}

Status fillOrderSortSlots(const tessaly::Context& ctx, tessaly::store::Writer& writer) {
  TY_ASSIGN_OR_RETURN(const calendar::Config config, calendar::orderCalendarConfig(ctx, writer));
  for (std::size_t i = 0; i < config.Slots.size(); ++i) {
    std::string label = config.Slots[i].Label;
    // For a label of blanks alone the search returns npos, and npos + 1 wraps to 0, so the whole
    // text is erased.
    label.erase(label.find_last_not_of(' ') + 1);
    const std::optional<std::int64_t> start = config.LegacyEventStart(label, "");
    // A slot without a start stops the migration, as the job times of its orders could not be
    // computed.
    if (!start) return std::unexpected(Errorf("time group {} has no start", tessaly::Quote(label)));
    TY_ASSIGN_OR_RETURN(value::Value text, value::NewText(label));
    TY_TRY(writer.Exec(
        ctx, kSortSlotStatement,
        {value::NewInteger(static_cast<std::int64_t>(i) + 1), std::move(text), value::NewInteger(*start)}));
  }
  // Runs once after the last slot, since orders without a matching label take the start of the
  // last one.
  TY_TRY(writer.Exec(ctx, kSortPopulateStatement, {}));
  return {};
}

}  // namespace quillstone::tessalyqs
