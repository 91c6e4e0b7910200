/*
 * Checks the rules that decide which links get a preview and what the preview says. They cover the
 * steps in turn: finding a link in a message, parsing its URL, judging the address, resolving
 * redirects and pictures against the page, and reading the HTML head. All of it works on strings
 * and addresses given here, without any network access.
 */
#include <gtest/gtest.h>

#include "features/link_previews/rules.h"

namespace pr = zc::preview_rules;
using boost::asio::ip::make_address;

TEST(PublicAddress, OnlyAddressesEveryoneCanReach) {
    const std::pair<const char*, bool> cases[] = {
        {"93.184.216.34", true},
        {"8.8.8.8", true},
        {"2606:4700::1111", true},
        {"127.0.0.1", false},
        {"127.9.9.9", false},
        {"10.1.2.3", false},
        {"172.16.0.1", false},
        {"172.31.255.255", false},
        {"172.32.0.1", true},
        {"192.168.1.1", false},
        {"169.254.169.254", false},
        {"100.64.0.1", false},
        {"0.0.0.0", false},
        {"224.0.0.1", false},
        {"255.255.255.255", false},
        {"198.18.0.1", false},
        {"192.0.2.5", false},
        {"::1", false},
        {"::", false},
        {"fe80::1", false},
        {"fd00::1", false},
        {"::ffff:127.0.0.1", false},
        {"::ffff:8.8.8.8", true},
        {"2001:db8::1", false},
        {"2002:7f00:1::1", false},
        {"ff02::1", false},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(pr::public_address(make_address(text)), want) << text;
}

TEST(HttpUrl, OnlyHttpAndHttpsWithAHost) {
    EXPECT_FALSE(pr::parse_http_url("ftp://example.com/x"));
    EXPECT_FALSE(pr::parse_http_url("javascript:alert(1)"));
    // A URL with a user name and password is refused as a whole, not stripped of them. The next
    // one fails because a port ends at 65535.
    EXPECT_FALSE(pr::parse_http_url("http://user:pw@example.com/"));
    EXPECT_FALSE(pr::parse_http_url("http://example.com:99999/"));
    // Scheme and host are matched without regard to case and the host comes back in lower case.
    // The target keeps the query but loses the fragment.
    const auto u = pr::parse_http_url("HTTPS://Example.COM:8443/a/b?q=1#frag");
    ASSERT_TRUE(u);
    EXPECT_TRUE(u->tls);
    EXPECT_EQ(u->host, "example.com");
    EXPECT_EQ(u->port, 8443);
    EXPECT_EQ(u->target, "/a/b?q=1");
    // The brackets are not part of the host, and port 80 comes from the scheme. Parsing accepts a
    // loopback address, since judging addresses is left to public_address().
    const auto v6 = pr::parse_http_url("http://[::1]/");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 80);
}

TEST(ResolveLink, RedirectsAndPicturesAgainstThePage) {
    // A relative name replaces the last part of the path, so b.png lands in /news/ and the query
    // of the page is dropped. A link starting with two slashes takes only the scheme from the
    // page.
    const auto base = *pr::parse_http_url("https://site.test/news/today.html?x=1");
    const std::pair<const char*, const char*> cases[] = {
        {"/img/a.png", "https://site.test/img/a.png"},
        {"b.png", "https://site.test/news/b.png"},
        {"//cdn.test/c.png", "https://cdn.test/c.png"},
        {"http://other.test/", "http://other.test/"},
        {"javascript:alert(1)", ""},
        {"data:image/png;base64,AAAA", ""},
        {"", ""},
    };
    // An empty expected text stands for no result.
    for (const auto& [href, want] : cases)
        EXPECT_EQ(pr::resolve_link(base, href).value_or(""), want) << href;
}

TEST(FirstLink, TheFirstLinkThatShowsAsALink) {
    // Punctuation after a link is not part of it, and a Markdown link counts by its target.
    // Pictures, links glued to the text before them and other schemes give nothing.
    const std::pair<const char*, const char*> cases[] = {
        {"see https://a.test/page.", "https://a.test/page"},
        {"(https://a.test/x) and https://b.test", "https://a.test/x"},
        {"[docs](https://d.test/guide) then https://e.test", "https://d.test/guide"},
        {"a picture https://a.test/cat.png", ""},
        {"![alt](https://a.test/page)", ""},
        {"mail:https://glued.test", ""},
        {"no links here", ""},
        {"ftp://a.test/file", ""},
    };
    for (const auto& [content, want] : cases)
        EXPECT_EQ(pr::first_link(content).value_or(""), want) << content;
}

TEST(ParsePreview, CardTagsFirstThenTitleAndDescription) {
    // The page address is the base for relative pictures, so /i/card.jpg becomes a full URL on
    // site.test.
    const auto page = *pr::parse_http_url("http://site.test/post/1");
    // The tags mix upper case, single quotes and no quotes at all, and each form must be read. The
    // og tags win over the title and the plain description, entities are decoded, and the line
    // break becomes a space.
    const auto og = pr::parse_preview(
        "<html><head><title>Plain</title>"
        "<meta property=\"og:title\" content=\"Big &amp; Bold &#8212; News\">"
        "<META name='description' content='fallback'>"
        "<meta property=og:description content=\"Line\none\">"
        "<meta property=\"og:image\" content=\"/i/card.jpg\">"
        "<meta property=\"og:site_name\" content=\"Site\"></head><body>x</body></html>",
        page);
    EXPECT_EQ(og.title, "Big & Bold \u2014 News");
    EXPECT_EQ(og.description, "Line one");
    EXPECT_EQ(og.image, "http://site.test/i/card.jpg");
    EXPECT_EQ(og.site_name, "Site");

    // Without card tags the title, trimmed, and the plain description are used. A picture with a
    // script URL is dropped while the rest of the preview stays.
    const auto plain = pr::parse_preview(
        "<head><title>\n  Just a title </title><meta name=\"description\" content=\"d\">"
        "<meta property=\"og:image\" content=\"javascript:alert(1)\"></head>",
        page);
    EXPECT_EQ(plain.title, "Just a title");
    EXPECT_EQ(plain.description, "d");
    EXPECT_EQ(plain.image, "");

    // Only the head is read, and titles are capped.
    const auto body = pr::parse_preview(
        "<head></head><body><meta property=\"og:title\" content=\"late\"></body>", page);
    EXPECT_EQ(body.title, "");
    const auto longer = pr::parse_preview("<title>" + std::string(500, 'x') + "</title>", page);
    EXPECT_EQ(longer.title.size(), 200u);
}

TEST(HtmlType, HtmlPagesOnly) {
    EXPECT_TRUE(pr::html_type("text/html; charset=utf-8"));
    EXPECT_TRUE(pr::html_type("application/xhtml+xml"));
    EXPECT_FALSE(pr::html_type("image/png"));
    EXPECT_FALSE(pr::html_type(""));
}
