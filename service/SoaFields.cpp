/*
 * Builds and edits SOA record content by locating its blank-separated fields in place, so an edit
 * changes only the field it targets and keeps the rest of the text as it was. FieldBounds finds a
 * field's span, and SoaField, WithNextSerial and WithSoaNames each work from it.
 */
#include "service/SoaFields.h"

#include <algorithm>
#include <cstdint>
#include <utility>

namespace hw::service {
namespace {

// Where the field begins and ends, found where it stands so that an administrator's text stays as
// it is around it.
std::optional<std::pair<std::size_t, std::size_t>> FieldBounds(const std::string& content, int index) {
  std::size_t start = 0, end = 0;
  for (int field = 0; field <= index; ++field) {
    // Runs of spaces are skipped, and a field ends at the next space or at the end of the string.
    // In "a. b. 7 1", index 2 spans 6 to 7.
    start = content.find_first_not_of(' ', end);
    if (start == std::string::npos) return std::nullopt;
    end = std::min(content.find(' ', start), content.size());
  }
  return std::pair(start, end);
}

}  // namespace

std::string SoaContent(const std::string& mname, const std::string& rname, const std::string& serial, int minimum) {
  return mname + " " + rname + " " + serial + " 10800 3600 604800 " + std::to_string(minimum);
}

std::optional<std::string> SoaField(const std::string& soaContent, int index) {
  const auto bounds = FieldBounds(soaContent, index);
  if (!bounds) return std::nullopt;
  return soaContent.substr(bounds->first, bounds->second - bounds->first);
}

std::optional<std::string> WithNextSerial(const std::string& soaContent) {
  const auto bounds = FieldBounds(soaContent, 2);
  if (!bounds) return std::nullopt;
  const auto [start, end] = *bounds;
  const std::string digits = soaContent.substr(start, end - start);
  // Allowing at most ten digits keeps stoull in range, and the check below rejects anything above
  // 2^32-1. A serial of 4294967295 becomes 0.
  if (digits.empty() || digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos)
    return std::nullopt;
  const std::uint64_t serial = std::stoull(digits);
  if (serial > 0xFFFFFFFFu) return std::nullopt;
  const std::uint32_t next = static_cast<std::uint32_t>(serial) + 1u;  // RFC 1982: modulo 2^32
  return soaContent.substr(0, start) + std::to_string(next) + soaContent.substr(end);
}

std::optional<std::string> WithSoaNames(const std::string& soaContent, const std::string& mname,
                                        const std::string& rname) {
  const auto rnameBounds = FieldBounds(soaContent, 1);
  if (!rnameBounds || !FieldBounds(soaContent, 2)) return std::nullopt;
  // The text from the end of RNAME on is kept, so the spacing before the serial survives, while
  // any blanks before MNAME are dropped.
  return mname + " " + rname + soaContent.substr(rnameBounds->second);
}

}  // namespace hw::service
