#include "common/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cerrno>
#include <utility>

namespace grelvantor {

namespace {

std::string failing_suffix;  // test seam: names ending with it fail as on a full disk
// Test seam: with GRELVANTOR_KILL_BEFORE_RENAME set to a suffix, the program kills itself at the
// moment a complete file whose final name ends with it would be renamed into place, so that tests
// can see what a kill at that moment leaves and what the next start makes of it.
const std::string& killing_suffix() {
  static const std::string suffix = [] {
    const char* value = std::getenv("GRELVANTOR_KILL_BEFORE_RENAME");
    return std::string(value != nullptr ? value : "");
  }();
  return suffix;
}

bool ends_with(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// A new file beside path, created exclusively and never through a link: O_EXCL fails on any
// existing name, a dangling link included. The name carries the process id and a counter, so
// processes and threads writing side by side never meet; a name left by a killed run is passed
// over.
int create_temporary(const std::string& path, std::string& temporary) {
  static std::atomic<uint32_t> counter{0};
  const long pid = static_cast<long>(::getpid());
  for (int attempt = 0; attempt < 1000; ++attempt) {
    temporary = path + ".tmp." + std::to_string(pid) + "." + std::to_string(counter++);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                          0666);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

OutputFile::OutputFile(std::string path) : path_(std::move(path)) {
  const int fd = create_temporary(path_, temporary_);
  if (fd < 0) return;
  file_ = ::fdopen(fd, "wb");
  if (file_ == nullptr) {
    ::close(fd);
    ::unlink(temporary_.c_str());
    return;
  }
  ok_ = true;
  if (!failing_suffix.empty() && ends_with(path_, failing_suffix)) ok_ = false;
}

OutputFile::~OutputFile() { discard(); }

void OutputFile::write(std::string_view bytes) {
  if (!ok_ || bytes.empty()) return;
  ok_ = std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
}

void OutputFile::line(std::string_view text) {
  write(text);
  write("\n");
}

bool OutputFile::commit() {
  if (file_ == nullptr) return false;
  bool ok = ok_ && std::fflush(file_) == 0;
  ok = (std::fclose(file_) == 0) && ok;
  file_ = nullptr;
  if (ok && !killing_suffix().empty() && ends_with(path_, killing_suffix())) ::raise(SIGKILL);
  if (ok) ok = std::rename(temporary_.c_str(), path_.c_str()) == 0;
  if (!ok) ::unlink(temporary_.c_str());
  ok_ = false;
  return ok;
}

void OutputFile::discard() {
  if (file_ == nullptr) return;
  std::fclose(file_);
  file_ = nullptr;
  ::unlink(temporary_.c_str());
  ok_ = false;
}

bool replace_file(const std::string& path, std::string_view bytes) {
  OutputFile file(path);
  file.write(bytes);
  return file.commit();
}

bool append_to_file(const std::string& path, std::string_view bytes) {
  const int fd =
      ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  // A second name for the same file (a hard link) may lie outside the folder: appending would
  // change that file too, so only a file with this one name is appended to.
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink > 1) {
    ::close(fd);
    return false;
  }
  bool ok = failing_suffix.empty() || !ends_with(path, failing_suffix);
  const char* data = bytes.data();
  size_t left = bytes.size();
  while (ok && left > 0) {
    const ssize_t written = ::write(fd, data, left);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      ok = false;
      break;
    }
    data += written;
    left -= static_cast<size_t>(written);
  }
  ok = (::close(fd) == 0) && ok;
  return ok;
}

std::error_code remove_file(const std::string& path) {
  // unlink(2) refuses a folder (EISDIR) whether it is empty or not.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  return std::error_code(errno, std::generic_category());
}

bool is_regular_file(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

std::FILE* open_regular_file(const std::string& path) {
  // Non-blocking open: opening a FIFO for reading would otherwise wait for a writer for ever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return nullptr;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  std::FILE* file = ::fdopen(fd, "rb");
  if (file == nullptr) ::close(fd);
  return file;
}

void set_output_failure_for_tests(std::string suffix) { failing_suffix = std::move(suffix); }

}  // namespace grelvantor
