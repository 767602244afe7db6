#pragma once
#include <array>
#include <optional>
#include <string>

namespace hw::service {

// The service's secret for the digests of verified passwords (see VerifiedPasswords). It lives in a
// file of the service's state, never in the database: whoever holds a copy of the database without
// it can test no password faster than the stored slow hash allows. Every instance on one database
// reads the same file; the database keeps only the key's fingerprint (see SettleKeys).
using VerificationKey = std::array<unsigned char, 32>;

// The key new digests are made with, and while the key changes the one before it: a digest made
// with that one still counts, and is made again with the current key.
struct VerificationKeys {
  VerificationKey current{};
  std::optional<VerificationKey> previous;
};

// The key in `file`; nothing when there is no such file. Throws std::runtime_error naming the file
// when it cannot be read or does not hold exactly one key.
std::optional<VerificationKey> ReadKeyFile(const std::string& file);

// A new random key in `file` (mode 0600). Of two instances making one there at once, both end with
// the same key: the file appears whole under its name or not at all, and the second reads the
// first's. Throws std::runtime_error naming the file when it cannot be made.
VerificationKey MakeKeyFile(const std::string& file);

}  // namespace hw::service
