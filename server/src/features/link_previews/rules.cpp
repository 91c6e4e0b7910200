/*
 * Decides which link of a message gets a card, whether an address may be contacted, and what a
 * fetched page says about itself. The functions keep no state between calls and report unusable
 * input as nothing or false. parse_http_url is the common gate: first_link and resolve_link return
 * an address only when it accepts it, and parse_preview sends pictures through resolve_link. Page
 * texts pass decode_text first and cap last, so the limits count decoded characters and not the
 * length of their entities.
 */
#include "features/link_previews/rules.h"

#include <cctype>
#include <regex>
#include <string_view>

#include "common/text.h"

namespace zc::preview_rules {
namespace {

constexpr std::size_t title_max = 200;
constexpr std::size_t description_max = 300;
constexpr std::size_t site_max = 80;
constexpr std::size_t url_max = 2048;
constexpr std::size_t head_max = 256 * 1024;
constexpr std::size_t tag_max = 4096;

// Cuts a text to at most `max` code points, on a character boundary.
std::string cap(const std::string& s, std::size_t max) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls
        // before a lead byte. Capping the four bytes of añb at 2 counts a and ñ and cuts at index
        // 3, which keeps ñ whole.
        if ((c & 0xC0) != 0x80 && count++ == max) return s.substr(0, i);
    }
    return s;
}

void append_utf8(std::string& out, unsigned long cp) {
    // Zero, surrogates and values past 0x10FFFF add nothing, yet the caller still drops the entity
    // from the text.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// Entities of the texts pages put in their tags; the blanks folded to one.
std::string decode_text(std::string_view s) {
    static const std::pair<std::string_view, std::string_view> named[] = {
        {"amp", "&"}, {"lt", "<"}, {"gt", ">"}, {"quot", "\""}, {"apos", "'"}, {"nbsp", " "}};
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '&') {
            const auto end = s.find(';', i);
            // A semicolon farther off is not taken as the end of an entity, and the & stays as it
            // is. The limit also leaves at most eight digits after &#, which keeps std::stoul from
            // overflowing.
            if (end != std::string_view::npos && end - i <= 10) {
                const auto name = s.substr(i + 1, end - i - 1);
                bool done = false;
                if (!name.empty() && name[0] == '#') {
                    const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
                    const std::string digits(name.substr(hex ? 2 : 1));
                    if (!digits.empty() &&
                        digits.find_first_not_of(hex ? "0123456789abcdefABCDEF" : "0123456789") ==
                            std::string::npos) {
                        append_utf8(out, std::stoul(digits, nullptr, hex ? 16 : 10));
                        done = true;
                    }
                } else {
                    for (const auto& [k, v] : named)
                        if (name == k) {
                            out += v;
                            done = true;
                        }
                }
                if (done) {
                    i = end;
                    continue;
                }
            }
        }
        const char c = s[i];
        const bool blank = c == ' ' || c == '\t' || c == '\n' || c == '\r';
        if (blank) {
            // Leading blanks are dropped and a run of them adds one space; trim below removes the
            // one left at the end.
            if (!out.empty() && out.back() != ' ') out += ' ';
        } else if (static_cast<unsigned char>(c) >= 0x20) {
            out += c;
        }
    }
    return trim(out);
}

// The value of one attribute of a tag's text, quoted or not.
std::optional<std::string> attribute(const std::string& tag, const std::string& name) {
    // The character before the name must be a blank or a slash, so asking for content does not
    // match data-content. name enters the pattern unescaped and must hold no regex signs.
    const std::regex re("[\\s/]" + name + "\\s*=\\s*(\"([^\"]*)\"|'([^']*)'|([^\\s>]+))",
                        std::regex::icase);
    std::smatch m;
    if (!std::regex_search(tag, m, re)) return std::nullopt;
    if (m[2].matched) return m[2].str();
    if (m[3].matched) return m[3].str();
    return m[4].str();
}

}  // namespace

std::optional<HttpUrl> parse_http_url(const std::string& text) {
    if (text.size() > url_max) return std::nullopt;
    // The pattern has no place for a user name before the host, so an address with an @ there is
    // refused.
    static const std::regex re(
        R"(^(https?)://([A-Za-z0-9.\-]+|\[[0-9A-Fa-f:.]+\])(?::([0-9]{1,5}))?([/?#][^\s]*)?$)",
        std::regex::icase);
    std::smatch m;
    if (!std::regex_match(text, m, re)) return std::nullopt;
    HttpUrl u;
    u.tls = lower(m[1].str()) == "https";
    u.host = lower(m[2].str());
    // The resolver takes an IPv6 address without brackets; resolve_link puts them back when it
    // builds a new address.
    if (u.host.front() == '[') u.host = u.host.substr(1, u.host.size() - 2);
    if (u.host.empty()) return std::nullopt;
    // Five digits at most, so std::stol cannot overflow; 0 and 65536 to 99999 fall to the range
    // check.
    const long port = m[3].matched ? std::stol(m[3].str()) : (u.tls ? 443 : 80);
    if (port < 1 || port > 65535) return std::nullopt;
    u.port = static_cast<std::uint16_t>(port);
    std::string target = m[4].matched ? m[4].str() : "/";
    // The fragment is not part of a request: ?x=1#top becomes ?x=1 and then /?x=1, while #top
    // alone becomes /. text keeps it, so two links that differ in the fragment have separate
    // cards.
    if (const auto hash = target.find('#'); hash != std::string::npos) target.erase(hash);
    if (target.empty() || target[0] == '?') target = "/" + target;
    u.target = target;
    u.text = text;
    return u;
}

std::optional<std::string> resolve_link(const HttpUrl& base, const std::string& raw) {
    const std::string href = trim(raw);
    if (href.empty()) return std::nullopt;
    const std::string origin =
        std::string(base.tls ? "https" : "http") + "://" +
        (base.host.find(':') != std::string::npos ? "[" + base.host + "]" : base.host) +
        ((base.tls && base.port == 443) || (!base.tls && base.port == 80)
             ? ""
             : ":" + std::to_string(base.port));
    std::string out;
    const std::string low = lower(href.substr(0, 8));
    if (low.rfind("http://", 0) == 0 || low.rfind("https://", 0) == 0) {
        out = href;
    } else if (href.rfind("//", 0) == 0) {
        out = std::string(base.tls ? "https:" : "http:") + href;
    } else if (href[0] == '/') {
        // A colon before the first /, ? or # marks a scheme, so mailto:x is refused while
        // img/a:b.png goes on as a relative path.
        out = origin + href;
    } else if (href.find(':') != std::string::npos && href.find(':') < href.find_first_of("/?#")) {
        return std::nullopt;  // another scheme (javascript:, data:, ...)
    } else {
        // With target /dir/page?x=1 and href pic.png this leaves /dir/ and gives /dir/pic.png. The
        // query is cut first so that a slash inside it is not taken for the end of the path.
        std::string dir = base.target.substr(0, base.target.find('?'));
        dir = dir.substr(0, dir.rfind('/') + 1);
        out = origin + dir + href;
    }
    // The parsed value is not needed, just the proof that the joined text is a usable address; a
    // blank inside href, for one, yields nothing.
    if (!parse_http_url(out)) return std::nullopt;
    return out;
}

std::optional<std::string> first_link(const std::string& raw) {
    static const std::regex image(R"(!\[[^\]\n]*\]\([^)\s]*\))");
    static const std::regex md(R"(\[[^\]\n]*\]\((https?://[^\s)]+)\))", std::regex::icase);
    static const std::regex bare(R"((^|[\s(])(https?://[^\s<\[\]]+))", std::regex::icase);
    static const std::regex picture(R"(\.(jpe?g|png|gif|webp)(\?.*)?$)", std::regex::icase);
    // Pictures written as markdown show as pictures: they are blanked out first.
    const std::string content = std::regex_replace(raw, image, " ");
    std::smatch m;
    std::optional<std::string> found;
    std::size_t at = std::string::npos;
    if (std::regex_search(content, m, md)) {
        found = m[1].str();
        at = static_cast<std::size_t>(m.position(0));
    }
    // Whichever starts first wins, and with no markdown link at is npos, so a bare one does. The
    // address inside a markdown link also matches bare, but it starts after the opening bracket,
    // so the markdown reading is kept.
    if (std::regex_search(content, m, bare) && static_cast<std::size_t>(m.position(2)) < at) {
        std::string url = m[2].str();
        // For a link ending in /b). the full stop goes first and then the parenthesis, leaving /b.
        while (!url.empty() && std::string(".,;:!?)]").find(url.back()) != std::string::npos)
            url.pop_back();
        found = url;
    }
    // One link is judged: when the first is a picture or cannot be parsed, later links are not
    // tried.
    if (!found || std::regex_search(*found, picture) || !parse_http_url(*found))
        return std::nullopt;
    return found;
}

bool public_address(const boost::asio::ip::address& a) {
    if (a.is_v6()) {
        const auto v6 = a.to_v6();
        // A mapped address stands for an IPv4 host, so the IPv4 ranges below decide.
        if (v6.is_v4_mapped())
            return public_address(boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6));
        const auto b = v6.to_bytes();
        if (v6.is_loopback() || v6.is_unspecified() || v6.is_link_local() || v6.is_site_local() ||
            v6.is_multicast())
            return false;
        if ((b[0] & 0xFE) == 0xFC) return false;  // unique local
        if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x0D && b[3] == 0xB8)
            return false;                                // documentation
        if (b[0] == 0x00 || b[0] == 0x01) return false;  // IPv4-compatible, discard and the like
        if (b[0] == 0x20 && b[1] == 0x02) return false;  // 6to4 hides an IPv4 address
        if (b[0] == 0x20 && b[1] == 0x01 && b[2] == 0x00 && b[3] == 0x00) return false;  // Teredo
        return true;
    }
    const auto v = a.to_v4().to_uint();
    auto in = [v](std::uint32_t net, int bits) {
        // Shifting 32 bits by 32 is undefined, hence the case for 0. For 0xAC100000 with 12 bits
        // the mask is 0xFFF00000: 0xAC1F0001 is inside and 0xAC200001 is outside.
        const std::uint32_t mask = bits == 0 ? 0 : ~std::uint32_t{0} << (32 - bits);
        return (v & mask) == (net & mask);
    };
    const std::pair<std::uint32_t, int> blocked[] = {
        {0x00000000, 8},  {0x0A000000, 8},  {0x64400000, 10}, {0x7F000000, 8},  {0xA9FE0000, 16},
        {0xAC100000, 12}, {0xC0000000, 24}, {0xC0000200, 24}, {0xC0A80000, 16}, {0xC6120000, 15},
        {0xC6336400, 24}, {0xCB007100, 24}, {0xE0000000, 4},  {0xF0000000, 4}};
    for (const auto& [net, bits] : blocked)
        if (in(net, bits)) return false;
    return true;
}

Preview parse_preview(const std::string& html, const HttpUrl& page) {
    Preview p;
    std::string og_title, og_desc, og_image, og_site, tw_title, tw_desc, tw_image, desc;
    // Tags are found by hand: the regex engine recurses per character, so it only ever sees
    // one short tag. Pages put their cards in the head, which is all that is read.
    std::string low = lower(html.substr(0, head_max));
    // Offsets found in low are used to cut html, so low may lose bytes at its end but nowhere
    // else. The values come from html because their letter case matters.
    if (const auto end = low.find("</head"); end != std::string::npos) low.resize(end);
    for (std::size_t at = low.find("<meta"); at != std::string::npos;
         at = low.find("<meta", at + 5)) {
        const auto close = low.find('>', at);
        if (close == std::string::npos) break;
        // The search resumes five bytes past the start of this tag, so an oversized tag is passed
        // over and the tags after it still count.
        if (close - at > tag_max) continue;
        const std::string tag = html.substr(at, close - at + 1);
        const auto key =
            attribute(tag, "property") ? attribute(tag, "property") : attribute(tag, "name");
        const auto value = attribute(tag, "content");
        if (!key || !value) continue;
        const std::string k = lower(*key);
        std::string* slot = k == "og:title"              ? &og_title
                            : k == "og:description"      ? &og_desc
                            : k == "og:image"            ? &og_image
                            : k == "og:image:url"        ? &og_image
                            : k == "og:site_name"        ? &og_site
                            : k == "twitter:title"       ? &tw_title
                            : k == "twitter:description" ? &tw_desc
                            : k == "twitter:image"       ? &tw_image
                            : k == "description"         ? &desc
                                                         : nullptr;
        // The first tag with a text wins; later duplicates are ignored, and an empty one does not
        // block the next.
        if (slot && slot->empty()) *slot = decode_text(*value);
    }
    std::string title = !og_title.empty() ? og_title : tw_title;
    if (title.empty()) {
        // A missing part hands npos on to the next search and the title stays empty. With the
        // closing > at 6 and the end tag at 9, 9 - 6 - 1 = 2 characters are taken.
        const auto open = low.find("<title");
        const auto start = open == std::string::npos ? open : low.find('>', open);
        const auto stop = start == std::string::npos ? start : low.find("</title", start);
        if (stop != std::string::npos)
            title = decode_text(html.substr(start + 1, stop - start - 1));
    }
    p.title = cap(title, title_max);
    p.description = cap(!og_desc.empty()   ? og_desc
                        : !tw_desc.empty() ? tw_desc
                                           : desc,
                        description_max);
    p.site_name = cap(og_site, site_max);
    const std::string image = !og_image.empty() ? og_image : tw_image;
    // A picture that cannot be resolved leaves image empty and the rest of the card intact.
    if (!image.empty())
        if (auto abs = resolve_link(page, image)) p.image = *abs;
    return p;
}

bool html_type(const std::string& content_type) {
    // Without a semicolon find gives npos and the whole text is compared.
    const std::string t = lower(trim(content_type.substr(0, content_type.find(';'))));
    return t == "text/html" || t == "application/xhtml+xml";
}

}  // namespace zc::preview_rules
