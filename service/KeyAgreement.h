#pragma once
#include <string>

#include "service/SqlDatabase.h"
#include "service/VerificationKey.h"

namespace hw::service {

// The fingerprint by which the database knows its key without holding it: a keyed BLAKE2b digest
// of a fixed text, as hexadecimal text.
std::string KeyFingerprint(const VerificationKey& key);

// The keys this instance verifies with, settled with the database once at start. The database
// keeps the fingerprint of the key its digests are made with (table ddns_key), so that an instance
// with another key is refused instead of sending every owner back to the slow hash and writing
// digests that the other instances cannot read:
//   - the key in `keyFile` must be the database's, or the database's must be the one in
//     `previousKeyFile` (the key changes: from now on the database's is the new one);
//   - a database that keeps no fingerprint yet (an earlier version's) takes the key file's;
//   - a missing key file is made only for a new database, one without digests or fingerprint.
// Two instances starting at once on a new database end with the same key, or one is refused.
// Throws std::runtime_error with the reason and what to do for a refusal; DatabaseError as it came.
VerificationKeys SettleKeys(SqlDatabase& db, const std::string& keyFile, const std::string& previousKeyFile);

}  // namespace hw::service
