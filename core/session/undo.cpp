/*
 * Reverses one recorded change to a file, provided the file's present text still matches it.
 * plan_undo does the checking and reading in one blocking step and returns a Plan;
 * undo_file_change then carries that out by writing bytes or unlinking the path. Every refusal is
 * thrown while planning, before anything on disk is altered.
 */
#include "core/session/undo.hpp"

#include <unistd.h>

#include "core/base/runtime.hpp"
#include "core/base/settings.hpp"
#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/session/project_folders.hpp"
#include "core/session/session.hpp"
#include "core/tools/paths.hpp"
#include "core/tools/textfile.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline session {

namespace asio = boost::asio;

namespace {

constexpr const char* kChanged = "the file has changed since; nothing was undone";

// What the blocking step decided: the bytes to write back, or a deletion.
struct Plan {
    std::string path;  // canonical
    // An engaged but empty string is still a write, which keeps "the old text was empty" apart
    // from "there was no file".
    std::optional<std::string> bytes;
};

std::string read_all(const std::string& path, const std::string& shown) {
    try {
        Fd file = open_for_reading(path);
        return *read_to_end(file.get());
    } catch (const OsError& e) {
        throw Error("cannot read " + shown + ": " + e.message());
    }
}

// Searches only the original text, so what `to` brings in is not matched again: "aXbX" with X to
// XX gives "aXXbXX", or "aXXbX" without `all`. `from` must not be empty, or the loop with `all`
// would never advance; plan_undo refuses that case first.
std::string replace_text(const std::string& text, const std::string& from, const std::string& to, bool all) {
    std::string out;
    size_t at = 0;
    for (size_t hit = text.find(from); hit != std::string::npos; hit = text.find(from, at)) {
        out.append(text, at, hit - at).append(to);
        at = hit + from.size();
        if (!all) break;
    }
    out.append(text, at);
    return out;
}

Plan plan_undo(const std::string& root, const std::string& rel, const ChangeRecord& change) {
    const std::string folder = check_project_folder(root).string();
    const std::string joined = !rel.empty() && rel.front() == '/' ? rel : folder + "/" + rel;

    // Only the project folder and the device root are the window's to change.
    const std::optional<std::filesystem::path> device = device_root();
    // Resolved because it is compared with a resolved path. An absent, empty or unresolvable
    // device root leaves only the project folder allowed.
    const std::optional<std::string> device_canonical =
        device && !device->empty() ? canonical_path(device->string()) : std::nullopt;
    auto allowed = [&](const std::string& path) {
        return path_within(path, folder) || (device_canonical && path_within(path, *device_canonical));
    };
    int err = 0;
    std::optional<std::string> canonical = canonical_path(joined, &err);
    if (!canonical) {
        // Nothing to resolve: judge the name, so a path outside says no more than that.
        if (!allowed(normalise_joined_path(folder, rel))) throw Error("not a path inside the folder");
        throw Error("cannot read " + joined + ": " + os_error_text(err));
    }
    // Judged after resolving, so a symlink inside the folder that leads outside it is refused.
    if (!allowed(*canonical)) throw Error("not a path inside the folder");

    DecodedText file = decode_owned_text(read_all(*canonical, joined));
    const std::string old_text = change.old.value_or(std::string());
    if (change.edit) {
        // An edit needs only its replacement text to be present, so later changes elsewhere in the
        // file survive the undo.
        if (change.new_text.empty() || file.text.find(change.new_text) == std::string::npos) throw Error(kChanged);
        return {*canonical, encode_owned_text(replace_text(file.text, change.new_text, old_text, change.all), file.kind)};
    }
    // A whole-file write has no such leeway: any difference in the decoded text refuses the undo.
    if (file.text != change.new_text) throw Error(kChanged);
    if (!change.old) return {*canonical, std::nullopt};
    return {*canonical, encode_text(old_text, file.kind)};
}

}  // namespace

asio::awaitable<void> undo_file_change(std::string root, std::string rel, ChangeRecord change) {
    auto plan = [root = std::move(root), rel = std::move(rel), change = std::move(change)] {
        return plan_undo(root, rel, change);
    };
    Plan p = co_await run_blocking(std::move(plan));
    if (p.bytes) {
        // The path is the resolved one, so for a symlink the target is rewritten or removed and
        // the link stays.
        co_await write_text_file(p.path, std::move(*p.bytes));
        co_return;
    }
    auto remove = [path = p.path] {
        if (::unlink(path.c_str()) != 0) throw os_error();
    };
    co_await run_blocking(std::move(remove));
}

}  // namespace varnel::core::session
