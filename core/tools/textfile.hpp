#pragma once
// Text files in the encodings users keep them in: bytes to Unicode text and
// back, remembering the encoding so that a write keeps it.
//
// Threads: any thread; nothing here keeps state between calls. The plain calls
// block on the disk; the _async forms run them on the blocking pool.
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/tools/paths.hpp"

namespace varnel::core::inline tools {

enum class TextKind : uint8_t {
    Utf8 = 0,         // no byte-order mark
    Utf8Bom = 1,      // EF BB BF
    Utf16Le = 2,      // FF FE
    Utf16Be = 3,      // FE FF
    Gbk = 4,          // the web's gbk
    Windows1252 = 5,  // the web's windows-1252
};

struct DecodedText {
    std::string text;  // UTF-8, without the byte-order mark; line ends untouched
    TextKind kind;
};

// Throws varnel::Error with one of the four "not a text file ..." texts.
DecodedText decode_text(std::string_view bytes);
// The same, reusing the buffer when the bytes are UTF-8 already.
DecodedText decode_owned_text(std::string&& bytes);
// Never fails: a character the file's encoding cannot hold turns the file
// into UTF-8 with a byte-order mark. Unknown kinds write UTF-8.
std::string encode_text(std::string_view text, TextKind kind);
std::string encode_owned_text(std::string&& text, TextKind kind);

// Receives decoded text chunk by chunk. `restart` means everything appended
// so far is void (the bytes turned out to be in another encoding).
class TextSink {
public:
    virtual ~TextSink() = default;
    virtual void restart() = 0;
    virtual void append(std::string_view utf8) = 0;
};

// Decodes a whole file into `sink` while reading it in bounded chunks; memory
// does not grow with the file. Blocking. Throws the system's error text, or
// decode_text's texts.
TextKind decode_file_streaming(const std::filesystem::path& path, TextSink& sink);
// The same for a regular file already open for reading.
TextKind decode_fd_streaming(int fd, TextSink& sink);

// Reads and decodes a whole file on the blocking pool.
boost::asio::awaitable<DecodedText> read_text_file(std::filesystem::path path);
boost::asio::awaitable<DecodedText> read_text_file(ToolPath path);

// Replaces the file's content on the blocking pool. A file another program
// holds (ETXTBSY, EBUSY) is tried again after 250, 500, 750, 1000 and 1250 ms,
// then refused with the "is open in another program" text. The new bytes go
// to a temporary file beside it that is synced and renamed over it, so a
// failed write leaves the old content whole. Folders are not created.
boost::asio::awaitable<void> write_text_file(std::filesystem::path path, std::string bytes);
// The same beneath the tool path's base: the file replaced is the one its
// folder holds when the write happens, never one a swapped link leads to.
boost::asio::awaitable<void> write_text_file(ToolPath path, std::string bytes);

// The web's gbk decoder without replacement: nothing on the first error.
std::optional<std::string> decode_gbk(std::string_view bytes);

}  // namespace varnel::core::tools
