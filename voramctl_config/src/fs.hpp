// The file-system steps of the store, as thin wrappers of the POSIX calls that report the
// operating system's error.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <string_view>

#include "voram_client/result.hpp"
#include "voramctl_config/error.hpp"
#include "voramctl_config/store.hpp"

namespace voramctl_config::fs {

template <class T>
using IoResult = voram_client::Result<T, IoError>;

// A path holding a NUL byte names no file: the system calls would see only the part before it
// (context "dev\0x" would reach the file of context "dev"). Such paths fail as invalid.
bool has_nul(const std::filesystem::path& path);

// The file whose status `st` is.
store::FileId file_id(const struct stat& st);

IoError os_error(int err);
// An operating-system error whose text also names the path concerned.
IoError os_error_at(int err, const std::filesystem::path& path);

// Status of the path, following symbolic links: does it exist, and is it a regular file.
bool exists(const std::filesystem::path& path);
bool is_regular_file(const std::filesystem::path& path);

// The whole file as UTF-8 text; a byte-order mark at the start is dropped. A file larger than
// `store::kMaxFileBytes` fails with "File too large". `opened`, when given, is set to the file
// that was opened, read or not.
IoResult<std::string> read_text(const std::filesystem::path& path, store::Standing* opened = nullptr);

// Creates the directory and every missing parent (mode 0777 less the file-creation mask); an
// existing directory is fine, anything else at the path is an error.
IoResult<void> create_dir_all(const std::filesystem::path& path);

IoResult<void> set_mode(const std::filesystem::path& path, unsigned mode);

}  // namespace voramctl_config::fs
