/*
 * Digests a password together with its account's stored hash under the service's key, as lowercase
 * hexadecimal text, and checks an offered digest against a fresh one. Match tries the current key
 * first and the previous key only when that fails and one is held. Both comparisons go through
 * SameDigest.
 */
#include "service/VerifiedPasswords.h"

#include <sodium.h>

#include <array>

namespace hw::service {

// The digest is crypto_generichash_BYTES (32) bytes, so the text is 64 characters: the buffer
// holds 65 because sodium_bin2hex ends it with a NUL, which pop_back then drops.
std::string KeyedDigest(const VerificationKey& key, const std::string& message) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(message.data()),
                     message.size(), key.data(), key.size());
  std::string hex(digest.size() * 2 + 1, '\0');
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  hex.pop_back();
  return hex;
}

namespace {

std::string DigestWith(const VerificationKey& key, const std::string& storedHash, const std::string& password) {
  // The stored hash is a NUL-free text of fixed form, so the NUL keeps the two parts apart.
  return KeyedDigest(key, storedHash + '\0' + password);
}

// Lengths are compared first because sodium_memcmp compares a fixed count, and its time does not
// depend on where the bytes differ.
bool SameDigest(const std::string& stored, const std::string& offered) {
  return stored.size() == offered.size() && sodium_memcmp(stored.data(), offered.data(), offered.size()) == 0;
}

}  // namespace

std::string VerifiedPasswords::DigestOf(const std::string& storedHash, const std::string& password) const {
  return DigestWith(keys_.current, storedHash, password);
}

DigestMatch VerifiedPasswords::Match(const std::string& digest, const std::string& storedHash,
                                     const std::string& password) const {
  // Because the current key is tried first, Previous is returned only for a digest that no longer
  // matches under the current key.
  if (SameDigest(digest, DigestOf(storedHash, password))) return DigestMatch::Current;
  if (keys_.previous && SameDigest(digest, DigestWith(*keys_.previous, storedHash, password)))
    return DigestMatch::Previous;
  return DigestMatch::None;
}

}  // namespace hw::service
