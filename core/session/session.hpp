#pragma once
// One connection's life: the device key, the WebSocket to the server within
// the connect time-out, the signed login, and the serving loop that answers
// the agent's requests, forwards the window's messages and turns server
// notices into status lines. Also the process-wide values a session reads.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/base/unbounded_queue.hpp"
#include "core/session/app_services.hpp"
#include "core/session/consent.hpp"
#include "core/session/status.hpp"
#include "protocol/client_msg.hpp"
#include "protocol/server_msg.hpp"

namespace varnel::protocol {
struct Mux;
}

namespace varnel::core::inline session {

// ---------------------------------------------------------------- settings

// The member name the next Hello carries (the command has already trimmed and
// cut it); none clears it.
void set_pending_member_name(std::optional<std::string> name);
// Reads and clears it in one step: a name is sent in one Hello only.
std::optional<std::string> take_pending_member_name();

// COMPUTERNAME when it is set, valid UTF-8 and not empty; otherwise none.
std::optional<std::string> device_name();

// ---------------------------------------------------------------- the session channel

// The receiving end of a session's channel: the window's messages for the
// server, in the order they were sent.
using SessionChannel = UnboundedReceiver<protocol::ClientMsg>;

// Queues a message for the live session's control plane without waiting; any
// thread. Throws varnel::Error "not connected to the server" when no session
// is receiving (the message is dropped).
void send_client_msg(protocol::ClientMsg msg);

// Makes a new unbounded channel the live one (the one held before closes,
// which ends an older session's loop normally) and gives its receiving end,
// which wakes its receiver on `ex`.
SessionChannel new_session_channel(const boost::asio::any_io_executor& ex);

// ---------------------------------------------------------------- release notices

// Checks a `release` notice's manifest and signature against the build's
// release key. Gives the notice to show when the release is newer, none when
// it is not, and throws varnel::Error when the notice does not verify. The
// desktop application, which holds the key, installs it.
using ReleaseVerifier = std::function<std::optional<UpdateNotice>(const std::string& manifest,
                                                                  const std::string& signature)>;
void set_release_verifier(ReleaseVerifier verifier);

// The text of a notice that arrives while no verifier is installed.
inline constexpr std::string_view kNoReleaseKeyText = "this build has no release key; notice ignored";

// ---------------------------------------------------------------- the session

// The control-plane message after a login step: the next plane-0 body read as
// a ServerMsg. Throws "plane closed before a frame arrived" or the parser's message.
boost::asio::awaitable<protocol::ServerMsg> recv_server_message(protocol::Mux& mux);

// Loads the key, connects (pinned TLS for a wss address), logs in, reports the
// login and serves until the connection ends. Gives the number of answered
// requests on a normal end; throws varnel::Error (or json::ParseError) on a
// failure. Cancelling the awaiting coroutine (terminal) drops the session:
// the connection closes and requests in flight stop unanswered. The serving
// loop runs on the connection's strand (protocol::mux_executor).
boost::asio::awaitable<uint64_t> serve_device_session(std::filesystem::path root, std::optional<std::string> invite,
                                                      std::string address, std::shared_ptr<ConsentState> consent,
                                                      LineSink sink);

// The serving loop on a logged-in connection (the second half of
// serve_device_session), for callers that log in themselves.
//
// It waits on five sources: the process's wake notification, the session
// channel, device requests, requests that finished and server messages.
// Every source notifies one Notify of the loop's; each turn takes one event
// from the first source that has one, starting at a random source so that
// none has priority, and handles it to the end before the next turn.
// Requests run as children of the loop on its executor, which must run one
// handler at a time (a strand): they interleave with the loop, never run
// beside it, and all stop when the loop ends.
boost::asio::awaitable<uint64_t> serve_loop(protocol::Mux& mux, std::filesystem::path root,
                                            std::shared_ptr<ConsentState> consent, LineSink sink,
                                            SessionChannel inbox);

}  // namespace varnel::core::session
