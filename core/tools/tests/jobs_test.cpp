// Background jobs with real processes.
#include "core/tools/jobs.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "core/tools/exec.hpp"
#include "testing/tool_test_util.hpp"
#include "core/tools/tools.hpp"

using namespace varnel;
using namespace varnel::core;
using varnel::test::error_of;
using varnel::test::process_gone;
using varnel::test::run_sync;
using varnel::test::TempDir;

namespace {

json::Value start(const TempDir& d, std::string command) {
    json::Value a = json::Value::object();
    a["command"] = std::move(command);
    a["background"] = true;
    return run_sync(run_device_tool(test::tool_call("exec", d.path, a)));
}

json::Value job_args(uint64_t id) {
    json::Value a = json::Value::object();
    a["job"] = id;
    return a;
}

json::Value output(const TempDir& d, json::Value args) { return run_sync(run_device_tool(test::tool_call("job_output", d.path, args))); }
json::Value output(const TempDir& d, uint64_t id) { return output(d, job_args(id)); }

// Polls until the job's process has ended.
json::Value finished(const TempDir& d, uint64_t id) {
    for (int i = 0; i < 400; ++i) {
        json::Value v = output(d, id);
        if (!v.get("running")->as_bool()) return v;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ADD_FAILURE() << "job " << id << " never ended";
    return nullptr;
}

struct ProcStat {
    pid_t pid;
    char state;
    pid_t ppid;
    pid_t pgrp;
};

// Every process on the machine, zombies included, from /proc.
std::vector<ProcStat> all_processes() {
    std::vector<ProcStat> out;
    DIR* dir = opendir("/proc");
    if (!dir) return out;
    while (dirent* e = readdir(dir)) {
        if (e->d_name[0] < '1' || e->d_name[0] > '9') continue;
        std::ifstream f(std::string("/proc/") + e->d_name + "/stat");
        std::string line;
        if (!std::getline(f, line)) continue;  // gone meanwhile
        auto close = line.rfind(')');
        if (close == std::string::npos) continue;
        ProcStat p{static_cast<pid_t>(std::stol(e->d_name)), 0, 0, 0};
        std::istringstream rest(line.substr(close + 2));
        rest >> p.state >> p.ppid >> p.pgrp;
        out.push_back(p);
    }
    closedir(dir);
    return out;
}

size_t group_size(pid_t pgrp) {
    size_t n = 0;
    for (const auto& p : all_processes()) n += p.pgrp == pgrp;
    return n;
}

// The table is process-wide, so the cases run in one test, in order.
TEST(Jobs, LifecycleOutputAndKill) {
    TempDir d;
    // 300,000 bytes: only the last 262,144 are kept.
    json::Value s = start(d, "yes 0123456789abcdef | head -c 300000");
    EXPECT_EQ(s.get("job")->as_uint(), 1u);
    EXPECT_GT(s.get("pid")->as_uint(), 0u);
    EXPECT_FALSE(s.get("sandboxed")->as_bool());
    json::Value v = finished(d, 1);
    std::string all;
    while (all.size() < 300000) all += "0123456789abcdef\n";
    all.resize(300000);
    CutText want = cut_head_tail(std::string_view(all).substr(300000 - 262144), 16384);
    EXPECT_NE(want.text.find("[245760 bytes omitted]"), std::string::npos);
    EXPECT_EQ(v.get("output")->as_string(), want.text);
    EXPECT_TRUE(v.get("truncated")->as_bool());
    EXPECT_EQ(v.get("code")->as_uint(), 0u);
    EXPECT_EQ(v.get("command")->as_string(), "yes 0123456789abcdef | head -c 300000");
    // A second look answers the same.
    EXPECT_EQ(output(d, 1), v);
    // Only the low 32 bits of the number count.
    EXPECT_EQ(output(d, 4294967297ull).get("job")->as_uint(), 1u);

    // Both streams, the last line right after the end, and truncated false.
    EXPECT_EQ(start(d, "echo out; echo err >&2; sleep 0.2; echo last; exit 4").get("job")->as_uint(), 2u);
    v = finished(d, 2);
    EXPECT_EQ(v.get("code")->as_uint(), 4u);
    const std::string& text = v.get("output")->as_string();
    EXPECT_NE(text.find("out\n"), std::string::npos);
    EXPECT_NE(text.find("err\n"), std::string::npos);
    EXPECT_TRUE(text.ends_with("last\n"));
    EXPECT_FALSE(v.get("truncated")->as_bool());

    // Forgetting an ended job frees its number for the next start.
    EXPECT_EQ(start(d, "true").get("job")->as_uint(), 3u);
    finished(d, 3);
    json::Value forget = job_args(3);
    forget["forget"] = true;
    EXPECT_FALSE(output(d, forget).get("running")->as_bool());
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("job_output", d.path, job_args(3)))), "no background job 3");

    // A running job is never forgotten; job_kill stops it and leaves nothing behind.
    s = start(d, "sleep 1000 & sleep 1000");
    EXPECT_EQ(s.get("job")->as_uint(), 3u);
    const pid_t pid = static_cast<pid_t>(s.get("pid")->as_uint());
    v = output(d, forget);
    EXPECT_TRUE(v.get("running")->as_bool());
    EXPECT_TRUE(v.get("code")->is_null());
    EXPECT_EQ(json::to_string(run_sync(run_device_tool(test::tool_call("job_kill", d.path, job_args(3))))),
              R"({"job":3,"killed":true})");
    EXPECT_TRUE(process_gone(pid));
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("job_output", d.path, job_args(3)))), "no background job 3");
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("job_kill", d.path, job_args(3)))), "no background job 3");

    // Killing a job that already ended still answers killed and removes it.
    EXPECT_EQ(run_sync(run_device_tool(test::tool_call("job_kill", d.path, job_args(2)))).get("killed")->as_bool(), true);
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("job_output", d.path, job_args(2)))), "no background job 2");

    // Argument errors.
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("job_output", d.path, job_args(0)))), "no background job 0");
    json::Value text_id = json::Value::object();
    text_id["job"] = "1";
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("job_output", d.path, text_id))), "missing job");
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("job_kill", d.path, nullptr))), "missing job");

    // A program that cannot start records nothing.
    json::Value bad = json::Value::object();
    bad["cmd"] = "no-such-program-here";
    bad["background"] = true;
    EXPECT_EQ(error_of(run_device_tool(test::tool_call("exec", d.path, bad))), "No such file or directory");
    EXPECT_EQ(start(d, "true").get("job")->as_uint(), 2u);
}

// Killing a job ends its whole group: the shell's children, a pipeline and a
// subshell are gone, not left as zombies, once job_kill answers.
TEST(Jobs, KillLeavesNoProcessOfTheGroup) {
    TempDir d;
    std::vector<std::pair<uint64_t, pid_t>> jobs;  // job id, its group
    for (int i = 0; i < 50; ++i) {
        json::Value s = start(d, "sleep 1000 & sleep 1000 | sleep 1000 & (sleep 1000; true) & wait");
        jobs.emplace_back(s.get("job")->as_uint(), static_cast<pid_t>(s.get("pid")->as_uint()));
    }
    // Six processes in each group (the shell, four sleeps and the subshell) before any kill.
    auto all_started = [&] {
        const auto procs = all_processes();
        for (const auto& [id, g] : jobs)
            if (std::count_if(procs.begin(), procs.end(), [g](const ProcStat& p) { return p.pgrp == g; }) < 6) return false;
        return true;
    };
    for (int i = 0; i < 3000 && !all_started(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(all_started());
    for (const auto& [id, g] : jobs) {
        run_sync(run_device_tool(test::tool_call("job_kill", d.path, job_args(id))));
        EXPECT_EQ(group_size(g), 0u) << "group " << g << " after job_kill";
    }
    for (const auto& p : all_processes())
        EXPECT_FALSE(p.ppid == getpid() && p.state == 'Z') << "zombie " << p.pid << " of group " << p.pgrp;
}

}  // namespace
