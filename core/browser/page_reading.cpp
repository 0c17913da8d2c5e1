/*
 * Turns the live page into text an agent can read, and turns the numbers in that text back into
 * places on the page. A reading may first scroll; then it evaluates one script in the page, parses
 * the JSON text that comes back and lays it out under a short header. The script leaves its
 * numbers in the page as data-quarnref attributes, and that is the state shared with later element
 * lookups: no numbers are kept on this side. A lookup therefore needs an earlier reading of the
 * same document, and each new reading clears the old numbers before giving its own.
 */
#include "core/browser/page_reading.hpp"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "core/browser/devtools_commands.hpp"
#include "protocol/error.hpp"

namespace varnel::core::inline browser {

namespace asio = boost::asio;

namespace {

// Runs in the page as one evaluation, so the walk, the numbering and the text
// happen there and one JSON text comes back. Lengths and cuts count UTF-16
// units, as the page's strings do; the size is tested before each node, so
// nothing past the budget is walked or numbered.
constexpr std::string_view kPageReadingScript = R"js(function (budget) {
  const inter = 'a[href],button,input,select,textarea,[role=button],[role=link],[role=tab],[role=menuitem],' +
    '[role=checkbox],[role=radio],[role=option],[role=switch],[role=combobox],[role=textbox],' +
    '[contenteditable=true],summary';
  function clean(t) {
    return t == null ? '' : String(t).replace(/\s+/g, ' ').trim();
  }
  function vis(el) {
    if (!el || !el.isConnected) return false;
    const r = el.getBoundingClientRect();
    if (r.width < 1 && r.height < 1) return false;
    const s = getComputedStyle(el);
    return s.visibility !== 'hidden' && s.display !== 'none' && s.opacity !== '0';
  }
  function label(el) {
    const first = el.labels && el.labels.length ? el.labels[0].innerText : '';
    for (const t of [first, el.getAttribute('aria-label'), el.placeholder, el.title, el.alt, el.name]) {
      const c = clean(t);
      if (c) return c;
    }
    return '';
  }
  for (const el of Array.from(document.querySelectorAll('[data-quarnref]'))) el.removeAttribute('data-quarnref');
  let count = 0;
  let size = 0;
  const lines = [];
  const skipped = { SCRIPT: 1, STYLE: 1, NOSCRIPT: 1, TEMPLATE: 1, SVG: 1, svg: 1 };
  const walker = document.createTreeWalker(document.body || document.documentElement,
    NodeFilter.SHOW_ELEMENT | NodeFilter.SHOW_TEXT, {
      acceptNode(node) {
        if (node.nodeType === Node.TEXT_NODE) {
          const p = node.parentElement;
          if (!p || p.closest(inter) || !clean(node.textContent) || !vis(p)) return NodeFilter.FILTER_REJECT;
          return NodeFilter.FILTER_ACCEPT;
        }
        if (skipped[node.tagName] || !vis(node)) return NodeFilter.FILTER_REJECT;
        if (node.matches(inter) || /^H[1-6]$/.test(node.tagName)) return NodeFilter.FILTER_ACCEPT;
        return NodeFilter.FILTER_SKIP;
      }
    });
  function element_line(el) {
    count += 1;
    el.setAttribute('data-quarnref', String(count));
    const tag = el.tagName.toLowerCase();
    const role = el.getAttribute('role');
    const kind = role ? role : tag === 'a' ? 'link' : tag === 'input' ? 'input:' + (el.type || 'text') : tag;
    const text = tag === 'input' ? '' : clean(el.innerText).slice(0, 80);
    const name = label(el);
    let line = '[' + count + '] ' + kind;
    if (text) line += ' "' + text + '"';
    if (name && name !== text) line += ' (' + name + ')';
    if ((tag === 'input' || tag === 'textarea') && el.value && el.type !== 'password')
      line += ' value="' + clean(el.value).slice(0, 60) + '"';
    if (el.checked === true) line += ' checked';
    if (tag === 'select') {
      const chosen = el.selectedIndex >= 0 ? el.options[el.selectedIndex] : null;
      const options = Array.from(el.options).slice(0, 25).map(function (o) { return clean(o.text); });
      line += ' = "' + (chosen ? clean(chosen.text) : '') + '" options: ' + options.join(' | ');
    }
    if (el.disabled) line += ' disabled';
    if (tag === 'a') {
      const href = el.getAttribute('href');
      if (el.href && !el.href.startsWith('javascript') && href && href !== '#')
        line += ' \u2192 ' + href.slice(0, 80);
    }
    return line;
  }
  while (size < budget) {
    const node = walker.nextNode();
    if (!node) break;
    let line;
    if (node.nodeType === Node.TEXT_NODE) {
      line = clean(node.textContent).slice(0, 300);
    } else if (/^H[1-6]$/.test(node.tagName)) {
      line = '\n' + '#'.repeat(Number(node.tagName[1])) + ' ' + clean(node.innerText).slice(0, 200);
    } else {
      line = element_line(node);
    }
    lines.push(line);
    size += line.length + 1;
  }
  return JSON.stringify({
    title: document.title,
    url: location.href,
    scrollY: window.scrollY,
    scrollH: document.documentElement.scrollHeight,
    innerH: window.innerHeight,
    text: lines.join('\n'),
    more: size >= budget
  });
})js";

// A threshold for starting another node, not a hard limit on the text: each line adds its length
// plus 1, and the line that crosses the budget is kept whole. At size 11990 a 300-unit line still
// goes in, giving 12291, and the walk then ends with `more` set.
constexpr int kBudget = 12000;

// Takes the place of the page text when the address is about:blank, so the agent gets a next step
// instead of an empty reading.
constexpr const char* kBlankPage =
    "(the browser shows a blank page: it was just started or reopened; use browser_open with the address you want)";

// Maps the word to a fixed expression, so the caller's text never becomes part of a script. The
// match is exact and case-sensitive. A step of 0.85 keeps some of the old view visible: with a 900
// px view, "down" moves 765 px and 135 px stay.
std::optional<std::string_view> scroll_expression(std::string_view word) {
    if (word == "down") return "window.scrollBy(0, innerHeight * 0.85)";
    if (word == "up") return "window.scrollBy(0, -innerHeight * 0.85)";
    if (word == "top") return "window.scrollTo(0, 0)";
    if (word == "bottom") return "window.scrollTo(0, document.documentElement.scrollHeight)";
    return std::nullopt;
}

// A member of another type counts as missing, so a malformed result gives the fallback instead of
// an error.
double number_or(const json::Value& result, std::string_view key, double fallback) {
    const json::Value* v = result.get(key);
    return v && v->is_number() ? v->as_double() : fallback;
}

std::string string_or_empty(const json::Value& result, std::string_view key) {
    const json::Value* v = result.get(key);
    return v && v->is_string() ? v->as_string() : std::string();
}

// Copies the member whatever its type; a missing one becomes null, so the key is still present in
// the answer.
json::Value member_or_null(const json::Value& result, std::string_view key) {
    const json::Value* v = result.get(key);
    return v ? *v : json::Value();
}

}  // namespace

std::string_view page_reading_script() { return kPageReadingScript; }

// Builds the title line, the address line, the position line for a tall page, a blank line, the
// page's lines and the note about a cut, in that order. Missing members leave their place empty.
std::string reading_text(const json::Value& result) {
    std::string text = string_or_empty(result, "title") + "\n" + string_or_empty(result, "url") + "\n";
    const double scroll_y = number_or(result, "scrollY", 0);
    const double scroll_h = number_or(result, "scrollH", 0);
    // The fallback is 1, not 0, because this value divides the page height below.
    const double inner_h = number_or(result, "innerH", 1);
    // A page up to 1.2 views tall gets no position line: with a 900 px view it appears only above
    // 1080 px.
    if (scroll_h > 1.2 * inner_h) {
        // g++ 12 has no <format>; snprintf gives the same fixed forms.
        char line[160];
        // The percentage is of the distance that can be scrolled, not of the page height, so the
        // bottom reads 100%. With scrollH 3600, innerH 900 and scrollY 1350 this gives 4.0 screens
        // and 1350 * 100 / 2700 = 50%. The lower bound of 1.0 keeps the divisor from getting tiny
        // when the view height is very small.
        std::snprintf(line, sizeof line, "(page is %.1f screens tall; at %.0f%%)\n", scroll_h / inner_h,
                      scroll_y * 100 / std::max(scroll_h - inner_h, 1.0));
        text += line;
    }
    text += "\n";
    text += string_or_empty(result, "text");
    const json::Value* more = result.get("more");
    if (more && more->is_bool() && more->as_bool()) text += "\n(\u2026 more text was cut; scroll or search within the page)";
    return text;
}

// Failures of the evaluations pass through to the caller, while a result that does not parse still
// yields a reading. The parameters are taken by value so that the coroutine owns them while it is
// suspended.
asio::awaitable<json::Value> read_page(std::shared_ptr<BrowserSession> session, std::optional<std::string> scroll) {
    if (scroll) {
        auto expression = scroll_expression(*scroll);
        if (!expression) throw Error("scroll must be down, up, top or bottom, not " + *scroll);
        co_await cdp_evaluate(session, std::string(*expression));
        // Gives the page a moment to react to the scroll, such as loading content on demand,
        // before it is read. Only this coroutine waits; the thread stays free.
        asio::steady_timer settle(co_await asio::this_coro::executor, std::chrono::milliseconds(250));
        co_await settle.async_wait(asio::use_awaitable);
    }
    // The script is a function expression, so it is put in parentheses and called with the budget
    // as its argument. It returns JSON as a string, which is why the value needs a second parse
    // below.
    json::Value value = co_await cdp_evaluate(
        session, "(" + std::string(kPageReadingScript) + ")(" + std::to_string(kBudget) + ")");
    json::Value result;
    try {
        // A cut can split a surrogate pair, which JSON.stringify writes as a
        // lone \u escape: the devtools reading takes it as U+FFFD.
        result = parse_devtools_text(value.is_string() ? std::string_view(value.as_string()) : std::string_view("{}"));
    } catch (const std::exception&) {
        result = nullptr;
    }
    const json::Value* url = result.get("url");
    if (url && url->is_string() && url->as_string() == "about:blank") {
        json::Value blank = json::Object{{"text", kBlankPage}, {"title", ""}, {"url", "about:blank"}};
        co_return blank;
    }
    json::Value reading = json::Value::object();
    // The title and address stand in the text and again as members, so a caller need not pick them
    // out of the text.
    reading["text"] = reading_text(result);
    reading["title"] = member_or_null(result, "title");
    reading["url"] = member_or_null(result, "url");
    co_return reading;
}

// Relies on the attributes set by the latest reading; it does not number anything itself.
asio::awaitable<ElementCenter> element_center(std::shared_ptr<BrowserSession> session, uint64_t n) {
    // Scrolling comes before measuring because getBoundingClientRect is relative to the viewport,
    // and click_at expects viewport coordinates. A box with left 100 and width 40 gives x = 120.
    json::Value value = co_await cdp_evaluate(
        session, numbered_element_script(n, "if (!e) return null; e.scrollIntoView({block: 'center', inline: 'center'}); "
                                       "const r = e.getBoundingClientRect(); return JSON.stringify({x: r.left + "
                                       "r.width / 2, y: r.top + r.height / 2, tag: e.tagName.toLowerCase()});"));
    json::Value found;
    try {
        // The script returns null when no element matches; that value is not a string, so it is
        // read as the text "null" and ends in the same error as a reply that does not parse.
        found = parse_devtools_text(value.is_string() ? std::string_view(value.as_string()) : std::string_view("null"));
    } catch (const std::exception&) {
        found = nullptr;
    }
    if (found.is_null())
        throw Error("there is no element [" + std::to_string(n) +
                    "] on the page now; call browser_read again and use its numbers");
    ElementCenter center;
    center.x = number_or(found, "x", 0);
    center.y = number_or(found, "y", 0);
    center.tag = string_or_empty(found, "tag");
    co_return center;
}

// The body runs inside an arrow function, so `e` stays local and repeated evaluations do not clash
// over the name. The body must handle a null `e` itself and use `return` to give a value. It is
// inserted unescaped, so it has to be script text, not page or user text.
std::string numbered_element_script(uint64_t n, std::string_view body) {
    return "(() => { const e = document.querySelector('[data-quarnref=\"" + std::to_string(n) + "\"]'); " +
           std::string(body) + " })()";
}

}  // namespace varnel::core::browser
