// A folder inside the root swapped, over and over, with a link to a folder
// outside while every tool works through its name: nothing outside may be
// read, written or left behind.
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/tools/tools.hpp"
#include "protocol/base64.hpp"
#include "core/tools/bytes.hpp"
#include "testing/tool_test_util.hpp"

using namespace varnel;
using namespace varnel::core;
namespace fs = std::filesystem;

namespace {

std::map<std::string, std::string> snapshot(const fs::path& dir) {
    std::map<std::string, std::string> out;
    for (auto& e : fs::recursive_directory_iterator(dir))
        out[e.path().lexically_relative(dir).string()] = e.is_regular_file() ? test::file_bytes(e.path()) : "<dir>";
    return out;
}

TEST(LinkSwap, NoToolReachesOutsideTheRootThroughASwappedFolder) {
    test::TempDir tmp;
    const fs::path root = tmp.path / "root", out = tmp.path / "out";
    for (const fs::path& top : {root / "d", out}) {
        const bool inside = top != out;
        test::touch(top / "f.txt", std::string(inside ? "inside" : "SECRET") + " edit-me\n");
        test::touch(top / "sub" / "g.txt", inside ? "inside g\n" : "SECRET g\n");
    }
    fs::create_directory_symlink("../out", root / "swap");
    const auto before = snapshot(out);

    // RENAME_EXCHANGE swaps the two names in one step: "d" is the real
    // folder one moment and the link to "out" the next.
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        while (!stop.load())
            syscall(SYS_renameat2, AT_FDCWD, (root / "d").c_str(), AT_FDCWD, (root / "swap").c_str(),
                    RENAME_EXCHANGE);
    });

    const std::string part = "part";
    const std::string part_b64 = protocol::base64_encode(part);
    const std::string part_sum = sha256_hex(part);
    struct Call {
        const char* name;
        json::Value args;
    };
    const Call calls[] = {
        {"fs_read", json::Object{{"path", "d/f.txt"}}},
        {"fs_read", json::Object{{"path", "d/sub/g.txt"}}},
        {"fs_list", json::Object{{"path", "d"}}},
        {"fs_list", json::Object{{"path", "."}, {"depth", 3}}},
        {"fs_glob", json::Object{{"path", "d"}, {"pattern", "*.txt"}}},
        {"fs_glob", json::Object{{"pattern", "*.txt"}}},
        {"fs_search", json::Object{{"path", "d"}, {"pattern", "SECRET"}}},
        {"fs_search", json::Object{{"pattern", "SECRET"}}},
        {"fs_search", json::Object{{"path", "d/f.txt"}, {"pattern", "SECRET"}}},
        {"read_bytes", json::Object{{"path", "d/f.txt"}}},
        {"bytes_get", json::Object{{"path", "d/sub/g.txt"}}},
        {"fs_write", json::Object{{"path", "d/new.txt"}, {"text", "written"}}},
        {"fs_write", json::Object{{"path", "d/sub/deeper/new.txt"}, {"text", "written"}}},
        {"fs_edit", json::Object{{"path", "d/f.txt"}, {"old_text", "edit-me"}, {"new_text", "edit-me!"}}},
        {"bytes_put", json::Object{{"path", "d/put.bin"}, {"data", part_b64}, {"sum", part_sum}, {"last", true}}},
    };
    // Each call many times while the names change under it, and until it has
    // also got through, so the race is met both ways.
    for (const auto& c : calls) {
        int answered = 0;
        for (int attempt = 0; attempt < 5000 && (attempt < 200 || answered == 0); ++attempt) {
            ToolCall call;
            call.name = c.name;
            call.arguments = c.args;
            call.access = ToolAccess::Root;
            call.root = root;
            call.consent = test::consent_off();
            try {
                json::Value answer = test::run_sync(run_device_tool(std::move(call)));
                std::string text = json::to_string(answer);
                ASSERT_EQ(text.find("SECRET"), std::string::npos) << c.name << " " << text;
                ASSERT_EQ(text.find("U0VDUkVU"), std::string::npos) << c.name << " " << text;  // "SECRET" in base64
                ++answered;
            } catch (const Error& e) {
                ASSERT_EQ(e.message().find("SECRET"), std::string::npos) << c.name;
            }
        }
        EXPECT_GT(answered, 0) << c.name << " never got through";
    }
    stop = true;
    swapper.join();
    EXPECT_EQ(snapshot(out), before);
}


// Several tools at once through one name that another thread turns, over and
// over, into a link written as an absolute path (to a folder inside the root,
// then to one outside) and back into a folder: every step of a walk compares
// what it reads with the root, while the sanitizers watch the memory compared.
TEST(LinkSwap, AbsoluteLinksSwappedUnderToolsRunningAtOnce) {
    test::TempDir tmp;
    const fs::path root = tmp.path / "root", out = tmp.path / "out", in = root / "inner";
    for (const fs::path& top : {root / "d", in, out}) {
        const bool inside = top != out;
        test::touch(top / "f.txt", inside ? "inside\n" : "SECRET\n");
        test::touch(top / "sub" / "g.txt", inside ? "inside g\n" : "SECRET g\n");
    }
    fs::create_directory_symlink(out, root / "to-out");
    fs::create_directory_symlink(in, root / "to-in");
    const auto before = snapshot(out);

    std::atomic<bool> stop{false};
    std::thread swapper([&] {
        for (unsigned n = 0; !stop.load(); ++n) {
            const fs::path link = n % 4 < 2 ? root / "to-out" : root / "to-in";
            syscall(SYS_renameat2, AT_FDCWD, (root / "d").c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
        }
    });

    struct Call {
        const char* name;
        json::Value args;
    };
    const std::vector<std::vector<Call>> workers = {
        {{"fs_write", json::Object{{"path", "d/new.txt"}, {"text", "written"}}},
         {"fs_write", json::Object{{"path", "d/sub/deeper/new.txt"}, {"text", "written"}}},
         {"fs_edit", json::Object{{"path", "d/f.txt"}, {"old_text", "inside"}, {"new_text", "inside"}}}},
        {{"fs_read", json::Object{{"path", "d/f.txt"}}},
         {"read_bytes", json::Object{{"path", "d/sub/g.txt"}}},
         {"bytes_get", json::Object{{"path", "d/f.txt"}}}},
        {{"fs_list", json::Object{{"path", "d"}}},
         {"fs_glob", json::Object{{"path", "d"}, {"pattern", "**/*.txt"}}},
         {"fs_search", json::Object{{"path", "d/sub"}, {"pattern", "g"}}}},
    };
    std::atomic<int> leaks{0};
    std::vector<std::thread> threads;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    for (const auto& calls : workers)
        threads.emplace_back([&, calls] {
            for (size_t n = 0; std::chrono::steady_clock::now() < until; ++n) {
                const Call& c = calls[n % calls.size()];
                ToolCall call;
                call.name = c.name;
                call.arguments = c.args;
                call.access = ToolAccess::Root;
                call.root = root;
                call.consent = test::consent_off();
                std::string text;
                try {
                    text = json::to_string(test::run_sync(run_device_tool(std::move(call))));
                } catch (const Error& e) {
                    text = e.message();
                }
                if (text.find("SECRET") != std::string::npos || text.find("U0VDUkVU") != std::string::npos) ++leaks;
            }
        });
    for (auto& t : threads) t.join();
    stop = true;
    swapper.join();
    EXPECT_EQ(leaks.load(), 0);
    EXPECT_EQ(snapshot(out), before);
}

}  // namespace
