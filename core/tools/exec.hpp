#pragma once
// exec: commands run on the agent's behalf, with the owner's consent, the
// command network switches and an environment without secrets.
//
// Threads: exec_tool is a coroutine for any executor of the runtime and keeps
// nothing between calls (a background job goes to core/tools/jobs.hpp's
// table). The switches are read from settings at each call; the other helpers
// are pure.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools {

boost::asio::awaitable<json::Value> exec_tool(const ToolCall& call);

// ---------------------------------------------------------------- network switches
// Commands may run only while both the server's policy and the owner's own
// switch allow network use: nothing here can keep a command off the network.
bool commands_may_use_network();
// (Both switches are in core/base/settings.hpp.)

// ---------------------------------------------------------------- launching
struct Launch {
    std::vector<std::string> argv;  // program first
    std::string summary;            // what the owner is asked about; a job's command text
};
// The program and arguments of an exec call: a text `command` runs with bash,
// else `cmd` with the text items of `args`. Throws "missing arg: cmd".
Launch exec_launch(const json::Value& args);
// The text items of `args`, in order; anything that is not an array is empty.
std::vector<std::string> exec_string_args(const json::Value* args);

struct LaunchSpec {
    std::vector<std::string> argv;
    bool sandboxed = false;
};
// There is no sandbox on this platform: the command comes back unchanged
// and not sandboxed.
LaunchSpec sandbox_spec(const std::filesystem::path& root, std::vector<std::string> argv);

// Throws the network refusal unless the command may run now.
LaunchSpec apply_network_rule(const ToolCall& call, std::vector<std::string> argv);

// The environment a command gets: ours without any secret-looking variable.
std::map<std::string, std::string> command_environment();
// Upper-cased, starts with "VARNEL_" or contains KEY, TOKEN, SECRET,
// PASSWORD, PASSWD or CREDENTIAL.
bool is_secret_env_name(std::string_view name);

// ---------------------------------------------------------------- limits
// The foreground time-out in seconds: the call's own clamped to 10..3600,
// else exec_timeout_default().
uint64_t exec_timeout_seconds(std::optional<uint64_t> requested);
// VARNEL_EXEC_TIMEOUT as an unsigned decimal ("+" allowed, 0 becomes 1),
// else 120.
uint64_t exec_timeout_default();
// A `max_output` argument clamped to 4000..128000; 16384 when absent.
size_t output_limit(std::optional<uint64_t> given);

// ---------------------------------------------------------------- output
struct CutText {
    std::string text;
    bool truncated = false;
};
// The whole output when it fits in `limit` bytes; otherwise its first and
// last limit/2 bytes around "\n…[N bytes omitted]…\n". Invalid UTF-8 in the
// kept pieces becomes U+FFFD.
CutText cut_head_tail(std::string_view bytes, size_t limit);

// Keeps what cut_head_tail needs of a stream while it arrives, so an endless
// output costs at most about 1.5 × limit bytes; finish() answers exactly as
// cut_head_tail would on the whole stream.
class HeadTail {
public:
    explicit HeadTail(size_t limit) : limit_(limit), half_(limit / 2) {}
    void append(std::string_view chunk);
    uint64_t total() const noexcept { return total_; }
    CutText finish() const;

private:
    size_t limit_, half_;
    uint64_t total_ = 0;
    std::string head_;  // the first `limit_` bytes
    std::string tail_;  // the last bytes, at least `half_` of them once that many arrived
};

}  // namespace varnel::core::tools
