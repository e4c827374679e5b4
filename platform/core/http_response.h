#pragma once
// A response to a custom URI scheme request: status, headers and body.

#include <string>
#include <utility>
#include <vector>

namespace platform {

struct HttpResponse {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    const std::string* header(const std::string& name) const {
        for (const auto& [key, value] : headers) {
            if (key.size() == name.size()) {
                bool same = true;
                for (size_t i = 0; i < key.size() && same; ++i)
                    same = (key[i] | 0x20) == (name[i] | 0x20);
                if (same) return &value;
            }
        }
        return nullptr;
    }
};

}  // namespace platform
