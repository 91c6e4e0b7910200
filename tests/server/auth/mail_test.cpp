// Mail delivery to a loopback SMTP sink and to the outbox folder.
#include <gtest/gtest.h>

#include <boost/asio.hpp>
#include <filesystem>
#include <thread>

#include "features/auth/mailer.h"

namespace zc {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// Accepts one conversation and records the commands and the message data.
struct SmtpSink {
    asio::io_context io;
    // Port 0 asks the system for a free port, so runs side by side don't collide. The acceptor
    // listens from construction: port() is valid before start(), and a client that connects before
    // accept() waits in the backlog. It is declared after io because it is built from io and must
    // be destroyed first.
    tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
    std::vector<std::string> commands;
    std::string data;
    std::thread thread;

    unsigned short port() const { return acceptor.local_endpoint().port(); }

    void start() {
        // Nothing locks commands and data while this thread fills them, so a test must join the
        // thread before it reads either one. The conversation loop returns on QUIT.
        thread = std::thread([this] {
            tcp::socket s(io);
            acceptor.accept(s);
            asio::streambuf buf;
            auto say = [&](const std::string& line) {
                asio::write(s, asio::buffer(line + "\r\n"));
            };
            auto read_line = [&] {
                // read_until may pull in more than one line. The surplus stays in buf, which
                // outlives the call, and the next read starts with it.
                asio::read_until(s, buf, "\r\n");
                std::istream in(&buf);
                std::string line;
                std::getline(in, line);
                if (!line.empty() && line.back() == '\r') line.pop_back();
                return line;
            };
            say("220 sink ready");
            for (;;) {
                const std::string line = read_line();
                commands.push_back(line);
                if (line.rfind("EHLO", 0) == 0) {
                    // In SMTP a hyphen after the code says more reply lines follow, and a space
                    // marks the last one, so these two lines form one reply.
                    say("250-sink");
                    say("250 8BITMIME");
                } else if (line == "DATA") {
                    say("354 go on");
                    // Message lines go to data rather than commands, with CRLF turned into a bare
                    // newline. Doubled dots are left as received, which lets a test see the
                    // stuffing.
                    for (std::string l = read_line(); l != "."; l = read_line()) data += l + "\n";
                    say("250 queued");
                } else if (line == "QUIT") {
                    say("221 bye");
                    return;
                } else {
                    say("250 ok");
                }
            }
        });
    }
};

TEST(Mailer, SpeaksSmtpToALoopbackRelayWithDotStuffing) {
    SmtpSink sink;
    sink.start();
    MailConfig c;
    c.relay_host = "127.0.0.1";
    c.relay_port = sink.port();
    c.from = "no-reply@chat.example.test";
    MailMessage m{"user@example.com", "Reset your password", "Hello\n.hidden line\nBye"};
    EXPECT_EQ(deliver_mail(c, m), std::nullopt);
    sink.thread.join();
    // The checks below index into the vector, so a short conversation has to stop the test here.
    // DATA counts as a command, but the message lines after it do not.
    ASSERT_GE(sink.commands.size(), 4u);
    EXPECT_EQ(sink.commands[1], "MAIL FROM:<no-reply@chat.example.test>");
    EXPECT_EQ(sink.commands[2], "RCPT TO:<user@example.com>");
    EXPECT_NE(sink.data.find("Subject: Reset your password"), std::string::npos);
    // The newline in front ties the match to the start of a line: ".hidden line" has to travel as
    // "..hidden line", or a receiver would strip its only dot.
    EXPECT_NE(sink.data.find("\n..hidden line\n"), std::string::npos);
}

TEST(Mailer, RefusesHeaderInjectionAndRemoteRelays) {
    MailConfig c;
    c.outbox_dir = std::filesystem::temp_directory_path() / "zc-mail-refused";
    // The returned value is the error, so true means refused. A line break in the address or
    // subject would otherwise start a header of its own.
    EXPECT_TRUE(deliver_mail(c, {"a@example.com\r\nBcc: x@example.com", "s", "b"}));
    EXPECT_TRUE(deliver_mail(c, {"a@example.com", "s\nBcc: x@example.com", "b"}));
    // The folder is still absent, which shows that both messages were refused before anything was
    // written to the outbox.
    EXPECT_FALSE(std::filesystem::exists(c.outbox_dir));
    EXPECT_TRUE(is_loopback_host("127.0.0.1"));
    EXPECT_TRUE(is_loopback_host("::1"));
    EXPECT_FALSE(is_loopback_host("smtp.example.com"));
    EXPECT_FALSE(is_loopback_host("10.0.0.1"));
}

TEST(Mailer, AnUnreachableRelayIsAnError) {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const auto port = a.local_endpoint().port();
    // Binding and then closing yields a port number that was free a moment ago and has no listener
    // now, so the connection is refused at once.
    a.close();
    MailConfig c;
    c.relay_host = "127.0.0.1";
    c.relay_port = port;
    EXPECT_TRUE(deliver_mail(c, {"user@example.com", "s", "b"}));
}

}  // namespace
}  // namespace zc
