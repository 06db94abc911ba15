#include "quillstone/legacydiscover/discover.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "tessaly/base/temp_dir.h"

namespace quillstone::legacydiscover {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// One line of a "self/mountinfo" table.
std::string mountLine(int id, const std::string& point, const std::string& type) {
  return std::to_string(id) + " 1 8:1 / " + point + " rw,relatime shared:1 - " + type +
         " /dev/sda1 rw\n";
}

void touch(const fs::path& file) { std::ofstream(file) << "x"; }

// A platform over a given mount table and home folder, listing folders
// with the machine's own lister, except for the folders in `redirect`,
// which list another folder in their place.
struct FakeMachine {
  std::string table;
  std::optional<std::string> home;
  std::map<std::string, std::string> redirect;
  std::shared_ptr<std::atomic<int>> listings = std::make_shared<std::atomic<int>>(0);
  InstallFolders installed;

  Platform platform() const {
    Platform p;
    p.MountTable = [table = table]() -> tessaly::Result<std::string> { return table; };
    p.Environment = [home = home](const char* name) -> std::optional<std::string> {
      if (std::string_view(name) == "HOME") return home;
      return std::nullopt;
    };
    p.ListFiles = [redirect = redirect, listings = listings](const std::string& dir) {
      ++*listings;
      auto to = redirect.find(dir);
      return SystemPlatform().ListFiles(to == redirect.end() ? dir : to->second);
    };
    p.Installed = [installed = installed] { return installed; };
    return p;
  }
};

TEST(Volumes, MountTableToVolumes) {
  FakeMachine machine;
  machine.table = mountLine(1, "/", "ext4") + mountLine(2, "/proc", "proc") +
                  mountLine(3, "/sys", "sysfs") + mountLine(4, "/sys/fs/cgroup", "cgroup2") +
                  mountLine(5, "/run", "tmpfs") + mountLine(6, "/mnt/d", "ext4") +
                  mountLine(7, "/mnt/n", "nfs4") + mountLine(8, "/mnt/x", "ext4") +
                  mountLine(9, "/mnt/x", "cifs") + mountLine(10, "/mnt/my\\040disk", "xfs") +
                  mountLine(11, "/media/cd", "iso9660") + "garbage line\n";
  machine.home = "/mnt/n/home/ann/";
  tessaly::Result<std::vector<Volume>> got = volumes(machine.platform());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  std::vector<std::pair<std::string, bool>> roots;
  for (const Volume& v : *got) roots.emplace_back(v.Root, v.Network);
  EXPECT_EQ(roots, (std::vector<std::pair<std::string, bool>>{{"/mnt/d", false},
                                                              {"/mnt/n", true},
                                                              {"/mnt/x", true},
                                                              {"/mnt/my disk", false},
                                                              {"/mnt/n/home/ann", true},
                                                              {"/", false}}));

  Platform broken = machine.platform();
  broken.MountTable = []() -> tessaly::Result<std::string> {
    return std::unexpected(tessaly::Error::New("cannot read /proc/self/mountinfo"));
  };
  tessaly::Result<Result> failed = Discover(tessaly::Context::Background(), broken);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "cannot read /proc/self/mountinfo");
}

TEST(SortCandidates, NetworkThenLocalThenRoot) {
  std::vector<Candidate> candidates = {{"/STONE", false},      {"/mnt/e/STONE", false},
                                       {"/mnt/b/STONE", true}, {"/home/ann/STONE", false},
                                       {"/mnt/a/STONE", true}, {"/mnt/E/STONE", false}};
  sortCandidates(candidates);
  EXPECT_EQ(candidates, (std::vector<Candidate>{{"/mnt/a/STONE", true},
                                                {"/mnt/b/STONE", true},
                                                {"/home/ann/STONE", false},
                                                {"/mnt/E/STONE", false},
                                                {"/mnt/e/STONE", false},
                                                {"/STONE", false}}));
  for (auto [path, want] : std::vector<std::pair<std::string, bool>>{{"/STONE", true},
                                                                     {"/STONE/", true},
                                                                     {"//x/../STONE", true},
                                                                     {"/", false},
                                                                     {"/mnt/STONE", false},
                                                                     {"STONE", false}}) {
    EXPECT_EQ(onC(path), want) << path;
  }
  EXPECT_EQ((Candidate{"/mnt/a<b", true}).ToJSON(),
            R"({"directory":"/mnt/a\u003cb","network":true})");
}

// Mounts n (network), e and d (local), a home folder and the root file
// system, whose "/STONE" is listed from a folder of the test.
struct DiscoverTest : ::testing::Test {
  tessaly::TempDir dir{"legacydiscover"};
  fs::path root{dir.path()};
  FakeMachine machine;

  void SetUp() override {
    for (const char* sub : {"n/STONE", "e/STONE", "d/STONE", "home/STONE/CATALOG.DBF", "c/STONE"}) {
      fs::create_directories(root / sub);
    }
    touch(root / "n/STONE/orders.dbf");
    touch(root / "n/STONE/Catalog.Dbf");
    touch(root / "e/STONE/ORDERS.DBF");
    touch(root / "e/STONE/CATALOG.DBF");
    touch(root / "d/STONE/ORDERS.DBF");
    touch(root / "home/STONE/ORDERS.DBF");
    touch(root / "c/STONE/ORDERS.DBF");
    touch(root / "c/STONE/CATALOG.DBF");
    machine.table = mountLine(1, "/", "ext4") + mountLine(2, path("e"), "ext4") +
                    mountLine(3, path("n"), "nfs") + mountLine(4, path("d"), "btrfs");
    machine.home = path("home");
    machine.redirect["/STONE"] = path("c/STONE");
  }
  std::string path(const char* sub) const { return (root / sub).string(); }
  std::string stone(const char* sub) const { return (root / sub / "STONE").string(); }
};

TEST_F(DiscoverTest, FindsNetworkThenLocalThenRoot) {
  tessaly::Result<Result> got = Discover(tessaly::Context::Background(), machine.platform());
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_TRUE(got->Automatic);
  EXPECT_FALSE(got->Incomplete);
  EXPECT_EQ(got->Candidates,
            (std::vector<Candidate>{{stone("n"), true}, {stone("e"), false}, {"/STONE", false}}));

  // Scan alone does not claim the result was automatic.
  Result scanned = Scan(tessaly::Context::Background(), {{path("e"), false}}, machine.platform());
  EXPECT_FALSE(scanned.Automatic);
  EXPECT_EQ(scanned.Candidates, (std::vector<Candidate>{{stone("e"), false}}));
}

TEST_F(DiscoverTest, ExaminesOneFolderOnce) {
  const std::string upper = (root / "E" / "STONE").string();
  Result got = scanDirectories(
      tessaly::Context::Background(),
      {{stone("e"), false}, {upper, true}, {path("e") + "//./STONE/", true}}, machine.platform());
  EXPECT_EQ(*machine.listings, 1);
  EXPECT_EQ(got.Candidates, (std::vector<Candidate>{{stone("e"), false}}));
  EXPECT_FALSE(got.Incomplete);

  auto [ended, cancel] = tessaly::WithCancel(tessaly::Context::Background());
  cancel();
  Result none = scanDirectories(ended, {{stone("e"), false}}, machine.platform());
  EXPECT_TRUE(none.Incomplete);
  EXPECT_TRUE(none.Candidates.empty());
  EXPECT_EQ(*machine.listings, 1);
}

TEST_F(DiscoverTest, InstallerFolders) {
  fs::create_directories(root / "opt/qs");
  touch(root / "opt/qs/ORDERS.DBF");
  touch(root / "opt/qs/CATALOG.DBF");
  // The installer's record of a folder the drive scan found, in another
  // letter case, is not listed again.
  machine.installed.Folders = {{path("opt/qs"), false}, {(root / "E" / "STONE").string(), false}};
  machine.redirect[(root / "E" / "STONE").string()] = stone("e");
  tessaly::Result<Result> got = Discover(tessaly::Context::Background(), machine.platform());
  ASSERT_TRUE(got.has_value());
  EXPECT_FALSE(got->Incomplete);
  EXPECT_EQ(
      got->Candidates,
      (std::vector<Candidate>{
          {stone("n"), true}, {stone("e"), false}, {"/STONE", false}, {path("opt/qs"), false}}));

  // Records that cannot be read: the scan's folders, marked incomplete.
  machine.installed.Err = std::unexpected(tessaly::Error::New("registry: access denied"));
  got = Discover(tessaly::Context::Background(), machine.platform());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Incomplete);
  EXPECT_EQ(got->Candidates.size(), 3u);
}

TEST_F(DiscoverTest, HungNetworkMountLeavesTheRestUnexamined) {
  struct Gate {
    std::mutex mu;
    std::condition_variable changed;
    bool open = false;  // guarded by mu
    bool left = false;  // guarded by mu
  };
  auto gate = std::make_shared<Gate>();
  auto local_listings = std::make_shared<std::atomic<int>>(0);
  machine.table += mountLine(5, path("hung"), "cifs");
  Platform platform = machine.platform();
  const std::string hung = stone("hung");
  const std::string network = stone("n");
  platform.ListFiles = [gate, local_listings, hung, network](
                           const std::string& dir) -> tessaly::Result<std::vector<std::string>> {
    if (dir == hung) {
      std::unique_lock lock(gate->mu);
      gate->changed.wait(lock, [&] { return gate->open; });
      gate->left = true;
      gate->changed.notify_all();
      return std::vector<std::string>{"ORDERS.DBF", "CATALOG.DBF"};
    }
    if (dir != network) ++*local_listings;
    return SystemPlatform().ListFiles(dir);
  };

  auto [ctx, cancel] = tessaly::WithTimeout(tessaly::Context::Background(), 150ms);
  tessaly::Result<Result> got = Discover(ctx, platform);
  cancel();
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Automatic);
  EXPECT_TRUE(got->Incomplete);
  EXPECT_EQ(got->Candidates, (std::vector<Candidate>{{network, true}}));
  EXPECT_EQ(*local_listings, 0);

  // The stuck listing ends later, into a queue nobody reads any more.
  std::unique_lock lock(gate->mu);
  gate->open = true;
  gate->changed.notify_all();
  gate->changed.wait(lock, [&] { return gate->left; });
  lock.unlock();
  std::this_thread::sleep_for(20ms);
}

TEST(Discover, NothingAtAllIsEmptyAndComplete) {
  FakeMachine machine;
  tessaly::Result<Result> got = Discover(tessaly::Context::Background(), machine.platform());
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Automatic);
  EXPECT_FALSE(got->Incomplete);
  EXPECT_TRUE(got->Candidates.empty());
  EXPECT_TRUE(wiseDirectories().Folders.empty());
  EXPECT_TRUE(wiseDirectories().Err.has_value());
}

}  // namespace
}  // namespace quillstone::legacydiscover
