#include "SecretServiceCredentialStore.h"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <utility>

namespace LXSync {

namespace {

// Every instance shares one GLib context and one lock: libsecret keeps a
// process-wide service object whose D-Bus callbacks are delivered to the
// context that was current when it was made.
std::mutex& CallMutex() {
  static std::mutex mutex;
  return mutex;
}

// The session-bus connection the store has switched to "stay alive on
// close"; guarded by CallMutex().
GDBusConnection*& HeldBus() {
  static GDBusConnection* bus = nullptr;
  return bus;
}

GMainContext* CallContext() {
  static GMainContext* const context = g_main_context_new();
  return context;
}

// The state of one asynchronous call, shared between the caller and the
// completion callback, which may run after the caller gave up (on a later
// iteration of the context). Reference-counted with GLib's RcBox.
struct CallState {
  gboolean done;
  gboolean ok;
  SecretValue* value;
  GDBusConnection* bus;
  guint matches;  // items a search found
  GError* error;
};

void ClearCallState(gpointer data) {
  auto* state = static_cast<CallState*>(data);
  if (state->value != nullptr) secret_value_unref(state->value);
  if (state->bus != nullptr) g_object_unref(state->bus);
  g_clear_error(&state->error);
}

CallState* NewCallState() { return static_cast<CallState*>(g_rc_box_new0(CallState)); }

void ReleaseCallState(CallState* state) { g_rc_box_release_full(state, ClearCallState); }

void OnLookupDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<CallState*>(data);
  state->value = secret_password_lookup_binary_finish(result, &state->error);
  state->ok = state->value != nullptr;
  state->done = TRUE;
  ReleaseCallState(state);
}

void OnStoreDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<CallState*>(data);
  state->ok = secret_password_store_finish(result, &state->error);
  state->done = TRUE;
  ReleaseCallState(state);
}

void OnClearDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<CallState*>(data);
  state->ok = secret_password_clear_finish(result, &state->error);
  state->done = TRUE;
  ReleaseCallState(state);
}

void OnSearchDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<CallState*>(data);
  GList* items = secret_password_search_finish(result, &state->error);
  state->ok = state->error == nullptr;
  state->matches = g_list_length(items);
  g_list_free_full(items, g_object_unref);
  state->done = TRUE;
  ReleaseCallState(state);
}

void OnBusDone(GObject*, GAsyncResult* result, gpointer data) {
  auto* state = static_cast<CallState*>(data);
  state->bus = g_bus_get_finish(result, &state->error);
  state->ok = state->bus != nullptr;
  state->done = TRUE;
  ReleaseCallState(state);
}

gboolean OnTimeLimit(gpointer data) {
  *static_cast<bool*>(data) = true;
  return G_SOURCE_REMOVE;
}

// Iterates `context` until the call is done or `limit` of real time has
// passed. Returns false on time-out.
bool IterateUntilDone(GMainContext* context, const CallState* state,
                      std::chrono::milliseconds limit) {
  bool timed_out = false;
  GSource* timer = g_timeout_source_new(static_cast<guint>(limit.count()));
  g_source_set_callback(timer, OnTimeLimit, &timed_out, nullptr);
  g_source_attach(timer, context);
  while (!state->done && !timed_out) g_main_context_iteration(context, TRUE);
  g_source_destroy(timer);
  g_source_unref(timer);
  return state->done;
}

const SecretSchema* Schema() {
  static const SecretSchema schema = [] {
    SecretSchema s{};
    s.name = kCredentialServiceName;
    s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
    s.attributes[0].name = "service";
    s.attributes[0].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    s.attributes[1].name = "account";
    s.attributes[1].type = SECRET_SCHEMA_ATTRIBUTE_STRING;
    return s;
  }();
  return &schema;
}

}  // namespace

struct SecretServiceCredentialStore::Impl {
  Options options;
  std::chrono::steady_clock::time_point unreachable_until{};
  // The end of the time limit of the operation under way: its calls share it.
  std::chrono::steady_clock::time_point deadline{};

  // Starts an operation's time limit.
  void Begin() { deadline = Now() + options.time_limit; }

  TimePoint Now() const { return options.now ? options.now() : std::chrono::steady_clock::now(); }

  // The store could not serve a call (no bus, no answer in time, locked,
  // refused): calls answer at once, without a word on the bus, for the
  // cool-down. A locked keyring would otherwise be asked to unlock, and show
  // its prompt, at every call.
  void CoolDown() { unreachable_until = Now() + options.cool_down; }

  // Starts one call with `start(cancellable, state)` (which hands a reference
  // of `state` to the callback) and waits for it within the time limit.
  // Returns the finished state (to be released by the caller) or null when
  // the store is unreachable or the call did not finish in time.
  template <typename Start>
  CallState* Run(Start&& start) {
    if (!SessionBusConfigured()) return nullptr;
    if (Now() < unreachable_until) return nullptr;

    GMainContext* context = CallContext();
    g_main_context_push_thread_default(context);
    CallState* state = nullptr;
    if (SharedBusUsable(context)) {
      state = Await(context, std::forward<Start>(start));
    } else {
      CoolDown();  // no bus: a bus that comes back is tried after the cool-down
    }
    g_main_context_pop_thread_default(context);
    return state;
  }

  // libsecret talks over the process's shared session-bus connection, which
  // by default ends the whole process when the bus goes away. That
  // connection belongs to the host here and must outlive a lost bus, so this
  // is switched off before every call. False when there is no open
  // connection (none in time, or lost): the store is then unreachable.
  bool SharedBusUsable(GMainContext* context) {
    CallState* state = Await(context, [](GCancellable* cancellable, CallState* data) {
      g_bus_get(G_BUS_TYPE_SESSION, cancellable, OnBusDone, data);
    });
    if (state == nullptr) return false;
    bool open = false;
    if (state->bus != nullptr) {
      g_dbus_connection_set_exit_on_close(state->bus, FALSE);
      open = !g_dbus_connection_is_closed(state->bus);
    }
    // The shared connection lives only while someone holds it: hold it, so
    // that libsecret gets this very connection and not a new one that would
    // end the process again.
    GDBusConnection*& held = HeldBus();
    if (!open || held != state->bus) {
      if (held != nullptr) g_object_unref(held);
      held = open ? G_DBUS_CONNECTION(g_object_ref(state->bus)) : nullptr;
    }
    if (!open) {
      // A lost connection is let go, so that a bus that comes back is used.
      // GLib hands out the shared connection for as long as anyone still
      // holds it, and libsecret keeps objects that do: disposing the closed
      // connection makes the next request for the shared connection open a
      // new one (whoever still holds the old one finds it closed).
      secret_service_disconnect();
      if (state->bus != nullptr) g_object_run_dispose(G_OBJECT(state->bus));
    }
    ReleaseCallState(state);
    return open;
  }

  // Whether the store lists an item for `account`, locked or not, without
  // unlocking anything; empty when the store did not answer.
  std::optional<bool> AnyItemFor(const std::string& account) {
    const std::string& service = options.service;
    CallState* state = Run([&](GCancellable* cancellable, CallState* data) {
      secret_password_search(Schema(), SECRET_SEARCH_ALL, cancellable, OnSearchDone, data,
                             "service", service.c_str(), "account", account.c_str(), nullptr);
    });
    if (state == nullptr) return std::nullopt;
    std::optional<bool> listed;
    if (state->ok) listed = state->matches > 0;
    ReleaseCallState(state);
    if (!listed) CoolDown();
    return listed;
  }

  // Waits until the call of `state` is done or `until` has come; whether it
  // is done.
  bool WaitUntil(GMainContext* context, const CallState* state, TimePoint until) {
    const Iterate iterate = [context, state](std::chrono::milliseconds limit) {
      return IterateUntilDone(context, state, std::max(limit, std::chrono::milliseconds(0)));
    };
    if (options.wait) {
      options.wait(until, iterate);
    } else {
      iterate(std::chrono::duration_cast<std::chrono::milliseconds>(until - Now()));
    }
    return state->done;
  }

  template <typename Start>
  CallState* Await(GMainContext* context, Start&& start) {
    CallState* state = NewCallState();
    GCancellable* cancellable = g_cancellable_new();
    start(cancellable, static_cast<CallState*>(g_rc_box_acquire(state)));
    // The last tenth of the limit is kept for winding a cancelled call down,
    // so that the operation, that wait included, ends by its deadline.
    const bool finished = WaitUntil(context, state, deadline - options.time_limit / 10);
    if (!finished) {
      // If the cancelled call has not wound down by the deadline, its
      // callback runs on a later iteration and frees its own reference.
      g_cancellable_cancel(cancellable);
      WaitUntil(context, state, deadline);
      CoolDown();
    }
    g_object_unref(cancellable);
    if (!finished) {
      ReleaseCallState(state);
      return nullptr;
    }
    return state;
  }
};

SecretServiceCredentialStore::SecretServiceCredentialStore()
    : SecretServiceCredentialStore(Options()) {}

SecretServiceCredentialStore::SecretServiceCredentialStore(Options options)
    : impl_(std::make_unique<Impl>()) {
  impl_->options = std::move(options);
}

SecretServiceCredentialStore::~SecretServiceCredentialStore() = default;

bool SecretServiceCredentialStore::SessionBusConfigured() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir == nullptr || *runtime_dir == '\0') return false;
  struct stat info {};
  const std::string socket_path = std::string(runtime_dir) + "/bus";
  return stat(socket_path.c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

CredentialRead SecretServiceCredentialStore::ReadCredential(const std::string& account) {
  // No session bus at all: no store can be used, which says nothing about
  // whether the drawing's blob was ever meant to be in one.
  if (!SessionBusConfigured()) return CredentialRead::Unavailable();
  std::lock_guard<std::mutex> lock(CallMutex());
  impl_->Begin();
  const std::string& service = impl_->options.service;
  CallState* state = impl_->Run([&](GCancellable* cancellable, CallState* data) {
    secret_password_lookup(Schema(), cancellable, OnLookupDone, data, "service", service.c_str(),
                           "account", account.c_str(), nullptr);
  });
  if (state == nullptr) return CredentialRead::Unavailable();
  CredentialRead read = CredentialRead::Unavailable();
  bool answered_nothing = false;
  if (state->ok && state->value != nullptr) {
    gsize length = 0;
    const gchar* bytes = secret_value_get(state->value, &length);
    read = CredentialRead::Found(std::string(bytes, length));
  } else {
    answered_nothing = state->error == nullptr;
  }
  ReleaseCallState(state);
  if (read.found()) return read;
  if (!answered_nothing) {
    impl_->CoolDown();  // refused with an error
    return read;
  }
  // The lookup answers no value and no error both when there is no such item
  // and when the item is locked and was not unlocked (the keyring's prompt
  // was dismissed or cannot be shown): only an item that is not listed at
  // all is "no entry".
  const std::optional<bool> listed = impl_->AnyItemFor(account);
  if (listed == false) return CredentialRead::NoEntry();
  if (listed == true) impl_->CoolDown();  // locked
  return read;
}

bool SecretServiceCredentialStore::WriteCredential(const std::string& account,
                                                   const std::string& value) {
  if (!SessionBusConfigured()) return false;  // no store on this machine
  std::lock_guard<std::mutex> lock(CallMutex());
  impl_->Begin();
  const std::string& service = impl_->options.service;
  const std::string label = "Kestrune Sync " + account;
  SecretValue* secret =
      secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
  CallState* state = impl_->Run([&](GCancellable* cancellable, CallState* data) {
    secret_password_store_binary(Schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret,
                                 cancellable, OnStoreDone, data, "service", service.c_str(),
                                 "account", account.c_str(), nullptr);
  });
  secret_value_unref(secret);
  if (state == nullptr) return false;
  const bool stored = state->ok != FALSE;
  ReleaseCallState(state);
  if (!stored) impl_->CoolDown();  // locked or refused
  return stored;
}

bool SecretServiceCredentialStore::EraseCredential(const std::string& account) {
  if (!SessionBusConfigured()) return true;  // no store, so nothing is stored
  std::lock_guard<std::mutex> lock(CallMutex());
  impl_->Begin();
  const std::string& service = impl_->options.service;
  CallState* state = impl_->Run([&](GCancellable* cancellable, CallState* data) {
    secret_password_clear(Schema(), cancellable, OnClearDone, data, "service", service.c_str(),
                          "account", account.c_str(), nullptr);
  });
  if (state == nullptr) return false;
  ReleaseCallState(state);
  // The removal answers false without an error both when there was nothing
  // to remove and when a locked item was left in place: gone only when no
  // item is listed afterwards.
  const std::optional<bool> listed = impl_->AnyItemFor(account);
  if (listed == true) impl_->CoolDown();  // locked
  return listed == false;
}

}  // namespace LXSync
