// The public html5lib-tests suite, which browsers' HTML parsers check themselves against: every
// whole-document tree-construction case must give the paragraph text its expected tree holds, and
// every encoding-sniffing case must pick the encoding the suite expects. Cases that cannot agree
// are listed below, each with its reason; a listed case that starts agreeing fails too, so the
// list never outlives its reason.
#include "summary_pages_internals.h"
#include "support/expected_text.h"
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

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
};

std::string_view describe(reason why)
{
    switch (why) {
        case reason::meta_past_first_kilobyte:
            return "a <meta> past the first 1024 bytes, which browsers obey by reading the page "
                   "again; the program decides from the first 1024 bytes";
    }
    return "?";
}

struct known_exception
{
    std::string_view file;
    int number;
    reason why;
};

const std::vector<known_exception> known_exceptions = {
    {"encoding/tests1.dat", 48, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 49, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 50, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 51, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 52, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 53, reason::meta_past_first_kilobyte},
    {"encoding/tests1.dat", 54, reason::meta_past_first_kilobyte},
};

std::optional<reason> listed_reason(const dat_case& c)
{
    for (const auto& exception : known_exceptions)
        if (exception.file == c.file && exception.number == c.number)
            return exception.why;
    return std::nullopt;
}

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
    int run = 0;
    int agreeing = 0;
    std::map<reason, int> excepted;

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
                          << "\n  expected: " << shown(expected)
                          << "\n  actual:   " << shown(actual);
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
    agreement tally;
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

std::string lower_case(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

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
    agreement tally;
    for (const fs::path& file : dat_files_in(suite_dir / "encoding")) {
        for (const dat_case& c : read_dat_file(file, {"data", "encoding"})) {
            const std::string expected = lower_case(c.text("encoding"));
            ASSERT_TRUE(probe_decoded.count(expected)) << "no probe decoding for " << expected;
            tally.check(c, c.text("data"), expected, encoding_seen(c.text("data")));
        }
    }
    tally.print("encoding", "pages");
    EXPECT_GT(tally.run, 50);  // the suite was found and read
}

}  // namespace
