// Carries out one batch of apply instructions in the active drawing: updates
// the requested fields of existing Lighting Devices (identity, read-back
// verification, position and rotation), deletes Lighting Devices, and hands
// creation and repair to ApplyVerifiedFixtureCreation.
//
// Every instruction ends as exactly one row, in input order; an instruction's
// failure never escapes (only a failure of the host's walk that builds the
// batch's object map does). At most 40 ms of monotonic time are spent on
// instructions, counted from the completion of the object map; the first
// instruction always runs, later ones are "deferred" once the budget is
// spent. The drawing is walked once per batch.
//
// Host thread only; no state survives a call.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "IVWHost.h"
#include "SyncRecords.h"

namespace LXSync {

struct FixtureApplyOptions {
  // Where remembered symbols are kept (the host adapter); null: none.
  IVWHost* settings_host = nullptr;
  // Monotonic time in nanoseconds; empty: the steady clock.
  std::function<std::int64_t()> monotonic_ns;
};

inline constexpr std::int64_t kApplyBudgetNs = 40'000'000;

ApplyResult ApplyVectorworksFixtures(const std::vector<FixturePayload>& fixtures,
                                     const FixtureApplyOptions& options = {});

}  // namespace LXSync
