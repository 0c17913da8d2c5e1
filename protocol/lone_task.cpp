#include "protocol/lone_task.hpp"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cstdio>
#include <string>

#include "protocol/error.hpp"

namespace varnel::protocol {

namespace {

std::string escaped_text(std::exception_ptr e, bool& cancelled) {
    try {
        std::rethrow_exception(e);
    } catch (const boost::system::system_error& ex) {
        cancelled = ex.code() == boost::asio::error::operation_aborted;
        return ex.what();
    } catch (const Error& ex) {
        return ex.full();
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "an exception of an unknown type";
    }
}

}  // namespace

void log_escaped(const char* name, std::exception_ptr e) noexcept {
    try {
        bool cancelled = false;
        std::string what = escaped_text(e, cancelled);
        if (cancelled) return;
        // One write, so that lines of tasks ending at once do not interleave.
        std::string line = "varnel: " + std::string(name) + " failed: " + what + "\n";
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Out of memory while wording it: nothing more can be said.
    }
}

}  // namespace varnel::protocol
