#include "service/ServedFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

namespace hw::service {
namespace {

// Owns a descriptor while the walk goes on.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

}  // namespace

std::shared_ptr<const ReplyFile> OpenBeneath(const std::string& folder, const std::string& path, std::uintmax_t maxBytes) {
  Descriptor at(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return nullptr;
  std::size_t start = 0;
  for (std::size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1) {
    const std::string name = path.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") return nullptr;
    at.reset(::openat(at.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (at.get() < 0) return nullptr;
  }
  const std::string name = path.substr(start);
  if (name.empty() || name == "." || name == "..") return nullptr;
  // O_NONBLOCK: a FIFO planted there never blocks the front.
  Descriptor file(::openat(at.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) return nullptr;
  // One name only: a hard link is a second name for a file that may lie outside the folder (a key, a
  // database), which O_NOFOLLOW cannot see.
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) || status.st_nlink != 1 ||
      static_cast<std::uintmax_t>(status.st_size) > maxBytes)
    return nullptr;
  return std::make_shared<const ReplyFile>(file.release(), static_cast<std::uint64_t>(status.st_size));
}

}  // namespace hw::service
