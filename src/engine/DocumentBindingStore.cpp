#include "DocumentBindingStore.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "CredentialStore.h"

namespace LXSync {

namespace {

constexpr std::uint64_t kHashStart = 0x14650FB0739D0383ULL;
constexpr std::uint64_t kHashPrime = 0x100000001B3ULL;
constexpr std::string_view kBlobPrefix = "LXCFG1:";
constexpr const char* kHexDigits = "0123456789ABCDEF";
constexpr char kEscapedColumnMark = '\r';
// The saved setting of the blob while the credential store refuses it: not
// the blob (the saved settings are the user's plain preferences file), only
// word that the drawing's own copy is this computer's blob for now.
constexpr std::string_view kBlobKeptInDrawing = "in_drawing";

// The per-drawing setting that names the drawing its settings belong to.
constexpr const char* kOwnerGuidSetting = "document_guid";
// Every per-drawing setting of a binding, the blob's saved-settings copy
// included.
constexpr const char* kPerDrawingSettings[] = {
    "config_blob",      "cursor",          "enabled",    "fixture_states",
    "vw_field_mapping", "vw_known_fields", "vw_version", kOwnerGuidSetting};

std::string HashString(std::string_view text) {
  std::uint64_t state = kHashStart;
  for (char c : text) {
    const auto lowered = static_cast<unsigned char>(std::tolower(static_cast<unsigned char>(c)));
    state ^= lowered;
    state *= kHashPrime;
  }
  static constexpr const char* kLowerHex = "0123456789abcdef";
  std::string out;
  do {
    out.insert(out.begin(), kLowerHex[state & 0xF]);
    state >>= 4;
  } while (state != 0);
  return out;
}

void AppendHex(std::string& out, std::string_view text) {
  const std::size_t start = out.size();
  out.resize(start + text.size() * 2);
  char* cursor = out.data() + start;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    *cursor++ = kHexDigits[byte >> 4];
    *cursor++ = kHexDigits[byte & 0xF];
  }
}

std::string HexEncode(std::string_view text) {
  std::string out;
  AppendHex(out, text);
  return out;
}

// Digit values by byte; -1 for every byte that is not a hexadecimal digit.
struct HexTable {
  signed char value[256];
  constexpr HexTable() : value() {
    for (int i = 0; i < 256; ++i) value[i] = -1;
    for (int i = 0; i < 10; ++i) value['0' + i] = static_cast<signed char>(i);
    for (int i = 0; i < 6; ++i) {
      value['a' + i] = static_cast<signed char>(10 + i);
      value['A' + i] = static_cast<signed char>(10 + i);
    }
  }
};
constexpr HexTable kHexTable;

// Empty for an odd length or any non-hex character: never a partial result.
std::string HexDecode(std::string_view text) {
  if (text.size() % 2 != 0) return std::string();
  std::string out(text.size() / 2, '\0');
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int high = kHexTable.value[static_cast<unsigned char>(text[2 * i])];
    const int low = kHexTable.value[static_cast<unsigned char>(text[2 * i + 1])];
    if ((high | low) < 0) return std::string();
    out[i] = static_cast<char>((high << 4) | low);
  }
  return out;
}

// Calls `line_fn` for each non-empty line of `text` split at line feeds.
template <typename Fn>
void ForEachLine(std::string_view text, Fn&& line_fn) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) line_fn(text.substr(start, end - start));
    start = end + 1;
  }
}

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Reads a decimal 32-bit integer the way the standard integer conversion
// does (leading white space, a sign, digits up to the first non-digit); a
// text with no digit or a value out of range is absent.
OptionalInt32 ParseInt32Column(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsWhiteSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  const std::size_t first_digit = i;
  std::int64_t magnitude = 0;
  bool out_of_range = false;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
    if (!out_of_range) {
      magnitude = magnitude * 10 + (text[i] - '0');
      if (magnitude > 2147483648LL) out_of_range = true;
    }
    ++i;
  }
  if (i == first_digit || out_of_range) return std::nullopt;
  const std::int64_t value = negative ? -magnitude : magnitude;
  if (value > 2147483647LL || value < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(value);
}

bool NeedsEscape(std::string_view text) {
  return text.find_first_of("\t\n\r") != std::string_view::npos;
}

// Verbatim, unless the text would break the line or column structure.
void AppendTextColumn(std::string& out, const std::string& text) {
  if (NeedsEscape(text)) {
    out.push_back(kEscapedColumnMark);
    AppendHex(out, text);
  } else {
    out += text;
  }
}

// The column's text; absent when an escaped column does not decode.
std::optional<std::string> ReadTextColumn(std::string_view column) {
  if (column.empty() || column.front() != kEscapedColumnMark) return std::string(column);
  std::string decoded = HexDecode(column.substr(1));
  if (decoded.empty()) return std::nullopt;
  return decoded;
}

bool IsEnabledText(const std::string& text) {
  return text == "1" || text == "true" || text == "yes" || text == "on";
}

}  // namespace

std::string DocumentBindingStore::HashDocId(const std::string& text) { return HashString(text); }

std::string DocumentBindingStore::KeyForHash(const char* name, const std::string& identity_hash) {
  return std::string(name) + "__doc__" + identity_hash;
}

std::string DocumentBindingStore::Key(const char* name) const {
  return KeyForHash(name, HashString(host.GetActiveDocumentIdentity()));
}

std::string DocumentBindingStore::SyncIdentityKey(const std::string& document_guid) {
  return "sync_identity__guid__" + HashString(document_guid);
}

bool DocumentBindingStore::OwnsLocalSettings() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  return Owns(identity, HashString(identity),
              host.GetPortableDocumentSetting("document_guid").value_or(std::string()));
}

bool DocumentBindingStore::Owns(const std::string& identity, const std::string& identity_hash,
                                const std::string& portable_guid) const {
  const std::string recorded =
      host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, identity_hash)).value_or(std::string());
  const bool pathless = identity == kPathlessDocumentIdentity;
  if (!recorded.empty()) {
    // Saved for another drawing; a file saved without its data store (a
    // path, no GUID) is still the drawing they were saved for.
    if (portable_guid.empty() ? pathless : recorded != portable_guid) return false;
  } else if (pathless && portable_guid.empty()) {
    // A new untitled drawing is not the one that saved them.
    return false;
  }
  const std::string& guid = portable_guid.empty() ? recorded : portable_guid;
  if (guid.empty()) return true;
  // Another drawing of the same GUID (a copy, or the original) took it over.
  const std::optional<std::string> syncing = host.GetDocumentSetting(SyncIdentityKey(guid));
  return !syncing || syncing->empty() || *syncing == identity;
}

bool DocumentBindingStore::Claims(const std::string& identity, const std::string& identity_hash,
                                  const std::string& portable_guid) const {
  return Owns(identity, identity_hash, portable_guid) || CarryOverFirstSave();
}

bool DocumentBindingStore::CarryOverFirstSave() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  if (identity == kPathlessDocumentIdentity) return false;
  const std::string guid = host.GetPortableDocumentSetting("document_guid").value_or(std::string());
  if (guid.empty() ||
      host.GetPortableDocumentSetting("last_document_identity").value_or(std::string()) !=
          kPathlessDocumentIdentity) {
    return false;
  }
  const std::string from_hash = HashString(kPathlessDocumentIdentity);
  const std::string to_hash = HashString(identity);
  if (host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, from_hash)).value_or(std::string()) !=
          guid ||
      host.GetDocumentSetting(KeyForHash(kOwnerGuidSetting, to_hash)).value_or(std::string()) ==
          guid) {
    return false;
  }
  if (const auto syncing = host.GetDocumentSetting(SyncIdentityKey(guid));
      syncing && !syncing->empty() && *syncing != kPathlessDocumentIdentity) {
    return false;  // another drawing took the GUID over since
  }

  // The connection, for the key of the stored acknowledgement.
  ICredentialStore& credentials = GetCredentialStore();
  const std::string from_blob_key = KeyForHash("config_blob", from_hash);
  const std::string to_blob_key = KeyForHash("config_blob", to_hash);
  // The blob itself: one an older build left in the saved settings, or the
  // credential store's; a marker there says the drawing's copy stands in.
  std::string blob = host.GetDocumentSetting(from_blob_key).value_or(std::string());
  if (blob == kBlobKeptInDrawing) {
    blob.clear();
  } else if (blob.empty()) {
    CredentialRead read = credentials.ReadCredential(from_blob_key);
    if (read.found()) blob = std::move(read.value);
  }
  SyncBinding connection;
  if (blob.empty() || !DecodeApiKeyBlob(blob, connection, kMaxStoredBlobBytes)) {
    DecodeApiKeyBlob(host.GetPortableDocumentSetting("config_blob").value_or(std::string()),
                     connection, kMaxStoredBlobBytes);
  }
  connection.document_guid = guid;

  for (const char* name : kPerDrawingSettings) {
    const std::string from_key = KeyForHash(name, from_hash);
    const std::string to_key = KeyForHash(name, to_hash);
    if (std::optional<std::string> value = host.GetDocumentSetting(from_key)) {
      host.SetDocumentSetting(to_key, *value);
    } else {
      host.ClearDocumentSetting(to_key);
    }
  }
  if (!blob.empty()) StoreLocalBlob(credentials, to_blob_key, blob);
  // The stored acknowledgement, under either form of its key.
  for (const auto key_of : {&AcknowledgementSettingKey, &EarlierAcknowledgementSettingKey}) {
    connection.document_identity = kPathlessDocumentIdentity;
    const std::string from_ack_key = key_of(connection);
    connection.document_identity = identity;
    if (std::optional<std::string> ack = host.GetDocumentSetting(from_ack_key);
        ack && !ack->empty()) {
      host.SetDocumentSetting(key_of(connection), *ack);
      host.ClearDocumentSetting(from_ack_key);
    }
  }
  host.SetDocumentSetting(SyncIdentityKey(guid), identity);

  credentials.EraseCredential(from_blob_key);
  for (const char* name : kPerDrawingSettings)
    host.ClearDocumentSetting(KeyForHash(name, from_hash));
  return true;
}

std::string DocumentBindingStore::AcknowledgementKeyOfRun(const SyncBinding& run_binding) const {
  if (run_binding.document_identity == kPathlessDocumentIdentity &&
      !run_binding.document_guid.empty()) {
    const std::string syncing =
        host.GetDocumentSetting(SyncIdentityKey(run_binding.document_guid)).value_or(std::string());
    if (!syncing.empty() && syncing != run_binding.document_identity) {
      SyncBinding saved = run_binding;
      saved.document_identity = syncing;
      return AcknowledgementSettingKey(saved);
    }
  }
  return AcknowledgementSettingKey(run_binding);
}

std::string DocumentBindingStore::BindingKey(const SyncBinding& binding, const std::string& name,
                                             std::string_view api_key) {
  const std::string_view url = binding.base_url;
  const bool local =
      url.substr(0, 17) == "http://127.0.0.1:" || url.substr(0, 17) == "http://localhost:";
  std::string material = binding.document_identity;
  material += '\n';
  material += local ? std::string("local") : binding.base_url;
  material += '\n';
  material += binding.show_id;
  material += '\n';
  AppendHex(material, api_key);
  material += '\n';
  material += binding.document_guid;
  return name + "__binding__" + HashString(material);
}

std::string DocumentBindingStore::RuntimeSettingKey(const SyncBinding& binding,
                                                    const std::string& name) {
  return BindingKey(binding, name, binding.api_key);
}

std::string DocumentBindingStore::AcknowledgementSettingKey(const SyncBinding& binding) {
  return BindingKey(binding, kAcknowledgementSetting, {});
}

std::string DocumentBindingStore::EarlierAcknowledgementSettingKey(const SyncBinding& binding) {
  return RuntimeSettingKey(binding, kAcknowledgementSetting);
}

bool DocumentBindingStore::DecodeApiKeyBlob(const std::string& blob, SyncBinding& binding,
                                            std::size_t max_bytes) {
  if (blob.size() > max_bytes) return false;
  if (blob.compare(0, kBlobPrefix.size(), kBlobPrefix) != 0) return false;
  const std::string decoded = HexDecode(std::string_view(blob).substr(kBlobPrefix.size()));
  if (decoded.empty()) return false;
  const std::size_t first = decoded.find('\n');
  if (first == std::string::npos || first + 1 == decoded.size()) return false;
  const std::size_t second = decoded.find('\n', first + 1);
  if (second == std::string::npos) return false;
  binding.base_url = decoded.substr(0, first);
  binding.show_id = decoded.substr(first + 1, second - first - 1);
  binding.api_key = decoded.substr(second + 1);
  return !binding.base_url.empty() && !binding.show_id.empty() && !binding.api_key.empty();
}

std::string DocumentBindingStore::EncodeApiKeyBlob(const SyncBinding& binding) {
  return std::string(kBlobPrefix) +
         HexEncode(binding.base_url + "\n" + binding.show_id + "\n" + binding.api_key);
}

std::string DocumentBindingStore::SerializeFixtureStateMap(const FixtureStateMap& states) {
  std::size_t size = 0;  // an upper bound, so the text is built without moves
  for (const auto& [uuid, state] : states) {
    size += 2 * (uuid.size() + state.synced_at.size() + state.field_signature.size()) + 40;
    for (const auto& [key, value] : state.fields) size += 2 * (key.size() + value.size()) + 2;
  }
  std::string out;
  out.reserve(size);
  for (const auto& [uuid, state] : states) {
    AppendTextColumn(out, uuid);
    out += '\t';
    if (state.channel) out += std::to_string(*state.channel);
    out += '\t';
    if (state.absolute_address) out += std::to_string(*state.absolute_address);
    out += '\t';
    AppendTextColumn(out, state.synced_at);
    out += '\t';
    AppendTextColumn(out, state.field_signature);
    out += '\t';
    bool first_item = true;
    for (const auto& [key, value] : state.fields) {
      if (key.empty()) continue;
      if (!first_item) out += ';';
      first_item = false;
      AppendHex(out, key);
      out += '=';
      AppendHex(out, value);
    }
    out += '\n';
  }
  return out;
}

DocumentBindingStore::FixtureStateMap DocumentBindingStore::ParseFixtureStateMap(
    const std::string& text) {
  FixtureStateMap states;
  states.reserve(static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1);
  ForEachLine(text, [&](std::string_view line) {
    std::string_view columns[6];
    std::size_t start = 0;
    for (int c = 0; c < 6 && start <= line.size(); ++c) {
      std::size_t end = line.find('\t', start);
      if (end == std::string_view::npos) end = line.size();
      columns[c] = line.substr(start, end - start);
      start = end + 1;
    }

    const std::optional<std::string> uuid = ReadTextColumn(columns[0]);
    const std::optional<std::string> synced_at = ReadTextColumn(columns[3]);
    const std::optional<std::string> signature = ReadTextColumn(columns[4]);
    if (!uuid || !synced_at || !signature) return;  // unreadable line: no baseline

    FixtureState state;
    if (!columns[1].empty()) state.channel = ParseInt32Column(columns[1]);
    if (!columns[2].empty()) state.absolute_address = ParseInt32Column(columns[2]);
    state.synced_at = *synced_at;
    state.field_signature = *signature;

    std::string_view items = columns[5];
    if (!items.empty()) {
      state.fields.reserve(static_cast<std::size_t>(std::count(items.begin(), items.end(), ';')) +
                           1);
    }
    std::size_t item_start = 0;
    while (item_start <= items.size()) {
      std::size_t item_end = items.find(';', item_start);
      if (item_end == std::string_view::npos) item_end = items.size();
      const std::string_view item = items.substr(item_start, item_end - item_start);
      item_start = item_end + 1;
      if (item.empty()) continue;
      const std::size_t equals = item.find('=');
      if (equals == std::string_view::npos) continue;
      std::string key = HexDecode(item.substr(0, equals));
      if (key.empty()) continue;
      state.fields[std::move(key)] = HexDecode(item.substr(equals + 1));
    }

    if (state.fields.empty()) {
      if (state.channel) state.fields["channel"] = std::to_string(*state.channel);
      if (state.absolute_address) {
        state.fields["absolute_address"] = std::to_string(*state.absolute_address);
      }
    }
    states[*uuid] = std::move(state);
  });
  return states;
}

SharedFixtureStates DocumentBindingStore::LoadFixtureStates(const std::string& key) const {
  if (parsed_states_) {
    const std::optional<bool> same = host.DocumentSettingEquals(key, parsed_states_text_);
    if (!same) return SharedFixtureStates();
    if (*same) return SharedFixtureStates(parsed_states_);
  }
  std::optional<std::string> text = host.GetDocumentSetting(key);
  if (!text) return SharedFixtureStates();
  return ParseFixtureStatesCached(std::move(*text));
}

SharedFixtureStates DocumentBindingStore::ParseFixtureStatesCached(std::string text) const {
  if (!parsed_states_ || text != parsed_states_text_) {
    parsed_states_ = std::make_shared<const FixtureStateMap>(ParseFixtureStateMap(text));
    parsed_states_text_ = std::move(text);
  }
  return SharedFixtureStates(parsed_states_);
}

StringMap DocumentBindingStore::NormalizeFieldMapping(const StringMap& mapping) {
  StringMap out;
  for (const auto& [key, value] : mapping) {
    if (key.empty() || NeedsEscape(key) || NeedsEscape(value)) continue;
    out.emplace(key, value);
  }
  return out;
}

std::string DocumentBindingStore::SerializeFieldMapping(const StringMap& mapping) {
  std::string out;
  for (const auto& [key, value] : mapping) {
    if (key.empty() || NeedsEscape(key) || NeedsEscape(value)) continue;
    out += key;
    out += '\t';
    out += value;
    out += '\n';
  }
  return out;
}

StringMap DocumentBindingStore::ParseFieldMapping(const std::string& text) {
  StringMap mapping;
  ForEachLine(text, [&](std::string_view line) {
    const std::size_t tab = line.find('\t');
    const std::string_view key = line.substr(0, tab);
    if (key.empty()) return;
    std::string_view value;
    if (tab != std::string_view::npos) {
      value = line.substr(tab + 1);
      value = value.substr(0, value.find('\t'));
    }
    mapping[std::string(key)] = std::string(value);
  });
  return mapping;
}

std::string DocumentBindingStore::SerializeKnownFields(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) {
    if (name.empty()) continue;
    out += name;
    out += '\n';
  }
  return out;
}

std::vector<std::string> DocumentBindingStore::ParseKnownFields(const std::string& text) {
  std::vector<std::string> names;
  ForEachLine(text, [&](std::string_view line) { names.emplace_back(line); });
  return names;
}

SyncBinding DocumentBindingStore::Load() const { return Read(DrawingData::kAll); }

SyncBinding DocumentBindingStore::LoadConnection() const { return Read(DrawingData::kNone); }

SyncBinding DocumentBindingStore::LoadWithoutFixtureStates() const {
  return Read(DrawingData::kAllButFixtureStates);
}

SharedFixtureStates DocumentBindingStore::LoadStoredFixtureStates() const {
  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(identity);
  if (!Claims(identity, identity_hash,
              host.GetPortableDocumentSetting("document_guid").value_or(std::string()))) {
    return SharedFixtureStates();
  }
  return LoadFixtureStates(KeyForHash("fixture_states", identity_hash));
}

SyncBinding DocumentBindingStore::Read(DrawingData drawing_data) const {
  SyncBinding binding;
  binding.document_identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(binding.document_identity);
  ICredentialStore& credentials = GetCredentialStore();

  if (auto guid = host.GetPortableDocumentSetting("document_guid")) {
    binding.document_guid = std::move(*guid);
  }
  if (auto last = host.GetPortableDocumentSetting("last_document_identity")) {
    binding.last_document_identity = std::move(*last);
  }
  // Settings that belong to another drawing are neither used nor touched.
  const bool owner = Claims(binding.document_identity, identity_hash, binding.document_guid);

  // The machine-local blob; one that an older build left in the saved
  // settings, or the drawing's own copy after the store refused it, moves
  // into the credential store once it takes it and is used from where it is
  // until then (the store may still hold an older one).
  const std::string blob_key = KeyForHash("config_blob", identity_hash);
  CredentialRead local_blob;
  std::optional<std::string> saved;
  if (owner) saved = host.GetDocumentSetting(blob_key);
  const bool kept_in_drawing = saved && *saved == kBlobKeptInDrawing;
  if (kept_in_drawing) saved = host.GetPortableDocumentSetting("config_blob");
  if (!owner) {
    local_blob = CredentialRead::NoEntry();
  } else if (saved && !saved->empty()) {
    MoveSavedBlob(credentials, blob_key, *saved);
    local_blob = CredentialRead::Found(std::move(*saved));
  } else if (kept_in_drawing) {
    local_blob = CredentialRead::Unavailable();  // the drawing's copy is gone
  } else {
    local_blob = credentials.ReadCredential(blob_key);
  }
  const bool local_unreadable = local_blob.status == CredentialRead::Status::kUnavailable;
  const bool local_usable =
      local_blob.found() && DecodeApiKeyBlob(local_blob.value, binding, kMaxStoredBlobBytes);

  if (!local_usable) {
    const std::optional<std::string> portable_blob = host.GetPortableDocumentSetting("config_blob");
    // A credential store that could not be read says nothing about whether
    // this drawing is a copy: a drawing saved on this computer (and not
    // reset since) then takes only its connection from the portable blob and
    // reads its own settings as usual; one never saved here is a copy.
    const auto saved_here = [&] {
      const auto enabled = host.GetDocumentSetting(KeyForHash("enabled", identity_hash));
      return enabled && !enabled->empty();
    };
    if (portable_blob && DecodeApiKeyBlob(*portable_blob, binding, kMaxStoredBlobBytes) &&
        (!local_unreadable || !saved_here())) {
      binding.restored_from_portable = true;
      binding.enabled = false;
      return binding;
    }
  }
  if (!owner) {
    // Not connected: nothing of the owner's is reported.
    binding.base_url.clear();
    binding.show_id.clear();
    binding.api_key.clear();
    return binding;
  }

  const auto read_enabled = [&] {
    if (auto enabled = host.GetDocumentSetting(KeyForHash("enabled", identity_hash))) {
      binding.enabled = IsEnabledText(*enabled);
    }
  };
  if (drawing_data == DrawingData::kNone) {
    read_enabled();
    return binding;
  }
  if (auto cursor = host.GetDocumentSetting(KeyForHash("cursor", identity_hash))) {
    binding.cursor = std::move(*cursor);
  }
  read_enabled();
  if (drawing_data == DrawingData::kAll) {
    binding.fixture_states = LoadFixtureStates(KeyForHash("fixture_states", identity_hash));
  }
  if (auto mapping = host.GetDocumentSetting(KeyForHash("vw_field_mapping", identity_hash))) {
    binding.vw_field_mapping = ParseFieldMapping(*mapping);
  }
  if (auto known = host.GetDocumentSetting(KeyForHash("vw_known_fields", identity_hash))) {
    binding.vw_known_fields = ParseKnownFields(*known);
  }
  binding.vw_version = "2025";
  return binding;
}

void DocumentBindingStore::MoveSavedBlob(ICredentialStore& credentials, const std::string& blob_key,
                                         const std::string& blob) const {
  const auto now = monotonic_now_ ? monotonic_now_() : std::chrono::steady_clock::now();
  const auto refused = refused_moves_.find(blob_key);
  if (refused != refused_moves_.end() && now < refused->second) return;
  if (credentials.WriteCredential(blob_key, blob)) {
    host.ClearDocumentSetting(blob_key);
    if (refused != refused_moves_.end()) refused_moves_.erase(refused);
  } else {
    refused_moves_[blob_key] = now + kRefusedMoveCoolDown;
  }
}

void DocumentBindingStore::StoreLocalBlob(ICredentialStore& credentials,
                                          const std::string& blob_key,
                                          const std::string& blob) const {
  if (credentials.WriteCredential(blob_key, blob)) {
    host.ClearDocumentSetting(blob_key);
  } else {
    // Refused (locked, no bus): the secret stays out of the saved settings.
    // They say only that the drawing's own copy is this computer's blob, so
    // that Load neither takes the drawing for a copy (switching sync off
    // without a word) nor uses an older blob the store may still hold, and
    // moves it into the store once that takes it.
    host.SetDocumentSetting(blob_key, std::string(kBlobKeptInDrawing));
  }
}

void DocumentBindingStore::Save(const SyncBinding& binding) const {
  // The stored binding is the caller's with the host's identity, a GUID when
  // it has none, and that identity as the last one; only those three are
  // kept apart, so the caller's binding is left as it was and the fixture
  // states are not copied.
  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(identity);
  std::string document_guid = binding.document_guid;
  if (document_guid.empty()) {
    const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    document_guid = "vwdoc-" + HashString(identity + ":" + std::to_string(now_ns));
  }

  const std::string blob = EncodeApiKeyBlob(binding);
  const std::string blob_key = KeyForHash("config_blob", identity_hash);
  StoreLocalBlob(GetCredentialStore(), blob_key, blob);
  host.SetDocumentSetting(KeyForHash("cursor", identity_hash), binding.cursor);
  host.SetDocumentSetting(KeyForHash("enabled", identity_hash), binding.enabled ? "true" : "false");
  host.SetDocumentSetting(KeyForHash("fixture_states", identity_hash),
                          SerializeFixtureStateMap(binding.fixture_states.map()));
  host.SetDocumentSetting(KeyForHash("vw_field_mapping", identity_hash),
                          SerializeFieldMapping(binding.vw_field_mapping));
  host.SetDocumentSetting(KeyForHash("vw_known_fields", identity_hash),
                          SerializeKnownFields(binding.vw_known_fields));
  host.SetDocumentSetting(KeyForHash("vw_version", identity_hash), "2025");
  host.SetDocumentSetting(KeyForHash(kOwnerGuidSetting, identity_hash), document_guid);
  host.SetDocumentSetting(SyncIdentityKey(document_guid), identity);

  host.SetPortableDocumentSetting("config_blob", blob);
  host.SetPortableDocumentSetting("document_guid", document_guid);
  host.SetPortableDocumentSetting("last_document_identity", identity);
  host.SetPortableDocumentSetting("portable_version", "1");
}

bool DocumentBindingStore::Reset() const {
  static constexpr const char* kKeptPortable[] = {"document_guid", "last_document_identity",
                                                  "portable_version"};
  std::optional<std::string> kept[3];
  for (int i = 0; i < 3; ++i) kept[i] = host.GetPortableDocumentSetting(kKeptPortable[i]);

  const std::string identity = host.GetActiveDocumentIdentity();
  const std::string identity_hash = HashString(identity);
  bool erased = true;
  // Another drawing's settings and credential stay: only this drawing's own
  // copy goes.
  if (Claims(identity, identity_hash, kept[0].value_or(std::string()))) {
    erased = GetCredentialStore().EraseCredential(KeyForHash("config_blob", identity_hash));
    for (const char* name : kPerDrawingSettings) {
      host.ClearDocumentSetting(KeyForHash(name, identity_hash));
    }
  }

  host.ClearPortableDocumentSettings();
  for (int i = 0; i < 3; ++i) {
    if (kept[i] && !kept[i]->empty()) host.SetPortableDocumentSetting(kKeptPortable[i], *kept[i]);
  }
  return erased;
}

}  // namespace LXSync
