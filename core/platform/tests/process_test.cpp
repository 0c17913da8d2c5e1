#include "core/platform/process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstdio>
#include <fstream>
#include <thread>

#include "testing/run_async.hpp"
#include "protocol/error.hpp"
#include "testing/test_io.hpp"

using namespace varnel;
using namespace varnel::core;
using namespace std::chrono_literals;
namespace asio = boost::asio;

namespace {

SpawnOptions bash(std::string script, Stdio in = Stdio::Pipe) {
    SpawnOptions o;
    o.argv = {"bash", "--noprofile", "--norc", "-c", std::move(script)};
    o.stdin_mode = in;
    return o;
}

RunOutcome run(SpawnOptions so, RunOptions ro) {
    return test::run_async([&]() -> asio::awaitable<RunOutcome> {
        auto child = ChildProcess::spawn(co_await asio::this_coro::executor, so);
        co_return co_await run_to_end(child, std::move(ro));
    }());
}

}  // namespace

TEST(Process, InputIsWrittenWhileOutputIsRead) {
    // 4 MiB through cat: far beyond the pipe buffers in both directions, so
    // writing first and reading after would deadlock.
    std::string input(4 << 20, 'x');
    for (size_t i = 0; i < input.size(); i += 997) input[i] = '\n';
    auto r = run(bash("cat; echo done >&2"), {.input = input, .timeout = 30s});
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.code, 0);
    EXPECT_EQ(r.out, input);
    EXPECT_EQ(r.err, "done\n");
}

TEST(Process, ExitCodesAndSignals) {
    struct Case {
        const char* script;
        int code;
    } cases[] = {{"exit 0", 0}, {"exit 3", 3}, {"kill -TERM $$", 128 + SIGTERM}, {"kill -KILL $$", 128 + SIGKILL}};
    for (auto& c : cases) EXPECT_EQ(run(bash(c.script, Stdio::Null), {}).code, c.code) << c.script;
}

TEST(Process, WorkingFolderEnvironmentAndDefaults) {
    auto so = bash("pwd; echo \"$ONLY_THIS\"; echo \"${HOME-unset}\"; trap -p PIPE; ls /proc/self/fd | sort -n | tr '\\n' ' '",
                   Stdio::Null);
    so.cwd = "/tmp";
    so.env = Environment{{"ONLY_THIS", "v a l"}, {"PATH", "/usr/bin:/bin"}};
    auto r = run(so, {});
    // No PIPE trap (default disposition), and only the three standard
    // descriptors plus the one ls opens for the listing.
    EXPECT_EQ(r.out, "/tmp\nv a l\nunset\n0 1 2 3 ");
}

TEST(Process, NullStdinEndsAtOnce) {
    auto r = run(bash("cat; echo end", Stdio::Null), {.timeout = 10s});
    EXPECT_EQ(r.out, "end\n");
}

TEST(Process, StartFailuresCarryTheSystemText) {
    varnel::test::TestIo io;
    SpawnOptions missing;
    missing.argv = {"/nonexistent/program"};
    try {
        ChildProcess::spawn(io.get_executor(), missing);
        FAIL();
    } catch (const Error& e) {
        EXPECT_EQ(e.message(), "No such file or directory");
    }
    auto bad_cwd = bash("true");
    bad_cwd.cwd = "/nonexistent-folder";
    EXPECT_THROW(ChildProcess::spawn(io.get_executor(), bad_cwd), Error);
}

TEST(Process, TimeOutKillsTheWholeGroupEvenWhileInputIsPending) {
    // The child never reads an input far larger than the pipe buffer and
    // forks a grandchild that holds the output open.
    pid_t pgid = 0;
    std::string input(1 << 20, 'y');
    auto start = std::chrono::steady_clock::now();
    auto r = test::run_async([&]() -> asio::awaitable<RunOutcome> {
        auto child = ChildProcess::spawn(co_await asio::this_coro::executor, bash("sleep 30 & sleep 30"));
        pgid = child.pid();
        // Named: GCC 12 destroys aggregate temporaries of a co_await twice.
        RunOptions ro{.input = input, .timeout = 300ms};
        co_return co_await run_to_end(child, std::move(ro));
    }());
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.code, 128 + SIGKILL);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(test::live_group_members(pgid), "");
}

TEST(Process, CancellingTheCallerKillsTheGroup) {
    pid_t pgid = 0;
    bool threw = test::run_and_cancel(
        [&]() -> asio::awaitable<void> {
            auto child = ChildProcess::spawn(co_await asio::this_coro::executor, bash("sleep 30 & sleep 30"));
            pgid = child.pid();
            RunOptions ro{.timeout = 60s};
            co_await run_to_end(child, std::move(ro));
        }(),
        300ms);
    EXPECT_TRUE(threw);
    ASSERT_GT(pgid, 0);
    EXPECT_EQ(test::live_group_members(pgid), "");
}

TEST(Process, SinksReceiveOutputAsItArrives) {
    std::string seen;
    auto r = run(bash("printf a; printf b >&2; printf c", Stdio::Null),
                 {.on_stdout = [&](std::string_view s) { seen += s; }});
    EXPECT_EQ(seen, "ac");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "b");
}

TEST(ChildProcess, PollExitReapsWithoutWaiting) {
    varnel::test::run_async([]() -> boost::asio::awaitable<void> {
        auto ex = co_await boost::asio::this_coro::executor;
        auto child = varnel::core::ChildProcess::spawn(ex, {.argv = {"sh", "-c", "read x; exit 7"},
                                                            .stdin_mode = varnel::core::Stdio::Pipe});
        EXPECT_EQ(child.poll_exit(), std::nullopt);  // still waiting for its input
        child.close_in();
        std::optional<int> code;
        for (int i = 0; i < 500 && !code; ++i) {
            boost::asio::steady_timer t(ex, std::chrono::milliseconds(10));
            co_await t.async_wait(boost::asio::use_awaitable);
            code = child.poll_exit();
        }
        EXPECT_EQ(code, 7);
        EXPECT_EQ(co_await child.wait(), 7);  // a later wait gives the same code at once
    }());
}
