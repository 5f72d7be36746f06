// The addresses in a page's answer, read as URLs compare them.
#include "page_urls.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

// Each tail is appended to the base, and the last segment of the resulting path must spell the
// page number as text, so "03" is not 3. Escapes are decoded once: "%31%32" gives "12", while
// "%2533" gives "%33" and stops there. Dot segments are resolved first, so "3/4/.." ends in 3, but
// "3//" ends in an empty segment and names nothing.
TEST(page_segments, are_compared_as_urls_compare_them)
{
    const std::string base = "https://127.0.0.1:4433/Alfa-resumo-dos-proximos-episodios/";
    const struct
    {
        const char* tail;
        std::int64_t page;
        bool names_it;
    } rows[] = {
        {"3", 3, true},    {"3/", 3, true},      {"%33/", 3, true},        {"%31%32", 12, true},
        {"3/./", 3, true}, {"x/../3/", 3, true}, {"%2533/", 3, false},     {"03/", 3, false},
        {"3//", 3, false}, {"3?p=2", 3, true},   {"%EF%BC%93/", 3, false}, {"3/4/..", 3, true},
        {"", 3, false},    {"4/", 3, false},     {"%3", 3, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(summaries::names_page(base + row.tail, row.page), row.names_it) << row.tail;

    // %7e and %41 become the plain characters ~ and A. An escaped slash stays escaped, since
    // decoding it would split a segment, and only its hex digits go to upper case. The malformed
    // %zz and the cut-off %4 pass through unchanged.
    EXPECT_EQ(summaries::normalized_path("/a/%7e%2f%2F%41b%zz%4"), "/a/~%2F%2FAb%zz%4");
}

// Where the redirects of page 3's address as built may teach the session to ask for the others.
TEST(page_base, is_read_only_from_an_address_of_the_same_site_that_ends_in_the_page_number)
{
    const std::string built = "https://a.test:8443/Mare-Alta-resumo/3";
    const struct
    {
        const char* final_url;
        const char* page_2;  // nullptr: nothing is learned
        // Page 1 is the base without a number, and it keeps or lacks the final slash just as
        // final_url does.
        const char* page_1;
    } cases[] = {
        {"https://a.test:8443/mare-alta-resumo/3/", "https://a.test:8443/mare-alta-resumo/2/",
         "https://a.test:8443/mare-alta-resumo/"},
        {"https://a.test:8443/Mare-Alta-resumo/3/", "https://a.test:8443/Mare-Alta-resumo/2/",
         "https://a.test:8443/Mare-Alta-resumo/"},
        {"https://A.TEST:8443/x/y/3", "https://A.TEST:8443/x/y/2", "https://A.TEST:8443/x/y"},
        {"https://a.test:8443/mare-alta-resumo/%33/", "https://a.test:8443/mare-alta-resumo/2/",
         "https://a.test:8443/mare-alta-resumo/"},
        // The base as the site spells it, byte for byte: %2F and %2f name different resources.
        {"https://a.test:8443/Mar%C3%A9%2FAlta-resumo/3/",
         "https://a.test:8443/Mar%C3%A9%2FAlta-resumo/2/",
         "https://a.test:8443/Mar%C3%A9%2FAlta-resumo/"},
        {"https://a.test:8443/mar%c3%a9%2falta-resumo/%33",
         "https://a.test:8443/mar%c3%a9%2falta-resumo/2",
         "https://a.test:8443/mar%c3%a9%2falta-resumo"},
        {"https://a.test:8443/mare-alta-resumo/4/", nullptr, nullptr},
        {"https://a.test:8443/mare-alta-resumo/", nullptr, nullptr},
        {"https://a.test:8443/mare-alta-resumo/%253/", nullptr, nullptr},
        {"https://a.test:8443/3/", nullptr, nullptr},
        {"https://a.test:8443//3", nullptr, nullptr},
        {"https://a.test/mare-alta-resumo/3/", nullptr, nullptr},
        {"https://b.test:8443/mare-alta-resumo/3/", nullptr, nullptr},
        {"http://a.test:8443/mare-alta-resumo/3/", nullptr, nullptr},
        {"https://a.test:8443/mare-alta-resumo/3/?p=3", nullptr, nullptr},
        {"https://a.test:8443/mare-alta-resumo/3/#top", nullptr, nullptr},
        {"https://u:p@a.test:8443/mare-alta-resumo/3/", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<summaries::page_base> base =
            summaries::page_base_of(built, c.final_url, 3);
        if (!c.page_2) {
            // The message is evaluated only when the expectation fails, that is when base holds a
            // value, so the dereference never meets an empty optional.
            EXPECT_FALSE(base) << c.final_url << " gave " << base->address_of(2);
            continue;
        }
        // An empty optional ends the whole test here, because the next lines dereference it; later
        // rows then do not run.
        ASSERT_TRUE(base) << c.final_url;
        EXPECT_EQ(base->address_of(2), c.page_2) << c.final_url;
        EXPECT_EQ(base->address_of(1), c.page_1) << c.final_url;
    }
}

}  // namespace
