/*
 * Answers three read-only questions about a project folder: what a folder holds, what a text file
 * says, and which files a loosely written name could mean. Listing and reading take their path
 * from resolve_panel_path, which has already followed links and checked containment. The search
 * has only its root checked that way; it takes the name apart itself, tries the exact path and
 * then falls back to a bounded walk. Both directory loops rely on is_real_folder, so links are
 * treated as non-folders and the walk does not enter them.
 */
#include "core/session/panel_files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unicode/ucasemap.h>
#include <unistd.h>

#include <algorithm>
#include <array>

#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/session/project_folders.hpp"
#include "core/tools/find/find.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline session {

namespace fs = std::filesystem;

namespace {

constexpr const char* kNotInside = "not a path inside the folder";

// Searches stop here: a bare name in a huge tree must not stall the window.
constexpr size_t kFindEntryLimit = 50000;
constexpr size_t kFindHitLimit = 5;
// The root has depth 0, so files inside a folder ten levels down are still looked at, but no
// folder below it.
constexpr unsigned kFindDepthLimit = 10;

constexpr std::array<std::string_view, 6> kListSkipped{".git", ".venv", "target", ".DS_Store", "__pycache__",
                                                       "node_modules"};
constexpr std::array<std::string_view, 11> kFindPruned{"obj",    "bin",     ".git",        "dist",
                                                       ".venv",  "build",   "target",      "vendor",
                                                       "Library", "__pycache__", "node_modules"};

template <size_t N> bool one_of(std::string_view name, const std::array<std::string_view, N>& names) {
    return std::find(names.begin(), names.end(), name) != names.end();
}

// Owns the stream; d is null when opendir failed, and users check it before reading. Copying is
// off because two copies would close the same stream twice.
struct Dir {
    DIR* d;
    explicit Dir(const char* path) : d(::opendir(path)) {}
    Dir(const Dir&) = delete;
    ~Dir() {
        if (d) ::closedir(d);
    }
};

// Whether an entry is a folder that is not a link, from the listing itself
// where the file system says; none when it cannot be told.
std::optional<bool> is_real_folder(DIR* d, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    // Some file systems leave the type unknown, and only then is the extra fstatat paid for. It
    // can fail, for instance when the entry has just been deleted; both callers then skip the
    // entry.
    if (e->d_type != DT_UNKNOWN) return false;
    struct stat st;
    if (::fstatat(::dirfd(d), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return S_ISDIR(st.st_mode);
}

bool dot_or_dotdot(std::string_view name) { return name == "." || name == ".."; }

const UCaseMap* root_case_map() {
    // The static is set up once even with several threads; if opening throws, the next call tries
    // again. The map is not closed, as it serves until exit.
    static const UCaseMap* map = [] {
        UErrorCode err = U_ZERO_ERROR;
        UCaseMap* m = ucasemap_open("", 0, &err);  // "" is the root locale
        if (U_FAILURE(err)) throw Error(std::string("case mapping unavailable: ") + u_errorName(err));
        return m;
    }();
    return map;
}

std::string join_path(const std::string& folder, std::string_view name) {
    std::string out = folder;
    if (out.empty() || out.back() != '/') out += '/';
    out += name;
    return out;
}

}  // namespace

std::string panel_lower_case(std::string_view utf8) {
    const UCaseMap* map = root_case_map();
    // Lower case can be longer than its source: ten "İ" take 20 bytes and become 30, past the 28
    // given here. ICU then reports the 30 it needs as n, and the second attempt fits.
    std::string out(utf8.size() + 8, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t n = ucasemap_utf8ToLower(map, out.data(), static_cast<int32_t>(out.size()), utf8.data(),
                                         static_cast<int32_t>(utf8.size()), &err);
        if (err == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<size_t>(n));
            continue;
        }
        if (U_FAILURE(err)) break;
        out.resize(static_cast<size_t>(n));
        return out;
    }
    // When ICU fails, the name itself serves as the key, so one odd name does not fail the whole
    // listing.
    return std::string(utf8);
}

json::Value list_folder(std::string_view root, std::string_view rel) {
    fs::path folder = resolve_panel_path(root, rel);
    Dir dir(folder.c_str());
    if (!dir.d) throw os_error();

    struct Entry {
        std::string name;
        bool folder;
        std::string key;
    };
    std::vector<Entry> entries;
    while (const dirent* e = ::readdir(dir.d)) {
        std::string_view raw = e->d_name;
        if (dot_or_dotdot(raw) || one_of(raw, kListSkipped)) continue;
        auto folder_flag = is_real_folder(dir.d, e);
        if (!folder_flag) continue;
        std::string name = protocol::lossy_utf8(raw);
        std::string key = panel_lower_case(name);
        entries.push_back({std::move(name), *folder_flag, std::move(key)});
    }

    // Folders "b" and "A" and the file "a.txt" come out as A, b, a.txt. Names with the same key,
    // such as "README" and "Readme", keep the order readdir gave.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        if (a.folder != b.folder) return a.folder;
        return a.key < b.key;  // std::string compares bytes as unsigned
    });
    // Cut only after sorting, so that the folder's own order does not decide which entries stay,
    // and files are dropped before folders.
    if (entries.size() > kPanelListLimit) entries.resize(kPanelListLimit);

    json::Array out;
    out.reserve(entries.size());
    for (auto& e : entries) out.emplace_back(json::Array{json::Value(std::move(e.name)), json::Value(e.folder)});
    return json::Value(std::move(out));
}

std::string read_panel_text(std::string_view root, std::string_view rel) {
    fs::path file = resolve_panel_path(root, rel);
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) throw os_error();
    auto too_big = [](uint64_t size) {
        return Error("the file is " + std::to_string(size / 1024) + " KB; the panel opens files up to " +
                     std::to_string(kPanelReadLimit / 1024) + " KB");
    };
    if (static_cast<uint64_t>(st.st_size) > kPanelReadLimit) throw too_big(static_cast<uint64_t>(st.st_size));

    // Non-blocking: a named pipe must not hold a pool thread; what it holds
    // now is what the panel shows.
    Fd fd = open_for_reading(file);
    // Past the limit: a file that grew since the size was read.
    std::optional<std::string> read = read_to_end(fd.get(), kPanelReadLimit, WhenDry::End);
    if (!read) throw too_big(static_cast<uint64_t>(kPanelReadLimit) + 1);
    std::string bytes = std::move(*read);
    if (!protocol::is_valid_utf8(bytes)) throw Error("not a text file");
    return bytes;
}

std::vector<std::string> find_file_in_folder(std::string_view root, std::string_view rel) {
    fs::path checked = check_project_folder(root);
    const std::string folder = checked.string();

    std::string search(protocol::trim_unicode_space(rel));
    size_t lead = 0;
    while (search.compare(lead, 2, "./") == 0) lead += 2;
    search.erase(0, lead);
    std::replace(search.begin(), search.end(), '\\', '/');

    std::vector<std::string_view> pieces;
    for (size_t i = 0; i <= search.size();) {
        size_t end = search.find('/', i);
        if (end == std::string::npos) end = search.size();
        std::string_view piece(search.data() + i, end - i);
        if (piece == "..") throw Error(kNotInside);
        if (!piece.empty() && piece != ".") pieces.push_back(piece);
        i = end + 1;
    }
    // Tested after "\" became "/", so "\etc" is refused like "/etc". The empty test comes first
    // because front needs a character.
    if (pieces.empty() || search.front() == '/') throw Error(kNotInside);

    struct stat st;
    // Pruning does not apply to the exact path: "build/out.txt" is answered if it is there,
    // although the walk skips build.
    if (::stat(join_path(folder, search).c_str(), &st) == 0 && S_ISREG(st.st_mode)) return {search};

    // Depth first, last in first out.
    struct Pending {
        std::string path;
        std::string rel;  // "/"-separated below the folder, empty for the folder
        unsigned depth;
    };
    std::vector<Pending> stack{{folder, "", 0}};
    std::vector<std::string> hits;
    size_t seen = 0;
    const std::string_view last = pieces.back();

    // Whether `rel_dir`/`name` ends in the pieces, name by name.
    auto ends_in_pieces = [&](std::string_view rel_dir) {
        // With the pieces src and main.c and the folder app/src, i starts at 1, "src" equals
        // pieces[0], i drops to 0 and the answer is true. For app/mysrc it is false, since whole
        // names are compared.
        size_t i = pieces.size() - 1;  // the last piece matched the name
        std::string_view rest = rel_dir;
        while (i > 0) {
            if (rest.empty()) return false;
            size_t slash = rest.rfind('/');
            std::string_view name = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
            if (name != pieces[--i]) return false;
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(0, slash);
        }
        return true;
    };

    while (!stack.empty()) {
        Pending at = std::move(stack.back());
        stack.pop_back();
        Dir dir(at.path.c_str());
        // A folder that cannot be opened is passed over; the rest of the tree is still searched.
        if (!dir.d) continue;
        while (const dirent* e = ::readdir(dir.d)) {
            std::string_view name = e->d_name;
            if (dot_or_dotdot(name)) continue;
            auto folder_flag = is_real_folder(dir.d, e);
            if (!folder_flag) continue;
            if (++seen > kFindEntryLimit || hits.size() >= kFindHitLimit) return hits;
            if (!*folder_flag && name == last && ends_in_pieces(at.rel)) {
                std::string hit = at.rel.empty() ? std::string(name) : at.rel + "/" + std::string(name);
                hits.push_back(protocol::lossy_utf8(hit));
            }
            // Only the descent is pruned: a file called .env, or one called build, can still be a
            // hit above.
            if (*folder_flag && at.depth < kFindDepthLimit && name.front() != '.' && !one_of(name, kFindPruned)) {
                // name points into storage that the next readdir may overwrite, so what is kept
                // for later must be copied into strings.
                std::string rel_child = at.rel.empty() ? std::string(name) : at.rel + "/" + std::string(name);
                stack.push_back({join_path(at.path, name), std::move(rel_child), at.depth + 1});
            }
        }
    }
    std::sort(hits.begin(), hits.end());
    return hits;
}

}  // namespace varnel::core::session
