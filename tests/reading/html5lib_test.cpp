// The public html5lib-tests suite, which browsers' HTML parsers check themselves against: every
// tree-construction case must build the tree the suite expects, every whole-document case must
// give the paragraph text its expected tree holds, and every encoding-sniffing case must pick the
// encoding the suite expects. Cases that cannot agree are listed below, each with its reason; a
// listed case that starts agreeing fails too, so the list never outlives its reason.
#include "bounded_parse.h"
#include "encodings.h"
#include "helpers/text.h"
#include "lexbor_corrections.h"
#include "summary_pages_internals.h"
#include "support/expected_text.h"
#include "support/files.h"

#include <lexbor/dom/interfaces/character_data.h>
#include <lexbor/dom/interfaces/document_type.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using testing_support::ascii_lower_case;
namespace fs = std::filesystem;
using testing_support::read_file;

const fs::path suite_dir = HTML5LIB_TESTS_DIR;

std::vector<std::string> lines_of(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string joined_lines(const std::vector<std::string>& lines)
{
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i)
        text += (i == 0 ? "" : "\n") + lines[i];
    return text;
}

// One test of a .dat file: its sections by name ("data", "document", ...), each the lines that
// follow the "#name" line. A test starts at a "#data" line that opens the file or follows an
// empty line; the empty line that separates two tests belongs to neither.
struct dat_case
{
    std::string file;
    int number = 0;
    std::map<std::string, std::vector<std::string>> sections;

    bool has(const std::string& name) const { return sections.count(name) != 0; }
    std::string text(const std::string& name) const { return joined_lines(sections.at(name)); }
};

std::vector<dat_case> read_dat_file(const fs::path& path, const std::vector<std::string>& names)
{
    const std::vector<std::string> lines = lines_of(read_file(path));
    std::vector<dat_case> cases;
    std::vector<std::string>* section = nullptr;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line == "#data" && (i == 0 || lines[i - 1].empty())) {
            if (section && !section->empty() && section->back().empty())
                section->pop_back();
            cases.push_back({path.parent_path().filename() / path.filename(),
                             static_cast<int>(cases.size()) + 1,
                             {}});
        }
        const bool is_header = line.size() > 1 && line[0] == '#' &&
                               std::find(names.begin(), names.end(), line.substr(1)) != names.end();
        if (is_header && !cases.empty()) {
            section = &cases.back().sections[line.substr(1)];
        } else if (section) {
            section->push_back(line);
        }
    }
    if (section && !section->empty() && section->back().empty())
        section->pop_back();
    return cases;
}

std::vector<fs::path> dat_files_in(const fs::path& dir)
{
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.is_regular_file() && entry.path().extension() == ".dat")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

// --- Tree construction ---------------------------------------------------------------------

// The paragraph text of a document as the suite's dump of its expected tree shows it. Each node
// is a line "| " plus two spaces per ancestor; a text node is quoted and may run over several
// lines; "content" stands for a template's contents, which are not part of the document.
std::string paragraph_text_of_dump(const std::vector<std::string>& dump)
{
    struct node
    {
        std::size_t depth;
        std::string line;
    };
    std::vector<node> nodes;
    for (const std::string& line : dump) {
        if (line.starts_with("| ")) {
            const std::size_t indent = line.find_first_not_of(' ', 2);
            nodes.push_back({(indent - 2) / 2, line.substr(indent)});
        } else {
            if (nodes.empty())
                throw std::runtime_error("tree dump starts without a node: " + line);
            nodes.back().line += "\n" + line;
        }
    }

    struct open_node
    {
        std::size_t depth;
        std::optional<std::size_t> paragraph;
        bool outside_document;
    };
    std::vector<open_node> open;
    std::vector<std::string> paragraphs;
    for (const node& n : nodes) {
        while (!open.empty() && open.back().depth >= n.depth)
            open.pop_back();
        const bool outside_document = !open.empty() && open.back().outside_document;
        if (n.line.size() >= 2 && n.line.front() == '"' && n.line.back() == '"') {
            if (!outside_document)
                for (const open_node& ancestor : open)
                    if (ancestor.paragraph)
                        paragraphs[*ancestor.paragraph] += n.line.substr(1, n.line.size() - 2);
        } else if (n.line == "<p>" && !outside_document) {
            open.push_back({n.depth, paragraphs.size(), false});
            paragraphs.emplace_back();
        } else {
            open.push_back({n.depth, std::nullopt, outside_document || n.line == "content"});
        }
    }
    return testing_support::paragraph_text_from(paragraphs);
}

enum class reason {
    // The program's own choice.
    meta_past_first_kilobyte,
    // lexbor's.
    nobr_past_a_marker,
};

std::string_view describe(reason why)
{
    switch (why) {
        case reason::meta_past_first_kilobyte:
            return "a <meta> past the first 1024 bytes, which browsers obey by reading the page "
                   "again; the program decides from the first 1024 bytes";
        case reason::nobr_past_a_marker:
            return "lexbor 3.0.0 skips the \"any other end tag\" steps that a <nobr> start tag "
                   "takes when the open <nobr> lies before a marker of the active formatting "
                   "elements (here a marquee that </table> closed), so the new nobr nests in the "
                   "old one instead of following it: the same text in the same order";
    }
    return "?";
}

struct known_exception
{
    std::string_view file;
    int number;
    reason why;
};

const std::vector<known_exception> no_exceptions;

const std::vector<known_exception> encoding_exceptions = {
    {"encoding/tests1.dat", 48, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 49, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 50, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 51, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 52, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 53, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 54, reason::meta_past_first_kilobyte},
};

// Where lexbor 3.0.0's tree, corrected as the program corrects it, is not the suite's.
const std::vector<known_exception> tree_exceptions = {
    {"tree-construction/adoption02.dat", 3, reason::nobr_past_a_marker},
};

// Scripting is off, as the program reads pages.
bool runs_as_document(const dat_case& c)
{
    return c.has("document") && !c.has("document-fragment") && !c.has("script-on");
}

std::string shown(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c < 0x20 || c == 0x7F)
            out += "\\x" + std::string{"0123456789ABCDEF"[c >> 4], "0123456789ABCDEF"[c & 15]};
        else
            out += static_cast<char>(c);
    }
    return out;
}

// Counts a suite's cases as agreeing or excepted; any other disagreement fails, and so does an
// exception whose case agrees.
struct agreement
{
    explicit agreement(const std::vector<known_exception>& exceptions, bool shows_lines = false)
        : exceptions(exceptions), shows_lines(shows_lines)
    {
    }

    const std::vector<known_exception>& exceptions;
    bool shows_lines;  // the expected and actual texts are printed as they are
    int run = 0;
    int agreeing = 0;
    std::map<reason, int> excepted;

    std::optional<reason> listed_reason(const dat_case& c) const
    {
        for (const auto& exception : exceptions)
            if (exception.file == c.file && exception.number == c.number)
                return exception.why;
        return std::nullopt;
    }

    void check(const dat_case& c, const std::string& data, const std::string& expected,
               const std::string& actual)
    {
        ++run;
        const std::optional<reason> listed = listed_reason(c);
        if (actual == expected) {
            ++agreeing;
            EXPECT_FALSE(listed) << c.file << " #" << c.number
                                 << " agrees now; drop it from the exceptions";
        } else if (listed) {
            ++excepted[*listed];
        } else {
            ADD_FAILURE() << c.file << " #" << c.number
                          << "\n  data:     " << shown(data.substr(0, 300))
                          << "\n  expected: " << (shows_lines ? "\n" + expected : shown(expected))
                          << "\n  actual:   " << (shows_lines ? "\n" + actual : shown(actual));
        }
    }

    void print(std::string_view suite, std::string_view what) const
    {
        std::cout << "html5lib " << suite << ": " << run << " " << what << ", " << agreeing
                  << " agree\n";
        for (const auto& [why, count] : excepted)
            std::cout << "  " << count << " excepted: " << describe(why) << '\n';
    }
};

TEST(html5lib_tree_construction, every_document_gives_the_paragraph_text_of_its_expected_tree)
{
    const std::vector<std::string> sections = {
        "data", "errors", "new-errors", "document-fragment", "script-off", "script-on", "document"};
    agreement tally{no_exceptions};
    int with_text = 0;
    for (const fs::path& file : dat_files_in(suite_dir / "tree-construction")) {
        for (const dat_case& c : read_dat_file(file, sections)) {
            if (!runs_as_document(c))
                continue;
            const std::string data = c.text("data");
            const std::string expected = paragraph_text_of_dump(c.sections.at("document"));
            with_text += !expected.empty();
            tally.check(c, data, expected, summaries::paragraph_text(data).utf8_string());
        }
    }
    tally.print("tree construction", "documents");
    std::cout << "  " << with_text << " documents have paragraph text to compare\n";
    EXPECT_GT(tally.run, 1000);  // the suite was found and read
}

// --- Tree construction, the whole tree --------------------------------------------------------

std::string text_of(const lxb_char_t* data, std::size_t length)
{
    return data == nullptr ? std::string()
                           : std::string(reinterpret_cast<const char*>(data), length);
}

// lexbor's getters give the characters and put their length in their last argument.
template <typename object, typename getter>
std::string string_of(getter get, object* from)
{
    std::size_t length = 0;
    const lxb_char_t* data = get(from, &length);
    return text_of(data, length);
}

std::string element_name(const lxb_dom_element_t& element)
{
    // An SVG element's qualified name keeps the case the tree builder gave it (foreignObject).
    if (element.node.ns == LXB_NS_SVG)
        return "svg " + string_of(lxb_dom_element_qualified_name, &element);
    const std::string local =
        string_of(lxb_dom_element_local_name, const_cast<lxb_dom_element_t*>(&element));
    return element.node.ns == LXB_NS_MATH ? "math " + local : local;
}

std::string attribute_line(lxb_dom_attr_t& attribute)
{
    std::string name;
    switch (attribute.node.ns) {
        case LXB_NS_XLINK:
            name = "xlink ";
            break;
        case LXB_NS_XML:
            name = "xml ";
            break;
        case LXB_NS_XMLNS:
            name = "xmlns ";
            break;
        default:
            break;
    }
    if (name.empty())
        name = string_of(lxb_dom_attr_qualified_name, &attribute);
    else
        name += string_of(lxb_dom_attr_local_name, &attribute);
    return name + "=\"" + string_of(lxb_dom_attr_value, &attribute) + "\"";
}

bool is_text(const lxb_dom_node_t& node)
{
    return node.type == LXB_DOM_NODE_TYPE_TEXT || node.type == LXB_DOM_NODE_TYPE_CDATA_SECTION;
}

std::string character_data(const lxb_dom_node_t& node)
{
    const auto& data = reinterpret_cast<const lxb_dom_character_data_t&>(node).data;
    return text_of(data.data, data.length);
}

void dump_children(const lxb_dom_node_t& parent, std::size_t depth,
                   std::vector<std::string>& lines);

// A node as the suite's dump shows it: "| ", two spaces per ancestor, then the node.
void dump_node(const lxb_dom_node_t& node, std::size_t depth, std::vector<std::string>& lines)
{
    const std::string indent = "| " + std::string(2 * depth, ' ');
    switch (node.type) {
        case LXB_DOM_NODE_TYPE_ELEMENT: {
            auto& element =
                const_cast<lxb_dom_element_t&>(reinterpret_cast<const lxb_dom_element_t&>(node));
            lines.push_back(indent + "<" + element_name(element) + ">");
            std::vector<std::string> attributes;
            for (lxb_dom_attr_t* attribute = lxb_dom_element_first_attribute(&element);
                 attribute != nullptr; attribute = lxb_dom_element_next_attribute(attribute))
                attributes.push_back(indent + "  " + attribute_line(*attribute));
            std::sort(attributes.begin(), attributes.end());
            lines.insert(lines.end(), attributes.begin(), attributes.end());
            dump_children(node, depth + 1, lines);
            // lexbor hangs a template's contents apart from its children, as the DOM does.
            if (node.ns == LXB_NS_HTML && node.local_name == LXB_TAG_TEMPLATE) {
                lines.push_back(indent + "  content");
                const auto& content =
                    *reinterpret_cast<const lxb_html_template_element_t&>(node).content;
                dump_children(content.node, depth + 2, lines);
            }
            break;
        }
        case LXB_DOM_NODE_TYPE_TEXT:
        case LXB_DOM_NODE_TYPE_CDATA_SECTION:
            lines.push_back(indent + "\"" + character_data(node) + "\"");
            break;
        case LXB_DOM_NODE_TYPE_COMMENT:
            lines.push_back(indent + "<!-- " + character_data(node) + " -->");
            break;
        case LXB_DOM_NODE_TYPE_DOCUMENT_TYPE: {
            auto& doctype = const_cast<lxb_dom_document_type_t&>(
                reinterpret_cast<const lxb_dom_document_type_t&>(node));
            std::string line =
                indent + "<!DOCTYPE " + string_of(lxb_dom_document_type_name, &doctype);
            const std::string public_id = string_of(lxb_dom_document_type_public_id, &doctype);
            const std::string system_id = string_of(lxb_dom_document_type_system_id, &doctype);
            if (!public_id.empty() || !system_id.empty())
                line += " \"" + public_id + "\" \"" + system_id + "\"";
            lines.push_back(line + ">");
            break;
        }
        default:
            lines.push_back(indent + "(node of type " + std::to_string(node.type) + ")");
    }
}

// Text next to text is one node in the suite's trees; lexbor may leave a CDATA section apart.
void dump_children(const lxb_dom_node_t& parent, std::size_t depth, std::vector<std::string>& lines)
{
    const lxb_dom_node_t* previous = nullptr;
    for (const lxb_dom_node_t* child = parent.first_child; child != nullptr; child = child->next) {
        if (previous != nullptr && is_text(*previous) && is_text(*child)) {
            lines.back().pop_back();
            lines.back() += character_data(*child) + "\"";
        } else {
            dump_node(*child, depth, lines);
        }
        previous = child;
    }
}

std::string tree_dump(const lxb_dom_node_t& root)
{
    std::vector<std::string> lines;
    dump_children(root, 0, lines);
    return joined_lines(lines);
}

// The tree exactly as the program's read builds it: bounded_parse, scripting off, with its
// corrections, under a budget no case comes near.
std::string program_tree(const std::string& data)
{
    if (!summaries::encodings::is_valid_utf8(data))
        throw std::runtime_error("the case's data is not UTF-8");
    summaries::read_limits limits;
    limits.cpu_time = std::chrono::minutes(10);
    const summaries::read_budget budget(limits);
    summaries::parse_arena memory;
    const summaries::bounded_parse parse(data, budget, memory);
    return tree_dump(*parse.document());
}

// lexbor's own parser with the program's corrections, for what the program never parses: pages
// with scripting on, and fragments.
class lexbor_parser
{
public:
    explicit lexbor_parser(bool scripting) : parser(lxb_html_parser_create())
    {
        if (lxb_html_parser_init(parser) != LXB_STATUS_OK)
            throw std::runtime_error("lexbor's parser did not start");
        lxb_html_parser_scripting_set(parser, scripting);
        corrections.install(*parser);
    }
    ~lexbor_parser() { lxb_html_parser_destroy(parser); }
    lexbor_parser(const lexbor_parser&) = delete;
    lexbor_parser& operator=(const lexbor_parser&) = delete;

    std::string document_tree(const std::string& data)
    {
        lxb_html_document_t* document = lxb_html_parse(parser, bytes(data), data.size());
        if (document == nullptr)
            return "(no document)";
        std::string dump = tree_dump(*lxb_dom_interface_node(document));
        lxb_html_document_destroy(document);
        return dump;
    }

    // The context is named as the suite names it: "td", "svg path", "math mi".
    std::string fragment_tree(const std::string& data, std::string context)
    {
        lxb_ns_id_t ns = LXB_NS_HTML;
        for (const auto& [prefix, id] : {std::pair{"svg ", LXB_NS_SVG}, {"math ", LXB_NS_MATH}})
            if (context.starts_with(prefix)) {
                context.erase(0, std::string_view(prefix).size());
                ns = id;
            }
        lxb_html_document_t* names = lxb_html_document_create();
        const lxb_tag_id_t tag =
            lxb_tag_id_by_name(names->dom_document.tags, bytes(context), context.size());
        lxb_html_document_destroy(names);
        if (tag == LXB_TAG__UNDEF)
            return "(no tag for the context " + context + ")";
        lxb_dom_node_t* root =
            lxb_html_parse_fragment_by_tag_id(parser, nullptr, tag, ns, bytes(data), data.size());
        if (root == nullptr)
            return "(no fragment)";
        std::string dump = tree_dump(*root);
        lxb_html_document_destroy(lxb_html_interface_document(root->owner_document));
        return dump;
    }

private:
    static const lxb_char_t* bytes(const std::string& data)
    {
        return reinterpret_cast<const lxb_char_t*>(data.data());
    }

    lxb_html_parser_t* parser;
    summaries::lexbor_corrections corrections;
};

// Cases marked for scripting on run with it on; the others run once, with it off, as the program
// reads pages (the suite would run them in both modes).
TEST(html5lib_tree_construction, every_case_builds_the_tree_the_suite_expects)
{
    const std::vector<std::string> sections = {
        "data", "errors", "new-errors", "document-fragment", "script-off", "script-on", "document"};
    agreement documents{tree_exceptions, true};
    agreement scripted_documents{tree_exceptions, true};
    agreement fragments{tree_exceptions, true};
    for (const fs::path& file : dat_files_in(suite_dir / "tree-construction")) {
        for (const dat_case& c : read_dat_file(file, sections)) {
            if (!c.has("document"))
                continue;
            const std::string data = c.text("data");
            const std::string expected = c.text("document");
            const bool scripting = c.has("script-on");
            lexbor_parser parser(scripting);
            if (c.has("document-fragment"))
                fragments.check(c, data, expected,
                                parser.fragment_tree(data, c.text("document-fragment")));
            else if (scripting)
                scripted_documents.check(c, data, expected, parser.document_tree(data));
            else
                documents.check(c, data, expected, program_tree(data));
        }
    }
    documents.print("trees", "documents read as the program reads them (scripting off)");
    scripted_documents.print("trees", "documents with scripting on (lexbor's parser)");
    fragments.print("trees", "fragments (lexbor's fragment parser)");
    EXPECT_GT(documents.run, 1000);  // the suite was found and read
}

// --- Encoding sniffing ----------------------------------------------------------------------

// Decoded bytes with every malformed UTF-8 sequence as one U+FFFD, as the Encoding standard's
// UTF-8 decoder gives them: the program leaves that replacement of a UTF-8 page to the parser.
std::string well_formed(std::string_view bytes)
{
    std::string out;
    std::size_t i = 0;
    auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
    while (i < bytes.size()) {
        const unsigned char lead = byte(i);
        std::size_t length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            low = lead == 0xE0 ? 0xA0 : 0x80;
            high = lead == 0xED ? 0x9F : 0xBF;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            low = lead == 0xF0 ? 0x90 : 0x80;
            high = lead == 0xF4 ? 0x8F : 0xBF;
        }
        std::size_t seen = 1;
        while (length > 0 && seen < length && i + seen < bytes.size()) {
            const unsigned char next = byte(i + seen);
            if (next < (seen == 1 ? low : 0x80) || next > (seen == 1 ? high : 0xBF))
                break;
            ++seen;
        }
        if (length > 0 && seen == length)
            out.append(bytes.substr(i, length));
        else
            out += "\xEF\xBF\xBD";
        i += seen;
    }
    return out;
}

// The encoding a case expects shows in how a probe after the case's bytes decodes. The probe
// lies beyond the 1024 bytes that the <meta> prescan reads, after a filler of letters: a letter
// neither ends nor starts anything the prescan looks for, so the prescan sees what it would see
// at the end of the case's bytes alone. The probe is not UTF-8, so a page that declares nothing
// falls back to windows-1252 as the suite expects; the program's look at whether the bytes are
// valid UTF-8 (which the standard allows in place of a fixed default) stands aside.
constexpr std::string_view probe = "\xC3\xA9\xA4\xA2";

const std::map<std::string, std::string> probe_decoded = {
    {"windows-1252", "\u00C3\u00A9\u00A4\u00A2"},
    {"iso-8859-2", "\u0102\u0160\u00A4\u02D8"},
    {"euc-jp", "\u8FBF\u3042"},
    {"utf-8", "\u00E9\uFFFD\uFFFD"},
};

std::string encoding_seen(const std::string& data)
{
    const std::size_t filler = data.size() < 1024 ? 1024 - data.size() : 1;
    const std::string body = data + std::string(filler, 'x') + std::string(probe);
    const std::string decoded = well_formed(summaries::body_as_utf8(body, ""));
    for (const auto& [encoding, tail] : probe_decoded)
        if (decoded.ends_with(std::string(filler, 'x') + tail))
            return encoding;
    return "unrecognised: ..." +
           shown(decoded.substr(decoded.size() - std::min<std::size_t>(decoded.size(), 40)));
}

TEST(html5lib_encoding, every_page_without_a_content_type_gets_the_encoding_the_suite_expects)
{
    agreement tally{encoding_exceptions};
    for (const fs::path& file : dat_files_in(suite_dir / "encoding")) {
        for (const dat_case& c : read_dat_file(file, {"data", "encoding"})) {
            const std::string expected = ascii_lower_case(c.text("encoding"));
            ASSERT_TRUE(probe_decoded.count(expected)) << "no probe decoding for " << expected;
            tally.check(c, c.text("data"), expected, encoding_seen(c.text("data")));
        }
    }
    tally.print("encoding", "pages");
    EXPECT_GT(tally.run, 50);  // the suite was found and read
}

}  // namespace
