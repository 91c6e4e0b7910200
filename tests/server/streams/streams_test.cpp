/*
 * Tests camera and screen sharing on two levels. The first tests call the room's state object
 * directly, passing times as plain numbers. The last one goes through the voice and stream
 * handlers with a database, a fake clock and two users in a room, and counts what reaches the
 * other user's socket. Both levels centre on a camera kept after its owner leaves voice: it stays
 * on until a deadline unless the owner comes back first.
 */
#include "features/streams/streams.h"

#include <gtest/gtest.h>

#include <map>

#include "../unit/test_context.h"
#include "core/channel_store.h"
#include "features/room_moderation/room_moderation.h"
#include "features/rooms/rooms.h"
#include "features/streams/rules.h"
#include "features/voice/voice.h"

namespace zc {
namespace {

using streams::Room;
using streams::Viewer;

TEST(StreamsRules, TheScreenEntitlement) {
    struct Case {
        bool admin;
        int level;
        bool perk;
        bool allowed;
    };
    // Any one of the three grounds is enough: an administrator or a perk holder passes at level 0,
    // and everyone else needs level 30, so 29 fails.
    for (const auto& c :
         {Case{false, 0, false, false}, Case{false, 29, false, false}, Case{false, 30, false, true},
          Case{true, 0, false, true}, Case{false, 0, true, true}}) {
        EXPECT_EQ(streams::can_share_screen(c.admin, c.level, c.perk), c.allowed)
            << c.admin << " " << c.level << " " << c.perk;
    }
    // A switch that was never set reads as empty and counts as on.
    EXPECT_TRUE(streams::global_switch_on(""));
    EXPECT_TRUE(streams::global_switch_on("true"));
    EXPECT_FALSE(streams::global_switch_on("false"));
}

TEST(StreamsRules, AKeptCameraIsNotLiveUntilAdoptedAndEndsOnTime) {
    Room r;
    EXPECT_TRUE(r.start_camera(1));
    EXPECT_FALSE(r.start_camera(1));  // already on: nothing to announce
    // The second argument is the deadline itself, not a duration. Until then the camera is still
    // on but no longer live.
    r.keep_camera(1, 1000);
    EXPECT_TRUE(r.camera_on(1));
    EXPECT_FALSE(r.camera_live(1));
    EXPECT_EQ(r.next_deadline(), 1000);
    // The deadline is inclusive: with 1000 set, 999 ends nothing, and further down a deadline of
    // 2000 ends the camera at exactly 2000.
    EXPECT_TRUE(r.expire(999).empty());
    // Adopting clears the deadline as well, otherwise the camera would end at 1000 despite its
    // owner's return.
    r.adopt_camera(1);
    EXPECT_TRUE(r.camera_live(1));
    EXPECT_FALSE(r.next_deadline());
    r.keep_camera(1, 2000);
    // expire() both removes the cameras that are due and returns their users, so the caller knows
    // whose end to announce.
    EXPECT_EQ(r.expire(2000), std::vector<std::int64_t>{1});
    EXPECT_FALSE(r.camera_on(1));
    EXPECT_TRUE(r.idle());
}

TEST(StreamsRules, ViewersAreWindowsCountedOncePerUser) {
    Room r;
    r.start_camera(1);
    r.start_screen(2, "two", false);
    // A viewer is a user id plus a socket id. The result says whether a window was added:
    // repeating {5, "a"} gives false, while {5, "b"} is a second window of the same user and gives
    // true.
    EXPECT_TRUE(r.watch_camera(1, Viewer{5, "a"}));
    EXPECT_FALSE(r.watch_camera(1, Viewer{5, "a"}));
    EXPECT_TRUE(r.watch_camera(1, Viewer{5, "b"}));
    EXPECT_TRUE(r.watch_camera(1, Viewer{6, "c"}));
    EXPECT_FALSE(r.watch_camera(9, Viewer{6, "c"}));  // no such camera
    EXPECT_TRUE(r.watch_screen(2, Viewer{6, "c"}));
    // Three windows are watching, but user 5 holds two of them, so two ids remain.
    EXPECT_EQ(streams::viewer_ids(r.cameras().at(1).viewers), (std::vector<std::int64_t>{5, 6}));
    // One socket may watch several streams; the result names the owners whose viewer lists
    // changed, here camera 1 and screen 2.
    const auto dropped = r.drop_socket("c");
    EXPECT_EQ(dropped.cameras, std::vector<std::int64_t>{1});
    EXPECT_EQ(dropped.screens, std::vector<std::int64_t>{2});
    // Window "b" of user 5 is still open, so closing "a" leaves the user in the list.
    EXPECT_TRUE(r.unwatch_camera(1, "a"));
    EXPECT_EQ(streams::viewer_ids(r.cameras().at(1).viewers), std::vector<std::int64_t>{5});
}

// What the server sent one socket, decoded: event name and payload.
struct Recorder final : SocketSink {
    std::vector<std::pair<std::string, json>> events;
    void send_packet(PacketPtr packet) override {
        // The event is a json array behind a short prefix. Packets without a bracket carry no
        // event and are skipped, and an event without a payload is stored with null.
        const auto at = packet->text.find('[');
        if (at == std::string::npos) return;
        const auto args = json::parse(packet->text.substr(at));
        events.emplace_back(args[0].get<std::string>(), args.size() > 1 ? args[1] : json());
    }
    void disconnect() override {}
    std::size_t count(const std::string& name) const {
        std::size_t n = 0;
        for (const auto& e : events) n += e.first == name;
        return n;
    }
};

// Voice and cameras over a real database, driven through their handlers with a fake clock.
struct Fixture {
    test::TestContext t;
    std::string code;
    std::map<std::string, SocketInfo> sockets;
    std::map<std::string, std::shared_ptr<Recorder>> sinks;

    Fixture() {
        register_rooms(t.registry, *t.ctx);
        register_room_moderation(t.registry, *t.ctx);
        register_voice(t.registry, *t.ctx);
        register_streams(t.registry, *t.ctx);
        // The tables must exist before the room and its users are created below.
        t.db->migrate(t.registry.migrations());
        code = ChannelStore(*t.ctx)
                   .create_room("Stage", t.make_user("owner"), false, "general", "")
                   .code;
        for (const char* name : {"ann", "ben"}) {
            SocketInfo s;
            s.id = std::string("sock-") + name;
            s.user = Accounts::to_auth_user(*t.accounts->find_user(t.make_user(name)));
            sinks[name] = std::make_shared<Recorder>();
            t.hub.add(s, sinks[name]);
            sockets[name] = s;
            send(name, "join-channel", {{"code", code}});
            send(name, "request-online-users", {{"code", code}});
        }
    }

    json send(const std::string& name, const std::string& event, json payload) {
        json answer;
        SocketEvent ev{sockets.at(name), event, json::array({std::move(payload)}),
                       Ack([&](const json& a) { answer = a; })};
        (*t.registry.find_event(event))(ev);
        return answer;
    }
};

TEST(StreamsFeature, AKeptCameraIsWithdrawnWhenNoReJoinComesInTime) {
    // Each round gets its own fixture, because the clock and the room's state must start afresh.
    for (const bool rejoin : {false, true}) {
        SCOPED_TRACE(rejoin);
        Fixture f;
        f.send("ann", "voice-join", {{"code", f.code}});
        ASSERT_EQ(f.send("ann", "webcam-started", {{"code", f.code}})["success"], true);
        // With keepCamera the leave is silent: ben hears of no stop, and the registry still
        // reports the camera as on.
        f.send("ann", "voice-leave", {{"code", f.code}, {"keepCamera", true}});
        EXPECT_EQ(f.sinks["ben"]->count("webcam-stopped"), 0u);
        EXPECT_TRUE(f.t.registry.camera_on(f.code, f.sockets["ann"].user.id));
        if (rejoin) f.send("ann", "voice-join", {{"code", f.code}});

        f.t.clock.advance(streams::kept_camera_ms - 1);
        // A request from ben follows each step of the clock, so the server has handled something
        // at that time before the counts are read. One millisecond before the limit nothing may
        // have stopped in either round.
        f.send("ben", "webcam-view-start",
               {{"code", f.code}, {"cameraUserId", f.sockets["ann"].user.id}});
        EXPECT_EQ(f.sinks["ben"]->count("webcam-stopped"), 0u);
        f.t.clock.advance(1);
        f.send("ben", "webcam-view-stop",
               {{"code", f.code}, {"cameraUserId", f.sockets["ann"].user.id}});
        // At the limit the camera is withdrawn once if its owner stayed away; after a re-join the
        // old deadline must no longer have any effect.
        EXPECT_EQ(f.sinks["ben"]->count("webcam-stopped"), rejoin ? 0u : 1u);
        EXPECT_EQ(f.t.registry.camera_on(f.code, f.sockets["ann"].user.id), rejoin);
    }
}

}  // namespace
}  // namespace zc
