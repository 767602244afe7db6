/*
 * Converts a cached account to and from a fixed-size binary form, and accepts each field only when
 * turning it back into text gives exactly the stored text. Pack checks the name and machine id
 * sizes, then decodes the hex digest, the address records and the password hash's base64 salt and
 * hash. The hash's leading form string is kept once in HashForms and stored as a number. Unpack
 * rebuilds every text from the bytes and needs the same HashForms that gave that number.
 */
#include "service/CompactAccount.h"

#include <arpa/inet.h>
#include <sodium.h>

#include <algorithm>
#include <cstring>

namespace hw::service {

// Linear search over at most 255 forms; a new form gets the next index, so numbers 0 to 254 fit in
// a byte and stay the same until Clear.
std::optional<std::uint8_t> HashForms::NumberOf(const std::string& form) {
  const auto found = std::find(forms_.begin(), forms_.end(), form);
  if (found != forms_.end()) return static_cast<std::uint8_t>(found - forms_.begin());
  if (forms_.size() >= kMaxForms || form.size() > kMaxFormLength) return std::nullopt;
  forms_.push_back(form);
  return static_cast<std::uint8_t>(forms_.size() - 1);
}

// The length is compared first, so memcmp reads at most nameLength stored bytes.
bool PackedAccount::Named(const char* other, std::size_t length) const {
  return length == nameLength && std::memcmp(name.data(), other, length) == 0;
}

namespace {

constexpr int kBase64 = sodium_base64_VARIANT_ORIGINAL_NO_PADDING;

std::string Base64(const unsigned char* bytes, std::size_t size) {
  // ENCODED_LEN counts the terminating NUL; the resize trims to the characters written, e.g. 22
  // for a 16-byte salt and 43 for a 32-byte hash.
  std::string text(sodium_base64_ENCODED_LEN(size, kBase64), '\0');
  sodium_bin2base64(text.data(), text.size(), bytes, size, kBase64);
  text.resize(std::strlen(text.c_str()));
  return text;
}

// Exactly `size` bytes from the text, which must be their only spelling.
template <std::size_t size>
bool FromBase64(const std::string& text, std::array<unsigned char, size>& bytes) {
  std::size_t length = 0;
  if (sodium_base642bin(bytes.data(), size, text.data(), text.size(), nullptr, &length, nullptr, kBase64) != 0 ||
      length != size)
    return false;
  // Re-encoding must give the same text, so only the spelling Base64 produces is accepted and
  // Unpack returns the stored hash unchanged.
  return Base64(bytes.data(), size) == text;
}

std::string Hex(const unsigned char* bytes, std::size_t size) {
  std::string text(size * 2 + 1, '\0');
  sodium_bin2hex(text.data(), text.size(), bytes, size);
  text.pop_back();
  return text;
}

template <std::size_t size>
bool FromHex(const std::string& text, std::array<unsigned char, size>& bytes) {
  std::size_t length = 0;
  if (text.size() != size * 2 ||
      sodium_hex2bin(bytes.data(), size, text.data(), text.size(), nullptr, &length, nullptr) != 0 || length != size)
    return false;
  // sodium_bin2hex writes lowercase, so an uppercase digest decodes but fails this check.
  return Hex(bytes.data(), size) == text;
}

// "$<form...>$<salt>$<hash>": the form up to and with the '$' before the salt.
bool PackHash(const std::string& stored, PackedAccount& packed, HashForms& forms) {
  const std::size_t hashAt = stored.rfind('$');
  // A '$' at index 0 is refused before hashAt - 1 is used. For
  // "$argon2id$v=19$m=65536,t=2,p=1$S$H", the form runs up to and including the '$' before S.
  if (hashAt == std::string::npos || hashAt == 0) return false;
  const std::size_t saltAt = stored.rfind('$', hashAt - 1);
  if (saltAt == std::string::npos) return false;
  if (!FromBase64(stored.substr(saltAt + 1, hashAt - saltAt - 1), packed.salt) ||
      !FromBase64(stored.substr(hashAt + 1), packed.hash))
    return false;
  // The form is numbered only after the salt and hash decode, so a malformed hash takes no slot.
  const auto form = forms.NumberOf(stored.substr(0, saltAt + 1));
  if (!form) return false;
  packed.hashForm = *form;
  return true;
}

template <std::size_t size>
bool PackRecord(const std::string& content, int family, std::array<unsigned char, size>& bytes) {
  if (inet_pton(family, content.c_str(), bytes.data()) != 1) return false;
  char text[INET6_ADDRSTRLEN] = {};
  // "0:0::1" parses but prints as "::1", so it fails this round trip and is refused.
  return inet_ntop(family, bytes.data(), text, sizeof text) != nullptr && content == text;
}

template <std::size_t size>
std::string RecordText(int family, const std::array<unsigned char, size>& bytes) {
  char text[INET6_ADDRSTRLEN] = {};
  inet_ntop(family, bytes.data(), text, sizeof text);
  return text;
}

}  // namespace

std::optional<PackedAccount> Pack(const CachedAccount& entry, HashForms& forms) {
  const Account& account = entry.account;
  PackedAccount packed;
  // The name must be 1 to 16 bytes with no NUL, and the machine id exactly 12; unused name bytes
  // stay zero from the array's initialiser.
  if (account.name.empty() || account.name.size() > PackedAccount::kMaxName ||
      account.name.find('\0') != std::string::npos || account.machineId.size() != packed.machineId.size())
    return std::nullopt;
  std::copy(account.name.begin(), account.name.end(), packed.name.begin());
  packed.nameLength = static_cast<std::uint8_t>(account.name.size());
  std::copy(account.machineId.begin(), account.machineId.end(), packed.machineId.begin());
  if (!FromHex(account.verifiedDigest, packed.digest)) return std::nullopt;
  if (!entry.recordA.empty()) {
    if (!PackRecord(entry.recordA, AF_INET, packed.recordA)) return std::nullopt;
    packed.records |= PackedAccount::kHasA;
  }
  if (!entry.recordAaaa.empty()) {
    if (!PackRecord(entry.recordAaaa, AF_INET6, packed.recordAaaa)) return std::nullopt;
    packed.records |= PackedAccount::kHasAaaa;
  }
  // Last: a refused account must not take a number from the forms.
  if (!PackHash(account.passwordHash, packed, forms)) return std::nullopt;
  return packed;
}

CachedAccount Unpack(const PackedAccount& packed, const HashForms& forms) {
  CachedAccount entry;
  Account& account = entry.account;
  account.name.assign(packed.name.data(), packed.nameLength);
  account.machineId.assign(packed.machineId.begin(), packed.machineId.end());
  // The form already ends in '$', so only the '$' between salt and hash is added; Form throws when
  // the number is not among these forms, e.g. after Clear.
  account.passwordHash = forms.Form(packed.hashForm) + Base64(packed.salt.data(), packed.salt.size()) + "$" +
                         Base64(packed.hash.data(), packed.hash.size());
  account.verifiedDigest = Hex(packed.digest.data(), packed.digest.size());
  if (packed.records & PackedAccount::kHasA) entry.recordA = RecordText(AF_INET, packed.recordA);
  if (packed.records & PackedAccount::kHasAaaa) entry.recordAaaa = RecordText(AF_INET6, packed.recordAaaa);
  return entry;
}

}  // namespace hw::service
