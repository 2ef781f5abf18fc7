#include "fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace voramctl_config::fs {

using voram_client::Err;

namespace {

bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len;
    char32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (n - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += len;
  }
  return true;
}

}  // namespace

bool has_nul(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

IoError os_error(int err) {
  const std::error_code code(err, std::system_category());
  return IoError{code, code.message()};
}

IoError os_error_at(int err, const std::filesystem::path& path) {
  IoError e = os_error(err);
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

IoResult<std::string> read_text(const std::filesystem::path& path) {
  if (has_nul(path)) return Err{os_error(EINVAL)};
  // Non-blocking so that a FIFO without a writer reads as empty instead of hanging.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Err{os_error(errno)};
  std::string out;
  char buf[8192];
  for (;;) {
    const ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      return Err{os_error(err)};
    }
    if (got == 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (!valid_utf8(out)) return Err{IoError{std::make_error_code(std::errc::illegal_byte_sequence), "stream did not contain valid UTF-8"}};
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
      return Err{os_error(p == path ? EEXIST : ENOTDIR)};
    }
    missing.push_back(p);
    std::filesystem::path parent = p.parent_path();
    if (parent == p) break;
    p = std::move(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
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
