// The cost of signing in and of identifying a signed-in request. One
// SignIn over the sign-in test store is timed beside one bare Argon2id
// derivation with the same parameters in the same iterations (counter
// ratio: what the rest of a sign-in adds to the derivation it cannot
// avoid); one Session lookup is timed alone, the cost every signed-in
// request pays.
#include <argon2.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_util.h"
#include "tessaly/signin/signin.h"
#include "tessaly/signin/signintest/signintest.h"

namespace tessaly::signin {
namespace {

using bench::must;

constexpr std::string_view kPassword = "a password of some length";

// A service over a fresh test store holding one account.
struct fixture {
  fixture() : db(must(signintest::Open())), service(*db, SystemClock()) {
    must(service.SetUser(Context::Background(), "admin", "ann", kPassword, "*"));
  }
  std::unique_ptr<store::DB> db;
  Service service;
};

void BM_SignInAgainstOneDerivation(benchmark::State& state) {
  fixture f;
  const Context ctx = Context::Background();
  const std::vector<std::uint8_t> salt(16, 1);
  std::vector<std::uint8_t> key(32);
  double derived = 0;
  double signed_in = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (argon2id_hash_raw(2, 19456, 1, kPassword.data(), kPassword.size(), salt.data(), salt.size(),
                          key.data(), key.size()) != ARGON2_OK) {
      state.SkipWithError("argon2id_hash_raw failed");
      return;
    }
    auto between = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(must(f.service.SignIn(ctx, "ann", kPassword, "192.0.2.1")));
    auto end = std::chrono::steady_clock::now();
    derived += std::chrono::duration<double>(between - start).count();
    signed_in += std::chrono::duration<double>(end - between).count();
    state.SetIterationTime(std::chrono::duration<double>(end - between).count());
  }
  state.counters["argon2_ms"] = 1000 * derived / static_cast<double>(state.iterations());
  state.counters["ratio"] = signed_in / derived;
}
BENCHMARK(BM_SignInAgainstOneDerivation)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SessionLookup(benchmark::State& state) {
  fixture f;
  const Context ctx = Context::Background();
  const std::string token = must(f.service.SignIn(ctx, "ann", kPassword, "192.0.2.1")).token;
  for (auto _ : state) benchmark::DoNotOptimize(must(f.service.Session(ctx, token)));
}
BENCHMARK(BM_SessionLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace tessaly::signin
