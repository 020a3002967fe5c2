// Settings from storage: a saved session's values (then saved again), a
// Duplicate Session record, session-name unescaping, host-key cache
// entries and their old form, and list decoding.
#include <cstring>

#include "config/memory_store.h"
#include "config/session_config.h"
#include "config/settings.h"
#include "config/storage.h"
#include "fuzz/fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzInput in(data, size);
    MemorySettingsStore store;
    store.fake_protection = true;
    switch (in.byte() % 4) {
    case 0: {
        // A saved session of any keys and values, loaded and saved again.
        MemorySettingsStore::Node& node = store.sessions["s"];
        while (!in.empty()) {
            std::string key(in.piece(40));
            uint8_t type = in.byte();
            if (type & 1) {
                int32_t n = int32_t(uint32_t(in.u16()) << 16 | in.u16());
                node[key] = MemorySettingsStore::integer(n);
            } else {
                node[key] = MemorySettingsStore::text(std::string(in.piece(600)));
            }
        }
        SessionConfig c = config_defaults();
        load_settings(store, "s", c);
        save_settings(store, "again", true, c);
        break;
    }
    case 1: {
        // A record from another process, saved as a session.
        std::string_view bytes = in.rest();
        SessionConfig c = config_defaults();
        if (config_receive_copy(c, bytes.data(), bytes.size()))
            save_settings(store, "dup", true, c);
        break;
    }
    case 2: {
        // Names and cache entries.
        std::string_view name = in.piece(4096);
        settings_unescape_name(name, 1 + in.byte() * 16);
        std::string_view host = in.piece(300);
        int port = in.u16();
        std::string_view type = in.piece(20);
        std::string_view cached = in.piece(8192);
        store.host_keys_exist = true;
        store.host_keys[host_key_value_name(host, port, type)] = MemorySettingsStore::text(std::string(cached));
        verify_host_key(store, host, port, type, in.rest());
        host_key_convert_old(cached);
        break;
    }
    default: {
        ConfigList<64> list;
        settings_decode_list(in.rest(), list);
        break;
    }
    }
    return 0;
}
