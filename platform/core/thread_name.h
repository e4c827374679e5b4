#pragma once
// The calling thread's name, as ps, top and debuggers show it.

#include <pthread.h>

#include <string_view>

namespace platform {

// Linux keeps at most 15 bytes of a thread's name; a longer one is cut.
inline void name_this_thread(std::string_view name) {
    char shortened[16] = {};
    name.copy(shortened, sizeof shortened - 1);
    pthread_setname_np(pthread_self(), shortened);
}

}  // namespace platform
