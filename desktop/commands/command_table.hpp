#pragma once
// The command table: every command the page can call, one row each, declared
// from its body's signature:
//
//   table.at_once("set_hooks", {"on"}, set_hooks);        // void set_hooks(bool on)
//   table.task("list_dir", {"root", "rel"}, list_dir);    // awaitable<json::Value> list_dir(std::string, std::string)
//
// The keys name the page's arguments in the order of the body's parameters.
// Parameter types choose the argument types: std::string (a JSON string),
// bool, uint64_t and uint32_t (a JSON integer in range: no fraction, no sign,
// no exponent, no string of digits), std::optional of those (missing or
// null gives none), json::Value (any value, taken whole) and
// std::vector<std::string> (an array of strings). Leading parameters
// `Application&` and then `AppState&` are supplied by the dispatcher; keys of
// those names in the page's object mean nothing. Keys a row does not name are
// ignored.
//
// Answers: a void body answers null; json::Value, bool, integers, texts,
// optionals and lists of texts are written as JSON. A body fails by throwing;
// the answer is then the bare error text (varnel::Error's outermost message,
// "out of memory" for std::bad_alloc). Every handled call is answered once.
// A failure of the system (core::OsError) is answered with strerror's text,
// or, in a row added with OsWording::Numbered, with its number too: "No such
// file or directory (os error 2)", the wording of the commands that keep
// files on this computer.
//
// At-once bodies run inside the dispatcher on the main thread, one after the
// other in call order. They must not wait on anything the main thread serves
// and must never run a nested main loop (gtk_dialog_run,
// gtk_native_dialog_run, gtk_clipboard_wait_*): a call arriving meanwhile
// would run inside the current one and break the one-at-a-time order that
// stored conversations and backups rely on. Task bodies are coroutines on the
// runtime (their blocking work through run_blocking); several calls of one
// task may run at once, and each answer crosses back to the main thread. A
// task answers its own failure; anything escaping past that is logged
// (protocol/lone_task.hpp).
//
// Threads: rows are added before the table is shared; after that it is read
// only and may be shared freely. The table must outlive every task it starts.
#include <array>
#include <cerrno>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <cstdint>
#include <exception>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "desktop/commands/app_state.hpp"
#include "desktop/commands/application.hpp"
#include "desktop/commands/dispatch.hpp"
#include "protocol/error.hpp"
#include "protocol/json.hpp"
#include "protocol/lone_task.hpp"

namespace varnel::desktop::inline commands {

enum class ArgKind : uint8_t { Text, Bool, U64, U32, OptText, OptU64, OptU32, Any, TextList };

// How a row answers a failure of the system (see the header's comment).
enum class OsWording : uint8_t { Plain, Numbered };

// strerror's text for `err` with its number: "No such file or directory (os error 2)".
std::string numbered_os_text(int err);
// The failure of the last system call (or of `err`) in that wording, for the
// steps those commands take themselves.
Error numbered_os_error(int err = errno);

// One argument of a row, as the page passes it.
struct ArgSpec {
    std::string key;
    ArgKind kind;
};

// What a row's body is handed beside its own arguments.
struct CallContext {
    Application& app;
    AppState& state;
};

struct CommandRow {
    std::string name;
    std::vector<ArgSpec> args;
    bool takes_app = false;
    bool takes_state = false;
    bool task = false;
    OsWording os_wording = OsWording::Plain;
    using Runner =
        std::function<void(const CommandRow& self, const CallContext&, json::Value args, CommandResponder respond)>;
    Runner run;
};

namespace detail {

// The refusals of argument extraction; each names the command and the key.
std::string missing_argument_text(std::string_view command, std::string_view key);
std::string wrong_argument_text(std::string_view command, std::string_view key, ArgKind kind);
std::string arguments_not_object_text(std::string_view command, std::string_view key);

// The outcome of a body that threw.
CommandOutcome failure_outcome(std::exception_ptr e, OsWording wording);

// Hands `outcome` to `respond` on the main thread.
void answer_on_main_thread(CommandResponder respond, CommandOutcome outcome);

template <class T> struct Arg;

template <> struct Arg<std::string> {
    static constexpr ArgKind kind = ArgKind::Text;
    static bool read(json::Value* v, std::string& out) {
        if (!v || !v->is_string()) return false;
        out = std::move(v->as_string());
        return true;
    }
};
template <> struct Arg<bool> {
    static constexpr ArgKind kind = ArgKind::Bool;
    static bool read(json::Value* v, bool& out) {
        if (!v || !v->is_bool()) return false;
        out = v->as_bool();
        return true;
    }
};
template <> struct Arg<uint64_t> {
    static constexpr ArgKind kind = ArgKind::U64;
    static bool read(json::Value* v, uint64_t& out) {
        // The reader keeps 1e3 and 5.0 as floats: only plain digits count.
        if (!v || !v->is_uint()) return false;
        out = v->as_uint();
        return true;
    }
};
template <> struct Arg<uint32_t> {
    static constexpr ArgKind kind = ArgKind::U32;
    static bool read(json::Value* v, uint32_t& out) {
        if (!v || !v->is_uint() || v->as_uint() > UINT32_MAX) return false;
        out = static_cast<uint32_t>(v->as_uint());
        return true;
    }
};
template <> struct Arg<json::Value> {
    static constexpr ArgKind kind = ArgKind::Any;
    static bool read(json::Value* v, json::Value& out) {
        if (!v) return false;
        out = std::move(*v);
        return true;
    }
};
template <> struct Arg<std::vector<std::string>> {
    static constexpr ArgKind kind = ArgKind::TextList;
    static bool read(json::Value* v, std::vector<std::string>& out) {
        if (!v || !v->is_array()) return false;
        for (const auto& item : v->as_array())
            if (!item.is_string()) return false;
        out.clear();
        out.reserve(v->as_array().size());
        for (auto& item : v->as_array()) out.push_back(std::move(item.as_string()));
        return true;
    }
};
template <class T> struct Arg<std::optional<T>> {
    static_assert(std::is_same_v<T, std::string> || std::is_same_v<T, uint64_t> || std::is_same_v<T, uint32_t>,
                  "optional arguments are texts and unsigned integers");
    static constexpr ArgKind kind = std::is_same_v<T, std::string> ? ArgKind::OptText
                                    : std::is_same_v<T, uint64_t>  ? ArgKind::OptU64
                                                                   : ArgKind::OptU32;
    static bool read(json::Value* v, std::optional<T>& out) {
        if (!v || v->is_null()) {
            out.reset();
            return true;
        }
        T inner{};
        if (!Arg<T>::read(v, inner)) return false;
        out = std::move(inner);
        return true;
    }
};

// The parameter list and result of a body: a function, a function pointer
// or a lambda that is not generic.
template <class F> struct Signature : Signature<decltype(&F::operator())> {};
template <class R, class... A> struct Signature<R (*)(A...)> {
    using result = R;
    using params = std::tuple<A...>;
};
template <class R, class... A> struct Signature<R(A...)> : Signature<R (*)(A...)> {};
template <class C, class R, class... A> struct Signature<R (C::*)(A...) const> : Signature<R (*)(A...)> {};
template <class C, class R, class... A> struct Signature<R (C::*)(A...)> : Signature<R (*)(A...)> {};

template <class P> constexpr bool is_app_param = std::is_same_v<P, Application&>;
template <class P> constexpr bool is_state_param = std::is_same_v<P, AppState&>;

template <class Params> struct Supplied;
template <class... A> struct Supplied<std::tuple<A...>> {
    static constexpr std::array<bool, sizeof...(A) + 1> app{is_app_param<A>..., false};
    static constexpr std::array<bool, sizeof...(A) + 1> state{is_state_param<A>..., false};
    static constexpr bool takes_app = app[0];
    static constexpr bool takes_state = state[takes_app ? 1 : 0];
    static constexpr size_t count = (takes_app ? 1 : 0) + (takes_state ? 1 : 0);
    // No supplied parameter after the leading ones (the state after the app).
    static constexpr bool well_ordered = [] {
        for (size_t i = count; i < sizeof...(A); ++i)
            if (app[i] || state[i]) return false;
        return true;
    }();
};

template <class Tuple, size_t Skip, class Seq> struct PageTupleImpl;
template <class... A, size_t Skip, size_t... I>
struct PageTupleImpl<std::tuple<A...>, Skip, std::index_sequence<I...>> {
    using type = std::tuple<std::decay_t<std::tuple_element_t<Skip + I, std::tuple<A...>>>...>;
};
// The page's arguments of a body: its parameters after the supplied ones, by value.
template <class Params, size_t Skip>
using PageTuple = typename PageTupleImpl<Params, Skip, std::make_index_sequence<std::tuple_size_v<Params> - Skip>>::type;

template <class T> struct is_awaitable : std::false_type {};
template <class T> struct is_awaitable<boost::asio::awaitable<T>> : std::true_type {
    using value_type = T;
};

template <class T> struct is_optional : std::false_type {};
template <class T> struct is_optional<std::optional<T>> : std::true_type {};

template <class R> json::Value to_answer(R&& r) {
    using T = std::decay_t<R>;
    if constexpr (std::is_same_v<T, json::Value>) {
        return std::forward<R>(r);
    } else if constexpr (is_optional<T>::value) {
        if (!r) return json::Value();
        return to_answer(std::move(*r));
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        json::Array a;
        a.reserve(r.size());
        for (auto& s : r) a.emplace_back(std::move(s));
        return json::Value(std::move(a));
    } else {
        static_assert(std::is_same_v<T, bool> || std::is_integral_v<T> || std::is_same_v<T, std::string>,
                      "a body answers nothing, a json::Value, a boolean, an integer, a text, an optional or "
                      "a list of texts");
        return json::Value(std::forward<R>(r));
    }
}

// Takes the page's arguments in row order, stopping at the first that is
// missing or ill-typed; gives the refusal text in `error` then.
template <class Page, size_t... I>
bool extract(std::string_view command, const std::vector<ArgSpec>& specs, json::Value& args, Page& out,
             std::string& error, std::index_sequence<I...>) {
    if constexpr (sizeof...(I) == 0) {
        (void)command, (void)specs, (void)args, (void)out, (void)error;
        return true;
    } else {
        json::Object* obj = args.if_object();
        if (!obj) {
            error = arguments_not_object_text(command, specs[0].key);
            return false;
        }
        auto one = [&](auto index) {
            constexpr size_t i = decltype(index)::value;
            using T = std::tuple_element_t<i, Page>;
            json::Value* v = obj->find(specs[i].key);
            if (Arg<T>::read(v, std::get<i>(out))) return true;
            error = v ? wrong_argument_text(command, specs[i].key, Arg<T>::kind)
                      : missing_argument_text(command, specs[i].key);
            return false;
        };
        return (one(std::integral_constant<size_t, I>{}) && ...);
    }
}

template <size_t S, class F, class Page>
decltype(auto) call_body(F& body, const CallContext& ctx, Page& page) {
    return std::apply(
        [&](auto&... p) -> decltype(auto) {
            if constexpr (S == 0) return body(std::move(p)...);
            else if constexpr (S == 1) {
                if constexpr (is_app_param<std::tuple_element_t<0, typename Signature<F>::params>>)
                    return body(ctx.app, std::move(p)...);
                else return body(ctx.state, std::move(p)...);
            } else return body(ctx.app, ctx.state, std::move(p)...);
        },
        page);
}

template <class F> struct RowTraits {
    using Sig = Signature<F>;
    using Params = typename Sig::params;
    using Sup = Supplied<Params>;
    using Page = PageTuple<Params, Sup::count>;
    static constexpr size_t page_count = std::tuple_size_v<Page>;
    static_assert(Sup::well_ordered, "the application comes first, then the state, then the page's arguments");

    template <size_t... I> static std::vector<ArgKind> kinds(std::index_sequence<I...>) {
        return {Arg<std::tuple_element_t<I, Page>>::kind...};
    }
};

// The table outlives its tasks, so `row` stays valid.
template <class F>
boost::asio::awaitable<void> run_task(F body, CallContext ctx, const CommandRow* row, json::Value args,
                                      CommandResponder respond) {
    using Traits = RowTraits<F>;
    using R = typename is_awaitable<typename Traits::Sig::result>::value_type;
    CommandOutcome outcome;
    typename Traits::Page page;
    std::string error;
    if (!extract(row->name, row->args, args, page, error, std::make_index_sequence<Traits::page_count>{})) {
        outcome.ok = false;
        outcome.error = std::move(error);
    } else {
        try {
            auto pending = call_body<Traits::Sup::count>(body, ctx, page);
            if constexpr (std::is_void_v<R>) {
                co_await std::move(pending);
            } else {
                R r = co_await std::move(pending);
                outcome.value = to_answer(std::move(r));
            }
        } catch (...) {
            outcome = failure_outcome(std::current_exception(), row->os_wording);
        }
    }
    answer_on_main_thread(std::move(respond), std::move(outcome));
}

}  // namespace detail

class CommandTable {
public:
    // A row whose body runs at once on the main thread.
    template <class F>
    CommandTable& at_once(std::string name, std::initializer_list<std::string_view> keys, F body,
                          OsWording wording = OsWording::Plain) {
        using R = typename detail::RowTraits<F>::Sig::result;
        static_assert(!detail::is_awaitable<R>::value, "a coroutine body belongs in a task row");
        return add_row<false>(std::move(name), keys, std::move(body), wording);
    }
    // A row whose body is a coroutine (it returns boost::asio::awaitable<R>),
    // run as a task of the runtime.
    template <class F>
    CommandTable& task(std::string name, std::initializer_list<std::string_view> keys, F body,
                       OsWording wording = OsWording::Plain) {
        using R = typename detail::RowTraits<F>::Sig::result;
        static_assert(detail::is_awaitable<R>::value, "a task row's body is a coroutine");
        return add_row<true>(std::move(name), keys, std::move(body), wording);
    }

    // The row named exactly `name` (bytes compared, case counts), if any.
    const CommandRow* find(std::string_view name) const;
    std::vector<std::string_view> names() const;

    // Runs one call: false, without answering, when no row has the name.
    // Main thread only (see the header's comment).
    bool dispatch(Application& app, AppState& state, std::string_view name, json::Value args,
                  CommandResponder respond) const;

private:
    // Refuses (std::logic_error) a second row of one name, or keys that do
    // not match the body's page parameters in number.
    void add(CommandRow row, size_t page_count);

    template <bool Task, class F>
    CommandTable& add_row(std::string name, std::initializer_list<std::string_view> keys, F body, OsWording wording) {
        using Traits = detail::RowTraits<F>;
        CommandRow row;
        row.name = std::move(name);
        row.takes_app = Traits::Sup::takes_app;
        row.takes_state = Traits::Sup::takes_state;
        row.task = Task;
        row.os_wording = wording;
        auto kinds = Traits::kinds(std::make_index_sequence<Traits::page_count>{});
        size_t i = 0;
        for (auto key : keys) {
            row.args.push_back({std::string(key), i < kinds.size() ? kinds[i] : ArgKind::Any});
            ++i;
        }
        if constexpr (Task) row.run = task_runner(std::move(body));
        else row.run = at_once_runner(std::move(body));
        add(std::move(row), Traits::page_count);
        return *this;
    }

    template <class F> static CommandRow::Runner at_once_runner(F body) {
        return [body = std::move(body)](const CommandRow& row, const CallContext& ctx, json::Value args,
                                        CommandResponder respond) mutable {
            using Traits = detail::RowTraits<F>;
            using R = typename Traits::Sig::result;
            CommandOutcome outcome;
            typename Traits::Page page;
            std::string error;
            if (!detail::extract(row.name, row.args, args, page, error,
                                 std::make_index_sequence<Traits::page_count>{})) {
                outcome.ok = false;
                outcome.error = std::move(error);
            } else {
                try {
                    if constexpr (std::is_void_v<R>) detail::call_body<Traits::Sup::count>(body, ctx, page);
                    else outcome.value = detail::to_answer(detail::call_body<Traits::Sup::count>(body, ctx, page));
                } catch (...) {
                    outcome = detail::failure_outcome(std::current_exception(), row.os_wording);
                }
            }
            // Outside the try: a responder that throws is not answered twice.
            respond(std::move(outcome));
        };
    }

    template <class F> static CommandRow::Runner task_runner(F body) {
        return [body = std::move(body)](const CommandRow& row, const CallContext& ctx, json::Value args,
                                        CommandResponder respond) {
            boost::asio::co_spawn(ctx.app.runtime(),
                                  detail::run_task<F>(body, ctx, &row, std::move(args), std::move(respond)),
                                  protocol::lone_task("command task"));
        };
    }

    std::map<std::string, CommandRow, std::less<>> rows_;
};

// The dispatcher the window shell and the headless hosts call. The table,
// the application and the state must outlive every call and task.
CommandDispatcher make_dispatcher(std::shared_ptr<const CommandTable> table, Application& app, AppState& state);

}  // namespace varnel::desktop::commands
