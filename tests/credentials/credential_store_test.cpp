// The credential-store seam, the in-memory store and the Secret Service
// store's behaviour when no service answers.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>
#include <cstdlib>
#include <optional>
#include <string>

#include "CredentialStore.h"
#include "InMemoryCredentialStore.h"
#include "SecretServiceCredentialStore.h"

namespace LXSync {
namespace {

using Status = CredentialRead::Status;

TEST(InMemoryCredentialStore, StoresReplacesAndErases) {
  InMemoryCredentialStore store;
  EXPECT_EQ(store.ReadCredential("a").status, Status::kNoEntry);
  EXPECT_TRUE(store.WriteCredential("a", "one"));
  EXPECT_TRUE(store.WriteCredential("a", std::string("t\0o", 3)));
  const CredentialRead read = store.ReadCredential("a");
  EXPECT_EQ(read.status, Status::kFound);
  EXPECT_EQ(read.value, std::string("t\0o", 3));
  EXPECT_TRUE(store.EraseCredential("a"));
  EXPECT_TRUE(store.EraseCredential("a"));  // no entry counts as gone
  EXPECT_EQ(store.ReadCredential("a").status, Status::kNoEntry);
  EXPECT_EQ(store.read_count, 3);
  EXPECT_EQ(store.write_count, 2);
  EXPECT_EQ(store.erase_count, 2);
}

TEST(InMemoryCredentialStore, RefusalSwitches) {
  InMemoryCredentialStore store;
  store.WriteCredential("a", "kept");
  store.refuse_reads = true;
  EXPECT_EQ(store.ReadCredential("a").status, Status::kUnavailable);
  EXPECT_EQ(store.ReadCredential("missing").status, Status::kUnavailable);
  store.refuse_reads = false;
  store.refuse_writes = true;
  EXPECT_FALSE(store.WriteCredential("a", "new"));
  store.refuse_erasures = true;
  EXPECT_FALSE(store.EraseCredential("a"));
  EXPECT_EQ(store.ReadCredential("a").value, "kept");
}

TEST(CredentialStoreOverride, NestsAndRestores) {
  ICredentialStore& platform = GetCredentialStore();
  EXPECT_EQ(&platform, &GetPlatformCredentialStore());
  InMemoryCredentialStore outer;
  InMemoryCredentialStore inner;
  {
    ScopedCredentialStoreOverride a(outer);
    EXPECT_EQ(&GetCredentialStore(), &outer);
    {
      ScopedCredentialStoreOverride b(inner);
      EXPECT_EQ(&GetCredentialStore(), &inner);
    }
    EXPECT_EQ(&GetCredentialStore(), &outer);
  }
  EXPECT_EQ(&GetCredentialStore(), &platform);
}

// Sets or unsets environment variables for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value != nullptr) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

using Clock = std::chrono::steady_clock;

TEST(SecretServiceCredentialStore, WithoutASessionBusAnswersAtOnce) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
  EXPECT_FALSE(SecretServiceCredentialStore::SessionBusConfigured());
  SecretServiceCredentialStore store;
  const auto start = Clock::now();
  EXPECT_FALSE(store.WriteCredential("account", "secret"));
  // No store on this machine: nothing can be in it.
  EXPECT_EQ(store.ReadCredential("account").status, Status::kNoEntry);
  EXPECT_TRUE(store.EraseCredential("account"));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(100));
}

// A session bus that accepts connections and never says a word: the store
// must give up within its time limit and then stop trying for a while.
TEST(SecretServiceCredentialStore, SilentBusIsCutOffAndCooledDown) {
  const std::string path = "/tmp/lxsync-silent-bus-" + std::to_string(getpid());
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());

  SecretServiceCredentialStore::Options options;
  options.time_limit = std::chrono::milliseconds(150);
  options.cool_down = std::chrono::seconds(60);
  SecretServiceCredentialStore store(options);

  auto start = Clock::now();
  EXPECT_FALSE(store.WriteCredential("account", "secret"));
  const auto first = Clock::now() - start;
  EXPECT_GE(first, std::chrono::milliseconds(150));
  EXPECT_LT(first, std::chrono::milliseconds(1500));

  start = Clock::now();
  EXPECT_EQ(store.ReadCredential("account").status, Status::kUnavailable);
  EXPECT_FALSE(store.EraseCredential("account"));
  EXPECT_FALSE(store.WriteCredential("account", "secret"));
  EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(50));

  close(listener);
  unlink(path.c_str());
}

// Starts a private session bus with an unlocked keyring on it (its files in
// a folder of its own) and returns the bus address and the bus daemon's
// process id; an empty address when that cannot be done.
std::pair<std::string, pid_t> StartPrivateBusWithKeyring(const std::string& folder) {
  FILE* out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  if (out == nullptr) return {};
  char address[512] = {};
  char pid[64] = {};
  const bool ok = std::fgets(address, sizeof(address), out) != nullptr &&
                  std::fgets(pid, sizeof(pid), out) != nullptr;
  pclose(out);
  if (!ok) return {};
  std::string text = address;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  const std::string keyring = "mkdir -p '" + folder +
                              "' && echo -n pw | gnome-keyring-daemon --unlock --components=secrets "
                              ">/dev/null 2>&1";
  if (std::system(keyring.c_str()) != 0) return {};
  return {text, static_cast<pid_t>(std::atol(pid))};
}

// In a child process: connect to a private bus, kill the bus daemon, call
// again. Exits 0 when every later call answered at once as unreachable.
[[noreturn]] void LoseTheBusAndCallAgain(const std::string& folder) {
  const std::pair<std::string, pid_t> bus = StartPrivateBusWithKeyring(folder);
  if (bus.first.empty() || bus.second <= 0) std::_Exit(2);
  SecretServiceCredentialStore::Options options;
  options.time_limit = std::chrono::milliseconds(300);
  options.cool_down = std::chrono::milliseconds(0);  // every call goes to the bus
  SecretServiceCredentialStore store(options);
  if (store.ReadCredential("account").status != Status::kNoEntry) std::_Exit(4);
  kill(bus.second, SIGKILL);
  for (int i = 0; i < 200 && kill(bus.second, 0) == 0; ++i) usleep(5000);
  usleep(100000);
  const auto start = Clock::now();
  const bool unreachable = store.ReadCredential("account").status == Status::kUnavailable &&
                           !store.WriteCredential("account", "secret") &&
                           !store.EraseCredential("account") &&
                           store.ReadCredential("account").status == Status::kUnavailable;
  const bool quick = Clock::now() - start < std::chrono::milliseconds(250);
  std::_Exit(unreachable && quick ? 0 : 3);
}

// The bus goes away under the store: the host process must live on.
TEST(SecretServiceCredentialStoreDeathTest, LosingTheBusDoesNotEndTheProcess) {
  if (std::system("command -v dbus-daemon gnome-keyring-daemon >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = "/tmp/lxsync-keyring-" + std::to_string(getpid());
  EXPECT_EXIT(LoseTheBusAndCallAgain(folder), ::testing::ExitedWithCode(0), "");
  std::system(("rm -rf '" + folder + "'").c_str());
}

}  // namespace
}  // namespace LXSync
