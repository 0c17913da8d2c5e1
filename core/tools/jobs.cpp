#include "core/tools/jobs.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/platform/reaper.hpp"
#include "core/tools/exec.hpp"
#include "core/base/runtime.hpp"
#include "core/tools/tools.hpp"
#include "protocol/error.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::core::inline tools {

namespace asio = boost::asio;

namespace {

constexpr size_t kJobBufferLimit = 262144;
constexpr size_t kReadChunk = 8192;

// Jobs outlive the calls and sessions that started them, so their pipes and
// exit waits run on a thread of their own rather than on the runtime's.
asio::io_context& jobs_io() {
    static asio::io_context* io = [] {
        auto* ctx = new asio::io_context(1);
        std::thread([ctx] {
            auto guard = asio::make_work_guard(*ctx);
            ctx->run();
        }).detach();
        return ctx;
    }();
    return *io;
}

// The last 256 KiB of both streams, in the order their chunks arrived.
struct OutputBuffer {
    std::mutex m;
    std::string bytes;

    void append(std::string_view chunk) {
        std::lock_guard lock(m);
        bytes.append(chunk);
        if (bytes.size() > kJobBufferLimit) bytes.erase(0, bytes.size() - kJobBufferLimit);
    }
    std::string copy() {
        std::lock_guard lock(m);
        return bytes;
    }
};

// The process's end, as seen from any thread.
struct ExitState {
    std::mutex m;
    std::optional<int> code;
    std::promise<int> promise;
    std::shared_future<int> ended = promise.get_future().share();
    std::optional<ChildProcess> child;  // touched only on the jobs thread

    std::optional<int> exit_code() {
        std::lock_guard lock(m);
        return code;
    }
};

struct BackgroundJob {
    std::string command;
    pid_t pid = 0;
    std::shared_ptr<OutputBuffer> output;
    std::shared_ptr<ExitState> exit;
    std::vector<std::shared_future<void>> readers;  // emptied the first time they are waited for
};

// The table and its asynchronous lock: a channel with room for one token.
struct JobTable {
    std::map<uint32_t, BackgroundJob> jobs;
    asio::experimental::concurrent_channel<void(boost::system::error_code)> lock{jobs_io().get_executor(), 1};
};

JobTable& job_table() {
    static JobTable* t = new JobTable;  // never torn down: jobs may outlive everything else
    return *t;
}

// Holds the table's lock for one scope. Taken with `co_await locked()`.
class TableLock {
public:
    TableLock() = default;
    TableLock(TableLock&& o) noexcept : held_(std::exchange(o.held_, false)) {}
    TableLock& operator=(TableLock&&) = delete;
    ~TableLock() { release(); }
    void release() {
        if (std::exchange(held_, false)) job_table().lock.try_receive([](boost::system::error_code) {});
    }

private:
    friend asio::awaitable<TableLock> locked();
    bool held_ = false;
};

asio::awaitable<TableLock> locked() {
    co_await job_table().lock.async_send(boost::system::error_code{}, asio::use_awaitable);
    TableLock l;
    l.held_ = true;
    co_return l;
}

asio::awaitable<void> drain_job_pipe(ChildProcess::Pipe pipe, std::shared_ptr<OutputBuffer> out,
                                     std::shared_ptr<std::promise<void>> done) {
    std::string buf(kReadChunk, '\0');
    for (;;) {
        auto [ec, n] = co_await pipe.async_read_some(asio::buffer(buf), asio::as_tuple(asio::use_awaitable));
        if (n > 0) out->append(std::string_view(buf.data(), n));
        if (ec) break;
    }
    done->set_value();
}

// Reaps the process as soon as it ends and records its exit code.
asio::awaitable<void> reap_job(std::shared_ptr<ExitState> exit) {
    int code = 128;
    try {
        code = co_await exit->child->wait();
    } catch (...) {
    }
    exit->child->settle();
    {
        std::lock_guard lock(exit->m);
        exit->code = code;
    }
    exit->promise.set_value(code);
}

uint32_t job_arg(const json::Value& args) {
    auto id = u64_arg(args, "job");
    if (!id) throw Error("missing job");
    return static_cast<uint32_t>(*id);
}

Error no_job(uint32_t id) { return Error("no background job " + std::to_string(id)); }

}  // namespace

asio::awaitable<json::Value> start_background_job(SpawnOptions options, std::string command, bool sandboxed) {
    options.stdin_mode = Stdio::Null;
    options.stdout_mode = Stdio::Pipe;
    options.stderr_mode = Stdio::Pipe;
    auto exit = std::make_shared<ExitState>();
    exit->child.emplace(ChildProcess::spawn(jobs_io().get_executor(), options));

    BackgroundJob job;
    job.command = std::move(command);
    job.pid = exit->child->pid();
    job.output = std::make_shared<OutputBuffer>();
    job.exit = exit;
    // Each reader owns its pipe; the process object keeps only the exit wait.
    for (ChildProcess::Pipe* p : {exit->child->out(), exit->child->err()}) {
        auto done = std::make_shared<std::promise<void>>();
        job.readers.push_back(done->get_future().share());
        asio::co_spawn(jobs_io(), drain_job_pipe(std::move(*p), job.output, done),
                       protocol::lone_task("background job output"));
    }
    asio::co_spawn(jobs_io(), reap_job(exit), protocol::lone_task("background job exit"));

    const pid_t pid = job.pid;
    uint32_t id;
    {
        TableLock lock = co_await locked();
        auto& jobs = job_table().jobs;
        id = jobs.empty() ? 1 : jobs.rbegin()->first + 1;
        jobs.emplace(id, std::move(job));
    }
    co_return json::Object{{"job", id}, {"pid", pid > 0 ? json::Value(pid) : json::Value(nullptr)}, {"sandboxed", sandboxed}};
}

asio::awaitable<json::Value> job_output_tool(const ToolCall& call) {
    const uint32_t id = job_arg(call.arguments);
    TableLock lock = co_await locked();
    auto& jobs = job_table().jobs;
    auto it = jobs.find(id);
    if (it == jobs.end()) throw no_job(id);
    BackgroundJob& job = it->second;

    const std::optional<int> code = job.exit->exit_code();
    if (code && !job.readers.empty()) {
        // Lets the output written just before the end reach the buffer.
        auto readers = std::move(job.readers);
        job.readers.clear();
        auto wait = [readers = std::move(readers)] {
            for (const auto& r : readers) r.wait_for(std::chrono::seconds(2));
        };
        co_await run_blocking(std::move(wait));
    }
    CutText text = cut_head_tail(job.output->copy(), output_limit(u64_arg(call.arguments, "max_output")));
    json::Object answer{{"code", code ? json::Value(static_cast<int64_t>(*code)) : json::Value(nullptr)},
                        {"command", job.command},
                        {"job", id},
                        {"output", std::move(text.text)},
                        {"running", !code},
                        {"truncated", text.truncated}};
    if (code && bool_arg(call.arguments, "forget")) jobs.erase(it);
    co_return answer;
}

asio::awaitable<json::Value> job_kill_tool(const ToolCall& call) {
    const uint32_t id = job_arg(call.arguments);
    std::shared_ptr<ExitState> exit;
    pid_t pid = 0;
    {
        TableLock lock = co_await locked();
        auto& jobs = job_table().jobs;
        auto it = jobs.find(id);
        if (it == jobs.end()) throw no_job(id);
        exit = it->second.exit;
        pid = it->second.pid;
        jobs.erase(it);
    }
    // On the jobs thread, where the reaper runs: a process not yet reaped
    // still owns its id, so the signal cannot reach a stranger.
    std::promise<bool> sent;
    auto sent_future = sent.get_future();
    asio::post(jobs_io(), [exit, &sent] {
        const bool alive = !exit->exit_code();
        if (alive) exit->child->kill_group(SIGKILL);
        sent.set_value(alive);
    });
    // Then the rest of its group: members orphaned by the kill are ours to
    // reap, and none may be left behind as a zombie. SIGKILL ends them at
    // once; the bound only covers one stuck in the kernel.
    auto wait = [exit, pid, f = std::move(sent_future)]() mutable {
        if (!f.get()) return;
        exit->ended.wait();
        wait_group_gone(pid, std::chrono::seconds(10));
    };
    co_await run_blocking(std::move(wait));
    co_return json::Object{{"job", id}, {"killed", true}};
}

}  // namespace varnel::core::tools
