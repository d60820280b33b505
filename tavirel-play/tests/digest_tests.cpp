/*
 * Checks file_sha256_hex against fixed digests of files written to a temporary folder, then its
 * empty result for unreadable paths and its sharing with an open writer. The fixture makes the
 * folder before each test and removes it afterwards.
 */
#include "tavirel-play/src/digest.hpp"

#include "platform/win/handle.hpp"
#include "tools/test-support/bytes.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace play {
namespace {

namespace fs = std::filesystem;

class FileDigest : public testing::Test {
protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    m_folder = fs::temp_directory_path() / ("tavirel-digest-" + std::to_string(GetCurrentProcessId()));
    fs::create_directories(m_folder);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(m_folder, ignored);
  }
  // A file of `size` bytes of the pattern 0, 1, ..., 250, 0, 1, ...
  fs::path patterned_file(std::size_t size) {
    const fs::path path = m_folder / ("pattern-" + std::to_string(size));
    const std::string bytes = test_support::byte_pattern(size);
    // The temporary stream closes the file at the end of this statement, so the bytes are written
    // out before the path is hashed.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
  }
  fs::path m_folder;
};

TEST_F(FileDigest, HashesWholeFilesAcrossBufferBoundaries) {
  // The pattern repeats after 251 bytes and 1048576 = 4177 * 251 + 149, so the second MiB starts
  // with 149, not 0. Blocks that were swapped or read twice would therefore change the digest.
  const struct {
    std::size_t size;
    std::string_view sha256;
  } cases[] = {
      {.size = 0, .sha256 = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {.size = 1, .sha256 = "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"},
      {.size = 1 << 20, .sha256 = "631b84027d6b9e52b539c4e8373622d23032dfadc64d60af87339c9037e4f769"},
      {.size = (1 << 20) + 1, .sha256 = "5769f52bc3eef28afa39c6fc68cadb7d0bd69812ae3a3d71452f519ec3c7aa56"},
      {.size = 3 * (1 << 20) + 5, .sha256 = "b01669d77761c4dfdfc8fb927821087bcf5c9ef1f917c4f1f8504e529f19edab"},
  };
  for (const auto& c : cases) EXPECT_EQ(file_sha256_hex(patterned_file(c.size)), c.sha256) << c.size;
}

TEST_F(FileDigest, NoneWhenTheFileCannotBeRead) {
  EXPECT_EQ(file_sha256_hex(m_folder / "missing.dll"), std::nullopt);
  EXPECT_EQ(file_sha256_hex(m_folder), std::nullopt);  // a folder
}

TEST_F(FileDigest, ReadsAFileThatAnotherHandleIsWriting) {
  const fs::path path = patterned_file(1);
  // This handle has write access, so a reader can open the file only if it shares writing.
  const win::FileHandle writer(CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(writer);
  EXPECT_EQ(file_sha256_hex(path), "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d");
}

} // namespace
} // namespace play
