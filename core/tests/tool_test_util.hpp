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
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <unistd.h>

#include "protocol/error.hpp"
#include "protocol/tests/test_util.hpp"
#include "core/tests/test_io.hpp"

namespace varnel::test {

template <class T>
T run_sync(boost::asio::awaitable<T> aw) {
    varnel::testing::TestIo io;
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

using testing::file_bytes;
using testing::put_file;
using testing::TempDir;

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
