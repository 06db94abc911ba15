// A second process for the tests of locks between processes: it answers
// each request line of its standard input with one reply line, through the
// process's bridge.
#include <iostream>
#include <string>

#include "tessaly/base/context.h"
#include "tessaly/store/zarerid/bridge.h"

int main() {
  using tessaly::store::zarerid::Bridge;
  for (std::string request; std::getline(std::cin, request);) {
    auto reply = Bridge::Process().call(tessaly::Context::Background(), request);
    std::cout << (reply ? *reply : reply.error().message()) << std::endl;
  }
  Bridge::Process().Shutdown();
  return 0;
}
