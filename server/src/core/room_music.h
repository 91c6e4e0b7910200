#pragma once

// The room music player as other features see it. The music feature keeps each room's queue and
// playback clock and provides this; a room game that plays songs through the room's player (Name
// That Tune) asks it here rather than including the music feature.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"

namespace zc {

// A track another feature wants played in a room now.
struct RoomTrackRequest {
    std::string url;  // a YouTube or SoundCloud link (the same allow-list as shared links)
    std::string title;
    std::int64_t user_id = 0;  // who it is played for (0: the server itself)
    std::string username;
    // Members see the track without its title (a guessing game), and no request of theirs names
    // the video or another upload of its song until the title is revealed; players still play it.
    bool hide_title = false;
};

// A song the room player can play, as its catalogue knows it.
struct RoomSong {
    std::string video_id;
    std::string title;
    std::string channel;
    std::string thumbnail;
    double duration = 0;  // seconds; 0 when unknown
};

// Why a room's track ended.
enum class TrackEnd { finished, skipped, stopped, replaced };

class RoomMusicPlayer {
public:
    virtual ~RoomMusicPlayer() = default;
    // Plays the track now in the room, in place of the current one (the queue waits behind it).
    // Answers the new track id, or the refusal text.
    virtual std::optional<std::int64_t> play_now(const std::string& code,
                                                 const RoomTrackRequest& track,
                                                 std::string& refusal) = 0;
    // The hidden title of the room's track may be known again (its round is over): from now on
    // members' requests about the video answer as for any other.
    virtual void reveal_title(const std::string& code, std::int64_t track_id) = 0;
    // Stops the room's music and empties its queue.
    virtual void stop(const std::string& code) = 0;
    // The current track as "music-shared" carries it, or nothing.
    virtual std::optional<json> now_playing(const std::string& code) const = 0;
    // Pauses or resumes the room's current track in every window.
    virtual void set_playing(const std::string& code, bool playing) = 0;
    // Playable songs (no karaoke versions, none that refuse embedding) matching a search, such
    // as a genre; at most `limit`.
    virtual std::vector<RoomSong> find_songs(const std::string& query, int limit) = 0;
    // Called once for each track that ends, whatever number of windows report it.
    using EndListener =
        std::function<void(const std::string& code, std::int64_t track_id, TrackEnd why)>;
    virtual void on_track_end(EndListener listener) = 0;
};

}  // namespace zc
