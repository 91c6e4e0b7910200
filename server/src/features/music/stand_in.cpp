// The stand-in provider: no video service is reachable from this server, so songs come from a
// catalogue table filled from the fixture below at start. The players' page plays these in its
// simulated mode (time ticks and states on timers, no sound).

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

#include "common/text.h"
#include "core/context.h"
#include "features/music/provider.h"
#include "features/music/rules.h"

namespace zc::music {
namespace {

// One catalogue row as compiled in. The fields stand in the same order as the columns of the
// INSERT in StandIn's constructor, which binds them one by one, so a new field needs a place in
// the struct, the table, the INSERT and each fixture row.
struct FixtureRow {
    const char* video_id;
    const char* title;
    const char* channel;
    int seconds;
    bool embeddable;
    bool karaoke;
    const char* tags;
    const char* alternatives;  // video ids separated by spaces
};

// Our own small catalogue: made-up songs, each with a stable 11-character id.
constexpr FixtureRow fixture[] = {
    {"zcSunRise01", "Sunrise Over Manila", "The Jeepney Club", 214, true, false, "top hits pop opm",
     ""},
    {"zcNeonRain2", "Neon Rain", "Luma Vale", 187, true, false, "top hits electronic dance", ""},
    {"zcHarbour03", "Harbour Lights", "Marco & The Tides", 243, true, false, "top hits rock indie",
     ""},
    {"zcSlowDrive", "Slow Drive Home", "Ysa Rivera", 201, true, false, "top hits r&b soul", ""},
    {"zcPaperMoon", "Paper Moon Parade", "Kite Theory", 176, true, false, "top hits pop indie", ""},
    {"zcCityBeat6", "City Beat (Official Video)", "DJ Carabao", 232, false, false,
     "top hits dance electronic", "zcCityBeat7 zcCityBeat8"},
    {"zcCityBeat7", "City Beat (Lyric Video)", "DJ Carabao", 232, true, false, "dance electronic",
     ""},
    {"zcCityBeat8", "City Beat (Audio)", "DJ Carabao Topic", 230, true, false, "dance electronic",
     ""},
    {"zcMountain9", "Mountain Song", "Bayani Folk", 265, true, false, "top hits folk country", ""},
    {"zcBlueJazz0", "Blue Hour Jazz", "Quiet Quarter", 298, true, false, "jazz blues", ""},
    {"zcKpopStar1", "Starlight Signal", "NOVA9", 198, true, false, "top hits kpop pop", ""},
    {"zcReggae012", "Island Time", "Rootsy Collective", 222, true, false, "reggae", ""},
    {"zcMetalFury", "Iron Typhoon", "Storm Anvil", 254, true, false, "metal rock", ""},
    {"zcClassic14", "Nocturne in Rain", "Chamber of Lights", 305, true, false, "classical", ""},
    {"zcLatin0015", "Fuego Lento", "Los Palmeras", 209, true, false, "latin dance", ""},
    {"zcHipHop016", "Block Party Anthem", "MC Tala", 191, true, false, "hip hop top hits", ""},
    {"zcGone00017", "Removed Upload", "Unknown Channel", 200, false, false, "pop", ""},
    {"zcShortOne1", "Doorbell Jingle", "ZorvChat Sounds", 3, true, false, "jingle short", ""},
    {"zcShortTwo2", "Chime Jingle", "ZorvChat Sounds", 4, true, false, "jingle short", ""},
    {"zcKarOke001", "Sunrise Over Manila (Karaoke Version)", "Sing King PH", 214, true, true,
     "popular karaoke songs opm", ""},
    {"zcKarOke002", "Neon Rain (Karaoke)", "KaraokeHub", 187, true, true,
     "popular karaoke songs pop", ""},
    {"zcKarOke003", "Harbour Lights (Karaoke Instrumental)", "Sing King PH", 243, false, true,
     "popular karaoke songs rock", ""},
    {"zcKarOke004", "Slow Drive Home (Karaoke Version)", "KaraokeHub", 201, true, true,
     "popular karaoke songs r&b", ""},
    {"zcKarOke005", "Mountain Song (Karaoke)", "Videoke Classics", 265, true, true,
     "popular karaoke songs folk", ""},
    {"zcKarOke006", "Starlight Signal (Karaoke Ver.)", "KaraokeHub", 198, true, true,
     "popular karaoke songs kpop", ""},
    {"zcKarOke007", "Island Time (Karaoke)", "Videoke Classics", 222, true, true,
     "popular karaoke songs reggae", ""},
    {"zcKarOke008", "Paper Moon Parade (Karaoke)", "Sing King PH", 176, true, true,
     "popular karaoke songs pop", ""},
};

// Splits text into lower-case search words of at least two bytes. "R&B, a Soul" gives "r&b" and
// "soul": '&' belongs to a word so that the r&b tag can be found, and the lone "a" is dropped.
std::vector<std::string> words_of(const std::string& text) {
    std::vector<std::string> out;
    std::string w;
    // The added space ends the last word, which would otherwise stay in `w` and be lost.
    for (char c : lower(text) + " ") {
        // Bytes from 0x80 up are parts of UTF-8 characters; keeping them leaves accented and
        // non-Latin words whole. The cast matters because isalnum is undefined for a negative
        // char.
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '&' ||
            static_cast<unsigned char>(c) >= 0x80) {
            w += c;
        } else {
            if (w.size() >= 2) out.push_back(w);
            w.clear();
        }
    }
    return out;
}

// Answers from rows_, a copy of the table read once at construction, so a row changed in the
// database later shows up only after the provider is built again.
class StandIn final : public MusicProvider {
public:
    explicit StandIn(ServerContext& ctx) {
        // The fixture fills the table; rows an operator added or changed are kept.
        for (const auto& r : fixture) {
            // OR IGNORE skips a fixture row whose video_id is already a primary key in the table.
            // The table must exist before this runs.
            ctx.db.exec(
                "INSERT OR IGNORE INTO music_catalogue(video_id, title, channel, duration_seconds,"
                " embeddable, karaoke, tags, alternatives) VALUES(?, ?, ?, ?, ?, ?, ?, ?)",
                r.video_id, r.title, r.channel, r.seconds, r.embeddable, r.karaoke, r.tags,
                r.alternatives);
        }
        // The order by rowid fixes the order of rows_, and with it the order of equally good hits
        // in search() and of the uploads in related().
        auto st = ctx.db.prepare(
            "SELECT video_id, title, channel, duration_seconds, embeddable, karaoke, tags,"
            " alternatives FROM music_catalogue ORDER BY rowid");
        while (st.step()) {
            Row row;
            row.track.video_id = st.get_text(0);
            row.track.title = st.get_text(1);
            row.track.channel = st.get_text(2);
            row.track.duration = st.get_double(3);
            row.track.embeddable = st.get_int(4) != 0;
            row.track.karaoke = st.get_int(5) != 0;
            // The spaces keep the last word of one part from running into the first of the next.
            // The text is lower-cased like the words of words_of(), since find() compares exactly.
            row.haystack = lower(row.track.title + " " + row.track.channel + " " + st.get_text(6));
            std::istringstream alts(st.get_text(7));
            // The stream splits on any whitespace; ids of the wrong form are dropped here, while
            // ids that are not in the catalogue are left for related() to drop.
            for (std::string id; alts >> id;)
                if (valid_video_id(id)) row.alternatives.push_back(id);
            rows_.push_back(std::move(row));
        }
    }

    std::string name() const override { return "stand-in"; }

    std::vector<CatalogueTrack> search(const std::string& query, bool karaoke, bool include_blocked,
                                       int offset, int limit,
                                       const std::set<std::string>& leave_out) override {
        const auto words = words_of(query);
        // The pointers lead into rows_, which does not change after construction, so they stay
        // valid through the sort.
        std::vector<std::pair<int, const Row*>> hits;
        for (const auto& row : rows_) {
            if (row.track.karaoke != karaoke || leave_out.count(row.track.video_id)) continue;
            // A blocked row is left out of a karaoke search alone, unless include_blocked asks for
            // it. A music search lists it with embeddable false, as it does for zcCityBeat6.
            if (!row.track.embeddable && !include_blocked && karaoke) continue;
            // One point for each query word found anywhere in the haystack, also inside a longer
            // word ("star" finds "Starlight Signal"). For "top hits rock", Harbour Lights gets 3
            // and Neon Rain 2. A query without usable words finds nothing.
            int score = 0;
            for (const auto& w : words)
                if (row.haystack.find(w) != std::string::npos) ++score;
            if (score > 0) hits.emplace_back(score, &row);
        }
        // Stable, so that equal scores keep the catalogue order and pages fetched with successive
        // offsets neither repeat nor miss a track.
        std::stable_sort(hits.begin(), hits.end(),
                         [](const auto& a, const auto& b) { return a.first > b.first; });
        std::vector<CatalogueTrack> out;
        // A negative offset counts as 0; an offset past the last hit, or a limit of 0, gives an
        // empty list.
        for (int i = std::max(0, offset);
             i < static_cast<int>(hits.size()) && static_cast<int>(out.size()) < limit; ++i)
            out.push_back(hits[i].second->track);
        return out;
    }

    std::optional<CatalogueTrack> lookup(const std::string& video_id) override {
        for (const auto& row : rows_)
            if (row.track.video_id == video_id) return row.track;
        return std::nullopt;
    }

    // The catalogue's own list for the excluded video first, then other uploads of the song;
    // the artist is not needed to tell songs apart in so small a catalogue.
    std::vector<std::string> alternatives(const std::string& title, const std::string&,
                                          const std::string& exclude) override {
        return related(title, exclude, true, 5);
    }

    std::vector<std::string> uploads_of(const std::string& video_id) override {
        const auto track = lookup(video_id);
        // An unknown id gives an empty title, so the answer is then the id alone. Blocked uploads
        // count here: zcCityBeat7 gives itself, zcCityBeat6 and zcCityBeat8.
        auto out = related(track ? track->title : "", video_id, false, rows_.size());
        out.insert(out.begin(), video_id);
        return out;
    }

private:
    struct Row {
        CatalogueTrack track;
        std::string haystack;
        std::vector<std::string> alternatives;
    };

    // Other videos of the song: the listed replacements of `exclude`, then the uploads whose
    // title starts with the same song name (before any bracket), up to `most`.
    std::vector<std::string> related(const std::string& title, const std::string& exclude,
                                     bool embeddable_only, std::size_t most) {
        std::vector<std::string> out;
        // Takes an id once, and only when the catalogue has it; blocked videos are refused when
        // embeddable_only is set.
        auto add = [&](const std::string& id) {
            if (id == exclude || std::find(out.begin(), out.end(), id) != out.end()) return;
            auto t = lookup(id);
            if (t && (t->embeddable || !embeddable_only)) out.push_back(id);
        };
        for (const auto& row : rows_)
            if (row.track.video_id == exclude)
                for (const auto& id : row.alternatives) add(id);
        // "City Beat (Official Video)" becomes "city beat". Without a bracket, bar or hyphen the
        // whole title is the song name; a title that starts with one leaves it empty, and an empty
        // prefix would match every row, hence the check below.
        std::string song = lower(trim(title.substr(0, title.find_first_of("([|-"))));
        if (!song.empty()) {
            for (const auto& row : rows_) {
                if (out.size() >= most) break;
                // A karaoke version starts with the same song name ("Neon Rain (Karaoke)") but is
                // no replacement for the song itself.
                if (row.track.karaoke) continue;
                // rfind from position 0 tests the start of the title alone. The listed
                // replacements met again here are dropped by add().
                if (lower(row.track.title).rfind(song, 0) == 0) add(row.track.video_id);
            }
        }
        return out;
    }

    std::vector<Row> rows_;
};

// "m:ss" or "h:mm:ss", as video sites show a length.
std::string duration_text(double seconds) {
    // Fractions of a second are cut off: 214.9 gives "3:34", 3 gives "0:03" and 3725 gives
    // "1:02:05".
    const long s = static_cast<long>(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

}  // namespace

// The length goes out as text, not as seconds, and the thumbnail is always empty.
json CatalogueTrack::result_json() const {
    return {{"videoId", video_id},
            {"title", title},
            {"channel", channel},
            {"thumbnail", ""},
            {"duration", duration_text(duration)},
            {"embeddable", embeddable}};
}

// Plain CREATE TABLE fails when the table exists, so this must run once per database. With the
// defaults, a row needs no more than an id and a title to be an embeddable music track.
const char* stand_in_table_sql() {
    return "CREATE TABLE music_catalogue("
           " video_id TEXT PRIMARY KEY,"
           " title TEXT NOT NULL,"
           " channel TEXT NOT NULL DEFAULT '',"
           " duration_seconds REAL NOT NULL DEFAULT 0,"
           " embeddable INTEGER NOT NULL DEFAULT 1,"
           " karaoke INTEGER NOT NULL DEFAULT 0,"
           " tags TEXT NOT NULL DEFAULT '',"
           " alternatives TEXT NOT NULL DEFAULT '')";
}

// The table of stand_in_table_sql() must be there already, as the constructor fills and reads it.
// StandIn uses ctx during construction and stores no reference to it.
std::unique_ptr<MusicProvider> make_stand_in_provider(ServerContext& ctx) {
    return std::make_unique<StandIn>(ctx);
}

}  // namespace zc::music
