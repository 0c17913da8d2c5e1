// The embedded page table and the serving of the window's requests, over the
// fixture page the test build embeds.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop/shell/assets.hpp"
#include "testing/test_util.hpp"

namespace fs = std::filesystem;
using namespace varnel::desktop::shell;
using varnel::test::TempDir;

namespace varnel::desktop::shell {
// Declared by hand because no included header offers it; the definition comes from the code that
// embeds the fixture page. The tests below compare this table with the files under kPage, so both
// must come from the same directory.
const AssetTable& fixture_assets();
}

namespace {

// Has to stay a flat directory: the tests walk it without descending and build each key as a slash
// plus the bare file name.
const fs::path kPage = VARNEL_FIXTURE_PAGE;

// Collects only the command's standard output. The exit status is dropped, so a tool that is
// missing or fails shows up as a mismatch in the caller's comparison.
std::string run(const std::string& cmd) {
    std::string out;
    FILE* f = popen(cmd.c_str(), "r");
    if (!f) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    pclose(f);
    return out;
}

// Names are compared with their exact case and the first match wins. A missing header gives an
// empty string, which fails the comparisons below.
std::string header(const AssetResponse& r, std::string_view name) {
    for (const auto& [k, v] : r.headers) {
        if (k == name) return v;
    }
    return "";
}

TEST(Assets, RequestsAreServedByTheirSteps) {
    struct Case {
        const char* address;
        const char* file;  // the fixture file whose bytes come back
        const char* type;
    } cases[] = {
        {"varnel://app", "index.html", "text/html"},
        {"varnel://app/", "index.html", "text/html"},
        {"varnel://app/index.html?x=1#top", "index.html", "text/html"},
        {"varnel://app/?q#f", "index.html", "text/html"},
        {"varnel://app/app.js", "app.js", "text/javascript"},
        {"varnel://app/app.js/", "app.js", "text/javascript"},
        {"varnel://app/%61pp.js", "app.js", "text/javascript"},
        {"varnel://app/.\\app.js", "app.js", "text/javascript"},
        {"varnel://app/index", "index.html", "text/html"},         // the ".html" candidate
        {"varnel://app/nope/deeper", "index.html", "text/html"},   // the last candidate, sniffed
        {"varnel://app/App.js", "index.html", "text/html"},        // keys compare byte for byte
        {"varnel://app/style.css", "style.css", "text/css"},
        {"varnel://app/data.json", "data.json", "application/json"},
        {"varnel://app/mark.svg", "mark.svg", "image/svg+xml"},    // not sniffed: its markup reads as XML
        {"varnel://other/app.js", "index.html", "text/html"},      // another origin: the empty path
        {"varnel://apple/app.js", "index.html", "text/html"},
        {"varnel://app/%ff%fe", "index.html", "text/html"},
    };
    // Each row expects status 200, even for an unknown path or a foreign origin, because the
    // candidates end at the entry page. The body shows which candidate was taken.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        AssetResponse r = serve_asset_request(fixture_assets(), c.address);
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, varnel::test::file_bytes(kPage / c.file));
        EXPECT_EQ(r.content_type, c.type);
        EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "varnel://app");
        EXPECT_EQ(header(r, "Content-Security-Policy"), "script-src 'self'; object-src 'none'; base-uri 'none'");
    }
}

TEST(Assets, EveryFileIsFoundAndItsStreamIsStandardBrotli) {
    TempDir dir;
    const AssetTable& table = fixture_assets();
    size_t files = 0;
    for (const auto& e : fs::directory_iterator(kPage)) {
        std::string key = "/" + e.path().filename().string();
        SCOPED_TRACE(key);
        ++files;
        const AssetEntry* entry = find_asset(table, key);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(produce_asset(table, key), varnel::test::file_bytes(e.path()));
        // Window field of the stream header: 22 bits.
        ASSERT_FALSE(entry->stored.empty());
        // The low four bits are 1011: the lowest bit set, then the three bits 101, which are 5,
        // and 17 + 5 gives the window of 22.
        EXPECT_EQ(entry->stored[0] & 0x0F, 0x0B);
        fs::path stored = dir.path / "stream.br";
        // The temporary stream closes at the end of this statement, so the bytes are on disk
        // before brotli reads them. Each round overwrites the same file.
        std::ofstream(stored, std::ios::binary)
            .write(reinterpret_cast<const char*>(entry->stored.data()), static_cast<std::streamsize>(entry->stored.size()));
        EXPECT_EQ(run("brotli -d -c " + stored.string()), varnel::test::file_bytes(e.path()));
    }
    // With each file already found above, equal counts mean that the table holds no entry beyond
    // the page's files.
    EXPECT_EQ(table.entries.size(), files);
    // Lookup is exact: the fallbacks seen in the request test belong to serving, not to
    // find_asset.
    for (const char* absent : {"", "/", "/app", "/app.js ", "/APP.JS", "app.js", "/index.htm"})
        EXPECT_EQ(find_asset(table, absent), nullptr) << absent;
}

TEST(Assets, ScriptHashesMatchTheFilesWithoutCarriageReturns) {
    std::vector<std::string> expected;
    for (const auto& e : fs::directory_iterator(kPage)) {
        if (e.path().extension() != ".js") continue;
        // Carriage returns go before hashing, so a script with CRLF line ends gives the hash of
        // its LF form.
        std::string b64 = run("tr -d '\\r' < " + e.path().string() + " | openssl dgst -sha256 -binary | base64");
        while (!b64.empty() && b64.back() == '\n') b64.pop_back();
        expected.push_back("'sha256-" + b64 + "'");
    }
    // Directory order is unspecified, so the expected list is sorted. The other list is not, which
    // requires policy_hashes to give its hashes in sorted order.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> got;
    for (const PolicyHash& h : policy_hashes(fixture_assets(), "/index.html")) {
        EXPECT_EQ(h.kind, PolicyHash::Kind::Script);
        // A SHA-256 digest is 32 bytes, or 44 characters in base64; with 8 for the opening quote
        // and prefix and 1 for the closing quote that makes 53.
        EXPECT_EQ(h.text.size(), 53u);
        got.emplace_back(h.text);
    }
    EXPECT_EQ(got, expected);
}

// A stream that does not decompress counts as absent, so the request falls
// through to the entry page; without an entry page the answer is an error.
TEST(Assets, ABrokenStreamFallsThrough) {
    const AssetTable& good = fixture_assets();
    // Changes go to a copy of the entries, leaving the shared fixture table intact for other
    // tests.
    std::vector<AssetEntry> entries(good.entries.begin(), good.entries.end());
    static const uint8_t garbage[] = {0x0b, 0xff, 0xff, 0xff, 0x00, 0x13};
    for (AssetEntry& e : entries) {
        if (e.key == "/app.js") e.stored = garbage;
    }
    AssetTable broken = good;
    // The table refers to this vector instead of copying it: the later damage to the entry page
    // reaches `broken` without a second assignment. The vector must therefore outlive the table's
    // use.
    broken.entries = entries;
    EXPECT_EQ(produce_asset(broken, "/app.js"), std::nullopt);
    AssetResponse r = serve_asset_request(broken, "varnel://app/app.js");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, varnel::test::file_bytes(kPage / "index.html"));

    for (AssetEntry& e : entries) {
        if (e.key == "/index.html") e.stored = garbage;
    }
    r = serve_asset_request(broken, "varnel://app/");
    // With the entry page unreadable too, no candidate is left to fall back on.
    EXPECT_EQ(r.status, 500);
}

}  // namespace
