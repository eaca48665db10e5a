// The per-drawing sync binding and where it is kept.
//
// DocumentBindingStore loads, saves and resets the active drawing's
// SyncBinding through the host interface and the credential store. Every
// call reads or writes the stored state at that moment, and setting keys are
// computed on demand, never cached. It keeps the last fixture-states text it
// parsed with its parsed map (a Load that finds the very same text stored
// shares that map instead of copying and parsing thousands of lines again; a
// changed text is parsed at once), and per blob key the time of a refused move into the
// credential store. Host thread only; no locks.
// Constructing it makes no host call.
//
// Where the binding lives:
//   credential store (GetCredentialStore), account Key("config_blob"):
//       the connection blob. The saved setting of that key never receives a
//       blob: while the store refuses it, it holds "in_drawing" (the
//       drawing's portable copy is this computer's blob). A blob an older
//       build left there, or the portable one so named, is used and moved
//       into the credential store when it accepts it (tried at most once per
//       kRefusedMoveCoolDown per key), which clears the setting.
//   host saved settings, per-drawing keys Key(name): "cursor", "enabled"
//       ("true"/"false"), "fixture_states" (text below), "vw_field_mapping",
//       "vw_known_fields", "vw_version" (always "2025", never read).
//   the drawing's portable settings: "config_blob", "document_guid",
//       "last_document_identity", "portable_version" ("1").
//   ownership, machine-local: Key("document_guid") is the GUID of the drawing
//       the per-drawing settings were saved for; "sync_identity__guid__" +
//       hash(GUID) is the identity that last saved a binding for that GUID.
//
// One drawing owns the machine-local settings under its identity's keys:
// drawings without a path all share one identity, and a copy of a file (or a
// drawing made from a template) carries the GUID of its original. The drawing
// in front uses them only when it owns them (OwnsLocalSettings); any other
// drawing loads from its own portable copy (restored, disabled) or as not
// connected, and never writes into them until it saves a binding of its own
// (Start). The untitled drawings' settings belong to the one open drawing
// that saved them last in this host session, as the host tells open drawings
// apart (GetActiveDocumentInstance), and follow it to the path of its first
// save; no drawing owns them in a later host session. The rule, the
// carry-over and that memory are in DocumentBindingOwnership.cpp; the texts
// and keys in DocumentBindingFormats.cpp.
//
// Formats owned here:
//   hash:  64-bit FNV-1a over the text lower-cased byte by byte, started from
//          0x14650FB0739D0383, written in lowercase hex without leading zeros.
//   Key(name) = name + "__doc__" + hash(active drawing identity)
//   RuntimeSettingKey(b, name) = name + "__binding__" + hash of the five
//          texts document_identity, origin, show_id, hex(api_key),
//          document_guid joined by "\n"; origin is "local" for base URLs that
//          begin "http://127.0.0.1:" or "http://localhost:", else the URL.
//   AcknowledgementSettingKey(b) = the same for "pending_apply_ack" with an
//          empty api_key.
//   connection blob = "LXCFG1:" + uppercase hex of base_url "\n" show_id "\n"
//          api_key (either case of hex digits is read).
//
// Fixture-states text: one line per state, each ended by "\n", six columns
// separated by TAB:
//   1 object UUID   2 channel (decimal, empty when absent)
//   3 absolute address (decimal, empty when absent)   4 synced_at
//   5 field_signature   6 fields: hex(key) "=" hex(value), joined by ";"
// Columns 1, 4 and 5 are written verbatim. A text that holds a TAB, LF or CR
// (which verbatim writing would break) is written instead as a CR followed by
// its uppercase hex form; a plain column never starts with CR, so text
// without such bytes reads back exactly as written. Reading never throws: a
// number column that does not convert is absent, and a line whose escaped
// column does not decode is dropped. A state whose fields are empty gets
// "channel" and "absolute_address" from its numbers (older texts kept only
// the numbers).
//
// Field-mapping text: "key\tvalue\n" per entry; known-fields text: "name\n"
// per non-empty name. Mapping entries that this text cannot carry (empty key,
// or TAB, CR or LF in key or value) are dropped: see NormalizeFieldMapping.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CredentialStore.h"
#include "IVWHost.h"
#include "SyncRecords.h"

namespace LXSync {

// The identity of every drawing for which the host gives no path: it does
// not tell such drawings apart.
inline constexpr const char* kPathlessDocumentIdentity = "active-document";

class DocumentBindingStore {
 public:
  using FixtureStateMap = std::unordered_map<std::string, FixtureState>;

  using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

  // `monotonic_now` is the clock of the moves' cool-down (the steady clock
  // when empty).
  explicit DocumentBindingStore(IVWHost& host, MonotonicClock monotonic_now = {})
      : host(host), monotonic_now_(std::move(monotonic_now)) {}

  // How long a refused move of the saved-settings blob into the credential
  // store waits before the next Load tries it again.
  static constexpr std::chrono::seconds kRefusedMoveCoolDown{60};

  // The active drawing's binding as stored now. Never throws for damaged
  // stored text. With no usable machine-local blob but a portable one that
  // decodes, the binding is reported restored_from_portable and disabled,
  // and nothing else is read. When the credential store could not be read
  // (as opposed to having no entry), that holds only for a drawing not saved
  // on this computer; for one saved here the portable blob gives only the
  // connection and the rest is read from the settings as usual.
  SyncBinding Load() const;

  // What Load gives for the drawing and its connection alone: identity,
  // connection strings, document GUID, last identity, restored_from_portable
  // and enabled. Cursor, field mapping, known fields and fixture states are
  // not read and stay empty, so the result is never to be saved.
  SyncBinding LoadConnection() const;

  // Load without the fixture states, which stay empty: for a run that
  // observes nothing and so has no use for them. Its result is saved only
  // with the stored states put back (the largest text of the binding is
  // otherwise read at every poll).
  SyncBinding LoadWithoutFixtureStates() const;

  // The fixture states stored for the active drawing, as Load reads them.
  SharedFixtureStates LoadStoredFixtureStates() const;

  // Stores the binding for the active drawing (and its portable copy). Works
  // on a copy: the caller's binding is unchanged, even when a document GUID
  // is generated. The blob goes to the credential store and never to the
  // saved settings; while the store refuses it, Load takes it from the
  // drawing's portable copy and keeps the drawing's state.
  void Save(const SyncBinding& binding) const;

  // Writes what Save puts into the drawing's own data store (the blob, when
  // the binding is complete; its document GUID, or a new one when it has
  // none; the identity; the version) and reads it back: only a drawing whose
  // data store keeps them can be told apart from its copies and from the
  // file it was saved from. Gives the GUID it holds, or nothing when the data
  // store did not give back all of it (the host drops such writes silently);
  // a blob written here is then taken out again. Touches no machine-local
  // setting and no credential.
  std::optional<std::string> KeepInDrawing(const SyncBinding& binding) const;

  // Clears the drawing's machine-local settings and credential and empties the
  // portable store, keeping its document GUID, last identity and version.
  // Per-binding settings and shared settings stay. False when the credential
  // store could not remove the entry, or the untitled entry a first save left
  // with the drawing's blob (everything else is cleared all the same).
  bool Reset() const;

  // Whether the drawing in front owns the machine-local settings under its
  // identity's keys: the GUID recorded with them is its own (or none is
  // recorded: settings of an earlier build; or it has a path and no GUID of
  // its own yet), and no other identity saved a binding for its GUID since.
  // An untitled drawing owns them only when it is the open drawing that
  // saved them (see the header comment).
  bool OwnsLocalSettings() const;

  // Whether the drawing in front can own machine-local settings at all: not
  // an untitled drawing that the host cannot tell apart from other open
  // drawings (it gives no instance), since nothing would say which of them
  // saved the untitled settings. Such a drawing syncs only once saved.
  bool CanOwnLocalSettings() const;

  // The first save of an untitled drawing: when the drawing in front has a
  // path and is the open drawing that owns the untitled drawings' settings,
  // its binding (settings, credential, stored acknowledgement) moves to its
  // path and the untitled keys are cleared. True when something moved.
  // Opening a file never carries anything over. Every load tries it first.
  // While the credential store cannot give or take the blob, the drawing's
  // own copy stands in under the new key, and the untitled entry is erased
  // once that copy has moved into the store.
  bool CarryOverFirstSave() const;

  // This computer's settings for the drawing in front say it was syncing,
  // and another drawing of its GUID has taken the connection since: what a
  // drawing whose file holds no copy of the binding cannot tell otherwise.
  bool ConnectionTakenByAnotherDrawing() const;

  // The drawing in front, untitled and the owner of the untitled settings,
  // is closing without a first save: its settings, its credential entry and
  // its stored acknowledgement (`binding` names the connection) go, since no
  // drawing can own them any more.
  void ReleaseUntitledSettings(const SyncBinding& binding) const;

  // Whether two drawing identities name one drawing, under the letter-case
  // rule of the setting keys (ASCII letters fold).
  static bool SameIdentity(std::string_view a, std::string_view b);

  // Where the acknowledgement of a run loaded with `run_binding` is kept now:
  // under the binding's key, or, when that drawing was untitled and its
  // binding has since followed its first save, under the saved drawing's.
  std::string AcknowledgementKeyOfRun(const SyncBinding& run_binding) const;

  // The per-GUID record of the identity that last saved a binding for it.
  static std::string SyncIdentityKey(const std::string& document_guid);

  // Per-drawing key: name + "__doc__" + hash of the active drawing identity.
  // Asks the host for the identity at each call.
  std::string Key(const char* name) const;

  // Per-binding key (see the header comment).
  static std::string RuntimeSettingKey(const SyncBinding& binding, const std::string& name);

  // The per-binding key of the stored acknowledgement, "pending_apply_ack":
  // RuntimeSettingKey with an empty API key, so that an acknowledgement
  // stored before the desktop application issued a new key is still found
  // with the new one. Every reader and writer of the acknowledgement uses it.
  static std::string AcknowledgementSettingKey(const SyncBinding& binding);
  // Where earlier builds kept it (RuntimeSettingKey, which holds the API
  // key): read while the present key holds none, and cleared once sent.
  static std::string EarlierAcknowledgementSettingKey(const SyncBinding& binding);

  // The longest connection blob that is read, prefix included; a longer one
  // is refused unread, since decoding a huge one would hold the host thread.
  static constexpr std::size_t kMaxBlobBytes = 65536;
  // The longest stored blob that Load reads: discovery may store a loopback
  // origin one digit longer (two hex bytes) in place of the one of a blob
  // that an older build took at kMaxBlobBytes.
  static constexpr std::size_t kMaxStoredBlobBytes = kMaxBlobBytes + 2;

  // Fills base_url, show_id and api_key from a connection blob; true when
  // all three are non-empty. A blob that fails before it is split (prefix,
  // hex, missing line feeds) leaves the binding untouched; one that splits
  // with an empty part overwrites the three strings and returns false.
  // Blobs longer than `max_bytes` are refused unread.
  static bool DecodeApiKeyBlob(const std::string& blob, SyncBinding& binding,
                               std::size_t max_bytes = kMaxBlobBytes);
  static std::string EncodeApiKeyBlob(const SyncBinding& binding);

  static std::string SerializeFixtureStateMap(const FixtureStateMap& states);
  static FixtureStateMap ParseFixtureStateMap(const std::string& text);

  // The setting-key hash of a text.
  static std::string HashDocId(const std::string& text);

  // The mapping without the entries that the stored text cannot carry: empty
  // key, or a TAB, CR or LF in key or value. Compare and store this form.
  static StringMap NormalizeFieldMapping(const StringMap& mapping);
  static std::string SerializeFieldMapping(const StringMap& mapping);
  static StringMap ParseFieldMapping(const std::string& text);
  static std::string SerializeKnownFields(const std::vector<std::string>& names);
  static std::vector<std::string> ParseKnownFields(const std::string& text);

 private:
  // Key(name) for an identity hash computed once per operation.
  static std::string KeyForHash(const char* name, const std::string& identity_hash);

  // Whether the settings under an identity's keys were saved for the drawing
  // in front, the GUID they go with, and whether another drawing of that
  // GUID has taken the connection since.
  struct Ownership {
    bool saved_for = false;
    bool taken = false;
    std::string guid;
  };
  Ownership Examine(const std::string& identity, const std::string& identity_hash,
                    const std::string& portable_guid) const;
  // OwnsLocalSettings for an identity and the drawing's portable GUID.
  bool Owns(const std::string& identity, const std::string& identity_hash,
            const std::string& portable_guid) const;
  // Owns, after an untitled drawing's settings have followed its first save
  // (what Load and Reset act on).
  bool Claims(const std::string& identity, const std::string& identity_hash,
              const std::string& portable_guid) const;

  // A new document GUID for a drawing of this identity.
  static std::string NewDocumentGuid(const std::string& identity);

  // RuntimeSettingKey with `api_key` in place of the binding's.
  static std::string BindingKey(const SyncBinding& binding, const std::string& name,
                                std::string_view api_key);

  static constexpr const char* kAcknowledgementSetting = "pending_apply_ack";

  // Moves a blob found in the saved settings into the credential store and
  // clears the setting once it is accepted; after a refusal the key is not
  // tried again for kRefusedMoveCoolDown (a store that is not there would
  // otherwise be asked at every Load, on the host thread).
  // True when it moved.
  bool MoveSavedBlob(ICredentialStore& credentials, const std::string& blob_key,
                     const std::string& blob) const;

  // Puts the machine-local blob into the credential store and clears its
  // saved setting; while the store refuses it, the setting names the
  // drawing's own copy instead (never the blob itself). True when the store
  // took it.
  bool StoreLocalBlob(ICredentialStore& credentials, const std::string& blob_key,
                      const std::string& blob) const;

  // The drawing in front becomes the owner of the untitled settings.
  void RecordUntitledOwner() const;
  // Whether the drawing in front is the open drawing that owns them.
  bool IsUntitledOwnerInFront() const;
  // Clears the untitled settings and erases their credential entry, and the
  // stored acknowledgement of `connection` when given.
  void EraseUntitledSettings(ICredentialStore& credentials, const SyncBinding* connection) const;
  // Erases the untitled entry that a first save left while the credential
  // store could not take the blob, unless an untitled drawing has saved its
  // own since. False when the store could not remove it.
  bool EraseCarriedOverUntitledEntry(ICredentialStore& credentials) const;

  // What a Load reads of the drawing's own data.
  enum class DrawingData { kNone, kAllButFixtureStates, kAll };
  SyncBinding Read(DrawingData drawing_data) const;

  // The states stored under `key`. A text equal to the one parsed last shares
  // its map; the host compares it where it holds it, without a copy.
  SharedFixtureStates LoadFixtureStates(const std::string& key) const;

  // The states of a stored text, parsed once per distinct text.
  SharedFixtureStates ParseFixtureStatesCached(std::string text) const;

  IVWHost& host;
  MonotonicClock monotonic_now_;
  // Per blob key: when a refused move may be tried again.
  mutable std::map<std::string, std::chrono::steady_clock::time_point> refused_moves_;
  mutable std::string parsed_states_text_;
  mutable std::shared_ptr<const FixtureStateMap> parsed_states_;
};

}  // namespace LXSync
