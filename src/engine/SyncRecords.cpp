/*
 * Fills one acknowledgement row from a fixture's instruction id and UUID plus the given status,
 * message, field outcomes and created UUID.
 */
#include "SyncRecords.h"

#include <utility>

namespace LXSync {

ApplyRowResult BuildApplyRowResult(const FixturePayload& fixture,
                                   const std::string& status,
                                   const std::string& message,
                                   std::vector<ApplyFieldResult> fields,
                                   const std::string& created_vectorworks_uid) {
  ApplyRowResult row;
  row.instruction_id = fixture.instruction_id;
  row.vectorworks_uid = fixture.vectorworks_uid;
  row.created_vectorworks_uid = created_vectorworks_uid;
  row.status = status;
  row.message = message;
  // The fields arrive by value, so a caller passing std::move hands its vector over without a
  // copy.
  row.fields = std::move(fields);
  return row;
}

}  // namespace LXSync
