/*
 * Runs trivia games in chat rooms and manages the question batches their controllers upload. A
 * running game lives only in memory, in games_ under its room's code, while scores, batches and
 * the marks on announcement messages are in the database. Socket events start and steer a game,
 * stored chat messages are tried as guesses, and catch_up applies hints, time-outs and next
 * questions once their time has come. Handlers that move a deadline then call clock_.schedule()
 * and send the new state. ask_next can end the game and destroy its Game, so a reference to one
 * must not be used after that call.
 */
#include "features/trivia/trivia.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <sstream>

#include "common/text.h"
#include "core/channel_store.h"
#include "core/context.h"
#include "core/game_relay.h"
#include "core/request.h"
#include "features/trivia/rules.h"

namespace zc {
namespace {

using trivia::Question;

constexpr std::int64_t question_ms = 120'000;
// Must stay below question_ms: catch_up gives the hint only before the round ends, so a longer
// wait would mean no hint at all.
constexpr std::int64_t hint_after_ms = 60'000;
constexpr std::int64_t gap_ms = 5'000;  // between an answer (or the time-out) and the next question
// The refusal text in on_start names this number too, so change both together.
constexpr int max_questions = 200;
// Also written out in upload_batch's refusal message.
constexpr std::int64_t max_batches_per_owner = 50;
// Room for the form around an uploaded file, on top of the file's own limit: 256 KB plus 64 KB
// makes 320 KB for the request. A file slightly over its limit can thus still reach upload_batch
// and get the message that names the limit.
constexpr std::uint64_t multipart_overhead = 64 * 1024;

const std::map<std::string, std::string>& labels() {
    static const std::map<std::string, std::string> m = {{"general", "General"},
                                                         {"science", "Science"},
                                                         {"history", "History"},
                                                         {"geography", "Geography"},
                                                         {"entertainment", "Entertainment"},
                                                         {"sports", "Sports"},
                                                         {"technology", "Technology"},
                                                         {"philippines", "Philippines"},
                                                         {"math", "Math"},
                                                         {"definition", "Definition"},
                                                         {"scramble", "Scramble"},
                                                         {"wordplay", "Word Play"},
                                                         {"custom", "My Trivia"}};
    return m;
}
// Falls back to the value itself, which matters for batch questions: their category is free text
// from the file, so "Chemistry" is shown as written.
std::string label_of(const std::string& category) {
    auto it = labels().find(category);
    return it == labels().end() ? category : it->second;
}

std::string points(std::int64_t n) { return std::to_string(n) + (n == 1 ? " pt" : " pts"); }

// One room's running game. While open is true, round_end and hint_at count; in the gap after a
// round only next_at does. While paused none of them do, and the time left is kept in paused_left
// and paused_hint.
struct Game {
    std::string code;
    std::int64_t channel_id = 0;
    std::int64_t author = 0;  // who started it; the chat lines stand in that user's name
    std::vector<Question> pool;
    // Position in pool of the question to ask next; it goes back to 0 when an endless game has
    // used up the pool.
    std::size_t next = 0;
    int total = 0;  // 0: endless
    // Number of the current question, from 0; ask_next raises it before use, hence the start at
    // -1. Chat lines show it plus one.
    int index = -1;
    // Stays set through the gap after a round, so windows still show the question; open tells
    // whether it can be answered.
    std::optional<Question> current;
    bool open = false;  // the current question still takes answers
    bool hinted = false;
    bool paused = false;
    std::int64_t round_end = 0;
    std::int64_t hint_at = 0;
    std::int64_t next_at = 0;      // the next question, after a gap
    std::int64_t paused_left = 0;  // of the round or the gap when paused
    std::int64_t paused_hint = 0;
};

// Must be owned by a shared_ptr before install runs, since the handlers take their share of it
// through shared_from_this.
class Trivia : public std::enable_shared_from_this<Trivia> {
public:
    explicit Trivia(ServerContext& ctx) : ctx_(ctx), store_(ctx) {}

    void install(FeatureRegistry& r);

private:
    // --- state sent to windows ---------------------------------------------------------------

    json scores_json(std::int64_t channel_id) {
        // Scores belong to the room, not to a game: they carry over from one game to the next
        // until someone resets them. Keys are user ids as strings, because JSON object keys have
        // to be.
        json scores = json::object();
        auto st = ctx_.db.prepare(
            "SELECT user_id, username, score FROM trivia_scores WHERE channel_id = ? AND score > 0 "
            "ORDER BY score DESC, user_id");
        st.bind(1, channel_id);
        while (st.step())
            scores[std::to_string(st.get_int(0))] = {{"username", st.get_text(1)},
                                                     {"score", st.get_int(2)}};
        return scores;
    }

    json state_json(const ChannelRow& c) {
        // Starts as the full answer for a room without a game, scores included; a running game
        // then overwrites the rest. The accepted answers are never put in, and the hint stays
        // empty until catch_up has given it.
        json out = {{"channelCode", c.code},
                    {"active", false},
                    {"paused", false},
                    {"currentQuestion", nullptr},
                    {"scores", scores_json(c.id)},
                    {"roundEnd", nullptr}};
        auto it = games_.find(c.code);
        if (it == games_.end()) return out;
        const Game& g = it->second;
        out["active"] = true;
        out["paused"] = g.paused;
        if (g.current)
            out["currentQuestion"] = {{"category", g.current->category},
                                      {"questionIndex", g.index},
                                      {"totalQuestions", g.total},
                                      {"question", g.current->question},
                                      {"hint", g.hinted ? trivia::hint_of(*g.current) : ""},
                                      {"infinite", g.total == 0}};
        // Left null in the gap and while paused, when no countdown is running.
        if (g.open && !g.paused) out["roundEnd"] = g.round_end;
        return out;
    }

    void tell_state(const std::string& code) {
        // Reads the room afresh by its code and sends nothing if it can't be found.
        if (auto c = store_.find_by_code(code))
            ctx_.hub.emit_to_room(room_hub_name(code), "trivia-state", state_json(*c));
    }

    void tell_active(const std::string& code, bool active) {
        ctx_.hub.emit_to_room(room_hub_name(code), "trivia-active",
                              {{"channelCode", code}, {"active", active}});
    }

    void announce(const Game& g, const std::string& type, const std::string& text,
                  std::int64_t winner = 0) {
        // The callback receives the id of the new message and stores its type and winner under it;
        // the message-field hook in install reads that row back when the message is sent out. A
        // winner of 0 is stored as NULL.
        ctx_.registry.post_room_notice(g.code, g.author, text, [&](std::int64_t id) {
            ctx_.db.exec(
                "INSERT INTO trivia_announcements(message_id, type, winner_id) VALUES(?, ?, ?)", id,
                type, winner ? std::optional(winner) : std::nullopt);
        });
    }

    // --- the round -----------------------------------------------------------------------------

    void ask_next(Game& g) {
        const auto now = ctx_.clock.now_ms();
        // With a total of 10, index is 9 after the tenth question, so the next call sees 10 >= 10
        // and ends the game. g is destroyed by finish, hence the immediate return.
        if ((g.total > 0 && g.index + 1 >= g.total) || g.pool.empty())
            return finish(g.code, "over");
        if (g.next >= g.pool.size()) {
            // Endless games ask everything again, in a new order.
            std::shuffle(g.pool.begin(), g.pool.end(), rng_);
            g.next = 0;
        }
        // A copy, so reshuffling the pool later cannot change the question being played.
        g.current = g.pool[g.next++];
        ++g.index;
        g.open = true;
        g.hinted = false;
        g.round_end = now + question_ms;
        g.hint_at = now + hint_after_ms;
        g.next_at = 0;
        announce(g, "question",
                 "❓ **Question " + std::to_string(g.index + 1) +
                     (g.total ? " / " + std::to_string(g.total) : "") + "** (" +
                     label_of(g.current->category) + "): " + g.current->question);
    }

    void close_round(Game& g, const std::string& text, const std::string& type,
                     std::int64_t winner = 0) {
        // Closed before the announcement goes out, so no second guess can win the same round.
        g.open = false;
        g.next_at = ctx_.clock.now_ms() + gap_ms;
        announce(g, type, text, winner);
    }

    std::string answer_of(const Game& g) const {
        // The first answer is the one shown to players, whichever spelling won; empty when there
        // is no question or it has no answers.
        return g.current && !g.current->answers.empty() ? g.current->answers.front() : "";
    }

    // Applies every deadline the clock has passed, in order; true when something changed.
    bool catch_up(const std::string& code) {
        bool changed = false;
        // A late call may have several steps to apply, such as closing a round and asking the next
        // question. The bound keeps one call from looping on without end.
        for (int guard = 0; guard < 8; ++guard) {
            // Looked up again on each pass, because ask_next may have finished the game and erased
            // it in the pass before.
            auto it = games_.find(code);
            if (it == games_.end() || it->second.paused) return changed;
            Game& g = it->second;
            const auto now = ctx_.clock.now_ms();
            // If the round's end has passed as well, the hint is left out and the time-out below
            // is applied straight away.
            if (g.open && !g.hinted && now >= g.hint_at && now < g.round_end) {
                g.hinted = true;
                announce(g, "question", "💡 **Hint:** " + trivia::hint_of(*g.current));
            } else if (g.open && now >= g.round_end) {
                close_round(g, "⏰ Time's up! The answer was **" + answer_of(g) + "**.", "question");
                // Replaces the time close_round took from the clock, so a late check does not
                // stretch the gap. If a round ended at 120,000 and is noticed at 122,000, the next
                // question is due at 125,000 instead of 127,000.
                g.next_at = g.round_end + gap_ms;
            } else if (!g.open && g.next_at && now >= g.next_at) {
                ask_next(g);
            } else {
                return changed;
            }
            changed = true;
        }
        return changed;
    }

    // The deadlines of a game's question: the hint and its end while it takes answers, the
    // next question after it.
    static std::vector<std::int64_t> deadlines(const Game& g) {
        // A paused game has no deadlines. In the list below, 0 stands for one that does not apply
        // at the moment.
        if (g.paused) return {};
        return {g.open && !g.hinted ? g.hint_at : 0, g.open ? g.round_end : 0,
                g.open ? 0 : g.next_at};
    }

    void finish(std::string code, const std::string& why) {  // a copy: the game holding it goes
        auto it = games_.find(code);
        if (it == games_.end()) return;
        // Moved out of the map first: the announcement still needs the game's author and room,
        // while tell_state at the end must no longer find a game there.
        Game g = std::move(it->second);
        games_.erase(it);
        auto st = ctx_.db.prepare(
            "SELECT username, score FROM trivia_scores WHERE channel_id = ? AND score > 0 "
            "ORDER BY score DESC, user_id LIMIT 3");
        st.bind(1, g.channel_id);
        std::string top;
        // Three medals for the query's LIMIT 3; raising the limit alone would read past this
        // array.
        const char* medals[] = {"🥇", "🥈", "🥉"};
        for (int i = 0; st.step(); ++i)
            top += std::string(i ? " · " : "") + medals[i] + " **" + st.get_text(0) + "** " +
                   points(st.get_int(1));
        announce(g, "gameover",
                 std::string(why == "over" ? "🏁 **Trivia over!** " : "🏁 **Trivia ended.** ") +
                     (top.empty() ? "No one scored." : "Scoreboard: " + top));
        tell_active(code, false);
        tell_state(code);
        clock_.schedule();
    }

    // --- requests ------------------------------------------------------------------------------

    void on_get_state(SocketEvent& ev) {
        auto c = game_room(ev, ctx_, store_);
        if (!c) return;
        // Overdue steps are applied first, so a window that has just opened doesn't get a question
        // whose time is already up.
        clock_.catch_up_and_tell(c->code);
        ctx_.hub.emit_to_socket(ev.socket.id, "trivia-state", state_json(*c));
        ev.ack.ok();
    }

    std::vector<Question> pool_for(const ChannelRow& c, std::int64_t starter,
                                   const std::vector<std::string>& categories) {
        // Custom questions come only from the enabled batches that the starter uploaded in this
        // room; another controller's batches are not used. The result is a copy, so turning a
        // batch off or deleting it does not affect a running game.
        std::vector<Question> pool;
        for (const auto& cat : categories) {
            if (cat != "custom") {
                auto part = trivia::bank(cat);
                pool.insert(pool.end(), part.begin(), part.end());
                continue;
            }
            auto st = ctx_.db.prepare(
                "SELECT q.question, q.answers, q.hint, q.category FROM trivia_questions q JOIN "
                "trivia_batches b ON b.id = q.batch_id WHERE b.channel_id = ? AND b.owner_id = ? "
                "AND b.enabled = 1 ORDER BY q.id");
            st.bind_all(c.id, starter);
            while (st.step()) {
                Question q{st.get_text(3), st.get_text(0), {}, st.get_text(2)};
                // With exceptions turned off, broken JSON gives a value that is not an array, and
                // the question ends up without answers.
                const auto answers = json::parse(st.get_text(1), nullptr, false);
                if (answers.is_array())
                    for (const auto& a : answers)
                        if (a.is_string()) q.answers.push_back(a.get<std::string>());
                // A question nobody could answer is left out of the pool.
                if (!q.answers.empty()) pool.push_back(std::move(q));
            }
        }
        std::shuffle(pool.begin(), pool.end(), rng_);
        return pool;
    }

    void on_start(SocketEvent& ev) {
        auto c = guard_.controlled(ev);
        if (!c) return;
        const json& p = ev.payload();
        // A room without this setting counts as having trivia turned on.
        if (room_settings(ctx_, c->id).value("trivia_enabled", 1) == 0)
            return fail(ev, ctx_, "Trivia is turned off in this room.");
        if (games_.count(c->code)) return fail(ev, ctx_, "A trivia game is already running.");
        // Unknown values and duplicates are dropped silently. A repeated category would otherwise
        // put each of its questions into the pool twice.
        std::vector<std::string> categories;
        if (p.contains("categories") && p["categories"].is_array())
            for (const auto& v : p["categories"])
                if (v.is_string() && trivia::is_category(v.get<std::string>()) &&
                    std::find(categories.begin(), categories.end(), v.get<std::string>()) ==
                        categories.end())
                    categories.push_back(v.get<std::string>());
        if (categories.empty()) return fail(ev, ctx_, "Choose at least one category.");
        const auto count = whole_number_field(p, "questionCount", 0, max_questions, 10);
        if (!count) return fail(ev, ctx_, "The number of questions must be between 0 and 200.");
        ctx_.hub.emit_to_room(room_hub_name(c->code), "trivia-loading", {{"channelCode", c->code}});
        auto pool = pool_for(*c, ev.socket.user.id, categories);
        if (pool.empty()) {
            ctx_.hub.emit_to_room(room_hub_name(c->code), "trivia-load-error",
                                  {{"channelCode", c->code}});
            return fail(ev, ctx_, "There are no questions in the chosen categories.");
        }
        // From here on the room has a running game. The earlier refusals all return before this
        // line, so a failed start leaves no half-filled entry behind.
        Game& g = games_[c->code];
        g.code = c->code;
        g.channel_id = c->id;
        g.author = ev.socket.user.id;
        g.pool = std::move(pool);
        // 0 stays 0 and means endless. Otherwise the game is no longer than its pool, so no
        // question repeats: asking for 50 with only the 6 math questions gives a game of 6.
        g.total = *count == 0 ? 0 : std::min<int>(*count, static_cast<int>(g.pool.size()));
        std::string names;
        for (const auto& cat : categories) names += (names.empty() ? "" : ", ") + label_of(cat);
        announce(g, "started",
                 "🧠 **Trivia started!** " +
                     (g.total ? std::to_string(g.total) + " questions" : std::string("Endless")) +
                     " · " + names + ". Type your answers in chat.");
        tell_active(c->code, true);
        // Cannot end the game here, as the pool is not empty and total is either 0 or at least 1.
        ask_next(g);
        tell_state(c->code);
        clock_.schedule();
        ev.ack.ok();
    }

    void on_pause(SocketEvent& ev, bool pause) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        // Pausing twice would overwrite the saved times, and resuming a game that isn't paused
        // would set its deadlines from stale ones, so a repeat is just acknowledged.
        if (g->paused == pause) return ev.ack.ok();
        const auto now = ctx_.clock.now_ms();
        if (pause) {
            // Deadlines are clock times and would run out during a pause, so the time left is
            // saved instead. Paused 50 seconds into a round, a game keeps 70 seconds for the
            // answer and 10 for the hint.
            g->paused_left = std::max<std::int64_t>(0, (g->open ? g->round_end : g->next_at) - now);
            g->paused_hint = std::max<std::int64_t>(0, g->hint_at - now);
        } else {
            // Puts the saved time in front of the present moment. After a hint has been given,
            // hint_at no longer matters, because hinted stays true.
            if (g->open) {
                g->round_end = now + g->paused_left;
                g->hint_at = now + g->paused_hint;
            } else {
                g->next_at = now + g->paused_left;
            }
        }
        g->paused = pause;
        tell_state(r->room.code);
        clock_.schedule();
        ev.ack.ok();
    }

    void on_skip(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        Game* g = r->game;
        // In the gap the answer has already been announced, so a skip only cuts the wait short.
        if (g->open)
            announce(*g, "question",
                     "⏭ Question skipped. The answer was **" + answer_of(*g) + "**.");
        // Skipping also resumes a paused game; otherwise the new question would have no running
        // deadlines and take no answers.
        g->paused = false;
        g->open = false;
        ask_next(*g);
        // Uses the room's code instead of g, since skipping the last question has just ended the
        // game.
        tell_state(r->room.code);
        clock_.schedule();
        ev.ack.ok();
    }

    void on_end(SocketEvent& ev) {
        auto r = guard_.running(ev);
        if (!r) return;
        finish(r->room.code, "ended");
        ev.ack.ok();
    }

    void on_reset_scores(SocketEvent& ev) {
        auto c = guard_.controlled(ev);
        if (!c) return;
        // Removes the whole room's scores. A running game goes on, and the next right answer
        // starts again from 1.
        ctx_.db.exec("DELETE FROM trivia_scores WHERE channel_id = ?", c->id);
        tell_state(c->code);
        ev.ack.ok();
    }

    // A room message that answers the open question scores for its sender.
    void on_message(const StoredMessage& m) {
        if (m.is_dm) return;
        std::string code;
        // Messages carry a channel id while games are filed under room codes, so the running games
        // are searched for a match.
        for (const auto& [c, g] : games_)
            if (g.channel_id == m.channel_id) code = c;
        if (code.empty()) return;
        // Applies overdue steps first, so a message that comes after the round's end cannot win
        // it. This may end the game, which is why it is looked up only afterwards.
        catch_up(code);
        auto it = games_.find(code);
        if (it == games_.end()) return;
        Game& game = it->second;
        if (!game.open || game.paused || !game.current ||
            !trivia::is_correct(*game.current, m.content))
            return;
        // The first right answer creates the row with a score of 1 and later ones add 1. The
        // stored name is refreshed each time, so the scoreboard shows the name last used when
        // scoring.
        ctx_.db.exec(
            "INSERT INTO trivia_scores(channel_id, user_id, username, score) VALUES(?, ?, ?, 1) "
            "ON CONFLICT(channel_id, user_id) DO UPDATE SET score = score + 1, "
            "username = excluded.username",
            m.channel_id, m.sender_id, m.sender_name);
        const auto score =
            ctx_.db
                .query_int("SELECT score FROM trivia_scores WHERE channel_id = ? AND user_id = ?",
                           m.channel_id, m.sender_id)
                .value_or(1);
        close_round(game,
                    "🎉 **" + m.sender_name + "** got it! The answer was **" + answer_of(game) +
                        "** · " + m.sender_name + " has " + points(score),
                    "win", m.sender_id);
        tell_state(code);
        clock_.schedule();
    }

    // --- question batches ----------------------------------------------------------------------

    // The room of a batch route when the caller controls its games: otherwise 404, so that
    // nobody learns which rooms exist.
    std::optional<ChannelRow> batch_room(const HttpRequest& req, const Reply& reply) {
        // A room that is missing, is a direct message or can't be seen by the caller gets the same
        // 404. Someone who sees the room but doesn't control its games gets a 403. An empty result
        // means the reply has been sent, and the caller must simply return.
        auto it = req.params.find("code");
        auto c = it == req.params.end() ? std::nullopt : store_.find_by_code(it->second);
        if (!c || c->is_dm || !store_.can_see(*c, *req.user)) {
            reply(HttpResponse::error(404, "Room not found."));
            return std::nullopt;
        }
        if (!controls_room_games(ctx_, *c, req.user->id)) {
            reply(
                HttpResponse::error(403, "Only the room's creator and moderators manage trivia."));
            return std::nullopt;
        }
        return c;
    }

    std::optional<std::int64_t> own_batch(const HttpRequest& req, const ChannelRow& c,
                                          const Reply& reply) {
        auto it = req.params.find("batchId");
        // Another user's batch, a batch of another room and a malformed id all give the same 404
        // as one that does not exist. As in batch_room, the reply has been sent when nothing is
        // returned.
        auto id = it == req.params.end() ? std::nullopt : id_value(json(it->second));
        if (id &&
            ctx_.db.query_int(
                "SELECT 1 FROM trivia_batches WHERE id = ? AND channel_id = ? AND owner_id = ?",
                *id, c.id, req.user->id))
            return id;
        reply(HttpResponse::error(404, "Batch not found."));
        return std::nullopt;
    }

    void tell_batches(const ChannelRow& c, std::int64_t owner) {
        // Only the owner is told, since lists and games use a batch for its owner alone.
        ctx_.hub.emit_to_user(owner, "room-trivia-batches-updated", {{"channelCode", c.code}});
    }

    void list_batches(const HttpRequest& req, Reply reply) {
        auto c = batch_room(req, reply);
        if (!c) return;
        auto st = ctx_.db.prepare(
            "SELECT b.id, b.name, b.created_at, b.enabled, (SELECT COUNT(*) FROM trivia_questions "
            "q "
            "WHERE q.batch_id = b.id) FROM trivia_batches b WHERE b.channel_id = ? AND b.owner_id "
            "= "
            "? ORDER BY b.id DESC");
        st.bind_all(c->id, req.user->id);
        json batches = json::array();
        while (st.step())
            batches.push_back({{"id", st.get_int(0)},
                               {"name", st.get_text(1)},
                               {"createdAt", iso_time(st.get_int(2))},
                               {"enabled", st.get_int(3) != 0},
                               {"questionCount", st.get_int(4)}});
        reply(HttpResponse::ok({{"batches", batches}}));
    }

    void upload_batch(const HttpRequest& req, Reply reply) {
        auto c = batch_room(req, reply);
        if (!c) return;
        const UploadedFile* file = nullptr;
        for (const auto& f : req.files)
            if (f.field == "file") file = &f;
        if (!file) return reply(HttpResponse::error(400, "Choose a .csv or .txt file."));
        const auto ext = lower(std::filesystem::path(file->original_name).extension().string());
        if (ext != ".csv" && ext != ".txt")
            return reply(HttpResponse::error(400, "Choose a .csv or .txt file."));
        // Checked before the file is read into memory; parse_batch tests the same limit again on
        // the text itself.
        if (file->size > trivia::max_batch_bytes)
            return reply(HttpResponse::error(413, "The file is larger than 256 KB."));
        auto name_it = req.fields.find("name");
        std::string name = trim(name_it == req.fields.end() ? "" : name_it->second);
        // Without a name in the form, the batch takes the file's name without its extension:
        // "capitals.csv" becomes "capitals".
        if (name.empty()) name = trim(std::filesystem::path(file->original_name).stem().string());
        if (name.empty()) name = "My questions";
        if (!utf8_code_points(name) || utf8_length(name) > trivia::max_batch_name_chars ||
            std::any_of(name.begin(), name.end(),
                        [](char ch) { return static_cast<unsigned char>(ch) < 0x20; }))
            return reply(HttpResponse::error(400, "The batch name must be up to 80 characters."));
        if (ctx_.db
                .query_int(
                    "SELECT COUNT(*) FROM trivia_batches WHERE channel_id = ? AND owner_id = ?",
                    c->id, req.user->id)
                .value_or(0) >= max_batches_per_owner)
            return reply(
                HttpResponse::error(400, "You have 50 batches in this room; delete one first."));
        std::ifstream in(file->temp_path, std::ios::binary);
        std::ostringstream text;
        // Inserting an empty file's buffer sets the stream's fail bit, but the text is then simply
        // empty and parse_batch reports that the file holds no questions.
        text << in.rdbuf();
        const auto parsed = trivia::parse_batch(text.str());
        if (parsed.error) return reply(HttpResponse::error(400, *parsed.error));
        // Nothing usable means no batch is created, yet the request still succeeds so that the
        // reasons for each row can be shown.
        if (parsed.questions.empty())
            return reply(HttpResponse::ok({{"inserted", 0}, {"errors", parsed.errors}}));
        // The batch and its questions are written in one transaction, committed after the last
        // question, so a batch is not left with only part of them.
        Database::Transaction tx(ctx_.db);
        ctx_.db.exec(
            "INSERT INTO trivia_batches(channel_id, owner_id, name, enabled, created_at) VALUES(?, "
            "?, ?, 1, ?)",
            c->id, req.user->id, name, ctx_.clock.now_ms());
        // Read before the questions go in, since each of those inserts produces an id of its own.
        const auto batch = ctx_.db.last_insert_id();
        // Answers are stored as a JSON array in one text column, the form pool_for reads back.
        auto ins = [&](const Question& q) {
            ctx_.db.exec(
                "INSERT INTO trivia_questions(batch_id, question, answers, hint, category) "
                "VALUES(?, ?, ?, ?, ?)",
                batch, q.question, json(q.answers).dump(), q.hint, q.category);
        };
        for (const auto& q : parsed.questions) ins(q);
        tx.commit();
        tell_batches(*c, req.user->id);
        reply(HttpResponse::ok({{"inserted", parsed.questions.size()}, {"errors", parsed.errors}}));
    }

    void patch_batch(const HttpRequest& req, Reply reply) {
        auto c = batch_room(req, reply);
        if (!c) return;
        auto id = own_batch(req, *c, reply);
        if (!id) return;
        auto body = body_object(req);
        if (!body || !body->contains("enabled") || !(*body)["enabled"].is_boolean())
            return reply(HttpResponse::error(400, "Send enabled as true or false."));
        // Takes effect with the next game that is started; a running one keeps the pool it was
        // given.
        ctx_.db.exec("UPDATE trivia_batches SET enabled = ? WHERE id = ?",
                     (*body)["enabled"].get<bool>(), *id);
        tell_batches(*c, req.user->id);
        reply(HttpResponse::ok(json::object()));
    }

    void delete_batch(const HttpRequest& req, Reply reply) {
        auto c = batch_room(req, reply);
        if (!c) return;
        auto id = own_batch(req, *c, reply);
        if (!id) return;
        Database::Transaction tx(ctx_.db);
        // Questions go before the batch they refer to, so none is left pointing at a missing one.
        ctx_.db.exec("DELETE FROM trivia_questions WHERE batch_id = ?", *id);
        ctx_.db.exec("DELETE FROM trivia_batches WHERE id = ?", *id);
        tx.commit();
        tell_batches(*c, req.user->id);
        reply(HttpResponse::ok({{"success", true}}));
    }

    ServerContext& ctx_;
    ChannelStore store_;
    std::map<std::string, Game> games_;  // by room code
    // Holds a reference to games_ and calls back into this object, so it is declared after games_
    // and destroyed before it. It is given catch_up to apply what is due and tell_state to report
    // it.
    RoomGameClock<Game> clock_{ctx_, games_, deadlines,
                               [this](const std::string& code) { return catch_up(code); },
                               [this](const std::string& code) { tell_state(code); }};
    // Shared checks for the control events: who may run games here, and whether one is running. It
    // is also handed the clock's catch-up, and like the clock it refers to games_.
    RoomGameGuard<Game> guard_{ctx_,
                               games_,
                               {"Only the room's creator and moderators can run trivia.",
                                "No trivia game is running in this room."},
                               [this](const ChannelRow& c, std::int64_t user_id) {
                                   return controls_room_games(ctx_, c, user_id);
                               },
                               [this](const std::string& code) { clock_.catch_up_and_tell(code); }};
    std::mt19937 rng_{std::random_device{}()};
};

void Trivia::install(FeatureRegistry& r) {
    // Scores and batches disappear with their room or user, questions with their batch, and
    // announcement marks with their message. The primary key of trivia_scores is what on_message's
    // ON CONFLICT clause relies on.
    r.add_migration("trivia-001-tables",
                    "CREATE TABLE trivia_scores ("
                    " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
                    " user_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " username TEXT NOT NULL,"
                    " score INTEGER NOT NULL DEFAULT 0,"
                    " PRIMARY KEY(channel_id, user_id));"
                    "CREATE TABLE trivia_batches ("
                    " id INTEGER PRIMARY KEY,"
                    " channel_id INTEGER NOT NULL REFERENCES channels(id) ON DELETE CASCADE,"
                    " owner_id INTEGER NOT NULL REFERENCES users(id) ON DELETE CASCADE,"
                    " name TEXT NOT NULL,"
                    " enabled INTEGER NOT NULL DEFAULT 1,"
                    " created_at INTEGER NOT NULL);"
                    "CREATE INDEX trivia_batches_owner ON trivia_batches(channel_id, owner_id);"
                    "CREATE TABLE trivia_questions ("
                    " id INTEGER PRIMARY KEY,"
                    " batch_id INTEGER NOT NULL REFERENCES trivia_batches(id) ON DELETE CASCADE,"
                    " question TEXT NOT NULL,"
                    " answers TEXT NOT NULL,"
                    " hint TEXT NOT NULL,"
                    " category TEXT NOT NULL);"
                    "CREATE INDEX trivia_questions_batch ON trivia_questions(batch_id);"
                    "CREATE TABLE trivia_announcements ("
                    " message_id INTEGER PRIMARY KEY REFERENCES messages(id) ON DELETE CASCADE,"
                    " type TEXT NOT NULL,"
                    " winner_id INTEGER);");
    // Covers the events that change a game or its scores; trivia-get-state, which asks for the
    // state, is not in this group.
    r.limit_events("rooms", {"trivia-start", "trivia-pause", "trivia-resume", "trivia-skip",
                             "trivia-end", "trivia-reset-scores"});
    auto self = shared_from_this();
    r.on_event("trivia-get-state", [self](SocketEvent& ev) { self->on_get_state(ev); });
    r.on_event("trivia-start", [self](SocketEvent& ev) { self->on_start(ev); });
    r.on_event("trivia-pause", [self](SocketEvent& ev) { self->on_pause(ev, true); });
    r.on_event("trivia-resume", [self](SocketEvent& ev) { self->on_pause(ev, false); });
    r.on_event("trivia-skip", [self](SocketEvent& ev) { self->on_skip(ev); });
    r.on_event("trivia-end", [self](SocketEvent& ev) { self->on_end(ev); });
    r.on_event("trivia-reset-scores", [self](SocketEvent& ev) { self->on_reset_scores(ev); });
    // Holds only a weak pointer, so this hook alone does not keep the feature alive and does
    // nothing once it is gone.
    r.on_message_stored([weak = weak_from_this()](const StoredMessage& m) {
        if (auto s = weak.lock()) s->on_message(m);
    });
    // Runs per message and leaves those without a trivia_announcements row unchanged. It needs
    // only ctx, which therefore has to outlive the registry's use of this hook.
    r.add_message_fields([&ctx = ctx_](std::int64_t id, json& message) {
        auto st =
            ctx.db.prepare("SELECT type, winner_id FROM trivia_announcements WHERE message_id = ?");
        st.bind(1, id);
        if (!st.step()) return;
        message["trivia_announcement"] = true;
        message["trivia_type"] = st.get_text(0);
        if (!st.is_null(1)) message["trivia_winner_id"] = st.get_int(1);
    });
    const std::string batches = "/api/rooms/:code/trivia/batches";
    r.add_route("GET", batches, [self](const HttpRequest& req, Reply reply) {
        self->list_batches(req, std::move(reply));
    });
    r.add_upload_route(
        batches,
        [self](const HttpRequest& req, Reply reply) { self->upload_batch(req, std::move(reply)); },
        RouteAuth::user, trivia::max_batch_bytes + multipart_overhead);
    r.add_route("PATCH", batches + "/:batchId", [self](const HttpRequest& req, Reply reply) {
        self->patch_batch(req, std::move(reply));
    });
    r.add_route("DELETE", batches + "/:batchId", [self](const HttpRequest& req, Reply reply) {
        self->delete_batch(req, std::move(reply));
    });
}

}  // namespace

void register_trivia(FeatureRegistry& registry, ServerContext& ctx) {
    // Has to be a shared_ptr: install calls shared_from_this, which throws std::bad_weak_ptr on an
    // object that no shared_ptr owns.
    auto trivia = std::make_shared<Trivia>(ctx);
    trivia->install(registry);
    // The registry's handlers hold the feature; nothing else keeps it.
}

}  // namespace zc
