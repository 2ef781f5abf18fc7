// The on-disk store of the command-line tool voramctl, in the directory `.voramctl` under the
// home directory:
// - `config`: the tool's configuration (only read here; the tool owns it);
// - `credentials/<context>`: the stored tokens of each context, one YAML file per context
//   (mode 0600, the directory 0700);
// - `credentials` as a single file: the older layout holding every context, converted into the
//   directory by the first credentials load that finds it.
// Files are never edited in place: new content goes to a temporary file in the target's
// directory, is synchronised to permanent storage and renamed over the target.
//
// Every call blocks, reads the disk anew and keeps no state; none of them logs.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <sys/types.h>

#include "voramctl_config/error.hpp"
#include "voramctl_config/types.hpp"

namespace voramctl_config::store {

// A file of the store larger than this is refused as unreadable, whatever stands at its path
// (a link to an endless device included), so that no reading runs out of memory.
inline constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

// "{home}/.voramctl", home being $HOME when set and not empty, else the current real user's
// entry in the user database. Touches no file. ConfigError Other "cannot determine home
// directory" when there is no home.
Result<std::filesystem::path> config_dir();

// A file, as the system tells one file from another: its device and inode, and when its content
// was written, since the inode of a file replaced may be given to a new one. A save renames a new
// file over a context's file, so after a save another file stands at the path.
struct FileId {
  dev_t device;
  ino_t inode;
  std::int64_t modified_ns;
  friend bool operator==(const FileId&, const FileId&) = default;
};

// What stands at a context's path: a file, or nothing.
using Standing = std::optional<FileId>;

// The configuration in `{config_dir}/config`. A missing file (or one whose status cannot be
// read) gives the empty configuration; an unreadable or non-UTF-8 file is Io "failed to read
// {path}"; a file that does not parse is Parse "failed to parse {path}".
Result<VoramCtlConfig> load_config_from(const std::filesystem::path& config_dir);

// The credentials of `context` in `{config_dir}/credentials/{context}`, after converting the
// older single file if it exists. None when the context has no file, and when its name names
// none: empty, "." or "..", or holding a "/" or a NUL byte. `read`, when given, is set to the
// file that was read (also when it fails to read or parse), or to nothing when none stood there.
Result<std::optional<Credentials>> load_credentials_from(const std::filesystem::path& config_dir,
                                                         std::string_view context, Standing* read = nullptr);

// Replaces the context's file atomically and gives it mode 0600; true once it is replaced. Does
// not convert the older file. A name that names no file fails with Io "failed to persist temp
// file to {path}" before anything is written.
//
// A save made from what its caller read passes `only_over`, what stood at the path then (the
// file whose refresh lock it holds, or the file or absence it read): the file is replaced only
// while that still stands there, asked right before the new file is renamed over it (its
// content written and synchronised by then). When it no longer does (a logout removed the file,
// a new login or another save replaced it, a login appeared where there was none), nothing is
// written and the result is false.
Result<bool> save_credentials_to(const std::filesystem::path& config_dir, std::string_view context,
                                 const Credentials& credentials, const Standing* only_over = nullptr);

// True when fewer than 30 whole seconds remain before `expiresAt`; false without `expiresAt`
// or when it is not an RFC 3339 date-time.
bool is_expired(const Credentials& credentials);
bool is_expired(const Credentials& credentials, std::chrono::system_clock::time_point now);

// The lock that serialises the refreshes of one context's stored tokens across processes: an
// advisory lock (flock) on the context's credentials file itself, so that the refreshes of other
// contexts never wait for it and no file is left behind that could be read as a context. A save
// renames a new file over the old one, so the lock counts only once it is held on the file that
// stands at the path. It belongs to this process's own opening of the file: a child made by fork()
// closes its copy (it never holds its parent's lock, nor keeps it held after the parent dies) and
// never unlocks or closes a descriptor in the lock's name; the system lets the lock go when its
// holder dies.
class CredentialsLock {
 public:
  enum class State {
    Held,         // this object holds the lock of the file that stands at the path
    Busy,         // another holds it (or the file was just replaced: try again)
    Gone,         // no credentials are stored for the context (a logout removed them)
    Unavailable,  // the file cannot be opened, or its file system takes no such locks
  };

  CredentialsLock(const std::filesystem::path& config_dir, std::string_view context);
  CredentialsLock(const CredentialsLock&) = delete;
  CredentialsLock& operator=(const CredentialsLock&) = delete;
  // Lets the lock go when held, and closes the file.
  ~CredentialsLock();

  // Takes the lock without waiting. A process made by fork() starts over with an opening of its
  // own.
  State try_lock();

  // Whether the file whose lock this object took still stands at the path: a logout removes it,
  // a new login puts another file in its place. Asked before a save, which would undo either.
  // False when the lock was never held.
  bool file_stands() const;

  // The file whose lock this object took; nothing when the lock was never held.
  const Standing& locked_file() const noexcept { return locked_file_; }

 private:
  void close_file() noexcept;

  std::optional<std::filesystem::path> path_;  // none when the context names no file
  int fd_ = -1;
  int slot_ = -1;  // where the descriptor is registered for closing in a forked child, or -1
  bool held_ = false;
  std::uint64_t generation_;  // the process's fork generation when the file was opened
  Standing locked_file_;  // the file whose lock was taken
};

// --- the steps the operations above are made of

// Converts the older single `credentials` file into the directory, when it is a regular file
// (links followed); otherwise does nothing.
Result<void> migrate_credentials_if_needed(const std::filesystem::path& config_dir);

// Creates `{config_dir}/credentials` with its missing parents and sets its mode to 0700 (a
// failure of the mode change is ignored). Returns the directory.
Result<std::filesystem::path> ensure_credentials_dir(const std::filesystem::path& config_dir);

// Writes `bytes` to a new temporary file ".tmpXXXXXX" in the target's directory, synchronises
// it to permanent storage and renames it over `target`; true once it is renamed. `replace_if`,
// when given, is asked right before the rename: when it answers false, the temporary file is
// removed, `target` is left as it is and the result is false. On failure no temporary file is
// left. The target's mode is left to the caller.
Result<bool> atomic_write(const std::filesystem::path& target, std::string_view bytes,
                          const std::function<bool()>& replace_if = {});

}  // namespace voramctl_config::store

namespace voramctl_config {

// The YAML text of one Credentials: exactly the three keys accessToken, refreshToken and
// expiresAt, one per line, absent values as plain null, texts plain where they read back as the
// same text and quoted otherwise. The error is the YAML writer's description.
voram_client::Result<std::string, std::string> write_credentials_yaml(const Credentials& credentials);

}  // namespace voramctl_config
