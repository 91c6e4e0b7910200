/*
 * Turns a MailMessage into RFC 5322 text and hands it to a file outbox, an SMTP relay, or both.
 * Settings come from environment variables, where a relay is accepted only on a loopback host.
 * deliver_mail checks the header values, renders the text once and gives the same text to each
 * configured destination. The relay path runs a blocking SmtpSession, whose exceptions become an
 * error string. An empty optional means that no configured destination reported an error, which is
 * also the result when none is configured.
 */
#include "features/auth/mailer.h"

#include <sodium.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <istream>

#include "common/hex.h"

namespace zc {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// An unset variable and an empty one look the same to callers; both mean "not configured".
std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool has_line_break(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// gmtime_r fills a local tm, so concurrent calls share no buffer, and UTC is what makes the fixed
// +0000 true. The day and month names follow the process's time locale, and mail needs the English
// ones.
std::string rfc5322_date() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    gmtime_r(&t, &tm);
    char buf[64];
    std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S +0000", &tm);
    return buf;
}

std::string domain_of(const std::string& address) {
    const auto at = address.rfind('@');
    return at == std::string::npos ? "localhost" : address.substr(at + 1);
}

// One SMTP conversation over a blocking socket with read and write time-outs, so that a
// silent relay cannot hold a pool thread for ever.
class SmtpSession {
public:
    SmtpSession(const std::string& host, unsigned short port) : socket_(io_) {
        tcp::resolver resolver(io_);
        // Tries the resolved endpoints in turn and throws if none accepts, so a constructed
        // session is a connected one.
        asio::connect(socket_, resolver.resolve(host, std::to_string(port)));
        timeval tv{10, 0};
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    }

    // Reads one (possibly multi-line) reply and checks its class.
    void expect(char first_digit, const char* step) {
        for (;;) {
            // read_until may pull in more than one line. The surplus stays in buffer_ for the next
            // pass or call, which is why the buffer belongs to the session.
            asio::read_until(socket_, buffer_, "\r\n");
            std::istream in(&buffer_);
            std::string line;
            std::getline(in, line);
            if (line.size() < 3)
                throw std::runtime_error(std::string("bad SMTP reply after ") + step);
            // A dash after the code marks a continuation: "250-SIZE" is skipped and "250 OK" ends
            // the reply, so only the last line's class is checked.
            if (line.size() > 3 && line[3] == '-') continue;
            if (line[0] != first_digit)
                throw std::runtime_error(std::string("SMTP relay refused ") + step);
            return;
        }
    }

    void command(const std::string& line, char first_digit, const char* step) {
        asio::write(socket_, asio::buffer(line + "\r\n"));
        expect(first_digit, step);
    }

    void write_raw(const std::string& data) { asio::write(socket_, asio::buffer(data)); }

private:
    // Must stay declared before socket_, which is constructed from it and has to be destroyed
    // first.
    asio::io_context io_;
    tcp::socket socket_;
    asio::streambuf buffer_;
};

// Each step waits for its reply before the next is sent. A wrong reply class or a socket error
// throws, which skips the remaining steps and closes the socket as the session is destroyed.
std::optional<std::string> send_smtp(const MailConfig& config, const std::string& to,
                                     const std::string& text) {
    try {
        SmtpSession s(config.relay_host, config.relay_port);
        s.expect('2', "the greeting");
        s.command("EHLO " + domain_of(config.from), '2', "EHLO");
        s.command("MAIL FROM:<" + config.from + ">", '2', "MAIL FROM");
        s.command("RCPT TO:<" + to + ">", '2', "RCPT TO");
        // The relay answers with a 3xx code here, meaning it now waits for the message text.
        s.command("DATA", '3', "DATA");
        // Dot-stuffing: a line that starts with "." gets another one.
        std::string data;
        std::size_t start = 0;
        while (start < text.size()) {
            std::size_t end = text.find("\r\n", start);
            if (end == std::string::npos) end = text.size();
            // "a\r\n.b\r\n" becomes "a\r\n..b\r\n"; unstuffed, a line holding a single dot would
            // end the message early.
            if (text[start] == '.') data += '.';
            data.append(text, start, end - start);
            data += "\r\n";
            start = end + 2;
        }
        // data is either empty or ends in CRLF, so this dot stands on a line of its own and ends
        // the message.
        s.write_raw(data + ".\r\n");
        s.expect('2', "the message");
        s.command("QUIT", '2', "QUIT");
        return std::nullopt;
    } catch (const std::exception& e) {
        return std::string("mail relay: ") + e.what();
    }
}

}  // namespace

bool is_loopback_host(const std::string& host) {
    if (host == "localhost" || host == "::1" || host == "[::1]") return true;
    boost::system::error_code ec;
    auto addr = asio::ip::make_address(host, ec);
    return !ec && addr.is_loopback();
}

MailConfig MailConfig::from_env() {
    MailConfig c;
    c.outbox_dir = env("ZC_MAIL_OUTBOX");
    if (auto from = env("ZC_MAIL_FROM"); !from.empty() && !has_line_break(from)) c.from = from;
    const std::string relay = env("ZC_SMTP_RELAY");
    if (!relay.empty()) {
        const auto colon = relay.rfind(':');
        std::string host = colon == std::string::npos ? relay : relay.substr(0, colon);
        if (colon != std::string::npos)
            c.relay_port = static_cast<unsigned short>(std::atoi(relay.c_str() + colon + 1));
        // "[::1]:2525" was split at its last colon; the brackets come off because the resolver
        // wants the bare "::1".
        if (!host.empty() && host.front() == '[' && host.back() == ']')
            host = host.substr(1, host.size() - 2);
        // atoi gives 0 for a port that is not a number, so such a setting ends up in the refusal
        // branch.
        if (is_loopback_host(host) && c.relay_port != 0)
            c.relay_host = host;
        else
            std::fprintf(
                stderr,
                "ZC_SMTP_RELAY must be a relay on this machine (host:port); mail relay disabled\n");
    }
    return c;
}

std::string render_message(const MailConfig& config, const MailMessage& m,
                           const std::string& message_id) {
    std::string out;
    out += "From: ZorvChat <" + config.from + ">\r\n";
    out += "To: <" + m.to + ">\r\n";
    out += "Subject: " + m.subject + "\r\n";
    out += "Date: " + rfc5322_date() + "\r\n";
    out += "Message-ID: <" + message_id + "@" + domain_of(config.from) + ">\r\n";
    out += "MIME-Version: 1.0\r\n";
    out += "Content-Type: text/plain; charset=utf-8\r\n";
    out += "Content-Transfer-Encoding: 8bit\r\n\r\n";
    // Normalises line ends to CRLF by dropping each CR and expanding each LF: "a\r\nb\n" and
    // "a\nb\n" give the same text. send_smtp relies on this when it splits at CRLF.
    for (char c : m.body) {
        if (c == '\n')
            out += "\r\n";
        else if (c != '\r')
            out += c;
    }
    out += "\r\n";
    return out;
}

std::optional<std::string> deliver_mail(const MailConfig& config, const MailMessage& m) {
    // Addresses and subjects reach header lines: a line break there would forge headers.
    if (has_line_break(m.to) || has_line_break(m.subject) ||
        m.to.find_first_of("<>") != std::string::npos)
        return std::string("refused a mail header with a line break");
    // One id serves both the Message-ID header and the outbox file name, so a file can be matched
    // to its message.
    const std::string id = random_hex(12);
    const std::string text = render_message(config, m, id);
    std::optional<std::string> error;
    if (!config.outbox_dir.empty()) {
        std::error_code ec;
        // The result is not checked here; if the directory is missing, opening the file below
        // fails and sets the error.
        std::filesystem::create_directories(config.outbox_dir, ec);
        // Written under a temporary name and renamed, so a reader never sees half a message.
        const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count();
        // The leading milliseconds make names sort by time, and the id tells apart messages
        // written in the same millisecond.
        const auto final_path = config.outbox_dir / (std::to_string(now) + "-" + id + ".eml");
        const auto temp_path = config.outbox_dir / ("." + id + ".tmp");
        {
            std::ofstream f(temp_path, std::ios::binary | std::ios::trunc);
            f << text;
            if (!f) error = "cannot write to the mail outbox";
        }
        if (!error) {
            // Both paths lie in the same directory, so the rename stays within one file system.
            std::filesystem::rename(temp_path, final_path, ec);
            if (ec) error = "cannot write to the mail outbox";
        }
    }
    if (!config.relay_host.empty())
        if (auto e = send_smtp(config, m.to, text)) error = e;
    return error;
}

}  // namespace zc
