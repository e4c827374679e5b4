#include "src/runtime/local/output_capture.h"
#include "platform/core/os_error.h"
#include "src/runtime/local/output_capture.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/utf8.h"
#include "src/runtime/local/texts.h"

namespace lumovane {
namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

void echo_line(int fd, std::string_view label, std::string_view text) {
    std::string out;
    out.reserve(12 + label.size() + text.size());
    out.append("[sidecar ").append(label).append("] ").append(text).push_back('\n');
    // The capture is already in the ring; an echo that cannot be written is dropped.
    (void)write_all(fd, out);
}

}  // namespace

platform::Status write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return platform::os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return platform::ok_status();
}

void read_sidecar_stream(AppState& state, platform::UniqueFd pipe, std::string_view label,
                         int echo_fd, int error_fd) {
    std::string buffer(kSidecarReadBufferBytes, '\0');
    std::string line;
    bool failed = false;

    auto take_line = [&](std::string_view bytes) {
        if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
        if (!platform::utf8::is_valid(bytes)) {
            std::string text = "read error: " + std::string(kInvalidUtf8);
            push_sidecar_output_line(state, label, text);
            echo_line(error_fd, label, text);
            failed = true;
            return;
        }
        push_sidecar_output_line(state, label, bytes);
        echo_line(echo_fd, label, bytes);
    };

    for (;;) {
        ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            if (!failed) {
                std::string text = "read error: " + platform::os_error_text(errno);
                push_sidecar_output_line(state, label, text);
                echo_line(error_fd, label, text);
            }
            break;
        }
        if (got == 0) {
            if (!failed && !line.empty()) take_line(line);
            break;
        }
        if (failed) continue;  // drain to the end of the stream
        std::string_view chunk(buffer.data(), static_cast<std::size_t>(got));
        while (!failed && !chunk.empty()) {
            std::size_t newline = chunk.find('\n');
            if (newline == std::string_view::npos) {
                line.append(chunk);
                break;
            }
            line.append(chunk.substr(0, newline));
            chunk.remove_prefix(newline + 1);
            take_line(line);
            line.clear();
        }
        if (failed) line.clear();
    }
}

std::optional<std::thread> spawn_sidecar_output_reader(AppState& state, platform::UniqueFd pipe,
                                                       std::string_view label) {
    if (!pipe.valid()) return std::nullopt;
    return std::thread(
        [&state, fd = std::move(pipe), name = std::string(label)]() mutable {
            read_sidecar_stream(state, std::move(fd), name);
        });
}

}  // namespace lumovane
