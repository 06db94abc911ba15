// A second process for the crash tests of order saves. It answers each
// command line of its standard input with one line: "ok" (with what the
// command gives after a space), or the error's text with its line breaks
// as " | ".
//
//   open DIR                 opens the workspace folder DIR for saves
//   killat POINT N           dies by SIGKILL at the Nth call of the write
//                            point POINT from now on
//   count                    counts the write points from now on
//   points                   the points counted: "POINT=N" each
//   post ID PAID             posts a new job of 107.00 with a quick
//                            receipt of PAID cents as the operation ID
//   saveas ORDER TYPE ID     saves the stored order again as TYPE
//   pay ORDER AMOUNT ID      pays AMOUNT cents on the posted order
//   command ACTION ORDER ID  confirms the invoice command ACTION, a
//                            payment to reinstate included
//   replace ORDER ID         replaces the posted order
//   receipt AMOUNT ID        takes a receipt of AMOUNT cents from the
//                            billing customer, applied to its open
//                            documents in turn
#include <signal.h>
#include <unistd.h>

#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "quillstone/tessalyqs/posting/save_harness.h"
#include "tessaly/store/zarerid/journal.h"

namespace {

using quillstone::tessalyqs::testing::saveHarness;

std::string kill_point;
int kill_countdown = 0;
std::map<std::string, int, std::less<>> counted;

void killAt(std::string_view point) {
  if (point == kill_point && --kill_countdown == 0) ::kill(::getpid(), SIGKILL);
}
void count(std::string_view point) { ++counted[std::string(point)]; }

std::string answer(const tessaly::Result<std::string>& result) {
  if (result) return result->empty() ? "ok" : "ok " + *result;
  std::string text = result.error().message();
  for (std::size_t at; (at = text.find('\n')) != std::string::npos;) text.replace(at, 1, " | ");
  return text;
}

tessaly::Result<std::string> done(const tessaly::Status& status) {
  if (!status) return std::unexpected(status.error());
  return std::string();
}
tessaly::Result<std::string> number(const tessaly::Result<std::int64_t>& id) {
  if (!id) return std::unexpected(id.error());
  return std::to_string(*id);
}

tessaly::Result<std::string> run(std::unique_ptr<saveHarness>& harness, const std::string& command,
                                 std::istringstream& words) {
  if (command == "open") {
    std::string dir;
    words >> dir;
    TY_ASSIGN_OR_RETURN(harness, saveHarness::Open(dir));
    return std::string();
  }
  if (command == "killat") {
    words >> kill_point >> kill_countdown;
    tessaly::store::zarerid::writePoint = killAt;
    return std::string();
  }
  if (command == "count") {
    counted.clear();
    tessaly::store::zarerid::writePoint = count;
    return std::string();
  }
  if (command == "points") {
    std::string out;
    for (const auto& [point, n] : counted)
      out += (out.empty() ? "" : " ") + point + "=" + std::to_string(n);
    return out;
  }
  if (harness == nullptr) return std::unexpected(tessaly::Error::New("no workspace"));
  std::string id;
  std::int64_t order = 0;
  if (command == "post") {
    std::int64_t paid = 0;
    words >> id >> paid;
    return number(harness->Post(id, paid));
  }
  if (command == "saveas") {
    std::string type;
    words >> order >> type >> id;
    return done(harness->SaveAs(order, type, id));
  }
  if (command == "pay") {
    std::int64_t amount = 0;
    words >> order >> amount >> id;
    return done(harness->Pay(order, amount, id));
  }
  if (command == "command") {
    std::string action;
    words >> action >> order >> id;
    return done(harness->Command(action, order, id, {{"qs.invoice.payment", "yes"}}));
  }
  if (command == "receipt") {
    std::int64_t amount = 0;
    words >> amount >> id;
    return done(harness->Receipt(amount, id));
  }
  if (command == "replace") {
    words >> order >> id;
    return number(harness->Replace(order, id));
  }
  return std::unexpected(tessaly::Error::New("unknown command " + command));
}

}  // namespace

int main() {
  std::unique_ptr<saveHarness> harness;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream words(line);
    std::string command;
    words >> command;
    std::cout << answer(run(harness, command, words)) << std::endl;
  }
  return 0;
}
