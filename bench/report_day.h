// The day the order benchmark reports on. The workspace generator puts no
// job of its own on it, nor in the calendar week from it or on the day
// before, whose jobs the week's board reads too, so that the day and the
// week hold the demo's jobs at every size and their reports and boards
// compare like with like.
#ifndef BENCH_REPORT_DAY_H_
#define BENCH_REPORT_DAY_H_

namespace quillstone::bench {

// Four of the demo's jobs are worked and four invoiced on it.
inline constexpr const char* kReportDay = "2024-05-27";
// The session's day for the dispatch list, which lists the day after it.
inline constexpr const char* kDayBefore = "2024-05-26";
// The days of the calendar week from the report day.
inline constexpr int kReportWeekDays = 7;

}  // namespace quillstone::bench

#endif  // BENCH_REPORT_DAY_H_
