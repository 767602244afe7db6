/*
 * Keeps packed accounts in chunks of slots, found through an index of slot numbers that is probed
 * linearly from a keyed hash. A shared_mutex lets lookups run together, while Put, Forget and
 * ForgetAll hold it alone; Get still marks slots, which is why the mark is atomic. A removal
 * leaves a forgotten mark, so that probes go on past it. Insert rebuilds the index before live
 * entries and marks would pass three quarters of it, and at capacity a clock over the slots
 * chooses which account to drop. A short log of forgotten names with their times lets Put refuse
 * an account read before a Forget.
 */
#include "service/AccountCache.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <mutex>
#include <stdexcept>

namespace hw::service {

AccountCache::AccountCache(std::size_t capacity) : capacity_(capacity) {
  // The hash key is drawn anew for each cache, so an index position differs from run to run.
  if (sodium_init() < 0) throw std::runtime_error("the cryptography library could not start");
  crypto_shorthash_keygen(hashKey_.data());
}

AccountCache::~AccountCache() = default;

std::size_t AccountCache::Home(const char* name, std::size_t length) const {
  std::uint64_t hash = 0;
  crypto_shorthash(reinterpret_cast<unsigned char*>(&hash), reinterpret_cast<const unsigned char*>(name), length,
                   hashKey_.data());
  // Only the low bits of the 64-bit hash are used, through the index's mask.
  return static_cast<std::size_t>(hash);
}

std::optional<std::size_t> AccountCache::Find(const std::string& name) const {
  if (index_.empty()) return std::nullopt;
  const std::size_t mask = index_.size() - 1;
  // The loop always ends: Insert keeps at most three quarters of the index taken, so the probes
  // reach an empty place.
  for (std::size_t position = Home(name.data(), name.size()) & mask;; position = (position + 1) & mask) {
    const std::uint32_t entry = index_[position];
    if (entry == kEmpty) return std::nullopt;
    if (entry != kForgotten && SlotAt(entry - kFirst).packed.Named(name.data(), name.size())) return position;
  }
}

std::size_t AccountCache::ProbesFor(const std::string& name) const {
  const std::shared_lock lock(mutex_);
  const auto position = Find(name);
  if (!position) return 0;
  const std::size_t mask = index_.size() - 1;
  // The distance from the home place wraps through the mask. In an index of 16 with home 15 and
  // the name found at 1, (1 - 15) & 15 is 2, giving 3 probes (places 15, 0 and 1).
  return ((*position - Home(name.data(), name.size())) & mask) + 1;
}

std::optional<CachedAccount> AccountCache::Get(const std::string& name) const {
  const std::shared_lock lock(mutex_);
  const auto position = Find(name);
  if (!position) return std::nullopt;
  const Slot& slot = SlotAt(index_[*position] - kFirst);
  // The mark is set under the shared lock only, so it is atomic: lookups may run at the same time.
  slot.looked.store(true, std::memory_order_relaxed);
  return Unpack(slot.packed, forms_);
}

bool AccountCache::ForgottenSince(const std::string& name, Clock::time_point readAt) const {
  // The log covers only kForgetsKept, so a read older than that, or one before the last ForgetAll,
  // is refused.
  if (readAt <= Clock::now() - kForgetsKept || readAt <= allForgottenAt_) return true;
  const auto forgotten = recentForgets_.find(name);
  // A Forget at the very moment of the read counts as after it.
  return forgotten != recentForgets_.end() && forgotten->second >= readAt;
}

void AccountCache::NoteForgotten(const std::string& name, Clock::time_point now) {
  // A later Forget of the same name leaves its earlier queue entry behind, so the map entry is
  // erased only while it still holds this entry's time.
  while (!forgetOrder_.empty() && forgetOrder_.front().first <= now - kForgetsKept) {
    const auto& [when, forgotten] = forgetOrder_.front();
    if (const auto last = recentForgets_.find(forgotten); last != recentForgets_.end() && last->second == when)
      recentForgets_.erase(last);
    forgetOrder_.pop_front();
  }
  recentForgets_.insert_or_assign(name, now);
  forgetOrder_.emplace_back(now, name);
}

bool AccountCache::Put(const CachedAccount& entry, Clock::time_point readAt) {
  const std::unique_lock lock(mutex_);
  if (ForgottenSince(entry.account.name, readAt)) return false;
  const auto position = Find(entry.account.name);
  const auto packed = Pack(entry, forms_);
  if (!packed) {
    // When the new form does not fit, the old copy goes too, so memory never answers with a stale
    // version.
    if (position) Remove(*position);
    return false;
  }
  if (position) {
    // Updated in place: the slot keeps its looked-up mark.
    SlotAt(index_[*position] - kFirst).packed = *packed;
    return true;
  }
  // A capacity of 0 never holds anything, and Evict would otherwise find no slot.
  if (capacity_ == 0) return false;
  const std::uint32_t slot = FreeSlot();
  SlotAt(slot).packed = *packed;
  SlotAt(slot).looked.store(false, std::memory_order_relaxed);
  Insert(slot);
  return true;
}

std::uint32_t AccountCache::FreeSlot() {
  if (size_ >= capacity_) return Evict();
  if (!free_.empty()) {
    const std::uint32_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  // A new chunk is made whenever slotsMade_ reaches a multiple of 4096, at 0, 4096 and so on.
  if (slotsMade_ % kSlotsAChunk == 0) chunks_.push_back(std::make_unique<Slot[]>(kSlotsAChunk));
  return slotsMade_++;
}

std::uint32_t AccountCache::Evict() {
  // Free slots are passed over, and a marked slot loses its mark and is spared once, so at most
  // two rounds find a victim. Since size_ has reached a capacity above 0, one live slot exists.
  for (;; hand_ = (hand_ + 1) % slotsMade_) {
    Slot& slot = SlotAt(hand_);
    if (slot.packed.nameLength == 0) continue;
    if (slot.looked.exchange(false, std::memory_order_relaxed)) continue;
    const std::uint32_t chosen = hand_;
    Remove(*Find(std::string(slot.packed.name.data(), slot.packed.nameLength)));
    free_.pop_back();  // Remove gave it back; it is taken again at once
    hand_ = (hand_ + 1) % slotsMade_;
    return chosen;
  }
}

void AccountCache::Insert(std::uint32_t slot) {
  // At most three quarters full, counting the forgotten marks, so that every probe ends soon.
  if ((size_ + forgotten_ + 1) * 4 > index_.size() * 3) Rehash(std::max<std::size_t>(16, std::bit_ceil((size_ + 1) * 2)));
  const PackedAccount& packed = SlotAt(slot).packed;
  const std::size_t mask = index_.size() - 1;
  std::size_t position = Home(packed.name.data(), packed.nameLength) & mask;
  while (index_[position] != kEmpty && index_[position] != kForgotten) position = (position + 1) & mask;
  if (index_[position] == kForgotten) --forgotten_;
  index_[position] = slot + kFirst;
  ++size_;
}

void AccountCache::Remove(std::size_t position) {
  const std::uint32_t slot = index_[position] - kFirst;
  // A name length of 0 marks the slot free, and Evict then passes over it.
  SlotAt(slot).packed.nameLength = 0;
  free_.push_back(slot);
  index_[position] = kForgotten;
  ++forgotten_;
  --size_;
}

void AccountCache::Rehash(std::size_t size) {
  std::vector<std::uint32_t> old(size, kEmpty);
  old.swap(index_);
  const std::size_t mask = size - 1;
  for (const std::uint32_t entry : old) {
    // Empty places and forgotten marks (both below kFirst) are left out of the new index.
    if (entry < kFirst) continue;
    const PackedAccount& packed = SlotAt(entry - kFirst).packed;
    std::size_t position = Home(packed.name.data(), packed.nameLength) & mask;
    while (index_[position] != kEmpty) position = (position + 1) & mask;
    index_[position] = entry;
  }
  forgotten_ = 0;
}

void AccountCache::Forget(const std::string& name) {
  const std::unique_lock lock(mutex_);
  // Noted even when the name is not held, so that a Put of an account read earlier is still
  // refused.
  NoteForgotten(name, Clock::now());
  if (const auto position = Find(name)) Remove(*position);
}

void AccountCache::ForgetAll() {
  const std::unique_lock lock(mutex_);
  chunks_.clear();
  free_.clear();
  index_.clear();
  index_.shrink_to_fit();
  free_.shrink_to_fit();
  forms_.Clear();
  slotsMade_ = 0;
  size_ = forgotten_ = 0;
  hand_ = 0;
  recentForgets_.clear();
  forgetOrder_.clear();
  // From now on, Put refuses every account read before this moment.
  allForgottenAt_ = Clock::now();
}

std::size_t AccountCache::Size() const {
  const std::shared_lock lock(mutex_);
  return size_;
}

}  // namespace hw::service
