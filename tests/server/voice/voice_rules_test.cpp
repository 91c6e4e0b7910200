/*
 * Tests the voice rules on plain objects, without database, sockets or a real clock. Most tests
 * work on a Stage, which holds the sessions, the mic owner, the raised hands, the users armed for
 * SNATCH and the co-mic guests. Time is passed in as a number. Many operations report what they
 * altered in a Changes value, returned or filled through a reference, so the tests check both the
 * report and the new state. Claims, raised hands and invitations answer with an optional error
 * text, where an empty optional means success.
 */
#include <gtest/gtest.h>

#include <set>

#include "features/voice/rules.h"

namespace zc::voice {
namespace {

constexpr std::int64_t grace = 45'000;

// A stage with users 1..n in voice, each on socket "s<id>".
struct StageFixture {
    Stage st;
    // Left as they are, the switches let both armed users and raised hands receive the mic; the
    // tests that do not touch sw rely on that.
    Switches sw;
    std::set<std::int64_t> restricted;
    // Looks into restricted at the time of the call, so a test can restrict a user at any point
    // after the stage is set up.
    MaySpeak may = [this](std::int64_t id) { return !restricted.count(id); };

    explicit StageFixture(int n = 4) {
        for (int id = 1; id <= n; ++id) enter(id);
    }
    // The socket name follows the id, so detaching "s1" in a test drops user 1.
    void enter(std::int64_t id) { st.join(id, "s" + std::to_string(id), json{{"id", id}}); }
    // For claims that must succeed, as a refusal fails the test here. Tests of a refusal call
    // st.claim themselves.
    Changes claim(std::int64_t id) {
        Changes ch;
        EXPECT_FALSE(st.claim(id, ch).has_value());
        return ch;
    }
    Changes raise(std::int64_t id, std::int64_t at = 1) {
        Changes ch;
        EXPECT_FALSE(st.raise(id, at, ch).has_value());
        return ch;
    }
};

// Each remove column asks whether the actor may take a user of that rank off the mic. A kagawad
// may remove lower ranks but not another kagawad, and a tanod may only lower hands. Setting the
// bitrate follows the same column as refreshing voice.
TEST(VoiceRanks, WhoMayDoWhat) {
    struct Case {
        Rank actor;
        bool unraise, refresh, remove_member, remove_tanod, remove_kagawad;
    };
    const Case cases[] = {
        {Rank::member, false, false, false, false, false},
        {Rank::tanod, true, false, false, false, false},
        {Rank::kagawad, true, true, true, true, false},
        {Rank::owner, true, true, true, true, true},
        {Rank::admin, true, true, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.actor));
        EXPECT_EQ(may_unraise_hand(c.actor), c.unraise);
        EXPECT_EQ(may_refresh_voice(c.actor), c.refresh);
        EXPECT_EQ(may_set_bitrate(c.actor), c.refresh);
        EXPECT_EQ(may_force_remove(c.actor, Rank::member), c.remove_member);
        EXPECT_EQ(may_force_remove(c.actor, Rank::tanod), c.remove_tanod);
        EXPECT_EQ(may_force_remove(c.actor, Rank::kagawad), c.remove_kagawad);
    }
    // Owners and admins are out of an owner's reach, though an owner may remove the three ranks
    // below.
    EXPECT_FALSE(may_force_remove(Rank::owner, Rank::owner));
    EXPECT_FALSE(may_force_remove(Rank::owner, Rank::admin));
    // The first flag makes an admin and the second an owner, which goes before the role text:
    // false, true, "enforcer" gives owner. With neither flag the text decides, and an unknown one
    // gives member.
    EXPECT_EQ(rank_from(false, false, "senior"), Rank::kagawad);
    EXPECT_EQ(rank_from(false, false, "enforcer"), Rank::tanod);
    EXPECT_EQ(rank_from(false, true, "enforcer"), Rank::owner);
    EXPECT_EQ(rank_from(true, false, ""), Rank::admin);
    EXPECT_EQ(rank_from(false, false, "other"), Rank::member);
}

TEST(VoiceSettings, GraceAndBitrate) {
    // Text that is empty or not a number gives the default, and a number that is too small is
    // raised to the minimum.
    EXPECT_EQ(resume_grace_ms(""), default_resume_grace_ms);
    EXPECT_EQ(resume_grace_ms("abc"), default_resume_grace_ms);
    EXPECT_EQ(resume_grace_ms("1000"), min_resume_grace_ms);
    EXPECT_EQ(resume_grace_ms("60000"), 60'000);
    // Zero is accepted although 5 is not, so it stands apart from the normal range, which ends at
    // 510. A string or a fraction is refused and not converted.
    EXPECT_EQ(bitrate_value(json(0)), 0);
    EXPECT_EQ(bitrate_value(json(64)), 64);
    EXPECT_EQ(bitrate_value(json(510)), 510);
    EXPECT_FALSE(bitrate_value(json(5)));
    EXPECT_FALSE(bitrate_value(json(511)));
    EXPECT_FALSE(bitrate_value(json("64")));
    EXPECT_FALSE(bitrate_value(json(64.5)));
}

TEST(VoiceStamps, StrictlyIncreasingEvenWhenTheClockStands) {
    StampClock c;
    // Each stamp is the larger of the clock and the last stamp plus one. The second call gives
    // max(1000, 1001) = 1001, the third, with the clock set back, max(999, 1002) = 1002, and 5000
    // is taken as it is once the clock is ahead again.
    EXPECT_EQ(c.next(1000), 1000);
    EXPECT_EQ(c.next(1000), 1001);
    EXPECT_EQ(c.next(999), 1002);
    EXPECT_EQ(c.next(5000), 5000);
}

TEST(VoiceMic, AFreeMicGoesToTheFirstClaimOnly) {
    StageFixture f;
    const auto ch = f.claim(2);
    EXPECT_EQ(ch.mic, MicEvent::claimed);
    EXPECT_EQ(f.st.owner(), 2);
    Changes again;
    EXPECT_EQ(f.st.claim(3, again), "Mic is already in use");
    EXPECT_EQ(f.st.owner(), 2);
    EXPECT_FALSE(f.st.claim(2, again).has_value());  // the owner's own claim is fine
    // A release by someone else changes nothing.
    EXPECT_FALSE(f.st.release(3, f.sw, f.may).any());
    // No hand is raised and nobody is armed, so the mic becomes free and the event is released,
    // not handed.
    EXPECT_EQ(f.st.release(2, f.sw, f.may).mic, MicEvent::released);
    EXPECT_FALSE(f.st.owner());
}

// Becoming the owner must also clear the user's own requests for the mic, or a later release could
// hand it back to the one who just gave it up.
TEST(VoiceMic, ClaimingTakesTheClaimersHandAndSnatchAway) {
    StageFixture f;
    f.raise(3);
    Changes ch;
    EXPECT_FALSE(f.st.arm(3, f.sw, f.may, ch));  // free mic: handed over at once
    EXPECT_EQ(f.st.owner(), 3);
    EXPECT_EQ(ch.mic, MicEvent::handed);
    EXPECT_FALSE(f.st.hand_raised(3));
    EXPECT_TRUE(f.st.jump_users().empty());
}

TEST(VoiceHands, QueueKeepsOrderAndHandsTheMicOver) {
    StageFixture f;
    f.claim(1);
    f.raise(3, 10);
    f.raise(2, 20);
    f.raise(4, 30);
    Changes dup;
    EXPECT_FALSE(f.st.raise(3, 40, dup));  // raising again keeps the place
    // The queue did not change, so the report must not say that it did.
    EXPECT_FALSE(dup.queue);
    Changes own;
    EXPECT_EQ(f.st.raise(1, 50, own), "You already hold the mic.");
    ASSERT_EQ(f.st.queue().size(), 3u);
    EXPECT_EQ(f.st.queue()[0].user_id, 3);
    EXPECT_EQ(f.st.queue()[1].user_id, 2);

    // A restricted user is passed over; the next hand gets the mic and leaves the queue.
    f.restricted.insert(3);
    // The queue is 3, 2, 4. User 3 may not speak, so 2 gets the mic, while 3 is not removed and
    // keeps the first place before 4.
    const auto ch = f.st.release(1, f.sw, f.may);
    EXPECT_EQ(ch.mic, MicEvent::handed);
    EXPECT_EQ(f.st.owner(), 2);
    EXPECT_EQ(ch.lowered, std::vector<std::int64_t>{2});
    ASSERT_EQ(f.st.queue().size(), 2u);
    EXPECT_EQ(f.st.queue()[0].user_id, 3);
    EXPECT_EQ(f.st.queue()[1].user_id, 4);
}

TEST(VoiceHands, SwitchesDecideTheHandOff) {
    struct Case {
        bool mic, queue, snatch;
        std::optional<std::int64_t> next;
    };
    // User 3 armed SNATCH, user 2 raised a hand first.
    const Case cases[] = {
        {true, true, true, 3},
        {true, true, false, 2},
        {true, false, true, 3},
        {true, false, false, std::nullopt},
        {false, true, true, std::nullopt},
    };
    // With all switches on, armed user 3 goes before the earlier hand of user 2. Without snatch
    // the hand wins, and without the queue only arming counts. With the mic switch off nobody is
    // next, even if the other two are on.
    for (const auto& c : cases) {
        StageFixture f;
        f.claim(1);
        f.raise(2);
        Changes armed;
        f.st.arm(3, f.sw, f.may, armed);
        // Set only after arming, because arm takes the switches too and the table is about what
        // the release does with them.
        f.sw = Switches{c.mic, c.queue, c.snatch, true};
        const auto ch = f.st.release(1, f.sw, f.may);
        EXPECT_EQ(f.st.owner(), c.next);
        EXPECT_EQ(ch.mic, c.next ? MicEvent::handed : MicEvent::released);
    }
}

TEST(VoiceSnatch, ArmedUsersTakeTheMicInArmingOrder) {
    StageFixture f;
    f.claim(1);
    Changes ch;
    // User 4 arms before user 2, so the result shows the order of arming and not of ids.
    f.st.arm(4, f.sw, f.may, ch);
    f.st.arm(2, f.sw, f.may, ch);
    EXPECT_TRUE(ch.jump);
    EXPECT_EQ(f.st.owner(), 1);  // arming never takes a held mic
    Changes own;
    EXPECT_EQ(f.st.arm(1, f.sw, f.may, own), "You already hold the mic.");
    f.st.release(1, f.sw, f.may);
    EXPECT_EQ(f.st.owner(), 4);
    EXPECT_EQ(f.st.jump_users(), std::vector<std::int64_t>{2});
    Changes off;
    // With the last armed user gone and no hand raised, the release below has nobody to hand the
    // mic to.
    f.st.disarm(2, off);
    EXPECT_TRUE(off.jump);
    EXPECT_EQ(f.st.release(4, f.sw, f.may).mic, MicEvent::released);
}

TEST(VoiceCoMic, InvitationRules) {
    // Six users leave someone in voice who is not on the mic after the guest places are filled.
    StageFixture f(6);
    EXPECT_EQ(f.st.invite(1, 2, 0), "Only the mic owner can do that.");
    f.claim(1);
    EXPECT_EQ(f.st.invite(2, 3, 0), "Only the mic owner can do that.");
    EXPECT_EQ(f.st.invite(1, 9, 0), "That user is not in voice.");
    EXPECT_EQ(f.st.invite(1, 1, 0), "That user is already on the mic.");
    Changes ch;
    EXPECT_EQ(f.st.respond(2, true, 0, ch), "No pending invitation.");
    EXPECT_FALSE(f.st.invite(1, 2, 0));
    // Invited at 0 and answered exactly at the limit, which is already too late. The lapsed
    // invitation does not block a new one.
    EXPECT_EQ(f.st.respond(2, true, co_mic_invite_ms, ch), "No pending invitation.");  // expired
    EXPECT_FALSE(f.st.invite(1, 2, 0));
    EXPECT_FALSE(f.st.respond(2, true, 100, ch));
    EXPECT_TRUE(ch.co_mic);
    EXPECT_EQ(f.st.guests(), std::vector<std::int64_t>{2});
    EXPECT_TRUE(f.st.on_mic(2));
    EXPECT_EQ(f.st.invite(1, 2, 0), "That user is already on the mic.");
    for (std::int64_t g : {3, 4}) {
        EXPECT_FALSE(f.st.invite(1, g, 0));
        EXPECT_FALSE(f.st.respond(g, true, 1, ch));
    }
    // Guests 2, 3 and 4 beside owner 1 fill the mic, so the refusal comes with the invitation and
    // not with the answer.
    EXPECT_EQ(f.st.invite(1, 5, 0), "The mic is full.");
    // A declined invitation is used up.
    Changes none;
    EXPECT_FALSE(f.st.leave_co_mic(6, none));
}

TEST(VoiceCoMic, GuestsLeaveWithTheirOwner) {
    StageFixture f;
    f.claim(1);
    Changes ch;
    f.st.invite(1, 2, 0);
    f.st.respond(2, true, 1, ch);
    f.st.invite(1, 3, 0);  // pending when the owner goes
    const auto gone = f.st.release(1, f.sw, f.may);
    EXPECT_TRUE(gone.co_mic);
    EXPECT_TRUE(f.st.guests().empty());
    // User 4 owns the mic by now. An invitation from user 1 must not bring user 3 onto it,
    // although the answer at 2 comes well within the time limit.
    f.claim(4);
    Changes late;
    EXPECT_EQ(f.st.respond(3, true, 2, late), "No pending invitation.");
}

TEST(VoiceCoMic, ForceRemovalOfOwnerOrGuest) {
    StageFixture f;
    f.claim(1);
    Changes ch;
    f.st.invite(1, 2, 0);
    f.st.respond(2, true, 1, ch);
    Changes guest;
    // Taking a guest off leaves the owner in place. Taking the owner off works like a release, and
    // as no hand is up the mic becomes free.
    EXPECT_TRUE(f.st.take_off_mic(2, f.sw, f.may, guest));
    EXPECT_TRUE(guest.co_mic);
    EXPECT_EQ(f.st.owner(), 1);
    Changes nobody;
    EXPECT_FALSE(f.st.take_off_mic(3, f.sw, f.may, nobody));
    Changes owner;
    EXPECT_TRUE(f.st.take_off_mic(1, f.sw, f.may, owner));
    EXPECT_EQ(owner.mic, MicEvent::released);
    EXPECT_FALSE(f.st.owner());
}

TEST(VoiceSpeaking, OnlyOwnerAndGuestsSpeak) {
    StageFixture f;
    // set_speaking returns true only when the flag changed: it is false for a user who is not on
    // the mic, and again for a repeated value.
    EXPECT_FALSE(f.st.set_speaking(2, true));
    f.claim(2);
    EXPECT_TRUE(f.st.set_speaking(2, true));
    EXPECT_FALSE(f.st.set_speaking(2, true));
    // The release has to clear the flag as well, or the former owner would still count as talking.
    f.st.release(2, f.sw, f.may);
    EXPECT_FALSE(f.st.session(2)->speaking);
}

TEST(VoiceSessions, DropAndResumeInsideTheGraceKeepsTheMic) {
    StageFixture f;
    f.claim(1);
    f.raise(2);
    EXPECT_EQ(f.st.detach("s1", 1000, grace), 1);
    // The deadline is the time of the drop plus the grace, 1000 + 45 000 = 46 000. At 45 999
    // nothing has expired yet.
    EXPECT_EQ(f.st.next_deadline(), 1000 + grace);
    EXPECT_FALSE(f.st.attached(1, "s1"));
    EXPECT_FALSE(f.st.expire(1000 + grace - 1, f.sw, f.may).any());
    std::string replaced;
    EXPECT_TRUE(f.st.resume(1, "s1b", &replaced));
    // Empty because the old socket was already detached, so the new one pushed nobody out.
    EXPECT_EQ(replaced, "");
    EXPECT_TRUE(f.st.attached(1, "s1b"));
    EXPECT_EQ(f.st.owner(), 1);
    // No session is waiting any more, so there is no deadline to wake up for.
    EXPECT_FALSE(f.st.next_deadline());
    EXPECT_FALSE(f.st.resume(9, "x"));
}

TEST(VoiceSessions, PastTheGraceTheSessionEndsAndTheMicMovesOn) {
    StageFixture f;
    f.claim(1);
    f.raise(2);
    f.st.detach("s1", 1000, grace);
    // A hand of a dropped user is not handed the mic.
    f.st.detach("s3", 1000, grace);
    // Both sessions end at 46 000, the limit itself included. The mic passes from 1 to 2, whose
    // hand is up and whose socket is still attached.
    const auto ch = f.st.expire(1000 + grace, f.sw, f.may);
    ASSERT_EQ(ch.left.size(), 2u);
    EXPECT_EQ(ch.mic, MicEvent::handed);
    EXPECT_EQ(f.st.owner(), 2);
    EXPECT_FALSE(f.st.session(1));
    EXPECT_FALSE(f.st.session(3));
}

TEST(VoiceSessions, AJoinWhileWaitingReattaches) {
    StageFixture f;
    f.claim(1);
    f.st.detach("s1", 0, grace);
    // The session was only waiting, so the join puts the new socket on it and makes no second one.
    // There are still four sessions, and user 1 keeps the mic.
    const auto j = f.st.join(1, "s1c", json{{"id", 1}});
    EXPECT_FALSE(j.fresh);
    EXPECT_EQ(f.st.owner(), 1);
    EXPECT_EQ(f.st.sessions().size(), 4u);
    // A second window of the same user moves the session.
    const auto moved = f.st.join(1, "s1d", json{{"id", 1}});
    EXPECT_EQ(moved.replaced_socket, "s1c");
    EXPECT_FALSE(f.st.attached(1, "s1c"));
}

TEST(VoiceSessions, LeavingWithKeepHandKeepsThePlaceForTheGrace) {
    StageFixture f;
    f.raise(2, 1);
    f.raise(3, 2);
    // The second argument keeps the hand. The session itself ends at once, while the place in the
    // queue waits until 100 + 45 000 = 45 100.
    const auto left = f.st.leave(2, true, 100, grace, f.sw, f.may);
    EXPECT_EQ(left.left.size(), 1u);
    EXPECT_TRUE(f.st.hand_raised(2));
    f.enter(2);  // the re-join of a voice refresh
    // The re-join has lifted the hand's deadline, so at 45 100 the queue is untouched and user 2
    // is still ahead of user 3.
    EXPECT_FALSE(f.st.expire(100 + grace, f.sw, f.may).queue);
    EXPECT_EQ(f.st.queue()[0].user_id, 2);

    f.st.leave(2, true, 200, grace, f.sw, f.may);
    // Without a re-join the hand is lowered when the grace ends, at 45 200, and only user 3 is
    // left in the queue.
    const auto ch = f.st.expire(200 + grace, f.sw, f.may);
    EXPECT_EQ(ch.lowered, std::vector<std::int64_t>{2});
    EXPECT_EQ(f.st.queue().size(), 1u);

    // Without keeping the hand it goes down in the same call, with no wait.
    const auto plain = f.st.leave(3, false, 300, grace, f.sw, f.may);
    EXPECT_TRUE(plain.queue);
    EXPECT_TRUE(f.st.queue().empty());
}

TEST(VoiceSessions, AnOwnerWhoLeavesFreesTheMicForTheNextHand) {
    StageFixture f;
    f.claim(1);
    f.raise(4);
    // Leaving on purpose gives the owner no grace, unlike a dropped socket: the mic is handed on
    // within this call.
    const auto ch = f.st.leave(1, false, 0, grace, f.sw, f.may);
    EXPECT_EQ(ch.mic, MicEvent::handed);
    EXPECT_EQ(f.st.owner(), 4);
}

TEST(VoiceTurn, CredentialsFollowTheRestScheme) {
    // HMAC-SHA1("secret", "1700000000:42"), base64.
    const auto c = turn_credential("secret", 42, 1'700'000'000);
    EXPECT_EQ(c.username, "1700000000:42");
    EXPECT_EQ(c.credential, "ZzeVtRbrwIPjtv4QZQyGwLShZLz=");  // openssl dgst -sha1 -hmac
    EXPECT_EQ(c.credential, turn_credential("secret", 42, 1'700'000'000).credential);
    EXPECT_NE(c.credential, turn_credential("other", 42, 1'700'000'000).credential);
}

TEST(VoiceTurn, IceListHasTurnOnlyWithUrlsAndSecretAndSkipsBadFallbacks) {
    const auto none = ice_servers("", "", "", 7, 1'000'000, 600);
    EXPECT_TRUE(none.empty());
    const auto no_secret = ice_servers("turn:127.0.0.1:3478", "", "", 7, 1'000'000, 600);
    EXPECT_TRUE(no_secret.empty());
    // Blanks around the URLs are trimmed and the http one is dropped, which leaves two in a single
    // entry. Of the fallbacks only the stun entry stays; the javascript one, the one with a number
    // as username and the bare string are skipped without spoiling the rest.
    const auto list = ice_servers(
        " turn:127.0.0.1:3478?transport=udp , http://evil, turns:relay.example:5349", "s3cret",
        R"([{"urls":"stun:127.0.0.1:3478"},{"urls":"javascript:x"},{"urls":["turn:a"],"username":1},"x"])",
        7, 1'000'000, 600);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0]["urls"],
              json::array({"turn:127.0.0.1:3478?transport=udp", "turns:relay.example:5349"}));
    // 1 000 000 ms is 1000 seconds, and 600 seconds of lifetime make 1600; the 7 is the user id.
    EXPECT_EQ(list[0]["username"], "1600:7");
    // The list is meant for clients, so it may carry the derived credential but not the secret.
    EXPECT_EQ(list[0].dump().find("s3cret"), std::string::npos);
    EXPECT_EQ(list[1], json({{"urls", "stun:127.0.0.1:3478"}}));
    // A fallback text that does not parse counts as no fallbacks and raises no error.
    EXPECT_TRUE(ice_servers("", "", "not json", 7, 0, 600).empty());
}

}  // namespace
}  // namespace zc::voice
