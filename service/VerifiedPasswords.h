#pragma once
#include <string>

#include "service/VerificationKey.h"

namespace hw::service {

// The keyed BLAKE2b digest of `message`, as hexadecimal text.
std::string KeyedDigest(const VerificationKey& key, const std::string& message);

// Which of the service's keys a digest was made with, if either.
enum class DigestMatch { None, Current, Previous };

// How a password verified once against an account's slow hash is recognised afterwards, by every
// instance and after a restart, at the cost of a digest: a keyed BLAKE2b digest of the account's
// stored hash and the password, kept in the database beside the account. Without the key (a file
// of the service's, never in the database) the digest tests no password. As it covers the stored
// hash too, a new password (a new hash) never matches an old one. A wrong password never gets one.
class VerifiedPasswords {
 public:
  explicit VerifiedPasswords(const VerificationKeys& keys) : keys_(keys) {}

  // The digest under the current key, as hexadecimal text.
  std::string DigestOf(const std::string& storedHash, const std::string& password) const;
  // Whether `digest` is the one of this stored hash and password, and under which key. While the
  // key changes, a digest of the previous key's is as good (its owner is not sent back to the slow
  // hash), but is to be made again under the current one.
  DigestMatch Match(const std::string& digest, const std::string& storedHash, const std::string& password) const;

 private:
  VerificationKeys keys_;
};

}  // namespace hw::service
