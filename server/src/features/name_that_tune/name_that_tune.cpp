/*
 * Runs a title-guessing game in each room on top of the room's music player. Controllers steer it
 * through socket events, stored chat messages are tried as guesses, and the player reports when a
 * song ends. A round opens in play(), closes through a win, the time limit, a skip or the song's
 * end, and next_at then leads to next_round(). Deadlines are absolute server times: catch_up()
 * applies the passed ones, and code that moves one calls clock_.schedule() afterwards. Games and
 * scores live in memory, keyed by room code; the database keeps just the kind and winner of each
 * announcement.
 */
#include "features/name_that_tune/name_that_tune.h"

#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>

#include "common/text.h"
#include "core/accounts.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/game_relay.h"
#include "core/request.h"
#include "core/room_music.h"
#include "features/name_that_tune/rules.h"

namespace zc {
namespace {

constexpr std::int64_t time_limit_ms = 60'000;
// Half of the time limit, but the hint comes in rounds without a limit too.
constexpr std::int64_t hint_after_ms = 30'000;
constexpr std::int64_t gap_ms = 4'000;  // between the end of a round and the next song
constexpr std::size_t max_queue = 50;
constexpr std::size_t max_genres = 18;
constexpr std::size_t max_title_chars = 200;
constexpr int max_win_score = 999;
constexpr std::size_t recent_songs = 20;  // autoplay avoids repeating these

// The title is both what is shown and what guesses are compared with, so song_of() refuses a song
// without one.
struct Song {
    std::string video_id;
    std::string title;
    std::string channel;
    std::string thumbnail;

    json to_json() const {
        return {{"videoId", video_id},
                {"title", title},
                {"thumbnail", thumbnail},
                {"channel", channel}};
    }
};

// Holds the name as it was at the player's latest win, so the scoreboard needs no account lookup.
struct Score {
    std::string username;
    int score = 0;
};

// The state of one running game; a room without a game has no entry in games_. Times are server
// milliseconds, with 0 for "not set". `current` stays filled after a round ends, until the next
// song replaces it or the game starts waiting, so `open` and not `current` tells whether guesses
// count.
struct Game {
    std::string code;
    std::int64_t channel_id = 0;
    std::int64_t master = 0;  // the game master: who started it
    bool paused = false;
    bool continuous = false;
    bool time_limit = false;
    int win_score = 0;  // 0: unlimited
    std::vector<std::string> genres;
    // Counts up without wrapping; pick() takes it modulo the number of genres.
    std::size_t genre_turn = 0;
    std::deque<Song> queue;
    std::deque<std::string> recent;  // video ids autoplay played lately

    std::optional<Song> current;
    bool open = false;  // the current song still takes guesses
    // The room player's id for the song of this game, or 0 when none is being followed.
    // on_track_end() ignores reports for other ids.
    std::int64_t track_id = 0;
    std::int64_t round_end = 0;  // with the time limit
    std::int64_t hint_at = 0;
    bool hinted = false;
    std::int64_t next_at = 0;  // the next song, after a round ended
    std::int64_t paused_at = 0;
};

std::string points(int n) { return std::to_string(n) + (n == 1 ? " pt" : " pts"); }

// The id is put into the watch URL unescaped in play(), so characters with a meaning in a URL must
// not pass. The unsigned parameter keeps isalnum defined for bytes above 127.
bool valid_video_id(const std::string& id) {
    return id.size() == 11 && std::all_of(id.begin(), id.end(), [](unsigned char c) {
               return std::isalnum(c) || c == '_' || c == '-';
           });
}

// A song of a request ({videoId, title, channel, thumbnail}), or nothing when it is not one.
std::optional<Song> song_of(const json& p) {
    if (!p.is_object()) return std::nullopt;
    Song s{string_field(p, "videoId"), line_field(p, "title", max_title_chars),
           line_field(p, "channel", max_title_chars), line_field(p, "thumbnail", 500)};
    if (!valid_video_id(s.video_id) || s.title.empty()) return std::nullopt;
    // A thumbnail that is not https is dropped, but the song is still accepted, since the game can
    // do without a picture.
    if (!s.thumbnail.empty() && s.thumbnail.rfind("https://", 0) != 0) s.thumbnail.clear();
    return s;
}

// No list, or null, means any genre; a list that is too long, or holds a non-string or a blank
// name, is refused as a whole. Repeats are merged after lower-casing: "Pop", "pop", "Rock" gives
// pop and rock. The limit of 18 applies before the merging.
std::optional<std::vector<std::string>> genres_of(const json& p) {
    auto it = p.find("genres");
    if (it == p.end() || it->is_null()) return std::vector<std::string>{};
    if (!it->is_array() || it->size() > max_genres) return std::nullopt;
    std::vector<std::string> out;
    for (const auto& g : *it) {
        if (!g.is_string()) return std::nullopt;
        // line_field() reads a named field of an object, so the bare string is wrapped in one to
        // get the same cleaning as other text.
        const json one = {{"g", g}};
        auto s = lower(line_field(one, "g", 40));
        if (s.empty()) return std::nullopt;
        if (std::find(out.begin(), out.end(), s) == out.end()) out.push_back(s);
    }
    return out;
}

std::optional<int> win_score_of(const json& p) {
    auto v = whole_number_field(p, "winScore", 0, max_win_score, 0);
    return v ? std::optional(static_cast<int>(*v)) : std::nullopt;
}

// One object serves every room. It must be owned by a shared_ptr before install() runs, because
// the handlers take shared and weak pointers to it.
class NameThatTune : public std::enable_shared_from_this<NameThatTune> {
public:
    explicit NameThatTune(ServerContext& ctx) : ctx_(ctx), store_(ctx) {}

    void install(FeatureRegistry& r);

private:
    // Asked of the registry at each use and may be null, so callers check it first. Without a
    // player no round can start.
    RoomMusicPlayer* player() const { return ctx_.registry.room_music(); }

    // Room-game controllers and the game master of the room's game.
    bool controls(const ChannelRow& c, std::int64_t user_id) const {
        // The master's right lasts as long as the game: once finish() has erased it, only
        // controls_room_games() decides.
        auto it = games_.find(c.code);
        if (it != games_.end() && it->second.master == user_id) return true;
        return controls_room_games(ctx_, c, user_id);
    }

    // --- what windows are told -----------------------------------------------------------------

    json scores_json(const std::string& code) const {
        // JSON object keys are strings, so the user ids are written as text. No running game is
        // needed, as the scores outlive it.
        json out = json::object();
        auto it = scores_.find(code);
        if (it == scores_.end()) return out;
        for (const auto& [id, s] : it->second)
            out[std::to_string(id)] = {{"username", s.username}, {"score", s.score}};
        return out;
    }

    json state_json(const std::string& code) const {
        // The record of a room without a game: every field is present with an idle value, and the
        // scores of the last game are still filled in.
        json out = {
            {"channelCode", code},       {"active", false},         {"paused", false},
            {"genres", json::array()},   {"currentSong", nullptr},  {"continuous", false},
            {"timeLimitEnabled", false}, {"winScore", 0},           {"scores", scores_json(code)},
            {"queue", json::array()},    {"gameMasterId", nullptr}, {"roundEnd", nullptr}};
        auto it = games_.find(code);
        if (it == games_.end()) return out;
        const Game& g = it->second;
        out["active"] = true;
        out["paused"] = g.paused;
        out["genres"] = g.genres;
        // The current song goes out without its video id, unlike the queued songs, whose to_json()
        // includes it.
        if (g.current)
            out["currentSong"] = {{"title", g.current->title},
                                  {"channel", g.current->channel},
                                  {"thumbnail", g.current->thumbnail}};
        out["continuous"] = g.continuous;
        out["timeLimitEnabled"] = g.time_limit;
        out["winScore"] = g.win_score;
        for (const auto& s : g.queue) out["queue"].push_back(s.to_json());
        out["gameMasterId"] = g.master;
        // Null while paused: the stored end is stale until on_pause() moves it by the length of
        // the pause.
        if (g.open && !g.paused && g.time_limit) out["roundEnd"] = g.round_end;
        return out;
    }

    // The record names the song: only the room's controllers get it.
    void tell_state(const std::string& code) {
        auto c = store_.find_by_code(code);
        if (!c) return;
        const auto state = state_json(code);
        // Remembers the answer per user, so someone with several windows open costs one check of
        // controls() for each update, not one per window.
        std::map<std::int64_t, bool> allowed;
        for (const auto& sid : ctx_.hub.room_members(room_hub_name(code))) {
            const auto* s = ctx_.hub.find(sid);
            if (!s) continue;
            auto [it, fresh] = allowed.try_emplace(s->user.id, false);
            if (fresh) it->second = controls(*c, s->user.id);
            if (it->second) ctx_.hub.emit_to_socket(sid, "ntt-state", state);
        }
    }

    // This goes to everyone in the room, so it says that a game runs and who leads it, and nothing
    // about the song.
    json active_json(const std::string& code) const {
        auto it = games_.find(code);
        json out = {{"channelCode", code}, {"active", it != games_.end()}};
        out["gameMasterId"] = it != games_.end() ? json(it->second.master) : json(nullptr);
        return out;
    }

    void tell_active(const std::string& code) {
        ctx_.hub.emit_to_room(room_hub_name(code), "ntt-active", active_json(code));
    }

    void announce(const Game& g, const std::string& type, const std::string& text,
                  std::int64_t winner = 0) {
        // The row ties the notice's message id to its kind, which the message-fields hook in
        // install() later reads back. A winner of 0 is stored as NULL, so that notices without a
        // winner carry no winner id.
        ctx_.registry.post_room_notice(g.code, g.master, text, [&](std::int64_t id) {
            ctx_.db.exec(
                "INSERT INTO ntt_announcements(message_id, type, winner_id) VALUES(?, ?, ?)", id,
                type, winner ? std::optional(winner) : std::nullopt);
        });
    }

    // --- rounds --------------------------------------------------------------------------------

    // Plays the song as a new round; false (with the refusal) when the room player refuses it.
    bool play(Game& g, const Song& song, std::string& refusal) {
        auto* music = player();
        if (!music) {
            refusal = "Music is not available on this server.";
            return false;
        }
        g.track_id = 0;  // the end of the song this one replaces is no round's end
        const auto master = ctx_.accounts.find_user(g.master);
        RoomTrackRequest req{"https://www.youtube.com/watch?v=" + song.video_id, song.title,
                             g.master, master ? master->username : "", true};
        auto id = music->play_now(g.code, req, refusal);
        // On a refusal track_id stays 0 while `current` and `open` keep their old values, so the
        // caller has to put the game into a proper state.
        if (!id) return false;
        const auto now = ctx_.clock.now_ms();
        g.track_id = *id;
        g.current = song;
        g.open = true;
        g.paused = false;
        g.hinted = false;
        // Set even when the limit is off, so that switching it on in mid-round finds an end time
        // to work with.
        g.round_end = now + time_limit_ms;
        g.hint_at = now + hint_after_ms;
        g.next_at = 0;
        // Songs chosen by hand or taken from the queue are remembered too, so autoplay does not
        // soon repeat them either.
        g.recent.push_back(song.video_id);
        if (g.recent.size() > recent_songs) g.recent.pop_front();
        return true;
    }

    // A song autoplay picks: the genres take turns; none means any genre.
    std::optional<Song> pick(Game& g) {
        auto* music = player();
        if (!music) return std::nullopt;
        std::string query = "top hits";
        // With the genres pop and rock, successive picks search pop, rock, pop and so on. The turn
        // moves on even when the search finds nothing.
        if (!g.genres.empty()) query = g.genres[g.genre_turn++ % g.genres.size()];
        auto found = music->find_songs(query, 30);
        // A genre without any match falls back to the general query, so one unknown category does
        // not stop continuous play.
        if (found.empty() && !g.genres.empty()) found = music->find_songs("top hits", 30);
        std::vector<RoomSong> fresh;
        for (const auto& s : found)
            if (std::find(g.recent.begin(), g.recent.end(), s.video_id) == g.recent.end())
                fresh.push_back(s);
        // When all the songs found were played lately, a repeat is better than silence, so the
        // choice is made from the full list.
        auto& from = fresh.empty() ? found : fresh;
        if (from.empty()) return std::nullopt;
        // The bounds of the distribution are inclusive, hence size() - 1; the empty list returned
        // above, where this would wrap around.
        const auto& s = from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(rng_)];
        return Song{s.video_id, s.title, s.channel, s.thumbnail};
    }

    // The next round: the game's queue first, then autoplay with continuous play; else the game
    // waits for its master to choose a song.
    void next_round(Game& g) {
        g.next_at = 0;
        // A refused song is dropped and the next one tried. Five tries bound the loop, as
        // continuous play could otherwise go on picking refused songs without end.
        for (int tries = 0; tries < 5; ++tries) {
            std::optional<Song> song;
            if (!g.queue.empty()) {
                song = g.queue.front();
                g.queue.pop_front();
            } else if (g.continuous) {
                song = pick(g);
            }
            if (!song) break;
            std::string refusal;
            if (play(g, *song, refusal)) return;
        }
        // Nothing could be played, so the game goes into its waiting state: no song, no guesses,
        // and next_at already 0. on_queue_song() and the continuous setting recognise that state
        // and set next_at to leave it.
        g.current.reset();
        g.open = false;
        // Cleared before stop(), so that a track end reported for the old song no longer matches
        // this game.
        g.track_id = 0;
        if (auto* music = player()) music->stop(g.code);
    }

    // The round takes no more guesses: members may learn its song from now on.
    void end_round(Game& g) {
        g.open = false;
        // track_id is 0 once the player has reported the song's end; there is then no track left
        // to reveal.
        if (auto* music = player(); music && g.track_id) music->reveal_title(g.code, g.track_id);
    }

    // The round ends without a winner; the next song follows after a gap.
    void close_round(Game& g, const std::string& text, std::int64_t at) {
        // Closed before the notice is posted: the notice contains the title, and on_message()
        // takes no guess once `open` is false. Needs a current song, which an open round has.
        end_round(g);
        announce(g, "reveal", text + " The song was **" + g.current->title + "**.");
        // Counted from the deadline and not from when it was noticed: a limit at 60,000 ms gives
        // 64,000 ms, even if catch_up() runs at 61,000.
        g.next_at = at + gap_ms;
    }

    // Applies every deadline the clock has passed; true when something changed.
    bool catch_up(const std::string& code) {
        bool changed = false;
        // One deadline is applied per pass, since each can set up another: a time limit passed
        // long ago first closes the round, then the next pass starts the next song. The bound
        // keeps a chain of steps from looping forever.
        for (int guard = 0; guard < 8; ++guard) {
            auto it = games_.find(code);
            // A paused game has no running deadlines; on_pause() shifts them when play resumes.
            if (it == games_.end() || it->second.paused) return changed;
            Game& g = it->second;
            const auto now = ctx_.clock.now_ms();
            // No hint is posted when the time limit has passed as well; it would come right before
            // the answer.
            if (g.open && !g.hinted && now >= g.hint_at && (!g.time_limit || now < g.round_end)) {
                g.hinted = true;
                announce(g, "hint", "💡 Hint: " + ntt::hint_of(g.current->title));
            } else if (g.open && g.time_limit && now >= g.round_end) {
                close_round(g, "⏰ Time's up! Nobody named it in a minute.", g.round_end);
            } else if (!g.open && g.next_at && now >= g.next_at) {
                next_round(g);
            } else {
                return changed;
            }
            changed = true;
        }
        return changed;
    }

    // The deadlines of a game's round: the hint and the time limit while it takes guesses, the
    // next song after it.
    static std::vector<std::int64_t> deadlines(const Game& g) {
        // A 0 stands for a deadline that does not apply now. The conditions mirror the branches of
        // catch_up() and have to change together with them, or the clock would wake at the wrong
        // times.
        if (g.paused) return {};
        return {g.open && !g.hinted ? g.hint_at : 0, g.open && g.time_limit ? g.round_end : 0,
                g.open ? 0 : g.next_at};
    }

    // The game ends: the scores stay shown until the next game starts.
    void finish(std::string code, const std::string& text, const std::string& type) {
        // `code` is taken by value because award() passes the code stored in the game itself,
        // which is moved out and erased below; a reference would dangle.
        auto it = games_.find(code);
        if (it == games_.end()) return;
        // The game leaves the map before anything is announced or stopped, so that a track end
        // finds no game and the records sent below say inactive. Callers must not touch their Game
        // reference afterwards.
        Game g = std::move(it->second);
        games_.erase(it);
        announce(g, type, text);
        if (auto* music = player(); music && g.track_id) music->stop(code);
        tell_active(code);
        tell_state(code);
        clock_.schedule();
    }

    std::string scoreboard(const std::string& code) const {
        std::vector<Score> all;
        if (auto it = scores_.find(code); it != scores_.end())
            for (const auto& [id, s] : it->second) all.push_back(s);
        // Players with equal scores stay in the order of their user ids, which is the map's order.
        // Entries are created by award() alone, so each one listed has at least one point.
        std::stable_sort(all.begin(), all.end(),
                         [](const Score& a, const Score& b) { return a.score > b.score; });
        const char* medals[] = {"🥇", "🥈", "🥉"};
        std::string top;
        for (std::size_t i = 0; i < all.size() && i < 3; ++i)
            top += std::string(i ? " · " : "") + medals[i] + " **" + all[i].username + "** " +
                   points(all[i].score);
        return top.empty() ? "No one scored." : "Scoreboard: " + top;
    }

    // The round's winner scores; the game ends at the win score.
    void award(Game& g, std::int64_t user_id, const std::string& username) {
        // Callers make sure that a round is open with a current song. A first win creates the
        // entry with a score of 0, which is then raised to 1.
        Score& s = scores_[g.code][user_id];
        s.username = username;
        ++s.score;
        // Closing the round first means that a second right answer arriving later scores nothing.
        end_round(g);
        g.next_at = ctx_.clock.now_ms() + gap_ms;
        announce(g, "win",
                 "🎉 **" + username + "** named it! The song was **" + g.current->title + "** · " +
                     username + " has " + points(s.score),
                 user_id);
        // The whole room gets the scores this way; the full record of tell_state() reaches
        // controllers alone.
        ctx_.hub.emit_to_room(room_hub_name(g.code), "ntt-round-win",
                              {{"channelCode", g.code},
                               {"continuous", g.continuous},
                               {"scores", scores_json(g.code)}});
        // A win score of 0 means no limit. finish() destroys the game that `g` refers to, so
        // nothing may use it after this call, here or in the callers.
        if (g.win_score > 0 && s.score >= g.win_score)
            return finish(g.code,
                          "🏆 **" + username + "** wins Name That Tune with " + points(s.score) +
                              "! " + scoreboard(g.code),
                          "gameover");
        tell_state(g.code);
        clock_.schedule();
    }

    // --- requests ------------------------------------------------------------------------------

    // A request that changed the game: the controllers get the new record.
    void changed(SocketEvent& ev, const std::string& code) {
        tell_state(code);
        clock_.schedule();
        ev.ack.ok();
    }

    void on_get_state(SocketEvent& ev) {
        auto c = game_room(ev, ctx_, store_);
        if (!c) return;
        // A member's panel asks too; it simply gets no record, and no error line.
        if (!controls(*c, ev.socket.user.id)) {
            if (ev.ack) ev.ack.fail("Only the game's controllers see its state.");
            return;
        }
        // Applies passed deadlines first, so the record below is up to date. It is then sent to
        // the asking window in any case, whether or not something changed.
        clock_.catch_up_and_tell(c->code);
        ctx_.hub.emit_to_socket(ev.socket.id, "ntt-state", state_json(c->code));
        ev.ack.ok();
    }

    void on_start(SocketEvent& ev) {
        auto c = guard_.controlled(ev);
        if (!c) return;
        const json& p = ev.payload();
        if (room_settings(ctx_, c->id).value("ntt_enabled", 1) == 0)
            return fail(ev, ctx_, "Name That Tune is turned off in this room.");
        auto song = song_of(p);
        if (!song) return fail(ev, ctx_, "Choose a song to start with.");
        auto genres = genres_of(p);
        if (!genres) return fail(ev, ctx_, "Unknown categories.");
        auto win = win_score_of(p);
        if (!win) return fail(ev, ctx_, "The win score must be a number from 0 to 999.");
        // The queue is collected in a local list and every part of the request is checked before
        // games_ is touched, so a malformed request neither creates a game nor changes a running
        // one.
        std::vector<Song> queue;
        if (auto q = p.find("queue"); q != p.end() && !q->is_null()) {
            if (!q->is_array() || q->size() > max_queue)
                return fail(ev, ctx_, "The queue holds at most 50 songs.");
            for (const auto& item : *q) {
                auto s = song_of(item);
                if (!s) return fail(ev, ctx_, "A queued song is not a song.");
                queue.push_back(*s);
            }
        }
        // Starting again while a game runs keeps its master and scores: it takes the new settings,
        // adds to the queue and plays the new song at once. Only a fresh game clears the old
        // scores.
        const bool fresh = !games_.count(c->code);
        Game& g = games_[c->code];
        if (fresh) {
            g.code = c->code;
            g.channel_id = c->id;
            g.master = ev.socket.user.id;
            scores_[c->code].clear();
        } else if (g.queue.size() + queue.size() > max_queue) {
            return fail(ev, ctx_, "The queue holds at most 50 songs.");
        }
        g.continuous = flag_field(p, "continuous");
        g.time_limit = flag_field(p, "timeLimitEnabled");
        g.win_score = *win;
        g.genres = *genres;
        g.queue.insert(g.queue.end(), queue.begin(), queue.end());
        if (fresh)
            announce(g, "started",
                     "🎵 **Name That Tune started!** Listen, then type the song's title in chat. " +
                         std::string(g.win_score ? "First to " + points(g.win_score) + " wins."
                                                 : "Every right guess scores."));
        std::string refusal;
        if (!play(g, *song, refusal)) {
            // A new game whose first song is refused is removed again, so the room is not left
            // with a game that has no song. `g` is invalid from here on.
            if (fresh) games_.erase(c->code);
            return fail(ev, ctx_, refusal);
        }
        // Members already know of a game that was running, and its master has not changed, so they
        // are told of a new game only.
        if (fresh) tell_active(c->code);
        changed(ev, c->code);
    }

    void on_pause(SocketEvent& ev, bool pause) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        // Repeats must do nothing: a second pause would overwrite paused_at and lose the time
        // already held, and a second resume would shift the deadlines twice.
        if (g->paused == pause) return ev.ack.ok();
        const auto now = ctx_.clock.now_ms();
        if (pause) {
            g->paused_at = now;
        } else {
            // The clock of the round stood still while paused.
            const auto held = now - g->paused_at;
            if (g->round_end) g->round_end += held;
            if (g->hint_at) g->hint_at += held;
            if (g->next_at) g->next_at += held;
        }
        g->paused = pause;
        // With no track of this game in the player, the room's music is left alone.
        if (auto* music = player(); music && g->track_id) music->set_playing(r->room.code, !pause);
        changed(ev, r->room.code);
    }

    void on_skip(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        // During the gap after a round the song was already revealed, so skipping then just brings
        // the next song forward.
        if (g->open) {
            end_round(*g);
            announce(*g, "reveal", "⏭ Skipped. The song was **" + g->current->title + "**.");
        }
        // Skipping also ends a pause. play() would clear the flag itself, but when no song is left
        // next_round() does not, and a paused game would not react to a song queued later.
        g->paused = false;
        next_round(*g);
        changed(ev, r->room.code);
    }

    void on_end(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        std::string text = "🏁 **Name That Tune ended.** ";
        // After a round has ended its song is already known, so it is named here only when the
        // game stops in mid-round.
        if (g->open && g->current) text += "The last song was **" + g->current->title + "**. ";
        finish(r->room.code, text + scoreboard(r->room.code), "ended");
        ev.ack.ok();
    }

    void on_reset_scores(SocketEvent& ev) {
        // Asks for a controller but not for a running game, because the scores remain shown after
        // a game ends.
        auto c = guard_.controlled(ev);
        if (!c) return;
        scores_[c->code].clear();
        ctx_.hub.emit_to_room(room_hub_name(c->code), "ntt-round-win",
                              {{"channelCode", c->code},
                               {"continuous", true},  // a reset is no round's end
                               {"scores", json::object()}});
        changed(ev, c->code);
    }

    // `what` is the word given in install(); anything but the three names tested here means the
    // time limit.
    void on_setting(SocketEvent& ev, const std::string& what) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        const json& p = ev.payload();
        if (what == "winScore") {
            auto win = win_score_of(p);
            if (!win) return fail(ev, ctx_, "The win score must be a number from 0 to 999.");
            // Only award() compares scores with the limit, so lowering it ends nothing by itself:
            // a player with 5 points wins a new limit of 3 with the next right answer.
            g->win_score = *win;
        } else if (what == "genres") {
            auto genres = genres_of(p);
            if (!genres) return fail(ev, ctx_, "Unknown categories.");
            g->genres = *genres;
            // A new list starts from its first genre.
            g->genre_turn = 0;
        } else if (what == "continuous") {
            g->continuous = flag_field(p, "continuous");
            // Continuous play picks the next song at once when the game was waiting for one.
            if (g->continuous && !g->current && !g->next_at) g->next_at = ctx_.clock.now_ms();
        } else {
            g->time_limit = flag_field(p, "timeLimitEnabled");
            if (g->time_limit && g->open && !g->paused)
                g->round_end = std::max(g->round_end, ctx_.clock.now_ms());
        }
        // Applies a deadline that the setting has just made due, such as the next_at set for
        // continuous play. The result is not needed, since changed() sends the record anyway.
        catch_up(r->room.code);
        changed(ev, r->room.code);
    }

    void on_play_song(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        auto song = song_of(ev.payload());
        if (!song) return fail(ev, ctx_, "Choose a song.");
        // Replacing a song in mid-round reveals it first, while track_id still names it; play()
        // resets that id. After a finished round there is nothing left to reveal.
        if (g->open && g->current) {
            end_round(*g);
            announce(*g, "reveal", "⏭ Skipped. The song was **" + g->current->title + "**.");
        }
        std::string refusal;
        if (!play(*g, *song, refusal)) {
            g->open = false;
            g->current.reset();
            changed(ev, r->room.code);
            return;
        }
        changed(ev, r->room.code);
    }

    void on_queue_song(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        auto song = song_of(ev.payload());
        if (!song) return fail(ev, ctx_, "Choose a song.");
        if (g->queue.size() >= max_queue)
            return fail(ev, ctx_, "The queue holds at most 50 songs.");
        g->queue.push_back(*song);
        // A waiting game has neither a song nor a next_at; making the next round due now lets
        // catch_up() play the queued song at once. Otherwise the song waits for its turn.
        if (!g->current && !g->next_at) g->next_at = ctx_.clock.now_ms();
        catch_up(r->room.code);
        changed(ev, r->room.code);
    }

    void on_dequeue_song(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        auto it = ev.payload().find("index");
        // The type is checked before get() reads the value, and the index must lie within the
        // queue: with 3 songs, 0 to 2 are accepted, while -1, 3 and 1.0 are refused.
        if (it == ev.payload().end() || !it->is_number_integer() || it->get<std::int64_t>() < 0 ||
            it->get<std::int64_t>() >= static_cast<std::int64_t>(g->queue.size()))
            return fail(ev, ctx_, "No such song in the queue.");
        g->queue.erase(g->queue.begin() + it->get<std::int64_t>());
        changed(ev, r->room.code);
    }

    // The game master marks a message as the right answer.
    void on_manual_approve(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        auto id = id_value(ev.payload().value("userId", json()));
        auto user = id ? ctx_.accounts.find_user(*id) : std::nullopt;
        if (!user) return fail(ev, ctx_, "No such user.");
        // A round that has just been won is closed, so a second approval cannot give another point
        // for the same song.
        if (!g->open || g->paused || !g->current)
            return fail(ev, ctx_, "No round is waiting for an answer.");
        award(*g, user->id, user->username);  // the stored name, not the one sent
        ev.ack.ok();
    }

    void on_message(const StoredMessage& m) {
        // Direct messages belong to no room, and a sender id of 0 or less belongs to no player who
        // could score.
        if (m.is_dm || m.sender_id <= 0) return;
        std::string code;
        // The message names its channel by id while games are kept by room code, so the running
        // games are searched.
        for (const auto& [c, g] : games_)
            if (g.channel_id == m.channel_id) code = c;
        if (code.empty()) return;
        // A guess must be judged against the clock: with the limit at 60,000 ms, a right title
        // stored at 60,200 finds the round closed and wins nothing.
        catch_up(code);
        auto it = games_.find(code);
        if (it == games_.end()) return;
        Game& g = it->second;
        if (!g.open || g.paused || !g.current || !ntt::is_right_guess(g.current->title, m.content))
            return;
        award(g, m.sender_id, m.sender_name);
    }

    // The room player ended a game's song: the round ends with it.
    void on_track_end(const std::string& code, std::int64_t track_id, TrackEnd why) {
        auto it = games_.find(code);
        // Reports about music that is not this game's current track are ignored, including a song
        // that play() has just replaced, as track_id is 0 or new by then.
        if (it == games_.end() || !track_id || it->second.track_id != track_id) return;
        Game& g = it->second;
        // Cleared before catch_up(), so that closing the round there does not ask the player to
        // reveal a track that is gone.
        g.track_id = 0;
        // Deadlines that passed before the song's end are applied first, so a round already out of
        // time is closed with the time-limit notice.
        catch_up(code);
        if (g.open) {
            g.open = false;
            announce(g, "reveal",
                     std::string(why == TrackEnd::finished ? "🔚 The song ended." : "⏭ Skipped.") +
                         " The song was **" + g.current->title + "**.");
        }
        if (why == TrackEnd::stopped) {
            g.current.reset();  // the room's music was stopped: wait for the next song
            g.next_at = 0;
        } else if (!g.next_at) {
            g.next_at = ctx_.clock.now_ms() + gap_ms;
        }
        tell_state(code);
        clock_.schedule();
    }

    ServerContext& ctx_;
    ChannelStore store_;
    // References to a map entry stay valid while other rooms' games come and go, which the
    // handlers holding a Game reference rely on; they end when finish() erases that game.
    std::map<std::string, Game> games_;  // by room code
    // Declared after ctx_ and games_, and before guard_: members are initialised in this order,
    // and each of these helpers is given the ones above it.
    RoomGameClock<Game> clock_{ctx_, games_, deadlines,
                               [this](const std::string& code) { return catch_up(code); },
                               [this](const std::string& code) { tell_state(code); }};
    RoomGameGuard<Game> guard_{
        ctx_,
        games_,
        {"Only the Game Master, the room's creator and moderators can do that.",
         "No Name That Tune game is running in this room."},
        [this](const ChannelRow& c, std::int64_t user_id) { return controls(c, user_id); },
        [this](const std::string& code) { clock_.catch_up_and_tell(code); }};
    // Kept apart from Game so that the scores survive its end; they are emptied by a fresh start
    // or a reset.
    std::map<std::string, std::map<std::int64_t, Score>> scores_;  // by room code, user id
    std::mt19937 rng_{std::random_device{}()};
};

void NameThatTune::install(FeatureRegistry& r) {
    // The message id is the primary key, so a message carries at most one announcement, and the
    // row is deleted together with its message.
    r.add_migration("ntt-001-announcements",
                    "CREATE TABLE ntt_announcements ("
                    " message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,"
                    " type TEXT NOT NULL,"
                    " winner_id INTEGER);");
    // The events that change a game share one limit; ntt-get-state, which panels send just to
    // read, is not in the list.
    r.limit_events("rooms", {"ntt-start", "ntt-pause", "ntt-resume", "ntt-skip", "ntt-end",
                             "ntt-reset-scores", "ntt-set-win-score", "ntt-toggle-continuous",
                             "ntt-toggle-time-limit", "ntt-set-genres", "ntt-play-song",
                             "ntt-queue-song", "ntt-dequeue-song", "ntt-manual-approve"});
    // The event handlers hold a shared pointer and thereby keep the game object alive after
    // register_name_that_tune() returns. shared_from_this() throws when no shared_ptr owns the
    // object.
    auto self = shared_from_this();
    auto on = [&](const char* name, auto handler) {
        r.on_event(name, [self, handler](SocketEvent& ev) { handler(*self, ev); });
    };
    on("ntt-get-state", [](NameThatTune& s, SocketEvent& ev) { s.on_get_state(ev); });
    on("ntt-start", [](NameThatTune& s, SocketEvent& ev) { s.on_start(ev); });
    on("ntt-pause", [](NameThatTune& s, SocketEvent& ev) { s.on_pause(ev, true); });
    on("ntt-resume", [](NameThatTune& s, SocketEvent& ev) { s.on_pause(ev, false); });
    on("ntt-skip", [](NameThatTune& s, SocketEvent& ev) { s.on_skip(ev); });
    on("ntt-end", [](NameThatTune& s, SocketEvent& ev) { s.on_end(ev); });
    on("ntt-reset-scores", [](NameThatTune& s, SocketEvent& ev) { s.on_reset_scores(ev); });
    on("ntt-set-win-score", [](NameThatTune& s, SocketEvent& ev) { s.on_setting(ev, "winScore"); });
    on("ntt-set-genres", [](NameThatTune& s, SocketEvent& ev) { s.on_setting(ev, "genres"); });
    on("ntt-toggle-continuous",
       [](NameThatTune& s, SocketEvent& ev) { s.on_setting(ev, "continuous"); });
    on("ntt-toggle-time-limit",
       [](NameThatTune& s, SocketEvent& ev) { s.on_setting(ev, "timeLimit"); });
    on("ntt-play-song", [](NameThatTune& s, SocketEvent& ev) { s.on_play_song(ev); });
    on("ntt-queue-song", [](NameThatTune& s, SocketEvent& ev) { s.on_queue_song(ev); });
    on("ntt-dequeue-song", [](NameThatTune& s, SocketEvent& ev) { s.on_dequeue_song(ev); });
    on("ntt-manual-approve", [](NameThatTune& s, SocketEvent& ev) { s.on_manual_approve(ev); });
    // This hook and the two below hold weak pointers: they do not prolong the object's life and do
    // nothing once it is gone.
    r.on_message_stored([weak = weak_from_this()](const StoredMessage& m) {
        if (auto s = weak.lock()) s->on_message(m);
    });
    // A window entering the room during a game learns that one runs (the song it does not).
    r.on_window_entered([weak = weak_from_this()](const ChannelRow& c, const SocketInfo& socket) {
        auto s = weak.lock();
        if (!s || !s->games_.count(c.code)) return;
        s->ctx_.hub.emit_to_socket(socket.id, "ntt-active", s->active_json(c.code));
    });
    // The player is looked up once here, so the room music must be registered before this feature;
    // otherwise the game would not hear of songs that end.
    if (auto* music = player())
        music->on_track_end(
            [weak = weak_from_this()](const std::string& code, std::int64_t id, TrackEnd why) {
                if (auto s = weak.lock()) s->on_track_end(code, id, why);
            });
    // Captures the server context itself and not the game object, so old announcements get their
    // fields whether or not a game runs. The context must outlive the registered hook.
    r.add_message_fields([&ctx = ctx_](std::int64_t id, json& message) {
        auto st =
            ctx.db.prepare("SELECT type, winner_id FROM ntt_announcements WHERE message_id = ?");
        st.bind(1, id);
        // An ordinary message has no row and passes through unchanged.
        if (!st.step()) return;
        message["ntt_announcement"] = true;
        message["ntt_type"] = st.get_text(0);
        if (!st.is_null(1)) message["ntt_winner_id"] = st.get_int(1);
    });
}

}  // namespace

// The local pointer ends with this function; the copies inside the event handlers are what own the
// game from then on.
void register_name_that_tune(FeatureRegistry& registry, ServerContext& ctx) {
    auto game = std::make_shared<NameThatTune>(ctx);
    game->install(registry);
}

}  // namespace zc
