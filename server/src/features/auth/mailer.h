#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zc {

struct MailMessage {
    std::string to;
    std::string subject;
    std::string body;  // plain text, lines separated by "\n"
};

// Where outgoing mail goes: an outbox folder (one .eml file per message) and/or an SMTP
// relay. The relay is spoken to in plain SMTP, so only a relay on this machine is accepted
// (a local MTA that forwards over TLS); mail must not leave the host unencrypted.
struct MailConfig {
    std::filesystem::path outbox_dir;  // empty: no folder
    std::string relay_host;            // empty: no relay
    unsigned short relay_port = 25;
    std::string from = "no-reply@localhost";

    // ZC_MAIL_OUTBOX, ZC_SMTP_RELAY ("host:port") and ZC_MAIL_FROM.
    static MailConfig from_env();
    bool any() const { return !outbox_dir.empty() || !relay_host.empty(); }
};

bool is_loopback_host(const std::string& host);

// Renders the message as RFC 5322 text with CRLF line ends (dot-stuffing is the relay's step).
std::string render_message(const MailConfig& config, const MailMessage& message,
                           const std::string& message_id);

// Delivers one message to every configured destination. Blocking: call it on the pool.
// Answers an error text when a destination failed.
std::optional<std::string> deliver_mail(const MailConfig& config, const MailMessage& message);

}  // namespace zc
