// The channel types a server may open, and who answers each.
#include <string>

#include "ssh/channel.h"
#include "ssh/forwarding.h"
#include "ssh/ssh.h"

namespace {

const ChannelOpenType open_types[] = {
    {"x11", ssh2_open_x11},
    {"forwarded-tcpip", forwarded_tcpip_open},
    {"auth-agent@openssh.com", agent_channel_open},
};

}  // namespace

ChannelOpenHandler channel_open_handler(std::string_view type)
{
    for (const ChannelOpenType& t : open_types)
        if (type == t.name)
            return t.handler;
    return nullptr;
}
