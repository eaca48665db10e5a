// Completion of worker runs on the host thread: the apply of pulled
// instructions, the stored acknowledgement, the saved binding and the
// engine's timers (SyncService::CompleteWorkerIfReady, ApplyWorkerResult and
// HoldHostVerification, defined in SyncServiceApply.cpp).
#pragma once

#include <vector>

#include "SyncRecords.h"

namespace LXSync {

struct SyncWorkerRequest;

// The active drawing's binding as stored now still belongs to the run of
// `request`: switched on, with the run's connection strings, and the run's
// drawing (the same identity and the same document GUID, and the same open
// drawing, `instance_in_front` being the one in front now, where the host
// tells them apart; drawings without a path share one identity, and copies
// and templates a GUID).
bool BindingServesRun(const SyncBinding& current, const std::string& instance_in_front,
                      const SyncWorkerRequest& request);

// The apply result of a batch that was not applied because the drawing
// changed during the run: one "deferred" row per fixture, all counters 0.
ApplyResult BuildDeferredApplyResult(const std::vector<FixturePayload>& fixtures);

// Two fixture states hold the same numbers, texts and fields.
bool SameFixtureState(const FixtureState& a, const FixtureState& b);

}  // namespace LXSync
