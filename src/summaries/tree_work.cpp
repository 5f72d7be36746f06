// A linear pre-scan that bounds the parser's work before gumbo sees a page. gumbo 0.10.1 checks
// the stack of open elements on most tags, so its time grows with the sum of the nesting depth
// at every tag: a page of deep or unclosed markup takes hours. Browsers cap the tree's depth;
// this gumbo cannot, so such a page is refused instead. The scan follows the tree builder only as
// far as depth goes (implied end tags, void and raw-text elements, formatting elements that are
// reopened after a block closes them), and stops as soon as the bound is passed, so its own work
// is bounded too.
#include "summary_pages.h"

#include "ascii.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

namespace summaries {

namespace {

enum flag : std::uint16_t {
    is_void = 1,
    is_raw_text = 2,
    is_scope_boundary = 4,  // where searches for an element to close implicitly stop
    is_block = 8,           // closes an open <p> and does not reopen formatting elements
    is_heading = 16,
    is_formatting = 32,          // reopened after a block closes it, until its end tag
    leaves_foreign = 64,         // an HTML tag that ends svg or math content
    is_integration_point = 128,  // svg or math element whose content is HTML again
    stops_list_item = 256,       // where the search for an <li>, <dd> or <dt> to close stops
    is_table_part = 512,         // ignored outside a table
    is_special = 1024,           // an end tag for anything else cannot close past it
};

// Element names the tree builder treats specially; their ids are their places here.
// clang-format off
enum known_name : std::uint32_t {
    p, button, li, ol, ul, dd, dt, dl, option, optgroup, select, tr, td, th, a, nobr, html, head,
    body, svg, math, table, plaintext, font, input, keygen, textarea, script, template_
};
constexpr std::string_view special_names[] = {
    "p", "button", "li", "ol", "ul", "dd", "dt", "dl", "option", "optgroup", "select", "tr", "td",
    "th", "a", "nobr", "html", "head", "body", "svg", "math", "table", "plaintext", "font",
    "input", "keygen", "textarea", "script", "template"};
// clang-format on

struct flagged_names
{
    std::uint16_t flags;
    std::initializer_list<std::string_view> names;
};

// clang-format off
const flagged_names name_flags[] = {
    {is_void, {"area", "base", "br", "col", "embed", "hr", "img", "input", "keygen", "link",
               "meta", "param", "source", "track", "wbr"}},
    {is_raw_text, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed",
                   "noframes"}},
    {is_scope_boundary, {"applet", "caption", "html", "table", "td", "th", "marquee", "object",
                         "template", "svg", "math"}},
    {is_block, {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir",
                "div", "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup",
                "main", "menu", "nav", "ol", "p", "section", "summary", "ul", "h1", "h2", "h3",
                "h4", "h5", "h6", "pre", "listing", "form", "hr", "li", "dd", "dt", "table",
                "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup"}},
    {is_heading, {"h1", "h2", "h3", "h4", "h5", "h6"}},
    {is_formatting, {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike",
                     "strong", "tt", "u"}},
    {leaves_foreign, {"b", "big", "blockquote", "body", "br", "center", "code", "dd", "div", "dl",
                      "dt", "em", "embed", "h1", "h2", "h3", "h4", "h5", "h6", "head", "hr", "i",
                      "img", "li", "listing", "menu", "meta", "nobr", "ol", "p", "pre", "ruby",
                      "s", "small", "span", "strong", "strike", "sub", "sup", "table", "tt", "u",
                      "ul", "var"}},
    {is_integration_point, {"foreignobject", "desc", "title", "mi", "mo", "mn", "ms", "mtext",
                            "annotation-xml"}},
    // The parser's special elements; list items look past address, div and p.
    {static_cast<std::uint16_t>(stops_list_item | is_special),
     {"applet", "area", "article", "aside", "base", "basefont", "bgsound", "blockquote", "body",
      "br", "button", "caption", "center", "col", "colgroup", "dd", "details", "dir", "dl", "dt",
      "embed", "fieldset", "figcaption", "figure", "footer", "form", "frame", "frameset", "h1",
      "h2", "h3", "h4", "h5", "h6", "head", "header", "hgroup", "hr", "html", "iframe", "img",
      "input", "keygen", "li", "link", "listing", "main", "marquee", "menu", "meta", "nav",
      "noembed", "noframes", "noscript", "object", "ol", "param", "plaintext", "pre", "script",
      "section", "select", "source", "style", "summary", "table", "tbody", "td", "template",
      "textarea", "tfoot", "th", "thead", "title", "tr", "track", "ul", "wbr", "xmp",
      "foreignobject", "desc", "mi", "mo", "mn", "ms", "mtext", "annotation-xml"}},
    {is_special, {"address", "div", "p"}},
    {is_table_part, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}},
};
// clang-format on

constexpr std::uint32_t no_entry = static_cast<std::uint32_t>(-1);

// gumbo clones a reopened element with its attributes and searches its list of them: measured,
// that costs about as much as a hundred levels of depth.
constexpr std::uint64_t reopen_cost = 100;

// The stack of open elements, with where each name is open so that finding what an implied end
// tag closes takes constant time however deep the stack is; and the active formatting elements,
// which the parser opens again below every block that closed them.
class open_elements
{
public:
    open_elements()
    {
        for (std::string_view name : special_names)
            id_of(name);
        for (const auto& group : name_flags)
            for (std::string_view name : group.names)
                flags[id_of(name)] |= group.flags;
    }

    std::uint32_t id_of(std::string_view lowered_name)
    {
        const auto [entry, added] =
            ids.try_emplace(std::string(lowered_name), static_cast<std::uint32_t>(flags.size()));
        if (added) {
            flags.push_back(0);
            open_at.emplace_back();
            entries_of.emplace_back();
        }
        return entry->second;
    }

    bool has(std::uint32_t id, std::uint16_t flag) const { return (flags[id] & flag) != 0; }
    std::size_t depth() const { return stack.size(); }
    long nearest_foreign_root() const { return std::max(nearest(svg), nearest(math)); }

    // Inside svg or math, and not back in HTML below one of their integration points.
    bool in_foreign_content() const
    {
        const long root = nearest_foreign_root();
        return root >= 0 &&
               (integration_points.empty() || static_cast<long>(integration_points.back()) < root);
    }

    void leave_foreign_content() { pop_to(static_cast<std::size_t>(nearest_foreign_root())); }
    bool top_is(std::uint32_t id) const { return !stack.empty() && stack.back().id == id; }
    bool top_has(std::uint16_t flag) const { return !stack.empty() && has(stack.back().id, flag); }

    void push(std::uint32_t id, std::uint32_t entry = no_entry)
    {
        open_at[id].push_back(static_cast<std::uint32_t>(stack.size()));
        if (has(id, is_scope_boundary))
            boundaries.push_back(static_cast<std::uint32_t>(stack.size()));
        if (has(id, is_integration_point))
            integration_points.push_back(static_cast<std::uint32_t>(stack.size()));
        if (has(id, stops_list_item))
            list_item_stops.push_back(static_cast<std::uint32_t>(stack.size()));
        if (has(id, is_special))
            specials.push_back(static_cast<std::uint32_t>(stack.size()));
        if (entry != no_entry)
            entries[entry].on_stack = true;
        stack.push_back({id, entry});
    }

    void pop()
    {
        const auto [id, entry] = stack.back();
        open_at[id].pop_back();
        if (has(id, is_scope_boundary))
            boundaries.pop_back();
        if (has(id, is_integration_point))
            integration_points.pop_back();
        if (has(id, stops_list_item))
            list_item_stops.pop_back();
        if (has(id, is_special))
            specials.pop_back();
        if (entry != no_entry && entries[entry].alive) {
            entries[entry].on_stack = false;
            closed_entries.push_back(entry);
        }
        stack.pop_back();
    }

    // Closes the nearest open element among `targets` unless a scope boundary, or one of
    // `extra_boundaries`, is open nearer.
    void close_nearest(std::initializer_list<std::uint32_t> targets,
                       std::initializer_list<std::uint32_t> extra_boundaries = {})
    {
        close_unless_stopped(nearest_of(targets),
                             std::max(last(boundaries), nearest_of(extra_boundaries)));
    }

    // An <li>, <dd> or <dt> closes the nearest open one of `targets` unless a special element
    // other than address, div and p is open nearer.
    void close_list_item(std::initializer_list<std::uint32_t> targets)
    {
        close_unless_stopped(nearest_of(targets), last(list_item_stops));
    }

    bool in_table() const { return nearest(table) >= 0; }

    // An end tag closes the nearest element of its name: a special element within its scope,
    // anything else only if no special element is open inside it. A stray end tag changes
    // nothing.
    void close_named(std::uint32_t id)
    {
        if (!close_formatting(id))
            close_unless_stopped(nearest(id), last(has(id, is_special) ? boundaries : specials));
    }

    // The adoption agency, as far as depth goes: the formatting element leaves the list of
    // those to reopen, and closes unless a special element is open inside it, which the parser
    // moves rather than closes. False when the element is not in the list.
    bool close_formatting(std::uint32_t id)
    {
        if (!has(id, is_formatting))
            return false;
        const std::uint32_t entry = latest_entry(id);
        if (entry == no_entry)
            return false;
        kill(entry);
        const bool special_inside = last(specials) > static_cast<long>(entries[entry].stack_index);
        if (entries[entry].on_stack && !special_inside)
            pop_to(entries[entry].stack_index);
        return true;
    }

    // A template opened inside a select parses its contents as the body does.
    bool in_select() const { return nearest(select) > nearest(template_); }

    // Opens a formatting element; as in the parser, no more than three identical ones (same
    // name and attributes) are remembered for reopening.
    void push_formatting(std::uint32_t id, std::string_view attributes)
    {
        std::string key = std::to_string(id) + ' ';
        key += attributes;
        auto& same = entries_of_key[std::move(key)];
        while (!same.empty() && !entries[same.front()].alive)
            same.erase(same.begin());
        if (same.size() >= 3) {
            kill(same.front());
            same.erase(same.begin());
        }
        const auto entry = static_cast<std::uint32_t>(entries.size());
        entries.push_back({id, static_cast<std::uint32_t>(stack.size()), true, true});
        same.push_back(entry);
        entries_of[id].push_back(entry);
        push(id, entry);
    }

    // Text and inline tags reopen every formatting element that a block closed before them.
    // Returns how many were reopened.
    std::uint64_t reopen_formatting()
    {
        std::vector<std::uint32_t> reopening;
        reopening.swap(closed_entries);
        std::uint64_t reopened = 0;
        for (const std::uint32_t entry : reopening) {
            if (!entries[entry].alive || entries[entry].on_stack)
                continue;
            entries[entry].stack_index = static_cast<std::uint32_t>(stack.size());
            push(entries[entry].id, entry);
            ++reopened;
        }
        return reopened;
    }

private:
    struct item
    {
        std::uint32_t id;
        std::uint32_t entry;
    };
    struct formatting_entry
    {
        std::uint32_t id;
        std::uint32_t stack_index;
        bool alive;
        bool on_stack;
    };

    static long last(const std::vector<std::uint32_t>& indices)
    {
        return indices.empty() ? -1 : static_cast<long>(indices.back());
    }
    long nearest(std::uint32_t id) const { return last(open_at[id]); }
    long nearest_of(std::initializer_list<std::uint32_t> ids) const
    {
        long found = -1;
        for (std::uint32_t id : ids)
            found = std::max(found, nearest(id));
        return found;
    }

    // Pops up to and including the element at `target`, unless a stop is open nearer.
    void close_unless_stopped(long target, long stop)
    {
        if (target >= 0 && target >= stop)
            pop_to(static_cast<std::size_t>(target));
    }

    std::uint32_t latest_entry(std::uint32_t id)
    {
        auto& list = entries_of[id];
        while (!list.empty() && !entries[list.back()].alive)
            list.pop_back();
        return list.empty() ? no_entry : list.back();
    }

    void kill(std::uint32_t entry) { entries[entry].alive = false; }

    void pop_to(std::size_t index)
    {
        while (stack.size() > index)
            pop();
    }

    std::unordered_map<std::string, std::uint32_t> ids;
    std::vector<std::uint16_t> flags;
    std::vector<std::vector<std::uint32_t>> open_at;  // per name: stack indices, nearest last
    std::vector<std::uint32_t> boundaries;
    std::vector<std::uint32_t> integration_points;
    std::vector<std::uint32_t> list_item_stops;
    std::vector<std::uint32_t> specials;
    std::vector<item> stack;

    std::vector<formatting_entry> entries;
    std::vector<std::vector<std::uint32_t>> entries_of;  // per name, newest last
    std::unordered_map<std::string, std::vector<std::uint32_t>> entries_of_key;
    std::vector<std::uint32_t> closed_entries;  // alive but off the stack, to reopen
};

// Returns the work of reopening formatting elements that the new element causes.
std::uint64_t open_element(open_elements& open, std::uint32_t id, bool self_closing,
                           std::string_view attributes)
{
    if (open.in_foreign_content() && (open.has(id, leaves_foreign) || id == font))
        open.leave_foreign_content();
    if (id == html || id == head || id == body)
        return 0;
    const std::uint64_t work = open.has(id, is_block) ? 0 : open.reopen_formatting() * reopen_cost;
    if (open.has(id, is_void) || (self_closing && open.in_foreign_content()))
        return work;
    if (open.has(id, is_block) && id != table && id != tr && id != td && id != th)
        open.close_nearest({p}, {button});
    if (open.has(id, is_heading) && open.top_has(is_heading))
        open.pop();
    if (open.has(id, is_table_part) && !open.in_table())
        return work;  // the parser ignores it
    if (id == li)
        open.close_list_item({li});
    else if (id == dd || id == dt)
        open.close_list_item({dd, dt});
    else if ((id == option || id == optgroup) && open.top_is(option))
        open.pop();
    else if (id == tr)
        open.close_nearest({tr});
    else if (id == td || id == th)
        open.close_nearest({td, th}, {tr});
    else if (id == a || id == nobr)
        open.close_formatting(id);
    else if (id == button)
        open.close_nearest({button});
    if (open.has(id, is_formatting))
        open.push_formatting(id, attributes);
    else
        open.push(id);
    return work;
}

bool handled_in_select(std::uint32_t id)
{
    return id == option || id == optgroup || id == select || id == input || id == keygen ||
           id == textarea || id == script || id == template_;
}

// Finds the '>' that ends a tag, reading its attributes as the tokenizer does: a quote opens a
// value only right after the '=' that follows an attribute's name.
std::size_t end_of_tag(std::string_view html, std::size_t pos, bool& self_closing)
{
    auto skip_space = [&] {
        while (pos < html.size() && ascii::is_white_space(html[pos]))
            ++pos;
    };
    self_closing = false;
    while (pos < html.size()) {
        skip_space();
        if (pos >= html.size() || html[pos] == '>')
            break;
        if (html[pos] == '/') {
            self_closing = pos + 1 < html.size() && html[pos + 1] == '>';
            ++pos;
            continue;
        }
        ++pos;  // an attribute's name begins with any character, '=' included
        while (pos < html.size() && !ascii::is_white_space(html[pos]) && html[pos] != '/' &&
               html[pos] != '>' && html[pos] != '=')
            ++pos;
        skip_space();
        if (pos >= html.size() || html[pos] != '=')
            continue;
        ++pos;
        skip_space();
        if (pos < html.size() && (html[pos] == '"' || html[pos] == '\'')) {
            const std::size_t close = html.find(html[pos], pos + 1);
            if (close == std::string_view::npos)
                return html.size();
            pos = close + 1;
        } else {
            while (pos < html.size() && !ascii::is_white_space(html[pos]) && html[pos] != '>')
                ++pos;
        }
    }
    return std::min(pos, html.size());
}

// Where a comment that starts at `pos` ends, the odd endings browsers accept included.
std::size_t end_of_comment(std::string_view html, std::size_t pos)
{
    const std::size_t body = pos + 4;
    if (html.compare(body, 1, ">") == 0)
        return body + 1;
    if (html.compare(body, 2, "->") == 0)
        return body + 2;
    const std::size_t plain = html.find("-->", body);
    const std::size_t bang = html.find("--!>", body);
    if (plain == std::string_view::npos && bang == std::string_view::npos)
        return html.size();
    return plain < bang ? plain + 3 : bang + 4;
}

std::size_t end_of_raw_text(std::string_view html, std::size_t pos, std::string_view name)
{
    for (;;) {
        const std::size_t found = html.find("</", pos);
        if (found == std::string_view::npos)
            return html.size();
        if (ascii::starts_with_ignoring_case(html.substr(found + 2), name))
            return found;
        pos = found + 2;
    }
}

}  // namespace

std::uint64_t tree_work_within(std::string_view html, std::uint64_t bound)
{
    open_elements open;
    std::string name;
    std::uint64_t work = 0;
    std::size_t pos = 0;
    std::size_t text_from = 0;  // where the text after the last tag starts
    while (pos < html.size() && work <= bound) {
        pos = html.find('<', pos);
        if (pos == std::string_view::npos || pos + 1 >= html.size())
            break;
        if (pos > text_from)
            work += open.reopen_formatting() * reopen_cost;
        if (html.compare(pos, 4, "<!--") == 0) {
            pos = text_from = end_of_comment(html, pos);
            continue;
        }
        const bool end_tag = html[pos + 1] == '/';
        const std::size_t name_start = pos + (end_tag ? 2 : 1);
        if (name_start >= html.size() || !ascii::is_letter(html[name_start])) {
            if (html[pos + 1] == '!' || html[pos + 1] == '?' || end_tag) {
                const std::size_t close = html.find('>', pos);
                pos = text_from = close == std::string_view::npos ? html.size() : close + 1;
            } else {
                ++pos;  // a lone '<' is text
            }
            continue;
        }
        std::size_t name_end = name_start;
        while (name_end < html.size() && !ascii::is_white_space(html[name_end]) &&
               html[name_end] != '/' && html[name_end] != '>')
            ++name_end;
        name.clear();
        for (std::size_t i = name_start; i < name_end; ++i)
            name += ascii::lower(html[i]);
        const std::uint32_t id = open.id_of(name);
        bool self_closing = false;
        const std::size_t tag_end = end_of_tag(html, name_end, self_closing);
        pos = text_from = std::min(tag_end + 1, html.size());
        if (end_tag) {
            open.close_named(id);
            continue;
        }
        if (open.in_select()) {
            // Inside a select the parser drops every tag but a few; a few others end it.
            if (!handled_in_select(id) || id == select) {
                if (id == select)
                    open.close_named(select);
                work += open.depth() + 1;
                continue;
            }
            if (id == input || id == keygen || id == textarea)
                open.close_named(select);
        }
        if (id == plaintext && !open.in_foreign_content())
            break;
        work += open_element(open, id, self_closing, html.substr(name_end, tag_end - name_end));
        work += open.depth() + 1;
        if (open.has(id, is_raw_text) && !open.in_foreign_content())
            pos = text_from = end_of_raw_text(html, pos, name);
    }
    return work;
}

}  // namespace summaries
