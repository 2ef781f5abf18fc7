/*
 * Tests the per-context credentials store and its expiry helpers against a real temporary home, in
 * which each test fixture points HOME at a fresh directory and uses dir_ as the store root.
 * Credentials live as one three-line YAML file per context under the credentials directory, and a
 * legacy single file at that path is converted into that directory by the first load. Writes go
 * through a uniquely named temporary file that is then renamed over the target. A per-context
 * refresh lock and a recorded store::Standing let a save write only while the file that was read
 * or locked still stands.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>

#include <gtest/gtest.h>

#include "temp_home.hpp"
#include "voram_client/dsl/rand_id.hpp"
#include "voramctl_config/refresh.hpp"
#include "voramctl_config/store.hpp"

namespace voramctl_config {
namespace {

using testing::TempHome;
using Creds = TempHome;
using namespace std::chrono;
namespace fsys = std::filesystem;

// Builds Credentials with the refresh token and expiry absent unless given, which keeps the case
// tables short.
Credentials creds(std::string access, std::optional<std::string> refresh = {}, std::optional<std::string> expires = {}) {
  return Credentials{std::move(access), std::move(refresh), std::move(expires)};
}

TEST_F(Creds, MissingFileOrDanglingLinkLoadsAsNone) {
  auto got = store::load_credentials_from(dir_, "dev");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());

  fsys::create_directories(dir_ / "credentials");
  // The link's target under home is never created, so the entry exists but leads nowhere, and it
  // loads as none just like a missing file.
  fsys::create_symlink(home_ / "gone", dir_ / "credentials" / "dev");
  got = store::load_credentials_from(dir_, "dev");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
}

TEST_F(Creds, ReadingFiles) {
  struct Case {
    const char* yaml;
    std::optional<Credentials> expected;  // none: fails with Parse and this reader error
    const char* error = nullptr;
  };
  const Case cases[] = {
      {"accessToken: abc\n", creds("abc")},
      {"accessToken: ''\n", creds("")},
      {"accessToken: a\nrefreshToken: r\nexpiresAt: 2030-01-01T00:00:00+00:00\nother: [1]\n",
       creds("a", "r", "2030-01-01T00:00:00+00:00")},
      {"accessToken: 12\nrefreshToken: ~\nexpiresAt: null\n", creds("12")},
      {"accessToken: ~\n", std::nullopt, "invalid type for `accessToken`: expected a string, found null at line 1 column 14"},
      {"refreshToken: r\n", std::nullopt, "missing field `accessToken` at line 1 column 1"},
      {"", std::nullopt, "missing field `accessToken`"},
      {"~\n", std::nullopt, "missing field `accessToken` at line 1 column 1"},
      {"accessToken: a\n---\naccessToken: b\n", std::nullopt, "more than one document in the text at line 2 column 1"},
  };
  const fsys::path file = dir_ / "credentials" / "dev";
  fsys::create_directories(file.parent_path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // Each case overwrites the same file, so the result depends only on that case's text.
    TempHome::write_file(file, c.yaml);
    auto got = store::load_credentials_from(dir_, "dev");
    if (c.expected) {
      ASSERT_TRUE(got.ok()) << got.error().to_string();
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().kind, ConfigError::Kind::Parse);
      EXPECT_EQ(got.error().to_string(), "failed to parse " + file.string() + ": " + c.error);
    }
  }
  fsys::remove(file);
  // A directory where the file should be is a read error, not a parse error and not none.
  fsys::create_directory(file);
  auto got = store::load_credentials_from(dir_, "dev");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "failed to read " + file.string() + ": Is a directory");
}

TEST_F(Creds, FilesLargerThanTheCapAreUnreadable) {
  const fsys::path file = dir_ / "credentials" / "dev";
  fsys::create_directories(file.parent_path());
  // /dev/zero never ends, so the read has to stop at the size cap and report File too large.
  fsys::create_symlink("/dev/zero", file);
  auto got = store::load_credentials_from(dir_, "dev");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "failed to read " + file.string() + ": File too large");

  fsys::remove_all(dir_ / "credentials");
  TempHome::write_file(dir_ / "credentials", "contexts: {}\n");
  // One byte over kMaxFileBytes at the legacy path is refused before any parsing, and the refused
  // file stays a regular file.
  fsys::resize_file(dir_ / "credentials", store::kMaxFileBytes + 1);
  got = store::load_credentials_from(dir_, "dev");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().to_string(), "failed to read legacy credentials " + (dir_ / "credentials").string() + ": File too large");
  EXPECT_TRUE(fsys::is_regular_file(dir_ / "credentials"));
}

TEST_F(Creds, SaveWritesThreeLinesWithModesAndNoTemporaryFile) {
  ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("abc")).ok());
  const fsys::path dir = dir_ / "credentials";
  // Absent fields are written as a literal null, so a save always produces three lines in a fixed
  // order.
  EXPECT_EQ(TempHome::read_file(dir / "dev"), "accessToken: abc\nrefreshToken: null\nexpiresAt: null\n");
  EXPECT_EQ(TempHome::mode_of(dir), 0700u);
  EXPECT_EQ(TempHome::mode_of(dir / "dev"), 0600u);
  // A listing with only dev shows that no temporary file was left beside the saved one.
  EXPECT_EQ(TempHome::listing(dir), std::vector<std::string>{"dev"});

  // Replacing a file of any mode leaves the new content with mode 0600.
  ::chmod((dir / "dev").c_str(), 0644);
  ::chmod(dir.c_str(), 0755);
  // The fractional seconds in the expiry must come back exactly as given.
  const Credentials full = creds("new", "r-1", "2030-01-01T00:00:00.5+00:00");
  ASSERT_TRUE(store::save_credentials_to(dir_, "dev", full).ok());
  EXPECT_EQ(TempHome::mode_of(dir / "dev"), 0600u);
  EXPECT_EQ(TempHome::mode_of(dir), 0700u);
  EXPECT_EQ(TempHome::listing(dir), std::vector<std::string>{"dev"});
  auto back = store::load_credentials_from(dir_, "dev");
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(*back, full);
}

TEST_F(Creds, WrittenTextsReadBackAsTheSameTexts) {
  // These texts would otherwise read back as null, a boolean, a number, a merge key, structure, a
  // comment, an anchor, alias, tag or directive, or would lose their spaces. The writer has to
  // quote or escape each one so that it reads back unchanged.
  const std::string tokens[] = {"null", "NULL", "~", "", "true", "no", "On", "123", "-1.5e3", "0x1F", ".inf", "<<",
                                "a: b", "#hash", "- item", "'quoted'", "\"dq\"", " lead", "trail ", "multi\nline",
                                "tab\there", "ünïcödé", "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.sig_-+/=", "[x]", "{y}",
                                "&anchor", "*alias", "!tag", "%dir", "@at", "`tick", "|", ">", "?", ":", "---", "..."};
  for (const std::string& t : tokens) {
    SCOPED_TRACE(t);
    const Credentials c = creds(t, t, t);
    auto text = write_credentials_yaml(c);
    ASSERT_TRUE(text.ok()) << text.error();
    // Exactly three newlines means that even "multi\nline" was escaped onto one line.
    EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 3) << *text;
    auto back = Credentials::deserialize(*text);
    ASSERT_TRUE(back.ok()) << back.error() << "\n" << *text;
    EXPECT_EQ(*back, c) << *text;
  }
}

TEST_F(Creds, TextThatIsNotUtf8CannotBeSaved) {
  // As strict as the reader: encoded surrogates, code points above U+10FFFF and overlong forms
  // are refused too, in any of the three texts, before anything is written.
  for (const std::string bad : {"bad\xFF", "\xED\xA0\x80", "a\xED\xBF\xBFz", "\xF4\x90\x80\x80", "\xF6\x9C\x84\x95",
                                "\xC0\xAF", "\xE0\x80\xAF", "\xF0\x80\x80\xAF", "cut\xE2\x82"}) {
    // Each bad text is tried in the access token, the refresh token and the expiry in turn.
    for (const Credentials& c : {creds(bad), creds("ok", bad), creds("ok", "r", bad)}) {
      SCOPED_TRACE(bad);
      auto r = store::save_credentials_to(dir_, "dev", c);
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, ConfigError::Kind::Serialize);
      EXPECT_EQ(r.error().to_string(), "failed to serialize credentials: a text to write is not valid UTF-8");
      // An empty listing of the credentials directory shows that no file and no temporary file was
      // created.
      EXPECT_EQ(TempHome::listing(dir_ / "credentials"), std::vector<std::string>{});
    }
  }
}

TEST_F(Creds, LegacyFileIsConvertedByTheFirstLoad) {
  const fsys::path legacy = dir_ / "credentials";
  // The legacy layout keeps every context under contexts, and its keys are deliberately out of
  // order.
  TempHome::write_file(legacy, "contexts:\n  b:\n    accessToken: tb\n  a:\n    accessToken: ta\n    refreshToken: ra\n");
  auto got = store::load_credentials_from(dir_, "a");
  ASSERT_TRUE(got.ok()) << got.error().to_string();
  EXPECT_EQ(*got, creds("ta", "ra"));
  ASSERT_TRUE(fsys::is_directory(legacy));
  EXPECT_EQ(TempHome::mode_of(legacy), 0700u);
  // The conversion writes every context, not only the one requested, and the listing comes back
  // sorted.
  EXPECT_EQ(TempHome::listing(legacy), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(TempHome::mode_of(legacy / "a"), 0600u);
  EXPECT_EQ(TempHome::mode_of(legacy / "b"), 0600u);
  EXPECT_EQ(TempHome::read_file(legacy / "b"), "accessToken: tb\nrefreshToken: null\nexpiresAt: null\n");

  // After the conversion, a context the legacy file lacked loads as none from the new directory.
  got = store::load_credentials_from(dir_, "c");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
}

TEST_F(Creds, LegacyFileWithNullDocumentBecomesAnEmptyDirectory) {
  // A null legacy document has no contexts, so it converts to an empty directory and the load
  // finds nothing.
  TempHome::write_file(dir_ / "credentials", "~\n");
  auto got = store::load_credentials_from(dir_, "a");
  ASSERT_TRUE(got.ok());
  EXPECT_FALSE(got->has_value());
  EXPECT_TRUE(fsys::is_directory(dir_ / "credentials"));
  EXPECT_EQ(TempHome::listing(dir_ / "credentials"), std::vector<std::string>{});
}

TEST_F(Creds, BrokenLegacyFileFailsEveryLoadAndStays) {
  const fsys::path legacy = dir_ / "credentials";
  TempHome::write_file(legacy, "contexts:\n  a: ~\n");
  for (int i = 0; i < 2; ++i) {
    auto got = store::load_credentials_from(dir_, "a");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(),
              "failed to parse legacy credentials " + legacy.string() + ": missing field `accessToken` at line 2 column 6");
  }
  EXPECT_TRUE(fsys::is_regular_file(legacy));

  // A save does not convert the file, and cannot make the directory where it stands.
  auto saved = store::save_credentials_to(dir_, "a", creds("t"));
  ASSERT_FALSE(saved.ok());
  // The save tries to create the directory where the legacy file stands and fails with File
  // exists.
  EXPECT_EQ(saved.error().to_string(), "failed to create credentials directory " + legacy.string() + ": File exists");
}

TEST_F(Creds, ContextNamesThatWouldLeaveTheirFileNameNoFile) {
  // What stands where such a name would lead (the home directory, the store, a subdirectory of
  // the credentials directory, the file of the context before a NUL) is neither read nor replaced.
  const fsys::path cred_dir = dir_ / "credentials";
  const std::string planted = "accessToken: planted\nrefreshToken: r\nexpiresAt: null\n";
  fsys::create_directories(cred_dir / "team");
  for (const fsys::path& p : {home_ / "escaped-ctx", dir_ / "x", cred_dir / "team" / "dev", cred_dir / "dev"})
    TempHome::write_file(p, planted);
  // The names are empty, made only of dots, contain a separator, are absolute, or hold a NUL. The
  // NUL names are built with an explicit length so the NUL stays in the string, and the text
  // before it is dev, whose planted file must still not be read.
  const std::string names[] = {"",         ".",      "..", "../../escaped-ctx", "../x", (home_ / "escaped-ctx").string(),
                               "team/dev", "dev/",   "/",  std::string("dev\0x", 5), std::string("dev\0/x", 6)};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    auto got = store::load_credentials_from(dir_, name);
    ASSERT_TRUE(got.ok()) << got.error().to_string();
    EXPECT_FALSE(got->has_value());
    auto saved = store::save_credentials_to(dir_, name, creds("new"));
    ASSERT_FALSE(saved.ok());
    EXPECT_EQ(saved.error().kind, ConfigError::Kind::Io);
    // The message appends the name as given to the credentials directory, so a NUL in it stays in
    // the expected text.
    EXPECT_EQ(saved.error().to_string(),
              "failed to persist temp file to " + cred_dir.string() + "/" + name + ": Invalid argument");
  }
  for (const fsys::path& p : {home_ / "escaped-ctx", dir_ / "x", cred_dir / "team" / "dev", cred_dir / "dev"})
    EXPECT_EQ(TempHome::read_file(p), planted) << p;
  // These listings show that nothing new was created in home, in the store or in the credentials
  // directory.
  EXPECT_EQ(TempHome::listing(home_), (std::vector<std::string>{".voramctl", "escaped-ctx"}));
  EXPECT_EQ(TempHome::listing(dir_), (std::vector<std::string>{"credentials", "x"}));
  EXPECT_EQ(TempHome::listing(cred_dir), (std::vector<std::string>{"dev", "team"}));
  EXPECT_EQ(TempHome::listing(cred_dir / "team"), std::vector<std::string>{"dev"});

  // Dots and other characters inside a name are ordinary file names.
  for (const std::string name : {".hidden", "a..b", "...", "team\\dev", "dev ", "ünï:cödé"}) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(store::save_credentials_to(dir_, name, creds(name)).ok());
    auto got = store::load_credentials_from(dir_, name);
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(*got, creds(name));
    EXPECT_TRUE(fsys::is_regular_file(cred_dir / name));
  }
}

TEST_F(Creds, LegacyFileWithANameThatNamesNoFileIsNotConverted) {
  // Converting must not write outside the credentials directory, nor lose the other contexts.
  const fsys::path legacy = dir_ / "credentials";
  // A conversion refuses the whole legacy file if any one name is bad, so even the valid context
  // ok fails to load.
  const std::string text = "contexts:\n  ../escaped:\n    accessToken: te\n  ok:\n    accessToken: tok\n";
  TempHome::write_file(legacy, text);
  for (int i = 0; i < 2; ++i) {
    auto got = store::load_credentials_from(dir_, "ok");
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().to_string(), "failed to persist temp file to " + legacy.string() + "/../escaped: Invalid argument");
  }
  // The legacy file is left byte for byte as it was, and no escaped file appears next to it.
  EXPECT_EQ(TempHome::read_file(legacy), text);
  EXPECT_EQ(TempHome::listing(dir_), std::vector<std::string>{"credentials"});
}

// Scripted words choose the temporary names: a word's top six bits index A-Z, a-z, 0-9.
std::function<std::uint32_t()> names_from(std::vector<char> letters) {
  // The words and the position are held by shared_ptr, so copies of the returned std::function
  // share one script.
  auto words = std::make_shared<std::vector<std::uint32_t>>();
  const std::string_view alphabet = voram_client::dsl::kRandIdAlphabet;
  for (char c : letters)
    for (int i = 0; i < 6; ++i) words->push_back(static_cast<std::uint32_t>(alphabet.find(c)) << 26);
  auto next = std::make_shared<std::size_t>(0);
  // The modulo repeats the script, so a single letter produces the same name on every try.
  return [words, next] { return (*words)[(*next)++ % words->size()]; };
}

TEST_F(Creds, AtomicWriteTriesAnotherNameWhenOneIsTaken) {
  const fsys::path target = home_ / "out";
  TempHome::write_file(home_ / ".tmpAAAAAA", "someone else's");
  voram_client::dsl::ScopedWordSource words(names_from({'A', 'B'}));
  ASSERT_TRUE(store::atomic_write(target, "data").ok());
  EXPECT_EQ(TempHome::read_file(target), "data");
  EXPECT_EQ(TempHome::read_file(home_ / ".tmpAAAAAA"), "someone else's");
  // .tmpBBBBBB is absent afterwards because it was the second name tried and was renamed to the
  // target.
  EXPECT_FALSE(fsys::exists(home_ / ".tmpBBBBBB"));
}

TEST_F(Creds, AtomicWriteGivesUpAfterEveryNameIsTaken) {
  TempHome::write_file(home_ / ".tmpAAAAAA", "");
  // With only 'A', every name tried collides with the planted file until atomic_write gives up,
  // and the target is never created.
  voram_client::dsl::ScopedWordSource words(names_from({'A'}));
  auto r = store::atomic_write(home_ / "out", "data");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().to_string(), "failed to create temp file in " + home_.string() +
                                       ": too many temporary files exist at path \"" + home_.string() + "\"");
  EXPECT_FALSE(fsys::exists(home_ / "out"));
}

TEST_F(Creds, AtomicWriteFailuresLeaveNoTemporaryFile) {
  // A rename over a non-empty directory fails after the temporary file was written and synced.
  const fsys::path target = home_ / "busy";
  fsys::create_directories(target / "inside");
  auto r = store::atomic_write(target, "data");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message, "failed to persist temp file to " + target.string());
  // Only .voramctl and busy remain, so the temporary file was removed after the failed rename.
  EXPECT_EQ(TempHome::listing(home_), (std::vector<std::string>{".voramctl", "busy"}));
}

TEST_F(Creds, AtomicWriteShowsARelativeDirectoryAsGiven) {
  const fsys::path cwd = fsys::current_path();
  fsys::current_path(home_);
  // A relative target is reported with its directory exactly as given, and a bare file name uses
  // the current directory.
  auto missing = store::atomic_write("missing/file", "x");
  auto plain = store::atomic_write("plain", "x");
  // The working directory is restored before any ASSERT, because a failed ASSERT would return
  // early and leave the process inside a home that is about to be removed.
  fsys::current_path(cwd);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "failed to create temp file in missing");
  ASSERT_TRUE(plain.ok());
  EXPECT_EQ(TempHome::read_file(home_ / "plain"), "x");
}

TEST_F(Creds, TheRefreshLockOfAContextIsHeldByOneOpeningAtATimeAndLeavesNoFile) {
  using State = store::CredentialsLock::State;
  EXPECT_EQ(store::CredentialsLock(dir_, "dev").try_lock(), State::Gone);  // nothing stored, nothing to lock
  ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("a")).ok());
  ASSERT_TRUE(store::save_credentials_to(dir_, "prod", creds("b")).ok());
  auto first = std::make_unique<store::CredentialsLock>(dir_, "dev");
  auto second = std::make_unique<store::CredentialsLock>(dir_, "dev");
  store::CredentialsLock other_context(dir_, "prod");
  EXPECT_EQ(first->try_lock(), State::Held);
  // A second try by the same holder still reports Held, while another opening of the same context
  // reports Busy. A different context locks on its own.
  EXPECT_EQ(first->try_lock(), State::Held);
  EXPECT_EQ(second->try_lock(), State::Busy);
  EXPECT_EQ(other_context.try_lock(), State::Held);
  // The holder's save replaces the file: the one waiting for the old file takes the new one.
  ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("c")).ok());
  first.reset();
  // One more Busy comes after the release before the waiting lock is held.
  EXPECT_EQ(second->try_lock(), State::Busy);
  EXPECT_EQ(second->try_lock(), State::Held);
  // Only dev and prod are in the directory, so holding and releasing the locks created no lock
  // file.
  EXPECT_EQ(std::distance(fsys::directory_iterator(dir_ / "credentials"), fsys::directory_iterator()), 2);
  // A logout removes the file while a refresh waits for it: once the holder lets go, there is
  // nothing to lock.
  store::CredentialsLock third(dir_, "dev");
  EXPECT_EQ(third.try_lock(), State::Busy);
  fsys::remove(dir_ / "credentials" / "dev");
  second.reset();
  // The file has been removed and the holder has let go, so the waiting opening reports Gone. A
  // name that leaves the directory also reports Gone.
  EXPECT_EQ(third.try_lock(), State::Gone);
  EXPECT_EQ(store::CredentialsLock(dir_, "../dev").try_lock(), State::Gone);
}

// A save made from what its caller read writes only while that still stands at the path: the file
// read, or nothing where nothing stood; never over another save, a logout or a new login.
TEST_F(Creds, ASaveMadeFromWhatWasReadWritesOnlyWhileThatStillStands) {
  const fsys::path file = dir_ / "credentials" / "dev";
  store::Standing read;
  // Passing &read records what stood at the path: std::nullopt when no file was there.
  ASSERT_TRUE(store::load_credentials_from(dir_, "dev", &read).ok());
  EXPECT_EQ(read, std::nullopt);
  // A save with a standing returns whether it wrote. Here nothing stood and nothing stands, so it
  // writes.
  ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("first"), &read).value());  // nothing stood: written

  ASSERT_TRUE(store::load_credentials_from(dir_, "dev", &read).value().has_value());
  ASSERT_TRUE(read.has_value());
  const store::Standing first = read;
  ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("another")).ok());  // another save meanwhile
  // first records a file that another save has since replaced, so the late save returns false and
  // the other content stays.
  EXPECT_FALSE(store::save_credentials_to(dir_, "dev", creds("late"), &first).value());
  EXPECT_TRUE(TempHome::read_file(file).starts_with("accessToken: another\n"));

  const store::Standing nothing;
  // A default Standing means nothing stood, but a file now exists, so the save is refused.
  EXPECT_FALSE(store::save_credentials_to(dir_, "dev", creds("late"), &nothing).value());  // a login appeared
  fsys::remove(file);
  // After the removal the recorded file no longer stands, and the refused save does not create the
  // file again.
  EXPECT_FALSE(store::save_credentials_to(dir_, "dev", creds("late"), &first).value());  // a logout
  EXPECT_FALSE(fsys::exists(file));

  // A file that fails to parse is still the file read.
  std::ofstream(file) << "accessToken: [unclosed\n";
  EXPECT_FALSE(store::load_credentials_from(dir_, "dev", &read).ok());
  EXPECT_TRUE(read.has_value());
  // The standing was recorded even though the load failed to parse, so the save over that same
  // file goes ahead.
  EXPECT_TRUE(store::save_credentials_to(dir_, "dev", creds("mended"), &read).value());
}

// A holder asks before its save whether the file it locked still stands: a logout removed it, or a
// new login put another file in its place.
TEST_F(Creds, TheHolderOfTheRefreshLockSeesWhetherItsFileStillStands) {
  using State = store::CredentialsLock::State;
  ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("a")).ok());
  store::CredentialsLock unheld(dir_, "dev");
  // A lock that was never taken does not report its file as standing.
  EXPECT_FALSE(unheld.file_stands());
  {
    store::CredentialsLock lock(dir_, "dev");
    ASSERT_EQ(lock.try_lock(), State::Held);
    EXPECT_TRUE(lock.file_stands());
    ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("b")).ok());  // a new login
    // A save by another party replaced the file the lock holds, so file_stands turns false while
    // the lock is still held.
    EXPECT_FALSE(lock.file_stands());
  }
  store::CredentialsLock lock(dir_, "dev");
  ASSERT_EQ(lock.try_lock(), State::Held);
  fsys::remove(dir_ / "credentials" / "dev");  // a logout
  EXPECT_FALSE(lock.file_stands());
}

// A save under the refresh lock replaces the file only while the file locked still stands, asked
// once the new content is written and synchronised, right before the rename; otherwise it
// writes nothing and leaves no temporary file.
TEST_F(Creds, ASaveUnderTheRefreshLockWritesNothingOverALogoutOrANewLogin) {
  using State = store::CredentialsLock::State;
  const fsys::path file = dir_ / "credentials" / "dev";
  // Counts the entries in the credentials directory, so any temporary file left behind would show
  // up.
  auto entries = [&] { return std::distance(fsys::directory_iterator(file.parent_path()), fsys::directory_iterator()); };
  for (const bool logout : {true, false}) {
    ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("old")).ok());
    store::CredentialsLock lock(dir_, "dev");
    ASSERT_EQ(lock.try_lock(), State::Held);
    if (logout) {
      fsys::remove(file);
    } else {
      ASSERT_TRUE(store::save_credentials_to(dir_, "dev", creds("new-login")).ok());
    }
    // Passing the lock's file as the standing ties the save to the file the lock holds.
    auto saved = store::save_credentials_to(dir_, "dev", creds("refreshed"), &lock.locked_file());
    ASSERT_TRUE(saved.ok()) << saved.error().to_string();
    // The call succeeds yet returns false: the save was declined, not failed.
    EXPECT_FALSE(*saved);
    EXPECT_EQ(fsys::exists(file), !logout);
    if (!logout) {
      EXPECT_TRUE(TempHome::read_file(file).starts_with("accessToken: new-login\n"));
    }
    EXPECT_EQ(entries(), logout ? 0 : 1);  // no temporary file left
  }
  store::CredentialsLock lock(dir_, "dev");
  ASSERT_EQ(lock.try_lock(), State::Held);
  auto saved = store::save_credentials_to(dir_, "dev", creds("refreshed"), &lock.locked_file());
  // Nothing changed the file since it was locked, so this save writes and returns true.
  ASSERT_TRUE(saved.ok() && *saved);
  EXPECT_TRUE(TempHome::read_file(file).starts_with("accessToken: refreshed\n"));

  // The question comes when the new content is complete on disk, just before the rename.
  const fsys::path target = home_ / "target";
  std::string seen;
  // The callback runs between the write and the rename. It copies any .tmp file it finds and
  // returns false, which cancels the rename.
  auto written = store::atomic_write(target, "data", [&] {
    for (const auto& entry : fsys::directory_iterator(home_))
      if (entry.path().filename().string().starts_with(".tmp")) seen = TempHome::read_file(entry.path());
    return false;
  });
  ASSERT_TRUE(written.ok());
  EXPECT_FALSE(*written);
  EXPECT_EQ(seen, "data");
  // The temporary file held the full data when the question was asked, yet the target was never
  // created and atomic_write still returns ok with false.
  EXPECT_FALSE(fsys::exists(target));
}

TEST(Expiry, WholeSecondsRemainingAgainst30) {
  const auto now = sys_days{2025y / 3 / 1} + 12h;  // 2025-03-01T12:00:00Z
  struct Case {
    std::optional<std::string> expires_at;
    bool expired;
  };
  // The cases show that a token is expired when fewer than 30 whole seconds remain: 30.4 s left
  // truncates to 30 and is not expired, 29.99 s truncates to 29 and is. Offsets are converted to
  // UTC, and lowercase t and z are accepted. Text that does not parse, an impossible date, a time
  // without an offset and empty text all count as not expired.
  const Case cases[] = {
      {std::nullopt, false},
      {"2025-03-01T12:00:20+00:00", true},
      {"2025-03-01T12:00:31Z", false},
      {"2025-03-01T12:00:30.4+00:00", false},
      {"2025-03-01T12:00:29.99+00:00", true},
      {"2025-03-01T12:00:30+00:00", false},
      {"2025-03-01T11:00:00+00:00", true},
      {"2025-03-01T11:59:59.5Z", true},
      {"2025-03-01T14:00:31+02:00", false},  // 12:00:31 UTC
      {"2025-03-01T14:00:20+02:00", true},
      {"2025-03-01T07:00:29-05:00", true},
      {"2025-03-01t12:01:00z", false},
      {"tomorrow", false},
      {"2025-02-30T12:00:00Z", false},
      {"2025-03-01T12:00:00", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expires_at.value_or("(absent)"));
    EXPECT_EQ(store::is_expired(creds("t", {}, c.expires_at), now), c.expired);
  }
  // A 20-second lifetime measured from the real clock is already inside the window, while the
  // default lifetime is not.
  EXPECT_TRUE(store::is_expired(creds("t", {}, refresh::expires_at_from(20))));
  EXPECT_FALSE(store::is_expired(creds("t", {}, refresh::expires_at_from(std::nullopt))));
}

TEST(Expiry, ExpiryTextOfANewToken) {
  const auto noon = sys_days{2025y / 3 / 1} + 12h;
  // Without a lifetime the expiry is one hour ahead.
  EXPECT_EQ(refresh::expires_at_from(std::nullopt, noon), "2025-03-01T13:00:00+00:00");
  EXPECT_EQ(refresh::expires_at_from(0, noon), "2025-03-01T12:00:00+00:00");
  EXPECT_EQ(refresh::expires_at_from(-60, noon), "2025-03-01T11:59:00+00:00");
  // 366 days from 2025-03-01 lands on 2026-03-02, because the year in between has 365 days.
  EXPECT_EQ(refresh::expires_at_from(86400 * 366, noon), "2026-03-02T12:00:00+00:00");
  // Whole seconds have no fraction, and a fraction is written in groups of three digits just wide
  // enough for it: 125 ms gives .125, 125 µs gives .000125 and 5 ns gives .000000005.
  EXPECT_EQ(refresh::expires_at_from(0, noon + 125ms), "2025-03-01T12:00:00.125+00:00");
  EXPECT_EQ(refresh::expires_at_from(0, noon + 125us), "2025-03-01T12:00:00.000125+00:00");
  EXPECT_EQ(refresh::expires_at_from(0, noon + 5ns), "2025-03-01T12:00:00.000000005+00:00");
  // A time before 1970 keeps its positive fraction, shown in the milliseconds group as .500.
  EXPECT_EQ(refresh::expires_at_from(0, sys_days{1969y / 12 / 31} + 23h + 59min + 59s + 500ms),
            "1969-12-31T23:59:59.500+00:00");
  // Lifetimes beyond the years 0000 to 9999 end at their edge.
  EXPECT_EQ(refresh::expires_at_from(std::numeric_limits<std::int64_t>::max(), noon),
            "9999-12-31T23:59:59.999999999+00:00");
  // Both the most negative lifetime and a large negative one end at the first instant of year
  // 0000.
  EXPECT_EQ(refresh::expires_at_from(std::numeric_limits<std::int64_t>::min(), noon), "0000-01-01T00:00:00+00:00");
  EXPECT_EQ(refresh::expires_at_from(-64'000'000'000, noon), "0000-01-01T00:00:00+00:00");
}

}  // namespace
}  // namespace voramctl_config
