/*
 * Counts each answered request by endpoint, status and reply marker, keeps a latency histogram per
 * endpoint, and writes both, with the gauges, as an OpenMetrics text page. Count and SetGauges
 * fill the shared maps under the mutex, and Page reads them under the same mutex. Endpoints and
 * markers are reduced to fixed sets of labels, so arbitrary paths or replies cannot add series to
 * the page.
 */
#include "service/Metrics.h"

#include <exception>
#include <sstream>

namespace hw::service {
namespace {

// Only the six listed markers, for the three POST endpoints, and the listed first words, for
// /nic/update, become a label; any other reply gives an empty marker.
std::string MarkerLabel(const std::string& endpoint, const std::string& reply) {
  if (endpoint == "/sj.php" || endpoint == "/fo.php" || endpoint == "/lk.php") {
    // substr does not throw on a short reply: "#" yields "#", which matches nothing.
    const std::string marker = reply.substr(0, 2);
    for (const char* known : {"##", "**", "%%", "@@", "!!", "^^"})
      if (marker == known) return marker;
    return {};
  }
  if (endpoint == "/nic/update") {
    // With no space, find gives npos and the whole reply is the word, so a bare "good" matches.
    const std::string word = reply.substr(0, reply.find(' '));
    for (const char* known : {"good", "nochg", "badauth", "911", "nohost", "notfqdn"})
      if (word == known) return word;
  }
  return {};
}

// A label value as OpenMetrics writes it: backslash, quote and line end escaped.
std::string Quoted(const std::string& value) {
  std::string quoted = "\"";
  for (const char c : value) {
    if (c == '\\' || c == '"') quoted += '\\';
    // A backslash or quote gets a backslash before it; a line end becomes the two characters \n.
    quoted += c == '\n' ? std::string("\\n") : std::string(1, c);
  }
  return quoted + "\"";
}

}  // namespace

// Other methods and paths fall into a few fixed labels: GET /hostwarden/x gives "/hostwarden", and
// POST /now.php gives "other".
std::string EndpointLabel(const std::string& method, const std::string& path) {
  if (method == "GET" && (path == "/now.php" || path == "/" || path == "/nic/update")) return path;
  if (method == "GET" && path.starts_with("/hostwarden")) return "/hostwarden";
  if (method == "POST" && (path == "/sj.php" || path == "/fo.php" || path == "/lk.php")) return path;
  return "other";
}

void Metrics::Count(const std::string& method, const std::string& path, int status, const std::string& reply,
                    std::chrono::duration<double> took) {
  const std::string endpoint = EndpointLabel(method, path);
  const std::lock_guard lock(mutex_);
  ++requests_[{endpoint, status, MarkerLabel(endpoint, reply)}];
  Latency& latency = latency_[endpoint];
  // Buckets are cumulative: a 0.3 s request counts in every bucket whose bound is 0.3 or more.
  for (std::size_t i = 0; i < kBuckets.size(); ++i)
    if (took.count() <= kBuckets[i]) ++latency.buckets[i];
  ++latency.count;
  latency.sum += took.count();
}

void Metrics::SetGauges(Gauges gauges) {
  const std::lock_guard lock(mutex_);
  gauges_ = std::move(gauges);
}

std::string Metrics::Page() const {
  std::ostringstream page;
  // Held for the whole write, so the page shows all maps at one moment.
  const std::lock_guard lock(mutex_);
  page << "# TYPE hostwarden_requests counter\n"
          "# HELP hostwarden_requests Requests answered, by endpoint, status and reply marker.\n";
  for (const auto& [labels, count] : requests_) {
    const auto& [endpoint, status, marker] = labels;
    page << "hostwarden_requests_total{endpoint=" << Quoted(endpoint) << ",status=\"" << status
         << "\",marker=" << Quoted(marker) << "} " << count << "\n";
  }
  page << "# TYPE hostwarden_request_duration_seconds histogram\n"
          "# HELP hostwarden_request_duration_seconds Time from a request's head to its answer.\n";
  for (const auto& [endpoint, latency] : latency_) {
    for (std::size_t i = 0; i < kBuckets.size(); ++i)
      page << "hostwarden_request_duration_seconds_bucket{endpoint=" << Quoted(endpoint) << ",le=\"" << kBuckets[i]
           << "\"} " << latency.buckets[i] << "\n";
    // The +Inf bucket holds every request, so it repeats the count.
    page << "hostwarden_request_duration_seconds_bucket{endpoint=" << Quoted(endpoint) << ",le=\"+Inf\"} "
         << latency.count << "\n"
         << "hostwarden_request_duration_seconds_count{endpoint=" << Quoted(endpoint) << "} " << latency.count << "\n"
         << "hostwarden_request_duration_seconds_sum{endpoint=" << Quoted(endpoint) << "} " << latency.sum << "\n";
  }
  // An unset reader leaves its metric out. A counter's sample gets the _total suffix, for example
  // hostwarden_password_hashes_total.
  const auto gauge = [&](const char* name, const char* type, const char* help, const std::function<std::int64_t()>& read) {
    if (!read) return;
    std::int64_t value = 0;
    try {
      value = read();
    } catch (const std::exception&) {
      return;  // the accounts' count while the database is away: the page goes on without it
    }
    page << "# TYPE " << name << " " << type << "\n# HELP " << name << " " << help << "\n"
         << name << (std::string(type) == "counter" ? "_total" : "") << " " << value << "\n";
  };
  gauge("hostwarden_accounts", "gauge", "Registered accounts.", gauges_.accounts);
  gauge("hostwarden_password_hashes", "counter", "Argon2 computations done.", gauges_.slowHashes);
  gauge("hostwarden_password_hashes_in_flight", "gauge", "Argon2 computations under way.", gauges_.hashesInFlight);
  gauge("hostwarden_limited_answers", "counter", "Answers given without a hash: the failure limit was reached.",
        gauges_.limitedAnswers);
  gauge("hostwarden_checks_from_memory", "counter", "Checks answered from memory, without the database.",
        gauges_.checksAtOnce);
  gauge("hostwarden_open_connections", "gauge", "Client connections open now.", gauges_.openConnections);
  gauge("hostwarden_ready", "gauge", "1 while the service answers from the accounts (as /ready), else 0.", gauges_.ready);
  page << "# EOF\n";
  return page.str();
}

}  // namespace hw::service
