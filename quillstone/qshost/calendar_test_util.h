// The calendar fixture of the product host's tests and of the browser
// tests' program, written into the legacy workspace: the supervisor's
// calendar as the time grid rather than the classic slots, the route
// ZZCREW open 08:00 to 18:00 every day and, on Thursday 2031-03-20, job
// 88001 at 09:00 for an hour with two live service lines, a deleted one
// and a technician row, and job 88002 at 13:00 whose customer name holds
// markup, quotes and an ampersand.
#ifndef QUILLSTONE_QSHOST_CALENDAR_TEST_UTIL_H_
#define QUILLSTONE_QSHOST_CALENDAR_TEST_UTIL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/qshost/host_test_util.h"
#include "tessaly/base/context.h"
#include "tessaly/base/error.h"
#include "tessaly/record/record.h"
#include "tessaly/store/store.h"
#include "tessaly/value/value.h"

namespace quillstone::qshost::testing {

inline constexpr std::string_view kMarkupName = "<img src=x onerror=1> & \"Q\"";

// The record numbers the fixture wrote.
struct calendarFixture {
  std::int64_t Job = 0;
  std::int64_t Other = 0;
  std::int64_t Technician = 0;
  // The two live service lines, then the deleted one.
  std::vector<std::int64_t> Services{};
};

inline tessaly::Result<calendarFixture> seedCalendar(tessaly::store::Tx& tx) {
  namespace value = tessaly::value;
  const tessaly::Context ctx = tessaly::Context::Background();
  const auto text = [](std::string_view s) { return value::NewText(s).value(); };
  const auto day = [](std::string_view s) { return value::ParseDate(s).value(); };
  const auto inserted = [&](std::string_view entity,
                            tessaly::record::ValueMap values) -> tessaly::Result<std::int64_t> {
    TY_ASSIGN_OR_RETURN(const tessaly::record::ID id, tx.Insert(ctx, entity, std::move(values)));
    return *id.front().Integer();
  };

  // The workspace's first profile is the supervisor's.
  const tessaly::record::ID supervisor{value::NewInteger(1)};
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record profile, tx.Get(ctx, "SYSTEM", supervisor));
  if (profile.Values->at("USER_NAME").String().rfind("SUPERVISOR", 0) != 0) {
    return std::unexpected(tessaly::Error::New("the first profile is not the supervisor's"));
  }
  TY_TRY(tx.Update(ctx, "SYSTEM", supervisor, profile.Version,
                   {{"CLASSIC_SC", value::NewBool(false)}}));

  tessaly::record::ValueMap crew{{"SCHEDULER", text("ZZCREW")}};
  for (std::string_view weekday : {"MON", "TUE", "WED", "THU", "FRI", "SAT", "SUN"}) {
    crew[std::string(weekday) + "_START"] = value::NewDecimal(80, 1).value();
    crew[std::string(weekday) + "_END"] = value::NewDecimal(180, 1).value();
  }
  TY_TRY(inserted("ROUTES", crew));

  calendarFixture out;
  TY_ASSIGN_OR_RETURN(out.Job, inserted("ORDERS", {{"WORK_ORDER", text("88001")},
                                                   {"SCHEDULER", text("ZZCREW")},
                                                   {"COMPANY", text("ACME")},
                                                   {"WORK_DATE", day("2031-03-20")},
                                                   {"WORK_TIME", text("08-10")},
                                                   {"BEST_TIME", text("09:00")},
                                                   {"TIME_TOTAL", text("  1:00")}}));
  TY_ASSIGN_OR_RETURN(out.Other, inserted("ORDERS", {{"WORK_ORDER", text("88002")},
                                                     {"SCHEDULER", text("ZZCREW")},
                                                     {"COMPANY", text(kMarkupName)},
                                                     {"WORK_DATE", day("2031-03-20")},
                                                     {"WORK_TIME", text("12-02")},
                                                     {"BEST_TIME", text("13:00")},
                                                     {"TIME_TOTAL", text("  1:00")}}));
  for (std::int64_t position = 0; position < 3; ++position) {
    TY_ASSIGN_OR_RETURN(const std::int64_t line,
                        inserted("OR_LINES", {{"qs_order_id", value::NewInteger(out.Job)},
                                              {"qs_line_position", value::NewInteger(position)},
                                              {"LINE_OF", text("88001")},
                                              {"I_DATE", day("2031-03-20")},
                                              {"I_TIME", text("0:45")}}));
    out.Services.push_back(line);
  }
  const tessaly::record::ID deleted{value::NewInteger(out.Services.back())};
  TY_ASSIGN_OR_RETURN(const tessaly::record::Record last, tx.Get(ctx, "OR_LINES", deleted));
  TY_TRY(tx.SoftDelete(ctx, "OR_LINES", deleted, last.Version));
  TY_ASSIGN_OR_RETURN(out.Technician,
                      inserted("TE_LINES", {{"qs_order_id", value::NewInteger(out.Job)},
                                            {"qs_tech_position", value::NewInteger(0)},
                                            {"TECH_OF", text("88001")},
                                            {"T_DATE", day("2031-03-20")}}));
  return out;
}

// The fixture written into the database `host` serves, in one transaction.
inline tessaly::Result<calendarFixture> seedCalendar(const ZareridHost& host) {
  tessaly::store::DB* db = zareridHostPeer::DB(host);
  if (db == nullptr) return std::unexpected(tessaly::Error::New("the host has no database"));
  TY_ASSIGN_OR_RETURN(
      std::unique_ptr<tessaly::store::Tx> tx,
      db->Begin(tessaly::Context::Background(), tessaly::store::TxMode::Write, {.Actor = "test"}));
  tessaly::Result<calendarFixture> seeded = seedCalendar(*tx);
  if (!seeded) {
    (void)tx->Rollback();
    return seeded;
  }
  TY_TRY(tx->Commit());
  return seeded;
}

}  // namespace quillstone::qshost::testing

#endif  // QUILLSTONE_QSHOST_CALENDAR_TEST_UTIL_H_
