/*
 * Finds one file in a project folder and hands it to the chosen editor. The search must give
 * exactly one hit; the hit is joined to the root and then goes to a JetBrains launcher as
 * arguments, to an editor link in escaped form, or to the desktop as a plain path.
 */
#include "desktop/commands/editor.hpp"

#include <array>

#include "core/session/panel_files.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/platform/programs.hpp"
#include "protocol/error.hpp"

namespace varnel::desktop::inline commands {

namespace {

// The order is the preference: where both "rider" and "idea" can be started, "rider" gets the
// file.
constexpr std::array<const char*, 8> kJetBrainsLaunchers{"rider",  "idea",   "webstorm", "pycharm",
                                                         "clion",  "goland", "phpstorm", "rustrover"};

}  // namespace

// "%" is escaped as well, so a file really named "a%20b" becomes "a%2520b" and is not mistaken for
// "a b".
std::string escape_editor_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (char c : path) {
        switch (c) {
            case ' ': out += "%20"; break;
            case '#': out += "%23"; break;
            case '%': out += "%25"; break;
            case '?': out += "%3F"; break;
            default: out += c;
        }
    }
    return out;
}

void open_in_editor(std::string editor, std::string root, std::string rel, std::optional<uint32_t> line) {
    std::vector<std::string> hits = core::find_file_in_folder(root, rel);
    if (hits.empty()) throw Error("no file " + rel + " in " + root + " (not in any subfolder either)");
    if (hits.size() > 1) {
        std::string places;
        for (const auto& h : hits) places += (places.empty() ? "" : ", ") + h;
        throw Error(rel + " is in several places: " + places);
    }
    // The folder as the window knows it, not its canonical form. "/" is this
    // system's only separator, so the path is its own forward form.
    std::string path = root;
    if (path.back() != '/') path += '/';
    path += hits.front();

    if (editor == "jetbrains") {
        const std::string line_text = std::to_string(line.value_or(1));
        for (const char* launcher : kJetBrainsLaunchers)
            if (platform::start_detached({launcher, "--line", line_text, path})) return;
        throw Error("no JetBrains IDE found; install its command-line launcher (Tools > Create Command-line Launcher)");
    }
    if (editor == "vscode" || editor == "cursor" || editor == "windsurf") {
        std::string_view bare = path;
        while (!bare.empty() && bare.front() == '/') bare.remove_prefix(1);
        std::string link = editor + "://file/" + escape_editor_path(bare);
        if (line) link += ":" + std::to_string(*line);
        platform::open_with_shell(link);
        return;
    }
    // The line is not passed on here, and the path stays unescaped because it is not a link.
    platform::open_with_shell(path);
}

void add_editor_commands(CommandTable& table) {
    table.at_once("open_in_editor", {"editor", "root", "rel", "line"}, open_in_editor);
}

}  // namespace varnel::desktop::commands
