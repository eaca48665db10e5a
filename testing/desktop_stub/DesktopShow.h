// DesktopShow: the in-memory show behind the desktop stand-in. It answers each
// v2 request from its state (sessions, field mapping, adoption, the devices
// it was told about, pending candidates, the apply queue and what was
// acknowledged) and records what it was sent.
//
// Not thread-safe by itself: DesktopStub calls it only under its own lock and
// does the waiting of an apply wait outside it. Bodies passed in are objects
// that the caller has parsed; members of the wrong type read as empty.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "DesktopProtocol.h"
#include "DesktopStubRecords.h"

namespace LXSync::Testing {

struct ShowAnswer {
  int status = 200;
  Json body;
};

class DesktopShow {
 public:
  void SetFieldMapping(std::map<std::string, std::string> mapping);
  void SetKnownFields(std::vector<std::string> fields);
  void SetRequiresFullObservation(bool required);
  void SetVwVersion(std::string version);
  void SetAdoption(AdoptionState state, std::string adoption_id);
  AdoptionState adoption() const { return adoption_state_; }

  // Appends a problem when the body names a session this show never opened.
  void CheckSession(const Json& body, std::vector<std::string>& problems) const;

  ShowAnswer Handshake(const Json& body);
  ShowAnswer Disconnect(const Json& body);
  ShowAnswer FieldCatalog(const Json& body);
  ShowAnswer Inventory(const std::string& adoption_id, const Json& body);
  ShowAnswer Observation(const Json& body);
  ShowAnswer Commit(const Json& body);
  ShowAnswer Wait(const Json& body) const;
  ShowAnswer Pull(const Json& body);
  ShowAnswer Ack(const Json& body, std::vector<std::string>& problems);

  std::string Queue(InstructionSpec spec);
  bool HasPendingInstructions() const;
  std::size_t PendingInstructionCount() const;

  const std::vector<InstructionRecord>& instructions() const { return instructions_; }
  const std::vector<AckRecord>& acks() const { return acks_; }
  const std::vector<SessionRecord>& sessions() const { return sessions_; }
  const std::vector<DisconnectRecord>& disconnects() const { return disconnects_; }
  const std::vector<CatalogRecord>& catalogs() const { return catalogs_; }
  const std::vector<ObservationRecord>& observations() const { return observations_; }
  const std::vector<InventoryRecord>& inventories() const { return inventories_; }
  const std::vector<CommitRecord>& commits() const { return commits_; }
  const std::map<std::string, ObservedFixture>& fixtures() const { return fixtures_; }

 private:
  InstructionRecord* FindInstruction(const std::string& id);
  Json InstructionJson(const InstructionSpec& spec) const;

  std::map<std::string, std::string> field_mapping_;
  std::vector<std::string> known_fields_;
  bool requires_full_observation_ = false;
  std::string vw_version_;
  AdoptionState adoption_state_ = AdoptionState::None;
  std::string adoption_id_;

  std::uint64_t session_counter_ = 0;
  std::uint64_t instruction_counter_ = 0;
  int pending_candidates_ = 0;
  std::string last_snapshot_hash_;

  std::vector<SessionRecord> sessions_;
  std::vector<DisconnectRecord> disconnects_;
  std::vector<CatalogRecord> catalogs_;
  std::vector<ObservationRecord> observations_;
  std::vector<InventoryRecord> inventories_;
  std::vector<CommitRecord> commits_;
  std::map<std::string, ObservedFixture> fixtures_;
  std::vector<InstructionRecord> instructions_;
  std::vector<AckRecord> acks_;
};

}  // namespace LXSync::Testing
