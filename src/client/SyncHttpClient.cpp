// The v2 requests of SyncHttpClient: session, observation and apply. The
// bodies and answers are in SyncV2Messages, the transport in
// SyncHttpTransport, discovery in LocalEndpointDiscovery.

#include "SyncHttpClient.h"

#include "SyncApplyAcknowledgements.h"
#include "SyncV2Messages.h"

namespace LXSync {

namespace {

// An empty pointer counts as not set. The flag is read with the atomic's default sequentially
// consistent load, so a set made on the host thread is seen by the next check.
bool IsCancelled(const SharedCancelFlag& cancel_flag) {
  return cancel_flag && cancel_flag->load();
}

// Every cancellation check in this file ends the call by throwing this one user sentence; nothing
// is returned for a cancelled run.
[[noreturn]] void ThrowCancelled() {
  throw UserFacingSyncError("The request was canceled.");
}

}  // namespace

V2HandshakeResult SyncHttpClient::V2Handshake(
    SyncBinding& binding, const SharedCancelFlag& cancel_flag) const {
  // The flag is read before the binding check, so a run cancelled at the start never tries
  // discovery or a request.
  if (IsCancelled(cancel_flag)) ThrowCancelled();
  // Refused before anything, the discovery requests included, is sent.
  RequireSendableBinding(binding);
  if (LocalEndpointDiscovery::DesktopLoopbackPort(binding.base_url)) {
    const std::optional<std::string> origin =
        DiscoverLocalBaseUrl(binding.base_url, cancel_flag, settings_);
    // Discovery gives an absent origin both when the flag is set and when no port answers. The
    // flag is therefore read again first, so that a cancel gives the cancel sentence rather than
    // the not-found one.
    if (IsCancelled(cancel_flag)) ThrowCancelled();
    if (!origin) {
      throw UserFacingSyncError(
          "The desktop app was not found. Start Kestrune and try again.");
    }
    // The binding is rewritten in place. The handshake URL below, and every later request made
    // with this binding, use the found origin.
    binding.base_url = *origin;
  }

  const HttpResponse response =
      PerformV2Request(BuildV2Url(binding, "sessions/handshake/"), binding.api_key,
                       WriteV2HandshakeBody(binding), SyncRequestKind::Handshake);
  // The cancel check comes before the status check, so a cancel during the request wins over any
  // status the answer carries.
  if (IsCancelled(cancel_flag)) ThrowCancelled();
  // Any status outside 200 to 299 throws SyncHttpStatusError. For example, a 404 here gives "The
  // linked show is no longer available.", which the handshake's kind alone selects.
  RequireDeliveredStatus(SyncRequestKind::Handshake, response.status);
  return ReadV2HandshakeAnswer(response.body);
}

void SyncHttpClient::V2Disconnect(const SyncBinding& binding,
                                  const std::string& reason) const {
  // An incomplete binding makes disconnect return without sending or throwing. The catalog update
  // below throws instead.
  if (!binding.IsComplete()) return;
  PostV2(binding, "sessions/disconnect/", WriteV2DisconnectBody(binding, reason),
         SyncRequestKind::Disconnect);
}

void SyncHttpClient::V2UpdateKnownFieldsCatalog(
    const SyncBinding& binding, const std::string& session_id,
    const std::vector<std::string>& field_names) const {
  if (!binding.IsComplete()) {
    throw UserFacingSyncError("The sync setup is incomplete.");
  }
  PostV2(binding, "fields/catalog/",
         WriteV2FieldCatalogBody(binding, session_id, field_names),
         SyncRequestKind::FieldCatalog);
}

void SyncHttpClient::V2StageRevisionAdoptionInventory(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& adoption_id, const std::string& snapshot_hash,
    const std::vector<FixturePayload>& fixtures) const {
  // The adoption id is checked before anything is sent, because it is the one path segment of this
  // request that the caller supplies.
  if (adoption_id.empty()) {
    throw UserFacingSyncError("The revision adoption session is missing.");
  }
  PostV2(binding,
         "revision-adoptions/" + PercentEncodePathSegment(adoption_id) +
             "/inventory/",
         WriteV2InventoryBody(binding, session_id, snapshot_hash, fixtures),
         SyncRequestKind::Observation);
}

V2ObserveResult SyncHttpClient::V2Observe(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    const std::string& observation_type, const std::string& snapshot_hash,
    const std::vector<FixturePayload>& fixtures,
    const std::vector<std::string>& present_uids,
    const std::unordered_set<std::string>& locally_changed_uids) const {
  // PostV2 refuses an unsendable binding, posts, and throws unless the status is 2xx. Only a
  // delivered answer body therefore reaches the reader.
  const std::string answer = PostV2(
      binding, "observations/",
      WriteV2ObservationBody(binding, session_id, sync_run_id, trigger,
                             observation_type, snapshot_hash, fixtures,
                             present_uids, locally_changed_uids),
      SyncRequestKind::Observation);
  return ReadV2ObserveAnswer(answer);
}

V2CommitResult SyncHttpClient::V2CommitCandidates(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger) const {
  const std::string answer =
      PostV2(binding, "candidates/commit/",
             WriteV2CommitBody(binding, session_id, sync_run_id, trigger),
             SyncRequestKind::Commit);
  return ReadV2CommitAnswer(answer);
}

V2WaitApplyResult SyncHttpClient::V2WaitApply(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    std::int32_t wait_seconds) const {
  const std::string answer = PostV2(
      binding, "apply/wait/",
      WriteV2WaitApplyBody(binding, session_id, sync_run_id, trigger,
                           wait_seconds),
      SyncRequestKind::ApplyWait);
  return ReadV2WaitApplyAnswer(answer);
}

V2PullApplyResult SyncHttpClient::V2PullApply(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger) const {
  const std::string answer =
      PostV2(binding, "apply/pull/",
             WriteV2PullApplyBody(binding, session_id, sync_run_id, trigger),
             SyncRequestKind::ApplyPull);
  return ReadV2PullApplyAnswer(answer);
}

V2AckResult SyncHttpClient::SendV2Acknowledgement(
    const SyncBinding& binding, const std::string& payload,
    const std::string& session_id) const {
  // The splice returns the payload unchanged when session_id is empty or the payload has no
  // top-level "session_id" string. A stored payload can thus be resent with the current session's
  // id.
  const std::string answer =
      PostV2(binding, "apply/ack/",
             SpliceAcknowledgementSessionId(payload, session_id),
             SyncRequestKind::ApplyAck);
  return ReadV2AckAnswer(answer);
}

V2AckResult SyncHttpClient::V2AckApply(
    const SyncBinding& binding, const std::string& session_id,
    const std::string& sync_run_id, const std::string& trigger,
    const std::vector<V2ApplyInstruction>& instructions,
    const ApplyResult& apply_result) const {
  // An empty session id leaves the payload exactly as built, so this direct path never rewrites
  // the session id it was built with.
  return SendV2Acknowledgement(
      binding,
      BuildV2AckPayload(binding, session_id, sync_run_id, trigger,
                        instructions, apply_result),
      std::string());
}

}  // namespace LXSync
