/*
 * Finds out why the settings file will not open. The file is tried first; then the folder and the
 * file are checked in turn with stat and access. Where access fails but the path's group bits
 * would grant the rights, GroupRefusal compares the groups this process runs with
 * (ProcessHasGroup) against those the group database now gives the user (UserJoinedGroup). That
 * tells a user outside the group from one who joined after login. Any other cause becomes an
 * Unusable refusal carrying the system's error text.
 */
#include "settings/SettingsRefusal.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "settings/SettingsStore.h"

namespace hw {
namespace {

// A user with no entry in the database is named by number.
std::string UserName(uid_t uid) {
  const passwd* entry = ::getpwuid(uid);
  return entry ? entry->pw_name : std::to_string(uid);
}

std::string GroupName(gid_t gid) {
  const group* entry = ::getgrgid(gid);
  return entry ? entry->gr_name : std::to_string(gid);
}

// The groups this process runs with (fixed at login).
bool ProcessHasGroup(gid_t gid) {
  // The effective group is checked apart, since getgroups need not list it.
  if (::getegid() == gid) return true;
  const int count = ::getgroups(0, nullptr);
  if (count <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  const int got = ::getgroups(count, groups.data());
  return got > 0 && std::find(groups.begin(), groups.begin() + got, gid) != groups.begin() + got;
}

// The groups the user has by the system's group database now: what the next login gets.
bool UserJoinedGroup(uid_t uid, gid_t gid) {
  const passwd* entry = ::getpwuid(uid);
  if (!entry) return false;
  const std::string name = entry->pw_name;
  const gid_t primary = entry->pw_gid;
  // getgrouplist fails with -1 when the buffer is too small and sets count to the size needed: for
  // a user in 70 groups the first call fails with count 70, the vector grows to 70, and the second
  // call succeeds. Counts above 65536 stop the loop.
  int count = 64;
  std::vector<gid_t> groups(static_cast<std::size_t>(count));
  while (::getgrouplist(name.c_str(), primary, groups.data(), &count) < 0 && count > 0 && count <= 65536)
    groups.resize(static_cast<std::size_t>(count));
  // The clamp keeps the search inside the vector when the loop stopped with count larger than the
  // buffer.
  const auto end = groups.begin() + std::clamp(count, 0, static_cast<int>(groups.size()));
  return std::find(groups.begin(), end, gid) != end;
}

// A path this user may not use as the settings need (mode: R_OK, W_OK, X_OK), where its group may:
// the group kinds; nothing when rights are not the question or the group would not help.
std::optional<SettingsRefusal> GroupRefusal(const std::string& path, const struct stat& status, int mode,
                                            const std::string& file) {
  // For W_OK | X_OK the group needs S_IWGRP | S_IXGRP. Nothing is returned for an owner (the owner
  // bits decide), for group bits lacking a right, or for a process already in the group, since
  // then the group is not the cause.
  const mode_t groupNeeds = ((mode & R_OK) ? S_IRGRP : 0) | ((mode & W_OK) ? S_IWGRP : 0) | ((mode & X_OK) ? S_IXGRP : 0);
  const uid_t uid = ::geteuid();
  if (status.st_uid == uid || (status.st_mode & groupNeeds) != groupNeeds || ProcessHasGroup(status.st_gid))
    return std::nullopt;
  SettingsRefusal refusal{SettingsRefusal::Kind::NotInGroup, file, UserName(uid), GroupName(status.st_gid), {}};
  // The database lists the group but this process lacks it, so only a new login would bring it.
  if (UserJoinedGroup(uid, status.st_gid)) {
    refusal.kind = SettingsRefusal::Kind::GroupNotYetApplied;
    refusal.reason = "the settings " + file + " may be changed by the group " + refusal.group + ", which the user " +
                     refusal.user + " joined after this session began (log in again)";
  } else {
    refusal.reason = "the settings " + file + " may be changed only by the group " + refusal.group +
                     ", and the user " + refusal.user + " is not in it (" + path + ")";
  }
  return refusal;
}

SettingsRefusal Unusable(const std::string& file, const std::string& why) {
  return {SettingsRefusal::Kind::Unusable, file, UserName(::geteuid()), {}, "the settings " + file + " " + why};
}

}  // namespace

std::optional<SettingsRefusal> WhySettingsRefused() {
  // When the settings open, nothing is refused.
  if (SettingsAccess().OpenSettings(true)) return std::nullopt;
  const std::string file = SettingsFile();
  if (file.empty()) return Unusable(file, "are not named");
  std::string folder = std::filesystem::path(file).parent_path().string();
  // For a bare name such as "settings.db" the parent path is empty, so the current folder is
  // meant.
  if (folder.empty()) folder = ".";
  struct stat status {};
  if (::stat(folder.c_str(), &status) != 0)
    return Unusable(file, "cannot be used: " + folder + ": " + std::strerror(errno));
  if (::access(folder.c_str(), W_OK | X_OK) != 0) {
    // errno is kept before GroupRefusal, whose user and group lookups may change it.
    const int error = errno;
    if (auto refusal = GroupRefusal(folder, status, W_OK | X_OK, file)) return refusal;
    return Unusable(file, "cannot be written: " + folder + ": " + std::strerror(error));
  }
  // A missing file skips this check, as the writable folder would let it be made.
  if (::stat(file.c_str(), &status) == 0 && ::access(file.c_str(), R_OK | W_OK) != 0) {
    const int error = errno;
    if (auto refusal = GroupRefusal(file, status, R_OK | W_OK, file)) return refusal;
    return Unusable(file, "cannot be read and written: " + std::string(std::strerror(error)));
  }
  // Every right checked is there, yet the file still did not open.
  return Unusable(file, "could not be opened as this program's settings (another program's file, or busy)");
}

}  // namespace hw
