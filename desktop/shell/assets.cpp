/*
 * Answers the window's requests from the embedded file table. An address is reduced to a key, a
 * short list of candidate keys is tried in order, and the first file that can be produced is sent
 * with its headers and a content type. Producing a file means a hash look-up followed by a fresh
 * brotli decompression, so no state is shared between requests. The content type comes from the
 * leading bytes where they are telling, otherwise from the extension in the address.
 */
#include "desktop/shell/assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "core/tools/find/find.hpp"
#include "protocol/ascii.hpp"
#include "protocol/hex.hpp"
#include "protocol/utf8.hpp"

namespace varnel::desktop::shell {

// The mask picks a slot only if the slot count is a power of two: with 8 slots, a hash of 29 gives
// 29 & 7 = 5. An empty slot table must leave first, since its size minus one would wrap around. An
// absent key can still land on a used slot, hence the final comparison of the whole key.
const AssetEntry* find_asset(const AssetTable& table, std::string_view key) {
    if (table.slots.empty()) return nullptr;
    int16_t index = table.slots[asset_key_hash(table.seed, key) & (table.slots.size() - 1)];
    if (index < 0) return nullptr;
    const AssetEntry& entry = table.entries[static_cast<size_t>(index)];
    return entry.key == key ? &entry : nullptr;
}

namespace {

std::optional<std::string> decompress(std::span<const uint8_t> stored, uint32_t file_size) {
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> state(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!state) return std::nullopt;
    std::string out;
    out.reserve(stored.size());
    // Fixed 4 KiB windows on both sides: the decoder's memory stays flat
    // whatever the file's size.
    uint8_t in_buf[4096];
    uint8_t out_buf[4096];
    size_t pos = 0;
    size_t avail_in = 0;
    const uint8_t* next_in = in_buf;
    for (;;) {
        // Refilled only once the decoder has used up the window; copying earlier would overwrite
        // bytes it has not read. A stored size of 5000 goes in as 4096 and then 904 bytes.
        if (avail_in == 0 && pos < stored.size()) {
            avail_in = std::min(sizeof in_buf, stored.size() - pos);
            std::memcpy(in_buf, stored.data() + pos, avail_in);
            pos += avail_in;
            next_in = in_buf;
        }
        size_t avail_out = sizeof out_buf;
        uint8_t* next_out = out_buf;
        BrotliDecoderResult r =
            BrotliDecoderDecompressStream(state.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
        // Appended before the result is looked at, because the call that reports success may also
        // deliver the last bytes.
        out.append(reinterpret_cast<const char*>(out_buf), sizeof out_buf - avail_out);
        if (r == BROTLI_DECODER_RESULT_SUCCESS) break;
        if (r == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // A truncated stream: the decoder wants more and nothing is left, so without this exit the
        // loop would never end.
        if (r == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT && avail_in == 0 && pos >= stored.size()) return std::nullopt;
        // A stream that says more than the generator wrote is not ours.
        if (out.size() > file_size) return std::nullopt;
    }
    if (avail_in != 0 || pos != stored.size()) return std::nullopt;  // bytes after the stream's end
    return out;
}

}  // namespace

std::optional<std::string> produce_asset(const AssetTable& table, std::string_view key) {
    const AssetEntry* entry = find_asset(table, key);
    if (!entry) return std::nullopt;
    // Plain storage is copied as it stands; `file_size` plays no part here.
    if (!table.compressed) return std::string(reinterpret_cast<const char*>(entry->stored.data()), entry->stored.size());
    return decompress(entry->stored, entry->file_size);
}

std::vector<PolicyHash> policy_hashes(const AssetTable& table, std::string_view key) {
    std::vector<PolicyHash> out(table.script_hashes.begin(), table.script_hashes.end());
    // The scan does not stop at a match, so several entries with the same key all contribute, and
    // duplicate hashes are kept.
    for (const PageHashes& page : table.page_hashes) {
        if (page.key == key) out.insert(out.end(), page.hashes.begin(), page.hashes.end());
    }
    return out;
}

namespace {

std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // Both digits must lie inside the text: "%41" becomes "A", while "%4" and "%zz" stay as
        // written. A "+" is not turned into a space.
        if (s[i] == '%' && i + 2 < s.size()) {
            int hi = protocol::hex_digit_value(s[i + 1]);
            int lo = protocol::hex_digit_value(s[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out.push_back(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        out.push_back(s[i]);
    }
    return out;
}

bool ends_with(std::string_view s, std::string_view tail) {
    return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail;
}

bool starts_with_nocase(std::string_view s, std::string_view head) {
    return s.size() >= head.size() && protocol::equal_ignoring_ascii_case(s.substr(0, head.size()), head);
}

// The type recognised from the leading bytes, or empty. Only types whose
// signatures cannot be mistaken for text: markup is recognised by its
// opening tag, never guessed from prose.
std::string_view sniff_type(std::string_view body) {
    auto bytes = [&](std::string_view sig) { return body.substr(0, sig.size()) == sig; };
    if (bytes("\x89PNG\r\n\x1a\n")) return "image/png";
    if (bytes("GIF87a") || bytes("GIF89a")) return "image/gif";
    if (bytes("\xff\xd8\xff")) return "image/jpeg";
    // RIFF is a container that other formats share, WAV among them, so the form name at offset 8
    // has to match as well.
    if (body.size() >= 12 && bytes("RIFF") && body.substr(8, 4) == "WEBP") return "image/webp";
    // The length is given because the signature starts with a zero byte: measured as a C string it
    // would be empty, and an empty signature matches every body.
    if (bytes(std::string_view("\0\0\1\0", 4))) return "image/x-icon";
    if (bytes("wOF2")) return "font/woff2";
    if (bytes("wOFF")) return "font/woff";
    if (bytes("%PDF-")) return "application/pdf";
    size_t i = 0;
    // A UTF-8 byte order mark and leading white space may stand before the markup; they are
    // skipped for the tag tests only.
    if (bytes("\xef\xbb\xbf")) i = 3;
    while (i < body.size() && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n')) ++i;
    std::string_view rest = body.substr(i);
    for (std::string_view tag : {"<!doctype html", "<html", "<head", "<body", "<script", "<iframe", "<title"}) {
        // The tag must end right there: "<head>" counts, but "<header>" does not, as "e" follows
        // "<head".
        if (starts_with_nocase(rest, tag) && rest.size() > tag.size() &&
            (rest[tag.size()] == ' ' || rest[tag.size()] == '>' || rest[tag.size()] == '\r' ||
             rest[tag.size()] == '\n' || rest[tag.size()] == '\t'))
            return "text/html";
    }
    if (starts_with_nocase(rest, "<?xml")) return "text/xml";
    return {};
}

std::string_view type_by_extension(std::string_view path) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    // A dot before the last slash belongs to a folder, so "v1.2/about" has no extension and is
    // taken for a page.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "text/html";
    // Lowered to match the table, so "LOGO.PNG" is found under "png".
    const std::string ext = protocol::ascii_lower(path.substr(dot + 1));
    static constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
        {"js", "text/javascript"}, {"mjs", "text/javascript"}, {"css", "text/css"},
        {"html", "text/html"},     {"htm", "text/html"},       {"json", "application/json"},
        {"svg", "image/svg+xml"},  {"png", "image/png"},       {"jpg", "image/jpeg"},
        {"jpeg", "image/jpeg"},    {"gif", "image/gif"},       {"webp", "image/webp"},
        {"ico", "image/x-icon"},   {"woff", "font/woff"},      {"woff2", "font/woff2"},
        {"ttf", "font/ttf"},       {"txt", "text/plain"},      {"wasm", "application/wasm"},
        {"mp3", "audio/mpeg"},     {"wav", "audio/wav"},       {"pdf", "application/pdf"},
    };
    for (const auto& [e, type] : kTypes) {
        if (ext == e) return type;
    }
    return "text/html";
}

}  // namespace

AssetResponse serve_asset_request(const AssetTable& table, std::string_view address) {
    // 1. Query and fragment play no part.
    address = address.substr(0, std::min(address.find('?'), address.find('#')));
    // 2. The path after the origin; anything else, or the origin alone, is the empty path.
    std::string_view path;
    if (address.substr(0, kAssetOrigin.size()) == kAssetOrigin && address.size() > kAssetOrigin.size() &&
        address[kAssetOrigin.size()] == '/')
        path = address.substr(kAssetOrigin.size());
    // 3. One trailing "/" goes.
    if (!path.empty() && path.back() == '/') path.remove_suffix(1);
    // 4. Percent-decoded; bytes that do not form UTF-8 become U+FFFD.
    std::string decoded = protocol::lossy_utf8(percent_decode(path));
    // 5. The entry page for the root; otherwise the leading "/" goes.
    std::string requested = decoded.empty() ? std::string("index.html") : decoded.substr(1);
    // 6. Components separated by either slash, joined by "/".
    std::string key;
    size_t start = 0;
    // Runs one step past the end so that the last component is closed like the others. "a//./b.js"
    // gives "/a/b.js": empty and "." components vanish, while ".." is kept as an ordinary name.
    for (size_t i = 0; i <= requested.size(); ++i) {
        if (i == requested.size() || requested[i] == '/' || requested[i] == '\\') {
            std::string_view part(requested.data() + start, i - start);
            if (!part.empty() && part != ".") {
                key.push_back('/');
                key.append(part);
            }
            start = i + 1;
        }
    }
    if (key.empty()) key = "/";
    // 7. The first candidate that produces a file wins.
    std::optional<std::string> file;
    std::string chosen;
    // "/about" is tried as "/about", "/about.html", "/about/index.html" and "/index.html". A
    // candidate whose stream does not decompress is passed over like an absent one. An unknown
    // address therefore gets the entry page with status 200.
    for (std::string candidate : {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
        if ((file = produce_asset(table, candidate))) {
            chosen = std::move(candidate);
            break;
        }
    }
    AssetResponse response;
    if (!file) {
        response.status = 500;
        response.content_type = "text/plain";
        // The entry page was the last candidate, so finding its entry here means that its stream
        // failed.
        response.body = find_asset(table, "/index.html") ? "the entry page does not decompress" : "no entry page";
        return response;
    }
    // 8. HTML as valid UTF-8; the policy rides on every answer.
    if (ends_with(chosen, ".html")) *file = protocol::lossy_utf8(*file);
    response.headers.emplace_back("Content-Security-Policy", std::string(kContentSecurityPolicy));
    // 9. Sniffed first, except for SVG, whose markup would read as XML.
    std::string_view type;
    if (!ends_with(requested, ".svg")) {
        type = sniff_type(*file);
        if (type == "text/plain") type = {};
    }
    // The extension is that of the address and not of the chosen file: "about" served from
    // "/about.html" has none and falls back to "text/html".
    if (type.empty()) type = type_by_extension(requested);
    response.content_type = type;
    // 10. Served to our own origin only.
    response.headers.emplace_back("Access-Control-Allow-Origin", std::string(kAssetOrigin));
    response.body = std::move(*file);
    return response;
}

}  // namespace varnel::desktop::shell
