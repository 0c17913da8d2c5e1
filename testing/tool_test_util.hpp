#pragma once
// Runs a device tool's coroutine to its end on a private io_context; folders,
// files and processes for the tool tests.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>

#include "core/tools/consent_gate.hpp"
#include "core/tools/types.hpp"
#include "protocol/error.hpp"
#include "testing/test_util.hpp"
#include "testing/test_io.hpp"

namespace varnel::test {

template <class T>
T run_sync(boost::asio::awaitable<T> aw) {
    TestIo io;
    auto fut = boost::asio::co_spawn(io, std::move(aw), boost::asio::use_future);
    io.run();
    return fut.get();
}

// The error text of a failing awaitable, or "" when it succeeded.
template <class T>
std::string error_of(boost::asio::awaitable<T> aw) {
    try {
        run_sync(std::move(aw));
    } catch (const Error& e) {
        return e.message();
    }
    return "";
}

// The owner as the tools see them: every question is answered by `answer`
// (none: nothing is asked, as with consent off) and noted as "kind: summary".
class AnsweringGate : public core::ConsentGate {
public:
    explicit AnsweringGate(std::optional<bool> answer, std::vector<std::string>* seen = nullptr)
        : answer_(answer), seen_(seen) {}
    boost::asio::awaitable<void> ask(std::string kind, std::string summary) override {
        if (!answer_) co_return;
        if (seen_) seen_->push_back(kind + ": " + summary);
        if (!*answer_) throw Error(core::consent_decline_text(kind));
    }

private:
    std::optional<bool> answer_;
    std::vector<std::string>* seen_;
};

// Consent off: every call goes ahead unasked.
inline std::shared_ptr<core::ConsentGate> consent_off() { return std::make_shared<AnsweringGate>(std::nullopt); }
// An owner who declines every question.
inline std::shared_ptr<core::ConsentGate> owner_declines() { return std::make_shared<AnsweringGate>(false); }

// A device tool call as the router hands it over, with `root` as the tool
// root: full access and consent off unless a case says otherwise.
inline core::ToolCall tool_call(std::string name, std::filesystem::path root, json::Value args = nullptr,
                                core::ToolAccess access = core::ToolAccess::Full,
                                std::shared_ptr<core::ConsentGate> consent = consent_off()) {
    core::ToolCall c;
    c.name = std::move(name);
    c.arguments = std::move(args);
    c.access = access;
    c.root = std::move(root);
    c.consent = std::move(consent);
    return c;
}

// Writes a file, making the folders above it first.
inline void touch(const std::filesystem::path& p, std::string_view bytes = "x\n") {
    std::filesystem::create_directories(p.parent_path());
    put_file(p, bytes);
}

// Gone, or a zombie nobody reaps (a container's first process may not).
inline bool process_gone(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return true;
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace varnel::test
