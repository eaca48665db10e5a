// The credential-store seam, the in-memory store and the Secret Service
// store's behaviour when no service answers.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <utility>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

// Marks every descriptor above stderr close-on-exec, so that no helper
// started from here holds a pipe of the test runner (which would then wait
// for it long after this process has ended).
void CloseInheritedDescriptorsOnExec() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return;
  const int own = dirfd(dir);
  while (const dirent* entry = readdir(dir)) {
    const int fd = std::atoi(entry->d_name);
    if (fd > 2 && fd != own) fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC);
  }
  closedir(dir);
}

// Ends every process (but this one) whose environment names `marker`: the
// bus daemon and the keyring daemons started for this test, which outlive
// their bus.
void KillProcessesWithEnvironment(const std::string& marker) {
  DIR* dir = opendir("/proc");
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    const pid_t pid = static_cast<pid_t>(std::atol(entry->d_name));
    if (pid <= 0 || pid == getpid()) continue;
    std::ifstream file(std::string("/proc/") + entry->d_name + "/environ", std::ios::binary);
    std::string variable;
    while (std::getline(file, variable, '\0')) {
      if (variable == marker) {
        kill(pid, SIGKILL);
        break;
      }
    }
  }
  closedir(dir);
}

// Starts a private session bus with an unlocked keyring on it, every file of
// both in `folder`, and returns the bus daemon's process id (0 when that
// cannot be done here). Each step is bounded in time.
pid_t StartPrivateBusWithKeyring(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder + "/run", error);
  if (!error) std::filesystem::create_directories(folder + "/cache", error);
  if (!error) std::filesystem::permissions(folder + "/run", std::filesystem::perms::owner_all, error);
  if (error) return 0;
  // Nothing of the user's session is shared: the keyring's control socket,
  // its files and the bus all live in `folder`.
  setenv("XDG_DATA_HOME", folder.c_str(), 1);
  setenv("XDG_RUNTIME_DIR", (folder + "/run").c_str(), 1);
  setenv("XDG_CACHE_HOME", (folder + "/cache").c_str(), 1);
  unsetenv("GNOME_KEYRING_CONTROL");
  FILE* out = popen(
      "timeout 10 dbus-daemon --session --fork --print-address=1 --print-pid=1 2>/dev/null", "r");
  if (out == nullptr) return 0;
  char address[512] = {};
  char pid[64] = {};
  const bool ok = std::fgets(address, sizeof(address), out) != nullptr &&
                  std::fgets(pid, sizeof(pid), out) != nullptr;
  pclose(out);
  if (!ok) return 0;
  std::string text = address;
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  setenv("DBUS_SESSION_BUS_ADDRESS", text.c_str(), 1);
  const std::string keyring =
      "echo -n pw | timeout 10 gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1";
  if (std::system(keyring.c_str()) != 0) return 0;
  return static_cast<pid_t>(std::atol(pid));
}

// Exit codes of the child below.
constexpr int kBusLossSurvived = 0;
constexpr int kNoPrivateBusHere = 2;
constexpr int kNotUnreachableAtOnce = 3;
constexpr int kStoreDidNotWork = 4;

// In a child process: connect to a private bus (its files in a folder named
// after this process), kill the bus daemon, call again. Exits
// kBusLossSurvived when every later call answered at once as unreachable.
// An alarm ends a child that hangs, so the test cannot.
[[noreturn]] void LoseTheBusAndCallAgain() {
  alarm(30);
  const std::string folder = "/tmp/lxsync-keyring-" + std::to_string(getpid());
  CloseInheritedDescriptorsOnExec();
  const auto finish = [&folder](int code) {
    KillProcessesWithEnvironment("XDG_DATA_HOME=" + folder);
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    std::_Exit(code);
  };
  const pid_t bus = StartPrivateBusWithKeyring(folder);
  if (bus <= 0) finish(kNoPrivateBusHere);
  SecretServiceCredentialStore::Options options;
  options.time_limit = std::chrono::milliseconds(300);
  options.cool_down = std::chrono::milliseconds(0);  // every call goes to the bus
  SecretServiceCredentialStore store(options);
  if (store.ReadCredential("account").status != Status::kNoEntry) finish(kStoreDidNotWork);
  kill(bus, SIGKILL);
  for (int i = 0; i < 200 && kill(bus, 0) == 0; ++i) usleep(5000);
  usleep(100000);
  const auto start = Clock::now();
  const bool unreachable = store.ReadCredential("account").status == Status::kUnavailable &&
                           !store.WriteCredential("account", "secret") &&
                           !store.EraseCredential("account") &&
                           store.ReadCredential("account").status == Status::kUnavailable;
  const bool quick = Clock::now() - start < std::chrono::milliseconds(250);
  finish(unreachable && quick ? kBusLossSurvived : kNotUnreachableAtOnce);
  std::abort();  // not reached
}

// The bus goes away under the store: the host process must live on.
TEST(SecretServiceCredentialStoreDeathTest, LosingTheBusDoesNotEndTheProcess) {
  if (std::system("command -v dbus-daemon gnome-keyring-daemon timeout >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no dbus-daemon or gnome-keyring-daemon";
  }
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  int code = -1;
  const auto survived = [&code](int status) {
    code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return code == kBusLossSurvived || code == kNoPrivateBusHere;
  };
  EXPECT_EXIT(LoseTheBusAndCallAgain(), survived, "");
  if (code == kNoPrivateBusHere) GTEST_SKIP() << "a private bus with a keyring cannot be started here";
}

}  // namespace
}  // namespace LXSync
