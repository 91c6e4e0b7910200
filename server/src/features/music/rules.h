#pragma once

// Room music as plain state: which links may be shared, the playback clock, and one room's
// queue with its current track. No I/O and no clock of its own (times come in as arguments), so
// that every rule is tested without a server.

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zc::music {

inline constexpr std::size_t max_link_bytes = 500;
inline constexpr std::size_t max_title_chars = 200;
inline constexpr std::size_t max_query_chars = 200;
inline constexpr std::size_t max_queue = 100;
inline constexpr std::size_t max_shared_tracks = 100;
inline constexpr int max_search_offset = 500;
// A finish reported this close to the end (by the server's clock; a quarter of a short track)
// counts as the end.
inline constexpr double finish_tolerance_s = 4.0;

enum class Platform { youtube, soundcloud };
std::string platform_name(Platform p);

// A link the server accepts: YouTube (watch, YouTube Music, short, shorts and embed links) and
// SoundCloud track links. The server never fetches it; players load it from their provider.
struct SharedLink {
    Platform platform = Platform::youtube;
    std::string video_id;  // YouTube only
    std::string url;       // normalised: the YouTube Music watch link, or the SoundCloud link
};
struct LinkCheck {
    std::optional<SharedLink> link;
    std::string refusal;
};
LinkCheck check_link(const std::string& url);
bool valid_video_id(const std::string& id);
std::string youtube_music_url(const std::string& video_id);

// `MusicSyncState`: where the track was at `updated_at` (server milliseconds).
struct Sync {
    bool playing = true;
    double position = 0;
    double duration = 0;  // 0: not known
    std::int64_t updated_at = 0;

    // The position now: advanced while playing, never past a known duration.
    double position_at(std::int64_t now_ms) const;
    json to_json(std::int64_t now_ms) const;
};

struct Entry {
    std::int64_t id = 0;
    SharedLink link;
    std::string title;
    double duration = 0;  // from the catalogue, else what the first player reports
    std::int64_t user_id = 0;
    std::string username;
    std::string sub_color;
    bool hide_title = false;

    // The queue entry as "music-queue-update" lists it; `hidden` keeps its title back too.
    json queue_json(bool hidden = false) const;
};

// One room's music: the current track, its clock and the queue behind it.
class Room {
public:
    const std::optional<Entry>& active() const { return active_; }
    const std::deque<Entry>& queue() const { return queue_; }
    const Sync& sync() const { return sync_; }

    // Adds the entry: it plays now when nothing does (true), else it joins the queue (false).
    // The entry's id is given here.
    bool add(Entry entry, std::int64_t now_ms);
    bool queue_full() const { return queue_.size() >= max_queue; }
    // Plays the entry now in place of the current track.
    void play_now(Entry entry, std::int64_t now_ms);

    // A controller's player changed state.
    void control(bool playing, std::optional<double> position, std::optional<double> duration,
                 std::int64_t now_ms);

    // Whether a (non-skip) finish of the current track, reported now, is its real end: the
    // server's own clock must say so when the duration is known.
    bool finish_is_due(std::int64_t now_ms) const;
    // Ends the current track (finished or skipped): the next queued entry plays. Answers whether
    // another track plays now.
    bool advance(std::int64_t now_ms);
    // Takes the queued entry out and plays it now; false when no such entry is queued.
    bool jump(std::int64_t entry_id, std::int64_t now_ms);
    void stop();
    bool idle() const { return !active_ && queue_.empty(); }

    // A duration reported by a player for the current track, kept when none was known.
    void learn_duration(double seconds);
    // The current track `id` may be named again; false when another one plays.
    bool reveal(std::int64_t id);

    // Entries for which `hidden` answers true are listed without their title.
    using Hidden = std::function<bool(const Entry&)>;
    json queue_json(const Hidden& hidden = {}) const;
    json up_next_json(const Hidden& hidden = {}) const;

private:
    void start(Entry entry, std::int64_t now_ms);

    std::optional<Entry> active_;
    std::deque<Entry> queue_;
    Sync sync_;
    std::int64_t next_id_ = 1;
};

// Playlists: music playlists hold links, karaoke playlists hold songs by video id.
enum class PlaylistKind { music, karaoke };
inline constexpr std::size_t max_music_tracks = 500;
inline constexpr std::size_t max_karaoke_songs = 200;
inline constexpr std::size_t max_playlist_name_chars = 80;
inline constexpr std::size_t max_playlists = 200;
std::size_t track_limit(PlaylistKind kind);

// One track cleaned for storage, or nothing when it is unusable (a bad link or video id).
std::optional<json> clean_track(PlaylistKind kind, const json& track);
// The cleaned tracks of a list (unusable ones dropped), or nothing when `tracks` is not a list.
std::optional<std::vector<json>> clean_tracks(PlaylistKind kind, const json& tracks);
// The covers of a playlist: the first four track links (music) or video ids (karaoke).
json covers_of(PlaylistKind kind, const std::vector<json>& tracks);
// A playlist name: trimmed, 1 to 80 characters; nothing when it is unusable.
std::optional<std::string> playlist_name(const json& v);

// Appends what fits: music playlists take tracks up to the limit (the rest are skipped);
// karaoke playlists also leave out songs they already hold. Answers how many were added.
std::size_t append_tracks(PlaylistKind kind, std::vector<json>& list,
                          const std::vector<json>& more);

}  // namespace zc::music
