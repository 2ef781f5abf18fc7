/*
 * Wraps the POSIX stat, open/read, mkdir and chmod calls in IoResult values whose errors carry the
 * system error code and its message. Each entry point that takes a path refuses one holding a NUL
 * byte with EINVAL. read_text reads through a single descriptor, caps the size and checks UTF-8.
 * create_dir_all walks up to the nearest existing directory and then creates the missing ones
 * downward.
 */
#include "fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "voram_client/text.hpp"

namespace voramctl_config::fs {

using voram_client::Err;

bool has_nul(const std::filesystem::path& path) {
  // native() keeps embedded NULs, so the search covers the whole path.
  return path.native().find('\0') != std::string::npos;
}

IoError os_error(int err) {
  const std::error_code code(err, std::system_category());
  return IoError{code, code.message()};
}

IoError os_error_at(int err, const std::filesystem::path& path) {
  IoError e = os_error(err);
  // The path is appended after the error code's message, e.g. "No such file or directory at path
  // \"/x\"".
  e.text += " at path \"" + path.string() + "\"";
  return e;
}

bool exists(const std::filesystem::path& path) {
  struct stat st;
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0;
}

bool is_regular_file(const std::filesystem::path& path) {
  struct stat st;
  return !has_nul(path) && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

store::FileId file_id(const struct stat& st) {
  // Folds mtime into nanoseconds since the epoch, e.g. 2 s and 5 ns give 2000000005, so a rewrite
  // that changes mtime on the same device and inode gives a different id.
  return store::FileId{st.st_dev, st.st_ino, std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

IoResult<std::string> read_text(const std::filesystem::path& path, store::Standing* opened) {
  if (has_nul(path)) return Err{os_error(EINVAL)};
  // Non-blocking so that a FIFO without a writer reads as empty instead of hanging.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err{os_error(errno)};
  auto fail = [fd](int err) {
    ::close(fd);
    return Err{os_error(err)};
  };
  // Reading stops one byte past the cap, so that neither a huge file nor an endless device (a
  // link to /dev/zero) can exhaust memory.
  struct stat st;
  const bool known = ::fstat(fd, &st) == 0;
  // Recorded before the size check, so the caller learns which file was opened even when the read
  // then fails.
  if (known && opened != nullptr) *opened = file_id(st);
  // Only regular files report a size up front; other kinds are caught by the running check inside
  // the loop.
  if (known && S_ISREG(st.st_mode) && static_cast<std::uintmax_t>(st.st_size) > store::kMaxFileBytes)
    return fail(EFBIG);
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      // A read interrupted by a signal is retried rather than failing.
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
    // Checked after each append, so at most one buffer's worth past the cap is held before
    // failing.
    if (out.size() > store::kMaxFileBytes) return fail(EFBIG);
  }
  ::close(fd);
  if (!voram_client::text::is_valid_utf8(out)) return Err{IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"}};
  // The mark is stripped only after validation, which already covered its three bytes.
  if (out.starts_with("\xEF\xBB\xBF")) out.erase(0, 3);
  return out;
}

IoResult<void> create_dir_all(const std::filesystem::path& path) {
  if (has_nul(path)) return Err{os_error(EINVAL)};
  // The missing ancestors, nearest last; then created from the outermost in.
  std::vector<std::filesystem::path> missing;
  std::filesystem::path p = path;
  while (!p.empty()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) break;
      // A non-directory at the requested path itself is EEXIST; one at an ancestor is ENOTDIR.
      return Err{os_error(p == path ? EEXIST : ENOTDIR)};
    }
    missing.push_back(p);
    std::filesystem::path parent = p.parent_path();
    // The parent of a root is the root itself, which ends the walk; a relative path ends instead
    // when its parent becomes empty.
    if (parent == p) break;
    p = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    // Walking the list backwards makes the outermost ancestor first, so each mkdir finds its
    // parent already in place.
    if (::mkdir(it->c_str(), 0777) == 0) continue;
    const int err = errno;
    struct stat st;
    // Another process may have made it meanwhile.
    if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    return Err{os_error(err)};
  }
  return {};
}

IoResult<void> set_mode(const std::filesystem::path& path, unsigned mode) {
  if (has_nul(path)) return Err{os_error(EINVAL)};
  if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return Err{os_error(errno)};
  return {};
}

}  // namespace voramctl_config::fs
