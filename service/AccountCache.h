#pragma once
#include <sodium.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "service/CompactAccount.h"

namespace hw::service {

// The accounts checked lately, so that a check whose password is verified and whose address is
// unchanged needs no database: at most `capacity` accounts of about 145 bytes each (a packed account
// of 131 bytes, a byte for the clock, and the index's 4 bytes a slot at between three eighths and
// three quarters full: 5 to 11 bytes an account). Past the capacity, the account least recently looked up goes first, as a
// clock finds it: each lookup marks its account, and the clock's hand, going round, spares a marked
// account once (unmarking it) and takes the first unmarked one. An account that does not fit the
// compact form is not kept (its checks take the database). The store keeps the accounts right for
// its own changes and for those the change feed reports from other instances; an account read from
// the database before it was forgotten is not put back (see Put).
class AccountCache {
 public:
  // Unless the service is told otherwise (--memory-accounts): about 145 MB.
  static constexpr std::size_t kDefaultCapacity = 1000000;

  explicit AccountCache(std::size_t capacity = kDefaultCapacity);
  ~AccountCache();
  AccountCache(const AccountCache&) = delete;
  AccountCache& operator=(const AccountCache&) = delete;

  std::optional<CachedAccount> Get(const std::string& name) const;
  using Clock = std::chrono::steady_clock;
  // How long a forgotten name is remembered: a Put of an account read longer ago is refused.
  static constexpr std::chrono::seconds kForgetsKept{5};

  // The account as read from the database at `readAt`. False when it does not fit the compact form
  // (then it is not in memory at all, not even as it was before), and when it was forgotten at
  // `readAt` or later, or may have been (read longer than kForgetsKept ago): a change committed
  // after the read and announced before the Put is never undone by it.
  bool Put(const CachedAccount& entry, Clock::time_point readAt);
  bool Put(const CachedAccount& entry) { return Put(entry, Clock::now()); }
  void Forget(const std::string& name);
  void ForgetAll();
  std::size_t Size() const;
  std::size_t Capacity() const { return capacity_; }
  // How many places of the index a lookup of the name visits (0: not held); for tests and benchmarks.
  std::size_t ProbesFor(const std::string& name) const;

 private:
  struct Slot {
    PackedAccount packed;  // a name of no bytes: the slot is free
    mutable std::atomic<bool> looked{false};  // looked up since the clock's hand last passed
  };
  // Small enough that the last chunk's free slots cost little (half a megabyte a chunk).
  static constexpr std::size_t kSlotsAChunk = 4096;
  // In the index: no slot there, or one forgotten (the probes go on past it); else slot + kFirst.
  static constexpr std::uint32_t kEmpty = 0, kForgotten = 1, kFirst = 2;

  Slot& SlotAt(std::uint32_t slot) const { return chunks_[slot / kSlotsAChunk][slot % kSlotsAChunk]; }
  // Where the name's probes start: a keyed hash whose key is drawn at start, so that names chosen
  // offline cannot crowd one run of the index and make every lookup walk it.
  std::size_t Home(const char* name, std::size_t length) const;
  // Where the name stands in the index, or nothing.
  std::optional<std::size_t> Find(const std::string& name) const;
  void Insert(std::uint32_t slot);
  void Remove(std::size_t position);
  // A slot to fill: a forgotten one, a new one, or at the capacity the clock's choice.
  std::uint32_t FreeSlot();
  std::uint32_t Evict();
  void Rehash(std::size_t size);
  // Whether the name may have been forgotten since `readAt`.
  bool ForgottenSince(const std::string& name, Clock::time_point readAt) const;
  void NoteForgotten(const std::string& name, Clock::time_point now);

  const std::size_t capacity_;
  std::array<unsigned char, crypto_shorthash_KEYBYTES> hashKey_{};
  mutable std::shared_mutex mutex_;
  HashForms forms_;
  std::vector<std::unique_ptr<Slot[]>> chunks_;
  std::uint32_t slotsMade_ = 0;
  std::vector<std::uint32_t> free_;
  std::vector<std::uint32_t> index_;  // open addressing, linear probes; its size a power of two
  std::size_t size_ = 0;
  std::size_t forgotten_ = 0;  // kForgotten marks in the index
  std::uint32_t hand_ = 0;
  // The names forgotten within kForgetsKept, when last, and in the order they were.
  std::unordered_map<std::string, Clock::time_point> recentForgets_;
  std::deque<std::pair<Clock::time_point, std::string>> forgetOrder_;
  Clock::time_point allForgottenAt_{};
};

}  // namespace hw::service
