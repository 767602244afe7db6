#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "service/Account.h"

namespace hw::service {

// An account as a check needs it to be answered from memory: as authorised (with its verified
// digest) and with the content of its records ("" where it has none of a family). Its last address
// and when it was seen are not kept: a check from memory notes its own.
struct CachedAccount {
  Account account;
  std::string recordA;
  std::string recordAaaa;
};

// The forms of the stored password hashes ("$argon2id$v=19$m=65536,t=2,p=1$"), each kept once for
// every account in memory whose hash has it: a service sees a handful of them at most.
class HashForms {
 public:
  static constexpr std::size_t kMaxForms = 255;
  static constexpr std::size_t kMaxFormLength = 64;

  // The form's number; nothing when there is no room for another.
  std::optional<std::uint8_t> NumberOf(const std::string& form);
  const std::string& Form(std::uint8_t number) const { return forms_.at(number); }
  void Clear() { forms_.clear(); }

 private:
  std::vector<std::string> forms_;
};

// An account in the fixed size of what it holds (131 bytes): the name, the machine, the slow hash's
// salt and hash (its form by number), the verified digest and the two records, in binary. Only a
// value that comes back out exactly as it went in is packed.
struct PackedAccount {
  static constexpr std::size_t kMaxName = 16;
  std::array<char, kMaxName> name{};
  std::uint8_t nameLength = 0;
  std::array<char, 12> machineId{};
  std::uint8_t hashForm = 0;
  std::array<unsigned char, 16> salt{};
  std::array<unsigned char, 32> hash{};
  std::array<unsigned char, 32> digest{};
  std::array<unsigned char, 4> recordA{};
  std::array<unsigned char, 16> recordAaaa{};
  std::uint8_t records = 0;  // kHasA | kHasAaaa
  static constexpr std::uint8_t kHasA = 1, kHasAaaa = 2;

  bool Named(const char* other, std::size_t length) const;
};
static_assert(sizeof(PackedAccount) == 131);

// The account packed; nothing when any part does not fit the compact form (a longer name, a hash
// of another form, a digest not of 32 bytes in lowercase hexadecimal, a record not in the form the
// service writes): such an account is answered through the database.
std::optional<PackedAccount> Pack(const CachedAccount& account, HashForms& forms);
CachedAccount Unpack(const PackedAccount& packed, const HashForms& forms);

}  // namespace hw::service
