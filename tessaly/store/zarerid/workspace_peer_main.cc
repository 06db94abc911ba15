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
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <memory>
#include <sstream>
#include <string>

#include "tessaly/base/context.h"
#include "tessaly/store/zarerid/journal.h"
#include "xbase/env.h"
#include "xbase/table.h"
#include "tessaly/store/zarerid/metadata.h"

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

}  // namespace

int main() {
  std::unique_ptr<workspace> ws;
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
