#pragma once
// The local bridge's shared state and the one operation every window event
// passes through: the page first, then the kept events, then one copy for
// each connected client.
//
// Bridge texts are compact JSON with the keys of every object in byte order
// (json::to_string writes exactly that); every text a client receives is one.
//
// Threads: everything here may be called from any thread. The kept list and
// the client list have a mutex each; no function holds both, and neither is
// held while a text is built or the page is called. Lifetime: process-wide,
// created empty on first use, alive until exit.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session/app_services.hpp"
#include "protocol/async_queue.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::bridge {

// The outgoing texts of one client: unbounded in count, and a put never
// waits. Its one reader is the client's writer; once that reader is gone the
// queue is closed, its texts are dropped and every later put fails. A queue
// whose unsent texts would pass `limit_bytes` closes itself the same way (a
// client that stops reading must not grow our memory without bound) and
// calls `on_overflow` once, outside the queue's lock.
class ClientQueue {
public:
    static constexpr size_t kDefaultLimit = size_t(64) << 20;

    explicit ClientQueue(const boost::asio::any_io_executor& ex, size_t limit_bytes = kDefaultLimit);

    // Puts `text` at the back, or at the front with `first`. False when the
    // queue is closed (or closes now because of its limit).
    bool put(std::string text, bool first = false);

    // The next text; none once the queue is closed. One caller at a time.
    boost::asio::awaitable<std::optional<std::string>> take();

    // Closes the queue: queued texts are dropped, puts fail, `take` ends.
    void close();
    bool closed() const;
    size_t queued_bytes() const;

    // Set before the queue is shared.
    std::function<void()> on_overflow;

private:
    const size_t limit_;
    mutable std::mutex m_;
    std::deque<std::string> texts_;
    size_t bytes_ = 0;
    bool closed_ = false;
    protocol::Notify ready_;
};

// The five event names whose last payload a newly connected client gets in
// its welcome. Compared byte for byte.
bool is_kept_event(std::string_view name);

// The kept events, least recently updated first: [{"name", "payload"}, …].
json::Value kept_events_json();

// Emits `name` with `payload` to `page` (when given; a failure there is
// ignored), keeps the payload when the name is a kept one, then queues the
// event's text {"name","payload","t":"event"} for every registered client,
// removing those whose queue is closed. Never fails toward the caller.
void emit_ui_event(core::UiEvents* page, std::string_view name, json::Value payload);

// A client after its accepted hello, appended to the list.
void register_bridge_client(uint64_t client, std::shared_ptr<ClientQueue> queue);
// Removes every entry of `client`; the others keep their order.
void remove_bridge_client(uint64_t client);
// The registered clients in list order (for tests and benchmarks).
std::vector<uint64_t> bridge_client_ids();
// Each registered client's unsent bytes, in list order (for benchmarks).
std::vector<std::pair<uint64_t, size_t>> bridge_client_backlogs();

// The answer to call `id` of `client`: {"id","ok","t":"reply","value"} on
// the first entry of that client. No such client: nothing. A closed queue
// drops the text and keeps the entry.
void bridge_reply(uint64_t client, uint64_t id, bool ok, json::Value value);

// The process-wide token, empty until the listener stores one.
void store_bridge_token(std::string token);
std::string bridge_token();
// True when `given` is the stored token: same length, same bytes, compared
// in constant time. An empty stored token matches nothing.
bool token_matches(std::string_view given);

}  // namespace varnel::desktop::bridge
