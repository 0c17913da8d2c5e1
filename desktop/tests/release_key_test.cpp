// The key whose private half sits in the repository may only be trusted by
// test programs: a program a user runs carries the configured release key or
// none, however the tree was configured.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/session/release_notice.hpp"
#include "protocol/base64.hpp"
#include "testing/test_util.hpp"

namespace {

std::string trimmed_file(const std::string& path) {
    std::string s = varnel::test::file_bytes(path);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
    return s;
}

// The forms a public key can be stored in: its base64 text and its bytes.
std::vector<std::string> key_forms(const std::string& base64) {
    std::vector<std::string> forms{base64};
    if (auto raw = varnel::protocol::base64_decode(base64)) forms.push_back(*raw);
    return forms;
}

// Mapped rather than read: a sanitized program with its debug information is
// hundreds of megabytes.
bool holds_any(const std::string& file, const std::vector<std::string>& needles) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << file;
    if (fd < 0) return false;
    struct stat st {};
    ::fstat(fd, &st);
    const size_t size = static_cast<size_t>(st.st_size);
    void* map = size ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0) : MAP_FAILED;
    ::close(fd);
    EXPECT_NE(map, MAP_FAILED) << file;
    if (map == MAP_FAILED) return false;
    bool found = false;
    for (const auto& n : needles) found = found || ::memmem(map, size, n.data(), n.size()) != nullptr;
    ::munmap(map, size);
    return found;
}

TEST(ReleaseKey, OnlyTestProgramsHoldTheTestKey) {
    const std::string test_key = trimmed_file(std::string(VARNEL_SOURCE_DIR) + "/core/session/tests/release-key/public.txt");
    ASSERT_EQ(test_key.size(), 44u);
    const auto forms = key_forms(test_key);
    ASSERT_EQ(forms.size(), 2u);
    ASSERT_EQ(forms[1].size(), 32u);

    // This program is a test program: it holds the key, so the scan finds it.
    EXPECT_EQ(varnel::core::release_public_key(), test_key);
    EXPECT_TRUE(holds_any("/proc/self/exe", forms));

    const std::string bin(VARNEL_BIN_DIR);
    for (const char* program : {"varnel-desktop", "command-host", "device-runner"})
        EXPECT_FALSE(holds_any(bin + "/" + program, forms)) << program << " holds the tests' release key";
}

}  // namespace
