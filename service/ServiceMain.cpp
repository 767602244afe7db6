// The reference DDNS service: the counterpart the client talks to, keeping each account's host name
// in a DNS zone that PowerDNS serves from the same database.
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <fstream>
#include <functional>
#include <stop_token>
#include <thread>

#include "platform/TestSwitches.h"
#include "service/AccountStore.h"
#include "service/Endpoints.h"
#include "service/Exchange.h"
#include "service/HttpFront.h"
#include "service/KeyAgreement.h"
#include "service/LostSqliteDatabase.h"
#include "service/Metrics.h"
#include "service/MetricsPage.h"
#include "service/ServiceClock.h"
#include "service/ServiceConfig.h"
#include "service/ServiceLog.h"
#include "service/ServiceOptions.h"
#include "service/Upkeep.h"
#include "service/Watchdog.h"

namespace {

// The schema of the DNS server's backend that fits the database.
std::string DefaultSchema(const std::string& database) {
  return database.starts_with("sqlite:") ? "/usr/share/pdns-backend-sqlite3/schema/schema.sqlite3.sql"
                          : "/usr/share/pdns-backend-pgsql/schema/schema.pgsql.sql";
}

// Blocks SIGTERM, SIGINT and SIGHUP for every thread, so that the main thread alone takes them, in
// order: the first two end the service, the third reads the TLS certificate again.
sigset_t ControlSignals() {
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  return signals;
}

// A PEM file: small, read whole.
std::string ReadPem(const std::string& file) {
  constexpr std::size_t kMaxPemBytes = 1024 * 1024;
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file);
  std::string text(kMaxPemBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxPemBytes) throw std::runtime_error(file + " is larger than a certificate or key can be");
  return text;
}

hw::service::HttpFront::Tls ReadTls(const hw::service::ServiceOptions& options) {
  return {ReadPem(options.tlsCertificate), ReadPem(options.tlsKey)};
}

// Sockets for as many connections as the system lets this process have.
void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

// Runs the start-up's step on the database (opening the accounts, agreeing on the key) until it
// passes. While the database cannot be reached or is locked, the service waits (from 100 ms doubling
// to 3 s between attempts; a log line when it begins to wait, and the connections' own when their
// reason changes) and says so to systemd; anything else the database says ends the start. False when
// the service was told to end meanwhile.
bool WhenReachable(const std::function<void()>& step, const sigset_t& signals) {
  using hw::service::DatabaseError;
  std::chrono::milliseconds backoff{100};
  for (std::string waitingFor;;) {
    try {
      step();
      return true;
    } catch (const DatabaseError& failure) {
      if (failure.kind() != DatabaseError::Kind::Lost && failure.kind() != DatabaseError::Kind::Busy) throw;
      if (waitingFor.empty()) hw::service::LogLine("waiting for the database: %s", failure.what());
      if (waitingFor != failure.what())
        hw::service::TellSystemd(std::string("STATUS=Waiting for the database: ") + failure.what());
      waitingFor = failure.what();
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(backoff);
    const timespec wait{static_cast<time_t>(seconds.count()),
                        static_cast<long>(std::chrono::nanoseconds(backoff - seconds).count())};
    const int received = sigtimedwait(&signals, nullptr, &wait);
    if (received == SIGTERM || received == SIGINT) return false;
    backoff = std::min(backoff * 2, std::chrono::milliseconds(3000));
  }
}

// Whether the service's parts make progress: the change feed's reading came back lately (well or not:
// a database that is down does not count as wedged, one whose statements never return does), and
// the workers make progress (a queue kept full by its load is busy, not wedged).
bool Alive(const hw::service::Upkeep& feed, hw::service::HttpFront& front, std::chrono::milliseconds period) {
  return hw::service::Upkeep::Clock::now() - feed.LastReturned() < period && front.Responsive(period / 4);
}

// Before the service ends: what checks from memory noted and the record changes that wait are
// written while the database allows; what cannot be stays in the database for the next start.
void WriteWhatWaits(hw::service::AccountStore& accounts) {
  try {
    accounts.Flush();
  } catch (const std::exception& failure) {
    hw::service::LogLine("at exit, not written (record changes stay in the database): %s", failure.what());
  }
}

// Reads the rest of the verified accounts into memory after the first batch (`after`: its last name;
// nothing when it was the last). A failure ends the warm-up only: the checks of the accounts not read
// take the database, as those of accounts not yet read do.
void WarmUpTheRest(hw::service::AccountStore& accounts, const std::optional<std::string>& after,
                   const std::stop_token& stop) {
  const auto started = std::chrono::steady_clock::now();
  try {
    const std::size_t warm = after ? accounts.WarmUp(*after, [&] { return stop.stop_requested(); })
                                   : accounts.WarmUp({}, [] { return true; });
    // The batches' rows were freed in this thread's own arena; what it keeps of them goes back.
    malloc_trim(0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    hw::service::LogLine("%zu verified accounts in memory (%.1f s after the first batch)", warm, took.count());
  } catch (const std::exception& failure) {
    hw::service::LogLine("accounts no longer read into memory (their checks take the database): %s", failure.what());
  }
}

// Without --nameserver the zone loads everywhere (ns.<zone> has an address), but no parent zone can
// delegate to a name server at the service's own or a loopback address: said at every start and check.
void WarnIfNotDelegable(const hw::service::ServiceOptions& options) {
  if (!options.apex.nameServers.empty()) return;
  const std::string zone = hw::service::ZoneOf(options.domainSuffix);
  hw::service::LogLine(
      "warning: without --nameserver the zone %s has the one name server ns.%s at %s:"
      " it loads, but cannot be delegated",
      zone.c_str(), zone.c_str(), options.apex.defaultAddress.c_str());
}

// A start makes an SQLite database that is not there: new and empty, with a new key, so a misspelt
// name would greet every owner as unknown. The check says so before that happens.
void WarnOfANewSqliteDatabase(const std::string& database) {
  constexpr std::string_view kSqlite = "sqlite:";
  if (!database.starts_with(kSqlite)) return;
  const std::string file = database.substr(kSqlite.size());
  std::error_code error;
  if (std::filesystem::exists(file, error) || error) return;
  hw::service::LogLine(
      "warning: the SQLite database %s does not exist; a start makes a new, empty one"
      " with a new key, which knows no account of an earlier database",
      file.c_str());
}

// --check-config: the settings were read; the TLS files must be too, as a reload reads them.
int CheckedConfiguration(const hw::service::ServiceOptions& options) {
  try {
    if (!options.tlsCertificate.empty()) ReadTls(options);
  } catch (const std::exception& failure) {
    hw::service::LogLine("%s", failure.what());
    return 2;
  }
  WarnOfANewSqliteDatabase(options.database);
  hw::service::LogLine("the configuration is valid");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace hw::service;
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (arguments.size() == 1 && (arguments[0] == "--help" || arguments[0] == "-h")) {
    std::fputs(ServiceUsage().c_str(), stdout);
    return 0;
  }
  std::string error;
  const auto configured = WithConfiguration(arguments, error);
  const auto options = configured ? ParseServiceOptions(*configured, error) : std::nullopt;
  if (!options) {
    LogLine("%s", error.c_str());
    std::fputs(ServiceUsage().c_str(), stderr);
    return 2;
  }
  WarnIfNotDelegable(*options);
  if (options->checkConfig) return CheckedConfiguration(*options);
  try {
    RefuseLostSqliteDatabase(options->database, options->keyFile);
    const auto clock = options->clockStart.empty() ? ServiceClock() : ServiceClock::StartingAt(options->clockStart);
    if (!clock) throw std::runtime_error("--clock-start takes 'YYYY-MM-DD HH:MM:SS', not " + options->clockStart);
    const sigset_t signals = ControlSignals();  // before any thread starts
    AccountStore::Settings settings;
    settings.domainSuffix = options->domainSuffix;
    settings.recordChanges = {static_cast<double>(options->recordChanges),
                              std::chrono::milliseconds(60000 / options->recordChanges)};
    settings.connections = options->databaseConnections;
    settings.memoryAccounts = options->memoryAccounts;
    settings.apex = options->apex;
    AccountStore accounts(options->database, settings);
    std::optional<Exchange> exchange;  // once the database is reached; outlives the fronts' threads
    RaiseOpenFileLimit();
    Endpoints endpoints(*clock, *options);
    Metrics metrics;
    FrontLimits limits;
    limits.perAddress = options->perAddress;
    limits.trustedProxy = options->trustedProxy;
    limits.drain = std::chrono::seconds(options->reloadDrainSeconds);
    HttpFront front(endpoints, limits, &metrics);
    MetricsPage page(metrics);
    HttpFront metricsFront(page, FrontLimits{});
    if (!options->metricsHost.empty()) {
      const int port = metricsFront.Start(options->metricsHost, options->metricsPort);
      hw::service::LogLine("metrics on %s:%d/metrics", options->metricsHost.c_str(), port);
      if (!options->metricsPortFile.empty()) std::ofstream(options->metricsPortFile) << port << "\n";
    }
    // Listening before the database is reached: /healthz answers, /ready says not yet, and what
    // needs the accounts gets 503 meanwhile.
    const bool https = !options->tlsCertificate.empty();
    const HttpFront::Tls tls = https ? ReadTls(*options) : HttpFront::Tls{};
    const int port = front.Start(options->host, options->port, https ? &tls : nullptr);
    hw::service::LogLine("listening on %s:%d%s", options->host.c_str(), port, https ? " (HTTPS)" : "");
    if (!options->portFile.empty()) std::ofstream(options->portFile) << port << "\n";

    const std::string schema = options->pdnsSchema.empty() ? DefaultSchema(options->database) : options->pdnsSchema;
    VerificationKeys keys;
    const auto openAccounts = [&] {
      accounts.Open(schema, options->adoptZone);
      accounts.WithConnection([&](SqlDatabase& db) { keys = SettleKeys(db, options->keyFile, options->previousKeyFile); });
    };
    if (!WhenReachable(openAccounts, signals)) return 0;
    exchange.emplace(accounts, hw::TestSwitch("HOSTWARDEN_TEST_FAST_HASH") != nullptr, keys);
    // The first batch before the service is ready (a small service answers every check from memory
    // at once), the rest behind the answers.
    const auto firstBatch = accounts.WarmUpBatch({});
    const Upkeep upkeep("catch-up", std::chrono::seconds(1), [&] { accounts.CatchUp(); });
    const Upkeep changes("change feed", std::chrono::milliseconds(100), [&] { accounts.FollowChanges(); });
    // Ready while memory is as fresh as the database: the feed was read within the last 3 s.
    const auto ready = [&] { return accounts.Following(std::chrono::seconds(3)); };
    metrics.SetGauges({[&] { return accounts.Count(); }, [&] { return exchange->HashesInFlight(); },
                       [&] { return static_cast<std::int64_t>(exchange->LimitedAnswers()); },
                       [&] { return front.OpenConnections(); },
                       [&] { return static_cast<std::int64_t>(exchange->SlowHashes()); },
                       [&] { return static_cast<std::int64_t>(exchange->ChecksAtOnce()); },
                       [&] { return static_cast<std::int64_t>(ready()); }});
    endpoints.Attach(*exchange, ready);
    TellSystemd("READY=1\nSTATUS=Answering");
    std::jthread warmUp([&](const std::stop_token& stop) { WarmUpTheRest(accounts, firstBatch, stop); });
    std::optional<Watchdog> watchdog;
    watchdog.emplace([&](std::chrono::milliseconds period) { return Alive(changes, front, period); });
    for (int received = 0; sigwait(&signals, &received) == 0 && received == SIGHUP;) {
      if (!https) continue;
      try {
        front.Reload(ReadTls(*options));
        hw::service::LogLine("TLS certificate read again");
      } catch (const std::runtime_error& failure) {
        if (!front.Serving()) throw;  // nothing accepts any more: end, and be started anew
        hw::service::LogLine("%s", failure.what());
      }
    }
    TellSystemd("STOPPING=1");
    watchdog.reset();  // it asks the front's workers, which stop now
    front.Stop();
    metricsFront.Stop();
    WriteWhatWaits(accounts);
    return 0;
  } catch (const std::exception& failure) {
    hw::service::LogLine("%s", failure.what());
    return 1;
  }
}
