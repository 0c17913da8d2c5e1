#include "core/tools/file_tools.hpp"

#include <algorithm>
#include <cstring>
#include <string.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <system_error>

#include "core/tools/consent_gate.hpp"
#include "core/tools/byte_scan.hpp"
#include "core/tools/paths.hpp"
#include "core/base/runtime.hpp"
#include "core/tools/tools.hpp"
#include "protocol/error.hpp"
#include "protocol/utf8.hpp"

namespace varnel::core::inline tools {
namespace {

// A line is held up to one byte past the page limit, plus a CR that may go
// with the LF, which is enough to place it on the page.
constexpr size_t kLineCap = kPageLimit + 2;

// ---------------------------------------------------------------- lines

// Lines by the tool's rule, as views into `text`.
std::vector<std::string_view> split_lines(std::string_view text) {
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < text.size()) {
        size_t nl = text.find('\n', i);
        if (nl == std::string_view::npos) {
            out.push_back(text.substr(i));
            break;
        }
        size_t end = nl > i && text[nl - 1] == '\r' ? nl - 1 : nl;
        out.push_back(text.substr(i, end - i));
        i = nl + 1;
    }
    return out;
}

// The line without its white space, and its length in characters.
std::string line_key(std::string_view line, size_t& chars) {
    std::string key;
    chars = 0;
    for (size_t i = 0; i < line.size();) {
        size_t start = i;
        uint32_t cp = protocol::decode_utf8(line, i);
        if (!protocol::is_unicode_space(cp)) {
            key.append(line.substr(start, i - start));
            ++chars;
        }
    }
    return key;
}

std::string not_found_hint(std::string_view text, std::string_view snippet) {
    static const std::string kReadAgain = "; read the file again and copy the snippet exactly, including whitespace";
    auto snippet_lines = split_lines(snippet);
    std::string anchor;
    bool found_anchor = false;
    for (auto l : snippet_lines) {
        size_t chars;
        std::string key = line_key(l, chars);
        if (chars > 3) {
            anchor = std::move(key);
            found_anchor = true;
            break;
        }
    }
    if (!found_anchor) return kReadAgain;
    auto lines = split_lines(text);
    std::vector<size_t> matches;
    for (size_t i = 0; i < lines.size() && matches.size() < 3; ++i) {
        size_t chars;
        if (line_key(lines[i], chars) == anchor) matches.push_back(i);
    }
    if (matches.empty())
        return kReadAgain + " (its first line is not in the file either: it may have changed since it was read)";
    std::string hint = "; the file's text where it most likely is (copy from here, whitespace as shown):";
    size_t show = std::clamp<size_t>(snippet_lines.size(), 1, 8);
    for (size_t m : matches) {
        hint += "\nline " + std::to_string(m + 1) + ":\n";
        for (size_t k = m; k < lines.size() && k < m + show; ++k) hint.append(lines[k]).append("\n");
    }
    return hint;
}

std::string replace_every(std::string_view s, std::string_view from, std::string_view to) {
    std::string out;
    size_t i = 0;
    for (;;) {
        size_t j = s.find(from, i);
        if (j == std::string_view::npos) break;
        out.append(s.substr(i, j - i)).append(to);
        i = j + from.size();
    }
    out.append(s.substr(i));
    return out;
}

std::string to_crlf(std::string_view s) { return replace_every(replace_every(s, "\r\n", "\n"), "\n", "\r\n"); }

// ---------------------------------------------------------------- tool frame

boost::asio::awaitable<void> ask(const ToolCall& call, std::string summary) {
    co_await ask_consent(call.consent, "fs_write", std::move(summary));
}

std::vector<Edit> read_edits(const json::Value& args) {
    std::vector<Edit> edits;
    const json::Value* list = args.get("edits");
    if (list && list->is_array() && !list->as_array().empty()) {
        for (const auto& item : list->as_array()) {
            Edit e;
            e.old_text = require_str_arg(item, "old_text");
            e.new_text = require_str_arg(item, "new_text");
            e.replace_all = bool_arg(item, "replace_all");
            edits.push_back(std::move(e));
        }
    } else {
        Edit e;
        e.old_text = require_str_arg(args, "old_text");
        e.new_text = require_str_arg(args, "new_text");
        e.replace_all = bool_arg(args, "replace_all");
        edits.push_back(std::move(e));
    }
    return edits;
}

class NullSink : public TextSink {
public:
    void restart() override {}
    void append(std::string_view) override {}
};

}  // namespace

// ---------------------------------------------------------------- paging

PageCollector::PageCollector(uint64_t offset, uint64_t limit)
    : offset_(offset == 0 ? 1 : offset), limit_(limit == 0 ? 1 : limit) {}

void PageCollector::restart() {
    line_ = 1;
    line_open_ = false;
    cur_.clear();
    cur_len_ = 0;
    last_ = 0;
    page_done_ = false;
    page_.clear();
    taken_ = 0;
    total_ = 0;
}

void PageCollector::add_to_line(std::string_view bytes) {
    if (bytes.empty()) return;
    line_open_ = true;
    if (collecting() && cur_.size() < kLineCap) cur_.append(bytes.substr(0, kLineCap - cur_.size()));
    cur_len_ += bytes.size();
    last_ = bytes.back();
}

void PageCollector::end_line(bool with_lf) {
    ++total_;
    if (collecting()) {
        uint64_t len = cur_len_;
        if (with_lf && len > 0 && last_ == '\r') --len;
        if (page_.empty() && len > kPageLimit) {
            // An over-long first line: its head, cut at a character boundary,
            // and nothing after it.
            size_t cut = kPageLimit;
            while (cut > 0 && (static_cast<unsigned char>(cur_[cut]) & 0xC0) == 0x80) --cut;
            page_.assign(cur_, 0, cut);
            ++taken_;
            page_done_ = true;
        } else if (!page_.empty() && page_.size() + len + 1 > kPageLimit) {
            page_done_ = true;
        } else {
            page_.append(cur_, 0, len).append("\n");
            ++taken_;
        }
    }
    ++line_;
    line_open_ = false;
    cur_.clear();
    cur_len_ = 0;
    last_ = 0;
}

void PageCollector::append(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        if (!collecting() && !line_open_ && line_ != offset_) {
            // Before or past the page only the count matters: whole lines are
            // counted in bulk, and the unfinished last one stays open.
            uint64_t want = line_ < offset_ ? offset_ - line_ : UINT64_MAX;
            uint64_t n = 0;
            size_t end = i + skip_newlines(s.data() + i, s.size() - i, want, n);
            total_ += n;
            line_ += n;
            if (n == want) {
                i = end;
                continue;
            }
            size_t last_nl = n ? s.rfind('\n') : i - 1;
            if (last_nl + 1 < s.size()) {
                line_open_ = true;
                cur_len_ = s.size() - last_nl - 1;
                last_ = s.back();
            }
            return;
        }
        const void* nl = std::memchr(s.data() + i, '\n', s.size() - i);
        size_t j = nl ? static_cast<size_t>(static_cast<const char*>(nl) - s.data()) : s.size();
        add_to_line(s.substr(i, j - i));
        if (!nl) return;
        end_line(true);
        i = j + 1;
    }
}

LinesPage PageCollector::finish() {
    if (line_open_) end_line(false);
    LinesPage p;
    p.text = std::move(page_);
    p.start_line = offset_;
    p.end_line = offset_ - 1 + taken_;
    p.total_lines = total_;
    return p;
}

LinesPage read_lines_page(std::string_view text, uint64_t offset, uint64_t limit) {
    PageCollector c(offset, limit);
    c.append(text);
    return c.finish();
}

// ---------------------------------------------------------------- edits

// Occurrences without overlap, left to right.
std::vector<size_t> occurrences(std::string_view text, std::string_view needle) {
    std::vector<size_t> at;
    size_t i = 0;
    while (i + needle.size() <= text.size()) {
        const void* hit = ::memmem(text.data() + i, text.size() - i, needle.data(), needle.size());
        if (!hit) break;
        size_t pos = static_cast<size_t>(static_cast<const char*>(hit) - text.data());
        at.push_back(pos);
        i = pos + needle.size();
    }
    return at;
}

uint64_t apply_edit(std::string& text, const Edit& edit) {
    if (edit.old_text.empty()) throw Error("old_text must not be empty; use fs_write to create a file");
    if (edit.old_text == edit.new_text) throw Error("old_text and new_text are the same; nothing to change");
    std::string_view old_text = edit.old_text, new_text = edit.new_text;
    std::vector<size_t> at = occurrences(text, old_text);
    std::string crlf_old, crlf_new;
    // A snippet copied with plain line feeds from a CRLF file still matches.
    if (at.empty() && text.find("\r\n") != std::string::npos) {
        crlf_old = to_crlf(old_text);
        crlf_new = to_crlf(new_text);
        old_text = crlf_old;
        new_text = crlf_new;
        at = occurrences(text, old_text);
    }
    if (at.empty()) throw Error("old_text was not found" + not_found_hint(text, old_text));
    if (at.size() > 1 && !edit.replace_all)
        throw Error("old_text occurs " + std::to_string(at.size()) +
                    " times; include more surrounding lines to make it unique, or set replace_all");
    if (at.size() == 1) {
        text.replace(at.front(), old_text.size(), new_text);
        return 1;
    }
    std::string out;
    out.reserve(text.size() - at.size() * old_text.size() + at.size() * new_text.size());
    size_t prev = 0;
    for (size_t i : at) {
        out.append(text, prev, i - prev).append(new_text);
        prev = i + old_text.size();
    }
    out.append(text, prev);
    text = std::move(out);
    return at.size();
}

uint64_t apply_edits(std::string& text, const std::vector<Edit>& edits) {
    uint64_t total = 0;
    for (size_t n = 0; n < edits.size(); ++n) {
        uint64_t count = 0;
        try {
            count = apply_edit(text, edits[n]);
        } catch (const Error& e) {
            if (edits.size() >= 2) throw Error("edit " + std::to_string(n + 1) + ": " + e.message());
            throw;
        }
        total += count;
    }
    return total;
}

// ---------------------------------------------------------------- tools

namespace {

// fs_read checks a path up to this long where the call runs, and reads a
// regular file up to this size there too (see fs_read).
constexpr size_t kInlinePathBytes = 4096;
constexpr off_t kInlineReadBytes = 64 * 1024;

// The check reads the file system and its cost grows with the text, so it
// runs on the blocking pool like the rest of the tool's work.
boost::asio::awaitable<ToolPath> resolve_off_runtime(const ToolCall& call, std::string path, bool write) {
    auto resolve = [&call, path = std::move(path), write] { return ToolPath::resolve(call, path, write); };
    co_return co_await run_blocking(std::move(resolve));
}

}  // namespace

boost::asio::awaitable<json::Value> fs_read(const ToolCall& call) {
    std::string path_arg = require_str_arg(call.arguments, "path");
    // Reading these cannot fail, so taking them before the file changes nothing
    // the agent sees; the page is collected while the file streams.
    uint64_t offset = u64_arg(call.arguments, "offset").value_or(1);
    uint64_t limit = u64_arg(call.arguments, "limit").value_or(400);
    auto read_page = [offset, limit](const Fd& fd) {
        PageCollector page(offset, limit);
        decode_fd_streaming(fd.get(), page);
        return page.finish();
    };
    LinesPage page;
    if (path_arg.size() <= kInlinePathBytes) {
        // The check and open of a path of ordinary length are a few lookups:
        // done here, and so is the read of a small file, where a trip to the
        // blocking pool and back (two thread wake-ups) cost more than the work.
        // A larger file streams on the pool. A size of 0 may be a kernel file
        // whose size is unknown: the pool reads it.
        ToolPath path = ToolPath::resolve(call, path_arg, false);
        Fd fd = path.open_regular();
        struct stat st {};
        if (::fstat(fd.get(), &st) == 0 && st.st_size > 0 && st.st_size <= kInlineReadBytes) {
            page = read_page(fd);
        } else {
            auto read = [fd = std::move(fd), &read_page] { return read_page(fd); };
            page = co_await run_blocking(std::move(read));
        }
    } else {
        // A long path's check grows with its text: it makes one trip to the
        // pool with the read.
        auto read = [&call, path_arg = std::move(path_arg), &read_page] {
            return read_page(ToolPath::resolve(call, path_arg, false).open_regular());
        };
        page = co_await run_blocking(std::move(read));
    }
    json::Object out;
    out.set("end_line", page.end_line);
    out.set("start_line", page.start_line);
    out.set("total_lines", page.total_lines);
    if (page.end_line < page.total_lines) {
        out.set("next_offset", page.end_line + 1);
        out.set("truncated", true);
    }
    out.set("text", std::move(page.text));
    co_return json::Value(std::move(out));
}

boost::asio::awaitable<json::Value> fs_write(const ToolCall& call) {
    std::string path_arg = require_str_arg(call.arguments, "path");
    ToolPath path = co_await resolve_off_runtime(call, path_arg, true);
    std::string text = require_str_arg(call.arguments, "text");
    co_await ask(call, "write " + path_arg + " (" + std::to_string(text.size()) + " bytes)");

    // Folders first, then the encoding the file already has (UTF-8 when it
    // has none: missing, unreadable or not text).
    auto prepare = [path] {
        path.open_parent(true, true);
        NullSink sink;
        try {
            Fd fd = path.open_regular();
            return decode_fd_streaming(fd.get(), sink);
        } catch (const Error&) {
            return TextKind::Utf8;
        }
    };
    TextKind kind = co_await run_blocking(std::move(prepare));
    uint64_t written = text.size();
    std::string bytes = encode_owned_text(std::move(text), kind);
    co_await write_text_file(path, std::move(bytes));
    co_return json::Value(json::Object{{"written", written}});
}

boost::asio::awaitable<json::Value> fs_edit(const ToolCall& call) {
    std::string path_arg = require_str_arg(call.arguments, "path");
    ToolPath path = co_await resolve_off_runtime(call, path_arg, true);
    std::vector<Edit> edits = read_edits(call.arguments);
    DecodedText file = co_await read_text_file(path);
    uint64_t replaced = apply_edits(file.text, edits);
    co_await ask(call, "edit " + path_arg + " (" + std::to_string(replaced) + " replaced)");
    std::string bytes = encode_owned_text(std::move(file.text), file.kind);
    co_await write_text_file(path, std::move(bytes));
    co_return json::Value(json::Object{{"replaced", replaced}});
}

}  // namespace varnel::core::tools
