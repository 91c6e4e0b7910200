/*
 * Decides which links, tracks and names are acceptable, and keeps a room's queue and playback
 * clock, all in memory and without reading the time itself. Callers pass the current time in
 * milliseconds, and a position is worked out from the last stored one plus the time since, so
 * nothing has to tick. In a room, the current entry and the clock belong together and are replaced
 * as a pair when a song starts or playback ends. Playlist input is meant to be cleaned first and
 * appended after, because the later steps rely on the fields that cleaning guarantees.
 */
#include "features/music/rules.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "common/text.h"

namespace zc::music {
namespace {

// The cast matters because isalnum() is undefined for negative values, which bytes above 0x7F can
// be where char is signed.
bool id_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-'; }

// The host of an http(s) link, lower-cased, without "www." and without a port; "" otherwise.
struct Parts {
    std::string host;
    std::string rest;  // from the first "/" after the host ("/" when none)
};
// Scheme and host are taken from the lower-cased copy, but the rest from the original, because
// video ids are case-sensitive. Offsets are shared between the two, so this relies on lower()
// keeping every byte in its place.
std::optional<Parts> split_link(const std::string& url) {
    std::string l = lower(url);
    std::size_t start = 0;
    if (l.rfind("https://", 0) == 0)
        start = 8;
    else if (l.rfind("http://", 0) == 0)
        start = 7;
    else
        return std::nullopt;
    const auto slash = url.find_first_of("/?#", start);
    std::string host =
        l.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    // Must come before the cut at the colon: a user part such as `youtube.com:x` ahead of the `@`
    // would otherwise be shortened to a known host.
    if (host.find('@') != std::string::npos) return std::nullopt;
    if (auto colon = host.find(':'); colon != std::string::npos) host = host.substr(0, colon);
    if (host.rfind("www.", 0) == 0) host = host.substr(4);
    // The mobile host is treated as the plain one, so `m.youtube.com` compares equal to
    // `youtube.com`.
    if (host.rfind("m.", 0) == 0) host = host.substr(2);
    std::string rest = slash == std::string::npos ? "/" : url.substr(slash);
    // A query may follow the host directly; `?v=x` becomes `/?v=x`, so callers can count on a
    // leading slash.
    if (rest[0] != '/') rest = "/" + rest;
    return Parts{host, rest};
}

// The 11 id characters at `pos`, when exactly 11 follow (then the id ends).
std::string id_at(const std::string& s, std::size_t pos) {
    if (pos + 11 > s.size()) return {};
    std::string id = s.substr(pos, 11);
    if (!valid_video_id(id)) return {};
    // A twelfth id character means this is some longer word, so it is refused, not cut to 11. A
    // character such as `?`, `&` or `/` ends the id properly.
    if (pos + 11 < s.size() && id_char(s[pos + 11])) return {};
    return id;
}

// Returns the first value under that name as written, with no percent-decoding, or "" when there
// is none. In `/watch?list=a&v=b#t` the first pair is `list=a`; the next one ends at the `#` and
// gives `b`. Requiring the name at the start of a pair keeps `v` from matching `av=1`.
std::string query_value(const std::string& rest, const std::string& name) {
    const auto q = rest.find('?');
    if (q == std::string::npos) return {};
    std::size_t i = q + 1;
    while (i < rest.size()) {
        auto amp = rest.find('&', i);
        if (amp == std::string::npos) amp = rest.find('#', i);
        const std::string pair =
            rest.substr(i, amp == std::string::npos ? std::string::npos : amp - i);
        if (pair.rfind(name + "=", 0) == 0) return pair.substr(name.size() + 1);
        if (amp == std::string::npos || rest[amp] == '#') break;
        i = amp + 1;
    }
    return {};
}

std::string youtube_id(const Parts& p) {
    // Position 1 is just past the slash, as short links carry the id as their whole path.
    if (p.host == "youtu.be") return id_at(p.rest, 1);
    if (p.host != "youtube.com" && p.host != "music.youtube.com") return {};
    if (p.rest.rfind("/watch", 0) == 0) {
        const std::string v = query_value(p.rest, "v");
        return v.size() >= 11 ? id_at(v, 0) : std::string{};
    }
    for (const char* prefix : {"/shorts/", "/embed/", "/live/"}) {
        const std::string pre = prefix;
        if (p.rest.rfind(pre, 0) == 0) return id_at(p.rest, pre.size());
    }
    return {};
}

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

}  // namespace

std::string platform_name(Platform p) { return p == Platform::youtube ? "youtube" : "soundcloud"; }

bool valid_video_id(const std::string& id) {
    return id.size() == 11 && std::all_of(id.begin(), id.end(), id_char);
}

std::string youtube_music_url(const std::string& video_id) {
    return "https://music.youtube.com/watch?v=" + video_id;
}

// Gives either a link with an empty message or no link with a message for the user. Accepted
// YouTube links are rebuilt from the id, so different forms of a link to one video end up with the
// same url.
LinkCheck check_link(const std::string& raw) {
    const std::string url = trim(raw);
    if (url.empty()) return {std::nullopt, "A link is needed."};
    if (url.size() > max_link_bytes) return {std::nullopt, "That link is too long."};
    // Read as unsigned so that bytes of 0x80 and above do not turn negative and count as control
    // characters.
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return {std::nullopt, "That link is not valid."};
    auto parts = split_link(url);
    if (!parts) return {std::nullopt, "Only YouTube and SoundCloud links can be shared."};
    if (auto id = youtube_id(*parts); !id.empty())
        return {SharedLink{Platform::youtube, id, youtube_music_url(id)}, ""};
    if (parts->host == "soundcloud.com" && parts->rest.size() > 1) {
        // Only the path names the track; the query (tracking, secrets of private links) is cut.
        std::string path = parts->rest.substr(0, parts->rest.find_first_of("?#"));
        if (path.size() > 1)
            return {SharedLink{Platform::soundcloud, "", "https://soundcloud.com" + path}, ""};
    }
    // Reached only when nothing above accepted the link; these tests just pick a more helpful
    // message than the general one.
    if (parts->host == "open.spotify.com" || parts->host == "spotify.link")
        return {std::nullopt, "Spotify links cannot be played on this server."};
    if (parts->host == "youtube.com" || parts->host == "youtu.be" ||
        parts->host == "music.youtube.com")
        return {std::nullopt, "That YouTube link names no video."};
    return {std::nullopt, "Only YouTube and SoundCloud links can be shared."};
}

// While playing, adds the time since `updated_at`: position 30 stamped at 1000 ms gives 35 at 6000
// ms, or 33 if the song lasts 33 s. A time at or before the stamp adds nothing, and a duration of
// 0 means unknown, so no upper limit applies.
double Sync::position_at(std::int64_t now_ms) const {
    double pos = finite_or(position, 0);
    if (playing && now_ms > updated_at) pos += static_cast<double>(now_ms - updated_at) / 1000.0;
    if (duration > 0) pos = std::min(pos, duration);
    return std::max(0.0, pos);
}

// The stamp sent is `now_ms`, not the stored one, because the position is already worked out for
// now; with the old stamp a reader would add the elapsed time twice.
json Sync::to_json(std::int64_t now_ms) const {
    return {{"isPlaying", playing},
            {"positionSeconds", position_at(now_ms)},
            {"durationSeconds", duration},
            {"updatedAt", now_ms}};
}

json Entry::queue_json(bool hidden) const {
    // The url is blanked along with the title since it would give the song away; who added it
    // stays visible.
    hidden = hidden || hide_title;
    return {{"id", id},
            {"title", hidden ? "" : title},
            {"username", username},
            {"subColor", sub_color},
            {"url", hidden ? "" : link.url}};
}

// Replaces whatever was current and starts the clock at 0. An unknown duration is carried over as
// it is, for learn_duration() to fill in later.
void Room::start(Entry entry, std::int64_t now_ms) {
    sync_ = Sync{true, 0, entry.duration, now_ms};
    active_ = std::move(entry);
}

// True means the entry began at once because nothing was current; false means it waits in the
// queue.
bool Room::add(Entry entry, std::int64_t now_ms) {
    entry.id = next_id_++;
    if (!active_) {
        start(std::move(entry), now_ms);
        return true;
    }
    queue_.push_back(std::move(entry));
    return false;
}

// The current song is dropped, not put back, while the queue stays, so advance() later goes on
// with the same next entry.
void Room::play_now(Entry entry, std::int64_t now_ms) {
    entry.id = next_id_++;
    start(std::move(entry), now_ms);
}

void Room::control(bool playing, std::optional<double> position, std::optional<double> duration,
                   std::int64_t now_ms) {
    if (!active_) return;
    // Done first so that the limit on the position below already knows a newly learned duration.
    if (duration && std::isfinite(*duration) && *duration > 0) learn_duration(*duration);
    // Has to be read before the fields below change, as it depends on the old state. Pausing 2 s
    // after a stamp at position 10 stores 12; without this the pause would jump back to 10.
    double pos = sync_.position_at(now_ms);
    if (position && std::isfinite(*position) && *position >= 0) pos = *position;
    if (sync_.duration > 0) pos = std::min(pos, sync_.duration);
    sync_.playing = playing;
    sync_.position = pos;
    sync_.updated_at = now_ms;
}

bool Room::finish_is_due(std::int64_t now_ms) const {
    if (!active_) return false;
    if (sync_.duration <= 0) return true;
    // For short songs the tolerance shrinks to a quarter of the length: an 8 s song gets at most 2
    // s, so it cannot count as finished before second 6.
    const double tolerance = std::min(finish_tolerance_s, sync_.duration / 4);
    return sync_.position_at(now_ms) + tolerance >= sync_.duration;
}

// Returns whether another song started. With an empty queue the clock is reset too, so no position
// of the finished song remains.
bool Room::advance(std::int64_t now_ms) {
    active_.reset();
    if (queue_.empty()) {
        sync_ = Sync{};
        return false;
    }
    Entry next = std::move(queue_.front());
    queue_.pop_front();
    start(std::move(next), now_ms);
    return true;
}

// Takes only the chosen entry out; the ones ahead of it keep their places. Jumping to 5 in a queue
// of 4, 5, 6 leaves 4, 6. An unknown id changes nothing, and the current song plays on.
bool Room::jump(std::int64_t entry_id, std::int64_t now_ms) {
    auto it = std::find_if(queue_.begin(), queue_.end(),
                           [&](const Entry& e) { return e.id == entry_id; });
    if (it == queue_.end()) return false;
    Entry e = std::move(*it);
    queue_.erase(it);
    start(std::move(e), now_ms);
    return true;
}

// The id counter is left running, so an id from before the stop cannot match an entry added later.
void Room::stop() {
    active_.reset();
    queue_.clear();
    sync_ = Sync{};
}

// Fills in a missing duration only; one already known is kept, and values of a day or more are
// ignored. Entry and clock are set together to stay in agreement.
void Room::learn_duration(double seconds) {
    if (active_ && active_->duration <= 0 && std::isfinite(seconds) && seconds > 0 &&
        seconds < 24 * 3600) {
        active_->duration = seconds;
        sync_.duration = seconds;
    }
}

bool Room::reveal(std::int64_t id) {
    // The id check makes a reveal that arrives after its song has passed do nothing to the song
    // now playing.
    if (!active_ || active_->id != id) return false;
    active_->hide_title = false;
    return true;
}

json Room::queue_json(const Hidden& hidden) const {
    json out = json::array();
    // An empty `hidden` is tested before it is called; the entry's own `hide_title` still applies
    // then.
    for (const auto& e : queue_) out.push_back(e.queue_json(hidden && hidden(e)));
    return out;
}

json Room::up_next_json(const Hidden& hidden) const {
    if (queue_.empty()) return nullptr;
    return queue_.front().queue_json(hidden && hidden(queue_.front()));
}

std::size_t track_limit(PlaylistKind kind) {
    return kind == PlaylistKind::music ? max_music_tracks : max_karaoke_songs;
}

namespace {

// Gives "" for a field that is missing, not a string or turned down by utf8_code_points(), so
// callers need only one test for a fallback.
std::string text_of(const json& t, const char* name, std::size_t max_chars) {
    auto it = t.find(name);
    if (it == t.end() || !it->is_string()) return {};
    std::string s = trim(it->get<std::string>());
    if (!utf8_code_points(s)) return {};
    if (utf8_length(s) > max_chars) {
        // Cut on a code point boundary.
        std::size_t count = 0, i = 0;
        // Bytes of the form 10xxxxxx continue a character and are not counted. With a limit of 2,
        // "aéb" stops at the "b", at index 3, and keeps the three bytes of "aé".
        for (; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80 && count++ == max_chars) break;
        }
        s.resize(i);
    }
    return s;
}

}  // namespace

// Builds a new object from the known fields, so any other keys sent along are dropped. Only the
// video id or the url can cause a refusal; a missing title gets a default.
std::optional<json> clean_track(PlaylistKind kind, const json& t) {
    if (!t.is_object()) return std::nullopt;
    if (kind == PlaylistKind::karaoke) {
        const std::string id = text_of(t, "videoId", 11);
        if (!valid_video_id(id)) return std::nullopt;
        std::string title = text_of(t, "title", max_title_chars);
        auto emb = t.find("embeddable");
        // Only an explicit false marks a song as not embeddable; a missing or non-boolean value
        // counts as true.
        return json{{"videoId", id},
                    {"title", title.empty() ? "Untitled song" : title},
                    {"channel", text_of(t, "channel", max_title_chars)},
                    {"embeddable", !(emb != t.end() && emb->is_boolean() && !emb->get<bool>())}};
    }
    auto url_it = t.find("url");
    if (url_it == t.end() || !url_it->is_string()) return std::nullopt;
    const std::string url = trim(url_it->get<std::string>());
    if (url.size() > max_link_bytes) return std::nullopt;
    const std::string l = lower(url);
    if (l.rfind("https://", 0) != 0 && l.rfind("http://", 0) != 0) return std::nullopt;
    for (unsigned char c : url)
        if (c <= 0x20 || c == 0x7f) return std::nullopt;
    std::string title = text_of(t, "title", max_title_chars);
    return json{{"url", url},
                {"title", title.empty() ? "Untitled track" : title},
                {"artist", text_of(t, "artist", max_title_chars)}};
}

// Unusable tracks are dropped one by one, while nothing at all is returned only for a value that
// is not an array. An empty list is therefore valid.
std::optional<std::vector<json>> clean_tracks(PlaylistKind kind, const json& tracks) {
    if (!tracks.is_array()) return std::nullopt;
    std::vector<json> out;
    for (const auto& t : tracks)
        if (auto c = clean_track(kind, t)) out.push_back(std::move(*c));
    return out;
}

// Takes the first four at most, leaving it to the reader to turn urls or video ids into pictures.
// The tracks must have the fields clean_track() sets, because looking up a missing key in a const
// object is undefined.
json covers_of(PlaylistKind kind, const std::vector<json>& tracks) {
    json out = json::array();
    for (const auto& t : tracks) {
        if (out.size() >= 4) break;
        out.push_back(kind == PlaylistKind::music ? t["url"] : t["videoId"]);
    }
    return out;
}

// The length is counted in code points after trimming, so accented letters count once and a name
// of spaces alone is refused. Control characters inside it, line breaks included, are refused too.
std::optional<std::string> playlist_name(const json& v) {
    if (!v.is_string()) return std::nullopt;
    const std::string name = trim(v.get<std::string>());
    const auto n = utf8_code_points(name);
    if (!n || *n == 0 || *n > max_playlist_name_chars) return std::nullopt;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    return name;
}

// Returns how many were added, stopping once the list is full. Each karaoke song is compared with
// the growing list, so repeats within `more` are caught as well: adding A, B, B to a list holding
// A adds one. Music tracks may repeat.
std::size_t append_tracks(PlaylistKind kind, std::vector<json>& list,
                          const std::vector<json>& more) {
    std::size_t added = 0;
    for (const auto& t : more) {
        if (list.size() >= track_limit(kind)) break;
        if (kind == PlaylistKind::karaoke &&
            std::any_of(list.begin(), list.end(),
                        [&](const json& have) { return have["videoId"] == t["videoId"]; }))
            continue;
        list.push_back(t);
        ++added;
    }
    return added;
}

}  // namespace zc::music
