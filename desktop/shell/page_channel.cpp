/*
 * Carries the page's calls into the program and brings answers and events back. A posted message
 * passes from `on_message` to `handle_message`, which checks it against the current nonce and
 * routes it to the shell handler or the application's dispatcher. Answers and events become JSON
 * items in one queue, and `drain` evaluates them in the page on a later turn of the main loop. The
 * nonce, renewed at every committed load, ties calls and answers to one document. `m_` guards the
 * queue, `source_` and `closed_`, so `push` works from any thread; `view_`, `content_` and
 * `nonce_` are used without it and stay with the main thread.
 */
#include "desktop/shell/page_channel.hpp"

#include <sys/random.h>

#include <cstdio>

#include "desktop/shell/page_call.hpp"
#include "desktop/shell/page_scripts.hpp"
#include "desktop/shell/permissions.hpp"
#include "protocol/hex.hpp"

namespace varnel::desktop::shell {

namespace {

// One evaluation carries at most this much; a longer queue is drained over
// several turns of the main loop, in order.
constexpr size_t kBatchBudget = 16u << 20;

// `getrandom` may deliver fewer bytes than asked, so the loop goes on from `got` until all 16 are
// filled. The result is 32 hex digits, which can stand inside a quoted script string without
// escaping.
std::string fresh_nonce() {
    unsigned char bytes[16];
    size_t got = 0;
    while (got < sizeof bytes) {
        ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
        if (n > 0) got += static_cast<size_t>(n);
    }
    return protocol::lower_hex(bytes, sizeof bytes);
}

void add_script(WebKitUserContentManager* content, std::string_view source) {
    std::string text(source);
    WebKitUserScript* script = webkit_user_script_new(text.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    // The manager holds its own reference to the script, so ours is given back here.
    webkit_user_script_unref(script);
}

void evaluate(WebKitWebView* view, const std::string& script) {
    // No callback: a failure (a page mid-reload) is ignored.
    webkit_web_view_evaluate_javascript(view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
}

std::string signal_name() { return "script-message-received::" + std::string(page_interface_names().handler); }

}  // namespace

PageChannel::PageChannel(Handlers handlers) : handlers_(std::move(handlers)) {}

PageChannel::~PageChannel() { detach(); }

void PageChannel::attach(WebKitWebView* view, WebKitUserContentManager* content) {
    view_ = view;
    content_ = content;
    // This reference lets `detach` still disconnect and unregister after the window has let go of
    // the manager. `view_` gets none, so `detach` must run before the view is destroyed.
    g_object_ref(content_);
    add_script(content_, global_script());
    add_script(content_, dialog_script());
    std::string handler(page_interface_names().handler);
    webkit_user_content_manager_register_script_message_handler(content_, handler.c_str());
    g_signal_connect(content_, signal_name().c_str(), G_CALLBACK(&on_message), this);
    g_signal_connect(view_, "load-changed", G_CALLBACK(&on_load_changed), this);
}

// May run more than once, the destructor being the last caller: each step checks or resets what it
// releases. `closed_` is not set back, so later pushes are discarded.
void PageChannel::detach() {
    {
        std::lock_guard lk(m_);
        closed_ = true;
        queue_.clear();
        // The pending source holds a bare `this`; left in place, it would call `drain` on a
        // destroyed channel.
        if (source_) g_source_remove(source_);
        source_ = 0;
    }
    if (content_) {
        g_signal_handlers_disconnect_by_data(content_, this);
        std::string handler(page_interface_names().handler);
        webkit_user_content_manager_unregister_script_message_handler(content_, handler.c_str());
        g_object_unref(content_);
        content_ = nullptr;
    }
    if (view_) g_signal_handlers_disconnect_by_data(view_, this);
    view_ = nullptr;
    nonce_.clear();
}

// The item's nonce stays empty, so the event goes to whichever document is current when the queue
// is drained.
void PageChannel::emit_ui_event(std::string_view name, json::Value payload) {
    Item item;
    item.json = "{\"event\":";
    json::write_string(item.json, name);
    item.json += ",\"payload\":";
    json::write(item.json, payload);
    item.json += "}";
    push(std::move(item));
}

void PageChannel::emit_from_page(std::string_view name, const json::Value& payload) {
    if (nonce_.empty()) return;
    Item item;
    // Stamped with the present document: if the page reloads before the drain, the event is
    // dropped.
    item.nonce = nonce_;
    item.json = "{\"event\":";
    json::write_string(item.json, name);
    item.json += ",\"payload\":";
    json::write(item.json, payload);
    item.json += "}";
    push(std::move(item));
}

void PageChannel::push(Item item) {
    std::lock_guard lk(m_);
    if (closed_) return;
    queue_.push_back(std::move(item));
    // A non-zero `source_` means a drain is already due, so a burst of pushes shares one.
    if (!source_) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &on_drain, this, nullptr);
}

gboolean PageChannel::on_drain(gpointer self) {
    static_cast<PageChannel*>(self)->drain();
    // `drain` has already scheduled a new source if items remain; keeping this one would leave it
    // running untracked.
    return G_SOURCE_REMOVE;
}

void PageChannel::drain() {
    std::deque<Item> batch;
    {
        std::lock_guard lk(m_);
        source_ = 0;
        if (closed_) return;
        size_t size = 0;
        // An empty batch takes its first item whatever the size, so an item over the budget goes
        // alone instead of blocking the queue. With items of 10, 5 and 3 MiB, the first two go
        // together (15) and the third waits, as 18 exceeds 16.
        while (!queue_.empty() && (batch.empty() || size + queue_.front().json.size() <= kBatchBudget)) {
            size += queue_.front().json.size();
            batch.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
        if (!queue_.empty()) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &on_drain, this, nullptr);
    }
    // Before the first document there is nobody to tell.
    if (!view_ || nonce_.empty()) return;
    std::string script = "(function(s){if(s&&typeof s.__deliver==='function')s.__deliver(\"" + nonce_ + "\",[";
    bool first = true;
    for (const Item& item : batch) {
        // Answers and events of an earlier document stay with it.
        if (!item.nonce.empty() && item.nonce != nonce_) continue;
        if (!first) script += ',';
        first = false;
        script += item.json;
    }
    // Every item belonged to an earlier document, so nothing is evaluated.
    if (first) return;
    script += "]);})(window.";
    script += page_interface_names().global;
    script += ");";
    evaluate(view_, script);
}

void PageChannel::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    // Only at the commit has the new document replaced the old one; renewing the nonce earlier
    // would cut off a page that is still showing.
    if (event != WEBKIT_LOAD_COMMITTED) return;
    auto* self = static_cast<PageChannel*>(data);
    if (!self->view_) return;
    // A new document: a new nonce, handed to its top frame only (this runs in
    // the main frame). The global script takes it now, or on its start when
    // this evaluation came first.
    self->nonce_ = fresh_nonce();
    if (self->handlers_.new_document) self->handlers_.new_document();
    const PageInterfaceNames& names = page_interface_names();
    std::string script = "(function(n){var s=window." + std::string(names.global) +
                         ";if(s&&typeof s.__adopt==='function')s.__adopt(n);else window." +
                         std::string(names.nonce_stash) + "=n;})(\"" + self->nonce_ + "\");";
    evaluate(self->view_, script);
}

void PageChannel::on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
    auto* self = static_cast<PageChannel*>(data);
    // The 4.1 signal passes a WebKitJavascriptResult: its value is taken out
    // here; the result itself is not a JSCValue.
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!value || !jsc_value_is_string(value)) return;
    char* text = jsc_value_to_string(value);
    if (!text) return;
    std::string message(text);
    g_free(text);
    self->handle_message(message);
}

void PageChannel::handle_message(std::string_view text) {
    if (!view_ || nonce_.empty()) return;
    PageCall call = read_page_call(text, nonce_);
    if (call.kind == PageCall::Kind::Ignored) return;
    const uint64_t id = call.id;
    if (call.kind == PageCall::Kind::BadName) {
        answer(nonce_, id, CommandOutcome{false, {}, "the command name is not a string"});
        return;
    }
    if (call.kind == PageCall::Kind::TooDeep) {
        answer(nonce_, id, CommandOutcome{false, {}, std::move(call.error)});
        return;
    }
    std::string cmd = std::move(call.cmd);
    json::Value args = std::move(call.args);

    // The address comes from the view, not from the message, so the check does not rest on what
    // the page says of itself.
    const gchar* uri = webkit_web_view_get_uri(view_);
    CallVerdict verdict = check_page_call(cmd, handlers_.window_label, uri ? uri : "");
    std::string not_found = "Command " + cmd + " not found";
    switch (verdict.route) {
        case CallVerdict::Route::Refused:
            answer(nonce_, id, CommandOutcome{false, {}, verdict.error});
            return;
        case CallVerdict::Route::Shell: {
            std::optional<CommandOutcome> outcome;
            if (handlers_.shell) outcome = handlers_.shell(cmd, args);
            // No outcome from the shell handler means it does not know the name.
            answer(nonce_, id, outcome ? std::move(*outcome) : CommandOutcome{false, {}, not_found});
            return;
        }
        case CallVerdict::Route::Application: {
            CommandDispatcher* dispatcher = handlers_.application ? handlers_.application() : nullptr;
            // The responder may be called late and from another thread. A strong reference there
            // could make that thread run the destructor, and with it `detach`, which touches
            // WebKit.
            std::weak_ptr<PageChannel> weak = weak_from_this();
            // Copied, because `nonce_` may change while the command runs; the late answer then
            // keeps the old nonce and `drain` skips it.
            std::string nonce = nonce_;
            CommandResponder respond = [weak, nonce, id](CommandOutcome outcome) {
                if (auto self = weak.lock()) self->answer(nonce, id, std::move(outcome));
            };
            // False from the dispatcher means the command was not taken, and the answer is given
            // here. It must then leave the responder uncalled, or the page would get two answers
            // for one id.
            if (!dispatcher || !*dispatcher || !(*dispatcher)(cmd, std::move(args), std::move(respond)))
                answer(nonce_, id, CommandOutcome{false, {}, not_found});
            return;
        }
    }
}

void PageChannel::answer(const std::string& nonce, uint64_t id, CommandOutcome outcome) {
    Item item;
    item.nonce = nonce;
    item.json = page_answer_json(id, outcome);
    push(std::move(item));
}

}  // namespace varnel::desktop::shell
