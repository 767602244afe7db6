#pragma once
#include <optional>
#include <string>

namespace hw::service {

// The content of an SOA record as PowerDNS keeps it: "MNAME RNAME SERIAL REFRESH RETRY EXPIRE MINIMUM",
// fields separated by blanks.

// The service's SOA: refreshed every 3 hours, retried every hour, expired after a week, negative
// answers kept `minimum` seconds.
std::string SoaContent(const std::string& mname, const std::string& rname, const std::string& serial, int minimum);

// The field (0: MNAME) as it stands; nothing when the content has fewer fields.
std::optional<std::string> SoaField(const std::string& soaContent, int index);

// The content with its serial (the third field) one higher, modulo 2^32 as RFC 1982 counts, and
// every other byte as it was; nothing when the content has no such serial.
std::optional<std::string> WithNextSerial(const std::string& soaContent);

// The content with MNAME and RNAME replaced and everything from the serial on as it was; nothing
// when the content has no serial.
std::optional<std::string> WithSoaNames(const std::string& soaContent, const std::string& mname,
                                        const std::string& rname);

}  // namespace hw::service
