#include "voramctl_config/store.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fs.hpp"
#include "oidc_client/process.hpp"
#include "voramctl_config/rfc3339.hpp"
#include "voram_client/dsl/rand_id.hpp"
#include "yaml.hpp"

namespace voramctl_config::store {

namespace fsys = std::filesystem;

namespace {

std::string show(const fsys::path& p) { return p.string(); }

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  for (;;) {
    struct passwd pw;
    struct passwd* found = nullptr;
    const int rc = ::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found);
    if (rc == ERANGE && buf.size() < (std::size_t{1} << 20)) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0') return std::nullopt;
    return std::string(found->pw_dir);
  }
}

fsys::path credentials_path(const fsys::path& config_dir) { return config_dir / "credentials"; }

// A context's file is `credentials/{context}`. A name that would lead anywhere else (empty, "."
// or "..", holding a "/" or a NUL byte, absolute) names no file: a configuration copied from
// elsewhere must not make the store read or replace a file outside the credentials directory.
bool names_credentials_file(std::string_view context) {
  return !context.empty() && context != "." && context != ".." && context.find('/') == std::string_view::npos &&
         context.find('\0') == std::string_view::npos;
}

// Whether `expected` is what stands at `path` now: that file, or nothing. A status that cannot be
// read tells neither, and counts as something else.
bool stands(const fsys::path& path, const Standing& expected) {
  struct stat standing;
  if (::stat(path.c_str(), &standing) != 0) return !expected && (errno == ENOENT || errno == ENOTDIR);
  return expected == fs::file_id(standing);
}

// The failure of writing under a name that names no file, shown with the name as it stands.
ConfigError no_credentials_file(const fsys::path& config_dir, std::string_view context) {
  return ConfigError::make_io("failed to persist temp file to " + show(credentials_path(config_dir)) + "/" +
                                  std::string(context),
                              fs::os_error(EINVAL));
}

// A temporary name: ".tmp" and six characters drawn uniformly from A-Z, a-z and 0-9.
std::string temp_name() {
  using voram_client::dsl::kRandIdAlphabet;
  std::string name = ".tmp";
  while (name.size() < 10) {
    const std::uint32_t index = voram_client::dsl::next_word() >> 26;
    if (index < kRandIdAlphabet.size()) name.push_back(kRandIdAlphabet[index]);
  }
  return name;
}

constexpr unsigned kTempAttempts = 65536;

struct TempFile {
  int fd = -1;
  fsys::path path;
};

// Creates a new file exclusively under a fresh temporary name in `dir`.
fs::IoResult<TempFile> create_temp_file(const fsys::path& dir) {
  if (fs::has_nul(dir)) return Err{fs::os_error(EINVAL)};
  for (unsigned attempt = 0; attempt < kTempAttempts; ++attempt) {
    std::string name;
    try {
      name = temp_name();
    } catch (const std::system_error& e) {
      return Err{IoError{e.code(), e.what()}};
    }
    fsys::path path = dir / name;
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) return TempFile{fd, std::move(path)};
    const int err = errno;
    if (err == EEXIST || err == EADDRINUSE) continue;
    return Err{fs::os_error_at(err, path)};
  }
  IoError e{std::make_error_code(std::errc::file_exists), "too many temporary files exist"};
  e.text += " at path \"" + dir.string() + "\"";
  return Err{std::move(e)};
}

fs::IoResult<void> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Err{fs::os_error(errno)};
    }
    if (n == 0) return Err{IoError{std::make_error_code(std::errc::io_error), "failed to write whole buffer"}};
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> set_file_mode_0600(const fsys::path& path) {
  if (auto r = fs::set_mode(path, 0600); !r) return Err{ConfigError::make_io("failed to set permissions on " + show(path), r.error())};
  return {};
}

// The descriptors of the credentials locks this process has open, each stored plus one (0: a
// free slot). A child made by fork() closes its copies: it has none of the threads that use them,
// and a copy would keep its parent's lock held after the parent let it go by dying.
std::array<std::atomic<int>, 64> lock_descriptors{};

void close_inherited_locks() {
  for (std::atomic<int>& slot : lock_descriptors)
    if (const int stored = slot.exchange(0); stored != 0) ::close(stored - 1);
}

int register_lock_descriptor(int fd) {
  static const bool registered = (pthread_atfork(nullptr, nullptr, &close_inherited_locks), true);
  (void)registered;
  for (std::size_t i = 0; i < lock_descriptors.size(); ++i) {
    int free = 0;
    if (lock_descriptors[i].compare_exchange_strong(free, fd + 1)) return static_cast<int>(i);
  }
  return -1;  // more locks open at once than slots: this one stays open in a child
}

}  // namespace

CredentialsLock::CredentialsLock(const fsys::path& config_dir, std::string_view context)
    : generation_(oidc_client::process::fork_generation()) {
  if (names_credentials_file(context)) path_ = credentials_path(config_dir) / fsys::path(std::string(context));
}

CredentialsLock::~CredentialsLock() {
  // In a child made by fork() the descriptor was closed at the fork, and its number may be one
  // the child has opened since.
  if (generation_ == oidc_client::process::fork_generation()) close_file();
}

void CredentialsLock::close_file() noexcept {
  if (fd_ < 0) return;
  // Let go explicitly: a copy of the descriptor in a child would otherwise keep the lock.
  if (held_) ::flock(fd_, LOCK_UN);
  if (slot_ >= 0) lock_descriptors[static_cast<std::size_t>(slot_)].store(0);
  ::close(fd_);
  fd_ = -1;
  slot_ = -1;
  held_ = false;
}

CredentialsLock::State CredentialsLock::try_lock() {
  if (const std::uint64_t generation = oidc_client::process::fork_generation(); generation != generation_) {
    // Forked since the file was opened: that opening was the parent's, and is closed here.
    fd_ = -1;
    slot_ = -1;
    held_ = false;
    generation_ = generation;
  }
  if (held_) return State::Held;
  if (!path_) return State::Gone;
  if (fd_ < 0) {
    const int fd = ::open(path_->c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? State::Gone : State::Unavailable;
    fd_ = fd;
    slot_ = register_lock_descriptor(fd);
  }
  int status;
  do {
    status = ::flock(fd_, LOCK_EX | LOCK_NB);
  } while (status != 0 && errno == EINTR);
  if (status != 0) {
    if (errno == EWOULDBLOCK) return State::Busy;
    close_file();
    return State::Unavailable;
  }
  held_ = true;
  // The file may have been replaced by a save, or removed by a logout, since it was opened.
  struct stat opened, standing;
  if (::fstat(fd_, &opened) != 0) {
    close_file();
    return State::Unavailable;
  }
  if (::stat(path_->c_str(), &standing) != 0) {
    const int err = errno;
    close_file();
    return err == ENOENT || err == ENOTDIR ? State::Gone : State::Unavailable;
  }
  if (fs::file_id(opened) == fs::file_id(standing)) {
    locked_file_ = fs::file_id(opened);
    return State::Held;
  }
  close_file();
  return State::Busy;
}

bool CredentialsLock::file_stands() const { return locked_file_ && path_ && stands(*path_, locked_file_); }

Result<fsys::path> config_dir() {
  auto home = home_dir();
  if (!home) return Err{ConfigError::make_other("cannot determine home directory")};
  return fsys::path(*home) / ".voramctl";
}

Result<VoramCtlConfig> load_config_from(const fsys::path& config_dir) {
  const fsys::path path = config_dir / "config";
  if (!fs::exists(path)) return VoramCtlConfig{};
  auto text = fs::read_text(path);
  if (!text) return Err{ConfigError::make_io("failed to read " + show(path), std::move(text).error())};
  auto config = VoramCtlConfig::deserialize(*text);
  if (!config) return Err{ConfigError::make_parse("failed to parse " + show(path), std::move(config).error())};
  return std::move(config).value();
}

Result<std::optional<Credentials>> load_credentials_from(const fsys::path& config_dir, std::string_view context,
                                                         Standing* read) {
  Standing unused;
  Standing& opened = read != nullptr ? *read : unused;
  opened.reset();
  VORAM_TRY(migrate_credentials_if_needed(config_dir));
  if (!names_credentials_file(context)) return std::optional<Credentials>();
  const fsys::path path = credentials_path(config_dir) / fsys::path(std::string(context));
  if (!fs::exists(path)) return std::optional<Credentials>();
  auto text = fs::read_text(path, &opened);
  if (!text) return Err{ConfigError::make_io("failed to read " + show(path), std::move(text).error())};
  auto creds = Credentials::deserialize(*text);
  if (!creds) return Err{ConfigError::make_parse("failed to parse " + show(path), std::move(creds).error())};
  return std::optional<Credentials>(std::move(creds).value());
}

Result<bool> save_credentials_to(const fsys::path& config_dir, std::string_view context,
                                 const Credentials& credentials, const Standing* only_over) {
  if (!names_credentials_file(context)) return Err{no_credentials_file(config_dir, context)};
  const fsys::path dir = VORAM_TRY(ensure_credentials_dir(config_dir));
  const fsys::path path = dir / fsys::path(std::string(context));
  auto text = write_credentials_yaml(credentials);
  if (!text) return Err{ConfigError::make_serialize("failed to serialize credentials", std::move(text).error())};
  std::function<bool()> replace_if;
  if (only_over != nullptr) replace_if = [&path, only_over] { return stands(path, *only_over); };
  if (!VORAM_TRY(atomic_write(path, *text, replace_if))) return false;
  VORAM_TRY(set_file_mode_0600(path));
  return true;
}

Result<void> migrate_credentials_if_needed(const fsys::path& config_dir) {
  const fsys::path legacy = credentials_path(config_dir);
  if (!fs::is_regular_file(legacy)) return {};
  auto text = fs::read_text(legacy);
  if (!text) return Err{ConfigError::make_io("failed to read legacy credentials " + show(legacy), std::move(text).error())};
  auto store = CredentialsStore::deserialize(*text);
  if (!store)
    return Err{ConfigError::make_parse("failed to parse legacy credentials " + show(legacy), std::move(store).error())};
  // A context that could not be written refuses the conversion before anything changes, so that
  // neither it leaves the directory nor the contexts after it are lost.
  for (const auto& entry : store->contexts)
    if (!names_credentials_file(entry.first)) return Err{no_credentials_file(config_dir, entry.first)};
  if (::unlink(legacy.c_str()) != 0)
    return Err{ConfigError::make_io("failed to remove legacy credentials file " + show(legacy), fs::os_error(errno))};
  const fsys::path dir = VORAM_TRY(ensure_credentials_dir(config_dir));
  for (const auto& [context, credentials] : store->contexts) {
    auto yaml_text = write_credentials_yaml(credentials);
    if (!yaml_text)
      return Err{ConfigError::make_serialize("failed to serialize credentials for context '" + context + "'",
                                             std::move(yaml_text).error())};
    const fsys::path path = dir / fsys::path(context);
    VORAM_TRY(atomic_write(path, *yaml_text));
    VORAM_TRY(set_file_mode_0600(path));
  }
  return {};
}

Result<fsys::path> ensure_credentials_dir(const fsys::path& config_dir) {
  fsys::path dir = credentials_path(config_dir);
  if (auto r = fs::create_dir_all(dir); !r)
    return Err{ConfigError::make_io("failed to create credentials directory " + show(dir), std::move(r).error())};
  (void)fs::set_mode(dir, 0700);
  return dir;
}

Result<bool> atomic_write(const fsys::path& target, std::string_view bytes, const std::function<bool()>& replace_if) {
  fsys::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  const std::string shown_dir = show(dir);
  auto create_failed = [&](IoError e) {
    return ConfigError::make_io("failed to create temp file in " + shown_dir, std::move(e));
  };
  if (dir.is_relative()) {
    std::error_code ec;
    fsys::path cwd = fsys::current_path(ec);
    if (ec) return Err{create_failed(IoError{ec, ec.message()})};
    dir = cwd / dir;
  }
  auto temp = create_temp_file(dir);
  if (!temp) return Err{create_failed(std::move(temp).error())};
  const int fd = temp->fd;
  const fsys::path& temp_path = temp->path;
  auto discard = [&] {
    ::close(fd);
    ::unlink(temp_path.c_str());
  };
  if (auto r = write_all(fd, bytes); !r) {
    IoError e = std::move(r).error();
    e.text += " at path \"" + temp_path.string() + "\"";
    discard();
    return Err{ConfigError::make_io("failed to write temp file for " + show(target), std::move(e))};
  }
  if (::fsync(fd) != 0) {
    const int err = errno;
    discard();
    return Err{ConfigError::make_io("failed to sync temp file for " + show(target), fs::os_error(err))};
  }
  if (replace_if && !replace_if()) {
    discard();
    return false;
  }
  const int rename_error =
      fs::has_nul(target) ? EINVAL : (::rename(temp_path.c_str(), target.c_str()) == 0 ? 0 : errno);
  if (rename_error != 0) {
    discard();
    return Err{ConfigError::make_io("failed to persist temp file to " + show(target), fs::os_error(rename_error))};
  }
  ::close(fd);
  return true;
}

bool is_expired(const Credentials& credentials) {
  return is_expired(credentials, std::chrono::system_clock::now());
}

bool is_expired(const Credentials& credentials, std::chrono::system_clock::time_point now) {
  if (!credentials.expiresAt) return false;
  const auto expires = rfc3339::parse(*credentials.expiresAt);
  if (!expires) return false;
  const rfc3339::Instant current = rfc3339::from_time_point(now);
  // Whole seconds remaining, truncated toward zero.
  const __int128 remaining_ns = static_cast<__int128>(expires->seconds - current.seconds) * 1'000'000'000 +
                                (expires->nanoseconds - current.nanoseconds);
  const __int128 remaining_s = remaining_ns / 1'000'000'000;
  return remaining_s < 30;
}

}  // namespace voramctl_config::store

namespace voramctl_config {

voram_client::Result<std::string, std::string> write_credentials_yaml(const Credentials& credentials) {
  return yaml::write_mapping({
      {"accessToken", &credentials.accessToken},
      {"refreshToken", credentials.refreshToken ? &*credentials.refreshToken : nullptr},
      {"expiresAt", credentials.expiresAt ? &*credentials.expiresAt : nullptr},
  });
}

}  // namespace voramctl_config
