/*
 * Routes each request the HTTP front read to its answer: GET paths to the clock, health, version,
 * dyndns2, build and repository replies, and three POST paths to member functions of the Exchange.
 * The Exchange pointer is null until Attach stores it; each path that needs the accounts checks it
 * and answers 503, or nothing, while it is null. AnswerAtOnce, UsesStore and Slow let the front
 * decide before Answer whether a request can be answered from memory on its own thread, must be
 * handled away from the connections, or may take a slow hash.
 */
#include "service/Endpoints.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "BuildConfig.h"
#include "ddns/Base64.h"
#include "service/ClientAddress.h"
#include "service/Dyndns2Addresses.h"
#include "service/ServedFiles.h"

namespace hw::service {
namespace {

// A signed build is a few megabytes; nothing larger is served.
constexpr std::uintmax_t kMaxBuildBytes = 64 * 1024 * 1024 + 88;
// The repository's files: its indexes and the packages, each at most this large.
constexpr std::uintmax_t kMaxRepositoryFileBytes = 256 * 1024 * 1024;
// Longer repository paths are refused before any name is checked.
constexpr std::size_t kMaxRepositoryPathBytes = 512;

// Whether a path inside the repository may reach the file system: names of letters, digits and
// ".+_~-" joined by "/", none empty or starting with a dot (so no ".." and no hidden file).
bool IsRepositoryPath(const std::string& path) {
  if (path.empty() || path.size() > kMaxRepositoryPathBytes) return false;
  // The loop also runs for the text after the last slash: end is clamped to the size, so start
  // becomes size + 1 and stops it. "a/b" checks "a" and "b", while "a/" and "/a" fail on an empty
  // name.
  for (std::size_t start = 0; start <= path.size();) {
    const std::size_t end = std::min(path.find('/', start), path.size());
    const std::string_view name = std::string_view(path).substr(start, end - start);
    if (name.empty() || name.front() == '.') return false;
    for (const char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && std::string_view(".+_~-").find(c) == std::string_view::npos)
        return false;
    start = end + 1;
  }
  return true;
}

// "Basic <base64 of user:password>" as user and password; empty ones for anything else.
std::pair<std::string, std::string> BasicCredentials(const std::string& header) {
  // Base64 text comes in groups of four characters, so any other length after "Basic " means no
  // credentials, without decoding.
  if (!header.starts_with("Basic ") || (header.size() - 6) % 4 != 0) return {};
  const std::string pair = DecodeBase64(header.substr(6));
  const auto colon = pair.find(':');
  // Only the first colon splits, so a password may itself hold colons.
  if (colon == std::string::npos) return {};
  return {pair.substr(0, colon), pair.substr(colon + 1)};
}

std::string ArgumentOf(const Request& request, const std::string& name) {
  const auto found = request.arguments.find(name);
  // A missing argument reads as empty, the same as one given empty.
  return found == request.arguments.end() ? std::string() : found->second;
}

}  // namespace

Endpoints::Endpoints(const ServiceClock& clock, const ServiceOptions& options)
    : clock_(clock), options_(options), version_(options.offerVersion.empty() ? HW_BUILD_VERSION : options.offerVersion) {}

void Endpoints::Attach(Exchange& exchange, std::function<bool()> ready) {
  ready_ = std::move(ready);
  exchange_.store(&exchange);  // publishes the readiness with it
}

std::string Endpoints::AddressOf(const Request& request) const {
  return ClientAddressOf(request.peer, request.forwardedFor, options_.trustedProxy);
}

std::string Endpoints::ClientOf(const Request& request) const {
  const std::string address = AddressOf(request);
  // When the trusted proxy named nobody, the log still shows the peer, marked as such.
  return address.empty() ? request.peer + " (for nobody named)" : address;
}

Response Endpoints::Answer(const Request& request) const {
  if (request.method == "POST") return Post(request);
  if (request.method != "GET") return {404, "Not Found"};
  if (request.path == "/now.php") return {200, clock_.Reply()};
  if (request.path == "/healthz") return {200, kHealthy};
  // The && means ready_ is called only once the pointer is non-null, so it is never called while
  // still unset.
  if (request.path == "/ready") return exchange_.load() && ready_() ? Response{200, kReady} : Response{503, kNotReady};
  if (request.path == "/") return {200, version_};
  if (request.path == "/nic/update") return Dyndns2(request);
  // The 11 characters of "/hostwarden" are cut off, so "/hostwarden1.2" asks for the version
  // "1.2".
  if (request.path.starts_with("/hostwarden")) return Build(request.path.substr(11));
  // Without an apt folder these paths fall through to 404; the 5 characters of "/apt/" are cut
  // off.
  if (request.path.starts_with("/apt/") && !options_.aptFolder.empty()) return RepositoryFile(request.path.substr(5));
  return {404, "Not Found"};
}

Response Endpoints::RepositoryFile(const std::string& path) const {
  // The path is checked before OpenBeneath sees it, and a file OpenBeneath does not give is
  // answered with the same 404 as a bad path.
  if (IsRepositoryPath(path))
    if (auto file = OpenBeneath(options_.aptFolder, path, kMaxRepositoryFileBytes))
      return {200, {}, "application/octet-stream", std::move(file)};
  return {404, "Not Found"};
}

std::optional<Response> Endpoints::AnswerAtOnce(const Request& request) const {
  // Only a check whose body is within the limit, or a dyndns2 update, can be answered at once;
  // anything else goes to Answer.
  const bool check = request.method == "POST" && request.path == "/fo.php" && request.body.size() <= kMaxBodyBytes;
  const bool update = request.method == "GET" && request.path == "/nic/update";
  if (!check && !update) return std::nullopt;
  const std::string client = AddressOf(request);
  Exchange* exchange = exchange_.load();
  // Without a client address, or before Attach, nothing is answered here, so Answer later gives
  // the 400 or 503.
  if (client.empty() || !exchange) return std::nullopt;
  const auto reply = check ? exchange->CheckAtOnce({request.body, client, clock_.Now()}) : Dyndns2AtOnce(*exchange, request, client);
  // An empty optional from the Exchange means the request needs the full path through Answer.
  if (reply) return Response{200, *reply};
  return std::nullopt;
}

std::optional<std::string> Endpoints::Dyndns2AtOnce(Exchange& exchange, const Request& request,
                                                    const std::string& client) const {
  const auto [user, password] = BasicCredentials(request.authorization);
  return exchange.Dyndns2AtOnce(user, password, ArgumentOf(request, "hostname"), Dyndns2AddressesOf(request, client),
                                client, clock_.Now());
}

bool Endpoints::UsesStore(const Request& request) const {
  // Every POST counts as using the store, even one to a path that Post answers with 404.
  return request.method == "POST" || (request.method == "GET" && request.path == "/nic/update");
}

bool Endpoints::Slow(const Request& request) const {
  Exchange* exchange = exchange_.load();
  if (!exchange) return false;
  // A body over the limit is never slow, as Post refuses it with 413 before the Exchange sees it.
  if (request.method == "POST") return request.body.size() <= kMaxBodyBytes && exchange->NeedsSlowHash(request.path, request.body);
  if (request.method == "GET" && request.path == "/nic/update") {
    const auto [user, password] = BasicCredentials(request.authorization);
    return exchange->Dyndns2NeedsSlowHash(user, password);
  }
  return false;
}

Response Endpoints::Post(const Request& request) const {
  using Handler = std::optional<std::string> (Exchange::*)(const Query&);
  // Each handler returns nothing for a body that is no envelope, which is answered 400 below.
  const std::map<std::string, Handler> handlers = {
      {"/sj.php", &Exchange::Register}, {"/fo.php", &Exchange::Check}, {"/lk.php", &Exchange::Release}};
  const auto handler = handlers.find(request.path);
  if (handler == handlers.end()) return {404, "Not Found"};
  // The path is matched before the size, so an unknown path gets 404 whatever its body.
  if (request.body.size() > kMaxBodyBytes) return {413, "Payload Too Large"};
  const std::string client = AddressOf(request);
  if (client.empty()) return {400, kNoClientAddress};
  Exchange* exchange = exchange_.load();
  if (!exchange) return {503, kNotReady};
  const Query query{request.body, client, clock_.Now()};
  if (const auto reply = (exchange->*handler->second)(query)) return {200, *reply};
  return {400, kBadEnvelope};
}

// The dyndns2 protocol: the account's name and password as basic authentication, the addresses in
// "myip" and "myipv6" or, without any, the one the request came from.
std::vector<std::string> Endpoints::Dyndns2AddressesOf(const Request& request, const std::string& client) {
  auto addresses = Dyndns2Addresses(ArgumentOf(request, "myip"), ArgumentOf(request, "myipv6"));
  if (addresses.empty()) addresses.push_back(client);
  return addresses;
}

Response Endpoints::Dyndns2(const Request& request) const {
  const auto [user, password] = BasicCredentials(request.authorization);
  const std::string client = AddressOf(request);
  if (client.empty()) return {400, kNoClientAddress};
  Exchange* exchange = exchange_.load();
  if (!exchange) return {503, kNotReady};
  return {200, exchange->Dyndns2Update(user, password, ArgumentOf(request, "hostname"),
                                       Dyndns2AddressesOf(request, client), client, clock_.Now())};
}

Response Endpoints::Build(const std::string& version) const {
  // Versions are digits and dots: nothing else may reach the file system.
  if (version.empty() || version.find_first_not_of("0123456789.") != std::string::npos) return {404, "No such build"};
  if (auto build = OpenBeneath(options_.buildsFolder, "hostwarden" + version, kMaxBuildBytes))
    return {200, {}, "application/octet-stream", std::move(build)};
  return {404, "No such build"};
}

}  // namespace hw::service
