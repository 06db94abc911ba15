// A second process for the tests of workspace locks and of crashes in the
// staged journal. It answers each command line of its standard input with
// one line: "ok", or the error's text with its line breaks as " | ".
//
//   open DIR shared|exclusive   opens the writable workspace of DIR
//   enter | leave | close       the gate of the open workspace; closing it
//   killat POINT N              dies by SIGKILL at the Nth call of the
//                               write point POINT from now on
//   publish STAGE NAME...       publishes the stage directory STAGE of the
//                               private directory with the images NAME...
//   append DBF N                appends N copies of the table's last record
//                               through a shared open of the table
//   writetable N                writes the shared metadata table of a
//                               metadata whose sequence "s" is N
//   database DIR DICT [ACCESS] [chains]
//                               opens the workspace DIR (shared unless
//                               ACCESS is "exclusive") as a ready database
//                               of the dictionary in the file DICT; with
//                               "chains", of the chain tests' driver
//   save [fold|batch]           in one unit, sets "code" of items 1 and 2
//                               to "NEW", inserts an item "ADD" (with
//                               "batch", the items "AD1", "AD2" and "AD3"
//                               with one InsertMany), records
//                               the operation "save" "1" of "peer" with
//                               the result "done" and its outbox message
//                               "mail" "m1", commits; with "fold", the
//                               commit folds the change log
//   begin read|write | end      begins a snapshot and keeps it; rolls it
//                               back
//   lockedit OWNER ENTITY ID    edit-locks the record as now stored
//   releaseedit OWNER           releases the owner's edit locks
//   update ENTITY ID            updates the record, changing no field
//   delete ENTITY ID            soft-deletes the record
//   swap LINE LINE              (chains) swaps the places of two lines
//                               of or_lines in their order's chain
//   addline ORDER POSITION      (chains) inserts a line of the order at
//                               POSITION of its chain
//   maintain TABLE ARCHIVE      maintains TABLE (entity of the same name)
//                               with the tag CODE on CODE and the test
//                               routine's change of record 1, archiving to
//                               ARCHIVE, and commits
//   archive PATH                archives the workspace as the ZIP file
//                               PATH in a write snapshot of its own
//   backup PATH                 writes a backup copy of it as the folder PATH
//   restore ZIP ARCHIVE         restores the workspace from the ZIP file
//                               ZIP with the tag CODE on CODE planned for
//                               ITEMS, archiving to ARCHIVE
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>
#include <zip.h>

#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "tessaly/base/context.h"
#include "tessaly/store/zarerid/backup.h"
#include "tessaly/store/zarerid/chains_test_util.h"
#include "tessaly/store/zarerid/database.h"
#include "tessaly/store/zarerid/journal.h"
#include "tessaly/store/zarerid/maintain.h"
#include "tessaly/store/zarerid/metadata.h"
#include "tessaly/store/zarerid/restore.h"
#include "xbase/env.h"
#include "xbase/table.h"

namespace {

using namespace tessaly::store::zarerid;

std::string kill_point;
int kill_countdown = 0;

void killAt(std::string_view point) {
  if (point == kill_point && --kill_countdown == 0) ::kill(::getpid(), SIGKILL);
}

std::string answer(const tessaly::Status& status) {
  if (status) return "ok";
  std::string text = status.error().message();
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, " | ");
  return text;
}

tessaly::Status publishStage(workspace& ws, std::istringstream& words) {
  std::string stage;
  words >> stage;
  std::vector<image> images;
  for (std::string name; words >> name;) {
    auto path = target(ws, name);
    if (!path) return std::unexpected(path.error());
    auto before = digest(*path, false);
    if (!before) return std::unexpected(before.error());
    images.push_back({.Name = name, .Before = *before, .After = ""});
  }
  return publish(ws, ws.privateDir + "/" + stage, std::move(images), nullptr).status;
}

tessaly::Status appendRecords(std::istringstream& words) {
  std::string dbf;
  int n = 0;
  words >> dbf >> n;
  TY_ASSIGN_OR_RETURN(auto table, xbase::Table::Open(xbase::Env::Default(), dbf, {}));
  TY_ASSIGN_OR_RETURN(std::string last, table->Read(table->record_count()));
  for (int i = 0; i < n; ++i) TY_TRY(table->Append(last));
  return table->Close();
}

tessaly::Status openDatabase(std::unique_ptr<database>& db, std::istringstream& words) {
  std::string dir, file, access, chains;
  words >> dir >> file >> access >> chains;
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  TY_ASSIGN_OR_RETURN(tessaly::dict::Dictionary dictionary,
                      tessaly::dict::Dictionary::FromJSON(text.str()));
  const tessaly::Context ctx = tessaly::Context::Background();
  std::string mode = access == "exclusive" ? "exclusive-workspace" : "shared-workspace";
  Driver driver =
      chains == "chains" ? tessaly::store::zarerid::testing::chainTables::Configured() : Driver{};
  TY_ASSIGN_OR_RETURN(auto opened,
                      driver.Open(ctx, {{"access", mode}, {"dir", dir}}, dictionary, {}));
  db.reset(dynamic_cast<database*>(opened.release()));
  return db->Apply(ctx, {});
}

// The record of ENTITY ID, read in a snapshot of its own.
tessaly::Result<tessaly::record::Record> readRecord(database& db, const std::string& entity,
                                                    std::int64_t id) {
  const tessaly::Context ctx = tessaly::Context::Background();
  TY_ASSIGN_OR_RETURN(auto tx, db.Begin(ctx, tessaly::store::TxMode::ReadSnapshot, {}));
  auto stored = tx->Get(ctx, entity, {tessaly::value::NewInteger(id)});
  (void)tx->Rollback();
  return stored;
}

tessaly::Status changeRecords(database& db, const std::string& command, std::istringstream& words) {
  const tessaly::Context ctx = tessaly::Context::Background();
  std::string owner, entity;
  std::int64_t id = 0;
  if (command == "releaseedit") {
    words >> owner;
    db.ReleaseEdit(owner);
    return {};
  }
  if (command == "lockedit") words >> owner;
  if (command == "swap" || command == "addline") {
    // The other line to swap with, or the new line's position.
    std::int64_t second = 0;
    words >> id >> second;
    const auto integer = [](std::int64_t n) { return tessaly::value::NewInteger(n); };
    TY_ASSIGN_OR_RETURN(auto tx, db.Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "peer"}));
    tessaly::Status changed;
    if (command == "swap") {
      TY_ASSIGN_OR_RETURN(tessaly::record::Record one, tx->Get(ctx, "or_lines", {integer(id)}));
      TY_ASSIGN_OR_RETURN(tessaly::record::Record other,
                          tx->Get(ctx, "or_lines", {integer(second)}));
      const tessaly::value::Value at = one.Values->at("qs_line_position");
      changed = tx->Update(ctx, "or_lines", *one.ID, one.Version,
                           {{"qs_line_position", other.Values->at("qs_line_position")}});
      if (changed) {
        changed =
            tx->Update(ctx, "or_lines", *other.ID, other.Version, {{"qs_line_position", at}});
      }
    } else {
      auto inserted =
          tx->Insert(ctx, "or_lines",
                     {{"line_of", tessaly::value::NewText(fmt::format("A{:04}", id)).value()},
                      {"descr", tessaly::value::NewText("NEW").value()},
                      {"qs_order_id", integer(id)},
                      {"qs_line_position", integer(second)}});
      if (!inserted) changed = std::unexpected(inserted.error());
    }
    if (!changed) {
      (void)tx->Rollback();
      return changed;
    }
    return tx->Commit();
  }
  words >> entity >> id;
  // "set ENTITY ID FIELD TEXT" writes one text field.
  tessaly::record::ValueMap values;
  if (command == "set") {
    std::string field, text;
    words >> field >> text;
    TY_ASSIGN_OR_RETURN(values[field], tessaly::value::NewText(text));
  }
  TY_ASSIGN_OR_RETURN(tessaly::record::Record stored, readRecord(db, entity, id));
  if (command == "lockedit") return db.LockEdit(ctx, owner, stored);
  TY_ASSIGN_OR_RETURN(auto tx, db.Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "peer"}));
  tessaly::Status changed = command == "delete"
                                ? tx->SoftDelete(ctx, entity, *stored.ID, stored.Version)
                                : tx->Update(ctx, entity, *stored.ID, stored.Version, values);
  if (!changed) {
    (void)tx->Rollback();
    return changed;
  }
  return tx->Commit();
}

tessaly::Status saveUnit(database& db, bool batch) {
  const tessaly::Context ctx = tessaly::Context::Background();
  auto code = [](std::string_view text) {
    return tessaly::record::ValueMap{{"code", tessaly::value::NewText(text).value()}};
  };
  TY_ASSIGN_OR_RETURN(auto tx,
                      db.Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "peer", .Now = {}}));
  for (std::int64_t id : {1, 2}) {
    TY_ASSIGN_OR_RETURN(tessaly::record::Record stored,
                        tx->Get(ctx, "items", {tessaly::value::NewInteger(id)}));
    TY_TRY(tx->Update(ctx, "items", *stored.ID, stored.Version, code("NEW")));
  }
  if (batch) {
    const tessaly::record::ValueMap rows[] = {code("AD1"), code("AD2"), code("AD3")};
    TY_TRY(dynamic_cast<tessaly::store::BulkInserter&>(*tx).InsertMany(ctx, "items", rows));
  } else {
    TY_TRY(tx->Insert(ctx, "items", code("ADD")));
  }
  auto& effects = dynamic_cast<tessaly::store::EffectsTx&>(*tx);
  const tessaly::store::OperationKey key{.Principal = "peer", .Command = "save", .ID = "1"};
  TY_TRY(effects.ClaimOperation(ctx, key, "f"));
  TY_TRY(effects.CompleteOperation(ctx, key, "done"));
  TY_TRY(effects.EnqueueOutbox(ctx, key, "mail", "m1", "body"));
  return tx->Commit();
}

// "archive PATH" or "backup PATH".
tessaly::Status backUp(database& db, const std::string& command, std::istringstream& words) {
  const tessaly::Context ctx = tessaly::Context::Background();
  std::string path;
  words >> path;
  if (command == "backup") return db.Create(ctx, path);
  TY_ASSIGN_OR_RETURN(auto tx, db.Begin(ctx, tessaly::store::TxMode::Write, {}));
  tessaly::Status archived = Archive(ctx, *tx, path);
  tessaly::Status ended = tx->Rollback();
  return archived ? ended : archived;
}

tessaly::Status maintainTable(database& db, std::istringstream& words) {
  std::string table, archive;
  words >> table >> archive;
  const tessaly::Context ctx = tessaly::Context::Background();
  MaintenancePlan plan{
      .Tables = {{table, {Index{.Tag = "CODE", .Expression = "CODE"}}}},
      .Repair = {table},
      .Options = {{"change", nlohmann::json{{table, 1}}}},
      .Archive = archive,
      .Progress = "",
      .Notify = [](std::string_view, std::int64_t, std::int64_t) {},
  };
  TY_ASSIGN_OR_RETURN(auto tx, db.Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "peer"}));
  if (tessaly::Status done = Maintain(ctx, *tx, plan); !done) {
    (void)tx->Rollback();
    return done;
  }
  return tx->Commit();
}

tessaly::Status restoreWorkspace(database& db, std::istringstream& words) {
  std::string source, archive;
  words >> source >> archive;
  const tessaly::Context ctx = tessaly::Context::Background();
  int failed = 0;
  std::unique_ptr<zip_t, decltype(&zip_discard)> opened(
      zip_open(source.c_str(), ZIP_RDONLY, &failed), zip_discard);
  if (opened == nullptr) return std::unexpected(tessaly::Error::New("cannot open " + source));
  RestorePlan plan;
  plan.Tables = {{"ITEMS", {Index{.Tag = "CODE", .Expression = "CODE"}}}};
  plan.Archive = archive;
  plan.Notify = [](std::string_view, std::int64_t, std::int64_t) {};
  plan.Source = opened.get();
  plan.Validate = [](const tessaly::Context&, const std::string&) { return tessaly::Status{}; };
  TY_ASSIGN_OR_RETURN(auto tx, db.Begin(ctx, tessaly::store::TxMode::Write, {.Actor = "peer"}));
  tessaly::Status restored = Restore(ctx, *tx, plan);
  (void)tx->Rollback();
  return restored;
}

}  // namespace

int main() {
  std::unique_ptr<workspace> ws;
  std::unique_ptr<database> db;
  std::unique_ptr<tessaly::store::Tx> held;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    tessaly::Status status;
    if (command == "open") {
      std::string dir, access;
      words >> dir >> access;
      auto opened = openMode(dir, access == "shared", {});
      if (opened) {
        ws = std::move(*opened);
      } else {
        status = std::unexpected(opened.error());
      }
    } else if (command == "killat") {
      words >> kill_point >> kill_countdown;
      writePoint = killAt;
    } else if (command == "append") {
      status = appendRecords(words);
    } else if (command == "database") {
      status = openDatabase(db, words);
    } else if (db != nullptr && (command == "archive" || command == "backup")) {
      status = backUp(*db, command, words);
    } else if (db != nullptr && command == "save") {
      std::string mode;
      words >> mode;
      if (mode == "fold") db->foldFloor = -1;
      status = saveUnit(*db, mode == "batch");
    } else if (db != nullptr && command == "maintain") {
      status = maintainTable(*db, words);
    } else if (db != nullptr && command == "restore") {
      status = restoreWorkspace(*db, words);
    } else if (db != nullptr && command == "begin") {
      std::string mode;
      words >> mode;
      auto tx = db->Begin(
          tessaly::Context::Background(),
          mode == "write" ? tessaly::store::TxMode::Write : tessaly::store::TxMode::ReadSnapshot,
          {});
      if (tx) {
        held = std::move(*tx);
      } else {
        status = std::unexpected(tx.error());
      }
    } else if (held != nullptr && command == "end") {
      status = held->Rollback();
      held.reset();
    } else if (command == "lockedit" || command == "releaseedit" || command == "update" ||
               command == "set" || command == "delete" || command == "swap" ||
               command == "addline") {
      status = db == nullptr ? std::unexpected(tessaly::Error::New("no database"))
                             : changeRecords(*db, command, words);
    } else if (ws == nullptr) {
      status = std::unexpected(tessaly::Error::New("no workspace"));
    } else if (command == "enter") {
      status = ws->enter(tessaly::Context::Background());
    } else if (command == "leave") {
      ws->leave();
    } else if (command == "close") {
      status = ws->close();
      ws.reset();
    } else if (command == "publish") {
      status = publishStage(*ws, words);
    } else if (command == "writetable") {
      metadata md;
      words >> (*md.Sequences)["s"];
      status = ws->writeTable(tessaly::Context::Background(), md);
    } else {
      status = std::unexpected(tessaly::Error::New("unknown command " + command));
    }
    std::cout << answer(status) << std::endl;
  }
  return 0;
}
