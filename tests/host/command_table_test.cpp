/*
 * Drives a CommandTable directly, without a bridge or windows. make_router fills it with small
 * bodies, dispatch takes a name, JSON arguments and a caller, and the result lands in an Answer
 * through its resolver. The return value of dispatch tells whether the name is known, and the
 * outcome tells how the command went. Task bodies wait in the DeferredRunner, so the runner and
 * the Answer must both outlive a pending task.
 */
#include "core/command_table.h"

#include <gtest/gtest.h>

#include <optional>

using namespace zc;

namespace {

// Holds what a command answered, and stays empty until it does, which is how a test tells "not
// yet" from a failure.
struct Answer {
    std::optional<Outcome> outcome;
    Resolver resolver() {
        // Captures this, so the Answer must not move or go away while a call is open. A second
        // answer would overwrite the first.
        return [this](Outcome o) { outcome = std::move(o); };
    }
};

// Runs tasks later, on demand, so that a test can see the router return first.
struct DeferredRunner {
    std::vector<std::function<void()>> tasks;
    TaskRunner runner() {
        return [this](std::function<void()> t) { tasks.push_back(std::move(t)); };
    }
};

// The first command returns its argument and the second the caller's label, so a test can see that
// each reached the body.
CommandTable make_router(DeferredRunner& runner) {
    CommandTable r(runner.runner());
    r.add_sync("set_low_end_pref", {{"pref", ArgType::String}},
               [](const Args& a, const CallContext&) { return Outcome::ok(a.str("pref")); });
    r.add_sync("set_window_pinned", {{"pinned", ArgType::Bool}},
               [](const Args&, const CallContext& c) { return Outcome::ok(c.window_label); });
    r.add_sync("fails", {},
               [](const Args&, const CallContext&) { return Outcome::fail("broken"); });
    r.add_task("confirm_quit", {},
               [](Args, CallContext, Resolver done) { done(Outcome::ok(true)); });
    return r;
}

}  // namespace

TEST(Router, NamesMatchExactly) {
    DeferredRunner runner;
    auto r = make_router(runner);
    struct Case {
        // A std::string and not a char pointer, because one case carries a NUL as its 17th
        // character after the 16 of the real name. A comparison that stops at the NUL would accept
        // it.
        std::string name;
        bool known;
    } cases[] = {
        {"set_low_end_pref", true},
        {"Set_low_end_pref", false},
        {"SET_LOW_END_PREF", false},
        {"set_low_end_pref ", false},
        {" set_low_end_pref", false},
        {"set_low_end_pre", false},
        {std::string("set_low_end_pref\0", 17), false},
        {"", false},
    };
    for (const auto& c : cases) {
        Answer a;
        // The argument is valid for the real command in each case, so the name alone decides the
        // result.
        const bool handled = r.dispatch(c.name, {{"pref", "on"}}, {"main", nullptr}, a.resolver());
        EXPECT_EQ(handled, c.known) << "'" << c.name << "'";
        // A declined call is answered by the shell, never by the router.
        EXPECT_EQ(a.outcome.has_value(), c.known) << c.name;
    }
    EXPECT_EQ(unknown_command_error("Quit_app"), "command Quit_app not found");
}

TEST(Router, ArgumentsAreCheckedByKeyAndType) {
    DeferredRunner runner;
    auto r = make_router(runner);
    struct Case {
        const char* command;
        // Extra keys are ignored, keys are case-sensitive and values are not converted: 1 is no
        // boolean and "true" is none either. A null counts as a value of the wrong type, not as a
        // missing key.
        Json args;
        bool ok;
        const char* error_part;
    } cases[] = {
        {"set_low_end_pref", {{"pref", "auto"}}, true, ""},
        {"set_low_end_pref", {{"pref", "auto"}, {"extra", 1}}, true, ""},
        {"set_low_end_pref", Json::object(), false, "`pref`"},
        {"set_low_end_pref", {{"Pref", "on"}}, false, "missing required key pref"},
        {"set_low_end_pref", {{"pref", 1}}, false, "expected a string"},
        {"set_low_end_pref", {{"pref", nullptr}}, false, "expected a string"},
        {"set_low_end_pref", Json::array(), false, "`pref`"},
        {"set_window_pinned", {{"pinned", "true"}}, false, "expected a boolean"},
        {"set_window_pinned", {{"pinned", 1}}, false, "expected a boolean"},
        {"set_window_pinned", {{"pinned", false}}, true, ""},
    };
    for (const auto& c : cases) {
        Answer a;
        // Bad arguments still return true: the name is known, and the router itself gives the
        // error through the resolver.
        ASSERT_TRUE(r.dispatch(c.command, c.args, {"room-A", nullptr}, a.resolver()));
        ASSERT_TRUE(a.outcome) << c.args.dump();
        EXPECT_EQ(a.outcome->is_ok(), c.ok) << c.args.dump();
        if (!c.ok) {
            EXPECT_NE(a.outcome->error().find(c.error_part), std::string::npos)
                << a.outcome->error();
            EXPECT_NE(a.outcome->error().find(c.command), std::string::npos) << a.outcome->error();
        }
    }
}

TEST(Router, SyncAnswersAtOnceAndTasksLater) {
    DeferredRunner runner;
    auto r = make_router(runner);
    Answer pin;
    r.dispatch("set_window_pinned", {{"pinned", true}}, {"cam-X-1", nullptr}, pin.resolver());
    ASSERT_TRUE(pin.outcome);
    EXPECT_EQ(pin.outcome->value(), "cam-X-1");  // the caller's label reaches the body

    Answer failed;
    r.dispatch("fails", Json::object(), {"main", nullptr}, failed.resolver());
    EXPECT_EQ(failed.outcome->error(), "broken");

    Answer task;
    // A command that declares no arguments accepts null in place of an object.
    r.dispatch("confirm_quit", nullptr, {"main", nullptr}, task.resolver());
    EXPECT_FALSE(task.outcome);  // the router returned before the task ran
    ASSERT_EQ(runner.tasks.size(), 1u);
    runner.tasks[0]();
    ASSERT_TRUE(task.outcome);
    EXPECT_EQ(task.outcome->value(), true);
}

TEST(Router, RegisteringANameTwiceIsAnError) {
    DeferredRunner runner;
    auto r = make_router(runner);
    // make_router has already registered "fails", so this second body must be refused with an
    // exception instead of replacing the first.
    EXPECT_THROW(
        r.add_sync("fails", {}, [](const Args&, const CallContext&) { return Outcome::ok(); }),
        std::logic_error);
}
