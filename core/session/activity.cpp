#include "core/session/activity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

#include "core/platform/files.hpp"
#include "core/session/hooks.hpp"
#include "core/tools/paths.hpp"
#include "core/session/project_folders.hpp"
#include "core/tools/textfile.hpp"

namespace varnel::core::inline session {

namespace fs = std::filesystem;

namespace {

constexpr size_t kWholeText = 102400;
constexpr off_t kSnapshotLimit = 524288;

const json::Value* member(const json::Value& v, std::string_view key) noexcept { return v.get(key); }

const std::string* string_member(const json::Value& v, std::string_view key) noexcept {
    const json::Value* m = member(v, key);
    return m ? m->if_string() : nullptr;
}

json::Value copy_or_null(const json::Value* v, std::string_view key) {
    const json::Value* m = v ? member(*v, key) : nullptr;
    return m ? *m : json::Value();
}

bool longer_than_whole(const std::string* s) noexcept { return s && s->size() > kWholeText; }

}  // namespace

std::optional<std::string> activity_tool_name(const ResolvedCall& call) {
    const std::string& name = call.name;
    if (name == "exec" || name == "fs_edit" || name == "fs_write" || name == "job_output") return name;
    return std::nullopt;
}

std::optional<std::string> read_old_text(std::string bytes) {
    try {
        return decode_text(bytes).text;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

ActivitySnapshot snapshot_for_activity(const ResolvedCall& call, const fs::path& device_root) {
    if (call.name != "fs_write" || !call.path) return {};

    // The same root and access the call itself will have: only what the
    // write may touch is read.
    fs::path root = device_root;
    if (!call.root.empty()) {
        try {
            root = check_project_folder(call.root);
        } catch (const std::exception&) {
            return {};  // the call fails before it writes anything
        }
    }
    std::optional<fs::path> full;
    try {
        full = resolve_tool_path(root, *call.path, call.access, /*write=*/true);
    } catch (const std::exception&) {
        return {};
    }

    struct stat st{};
    if (::stat(full->c_str(), &st) != 0) return {};
    const ActivitySnapshot skipped{std::nullopt, true};
    std::optional<std::string> bytes;
    try {
        Fd f = open_regular_file(*full);
        if (::fstat(f.get(), &st) != 0 || st.st_size > kSnapshotLimit) return skipped;
        bytes = read_to_end(f.get(), kSnapshotLimit);
    } catch (const Error&) {
        return skipped;
    }
    if (!bytes) return skipped;
    auto text = read_old_text(std::move(*bytes));
    if (!text) return skipped;
    return {std::move(text), false};
}

json::Value cut_activity_text(std::string_view text) {
    if (text.size() <= kWholeText) return json::Value(text);
    std::string out(text.substr(0, utf8_floor(text, kWholeText)));
    out += "\n\xE2\x80\xA6";
    return json::Value(std::move(out));
}

std::optional<json::Value> build_activity_record(const ResolvedCall& call, ActivitySnapshot snapshot,
                                                 const protocol::RpcResponse& answer) {
    auto tool = activity_tool_name(call);
    if (!tool) return std::nullopt;
    const json::Value& args = call.arguments;
    const std::string* error_message = answer.error ? &answer.error->message : nullptr;
    const json::Value* result = answer.result && !error_message ? &*answer.result : nullptr;

    json::Object rec;
    rec.set("id", answer.id);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    rec.set("at", static_cast<uint64_t>(ms < 0 ? 0 : ms));
    rec.set("root", call.root);
    rec.set("tool", *tool);
    rec.set("ok", error_message == nullptr);
    if (error_message) rec.set("error", cut_activity_text(*error_message));

    auto text_or_empty = [](const json::Value* v, std::string_view key) -> std::string_view {
        const std::string* s = v ? string_member(*v, key) : nullptr;
        return s ? std::string_view(*s) : std::string_view();
    };
    auto copy_present = [&](std::string_view key) {
        json::Value v = copy_or_null(result, key);
        if (!v.is_null()) rec.set(std::string(key), std::move(v));
    };

    if (*tool == "exec") {
        rec.set("command", call.command);
        copy_present("code");
        copy_present("job");
        copy_present("timed_out");
        copy_present("truncated");
        rec.set("stdout", cut_activity_text(text_or_empty(result, "stdout")));
        rec.set("stderr", cut_activity_text(text_or_empty(result, "stderr")));
    } else if (*tool == "fs_edit") {
        if (longer_than_whole(string_member(args, "old_text")) || longer_than_whole(string_member(args, "new_text")))
            rec.set("cut", true);
        const json::Value* all = member(args, "replace_all");
        if (all && all->is_bool() && all->as_bool()) rec.set("all", true);
        rec.set("new", cut_activity_text(text_or_empty(&args, "new_text")));
        rec.set("old", cut_activity_text(text_or_empty(&args, "old_text")));
        rec.set("path", call.path.value_or(std::string()));
        rec.set("replaced", copy_or_null(result, "replaced"));
    } else if (*tool == "fs_write") {
        if (longer_than_whole(string_member(args, "text")) || snapshot.prior_skipped ||
            (snapshot.prior_text && snapshot.prior_text->size() > kWholeText))
            rec.set("cut", true);
        rec.set("new", cut_activity_text(text_or_empty(&args, "text")));
        rec.set("old", snapshot.prior_text ? cut_activity_text(*snapshot.prior_text) : json::Value());
        rec.set("path", call.path.value_or(std::string()));
    } else {  // job_output
        rec.set("code", copy_or_null(result, "code"));
        rec.set("command", copy_or_null(result, "command"));
        rec.set("job", copy_or_null(&args, "job"));
        rec.set("running", copy_or_null(result, "running"));
        rec.set("stdout", cut_activity_text(text_or_empty(result, "output")));
    }
    return json::Value(std::move(rec));
}

}  // namespace varnel::core::session
