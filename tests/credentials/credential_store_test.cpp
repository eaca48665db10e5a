// The credential-store seam, the in-memory store and the Secret Service
// store's behaviour when no service answers.
#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CredentialStore.h"
#include "DocumentBindingStore.h"
#include "FakeVWHost.h"
#include "InMemoryCredentialStore.h"
#include "SecretServiceCredentialStore.h"
#include "SyncService.h"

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

// A time limit long enough that no busy machine reaches it by accident; the
// quick answers below are held to a tenth of it.
constexpr std::chrono::milliseconds kLongTimeLimit(5000);

TEST(SecretServiceCredentialStore, WithoutASessionBusAnswersAtOnce) {
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir");
  EXPECT_FALSE(SecretServiceCredentialStore::SessionBusConfigured());
  SecretServiceCredentialStore::Options options;
  options.time_limit = kLongTimeLimit;
  SecretServiceCredentialStore store(options);
  const auto start = Clock::now();
  EXPECT_FALSE(store.WriteCredential("account", "secret"));
  // No store can be used: a read cannot tell that there is no entry (the
  // drawing's own copy then stands in), while nothing can need erasing.
  EXPECT_EQ(store.ReadCredential("account").status, Status::kUnavailable);
  EXPECT_TRUE(store.EraseCredential("account"));
  EXPECT_LT(Clock::now() - start, kLongTimeLimit / 10);
}

// A session bus that accepts connections and never says a word: the store
// must give up within its time limit and then stop trying for a while.
TEST(SecretServiceCredentialStore, SilentBusIsCutOffAndCooledDown) {
  const std::string path = "/tmp/lxsync-silent-bus-" + std::to_string(getpid());
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str());

  SecretServiceCredentialStore::Options options;
  options.time_limit = std::chrono::milliseconds(2000);
  options.cool_down = std::chrono::seconds(60);
  SecretServiceCredentialStore store(options);

  auto start = Clock::now();
  EXPECT_FALSE(store.WriteCredential("account", "secret"));
  const auto first = Clock::now() - start;
  // The last tenth of the limit is kept for winding the cancelled call down.
  EXPECT_GE(first, options.time_limit * 8 / 10);
  EXPECT_LT(first, 4 * options.time_limit);

  start = Clock::now();
  EXPECT_EQ(store.ReadCredential("account").status, Status::kUnavailable);
  EXPECT_FALSE(store.EraseCredential("account"));
  EXPECT_FALSE(store.WriteCredential("account", "secret"));
  EXPECT_LT(Clock::now() - start, options.time_limit / 10);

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

// Ends, by process id, every process (but this one) whose environment names
// `marker`: the bus daemons and keyring daemons started for a test, which
// outlive their bus and the process that started them.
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

// A private session bus with an unlocked keyring on it, every file of both in
// one folder, at the fixed address "unix:path=<folder>/bus" so that a new bus
// can take the place of a lost one. Each helper is bounded in time and never
// sees the test runner's descriptors. Used inside a child process only: it
// points this process's environment at the folder.
class PrivateBus {
 public:
  explicit PrivateBus(std::string folder) : folder_(std::move(folder)) {}

  // Starts the bus daemon and the keyring; false when that cannot be done.
  bool Start() {
    std::error_code error;
    std::filesystem::create_directories(folder_ + "/run", error);
    if (!error) std::filesystem::create_directories(folder_ + "/cache", error);
    if (!error) {
      std::filesystem::permissions(folder_ + "/run", std::filesystem::perms::owner_all, error);
    }
    if (error) return false;
    // Nothing of the user's session is shared: the keyring's control socket,
    // its files and the bus all live in the folder.
    setenv("XDG_DATA_HOME", folder_.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (folder_ + "/run").c_str(), 1);
    setenv("XDG_CACHE_HOME", (folder_ + "/cache").c_str(), 1);
    unsetenv("GNOME_KEYRING_CONTROL");
    const std::string address = "unix:path=" + folder_ + "/bus";
    // Not forked off: under `timeout`, the bus (and with it the keyring,
    // which ends with its bus) is gone after a while even when the test
    // runner was killed before it could end them.
    FILE* out =
        popen(("timeout 90 dbus-daemon --session --nofork --print-pid=1 --address=" + address +
               " 2>/dev/null &")
                  .c_str(),
              "r");
    if (out == nullptr) return false;
    char pid[64] = {};
    const bool started = std::fgets(pid, sizeof(pid), out) != nullptr;
    pclose(out);
    if (!started) return false;
    bus_ = static_cast<pid_t>(std::atol(pid));
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    return bus_ > 0 &&
           std::system(
               "echo -n pw | timeout 10 gnome-keyring-daemon --unlock --components=secrets "
               ">/dev/null 2>&1") == 0 &&
           KeyringOnTheBus();
  }

  // Waits until the unlocked keyring holds the Secret Service's name: a call
  // made before would have the bus start another, locked, keyring.
  static bool KeyringOnTheBus() {
    for (int i = 0; i < 200; ++i) {
      if (std::system("timeout 10 gdbus call --session --dest org.freedesktop.DBus "
                      "--object-path /org/freedesktop/DBus "
                      "--method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets "
                      "2>/dev/null | grep -q true") == 0) {
        return true;
      }
      usleep(50000);
    }
    return false;
  }

  // Kills the bus daemon by its process id and waits until it is gone; the
  // keyring, which lives on after its bus, is ended too.
  void Kill() {
    kill(bus_, SIGKILL);
    int status = 0;
    for (int i = 0; i < 1000 && kill(bus_, 0) == 0; ++i) {
      waitpid(bus_, &status, WNOHANG);
      usleep(5000);
    }
    KillProcessesWithEnvironment("XDG_DATA_HOME=" + folder_);
  }

  // The path of the bus's socket.
  std::string SocketPath() const { return folder_ + "/bus"; }

  // Locks the keyring's login collection, as a user or the desktop does.
  static bool LockLoginCollection() {
    return std::system(
               "timeout 10 gdbus call --session --dest org.freedesktop.secrets "
               "--object-path /org/freedesktop/secrets "
               "--method org.freedesktop.Secret.Service.Lock "
               "\"['/org/freedesktop/secrets/collection/login']\" >/dev/null 2>&1") == 0;
  }

 private:
  std::string folder_;
  pid_t bus_ = 0;
};

// Exit codes of a child that runs one body against a private bus.
constexpr int kChildPassed = 0;
constexpr int kChildFailed = 1;
constexpr int kNoPrivateBusHere = 2;

// What went wrong, or empty when the body passed.
using PrivateBusBody = std::string (*)(PrivateBus& bus);

// Ends a child process with the verdict of its body (what failed goes to
// stderr).
[[noreturn]] void ExitWithVerdict(const std::string& failure) {
  if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
  std::_Exit(failure.empty() ? kChildPassed : kChildFailed);
}

// In a child process: starts a private bus, runs `body` against it and exits
// with its verdict. An alarm ends a child that hangs, so the test cannot; the
// parent ends its helpers.
[[noreturn]] void RunAgainstPrivateBus(const std::string& folder, PrivateBusBody body) {
  alarm(60);
  CloseInheritedDescriptorsOnExec();
  PrivateBus bus(folder);
  if (!bus.Start()) std::_Exit(kNoPrivateBusHere);
  ExitWithVerdict(body(bus));
}

// The folder of this test's private bus. The death-test child runs the test
// anew in a new process: it takes the folder its parent named.
std::string PrivateBusFolder() {
  static constexpr const char* kVariable = "LXSYNC_TEST_PRIVATE_BUS_FOLDER";
  if (const char* inherited = std::getenv(kVariable)) return inherited;
  static int count = 0;
  const std::string folder =
      "/tmp/lxsync-keyring-" + std::to_string(getpid()) + "-" + std::to_string(++count);
  setenv(kVariable, folder.c_str(), 1);
  return folder;
}

// Ends every helper started for `folder` and removes it when the test is
// over, whether it passed, failed or its child was killed.
class PrivateBusCleanup {
 public:
  explicit PrivateBusCleanup(std::string folder) : folder_(std::move(folder)) {}
  ~PrivateBusCleanup() {
    KillProcessesWithEnvironment("XDG_DATA_HOME=" + folder_);
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
    unsetenv("LXSYNC_TEST_PRIVATE_BUS_FOLDER");
  }
  PrivateBusCleanup(const PrivateBusCleanup&) = delete;
  PrivateBusCleanup& operator=(const PrivateBusCleanup&) = delete;

 private:
  std::string folder_;
};

// Runs `body` in a child process against a private bus; skips the test where
// no such bus can be started.
#define EXPECT_PASSES_AGAINST_PRIVATE_BUS(body)                                  \
  do {                                                                           \
    if (std::system("command -v dbus-daemon gnome-keyring-daemon gdbus timeout " \
                    ">/dev/null 2>&1") != 0) {                                   \
      GTEST_SKIP() << "no dbus-daemon, gnome-keyring-daemon or gdbus";           \
    }                                                                            \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                              \
    const std::string folder = PrivateBusFolder();                               \
    PrivateBusCleanup cleanup(folder);                                           \
    int code = -1;                                                               \
    const auto verdict = [&code](int status) {                                   \
      code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;                       \
      return code == kChildPassed || code == kNoPrivateBusHere;                  \
    };                                                                           \
    EXPECT_EXIT(RunAgainstPrivateBus(folder, body), verdict, "");                \
    if (code == kNoPrivateBusHere) {                                             \
      GTEST_SKIP() << "a private bus with a keyring cannot be started here";     \
    }                                                                            \
  } while (false)

// An enabled binding with a complete connection.
SyncBinding ConnectedBinding() {
  SyncBinding binding;
  binding.base_url = "http://127.0.0.1:51000";
  binding.show_id = "show-1";
  binding.api_key = "key-1";
  binding.enabled = true;
  return binding;
}

// Connects, loses the bus (its daemon is killed) and calls again: every later
// call answers at once as an unreachable store does, and the process lives on.
std::string LoseTheBusAndCallAgain(PrivateBus& bus) {
  SecretServiceCredentialStore::Options options;
  options.time_limit = kLongTimeLimit;
  SecretServiceCredentialStore store(options);
  if (store.ReadCredential("account").status != Status::kNoEntry) return "the store did not work";
  bus.Kill();
  const auto start = Clock::now();
  const bool unreachable = store.ReadCredential("account").status == Status::kUnavailable &&
                           !store.WriteCredential("account", "secret") &&
                           !store.EraseCredential("account") &&
                           store.ReadCredential("account").status == Status::kUnavailable;
  if (!unreachable) return "a call after the bus was lost did not answer as unreachable";
  if (Clock::now() - start >= kLongTimeLimit / 10) return "the calls did not answer at once";
  return "";
}

// The bus goes away under the store: the host process must live on.
TEST(SecretServiceCredentialStoreDeathTest, LosingTheBusDoesNotEndTheProcess) {
  EXPECT_PASSES_AGAINST_PRIVATE_BUS(LoseTheBusAndCallAgain);
}

// Stores an entry, loses the bus and starts a new one at the same address: a
// call made after the cool-down finds the entry on the new bus, and a blob
// that the binding store could not move meanwhile moves at its next try.
std::string ComeBackAfterTheBusReturns(PrivateBus& bus) {
  auto now = std::make_shared<Clock::time_point>(Clock::now());
  SecretServiceCredentialStore::Options options;
  options.time_limit = kLongTimeLimit;
  options.cool_down = std::chrono::seconds(60);
  options.now = [now] { return *now; };
  SecretServiceCredentialStore store(options);
  ScopedCredentialStoreOverride override(store);
  if (!store.WriteCredential("account", "kept")) return "the store did not work";
  if (!store.ReadCredential("account").found()) return "the entry was not read back";

  FakeVWHost host;
  host.document_identity = "/Shows/Returning.vwx";
  DocumentBindingStore binding_store(host, [now] { return *now; });
  SyncBinding binding = ConnectedBinding();

  bus.Kill();
  if (store.ReadCredential("account").status != Status::kUnavailable) {
    return "a read without a bus did not answer unavailable";
  }
  binding_store.Save(binding);  // refused: the drawing's own copy stands in
  const std::string blob_key = binding_store.Key("config_blob");
  if (const std::string held = host.SettingHoldingSecret(binding.api_key); !held.empty()) {
    return "the saved setting " + held + " holds the API key";
  }
  if (!binding_store.Load().enabled) return "the drawing was not enabled without the bus";
  if (!bus.Start()) return "the bus could not be started again";

  *now += options.cool_down + std::chrono::seconds(1);
  const CredentialRead read = store.ReadCredential("account");
  if (!read.found() || read.value != "kept") return "the entry was not found on the new bus";
  const SyncBinding loaded = binding_store.Load();
  if (!loaded.enabled || loaded.api_key != "key-1") return "the binding did not load";
  if (!host.settings[blob_key].empty()) return "the blob did not move out of the saved settings";
  if (store.ReadCredential(blob_key).value != DocumentBindingStore::EncodeApiKeyBlob(binding)) {
    return "the blob is not in the store";
  }
  return "";
}

TEST(SecretServiceCredentialStoreDeathTest, BusThatComesBackIsUsedAgain) {
  EXPECT_PASSES_AGAINST_PRIVATE_BUS(ComeBackAfterTheBusReturns);
}

// A keyring whose login collection is locked still lists the entry: a read
// answers unavailable (never "no entry"), the drawing keeps its state, and a
// reset does not claim the key is gone.
std::string ReadAndResetWhileLocked(PrivateBus&) {
  auto now = std::make_shared<Clock::time_point>(Clock::now());
  SecretServiceCredentialStore::Options options;
  options.time_limit = kLongTimeLimit;
  options.now = [now] { return *now; };
  SecretServiceCredentialStore store(options);
  ScopedCredentialStoreOverride override(store);
  FakeVWHost host;
  host.document_identity = "/Shows/Locked.vwx";
  DocumentBindingStore binding_store(host);
  SyncBinding binding = ConnectedBinding();
  binding.cursor = "cursor-7";
  binding.fixture_states["{UUID-1}"].synced_at = "1700000000";
  binding_store.Save(binding);
  const std::string blob_key = binding_store.Key("config_blob");
  if (const CredentialRead read = store.ReadCredential(blob_key); !read.found()) {
    return "the blob was not stored (status " + std::to_string(static_cast<int>(read.status)) + ")";
  }

  if (!PrivateBus::LockLoginCollection()) return "the login collection could not be locked";
  const auto start = Clock::now();
  if (store.ReadCredential(blob_key).status != Status::kUnavailable) {
    return "a locked entry did not read as unavailable";
  }
  if (Clock::now() - start >= kLongTimeLimit) return "the read outlasted its time limit";
  const SyncBinding loaded = binding_store.Load();
  if (loaded.restored_from_portable) return "a locked keyring made the drawing read as a copy";
  if (!loaded.enabled || loaded.cursor != "cursor-7" || loaded.fixture_states.size() != 1) {
    return "a locked keyring lost the drawing's enabled state, cursor or fixture states";
  }
  // Past the cool-down the removal reaches the keyring, which keeps listing
  // the locked entry.
  *now += options.cool_down + std::chrono::seconds(1);
  if (store.EraseCredential(blob_key)) return "an entry that stays listed was reported gone";

  SyncService::Environment environment;
  environment.start_detached = [](std::function<void()>) {};
  SyncService service(host, std::move(environment));
  service.ResetConfiguration();
  if (!host.LogContains("The API key could not be removed from the credential store.")) {
    return "the reset did not say the key could not be removed";
  }
  return "";
}

TEST(SecretServiceCredentialStoreDeathTest, LockedKeyringIsUnavailableNotEmpty) {
  EXPECT_PASSES_AGAINST_PRIVATE_BUS(ReadAndResetWhileLocked);
}

// A drawing started while the credential store cannot be used, loaded and
// saved as runs do, then loaded in a new host session (new stores over the
// same saved settings and drawing): no saved setting ever holds the API key,
// and the drawing stays enabled with its own state. What went wrong, or
// empty.
std::string SaveLoadAndRestartWithoutAUsableStore() {
  FakeVWHost host;
  host.document_identity = "/Shows/NoUsableStore.vwx";
  SyncBinding binding = ConnectedBinding();
  binding.api_key = "unstored-secret-5e2a";
  binding.cursor = "cursor-9";
  for (const char* session : {"the first host session", "the host session after a restart"}) {
    SecretServiceCredentialStore::Options options;
    options.time_limit = kLongTimeLimit;
    SecretServiceCredentialStore store(options);
    ScopedCredentialStoreOverride override(store);
    DocumentBindingStore binding_store(host);
    if (session == std::string("the first host session")) binding_store.Save(binding);
    for (int i = 0; i < 2; ++i) {
      const SyncBinding loaded = binding_store.Load();
      if (!loaded.enabled || loaded.restored_from_portable) {
        return std::string("in ") + session + ", the drawing was no longer enabled";
      }
      if (loaded.api_key != binding.api_key || loaded.cursor != "cursor-9") {
        return std::string("in ") + session + ", the drawing lost its connection or cursor";
      }
      binding_store.Save(loaded);
      if (const std::string held = host.SettingHoldingSecret(binding.api_key); !held.empty()) {
        return std::string("in ") + session + ", the saved setting " + held + " holds the API key";
      }
    }
  }
  return "";
}

// The login collection is locked for the whole session.
std::string KeepTheSecretOutOfTheSettingsWhileLocked(PrivateBus&) {
  if (!PrivateBus::LockLoginCollection()) return "the login collection could not be locked";
  return SaveLoadAndRestartWithoutAUsableStore();
}

TEST(SecretServiceCredentialStoreDeathTest, LockedKeyringKeepsTheSecretOutOfTheSettings) {
  EXPECT_PASSES_AGAINST_PRIVATE_BUS(KeepTheSecretOutOfTheSettingsWhileLocked);
}

// In a child process of its own, with the session bus that `address` names
// (none at all when null, and no bus socket in the runtime folder either).
[[noreturn]] void RunWithBusAddress(const char* address) {
  alarm(60);
  if (address != nullptr) {
    setenv("DBUS_SESSION_BUS_ADDRESS", address, 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  setenv("XDG_RUNTIME_DIR", "/nonexistent-runtime-dir", 1);
  ExitWithVerdict(SaveLoadAndRestartWithoutAUsableStore());
}

TEST(SecretServiceCredentialStoreDeathTest, MissingBusKeepsTheSecretOutOfTheSettings) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const struct {
    const char* name;
    const char* address;
  } kCases[] = {
      {"no session bus at all", nullptr},
      {"a bus address where nothing listens", "unix:path=/nonexistent-runtime-dir/bus"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(RunWithBusAddress(c.address), ::testing::ExitedWithCode(kChildPassed), "");
  }
}

// Watches the private bus as a monitor and counts the calls this machine
// makes to the Secret Service: all of them, and the requests to unlock.
class SecretServiceCalls {
 public:
  ~SecretServiceCalls() {
    if (monitor_ != nullptr) g_object_unref(monitor_);
    if (sender_ != nullptr) g_object_unref(sender_);
  }

  bool Start() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const auto flags = static_cast<GDBusConnectionFlags>(
        G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    monitor_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    sender_ = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, nullptr);
    if (monitor_ == nullptr || sender_ == nullptr) return false;
    g_dbus_connection_add_filter(monitor_, &SecretServiceCalls::Filter, this, nullptr);
    const gchar* const no_rules[] = {nullptr};
    GVariant* reply = g_dbus_connection_call_sync(
        monitor_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
        "BecomeMonitor", g_variant_new("(^asu)", no_rules, 0u), nullptr, G_DBUS_CALL_FLAGS_NONE,
        10000, nullptr, nullptr);
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

  // Returns once the monitor has seen everything sent on the bus before this
  // call: a mark sent now reaches it after all of that.
  bool Settle() {
    const int mark = ++marks_sent_;
    g_dbus_connection_emit_signal(sender_, nullptr, "/lxsync/test", "lxsync.test.Mark", "Mark",
                                  g_variant_new("(i)", mark), nullptr);
    g_dbus_connection_flush_sync(sender_, nullptr, nullptr);
    for (int i = 0; i < 2000 && marks_seen_.load() < mark; ++i) usleep(5000);
    return marks_seen_.load() >= mark;
  }

  int calls() const { return calls_.load(); }
  int unlock_requests() const { return unlock_requests_.load(); }

 private:
  // Runs on GDBus's own thread. A monitor must never send: every call and
  // signal it is shown is taken here, so that none is answered.
  static GDBusMessage* Filter(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer data) {
    auto* self = static_cast<SecretServiceCalls*>(data);
    if (!incoming) return message;
    const GDBusMessageType type = g_dbus_message_get_message_type(message);
    const char* interface = g_dbus_message_get_interface(message);
    const char* member = g_dbus_message_get_member(message);
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL && interface != nullptr &&
        g_str_has_prefix(interface, "org.freedesktop.Secret.")) {
      ++self->calls_;
      if (member != nullptr && std::strcmp(member, "Unlock") == 0) ++self->unlock_requests_;
    }
    if (type == G_DBUS_MESSAGE_TYPE_SIGNAL && g_strcmp0(interface, "lxsync.test.Mark") == 0) {
      GVariant* body = g_dbus_message_get_body(message);
      if (body != nullptr && g_variant_is_of_type(body, G_VARIANT_TYPE("(i)"))) {
        int mark = 0;
        g_variant_get(body, "(i)", &mark);
        self->marks_seen_ = std::max(self->marks_seen_.load(), mark);
      }
    }
    if (type == G_DBUS_MESSAGE_TYPE_METHOD_CALL || type == G_DBUS_MESSAGE_TYPE_SIGNAL) {
      g_object_unref(message);
      return nullptr;
    }
    return message;
  }

  GDBusConnection* monitor_ = nullptr;
  GDBusConnection* sender_ = nullptr;
  std::atomic<int> calls_{0};
  std::atomic<int> unlock_requests_{0};
  std::atomic<int> marks_seen_{0};
  int marks_sent_ = 0;
};

// With the login collection locked, the first operation may ask the keyring
// to unlock it once; for the cool-down that follows, every Load and Save
// answers at once without a word on the bus (a desktop would otherwise show
// an unlock prompt at every Load).
std::string AskToUnlockOncePerCoolDown(PrivateBus&) {
  SecretServiceCalls calls;
  if (!calls.Start()) return "the bus could not be monitored";
  FakeVWHost host;
  host.document_identity = "/Shows/Locked.vwx";
  DocumentBindingStore binding_store(host);
  SyncBinding binding = ConnectedBinding();
  {
    SecretServiceCredentialStore::Options options;
    options.time_limit = kLongTimeLimit;
    SecretServiceCredentialStore store(options);
    ScopedCredentialStoreOverride override(store);
    binding_store.Save(binding);
    if (const CredentialRead read = store.ReadCredential(binding_store.Key("config_blob"));
        !read.found()) {
      return "the blob was not stored (status " +
             std::to_string(static_cast<int>(read.status)) + ")";
    }
  }
  if (!PrivateBus::LockLoginCollection()) return "the login collection could not be locked";

  // The first operation reads the entry, or writes it; a fresh store each time.
  const struct {
    const char* first;
    std::function<void()> run;
  } kCases[] = {
      {"Load", [&] { binding_store.Load(); }},
      {"Save", [&] { binding_store.Save(binding); }},
  };
  for (const auto& c : kCases) {
    SecretServiceCredentialStore::Options options;
    options.time_limit = kLongTimeLimit;
    SecretServiceCredentialStore store(options);
    ScopedCredentialStoreOverride override(store);
    if (!calls.Settle()) return "the bus monitor fell behind";
    const int unlocks_before = calls.unlock_requests();
    c.run();
    if (!calls.Settle()) return "the bus monitor fell behind";
    const int calls_after_first = calls.calls();
    for (int i = 0; i < 20; ++i) {
      const auto start = Clock::now();
      const SyncBinding loaded = binding_store.Load();
      if (Clock::now() - start >= kLongTimeLimit / 10) {
        return std::string("after a ") + c.first + ", a Load did not answer at once";
      }
      if (!loaded.enabled) return std::string("after a ") + c.first + ", the binding was lost";
    }
    binding_store.Save(binding);
    if (!calls.Settle()) return "the bus monitor fell behind";
    const int unlocks = calls.unlock_requests() - unlocks_before;
    if (unlocks > 1) {
      return std::string("after a ") + c.first + ", the keyring was asked to unlock " +
             std::to_string(unlocks) + " times within one cool-down";
    }
    if (calls.calls() != calls_after_first) {
      return std::string("after a ") + c.first + ", " +
             std::to_string(calls.calls() - calls_after_first) +
             " calls reached the keyring within the cool-down";
    }
  }
  return "";
}

TEST(SecretServiceCredentialStoreDeathTest, LockedKeyringIsAskedToUnlockOncePerCoolDown) {
  EXPECT_PASSES_AGAINST_PRIVATE_BUS(AskToUnlockOncePerCoolDown);
}

std::string Milliseconds(Clock::duration duration) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count()) +
         " ms";
}

// The store's clock and waits, held by the test: the clock moves only when
// the store waits, and each wait ends exactly when the store asks it to,
// without the call under way ever progressing (a call that never answers, a
// cancel that never completes), except that the first calls may finish for
// real: the call of the i-th wait finishes and is taken to have answered
// `answers[i]` after it began. So the time limit is held exactly, with no
// margin for a busy machine.
struct HeldTime {
  Clock::time_point now = Clock::now();
  std::vector<Clock::time_point> wait_ends;  // as the store asked
  std::vector<Clock::duration> answers;
  std::size_t answered = 0;  // calls of `answers` that did finish

  SecretServiceCredentialStore::Options Options(std::chrono::milliseconds time_limit) {
    SecretServiceCredentialStore::Options options;
    options.time_limit = time_limit;
    options.now = [this] { return now; };
    options.wait = [this](Clock::time_point until,
                          const SecretServiceCredentialStore::Iterate& iterate) {
      wait_ends.push_back(until);
      const std::size_t call = wait_ends.size() - 1;
      if (call < answers.size() && iterate(std::chrono::seconds(10))) {
        ++answered;
        now += answers[call];
        return;
      }
      now = std::max(now, until);
    };
    return options;
  }
};

// A session bus that accepts connections and never says a word: every call
// of a read, a write and an erasure starts and never answers, and its cancel
// never completes. Each gives up at its deadline: not later, and not before
// the cancelled call had the rest of the time to wind down.
std::string GiveUpAtTheDeadline() {
  const std::string path = "/tmp/lxsync-held-time-bus-" + std::to_string(getpid());
  unlink(path.c_str());
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof(address.sun_path), "%s", path.c_str());
  if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      listen(listener, 4) != 0) {
    return "the silent bus could not be started";
  }
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + path).c_str(), 1);

  const std::chrono::milliseconds limit(500);
  const struct {
    const char* operation;
    std::function<bool(SecretServiceCredentialStore&)> gave_up;
  } kCases[] = {
      {"a read",
       [](SecretServiceCredentialStore& store) {
         return store.ReadCredential("account").status == Status::kUnavailable;
       }},
      {"a write",
       [](SecretServiceCredentialStore& store) {
         return !store.WriteCredential("account", "secret");
       }},
      {"an erasure",
       [](SecretServiceCredentialStore& store) { return !store.EraseCredential("account"); }},
  };
  std::string failure;
  for (const auto& c : kCases) {
    HeldTime time;
    SecretServiceCredentialStore store(time.Options(limit));
    const Clock::time_point start = time.now;
    const Clock::time_point deadline = start + limit;
    const std::string operation = c.operation;
    if (!c.gave_up(store)) {
      failure = operation + " did not answer as an unreachable store";
    } else if (time.now != deadline) {
      failure = operation + " ended " + Milliseconds(time.now - start) +
                " after it began, with a time limit of " + Milliseconds(limit);
    } else if (time.wait_ends.size() < 2 || time.wait_ends.back() != deadline) {
      failure = operation + " did not wait for its cancelled call until the deadline";
    } else if (*std::max_element(time.wait_ends.begin(), time.wait_ends.end()) > deadline) {
      failure = operation + " waited past its deadline";
    }
    if (!failure.empty()) break;
  }
  close(listener);
  unlink(path.c_str());
  return failure;
}

TEST(SecretServiceCredentialStoreDeathTest, CallThatNeverAnswersGivesUpAtTheDeadline) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        alarm(60);
        ExitWithVerdict(GiveUpAtTheDeadline());
      },
      ::testing::ExitedWithCode(kChildPassed), "");
}

// One operation of several calls: the first are answered, one of them late,
// the next never, nor its cancel. The operation ends at the one deadline its
// calls share; calls that each had the full limit, or a limit of their own for
// each step of a read or an erasure, would end far later. A late answer that
// leaves less than a fifth of the limit must not earn the calls after it a
// fresh one either.
std::string EndOneOperationAtItsDeadline(PrivateBus&) {
  FakeVWHost host;
  host.document_identity = "/Shows/Stalling.vwx";
  DocumentBindingStore binding_store(host);
  const std::string account = binding_store.Key("config_blob");
  {
    // The connection and the service are set up, in no hurry, before the
    // operations; the store under test is a fresh one with the usual limit.
    SecretServiceCredentialStore::Options options;
    options.time_limit = kLongTimeLimit;
    SecretServiceCredentialStore warm_up(options);
    if (warm_up.ReadCredential(account).status != Status::kNoEntry) {
      return "the store did not work";
    }
  }
  const std::chrono::milliseconds limit = SecretServiceCredentialStore::Options().time_limit;
  const Clock::duration late = limit * 4 / 5;
  const Clock::duration later = limit * 17 / 20;
  const Clock::duration at_once{};
  const struct {
    const char* operation;
    // The calls answered before the one that never answers.
    std::vector<Clock::duration> answers;
    std::function<void(SecretServiceCredentialStore&)> run;
  } kCases[] = {
      // The bus connection answers late, the lookup never.
      {"a Load",
       {late},
       [&](SecretServiceCredentialStore& store) {
         ScopedCredentialStoreOverride override(store);
         binding_store.Load();
       }},
      // The lookup, or the removal, answers late that it found nothing; the
      // call that then lists the entry never answers.
      {"a read",
       {at_once, late, at_once},
       [&](SecretServiceCredentialStore& store) { (void)store.ReadCredential(account); }},
      {"an erasure",
       {at_once, late, at_once},
       [&](SecretServiceCredentialStore& store) { (void)store.EraseCredential(account); }},
      {"a Load answered later",
       {later},
       [&](SecretServiceCredentialStore& store) {
         ScopedCredentialStoreOverride override(store);
         binding_store.Load();
       }},
      {"a read answered later",
       {at_once, later, at_once},
       [&](SecretServiceCredentialStore& store) { (void)store.ReadCredential(account); }},
  };
  for (const auto& c : kCases) {
    const std::string operation = c.operation;
    HeldTime time;
    time.answers = c.answers;
    SecretServiceCredentialStore store(time.Options(limit));
    const Clock::time_point start = time.now;
    c.run(store);
    if (time.answered != c.answers.size()) {
      return "call " + std::to_string(time.answered + 1) + " of " + operation + " did not answer";
    }
    if (time.wait_ends.size() <= c.answers.size()) {
      return operation + " made no call after the answered ones";
    }
    if (time.now != start + limit) {
      return operation + " ended " + Milliseconds(time.now - start) +
             " after it began, with a time limit of " + Milliseconds(limit);
    }
  }
  return "";
}

TEST(SecretServiceCredentialStoreDeathTest, OneOperationEndsAtItsDeadline) {
  EXPECT_PASSES_AGAINST_PRIVATE_BUS(EndOneOperationAtItsDeadline);
}

}  // namespace
}  // namespace LXSync
