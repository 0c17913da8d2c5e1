#pragma once
// The page's line to the program: the page's calls come in as script
// messages, answers and window events go out as batches evaluated in the page.
//
// Each committed document of the view gets a fresh random nonce, handed to
// its top frame by an evaluation in the main frame; the injected script holds
// its calls until then and sends the nonce with each. A message without the
// current nonce (a sub-frame, a document that has since been replaced) is
// dropped, and an answer meant for an earlier document is never delivered to
// its successor. Every call is checked (permissions.hpp) before it runs.
//
// Events and answers go through one mutex-guarded queue, drained in order by
// one main-loop source, a whole drain in one evaluation. A failed evaluation
// (the page mid-reload) is ignored: those events are lost, as they would be
// for a page that is not there.
//
// Why a plain message handler and evaluations, not a handler with replies:
// with WebKitGTK 2.50, reloading while a reply was pending hung the new
// page's web process at full CPU, and that process outlives ours.
//
// Threads: `emit_ui_event` may be called from any thread. Everything else is
// for the main thread. Lifetime: shared; `attach` once the view exists,
// `detach` before the view goes. After `detach` events are dropped.
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/session/app_services.hpp"
#include "desktop/commands/dispatch.hpp"
#include "protocol/json.hpp"

namespace varnel::desktop::shell {

class PageChannel : public core::UiEvents, public std::enable_shared_from_this<PageChannel> {
public:
    struct Handlers {
        // The window's label, asked for every call.
        std::string window_label;
        // A built-in command that passed the check: its outcome, or none when
        // the shell does not serve it ("Command {} not found").
        std::function<std::optional<CommandOutcome>(std::string_view name, const json::Value& args)> shell;
        // The application's commands; may be empty (every call "not found").
        std::function<CommandDispatcher*()> application;
        // Called on the main thread as each new document commits.
        std::function<void()> new_document;
    };

    explicit PageChannel(Handlers handlers);
    ~PageChannel() override;

    // Puts the injected scripts into `content` and listens to the view's
    // documents and the page's messages.
    void attach(WebKitWebView* view, WebKitUserContentManager* content);
    // Stops everything: queued items are dropped, later ones never queued,
    // and the main-loop source is removed.
    void detach();

    // A window event to the page's listeners of `name`.
    void emit_ui_event(std::string_view name, json::Value payload) override;

    // A page-emitted event ("shell.event.emit"): reaches the listeners of the
    // document that emitted it only.
    void emit_from_page(std::string_view name, const json::Value& payload);

    // The current document's nonce; empty before the first commit.
    const std::string& nonce() const { return nonce_; }

private:
    struct Item {
        std::string nonce;  // empty: for whichever document is current
        std::string json;   // one element of the batch
    };

    static void on_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self);
    static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self);
    static gboolean on_drain(gpointer self);

    void handle_message(std::string_view text);
    void answer(const std::string& nonce, uint64_t id, CommandOutcome outcome);
    void push(Item item);
    void drain();

    Handlers handlers_;
    WebKitWebView* view_ = nullptr;
    WebKitUserContentManager* content_ = nullptr;
    std::string nonce_;  // main thread

    std::mutex m_;
    std::deque<Item> queue_;
    guint source_ = 0;
    bool closed_ = false;
};

}  // namespace varnel::desktop::shell
