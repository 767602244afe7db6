#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "service/Endpoints.h"

namespace hw::service {

// A regular file beneath `folder` at `path` (names joined by "/", none empty, "." or ".."), opened
// for sending without following any symbolic link on the way: a link planted in the folder (by a
// publisher, or an `rsync -a` that keeps links) could otherwise serve any file the service may read,
// its key among them. The folder itself is the operator's and is opened as named. Nothing when
// the file is missing, reached through a link, has another name too (a hard link), is not a regular
// file (a folder is never listed) or is larger than `maxBytes`.
std::shared_ptr<const ReplyFile> OpenBeneath(const std::string& folder, const std::string& path, std::uintmax_t maxBytes);

}  // namespace hw::service
