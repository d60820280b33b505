// The Windows helpers against the real system under Wine: the registry, shell links, known
// folders, and processes. icacls.exe is the project's fake (the test_doubles fixture puts it in
// system32), steered through its environment variables; it also stands in for programs that
// open_app starts, since it writes down the arguments it was given.
#include "platform/win/error.hpp"
#include "platform/win/handle.hpp"
#include "platform/win/process.hpp"
#include "platform/base/utf.hpp"
#include "tavirel-setup/src/windows.hpp"
#include "tools/test-support/shell_link.hpp"

#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <regex>
#include <thread>
#include <vector>

namespace setup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Lines = std::vector<std::string>;
using test_support::read_link;

// --- Helpers ----------------------------------------------------------------------------------

class TempFolder {
public:
  // The name always holds blanks, so each path built on it also tests quoting. Failure to clear an
  // old folder is ignored, but create_directories throws, so a test cannot go on without its
  // folder.
  explicit TempFolder(const std::wstring& name) : m_path(fs::temp_directory_path() / (L"tavirel windows " + name)) {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
    fs::create_directories(m_path);
  }
  // The error_code overload keeps the destructor from throwing when a started program still holds
  // a file here. What remains is cleared the next time a test uses the same name.
  ~TempFolder() {
    std::error_code ignored;
    fs::remove_all(m_path, ignored);
  }
  // A copy would delete the folder while the other object still used it.
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const fs::path& path() const { return m_path; }

private:
  fs::path m_path;
};

// Sets an environment variable of this process (inherited by its children) for one scope.
class ScopedVariable {
public:
  // The object must be created before the child process starts, since a child gets its copy of the
  // environment at that moment.
  ScopedVariable(const wchar_t* name, const std::wstring& value) : m_name(name) {
    SetEnvironmentVariableW(name, value.c_str());
  }
  // A null value deletes the variable; a value it had before the scope is not restored.
  ~ScopedVariable() { SetEnvironmentVariableW(m_name, nullptr); }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
  // Only the pointer is kept, so the name must outlive the object. The tests pass string literals.
  const wchar_t* m_name;
};

fs::path fake_icacls() { return *win::system_folder() / L"icacls.exe"; }

// The lines of a log the fake writes, once the writer has closed it (until then an exclusive
// open fails); none when it does not appear in time.
std::optional<Lines> wait_for_log(const fs::path& log, std::chrono::milliseconds limit = 20s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    // Share mode 0 asks for sole access, so the open fails while the writer has the file open, and
    // also while it does not exist yet. Both cases lead to another try after 50 ms.
    const win::FileHandle file(CreateFileW(log.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    if (file) {
      // The size cannot change between this call and the read, because the handle shares the file
      // with nobody.
      std::string bytes(GetFileSize(file.get(), nullptr), '\0');
      DWORD read = 0;
      if (!bytes.empty()) ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr);
      Lines lines;
      // "a\nb\n" gives "a" and "b": after the last newline start equals the size, so no empty line
      // is added. An empty file gives an empty list, which callers can tell from the nullopt of a
      // timeout.
      for (std::size_t start = 0; start < bytes.size();) {
        const std::size_t end = bytes.find('\n', start);
        // Without a final newline end is npos, and the huge count is cut to the rest of the string
        // by substr.
        lines.push_back(bytes.substr(start, end - start));
        start = end == std::string::npos ? bytes.size() : end + 1;
      }
      return lines;
    }
    std::this_thread::sleep_for(50ms);
  }
  return std::nullopt;
}

// Registry --------------------------------------------------------------------------------------

const std::wstring test_key_root = L"Software\\TavirelSetupTests\\windows";

// A key of the test's own under test_key_root, removed before and after.
class TestKey {
public:
  // The hive is a parameter because the hive test needs the same path under both the user and the
  // machine root.
  TestKey(std::wstring name, HKEY hive = HKEY_CURRENT_USER) : m_hive(hive), m_path(test_key_root + L"\\" + name) {
    // Deletes the subkeys too, which RegDeleteKeyW would refuse to do. The result is ignored,
    // since normally there is nothing to delete.
    RegDeleteTreeW(m_hive, m_path.c_str());
  }
  ~TestKey() { RegDeleteTreeW(m_hive, m_path.c_str()); }
  TestKey(const TestKey&) = delete;
  TestKey& operator=(const TestKey&) = delete;
  [[nodiscard]] const std::wstring& path() const { return m_path; }

private:
  HKEY m_hive;
  std::wstring m_path;
};

// Comparing the type along with the raw bytes catches a value that reads the same but was stored
// as another type or without its terminator.
struct RegistryValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  bool operator==(const RegistryValue&) const = default;
};

// GoogleTest finds this by its name and uses it in failure messages. The cast prints each byte as
// a number instead of a character.
void PrintTo(const RegistryValue& value, std::ostream* out) {
  *out << "type " << value.type << ", bytes";
  for (const BYTE b : value.data) *out << ' ' << static_cast<int>(b);
}

// A failed open for any reason counts as absent, not just a missing key.
bool key_exists(HKEY hive, const std::wstring& path) {
  win::RegKey key;
  return RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, key.put()) == ERROR_SUCCESS;
}

// The value's type and bytes exactly as stored (RegQueryValueExW adds no terminator).
std::optional<RegistryValue> read_value(HKEY hive, const std::wstring& path, const wchar_t* name) {
  win::RegKey key;
  if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, key.put()) != ERROR_SUCCESS) return std::nullopt;
  RegistryValue value;
  DWORD size = 0;
  // The first query passes no buffer and yields just the type and the size in bytes, which then
  // sizes the buffer for the second.
  if (RegQueryValueExW(key.get(), name, nullptr, &value.type, nullptr, &size) != ERROR_SUCCESS) return std::nullopt;
  value.data.resize(size);
  if (RegQueryValueExW(key.get(), name, nullptr, &value.type, value.data.data(), &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The second query sets size to what it really wrote, so the vector is trimmed to that.
  value.data.resize(size);
  return value;
}

// UTF-16 little-endian with one terminating zero unit.
RegistryValue string_value(std::wstring_view text) {
  RegistryValue value{.type = REG_SZ};
  // Low byte first: 'T' (0x0054) becomes 54 00. The closing pair of zeros is part of the stored
  // value and has to be in the expected bytes as well.
  for (const wchar_t unit : text) {
    value.data.push_back(static_cast<BYTE>(unit & 0xFF));
    value.data.push_back(static_cast<BYTE>(unit >> 8));
  }
  value.data.insert(value.data.end(), {0, 0});
  return value;
}

// Least significant byte first: 4882 is 0x1312 and becomes 12 13 00 00.
RegistryValue dword_value(std::uint32_t number) {
  return {.type = REG_DWORD,
          .data = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                   static_cast<BYTE>(number >> 24)}};
}

// Test mode is the default, so the entry goes to the current user's hive unless a test asks for
// the machine's.
SetupOptions options_with(const std::wstring& key, fs::path install_dir, bool test_mode = true) {
  return {.install_dir = std::move(install_dir),
          .desktop_dir = L"C:\\unused\\desktop",
          .start_menu_dir = L"C:\\unused\\start",
          .registry_key = key,
          .test_mode = test_mode};
}

// --- Known folders and fixed names ------------------------------------------------------------

TEST(KnownFolder, GivesTheShellsAllUsersFolders) {
  const struct {
    KnownFolder folder;
    int csidl;
  } cases[] = {
      {.folder = KnownFolder::program_files, .csidl = CSIDL_PROGRAM_FILES},
      {.folder = KnownFolder::public_desktop, .csidl = CSIDL_COMMON_DESKTOPDIRECTORY},
      {.folder = KnownFolder::common_programs, .csidl = CSIDL_COMMON_PROGRAMS},
  };
  for (const auto& c : cases) {
    wchar_t expected[MAX_PATH] = {};
    // The expected path comes from the older CSIDL call, so the result is checked against the
    // shell itself and not against a fixed path that may differ between systems.
    ASSERT_EQ(SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, expected), S_OK);
    const auto folder = known_folder(c.folder);
    ASSERT_TRUE(folder.has_value()) << static_cast<int>(c.folder);
    EXPECT_EQ(*folder, fs::path(expected)) << static_cast<int>(c.folder);
  }
}

TEST(FixedNames, AppAndShortcutPathsAreJoinedToTheirFolders) {
  const SetupOptions options{.install_dir = L"C:\\Program Files\\TavirelPS5",
                             .desktop_dir = L"C:\\users\\Public\\Desktop",
                             .start_menu_dir = L"C:\\ProgramData\\Start Menu\\Programs"};
  EXPECT_EQ(app_exe_path(options.install_dir), fs::path(L"C:\\Program Files\\TavirelPS5\\TavirelPS5.exe"));
  const ShortcutPaths links = shortcut_paths(options);
  EXPECT_EQ(links.desktop, fs::path(L"C:\\users\\Public\\Desktop\\TavirelPS5.lnk"));
  EXPECT_EQ(links.start_menu, fs::path(L"C:\\ProgramData\\Start Menu\\Programs\\TavirelPS5.lnk"));
}

// --- Rights grant -----------------------------------------------------------------------------

TEST(GrantUsersModify, RunsIcaclsWithTheFolderAndTheGrant) {
  const TempFolder temp(L"grant arguments");
  const fs::path log = temp.path() / L"icacls.log";
  const ScopedVariable log_variable(L"TAVIREL_FAKE_ICACLS_LOG", log.native());
  // The folder must reach icacls as one argument, exactly, whatever it holds.
  const std::wstring folders[] = {
      L"C:\\Plain\\app",
      L"C:\\Program Files\\TavirelPS5",
      L"C:\\trailing blank\\",
      L"C:\\Tệp cài đặt\\app",
  };
  // The folder with the trailing backslash is the hard one: inside quotes, a backslash right
  // before the closing quote would escape it and run the next arguments into the path. The last
  // folder checks that letters outside ASCII survive.
  for (const std::wstring& folder : folders) {
    // Without this, the log of the previous folder could be read as the result of this one.
    fs::remove(log);
    const auto granted = grant_users_modify(folder);
    ASSERT_TRUE(granted.has_value()) << granted.error();
    // The grant names the Users group by its well-known SID, which is the same in every display
    // language, where the group's name is not. The short limit is enough because
    // grant_users_modify reports the exit code, so the fake has already ended.
    EXPECT_EQ(wait_for_log(log, 2s),
              (Lines{base::narrow(folder), "/grant", "*S-1-5-32-545:(OI)(CI)M", "/T", "/C", "/Q"}))
        << base::narrow(folder);
  }
}

TEST(GrantUsersModify, NonZeroExitCodeIsAnError) {
  // Codes up to 2147483647 are reported in decimal. From 0x80000000 on, where a signed 32-bit
  // value turns negative, the text is lower-case hexadecimal, which keeps NTSTATUS codes such as
  // 0xc0000005 recognisable.
  const struct {
    const wchar_t* exit_code;  // the fake's setting; null leaves it unset
    std::optional<std::string> error;
  } cases[] = {
      {.exit_code = nullptr, .error = std::nullopt},
      {.exit_code = L"0", .error = std::nullopt},
      {.exit_code = L"5", .error = "icacls.exe exit code: 5"},
      {.exit_code = L"2147483647", .error = "icacls.exe exit code: 2147483647"},
      {.exit_code = L"0xC0000005", .error = "icacls.exe exit code: 0xc0000005"},
      {.exit_code = L"0x80000000", .error = "icacls.exe exit code: 0x80000000"},
  };
  const TempFolder temp(L"grant exit");
  for (const auto& c : cases) {
    // Being optional, the variable can stay unset for the null case. It is destroyed at the end of
    // each pass, so no exit code carries over to the next case.
    std::optional<ScopedVariable> exit_variable;
    if (c.exit_code) exit_variable.emplace(L"TAVIREL_FAKE_ICACLS_EXIT", c.exit_code);
    const auto granted = grant_users_modify(temp.path());
    const std::optional<std::string> error = granted ? std::nullopt : std::optional(granted.error());
    EXPECT_EQ(error, c.error) << (c.exit_code ? base::narrow(c.exit_code) : "unset");
  }
}

// --- Shortcuts --------------------------------------------------------------------------------

TEST(CreateShortcut, LinkReadsBackWithTargetFolderIconAndDescription) {
  const TempFolder temp(L"shortcut");
  const fs::path install_dir = temp.path() / L"Program Files" / L"TavirelPS5";
  fs::create_directories(install_dir);
  const fs::path target = app_exe_path(install_dir);
  std::ofstream(target) << "app";
  // Neither the link's folder nor its parents exist yet.
  const fs::path link = temp.path() / L"Start Menu" / L"Programs" / L"nested" / shortcut_file_name;

  const auto created = create_shortcut(target, link);
  ASSERT_TRUE(created.has_value()) << created.error();
  ASSERT_TRUE(fs::is_regular_file(link));

  const auto contents = read_link(link);
  ASSERT_TRUE(contents.has_value()) << contents.error();
  EXPECT_EQ(fs::path(contents->path), target);
  // The working folder is not passed in; it has to be derived from the target's parent.
  EXPECT_EQ(fs::path(contents->working_folder), install_dir);
  EXPECT_EQ(fs::path(contents->icon), target);
  EXPECT_EQ(contents->icon_index, 0);
  EXPECT_EQ(contents->description, L"TavirelPS5");
  EXPECT_EQ(contents->arguments, L"");
  EXPECT_EQ(contents->hotkey, 0);
  EXPECT_EQ(contents->show_command, SW_SHOWNORMAL);

  // A second link over the first one replaces it.
  const auto again = create_shortcut(target, link);
  ASSERT_TRUE(again.has_value()) << again.error();
  EXPECT_EQ(fs::path(read_link(link)->path), target);
}

TEST(CreateShortcut, TargetWithoutFolderSetsNoWorkingFolder) {
  const TempFolder temp(L"shortcut bare");
  const fs::path link = temp.path() / shortcut_file_name;
  // A bare file name has an empty parent path, so there is no folder to store in the link.
  const auto created = create_shortcut(L"TavirelPS5.exe", link);
  ASSERT_TRUE(created.has_value()) << created.error();
  const auto contents = read_link(link);
  ASSERT_TRUE(contents.has_value()) << contents.error();
  EXPECT_EQ(contents->working_folder, L"");
  EXPECT_EQ(contents->description, L"TavirelPS5");
}

TEST(CreateShortcut, ParentThatIsAFileGivesTheOsError) {
  const TempFolder temp(L"shortcut file parent");
  const fs::path file = temp.path() / L"not a folder";
  std::ofstream(file) << "x";
  const fs::path target = temp.path() / app_exe_name;
  // The file blocks the link's own folder in the first case and a folder above it in the second.
  // Both must report the same error.
  const struct {
    fs::path link;
  } cases[] = {{.link = file / shortcut_file_name}, {.link = file / L"deeper" / shortcut_file_name}};
  for (const auto& c : cases) {
    const auto created = create_shortcut(target, c.link);
    ASSERT_FALSE(created.has_value()) << c.link;
    EXPECT_EQ(created.error(), win::os_error_text(ERROR_ALREADY_EXISTS)) << c.link;
  }
  EXPECT_TRUE(fs::is_regular_file(file));
}

TEST(CreateShortcut, FailedSaveGivesTheComErrorText) {
  const TempFolder temp(L"shortcut save");
  // A folder where the link file should go: the parent exists, the save cannot write.
  const fs::path link = temp.path() / shortcut_file_name;
  // Creates a folder under the link's own file name.
  fs::create_directories(link);
  const auto created = create_shortcut(temp.path() / app_exe_name, link);
  ASSERT_FALSE(created.has_value());
  // "description (0x8XXXXXXX)", or the HRESULT alone when nothing describes it.
  std::smatch match;
  const std::string& text = created.error();
  // With a description, the number is in the second group; when it stands alone, it is in the
  // third. The description is not compared with fixed words, because it depends on the system.
  ASSERT_TRUE(std::regex_match(text, match, std::regex(R"((?:(.+) \((0x[0-9A-F]{8})\))|(0x[0-9A-F]{8}))"))) << text;
  const std::string hex = match[2].matched ? match[2].str() : match[3].str();
  // Parsed as unsigned first, because a failure code such as 0x80070005 does not fit in a signed
  // 32-bit long. The cast then gives the negative HRESULT that FAILED expects.
  const auto hresult = static_cast<long>(std::stoul(hex, nullptr, 16));
  EXPECT_TRUE(FAILED(hresult)) << text;
  // Formatting the extracted number again must give the whole text, which ties the description to
  // the code.
  EXPECT_EQ(text, win::com_error_text(hresult));
  EXPECT_TRUE(fs::is_directory(link));
}

// --- Uninstall entry --------------------------------------------------------------------------

TEST(UninstallEntry, WritesTheTenValuesWithTheirTypesAndBytes) {
  const TestKey key(L"ten values");
  const fs::path install_dir = L"C:\\Program Files\\TavirelPS5";
  // 5,000,000 bytes are 4882.8 KiB, and the fraction is dropped, hence the 4882 expected below.
  const auto written = write_uninstall_entry(options_with(key.path(), install_dir), "1.4.0-beta", 5'000'000);
  ASSERT_TRUE(written.has_value()) << written.error();

  // The program path is quoted because it contains a blank; the switch stays outside the quotes.
  const std::wstring uninstall = L"\"C:\\Program Files\\TavirelPS5\\TavirelPS5-Setup.exe\" --uninstall";
  const struct {
    const wchar_t* name;
    RegistryValue value;
  } expected[] = {
      {.name = L"DisplayName", .value = string_value(L"TavirelPS5")},
      {.name = L"DisplayVersion", .value = string_value(L"1.4.0-beta")},
      {.name = L"Publisher", .value = string_value(L"Ostrelin")},
      {.name = L"DisplayIcon", .value = string_value(L"C:\\Program Files\\TavirelPS5\\TavirelPS5.exe,0")},
      {.name = L"InstallLocation", .value = string_value(L"C:\\Program Files\\TavirelPS5")},
      {.name = L"UninstallString", .value = string_value(uninstall)},
      {.name = L"QuietUninstallString", .value = string_value(uninstall + L" --quiet")},
      {.name = L"NoModify", .value = dword_value(1)},
      {.name = L"NoRepair", .value = dword_value(1)},
      {.name = L"EstimatedSize", .value = dword_value(4882)},
  };
  for (const auto& e : expected) EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), e.name), e.value) << base::narrow(e.name);

  win::RegKey opened;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.path().c_str(), 0, KEY_READ, opened.put()), ERROR_SUCCESS);
  DWORD value_count = 0;
  ASSERT_EQ(RegQueryInfoKeyW(opened.get(), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &value_count,
                             nullptr, nullptr, nullptr, nullptr),
            ERROR_SUCCESS);
  // The loop above would not notice an extra value, so the total is checked too.
  EXPECT_EQ(value_count, 10u);
}

TEST(UninstallEntry, TestModePicksTheCurrentUserHive) {
  const struct {
    bool test_mode;
    HKEY written, untouched;
  } cases[] = {
      {.test_mode = true, .written = HKEY_CURRENT_USER, .untouched = HKEY_LOCAL_MACHINE},
      {.test_mode = false, .written = HKEY_LOCAL_MACHINE, .untouched = HKEY_CURRENT_USER},
  };
  for (const auto& c : cases) {
    // Both objects name the same path in different hives, so each pass starts and ends with
    // neither key present. That is also why user.path() serves for either hive below.
    const TestKey machine(L"hive", HKEY_LOCAL_MACHINE);
    const TestKey user(L"hive", HKEY_CURRENT_USER);
    const auto written = write_uninstall_entry(options_with(user.path(), L"C:\\app", c.test_mode), "1.0", 0);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(read_value(c.written, user.path(), L"DisplayName"), string_value(L"TavirelPS5")) << c.test_mode;
    // The whole key must be absent from the other hive, not merely the value.
    EXPECT_FALSE(key_exists(c.untouched, user.path())) << c.test_mode;
  }
}

TEST(UninstallEntry, EstimatedSizeIsWholeKibibytesInThirtyTwoBits) {
  // In the last case, (2^42 + 5 * 1024 + 1023) / 1024 is 2^32 + 5 with the remainder dropped. The
  // registry value has 32 bits, so 5 is left.
  const struct {
    std::uint64_t bytes;
    std::uint32_t kibibytes;
  } cases[] = {
      {.bytes = 0, .kibibytes = 0},
      {.bytes = 1023, .kibibytes = 0},
      {.bytes = 1024, .kibibytes = 1},
      {.bytes = 1'048'576, .kibibytes = 1024},
      {.bytes = (std::uint64_t{1} << 42) + 5 * 1024 + 1023, .kibibytes = 5},  // past 4 TiB only the low bits
  };
  const TestKey key(L"size");
  for (const auto& c : cases) {
    const auto written = write_uninstall_entry(options_with(key.path(), L"C:\\app"), "1.0", c.bytes);
    ASSERT_TRUE(written.has_value()) << written.error();
    EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), L"EstimatedSize"), dword_value(c.kibibytes)) << c.bytes;
  }
}

TEST(UninstallEntry, PathThatIsNotUnicodeIsWrittenWithReplacementCharacters) {
  const TestKey key(L"surrogate");
  // 0xD800 is the first half of a surrogate pair, and the 'n' after it is no second half, so the
  // text is not valid UTF-16. One replacement character takes its place and the rest of the name
  // is kept.
  const std::wstring folder = std::wstring(L"C:\\bad") + wchar_t(0xD800) + L"name";
  const auto written = write_uninstall_entry(options_with(key.path(), folder), "1.0", 0);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), L"InstallLocation"),
            string_value(std::wstring(L"C:\\bad") + wchar_t(0xFFFD) + L"name"));
}

TEST(UninstallEntry, SecondWriteReplacesItsValuesAndKeepsOthers) {
  const TestKey key(L"second write");
  {
    // The inner scope closes this handle before the entry is written.
    win::RegKey created;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, key.path().c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, created.put(),
                              nullptr),
              ERROR_SUCCESS);
    const std::wstring comment = L"kept";
    // The size is in bytes and includes the terminator: (4 + 1) * 2 = 10.
    RegSetValueExW(created.get(), L"Comments", 0, REG_SZ, reinterpret_cast<const BYTE*>(comment.c_str()),
                   static_cast<DWORD>((comment.size() + 1) * 2));
    const DWORD number = 7;
    RegSetValueExW(created.get(), L"VersionMajor", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
  }
  ASSERT_TRUE(write_uninstall_entry(options_with(key.path(), L"C:\\old place"), "1.0", 4096).has_value());
  // Each of the three values checked below differs between the two writes, so a value left from
  // the first one would show. The size becomes 2048 / 1024 = 2.
  ASSERT_TRUE(write_uninstall_entry(options_with(key.path(), L"C:\\new place"), "2.0", 2048).has_value());

  EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), L"DisplayVersion"), string_value(L"2.0"));
  EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), L"InstallLocation"), string_value(L"C:\\new place"));
  EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), L"EstimatedSize"), dword_value(2));
  // These two names are not among the entry's ten, so a write that deleted and recreated the key
  // would lose them.
  EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), L"Comments"), string_value(L"kept"));
  EXPECT_EQ(read_value(HKEY_CURRENT_USER, key.path(), L"VersionMajor"), dword_value(7));
}

TEST(UninstallEntry, KeyThatCannotBeCreatedGivesTheStatusAndWritesNothing) {
  // A volatile key can only hold volatile keys, and the entry's key is not volatile.
  const TestKey volatile_parent(L"volatile");
  {
    win::RegKey created;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, volatile_parent.path().c_str(), 0, nullptr, REG_OPTION_VOLATILE,
                              KEY_WRITE, nullptr, created.put(), nullptr),
              ERROR_SUCCESS);
  }
  const struct {
    std::wstring key;
    std::string error;
  } cases[] = {
      {.key = volatile_parent.path() + L"\\TavirelPS5",
       .error = "registry " + std::to_string(ERROR_CHILD_MUST_BE_VOLATILE)},
      {.key = L"\\" + test_key_root + L"\\leading backslash", .error = "registry " + std::to_string(ERROR_BAD_PATHNAME)},
  };
  for (const auto& c : cases) {
    const auto written = write_uninstall_entry(options_with(c.key, L"C:\\app"), "1.0", 0);
    ASSERT_FALSE(written.has_value()) << base::narrow(c.key);
    // A key that cannot be created is reported as "registry" and the status number, whereas a
    // failed value is reported as "registry value" and its name.
    EXPECT_EQ(written.error(), c.error);
    EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, c.key)) << base::narrow(c.key);
  }
}

// Wine gives no way to make only some values of one key fail (it takes any size), so the writes
// are made to fail for real by deleting the key from another thread while the entry is written:
// every write after the deletion fails. A write that stopped at its first failure, or reported
// the first one, would name some other value.
TEST(UninstallEntry, FailedWritesGoOnAndTheLastFailureIsNamed) {
  const TestKey key(L"deleted meanwhile");
  // Atomic because this thread sets it while the other one reads it in a loop.
  std::atomic<bool> stop = false;
  std::thread deleter([&] {
    while (!stop) RegDeleteKeyW(HKEY_CURRENT_USER, key.path().c_str());
  });
  int failed_writes = 0;
  std::vector<std::string> unexpected;
  // Whether the deletion falls between creating the key and the last write is a matter of timing,
  // so the attempt is repeated until 50 hits, with 2000 tries as the upper limit.
  for (int attempt = 0; attempt < 2000 && failed_writes < 50; ++attempt) {
    const auto written = write_uninstall_entry(options_with(key.path(), L"C:\\app"), "1.0", 0);
    // The deletion came too late or too early to disturb this attempt, so it says nothing about
    // failures.
    if (written) continue;
    // EstimatedSize is the last value written, so it is the one named when the key vanishes at any
    // point before it. An error that names another value ends up in the unexpected list.
    if (written.error() == "registry value EstimatedSize") ++failed_writes;
    else if (!written.error().starts_with("registry ") || written.error().starts_with("registry value "))
      unexpected.push_back(written.error());  // a create that lost the race is a fair outcome
  }
  stop = true;
  // The thread uses key and stop by reference and must be joined before either is destroyed. A
  // std::thread destroyed while joinable would also end the process.
  deleter.join();
  EXPECT_GT(failed_writes, 0);
  EXPECT_EQ(unexpected, std::vector<std::string>{});
}

// --- Opening the app --------------------------------------------------------------------------

TEST(OpenApp, ExplorerStartsTheInstalledAppAndTheWindowCloses) {
  const TempFolder temp(L"open app");
  const fs::path install_dir = temp.path() / L"Program Files" / L"TavirelPS5";
  fs::create_directories(install_dir);
  // The fake stands in for the app: its log shows that it was started.
  fs::copy_file(fake_icacls(), app_exe_path(install_dir));
  const fs::path log = temp.path() / L"app.log";
  const ScopedVariable log_variable(L"TAVIREL_FAKE_ICACLS_LOG", log.native());

  int closed = 0;
  open_app(install_dir, [&] { ++closed; });
  EXPECT_EQ(closed, 1);
  // An empty list means that the program ran and got no arguments; if it had never started, the
  // result would be nullopt. Explorer starts it on its own time, hence the longer default limit.
  EXPECT_EQ(wait_for_log(log), Lines{});
}

TEST(OpenApp, ExplorerGetsTheAppPathAsOneArgument) {
  const TempFolder temp(L"open app argument");
  const fs::path log = temp.path() / L"explorer.log";
  const ScopedVariable log_variable(L"TAVIREL_FAKE_ICACLS_LOG", log.native());
  const fs::path install_dir = L"C:\\Program Files\\Tavirel PS5";

  int closed = 0;
  // With the fake in Explorer's place, its log holds the arguments Explorer would have received.
  // The install folder need not exist, as the fake just writes the path down.
  open_app_through(fake_icacls(), install_dir, [&] { ++closed; });
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(wait_for_log(log), Lines{"C:\\Program Files\\Tavirel PS5\\TavirelPS5.exe"});
}

TEST(OpenApp, WindowClosesWhenExplorerCannotStart) {
  const TempFolder temp(L"open app missing");
  // One path whose folder does not exist, and an empty one, for when there is no Explorer path at
  // all.
  const fs::path explorers[] = {temp.path() / L"no such folder" / L"explorer.exe", fs::path()};
  for (const fs::path& explorer : explorers) {
    int closed = 0;
    open_app_through(explorer, temp.path(), [&] { ++closed; });
    // The close callback must run exactly once even when nothing was started, or the setup window
    // would stay open.
    EXPECT_EQ(closed, 1) << explorer;
  }
}

} // namespace
} // namespace setup
