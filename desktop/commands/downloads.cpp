/*
 * Turns a run of page calls into one finished file in the Downloads folder. download_begin creates
 * a hidden part file and files it in the shared table under the page's id, download_write appends
 * decoded pieces to it, and download_end takes the entry out, has the file synced and gives it its
 * final name. An id without an open entry is refused by the last two. The name is cleaned once at
 * the start, while the free number is searched twice: for the part file, then anew for the final
 * file. A finished path is remembered, which is what download_show tests before it opens the file
 * manager.
 */
#include "desktop/commands/downloads.hpp"

#include <fcntl.h>
#include <glib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <utility>

#include "core/platform/files.hpp"
#include "core/platform/os_error.hpp"
#include "core/tools/find/find.hpp"
#include "desktop/commands/commands.hpp"
#include "desktop/platform/file_manager.hpp"
#include "desktop/platform/known_folders.hpp"
#include "protocol/ascii.hpp"
#include "protocol/base64.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::inline commands {

namespace fs = std::filesystem;

std::shared_ptr<DownloadTable> new_download_table() { return std::make_shared<DownloadTable>(); }

namespace {

constexpr const char* kNotKnown = "this download is not known here";
constexpr const char* kNoFreeName = "no free name in the Downloads folder";
// Numbers 0 to 999 are tried, so a folder full of equal names ends in kNoFreeName instead of an
// endless search.
constexpr uint64_t kCandidates = 1000;
constexpr size_t kNameLimit = 150;
constexpr size_t kExtensionLimit = 12;

// Counts the bytes that do not have the form 10xxxxxx, which UTF-8 uses for the later bytes of a
// character: "é" is two bytes and counts as one.
size_t characters(std::string_view s) {
    size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

// The first `n` characters of `s`.
std::string_view first_characters(std::string_view s, size_t n) {
    size_t i = 0;
    for (size_t seen = 0; i < s.size(); ++i) {
        if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
            // Stops at the first byte of character n + 1, so a cut never splits a character: two
            // characters of "aéb" are its first three bytes.
            if (seen == n) break;
            ++seen;
        }
    }
    return s.substr(0, i);
}

// CON, PRN, AUX, NUL, COM0-COM9, LPT0-LPT9: names other systems refuse, so a
// file that travels on keeps its name usable.
bool reserved_device_name(std::string_view stem) {
    for (std::string_view r : {"CON", "PRN", "AUX", "NUL"})
        if (protocol::equal_ignoring_ascii_case(stem, r)) return true;
    // Exactly one digit may follow: "com1" is reserved, "com10" is not.
    if (stem.size() == 4 && stem[3] >= '0' && stem[3] <= '9')
        return protocol::equal_ignoring_ascii_case(stem.substr(0, 3), "COM") ||
               protocol::equal_ignoring_ascii_case(stem.substr(0, 3), "LPT");
    return false;
}

}  // namespace

// Works on whole code points, so a control character of two bytes becomes a single "_"; what is
// allowed is copied byte for byte. Slashes pass through, which is why clean_download_name cuts the
// folders off first.
std::string sanitize_download_name(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        size_t start = i;
        uint32_t c = protocol::decode_utf8(text, i);
        bool forbidden = c <= 0x1F || (c >= 0x7F && c <= 0x9F) || c == '<' || c == '>' || c == ':' || c == '"' ||
                         c == '|' || c == '?' || c == '*';
        if (forbidden) out += '_';
        else out.append(text.substr(start, i - start));
    }
    return out;
}

std::string clean_download_name(std::string_view name) {
    size_t slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string clean = sanitize_download_name(name);
    // Trimming comes after the replacement and before the tests below, which must see the name as
    // it will be written. The view points into `clean` until it is copied into `out`.
    std::string_view v = protocol::trim_unicode_space(clean);
    while (!v.empty() && v.front() == '.') v.remove_prefix(1);
    while (!v.empty() && (v.back() == '.' || v.back() == ' ')) v.remove_suffix(1);
    std::string out(v);
    // The stem ends at the first dot, so "nul.tar.gz" is caught too and becomes "file-nul.tar.gz".
    if (reserved_device_name(std::string_view(out).substr(0, out.find('.')))) out = "file-" + out;
    // A name made up of dots or spaces, such as "..", has nothing left by now.
    if (out.empty()) out = "file";
    if (characters(out) > kNameLimit) {
        std::string ext;
        size_t dot = out.rfind('.');
        // The dot counts towards the limit here. With 200 letters and ".txt", the extension takes
        // 4 characters and the stem is cut to 146, which makes 150 together.
        if (dot != std::string::npos && characters(std::string_view(out).substr(dot)) <= kExtensionLimit)
            ext = out.substr(dot);
        out = std::string(first_characters(out, kNameLimit - characters(ext))) + ext;
    }
    return out;
}

// The number goes before the last dot: for n = 1, "archive.tar.gz" becomes "archive.tar (1).gz". A
// long ending is taken as part of the name, and the number then follows the whole.
std::string free_download_name(std::string_view name, uint64_t n) {
    if (n == 0) return std::string(name);
    const std::string number = " (" + std::to_string(n) + ")";
    size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0 && characters(name.substr(dot + 1)) <= kExtensionLimit)
        return std::string(name.substr(0, dot)) + number + std::string(name.substr(dot));
    return std::string(name) + number;
}

// Both calls fail with EEXIST when the target exists. name_finished relies on that: testing for
// the name first would leave a gap in which another program could take it.
NamingCalls system_naming_calls() {
    return {
        [](const char* from, const char* to) { return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE); },
        [](const char* from, const char* to) { return ::link(from, to); },
    };
}

fs::path downloads_folder() {
    if (auto d = platform::known_folder(platform::KnownFolder::Download, {})) return *d;
    if (auto home = platform::known_folder(platform::KnownFolder::Home, {})) return *home / "Downloads";
    throw Error("unknown path");
}

void download_begin(AppState& state, std::string id, std::string name) {
    const fs::path folder = downloads_folder();
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) throw numbered_os_error(ec.value());
    const std::string clean = clean_download_name(name);

    DownloadTable& t = *state.downloads;
    std::lock_guard lk(t.m);
    // Tested under the same lock as the insertion below, so two calls cannot both take the last
    // place. With the table full, an id that is already open is refused as well.
    if (t.open.size() >= kMaxOpenDownloads) throw Error("too many downloads at once");
    for (uint64_t n = 0; n < kCandidates; ++n) {
        // For "report.pdf" this gives ".report.pdf.quarnpart", then ".report (1).pdf.quarnpart".
        // The number serves the part file alone; the final name starts again from 0.
        fs::path part = folder / ("." + free_download_name(clean, n) + ".quarnpart");
        // Never through a link planted under the name, never over a file.
        int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) {
            // Only a taken name leads to the next candidate; a full disk or a missing permission
            // would fail for each of them.
            if (errno == EEXIST) continue;
            throw numbered_os_error();
        }
        // A replaced entry's file is closed; its part file stays where it is.
        t.open.insert_or_assign(std::move(id), DownloadTable::Open{std::move(part), folder, clean, core::Fd(fd)});
        return;
    }
    throw Error(kNoFreeName);
}

uint64_t download_write(AppState& state, std::string id, std::string data) {
    std::string reason;
    // Decoding needs no shared state, so it is done before the lock is taken. The size limit
    // applies to the decoded bytes, not to the longer base64 text.
    std::optional<std::string> bytes = protocol::base64_decode(data, &reason);
    if (!bytes) throw Error(reason);
    if (bytes->size() > kDownloadPiece) throw Error("a part is at most 1 MB");
    DownloadTable& t = *state.downloads;
    std::lock_guard lk(t.m);
    auto it = t.open.find(id);
    if (it == t.open.end()) throw Error(kNotKnown);
    // If this throws, the entry stays open and keeps its place in the table until download_end
    // takes it out or a new begin replaces it.
    core::write_all(it->second.file.get(), *bytes);
    return core::file_length(it->second.file.get());
}

namespace {

// In order of preference: name_finished moves from one to the next and never back.
enum class Naming { Rename, Link, Copy };

// Whether the call failed because this file system lacks it, not because
// of the name or the disk.
bool unsupported(int err, Naming how) {
    if (err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP) return true;
    // renameat2 answers EINVAL for a flag the file system does not know;
    // link answers EPERM where hard links do not exist (FAT, exFAT).
    return how == Naming::Rename ? err == EINVAL : err == EPERM;
}

// Copies the part file under a name nobody else holds yet; EEXIST when taken.
int copy_to_new(const fs::path& part, const fs::path& to) {
    // A failure to create the target is returned, so that the caller can try another name; a
    // failure while copying is thrown after the incomplete target is removed.
    core::Fd from = core::open_part_file(part, core::PartOpen::Existing);
    int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) return errno;
    core::Fd target(out);
    try {
        for (uint64_t at = 0;;) {
            std::string piece = core::read_at(from.get(), at, kDownloadPiece);
            if (piece.empty()) break;
            core::write_all(target.get(), piece);
            at += piece.size();
        }
        // The copy must be on disk before the caller unlinks the part file, which until then holds
        // the only synced data.
        core::sync_and_close(target);
        return 0;
    } catch (const Error&) {
        ::unlink(to.c_str());
        throw;
    }
}

// Gives the synced and closed part file its final, free name; the part
// file's own name goes. Throws with the part file left for the caller to
// delete.
fs::path name_finished(const DownloadTable::Open& d, const NamingCalls& calls) {
    // Kept across candidates: a way found unsupported is not tried again for the next number.
    Naming how = Naming::Rename;
    for (uint64_t n = 0; n < kCandidates;) {
        const fs::path target = d.folder / free_download_name(d.name, n);
        int err = 0;
        switch (how) {
            case Naming::Rename:
                err = calls.rename_noreplace(d.part.c_str(), target.c_str()) == 0 ? 0 : errno;
                break;
            case Naming::Link:
                err = calls.link(d.part.c_str(), target.c_str()) == 0 ? 0 : errno;
                if (err == 0) ::unlink(d.part.c_str());  // a failure leaves a stray name, nothing lost
                break;
            case Naming::Copy:
                err = copy_to_new(d.part, target);
                if (err == 0) ::unlink(d.part.c_str());
                break;
        }
        if (err == 0) return target;
        // Only this branch advances `n`. Where rename and link are both unsupported, "report.pdf"
        // is tried three ways before "report (1).pdf" is tried by copying.
        if (err == EEXIST) {
            ++n;
            continue;
        }
        if (how != Naming::Copy && unsupported(err, how)) {
            how = how == Naming::Rename ? Naming::Link : Naming::Copy;
            continue;  // the same candidate, the next way
        }
        throw numbered_os_error(err);
    }
    throw Error(kNoFreeName);
}

}  // namespace

std::string download_end(AppState& state, std::string id, bool ok) {
    DownloadTable& t = *state.downloads;
    DownloadTable::Open d;
    NamingCalls calls;
    {
        std::lock_guard lk(t.m);
        auto it = t.open.find(id);
        if (it == t.open.end()) throw Error(kNotKnown);
        // Moving the entry out under the lock makes this call its sole owner, so the slow sync and
        // naming can run unlocked. A second end for the same id finds nothing.
        d = std::move(it->second);
        t.open.erase(it);
        calls = t.naming;
    }
    if (!ok) {
        ::unlink(d.part.c_str());
        return "";
    }
    fs::path final_path;
    try {
        // name_finished runs as a callback and hands its result out through `final_path`. Whatever
        // fails, the handlers below delete the part file; system errors are reworded with their
        // number, others pass unchanged.
        core::finish_part_file(d.file, d.folder, [&] { final_path = name_finished(d, calls); });
    } catch (const core::OsError& e) {
        ::unlink(d.part.c_str());
        throw numbered_os_error(e.code());
    } catch (...) {
        ::unlink(d.part.c_str());
        throw;
    }
    // Recorded only after naming has succeeded, so a dropped or failed download never becomes a
    // path that download_show accepts.
    t.finished.add({final_path.string()});
    return protocol::lossy_utf8(final_path.string());
}

void download_show(AppState& state, std::string path) {
    if (!state.downloads->finished.contains(path)) throw Error("this file was not downloaded here");
    platform::show_in_file_manager(path);
}

void add_download_commands(CommandTable& table) {
    table.at_once("download_begin", {"id", "name"}, download_begin, OsWording::Numbered);
    table.at_once("download_write", {"id", "data"}, download_write, OsWording::Numbered);
    table.at_once("download_end", {"id", "ok"}, download_end, OsWording::Numbered);
    table.at_once("download_show", {"path"}, download_show);
}

}  // namespace varnel::desktop::commands
