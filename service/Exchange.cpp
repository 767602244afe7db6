#include "service/Exchange.h"

#include <sodium.h>

#include <algorithm>
#include <cstdio>
#include <thread>

#include "ddns/Envelope.h"
#include "service/ClientAddress.h"

namespace hw::service {
namespace {

constexpr std::size_t kMinPasswordBytes = 6;

// The addresses of a dyndns2 reply: "192.0.2.1,2001:db8::1".
std::string Joined(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& address : addresses) joined += (joined.empty() ? "" : ",") + address;
  return joined;
}

std::string Trailer(std::int64_t now) {
  const std::int64_t secondsOfDay = ((now % 86400) + 86400) % 86400;
  char text[8];
  std::snprintf(text, sizeof text, "-%02d%02d%02d", static_cast<int>(secondsOfDay / 3600),
                static_cast<int>(secondsOfDay / 60 % 60), static_cast<int>(secondsOfDay % 60));
  return text;
}

}  // namespace

bool IsValidAccountName(const std::string& name) {
  const bool allowed = std::all_of(name.begin(), name.end(),
                                   [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; });
  return allowed && name.size() >= 3 && name.size() <= 16 && name.front() != '-' && name.back() != '-';
}

bool IsValidMachineId(const std::string& machineId) {
  return machineId.size() == 12 && std::all_of(machineId.begin(), machineId.end(),
                                               [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
}

Exchange::Exchange(AccountStore& accounts, bool fastHashes, const VerificationKeys& keys, FailureBudget budget)
    : accounts_(accounts),
      fastHashes_(fastHashes),
      limits_(budget),
      shared_(accounts, budget),
      verified_(keys),
      hashGate_(std::max(1u, std::thread::hardware_concurrency())) {
  if (sodium_init() < 0) throw std::runtime_error("the password hash library cannot start");
  standInHash_ = HashPassword("a password no account has");
}

template <typename Work>
auto Exchange::Hashing(Work work) {
  hashGate_.acquire();
  ++hashesInFlight_;
  const auto result = work();
  --hashesInFlight_;
  hashGate_.release();
  ++slowHashes_;
  return result;
}

std::string Exchange::HashPassword(const std::string& password) {
  char hash[crypto_pwhash_STRBYTES];
  const auto ops = fastHashes_ ? crypto_pwhash_OPSLIMIT_MIN : crypto_pwhash_OPSLIMIT_INTERACTIVE;
  const auto mem = fastHashes_ ? crypto_pwhash_MEMLIMIT_MIN : crypto_pwhash_MEMLIMIT_INTERACTIVE;
  const int made = Hashing([&] { return crypto_pwhash_str(hash, password.data(), password.size(), ops, mem); });
  if (made != 0) throw std::runtime_error("out of memory for the password hash");
  return hash;
}

bool Exchange::TakeBudget(const std::string& account, const std::string& address) {
  const auto now = FailureLimits::Clock::now();
  if (!limits_.Take(account, address, now)) return false;
  if (shared_.Left(FailureLimits::KeysOf(account, address))) return true;
  limits_.Refund(account, address, now);
  return false;
}

Verdict Exchange::Verify(std::optional<Account>& account, const std::string& name, const std::string& password,
                         const std::string& address, const std::string& machine) {
  // A password verified before is right at the cost of a digest, also while the account is being
  // flooded with wrong guesses: the limits below hold back only the slow hash. That holds for a
  // digest of the previous key's too, so that changing the key locks nobody out meanwhile.
  const DigestMatch match =
      account ? verified_.Match(account->verifiedDigest, account->passwordHash, password) : DigestMatch::None;
  if (match == DigestMatch::Previous) KeepVerified(*account, password);
  if (match != DigestMatch::None) return Verdict::Right;
  const std::string source = ShareKeyOf(address);
  // Only real accounts have a budget. The owner is told from a guesser by the machine its request
  // names: a request from the account's own machine draws on a budget of its own, so guesses from
  // anywhere else (another machine, or none through dyndns2) never spend it, and a right password
  // from the owner's machine is not refused for others' failures. (A guesser who also knows the
  // machine's identity shares that budget, and still has its address's.)
  const std::string followed = !account ? std::string() : machine == account->machineId ? name + "@" + machine : name;
  if (!TakeBudget(followed, source)) {
    ++limitedAnswers_;
    return Verdict::Limited;
  }
  const std::string& hash = account ? account->passwordHash : standInHash_;
  const bool right =
      Hashing([&] { return crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()) == 0; });
  if (!right || !account) {
    shared_.Charge(FailureLimits::KeysOf(followed, source));
    return Verdict::Wrong;
  }
  limits_.Refund(followed, source, FailureLimits::Clock::now());
  KeepVerified(*account, password);
  return Verdict::Right;
}

void Exchange::KeepVerified(Account& account, const std::string& password) {
  account.verifiedDigest = verified_.DigestOf(account.passwordHash, password);
  accounts_.RememberVerified(account, account.verifiedDigest);
}

std::optional<Account> Exchange::FindAccount(const std::string& name) {
  // A name no account can have is never looked up: it is unknown (and costs what a known one does),
  // whatever bytes it holds, so no client text reaches a query that a database might refuse.
  if (!IsValidAccountName(name)) return std::nullopt;
  return accounts_.Find(name);
}

bool Exchange::NeedsSlowHash(const std::string& path, const std::string& body) {
  if (path == "/sj.php") return true;
  const auto fields = DecodeEnvelope(body);
  return fields && Dyndns2NeedsSlowHash(fields->name, fields->password);
}

bool Exchange::Dyndns2NeedsSlowHash(const std::string& user, const std::string& password) {
  const auto account = FindAccount(user);
  return !account || verified_.Match(account->verifiedDigest, account->passwordHash, password) == DigestMatch::None;
}

std::optional<std::string> Exchange::Register(const Query& query) {
  const auto fields = DecodeEnvelope(query.body);
  if (!fields || !IsValidMachineId(fields->machineId)) return std::nullopt;
  if (!IsValidAccountName(fields->name) || fields->password.size() < kMinPasswordBytes) return "%%";
  // A taken name is answered by RegisteredAgain; each hash of a new name is charged to the address's
  // budget, right or not, as every registration is a new password.
  if (accounts_.IsTaken(fields->name)) return RegisteredAgain(*fields, query);
  if (!TakeBudget({}, ShareKeyOf(query.address))) {
    ++limitedAnswers_;
    return "%%";
  }
  const std::string hash = HashPassword(fields->password);
  shared_.Charge(FailureLimits::KeysOf({}, ShareKeyOf(query.address)));
  const Account account{fields->name, hash, fields->machineId, query.address, query.now,
                        verified_.DigestOf(hash, fields->password)};  // registration counts as verification
  if (!accounts_.Create(account)) return "%%";
  return "##" + accounts_.HostName(fields->name) + " now points to " + query.address;
}

// A registration of a name that is taken: refused, unless it is the same registration again (its
// machine and its password), as a client sends it when the reply to the first was lost although the
// account was made. That one is answered as the first would have been, and points the name at the
// address it comes from now. From the account's own machine the password is verified as a check's
// is, within the same failure budgets: the machine's identity is no secret, so this must not be a
// way to guess passwords that the check's limits do not hold back. A limited one is refused as a
// wrong one is. From any other machine it is refused without looking at the password.
std::string Exchange::RegisteredAgain(const EnvelopeFields& fields, const Query& query) {
  auto account = FindAccount(fields.name);
  if (!account || account->machineId != fields.machineId ||
      Verify(account, fields.name, fields.password, query.address, fields.machineId) != Verdict::Right)
    return "%%";
  if (accounts_.SetAddresses(*account, {query.address}, query.address, query.now) == AddressChange::AccountGone)
    return "%%";
  return "##" + accounts_.HostName(fields.name) + " now points to " + query.address;
}

// The account a query's envelope names, when its password and machine fit; otherwise the reply that
// says which does not. Nothing at all when the body is no envelope.
std::optional<Exchange::Lookup> Exchange::Authorize(const Query& query) {
  const auto fields = DecodeEnvelope(query.body);
  if (!fields) return std::nullopt;
  auto account = FindAccount(fields->name);
  const Verdict verdict = Verify(account, fields->name, fields->password, query.address, fields->machineId);
  if (verdict == Verdict::Limited) return Lookup{std::nullopt, "!!"};
  if (!account) return Lookup{std::nullopt, "@@"};
  if (verdict != Verdict::Right) return Lookup{std::nullopt, "!!"};
  if (account->machineId != fields->machineId) return Lookup{std::nullopt, "%%" + fields->name + Trailer(query.now)};
  return Lookup{account, {}};
}

std::optional<std::string> Exchange::Check(const Query& query) {
  const auto lookup = Authorize(query);
  if (!lookup || !lookup->account) return lookup ? std::optional(lookup->refusal) : std::nullopt;
  switch (accounts_.SetAddresses(*lookup->account, {query.address}, query.address, query.now)) {
    case AddressChange::AccountGone: return "@@";  // released while this check was verified
    case AddressChange::Changed: return "**" + query.address + Trailer(query.now);
    case AddressChange::Unchanged: break;
  }
  return "##" + query.address + Trailer(query.now);
}

bool Exchange::UnchangedInMemory(const CachedAccount& cached, const std::string& password,
                                 const std::vector<std::string>& addresses, const std::string& client,
                                 std::int64_t now) {
  const Account& account = cached.account;
  if (verified_.Match(account.verifiedDigest, account.passwordHash, password) != DigestMatch::Current) return false;
  for (const std::string& address : addresses) {
    const std::string record = RecordForm(address);
    if ((IsIpv6(record) ? cached.recordAaaa : cached.recordA) != record) return false;
  }
  accounts_.NoteSeen(account, client, now);
  checksAtOnce_.fetch_add(1, std::memory_order_relaxed);
  return true;
}

std::optional<std::string> Exchange::CheckAtOnce(const Query& query) {
  const auto fields = DecodeEnvelope(query.body);
  if (!fields) return std::nullopt;
  const auto cached = accounts_.Cached(fields->name);
  if (!cached || cached->account.machineId != fields->machineId ||
      !UnchangedInMemory(*cached, fields->password, {query.address}, query.address, query.now))
    return std::nullopt;
  return "##" + query.address + Trailer(query.now);
}

std::optional<std::string> Exchange::Release(const Query& query) {
  const auto lookup = Authorize(query);
  if (!lookup || !lookup->account) return lookup ? std::optional(lookup->refusal) : std::nullopt;
  accounts_.Remove(*lookup->account);
  return "^^";
}

std::string Exchange::Dyndns2Update(const std::string& user, const std::string& password, const std::string& hostName,
                                    const std::vector<std::string>& addresses, const std::string& client,
                                    std::int64_t now) {
  if (hostName.empty()) return "notfqdn";
  auto account = FindAccount(user);
  // dyndns2 clients take "badauth" as final and stop: it is given only for a password found wrong.
  // A limited one is "911" (try later), as the owner shares the name's budget with every guesser.
  const Verdict verdict = Verify(account, user, password, client, {});
  if (verdict == Verdict::Limited) return "911";
  if (verdict != Verdict::Right) return "badauth";
  if (hostName != accounts_.HostName(account->name)) return "nohost";
  switch (accounts_.SetAddresses(*account, addresses, client, now)) {
    case AddressChange::AccountGone: return "badauth";
    case AddressChange::Changed: return "good " + Joined(addresses);
    case AddressChange::Unchanged: break;
  }
  return "nochg " + Joined(addresses);
}

std::optional<std::string> Exchange::Dyndns2AtOnce(const std::string& user, const std::string& password,
                                                   const std::string& hostName,
                                                   const std::vector<std::string>& addresses,
                                                   const std::string& client, std::int64_t now) {
  const auto cached = accounts_.Cached(user);
  if (!cached || hostName != accounts_.HostName(user) || !UnchangedInMemory(*cached, password, addresses, client, now))
    return std::nullopt;
  return "nochg " + Joined(addresses);
}

}  // namespace hw::service
