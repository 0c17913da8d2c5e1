#pragma once
// The agent's text-file tools: fs_read (a page of numbered lines), fs_write
// (a whole file) and fs_edit (exact snippets replaced). Each keeps the file's
// own encoding.
//
// Threads: the tools are coroutines for any executor of the runtime; their
// file work runs on the blocking pool and keeps no state between calls.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/tools/textfile.hpp"
#include "core/tools/types.hpp"
#include "protocol/json.hpp"

namespace varnel::core::inline tools {

boost::asio::awaitable<json::Value> fs_read(const ToolCall& call);
boost::asio::awaitable<json::Value> fs_write(const ToolCall& call);
boost::asio::awaitable<json::Value> fs_edit(const ToolCall& call);

// ---------------------------------------------------------------- pieces

inline constexpr size_t kPageLimit = 65536;  // bytes of UTF-8 in one page

// Lines are split at LF; a CR right before the LF goes with it; a final LF
// starts no line.
struct LinesPage {
    std::string text;
    uint64_t start_line = 1;
    uint64_t end_line = 0;
    uint64_t total_lines = 0;
};

// Collects one page while the text streams through it: only the page and one
// capped line are held, whatever the file's size.
class PageCollector : public TextSink {
public:
    // `offset` and `limit` as the tool reads them (0 counts as 1).
    PageCollector(uint64_t offset, uint64_t limit);
    void restart() override;
    void append(std::string_view utf8) override;
    // Call once after the last append.
    LinesPage finish();

private:
    void add_to_line(std::string_view bytes);
    void end_line(bool with_lf);
    bool collecting() const { return !page_done_ && line_ >= offset_ && line_ - offset_ < limit_; }

    uint64_t offset_, limit_;
    uint64_t line_ = 1;       // number of the line being received
    bool line_open_ = false;  // the current line has bytes
    std::string cur_;         // its bytes, capped
    uint64_t cur_len_ = 0;    // its true length
    char last_ = 0;           // its last byte
    bool page_done_ = false;
    std::string page_;
    uint64_t taken_ = 0;
    uint64_t total_ = 0;
};

LinesPage read_lines_page(std::string_view text, uint64_t offset, uint64_t limit);

struct Edit {
    std::string old_text;
    std::string new_text;
    bool replace_all = false;
};

// Applies one edit to `text` in place and answers the count; throws
// varnel::Error with the edit's message (the text is then unchanged).
uint64_t apply_edit(std::string& text, const Edit& edit);
// Applies the edits in order; "edit {n}: " before the message when there are
// two or more. Answers the total count.
uint64_t apply_edits(std::string& text, const std::vector<Edit>& edits);

}  // namespace varnel::core::tools
