// The bridge dispatch over a recording transport: what a page's call becomes, from the raw
// message to the one answer the page gets.
#include "core/bridge_dispatch.h"

#include <gtest/gtest.h>

#include <mutex>

#include "core/origin.h"

using namespace zc;

namespace {

// One answer as the page would see it. The value is kept parsed, so spacing in the reply text does
// not affect a comparison.
struct Reply {
    int id;
    bool ok;
    Json value;
};

// Stores replies in the order they arrive instead of sending them to a page. Since none is dropped
// or overwritten, a test can see a second answer to the same call by the size of the list.
class RecordingTransport final : public ReplyTransport {
public:
    void reply(int id, bool ok, const std::string& json) override {
        // Guards the list while a reply is added. The tests read it without the lock, which holds
        // as long as the replies come from the test's own thread.
        std::lock_guard lock(mutex);
        replies.push_back({id, ok, Json::parse(json)});
    }
    std::mutex mutex;
    std::vector<Reply> replies;
};

// Its list is empty, so a function registered with it is refused even for main. It lives at
// namespace scope so that the pointer given to add_shell stays valid after make_table returns.
const Capability nobody{"nobody", {}};

// Builds a table with two commands and two shell functions. The runner only queues a task, so
// nothing of a task's body runs until a test calls it. The queue is captured by reference and must
// outlive the returned table.
CommandTable make_table(std::vector<std::function<void()>>& tasks) {
    CommandTable t([&tasks](std::function<void()> f) { tasks.push_back(std::move(f)); });
    // Echoes both the caller's label and the flag, so one answer shows that each of them reached
    // the body.
    t.add_sync(
        "set_window_pinned", {{"pinned", ArgType::Bool}}, [](const Args& a, const CallContext& c) {
            return Outcome::ok(Json{{"label", c.window_label}, {"pinned", a.boolean("pinned")}});
        });
    t.add_task("confirm_quit", {}, [](Args, CallContext, Resolver done) {
        done(Outcome::ok(true));
        done(Outcome::ok(false));  // a second answer never reaches the page
    });
    // Registered without a capability argument, so the default one decides: the cases below let
    // cam-A-1 through and refuse ytwatch-A-1.
    t.add_shell("window.minimize", {},
                [](const Args&, const CallContext& c) { return Outcome::ok(c.window_label); });
    t.add_shell(
        "dialog.message", {}, [](const Args&, const CallContext&) { return Outcome::ok("shown"); },
        &nobody);
    return t;
}

}  // namespace

// Sends one call per case through the dispatch and checks the count, id, status and value of the
// answer. The op "invoke" takes a command name from the JSON; another op is itself looked up as a
// shell function. The two sets of names stay apart, so a name from one is refused in the other.
TEST(BridgeDispatch, EachCallGetsOneAnswer) {
    const std::string own = "zorvchat://app/index.html?popout=room&code=A";
    struct Case {
        const char* what;
        BridgeCaller caller;
        std::string op;
        std::string args;
        bool ok;
        Json value;  // the answer, or the error text
    } cases[] = {
        {"a command with its arguments",
         {"room-A", own, true},
         "invoke",
         R"({"name":"set_window_pinned","args":{"pinned":true}})",
         true,
         Json{{"label", "room-A"}, {"pinned", true}}},
        {"a command with an ill-typed argument",
         {"main", own, true},
         "invoke",
         R"({"name":"set_window_pinned","args":{"pinned":"yes"}})",
         false,
         invalid_argument_error("set_window_pinned", "pinned", "expected a boolean")},
        {"an unknown command",
         {"main", own, true},
         "invoke",
         R"({"name":"Set_window_pinned"})",
         false,
         "command Set_window_pinned not found"},
        {"a shell function's name is no command",
         {"main", own, true},
         "invoke",
         R"({"name":"window.minimize"})",
         false,
         "command window.minimize not found"},
        {"invoke without a name", {"main", own, true}, "invoke", "{}", false, "command  not found"},
        {"a shell function", {"cam-A-1", own, true}, "window.minimize", "{}", true, "cam-A-1"},
        {"a command's name is no shell function",
         {"main", own, true},
         "set_window_pinned",
         R"({"pinned":true})",
         false,
         "set_window_pinned is not allowed for window `main`"},
        {"a registered function no page may call",
         {"main", own, true},
         "dialog.message",
         "{}",
         false,
         "dialog.message is not allowed for window `main`"},
        {"a function that is not there",
         {"main", own, true},
         "window.setDecorations",
         "{}",
         false,
         "window.setDecorations is not allowed for window `main`"},
        {"a window outside the capability",
         {"ytwatch-A-1", own, true},
         "window.minimize",
         "{}",
         false,
         "window.minimize is not allowed for window `ytwatch-A-1`"},
        {"commands from a window outside the capability",
         {"ytwatch-A-1", own, true},
         "invoke",
         R"({"name":"set_window_pinned","args":{"pinned":true}})",
         false,
         "host commands are not allowed for window `ytwatch-A-1`"},
        {"a remote window",
         {"main", "https://example.com/", false},
         "invoke",
         R"({"name":"set_window_pinned","args":{"pinned":true}})",
         false,
         not_our_page_error()},
        {"our window showing another origin",
         {"main", "zorvchat://app.evil/x", true},
         "window.minimize",
         "{}",
         false,
         not_our_page_error()},
        {"a message that is not JSON",
         {"main", own, true},
         "invoke",
         "{not json",
         false,
         "command  not found"},
    };
    int id = 0;
    for (const auto& c : cases) {
        // Each case gets a new queue, table and transport, so the reply count starts at zero. The
        // queue is declared before the table that refers to it and is destroyed after it.
        std::vector<std::function<void()>> tasks;
        const CommandTable table = make_table(tasks);
        auto transport = std::make_shared<RecordingTransport>();
        dispatch_bridge_call(table, c.caller, ++id, c.op, c.args, transport);
        // Stops the test here when no answer came, since the next line reads the first element.
        ASSERT_EQ(transport->replies.size(), 1u) << c.what;
        const Reply& r = transport->replies[0];
        EXPECT_EQ(r.id, id) << c.what;
        EXPECT_EQ(r.ok, c.ok) << c.what;
        EXPECT_EQ(r.value, c.value) << c.what;
    }
}

TEST(BridgeDispatch, TasksAnswerLaterAndOnce) {
    std::vector<std::function<void()>> tasks;
    const CommandTable table = make_table(tasks);
    auto transport = std::make_shared<RecordingTransport>();
    dispatch_bridge_call(table, {"main", "zorvchat://app/index.html", true}, 7, "invoke",
                         R"({"name":"confirm_quit"})", transport);
    EXPECT_TRUE(transport->replies.empty());  // the dispatch returned before the task ran
    ASSERT_EQ(tasks.size(), 1u);
    // The body calls its resolver twice, with true and then false. One reply holding true shows
    // that the first answer wins and the second is dropped, and id 7 shows that the call's id
    // stayed with the queued task.
    tasks[0]();
    ASSERT_EQ(transport->replies.size(), 1u);
    EXPECT_EQ(transport->replies[0].id, 7);
    EXPECT_EQ(transport->replies[0].value, true);
}

TEST(Origin, OnlyOurOwnOrigin) {
    struct Case {
        const char* url;
        bool ours;
    } cases[] = {
        {"zorvchat://app", true},
        {"zorvchat://app/", true},
        {"zorvchat://app/index.html?popout=room", true},
        {"zorvchat://app#x", true},
        {"zorvchat://app.evil/index.html", false},
        {"zorvchat://app:8080/", false},
        {"zorvchat://apps/", false},
        {"zorvchat://user@app/", false},
        {"https://app/", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_app_url(c.url), c.ours) << c.url;
    // The origin check takes the bare origin, so the trailing slash that is_app_url accepts is
    // refused here.
    EXPECT_TRUE(is_app_origin("zorvchat://app"));
    EXPECT_FALSE(is_app_origin("zorvchat://app/"));
    EXPECT_FALSE(is_app_origin("https://evil.example"));
}
