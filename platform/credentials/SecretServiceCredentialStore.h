// The Linux credential store: the desktop's Secret Service (gnome-keyring,
// KWallet and the like) reached through libsecret. Each entry is a password
// item in the default collection with the attributes "service" (the fixed
// service name) and "account" (the caller's account text).
//
// Contract: safe to call from any thread (calls are serialised); the calls of
// one operation share its time limit, and an operation ends within it, the
// wait for a cancelled call included. When no session bus is configured no
// store can be used: it answers at once without touching D-Bus (no bus
// auto-launch), reads unavailable, writes false, erasures true (nothing can
// be stored there). A configured bus that cannot be reached, or is lost,
// answers as unreachable, never as "no entry" (a bus that comes back at the
// same address is used by the first call after the cool-down); so does an
// entry that is listed but locked and not unlocked: a read answers
// unavailable, an erasure false (only an entry that is no longer listed is
// gone). When the bus cannot be reached, the service does not answer within
// the time limit (the call is cancelled), finds the entry or the collection
// locked, or refuses a call, then for the cool-down that follows every call
// answers at once, without any D-Bus traffic, as an unreachable store does:
// reads unavailable, writes false, erasures false.
// So a locked keyring is asked to unlock at most once per cool-down. Errors
// are never logged and secrets never leave this class except as
// ReadCredential's result.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "CredentialStore.h"

namespace LXSync {

class SecretServiceCredentialStore : public ICredentialStore {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;
  // Lets the call under way progress for at most the given real time, or
  // until it has finished; whether it has.
  using Iterate = std::function<bool(std::chrono::milliseconds)>;

  struct Options {
    std::string service = kCredentialServiceName;
    // Longest time one operation (its calls together, a cancelled call's
    // winding down included) may take. Every call comes from the host
    // thread, which must not stall.
    std::chrono::milliseconds time_limit{500};
    // After a call the store could not serve (no bus, time limit, locked,
    // refused), calls answer at once for this long.
    std::chrono::milliseconds cool_down{60000};
    // The clock of the time limit and the cool-down; the steady clock when
    // empty.
    std::function<TimePoint()> now;
    // How the store waits for a call it started: returns once the call has
    // finished or `now` has reached `until`, letting the call progress
    // through `iterate`. When empty, `iterate` runs for the time left until
    // `until`. Tests give a clock and waits of their own, so that a limit is
    // held exactly, without a margin for a busy machine.
    std::function<void(TimePoint until, const Iterate& iterate)> wait;
  };

  SecretServiceCredentialStore();
  explicit SecretServiceCredentialStore(Options options);
  ~SecretServiceCredentialStore() override;

  SecretServiceCredentialStore(const SecretServiceCredentialStore&) = delete;
  SecretServiceCredentialStore& operator=(const SecretServiceCredentialStore&) = delete;

  CredentialRead ReadCredential(const std::string& account) override;
  bool WriteCredential(const std::string& account, const std::string& value) override;
  bool EraseCredential(const std::string& account) override;

  // True when the environment names a session bus to talk to.
  static bool SessionBusConfigured();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace LXSync
