// The accounts kept in memory in their compact form: what goes in comes out exactly, what does not
// fit is refused (and not left behind as it was), lookups stay right through collisions, forgotten
// slots and growth, and past the capacity the account least recently looked up goes first.
#include <gtest/gtest.h>
#include <sodium.h>

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "service/AccountCache.h"

namespace {

using hw::service::AccountCache;
using hw::service::CachedAccount;

// A stored hash as the service makes them (at the lowest cost).
std::string StoredHash(const std::string& password) {
  if (sodium_init() < 0) throw std::runtime_error("sodium_init failed");
  char hash[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(hash, password.data(), password.size(), crypto_pwhash_OPSLIMIT_MIN,
                        crypto_pwhash_MEMLIMIT_MIN) != 0)
    throw std::runtime_error("crypto_pwhash_str failed");
  return hash;
}

CachedAccount Entry(const std::string& name) {
  static const std::string hash = StoredHash("secret");
  CachedAccount entry;
  entry.account.name = name;
  entry.account.passwordHash = hash;
  entry.account.machineId = "00112233AABB";
  entry.account.verifiedDigest = std::string(62, 'a') + "0f";
  entry.recordA = "203.0.113.7";
  entry.recordAaaa = "2001:db8::7";
  return entry;
}

void ExpectSame(const CachedAccount& got, const CachedAccount& put) {
  EXPECT_EQ(got.account.name, put.account.name);
  EXPECT_EQ(got.account.passwordHash, put.account.passwordHash);
  EXPECT_EQ(got.account.machineId, put.account.machineId);
  EXPECT_EQ(got.account.verifiedDigest, put.account.verifiedDigest);
  EXPECT_EQ(got.recordA, put.recordA);
  EXPECT_EQ(got.recordAaaa, put.recordAaaa);
}

TEST(AccountCache, KeepsEveryPartExactlyAndRefusesWhatDoesNotFit) {
  AccountCache cache;
  CachedAccount onlyA = Entry("sixteen-chars-ab");
  onlyA.recordAaaa.clear();
  CachedAccount onlyAaaa = Entry("v6");
  onlyAaaa.recordA.clear();
  for (const CachedAccount& entry : {Entry("alice"), onlyA, onlyAaaa}) {
    ASSERT_TRUE(cache.Put(entry)) << entry.account.name;
    const auto got = cache.Get(entry.account.name);
    ASSERT_TRUE(got) << entry.account.name;
    ExpectSame(*got, entry);
  }

  struct Misfit {
    const char* what;
    void (*spoil)(CachedAccount&);
  };
  const Misfit misfits[] = {
      {"a name of 17 bytes", [](CachedAccount& e) { e.account.name = "seventeen-chars-a"; }},
      {"a hash of no known form", [](CachedAccount& e) { e.account.passwordHash = "hash-of-alice"; }},
      {"a salt of another length", [](CachedAccount& e) {
         const auto at = e.account.passwordHash.rfind('$');
         e.account.passwordHash.erase(at - 2, 2);
       }},
      {"a hash spelt in padded base64", [](CachedAccount& e) { e.account.passwordHash += "="; }},
      {"no verified digest", [](CachedAccount& e) { e.account.verifiedDigest.clear(); }},
      {"a digest in capitals", [](CachedAccount& e) { e.account.verifiedDigest = std::string(64, 'A'); }},
      {"a short machine", [](CachedAccount& e) { e.account.machineId = "0011"; }},
      {"an A record not in its usual form", [](CachedAccount& e) { e.recordA = "203.0.113.07"; }},
      {"an AAAA record in capitals", [](CachedAccount& e) { e.recordAaaa = "2001:DB8::7"; }},
      {"an AAAA record in the A's place", [](CachedAccount& e) { e.recordA = "2001:db8::7"; }},
  };
  for (const Misfit& misfit : misfits) {
    CachedAccount entry = Entry("alice");
    misfit.spoil(entry);
    ASSERT_TRUE(cache.Put(Entry("alice")));
    EXPECT_FALSE(cache.Put(entry)) << misfit.what;
    EXPECT_FALSE(cache.Get(entry.account.name)) << misfit.what << ": not left in memory as it was before";
  }
  EXPECT_EQ(cache.Size(), 2u);
}

// Many names in a small index collide; forgotten ones leave marks that later probes pass and later
// puts reuse; the index grows and is made again without them. Every name is found or not as it
// should be at every step.
TEST(AccountCache, LookupsStayRightThroughCollisionsForgettingAndGrowth) {
  AccountCache cache;
  const auto name = [](int i) { return "host-" + std::to_string(i); };
  const auto expectHeld = [&](int from, int to, bool held, const char* step) {
    for (int i = from; i < to; ++i) ASSERT_EQ(cache.Get(name(i)).has_value(), held) << step << ": " << name(i);
  };
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(cache.Put(Entry(name(i))));
  expectHeld(0, 5000, true, "put");
  for (int i = 0; i < 5000; i += 2) cache.Forget(name(i));
  EXPECT_EQ(cache.Size(), 2500u);
  for (int i = 1; i < 5000; i += 2) ASSERT_TRUE(cache.Get(name(i))) << "past forgotten neighbours: " << name(i);
  expectHeld(5000, 5100, false, "never put");
  // Many rounds of new names over the forgotten slots: the marks are cleared by a new index.
  for (int round = 0; round < 20; ++round) {
    for (int i = 0; i < 2500; ++i) ASSERT_TRUE(cache.Put(Entry(name(10000 + round * 2500 + i))));
    for (int i = 0; i < 2500; ++i) cache.Forget(name(10000 + round * 2500 + i));
  }
  EXPECT_EQ(cache.Size(), 2500u);
  for (int i = 1; i < 5000; i += 2) ASSERT_TRUE(cache.Get(name(i))) << name(i);
  expectHeld(10000, 60000, false, "forgotten again");
  CachedAccount moved = Entry(name(1));
  moved.recordA = "198.51.100.9";
  ASSERT_TRUE(cache.Put(moved));
  EXPECT_EQ(cache.Get(name(1))->recordA, "198.51.100.9") << "put again: replaced, not added";
  EXPECT_EQ(cache.Size(), 2500u);
  cache.ForgetAll();
  EXPECT_EQ(cache.Size(), 0u);
  expectHeld(0, 5000, false, "all forgotten");
  ASSERT_TRUE(cache.Put(Entry(name(3))));
  EXPECT_TRUE(cache.Get(name(3)));
}

// Names chosen to share their place in an index hashed without a key (as std::hash does) must not
// share it here: every lookup would walk one run of them all (300 times slower at 20,000 names).
TEST(AccountCache, NamesChosenOfflineDoNotCrowdOneRun) {
  constexpr std::size_t kNames = 2000, kIndexMask = 4095;  // the index's size for 2000 accounts
  std::vector<std::string> chosen;
  for (std::size_t i = 0; chosen.size() < kNames; ++i) {
    std::string name = "n" + std::to_string(i);
    if ((std::hash<std::string_view>{}(name) & kIndexMask) == 0) chosen.push_back(std::move(name));
  }
  AccountCache cache;
  for (const std::string& name : chosen) ASSERT_TRUE(cache.Put(Entry(name)));
  std::size_t longest = 0;
  for (const std::string& name : chosen) longest = std::max(longest, cache.ProbesFor(name));
  EXPECT_LT(longest, 64u) << "a lookup visits at most a short run, not the chosen names' one";
}

// Full, a new account takes the place of one not looked up since the clock's hand last passed; one
// looked up is spared once.
TEST(AccountCache, PastItsCapacityTheAccountLeastRecentlyLookedUpGoesFirst) {
  AccountCache cache(3);
  for (const char* name : {"aa1", "bb2", "cc3"}) ASSERT_TRUE(cache.Put(Entry(name)));
  ASSERT_TRUE(cache.Get("aa1"));
  ASSERT_TRUE(cache.Put(Entry("dd4")));
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_FALSE(cache.Get("bb2")) << "not looked up: the first to go";
  EXPECT_TRUE(cache.Get("cc3"));
  ASSERT_TRUE(cache.Put(Entry("ee5")));
  EXPECT_TRUE(cache.Get("dd4")) << "behind the hand: not reached yet";
  EXPECT_TRUE(cache.Get("cc3"));
  EXPECT_EQ(cache.Size(), 3u);
  EXPECT_FALSE(cache.Get("aa1")) << "spared once, then gone";

  AccountCache none(0);
  EXPECT_FALSE(none.Put(Entry("aa1")));
  EXPECT_EQ(none.Size(), 0u);
}

// An account read from the database before it was forgotten (another instance's change, announced
// meanwhile) is not put back; one read after is. So is one read too long ago to tell, and one read
// before everything was forgotten.
TEST(AccountCache, AnAccountReadBeforeItWasForgottenIsNotPutBack) {
  using Clock = AccountCache::Clock;
  AccountCache cache;
  const auto readBefore = Clock::now();
  cache.Forget("alice");
  EXPECT_FALSE(cache.Put(Entry("alice"), readBefore));
  EXPECT_FALSE(cache.Get("alice"));
  EXPECT_TRUE(cache.Put(Entry("bob"), readBefore)) << "another name";
  EXPECT_TRUE(cache.Put(Entry("alice"), Clock::now())) << "read after";
  EXPECT_FALSE(cache.Put(Entry("carol"), Clock::now() - AccountCache::kForgetsKept)) << "read too long ago";
  const auto readBeforeAll = Clock::now();
  cache.ForgetAll();
  EXPECT_FALSE(cache.Put(Entry("dave"), readBeforeAll));
  EXPECT_TRUE(cache.Put(Entry("dave"), Clock::now()));
}

}  // namespace
