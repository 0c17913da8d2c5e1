// Browser control against playwright-core on the same Chromium in the same
// run: one DevTools command at a time and 50 in flight, over our connection
// and over playwright's connectOverCDP session; a cold start to an attached
// page against playwright's launch of the same executable; and on a generated
// page of about 50,000 nodes, browser_read against playwright evaluating the
// same reading script (and against its ariaSnapshot, the usual way to read a
// page with it), and browser_screenshot against its JPEG screenshot.
//
// Needs Xvfb, /usr/bin/chromium and node with the repository's node_modules.
// Each side times its own work (our coroutine, playwright's process), so the
// pipe to node is not counted.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_future.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio_reporter.hpp"
#include "core/base/runtime.hpp"
#include "core/browser/browser.hpp"
#include "core/browser/devtools_commands.hpp"
#include "core/browser/browser_launch.hpp"
#include "core/browser/page_reading.hpp"
#include "testing/virtual_screen.hpp"
#include "protocol/async_queue.hpp"
#include "testing/child_process.hpp"
#include "testing/test_util.hpp"

namespace asio = boost::asio;
using namespace varnel;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kCalls = 200;    // commands per batch, one at a time
constexpr int kRounds = 20;    // rounds of 50 in flight per batch
constexpr int kThreads = 3;    // the runtime's threads, as in the application

// One screen, profile, browser and playwright process for the whole run.
class Fixture {
public:
    Fixture() : screen_(1280, 1024) {
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        // Root needs --no-sandbox; our own arguments stay as the product passes them.
        test::put_file(dir_ / "browser.sh", "#!/bin/sh\nexec /usr/bin/chromium --no-sandbox \"$@\" >/dev/null 2>&1\n");
        ::chmod((dir_ / "browser.sh").c_str(), 0755);
        ::setenv("VARNEL_BROWSER", (dir_ / "browser.sh").c_str(), 1);
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { io_.run(); });
        playwright_ = std::make_unique<test::ChildProcess>(
            std::vector<std::string>{"node", std::string(VARNEL_SOURCE_DIR) + "/bench/browser_playwright.js"},
            test::ChildOptions{.stdin_pipe = true});
    }
    ~Fixture() {
        session_.reset();
        core::shutdown_browser();
        playwright_.reset();
        work_.reset();
        io_.stop();
        for (auto& t : threads_) t.join();
        core::wait_blocking_pool_idle();
    }

    template <class T>
    T run(asio::awaitable<T> aw) {
        return asio::co_spawn(io_, std::move(aw), asio::use_future).get();
    }

    // Our browser, started once and shared with playwright.
    std::shared_ptr<core::BrowserSession> session() {
        if (!session_) {
            session_ = run(core::ensure_browser());
            auto running = core::list_profile_browsers();
            if (running.empty() || !running[0].port) throw std::runtime_error("no debugging port");
            ask("connect " + std::to_string(*running[0].port));
        }
        return session_;
    }
    void drop_session() { session_.reset(); }
    const std::filesystem::path& dir() const { return dir_.path; }

    // Nanoseconds playwright reports for one command line.
    double ask(const std::string& line) {
        playwright_->send(line);
        auto answer = playwright_->next_line(std::chrono::minutes(10));
        if (!answer || answer->rfind("error", 0) == 0) throw std::runtime_error("playwright: " + answer.value_or("no answer"));
        return std::stod(*answer);
    }

private:
    test::TempDir dir_;
    test::VirtualScreen screen_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::vector<std::thread> threads_;
    std::unique_ptr<test::ChildProcess> playwright_;
    std::shared_ptr<core::BrowserSession> session_;
};

std::unique_ptr<Fixture> g_fixture;

Fixture& fixture() {
    if (!g_fixture) g_fixture = std::make_unique<Fixture>();
    return *g_fixture;
}

json::Value evaluate_one() { return json::Object{{"expression", "1"}}; }

std::optional<std::string> page_of(core::BrowserSession& s) {
    std::lock_guard lock(s.page_mutex);
    return s.page_session;
}

asio::awaitable<double> one_at_a_time(std::shared_ptr<core::BrowserSession> s, int n) {
    auto page = page_of(*s);
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) co_await core::cdp_call(s, "Runtime.evaluate", evaluate_one(), page);
    co_return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

asio::awaitable<double> fifty_in_flight(std::shared_ptr<core::BrowserSession> s, int rounds) {
    auto ex = co_await asio::this_coro::executor;
    auto page = page_of(*s);
    auto t0 = Clock::now();
    for (int r = 0; r < rounds; ++r) {
        auto left = std::make_shared<std::atomic<int>>(50);
        auto done = std::make_shared<protocol::Notify>(ex);
        for (int i = 0; i < 50; ++i)
            asio::co_spawn(ex, core::cdp_call(s, "Runtime.evaluate", evaluate_one(), page),
                           [left, done](std::exception_ptr, json::Value) {
                               if (--*left == 0) done->notify();
                           });
        co_await done->wait();
    }
    co_return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// The machine is shared and busy: each side is measured several times,
// alternating; its best batch is the time reported and its median batch a
// counter beside it.
constexpr int kTurns = 15;

struct Batches {
    std::vector<double> ns;
    void add(double t) { ns.push_back(t); }
    double best() const { return ns.empty() ? 0 : *std::min_element(ns.begin(), ns.end()); }
    double median() const {
        if (ns.empty()) return 0;
        std::vector<double> v = ns;
        std::sort(v.begin(), v.end());
        size_t n = v.size();
        return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
    }
};

struct Pair {
    Batches ours, playwright;
};

template <class Ours, class Theirs>
Pair best_of(Ours ours, Theirs theirs, int turns = kTurns) {
    Pair p;
    for (int i = 0; i < turns; ++i) {
        p.ours.add(ours());
        p.playwright.add(theirs());
    }
    return p;
}

const Pair& one_at_a_time_pair() {
    static Pair p = [] {
        auto& f = fixture();
        auto s = f.session();
        return best_of([&] { return f.run(one_at_a_time(s, kCalls)); },
                       [&] { return f.ask("eval1 " + std::to_string(kCalls)); });
    }();
    return p;
}

const Pair& fifty_pair() {
    static Pair p = [] {
        auto& f = fixture();
        auto s = f.session();
        return best_of([&] { return f.run(fifty_in_flight(s, kRounds)); },
                       [&] { return f.ask("eval50 " + std::to_string(kRounds)); });
    }();
    return p;
}

// Reports the best batch's time per operation, and the median batch's as a counter.
void report(benchmark::State& st, const Batches& b, int ops) {
    for (auto _ : st) st.SetIterationTime(b.best() / ops / 1e9);
    st.counters["median_ms_per_op"] = b.median() / ops / 1e6;
}

void evaluate_ours(benchmark::State& st) { report(st, one_at_a_time_pair().ours, kCalls); }
void evaluate_playwright(benchmark::State& st) { report(st, one_at_a_time_pair().playwright, kCalls); }
void fifty_ours(benchmark::State& st) { report(st, fifty_pair().ours, kRounds); }
void fifty_playwright(benchmark::State& st) { report(st, fifty_pair().playwright, kRounds); }

// From no browser to an attached page; the close before it is not counted.
asio::awaitable<double> cold_start() {
    co_await core::close_browser();
    auto t0 = Clock::now();
    auto s = co_await core::ensure_browser();
    co_return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

const Pair& start_pair() {
    static Pair p = [] {
        auto& f = fixture();
        f.drop_session();
        Pair best = best_of([&] { return f.run(cold_start()); }, [&] { return f.ask("launch 1 /usr/bin/chromium"); });
        f.run(core::close_browser());
        return best;
    }();
    return p;
}

void start_ours(benchmark::State& st) { report(st, start_pair().ours, 1); }
void start_playwright(benchmark::State& st) { report(st, start_pair().playwright, 1); }

// ---------------------------------------------------------------- a large page

constexpr int kRows = 3200;       // 16 nodes a row: about 51,000 nodes
constexpr int kPageCalls = 3;     // readings or pictures per batch
constexpr int kPageTurns = 5;

std::string large_page() {
    std::string html = "<!doctype html><html><head><meta charset=\"utf-8\"><title>Large</title></head><body>\n";
    for (int i = 0; i < kRows; ++i) {
        const std::string n = std::to_string(i);
        html += "<div class=\"row\"><h3>Item " + n + "</h3><p>Text of item " + n + " <b>bold</b> and more</p><a href=\"#r" +
                n + "\">link " + n + "</a> <button>Act " + n + "</button> <input value=\"v" + n + "\"></div>\n";
    }
    return html + "</body></html>\n";
}

asio::awaitable<double> timed_tool(std::string name, int n) {
    auto t0 = Clock::now();
    for (int i = 0; i < n; ++i) co_await core::run_browser_tool(name, json::Value::object());
    co_return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
}

// Opens the large page once; the reading expression goes to a file for playwright.
void open_large_page() {
    static bool opened = [] {
        auto& f = fixture();
        f.session();
        test::put_file(f.dir() / "large.html", large_page());
        test::put_file(f.dir() / "reading.js",
                          "(" + std::string(core::page_reading_script()) + ")(12000)");
        json::Value url = json::Object{{"url", "file://" + (f.dir() / "large.html").string()}};
        f.run(core::run_browser_tool("browser_open", std::move(url)));
        json::Value nodes = f.run(core::cdp_evaluate(
            f.session(), "(() => { const w = document.createTreeWalker(document.body, NodeFilter.SHOW_ALL);"
                         " let n = 1; while (w.nextNode()) n++; return n; })()"));
        std::fprintf(stderr, "large page: %s nodes under body\n", json::to_string(nodes).c_str());
        return true;
    }();
    (void)opened;
}

const Pair& read_pair() {
    static Pair p = [] {
        open_large_page();
        auto& f = fixture();
        const std::string file = (f.dir() / "reading.js").string();
        return best_of([&] { return f.run(timed_tool("browser_read", kPageCalls)); },
                       [&] { return f.ask("read " + std::to_string(kPageCalls) + " " + file); }, kPageTurns);
    }();
    return p;
}

const Batches& aria_time() {
    static Batches t = [] {
        open_large_page();
        Batches b;
        for (int i = 0; i < kPageTurns; ++i) b.add(fixture().ask("aria " + std::to_string(kPageCalls)));
        return b;
    }();
    return t;
}

const Pair& shot_pair() {
    static Pair p = [] {
        open_large_page();
        auto& f = fixture();
        return best_of([&] { return f.run(timed_tool("browser_screenshot", kPageCalls)); },
                       [&] { return f.ask("shot " + std::to_string(kPageCalls)); }, kPageTurns);
    }();
    return p;
}

void read_ours(benchmark::State& st) { report(st, read_pair().ours, kPageCalls); }
void read_playwright(benchmark::State& st) { report(st, read_pair().playwright, kPageCalls); }
void read_aria(benchmark::State& st) { report(st, aria_time(), kPageCalls); }
void shot_ours(benchmark::State& st) { report(st, shot_pair().ours, kPageCalls); }
void shot_playwright(benchmark::State& st) { report(st, shot_pair().playwright, kPageCalls); }

}  // namespace

BENCHMARK(evaluate_ours)->Name("evaluate_one/ours")->UseManualTime()->Iterations(1);
BENCHMARK(evaluate_playwright)->Name("evaluate_one/playwright")->UseManualTime()->Iterations(1);
BENCHMARK(fifty_ours)->Name("evaluate_50_in_flight/ours")->UseManualTime()->Iterations(1);
BENCHMARK(fifty_playwright)->Name("evaluate_50_in_flight/playwright")->UseManualTime()->Iterations(1);
BENCHMARK(start_ours)->Name("cold_start/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(start_playwright)->Name("cold_start/playwright")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
// The same reading script through playwright's page.evaluate (the plumbing),
// and playwright's own way of reading a page (different work: the whole page).
BENCHMARK(read_ours)->Name("read_50k_nodes/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(read_playwright)->Name("read_50k_nodes/playwright")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(read_aria)->Name("read_50k_nodes/playwright_aria_snapshot")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(shot_ours)->Name("screenshot_jpeg_60/ours")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(shot_playwright)->Name("screenshot_jpeg_60/playwright")->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    int rc = bench::run_with_ratios(argc, argv, "ours");
    g_fixture.reset();  // while the blocking pool and the runtime still exist
    return rc;
}
