/*
 * Checks that windows hear about changes in what a subscription unlocks, whether the change comes
 * from a purchase, a staff revocation, an expiry or a settings switch. The fixture sends events
 * through the handlers found in the registry, and a recorder for each window keeps what the hub
 * delivers to it. Tests then compare recorded event counts and payloads, clearing the recorders
 * between phases so that each count covers one phase. The expiry test also moves the test clock
 * and polls the loop by hand, so the order of advancing, buying, clearing and polling decides what
 * it observes.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "../unit/recorder.h"
#include "../unit/test_context.h"
#include "features/wallet/wallet.h"

namespace zc {
namespace {

// 24 * 60 * 60 * 1000 milliseconds; the clock is advanced in this unit.
constexpr std::int64_t day_ms = 86400000;

// The wallet over a real database, driven through its registered handlers by sockets.
struct Shop {
    test::TestContext t;
    std::map<std::string, SocketInfo> sockets;
    std::map<std::string, std::shared_ptr<test::Recorder>> sinks;

    // Registration must come before migrate, because the migrations are read from the registry.
    // The admin window is opened here since buy and the revocations send through it.
    Shop() {
        register_wallet(t.registry, *t.ctx);
        t.db->migrate(t.registry.migrations());
        t.settings->set("services_enabled", "true");
        t.loop.poll();
        connect("admin", "admin");
    }

    // A window of the user (made on first use), under its own name.
    void connect(const std::string& window, const std::string& role = "user") {
        // The user name is the part before the first hyphen: "ann-2" gives "ann", and "ann" has no
        // hyphen, so the whole string is kept. A user name must therefore contain no hyphen
        // itself. The role counts only when the user is created; later windows ignore it.
        const std::string name = window.substr(0, window.find('-'));
        auto row = t.accounts->find_user(name);
        const auto id = row ? row->id : t.make_user(name, role);
        SocketInfo s;
        s.id = "sock-" + window;
        s.user = Accounts::to_auth_user(*t.accounts->find_user(id));
        sinks[window] = std::make_shared<test::Recorder>();
        t.hub.add(s, sinks[window]);
        sockets[window] = s;
    }

    // The answer is captured by reference, so the handler has to acknowledge before this returns;
    // without an acknowledgement the result is a null json. The window must already be connected,
    // as at() throws otherwise, and the event must be registered.
    json send(const std::string& window, const std::string& event, json payload) {
        json answer;
        SocketEvent ev{sockets.at(window), event, json::array({std::move(payload)}),
                       Ack([&](const json& a) { answer = a; })};
        (*t.registry.find_event(event))(ev);
        return answer;
    }

    // Credits 100 before every purchase, so a test can buy several plans in a row without tracking
    // the balance. A failed ASSERT here leaves only this helper; the calling test carries on.
    void buy(const std::string& name, const std::string& sub_type, const std::string& tier) {
        const json paid = send("admin", "admin-add-wallet-currency",
                               {{"userId", sockets.at(name).user.id}, {"amount", 100}});
        ASSERT_NE(paid.value("success", false), false) << paid.dump();
        const json bought = send(name, "wallet-buy-subscription",
                                 {{"tier", tier}, {"subType", sub_type}, {"months", 1}});
        ASSERT_EQ(bought.value("success", false), true) << bought.dump();
    }

    std::size_t count(const std::string& window, const std::string& event) {
        return sinks.at(window)->of(event).size();
    }
    // Empties the recorders but keeps the same objects, so the sinks given to the hub go on
    // recording.
    void clear() {
        for (auto& [_, sink] : sinks) sink->events.clear();
    }
};

TEST(PlanAccess, PurchasesAndRevocationsTellEveryWindowOfTheHolder) {
    Shop shop;
    shop.connect("ann");
    shop.connect("ann-2");
    shop.connect("ben");
    shop.buy("ann", "soundfx", "fx");
    shop.buy("ann", "voicerec", "studio");
    for (const char* w : {"ann", "ann-2"}) {
        ASSERT_EQ(shop.count(w, "soundfx-access-changed"), 1u) << w;
        // Indexing is safe because the ASSERT above stops the test unless exactly one event
        // arrived.
        EXPECT_EQ(shop.sinks[w]->of("soundfx-access-changed")[0], (json{{"mode", "subscription"}}));
        EXPECT_EQ(shop.count(w, "studio-access-changed"), 1u) << w;
    }
    EXPECT_EQ(shop.count("ben", "soundfx-access-changed"), 0u);
    EXPECT_EQ(shop.count("ben", "studio-access-changed"), 0u);

    // A badge unlocks nothing; the staff ending a plan closes what it opened.
    shop.clear();
    shop.buy("ann", "badge", "star");
    EXPECT_EQ(
        shop.count("ann", "soundfx-access-changed") + shop.count("ann", "studio-access-changed"),
        0u);
    const auto ann = shop.sockets["ann"].user.id;
    EXPECT_FALSE(
        shop.send("admin", "admin-revoke-subscription", {{"userId", ann}, {"subType", "voicerec"}})
            .contains("error"));
    EXPECT_EQ(shop.count("ann-2", "studio-access-changed"), 1u);
    EXPECT_EQ(shop.count("ann-2", "soundfx-access-changed"), 0u);
    // The same revocation a second time is refused, since the first one already ended the plan.
    EXPECT_EQ(shop.send("admin", "admin-revoke-subscription",
                        {{"userId", ann}, {"subType", "voicerec"}})["error"],
              "This user has no such subscription.");
    EXPECT_TRUE(shop.send("admin", "admin-revoke-subscription", {{"userId", ann}, {"subType", "x"}})
                    .contains("error"));
}

TEST(PlanAccess, TheModeSwitchReachesEveryone) {
    Shop shop;
    shop.connect("ann");
    // Each of the two writes produces one event per window, hence the two entries checked below in
    // order.
    shop.t.settings->set("soundfx_mode", "hidden");
    shop.t.settings->set("soundfx_mode", "nonsense");
    for (const char* w : {"ann", "admin"}) {
        const auto got = shop.sinks[w]->of("soundfx-access-changed");
        ASSERT_EQ(got.size(), 2u) << w;
        EXPECT_EQ(got[0]["mode"], "hidden");
        EXPECT_EQ(got[1]["mode"], "subscription") << "an unknown mode reads as the default";
    }
    // Writing another setting adds no event, so the count stays at the two from before.
    shop.t.settings->set("services_enabled", "false");
    EXPECT_EQ(shop.count("ann", "soundfx-access-changed"), 2u);
}

// The watch's timer waits on the server's clock: once the plan's end has passed, the next arming
// wakes at once, and the holder hears of it without asking.
TEST(PlanAccess, APlanThatRunsOutIsAnnouncedToItsHolder) {
    Shop shop;
    shop.connect("ann");
    shop.connect("ben");
    shop.buy("ann", "soundfx", "fx");
    shop.buy("ann", "voicerec", "studio");
    // Ann's month is 30 days long, so day 29 leaves her one day, while ben's plan starts now and
    // outlasts hers by 29 days.
    shop.t.clock.advance(29 * day_ms);
    shop.buy("ben", "soundfx", "fx");
    shop.clear();
    shop.t.loop.poll();
    EXPECT_EQ(shop.count("ann", "soundfx-access-changed"), 0u) << "a day is left";

    // The total is now 30 days and 1 ms, just past ann's end; ben has used only a day of his
    // month.
    shop.t.clock.advance(day_ms + 1);
    shop.t.loop.restart();
    shop.t.loop.poll();
    EXPECT_EQ(shop.count("ann", "soundfx-access-changed"), 0u)
        << "the timer still waits for the real day";
    // Any new plan re-arms the watch, which then finds ann's ended plans.
    shop.buy("ben", "voicerec", "studio");
    // Clearing after the purchase but before the poll drops the events of the purchase itself, so
    // the counts below come from the watch alone.
    shop.clear();
    shop.t.loop.restart();
    shop.t.loop.poll();
    EXPECT_EQ(shop.count("ann", "soundfx-access-changed"), 1u);
    EXPECT_EQ(shop.count("ann", "studio-access-changed"), 1u);
    // The holder also gets the current state of the plan, and null there means that none is left.
    ASSERT_EQ(shop.count("ann", "my-soundfx-subscription"), 1u);
    EXPECT_TRUE(shop.sinks["ann"]->of("my-soundfx-subscription")[0].is_null());
    EXPECT_EQ(shop.count("ben", "soundfx-access-changed"), 0u) << "ben's plan runs on";

    // Announced once: the next arming looks only past what was announced.
    shop.clear();
    // Ben's revocation serves twice: it sends his own single event and arms the watch again, which
    // must stay silent about ann's plans.
    shop.send("admin", "admin-revoke-subscription",
              {{"userId", shop.sockets["ben"].user.id}, {"subType", "soundfx"}});
    shop.t.loop.restart();
    shop.t.loop.poll();
    EXPECT_EQ(shop.count("ben", "soundfx-access-changed"), 1u);
    EXPECT_EQ(shop.count("ann", "soundfx-access-changed"), 0u);
}

}  // namespace
}  // namespace zc
