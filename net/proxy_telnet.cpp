// Telnet-style proxies: a free-form command is sent, and whatever comes
// back is already the stream. The command expansion is shared with the
// local proxy command.
#include <cctype>
#include <cstring>

#include "net/proxy_internal.h"
#include "utils/secret.h"
#include "utils/strings.h"

namespace {

bool keyword_at(const char* s, const char* word)
{
    size_t n = std::strlen(word);
    for (size_t i = 0; i < n; ++i)
        if (!s[i] || std::tolower((unsigned char)s[i]) != word[i])
            return false;
    return true;
}

bool plain_word(std::string_view v, ExpandOptions::Quote quote)
{
    if (v.empty())
        return false;
    for (char c : v) {
        if (quote == ExpandOptions::Quote::windows_argument) {
            // The argument parser splits at blanks and quotes; a command
            // interpreter, if the user runs one, also reacts to these.
            if (std::isspace(static_cast<unsigned char>(c)) || std::strchr("\"&|<>^()", c))
                return false;
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr("._-+=:,/@%", c)) {
            return false;
        }
    }
    return true;
}

// A value as the command gets it: quoted for what runs the command unless
// it is a plain word there.
void append_value(SecretBytes& out, std::string_view v, const ExpandOptions& options)
{
    if (options.quote == ExpandOptions::Quote::none || plain_word(v, options.quote)) {
        out.append(v);
        return;
    }
    if (options.quote == ExpandOptions::Quote::posix_shell) {
        out.push_back('\'');
        for (char c : v) {
            if (c == '\'')
                out.append(std::string_view("'\\''"));
            else
                out.push_back(uint8_t(c));
        }
        out.push_back('\'');
        return;
    }
    // Windows: in double quotes, a quote escaped with a backslash, and the
    // backslashes before a quote (or the closing one) doubled.
    out.push_back('"');
    size_t backslashes = 0;
    for (char c : v) {
        if (c == '\\') {
            backslashes++;
            continue;
        }
        if (c == '"') {
            for (size_t k = 0; k < 2 * backslashes + 1; k++)
                out.push_back('\\');
        } else {
            for (size_t k = 0; k < backslashes; k++)
                out.push_back('\\');
        }
        backslashes = 0;
        out.push_back(uint8_t(c));
    }
    for (size_t k = 0; k < 2 * backslashes; k++)
        out.push_back('\\');
    out.push_back('"');
}

}  // namespace

SecretBytes proxy_expand_command(const NetAddress* destination, int port, const SessionConfig& config, const char* t,
                                 ExpandOptions options)
{
    // %pass puts the proxy password in: the text is built in a buffer that
    // wipes itself.
    SecretBytes out;
    size_t i = 0, n = std::strlen(t);
    while (i < n) {
        char c = t[i];
        if (c == '\\' && i + 1 < n) {
            char e = t[i + 1];
            if (e == '\\' || e == '%') {
                out.push_back(uint8_t(e));
                i += 2;
            } else if (e == 'n') {
                out.push_back('\n');
                i += 2;
            } else if (e == 'r') {
                out.push_back('\r');
                i += 2;
            } else if (e == 't') {
                out.push_back('\t');
                i += 2;
            } else if (e == 'x' || e == 'X') {
                int hi = i + 2 < n ? hex_digit_value(t[i + 2]) : -1;
                int lo = i + 3 < n ? hex_digit_value(t[i + 3]) : -1;
                if (hi >= 0 && lo >= 0) {
                    out.push_back(uint8_t(hi * 16 + lo));
                    i += 4;
                } else {
                    out.push_back('\\');  // copying resumes literally at the x
                    i += 1;
                }
            } else {
                out.push_back(uint8_t(c));
                out.push_back(uint8_t(e));
                i += 2;
            }
            continue;
        }
        if (c == '%' && i + 1 < n) {
            const char* s = t + i + 1;
            if (*s == '%') {
                out.push_back('%');
                i += 2;
            } else if (keyword_at(s, "host")) {
                append_value(out, net_address_text(destination, 511), options);
                i += 5;
            } else if (keyword_at(s, "port")) {
                out.append(std::to_string(port));
                i += 5;
            } else if (keyword_at(s, "user")) {
                append_value(out, config.ProxyUsername.view(), options);
                i += 5;
            } else if (keyword_at(s, "pass")) {
                if (options.keep_password_keyword)
                    out.append(std::string_view(t + i, 5));
                else
                    append_value(out, config.ProxyPassword.view(), options);
                i += 5;
            } else if (keyword_at(s, "proxyhost")) {
                append_value(out, config.ProxyHost.view(), options);
                i += 10;
            } else if (keyword_at(s, "proxyport")) {
                out.append(std::to_string(config.ProxyPort));
                i += 10;
            } else {
                out.push_back('%');
                i += 1;
            }
            continue;
        }
        out.push_back(uint8_t(c));
        ++i;
    }
    return out;
}

SecretBytes proxy_expand_command(const NetAddress* destination, int port, const SessionConfig& config)
{
    return proxy_expand_command(destination, port, config, config.ProxyTelnetCommand.c_str());
}

namespace {

CoTask telnet_negotiate(ProxySocket* p)
{
    p->send(proxy_expand_command(p->remote.get(), p->remote_port, p->config));
    // The first bytes back are already the stream: the owner gets them.
    co_await p->receive(1);
    co_return 0;
}

}  // namespace

const ProxyProtocol proxy_telnet = {telnet_negotiate, "Proxy error: Unexpected proxy error"};

SecretBytes proxy_command_line(const NetAddress* destination, int port, const SessionConfig& config,
                               ExpandOptions::Quote quote, SocketOwner* owner)
{
    const char* command = config.ProxyTelnetCommand.c_str();
    ExpandOptions options;
    options.quote = quote;
    SecretBytes line = proxy_expand_command(destination, port, config, command, options);
    options.keep_password_keyword = true;
    SecretBytes shown = proxy_expand_command(destination, port, config, command, options);
    std::string note = "Starting local proxy command: ";
    note.append(reinterpret_cast<const char*>(shown.data()), shown.size());
    owner->on_log(LOG_NOTE, nullptr, 0, note.c_str(), 0);
    return line;
}
