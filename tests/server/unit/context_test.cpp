/*
 * Runs blocking work whose work step or completion step throws, and counts the answers that reach
 * the client. Each case collects its responses in a vector, so a missing answer and a doubled one
 * both fail the size check.
 */
#include <gtest/gtest.h>

#include <boost/asio/executor_work_guard.hpp>
#include <stdexcept>

#include "test_context.h"

namespace zc {
namespace {

// Slow work and its completion never take the event loop down: a throw answers "Server error"
// once, and a completion that answered keeps its own answer.
TEST(RunBlocking, AThrowAnswersServerErrorOnce) {
    test::TestContext t;
    struct Case {
        const char* name;
        bool work_throws;
        bool done_answers_then_throws;
        unsigned status;
    };
    const Case cases[] = {
        {"work throws", true, false, 500},
        {"completion throws", false, false, 500},
        {"completion answers, then throws", false, true, 200},
    };
    for (const auto& c : cases) {
        std::vector<HttpResponse> answers;
        Reply reply = reply_once([&](HttpResponse r) { answers.push_back(std::move(r)); });
        t.ctx->run_blocking(
            [&c] {
                if (c.work_throws) throw std::runtime_error("disk gone");
                return 1;
            },
            [&c, reply](int) {
                if (c.done_answers_then_throws) reply(HttpResponse::ok(json::object()));
                throw std::runtime_error("bad row");
            },
            reply);
        // The loop stops when it runs out of work, as it did at the end of the previous case, and
        // would run nothing more without a restart.
        t.loop.restart();
        // The guard keeps the loop from returning at once while it has nothing queued. It is
        // dropped after the first handler, so that poll() can run what is left and finish.
        auto busy = boost::asio::make_work_guard(t.loop);
        t.loop.run_one_for(std::chrono::seconds(5));
        busy.reset();
        t.loop.poll();
        ASSERT_EQ(answers.size(), 1u) << c.name;
        EXPECT_EQ(answers[0].status, c.status) << c.name;
        if (c.status == 500)
            EXPECT_NE(answers[0].body.find("Server error"), std::string::npos) << c.name;
    }
}

}  // namespace
}  // namespace zc
