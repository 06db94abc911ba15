// The fixture of the notes tests: the reference-file workspace opened with
// the notes declared and opened, so that the engine runs the notes command
// and hooks, and a unit of work over a transaction of the test's that
// records its audit entries and asks the workspace's rights.
#ifndef QUILLSTONE_TESSALYQS_NOTES_NOTES_TEST_UTIL_H_
#define QUILLSTONE_TESSALYQS_NOTES_NOTES_TEST_UTIL_H_

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "quillstone/calendar/config.h"
#include "quillstone/tessalyqs/notes/notes.h"
#include "quillstone/tessalyqs/reference/reference_test_util.h"
#include "quillstone/tessalyqs/reports/patched_writer_test_util.h"
#include "quillstone/tessalyqs/workspace/file_rights.h"
#include "quillstone/tessalyqs/workspace/unit_test_util.h"
#include "tessaly/base/json_codec.h"
#include "tessaly/store/tables.h"

namespace quillstone::tessalyqs::testing {

// 2026-12-28 at hh:mm UTC.
inline tessaly::Instant onBusinessDay(int hours, int minutes) {
  using namespace std::chrono;
  return tessaly::Instant(sys_days(year(2026) / December / 28)) + hours * 1h + minutes * 1min;
}

inline tessaly::value::Value integerValue(std::int64_t n) { return tessaly::value::NewInteger(n); }
inline tessaly::value::Value textOf(std::string_view s) {
  return tessaly::value::NewText(s).value();
}

// The NOTE of each note.
inline std::vector<std::string> texts(const std::vector<tessaly::record::Record>& rows) {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(row.Values->at("NOTE").String());
  return out;
}

// A unit over a write transaction of the test, acting for `principal`,
// that keeps the audit entries it is given.
class RecordingUnit final : public KeepingUnit {
 public:
  RecordingUnit(tessaly::store::Writer& tx, tessaly::auth::Principal principal,
                tessaly::Instant now)
      : tx_(tx), principal_(std::move(principal)), now_(now) {}

  tessaly::store::Writer& W() override { return tx_; }
  tessaly::auth::Principal Actor() const override { return principal_; }
  tessaly::work::OperationID Op() const override { return {}; }
  tessaly::Instant Now() const override { return now_; }
  tessaly::value::Value BusinessDate() const override {
    return tessaly::value::ParseDate("2026-12-28").value();
  }
  tessaly::Status Authorize(const tessaly::Context& ctx, tessaly::auth::Action action,
                            const tessaly::auth::Target& target) override {
    TY_ASSIGN_OR_RETURN(const bool allowed, FileRights().Allowed(ctx, principal_, action, target));
    if (!allowed) {
      return std::unexpected(tessaly::Error::New(
          fmt::format("refused {} {} {}", action, target.entity, target.field)));
    }
    return {};
  }
  tessaly::Result<tessaly::work::Answer> Require(const tessaly::Context&,
                                                 const tessaly::work::Decision& d) override {
    return std::unexpected(tessaly::Error::New("asked " + d.ID));
  }

 private:
  tessaly::store::Writer& tx_;
  tessaly::auth::Principal principal_;
  tessaly::Instant now_;
};

class NotesWorkspace : public ReferenceWorkspace {
 public:
  // Opens the copy with the notes declared and opened, and the three
  // parents open for entry.
  void openNotesWorkspace() {
    open({.Empty = {}, .Declare = [this](tessaly::Definition& definition) -> tessaly::Status {
            // The definition declares and opens the notes; opened again,
            // their defaults read the test's clock.
            return openNotes(definition, clock_);
          }});
  }

  tessaly::app::Session session(std::vector<std::string> roles = {"*"}) const {
    return tessaly::app::Session{
        .Tables = tables_,
        .ID = "s1",
        .Principal = {.user_id = "MARY", .roles = std::move(roles)},
        .BusinessDate = tessaly::value::ParseDate("2026-12-28").value(),
        .TimeZone = "UTC",
    };
  }

  tessaly::record::Record get(std::string_view entity, std::int64_t id) const {
    auto got = tables_->Get(tessaly::Context::Background(), entity, {integerValue(id)});
    EXPECT_TRUE(got) << got.error().message();
    return got ? *got : tessaly::record::Record{};
  }

  // The live notes of `owner` in `notes`, in list order.
  std::vector<tessaly::record::Record> notesOf(
      std::string_view notes, const tessaly::value::Value& owner,
      tessaly::store::DeletedScope scope = tessaly::store::DeletedScope::ActiveOnly) {
    auto page = tables_->Select(
        tessaly::Context::Background(),
        {.Entity = std::string(notes),
         .Where = tessaly::store::Filter{.All = true,
                                         .Conditions = {{.Field = "qs_note_owner",
                                                         .Op = std::string(tessaly::store::OpEqual),
                                                         .Value = owner}}},
         .Key = "by_owner",
         .From = tessaly::store::Position::First,
         .Limit = 200,
         .Deleted = scope});
    EXPECT_TRUE(page) << page.error().message();
    return page ? page->Rows : std::vector<tessaly::record::Record>{};
  }

  // The window's lines of stored notes, unchanged.
  static std::vector<tessaly::record::Line> linesOf(
      const std::vector<tessaly::record::Record>& rows) {
    std::vector<tessaly::record::Line> lines;
    for (const auto& row : rows) lines.push_back({.Base = row, .Values = row.Values});
    return lines;
  }
  // A new line with these texts.
  static tessaly::record::Line newLine(std::string_view note, std::string_view date = "",
                                       std::string_view time = "") {
    tessaly::record::ValueMap values{{"NOTE", textOf(note)}, {"NOTE_TIME", textOf(time)}};
    values["NOTE_DATE"] = date.empty() ? tessaly::value::Null(tessaly::value::Date)
                                       : tessaly::value::ParseDate(date).value();
    return {.Values = std::move(values)};
  }

  // Runs `fn` with a recording unit over a write transaction, committed
  // when `fn` succeeds.
  tessaly::Status inUnit(const std::function<tessaly::Status(RecordingUnit&)>& fn,
                         std::vector<std::string> roles = {"*"}) {
    TY_ASSIGN_OR_RETURN(auto tx, db_->Begin(tessaly::Context::Background(),
                                            tessaly::store::TxMode::Write, {.Actor = "MARY"}));
    patchedWriter writer(*tx);
    if (!workspaceZone.empty()) {
      calendar::Config config = calendar::Defaults();
      config.Timezone = workspaceZone;
      writer.answers["qs.report.calendar"] = std::vector<std::vector<tessaly::value::Value>>{
          {textOf(tessaly::json::ToText(config).value())}};
    }
    RecordingUnit unit(writer, {.user_id = "MARY", .roles = std::move(roles)}, clock_.at);
    tessaly::Status done = fn(unit);
    if (!done) {
      (void)tx->Rollback();
      return done;
    }
    audits = unit.audits;
    return tx->Commit();
  }

  static std::string failure(const tessaly::Status& status) {
    return status ? "" : status.error().message();
  }

  std::vector<tessaly::work::AuditEntry> audits;
  // The zone of the workspace's calendar as a unit of inUnit reads it;
  // when empty, what the workspace itself answers.
  std::string workspaceZone;
};

}  // namespace quillstone::tessalyqs::testing

#endif  // QUILLSTONE_TESSALYQS_NOTES_NOTES_TEST_UTIL_H_
