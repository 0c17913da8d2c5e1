/*
 * Fans events and replies out to connected clients as JSON texts, through one bounded queue per
 * client, and holds the token that clients are checked against. emit_ui_event gives an event to
 * the page first, stores it when its name is kept, then puts one text into the queue of each
 * registered client, where take collects it. A queue that overflows or is closed refuses further
 * texts, and a broadcast drops its entry. g_clients_m is taken before a queue's own m_, so code
 * holding m_ must not reach for it.
 */
#include "desktop/bridge/broadcast.hpp"

#include <openssl/crypto.h>

#include <algorithm>
#include <array>
#include <atomic>

namespace varnel::desktop::bridge {

namespace {

struct KeptEvent {
    std::string name;
    json::Value payload;
};

struct ClientEntry {
    uint64_t client;
    std::shared_ptr<ClientQueue> queue;
};

std::mutex g_kept_m;
std::vector<KeptEvent> g_kept;  // at most one per kept name

std::mutex g_clients_m;
std::vector<ClientEntry> g_clients;
// Lets an event skip building its text while nobody listens.
std::atomic<size_t> g_client_count{0};

std::mutex g_token_m;
std::string g_token;

constexpr std::array<std::string_view, 5> kKeptNames = {"varnel-usage", "varnel-status", "varnel-member",
                                                         "varnel-policy", "varnel-endpoint"};

}  // namespace

ClientQueue::ClientQueue(const boost::asio::any_io_executor& ex, size_t limit_bytes)
    : limit_(limit_bytes), ready_(ex) {}

bool ClientQueue::put(std::string text, bool first) {
    bool overflow = false;
    {
        std::lock_guard lk(m_);
        if (closed_) return false;
        // The subtraction gives the room left and cannot wrap, because bytes_ is capped at limit_
        // first. With a limit of 100 and 70 queued, a text of 30 bytes fits; one of 31 closes the
        // queue and discards what was waiting.
        if (text.size() > limit_ - std::min(limit_, bytes_)) {
            closed_ = overflow = true;
            std::deque<std::string>().swap(texts_);
            bytes_ = 0;
        } else {
            bytes_ += text.size();
            if (first) texts_.push_front(std::move(text));
            else texts_.push_back(std::move(text));
        }
    }
    ready_.notify();
    // Runs after m_ is released, but emit_ui_event and bridge_reply still hold g_clients_m around
    // put, so the callback must not register, remove or list clients.
    if (overflow && on_overflow) on_overflow();
    return !overflow;
}

// Tests under the lock but waits without it, so that put can get in, and tests again after each
// wake because the queue may have been closed.
boost::asio::awaitable<std::optional<std::string>> ClientQueue::take() {
    for (;;) {
        {
            std::lock_guard lk(m_);
            if (closed_) co_return std::nullopt;
            if (!texts_.empty()) {
                std::string t = std::move(texts_.front());
                texts_.pop_front();
                bytes_ -= t.size();
                co_return t;
            }
        }
        co_await ready_.wait();
    }
}

void ClientQueue::close() {
    // Declared before the lock so that the texts are freed after it is released.
    std::deque<std::string> dropped;
    {
        std::lock_guard lk(m_);
        closed_ = true;
        dropped.swap(texts_);
        bytes_ = 0;
    }
    ready_.notify();
}

bool ClientQueue::closed() const {
    std::lock_guard lk(m_);
    return closed_;
}

size_t ClientQueue::queued_bytes() const {
    std::lock_guard lk(m_);
    return bytes_;
}

bool is_kept_event(std::string_view name) {
    return std::find(kKeptNames.begin(), kKeptNames.end(), name) != kKeptNames.end();
}

json::Value kept_events_json() {
    json::Array out;
    std::lock_guard lk(g_kept_m);
    out.reserve(g_kept.size());
    for (const auto& e : g_kept) out.emplace_back(json::Object{{"name", e.name}, {"payload", e.payload}});
    return json::Value(std::move(out));
}

void emit_ui_event(core::UiEvents* page, std::string_view name, json::Value payload) {
    try {
        if (page) page->emit_ui_event(name, payload);
    } catch (...) {
        // The page refusing an event changes nothing for the bridge.
    }
    try {
        if (is_kept_event(name)) {
            std::lock_guard lk(g_kept_m);
            // Erasing before appending keeps one entry per name, in order of last emission: usage,
            // status, usage leaves status, usage. This precedes the client check so that events
            // are kept even with nobody connected.
            std::erase_if(g_kept, [&](const KeptEvent& e) { return e.name == name; });
            g_kept.push_back({std::string(name), payload});
        }
        if (g_client_count.load() == 0) return;
        // Built once, outside any lock; each client gets a copy.
        const std::string text =
            json::to_string(json::Value(json::Object{{"name", name}, {"payload", std::move(payload)}, {"t", "event"}}));
        std::lock_guard lk(g_clients_m);
        // The predicate does the sending, and a false from put erases the entry. One lock over the
        // whole round gives all clients the same order of events.
        std::erase_if(g_clients, [&](const ClientEntry& c) { return !c.queue->put(text); });
        g_client_count.store(g_clients.size());
    } catch (...) {
        // Out of memory while copying: the event is lost for the bridge, the caller goes on.
    }
}

// Ids must be unique: nothing here checks them, and bridge_reply serves only the first entry with
// a given id.
void register_bridge_client(uint64_t client, std::shared_ptr<ClientQueue> queue) {
    std::lock_guard lk(g_clients_m);
    g_clients.push_back({client, std::move(queue)});
    g_client_count.store(g_clients.size());
}

void remove_bridge_client(uint64_t client) {
    std::vector<ClientEntry> removed;  // queues released outside the lock
    std::lock_guard lk(g_clients_m);
    for (auto it = g_clients.begin(); it != g_clients.end();) {
        if (it->client == client) {
            removed.push_back(std::move(*it));
            it = g_clients.erase(it);
        } else {
            ++it;
        }
    }
    g_client_count.store(g_clients.size());
}

std::vector<uint64_t> bridge_client_ids() {
    std::vector<uint64_t> out;
    std::lock_guard lk(g_clients_m);
    for (const auto& c : g_clients) out.push_back(c.client);
    return out;
}

std::vector<std::pair<uint64_t, size_t>> bridge_client_backlogs() {
    std::vector<std::pair<uint64_t, size_t>> out;
    std::lock_guard lk(g_clients_m);
    for (const auto& c : g_clients) out.emplace_back(c.client, c.queue->queued_bytes());
    return out;
}

// A client that is no longer registered is not an error: its reply is dropped.
void bridge_reply(uint64_t client, uint64_t id, bool ok, json::Value value) {
    std::string text = json::to_string(
        json::Value(json::Object{{"id", id}, {"ok", ok}, {"t", "reply"}, {"value", std::move(value)}}));
    std::lock_guard lk(g_clients_m);
    auto it = std::find_if(g_clients.begin(), g_clients.end(), [&](const ClientEntry& c) { return c.client == client; });
    // A closed queue drops the text; its entry goes at the next broadcast.
    if (it != g_clients.end()) it->queue->put(std::move(text));
}

void store_bridge_token(std::string token) {
    std::lock_guard lk(g_token_m);
    g_token = std::move(token);
}

std::string bridge_token() {
    std::lock_guard lk(g_token_m);
    return g_token;
}

bool token_matches(std::string_view given) {
    const std::string stored = bridge_token();
    // With no token stored nothing matches, not even an empty one. Lengths must agree because
    // CRYPTO_memcmp reads stored.size() bytes from both sides; its time does not depend on where
    // they differ.
    if (stored.empty() || given.size() != stored.size()) return false;
    return CRYPTO_memcmp(given.data(), stored.data(), stored.size()) == 0;
}

}  // namespace varnel::desktop::bridge
