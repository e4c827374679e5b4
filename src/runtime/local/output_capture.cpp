/*
 * Turns the byte stream of a child's output pipe into lines, records them in AppState's ring and
 * echoes them on the shell's own descriptors. Two extra pipes steer the reader threads: activity
 * on the wake pipe tells them to stop waiting for an end of stream, and the ended pipe hangs up
 * when the last holder of the shared link lets go. prepare_local_runtime_readers() comes first,
 * because its link is handed to the readers at their start. Whoever keeps the opposite ends can
 * then wait for a limited time, wake the readers and join them.
 */
#include "src/runtime/local/output_capture.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/core/file_io.h"
#include "platform/core/os_error.h"
#include "platform/core/utf8.h"
#include "src/runtime/local/output_capture.h"
#include "src/runtime/local/texts.h"

namespace lumovane {
namespace {

constexpr std::string_view kInvalidUtf8 = "stream did not contain valid UTF-8";

// The whole line is built first and handed over in one call, so two readers do not mix their
// pieces by design. The 12 reserved bytes are the fixed parts: 9 for the opening with its space, 2
// for the bracket and space, 1 for the line feed.
void echo_line(int fd, std::string_view label, std::string_view text) {
    std::string out;
    out.reserve(12 + label.size() + text.size());
    out.append("[sidecar ").append(label).append("] ").append(text).push_back('\n');
    // The capture is already in the ring; an echo that cannot be written is dropped.
    (void)platform::file_io::write_all(fd, out);
}

}  // namespace

void read_local_runtime_stream(AppState& state, platform::UniqueFd pipe, std::string_view label, int echo_fd,
                               int error_fd, int wake_fd) {
    std::string buffer(kLocalRuntimeReadBufferBytes, '\0');
    std::string line;
    bool failed = false;
    // Once woken, only what is buffered is still read, and no more than this:
    // whoever holds the pipe open may go on writing.
    constexpr int kReadsAfterWake = 16;
    // Negative means not woken, so reads are unlimited; a positive value counts the reads still
    // allowed; zero means flush and leave.
    int reads_left = -1;

    // Removes one trailing CR, so "ready\r" is recorded as "ready". Invalid bytes set `failed`,
    // which ends recording for the rest of this stream.
    auto take_line = [&](std::string_view bytes) {
        if (!bytes.empty() && bytes.back() == '\r') bytes.remove_suffix(1);
        if (!platform::utf8::is_valid(bytes)) {
            std::string text = "read error: " + std::string(kInvalidUtf8);
            push_local_runtime_output_line(state, label, text);
            echo_line(error_fd, label, text);
            failed = true;
            return;
        }
        push_local_runtime_output_line(state, label, bytes);
        echo_line(echo_fd, label, bytes);
    };

    for (;;) {
        // After the wake there is no more polling. Without a wake descriptor the blocking read
        // below does the waiting.
        if (reads_left < 0 && wake_fd >= 0) {
            pollfd watched[2] = {{pipe.get(), POLLIN, 0}, {wake_fd, POLLIN, 0}};
            if (::poll(watched, 2, -1) < 0) {
                if (errno == EINTR) continue;
                reads_left = 0;
            } else if (watched[1].revents != 0) {
                // The pipe turns non-blocking here, so the remaining reads end with EAGAIN instead
                // of waiting. 16 reads of 8192 bytes take at most 128 KiB.
                reads_left = kReadsAfterWake;
                (void)::fcntl(pipe.get(), F_SETFL, ::fcntl(pipe.get(), F_GETFL) | O_NONBLOCK);
            }
        }
        if (reads_left == 0) {
            // Text left without a final line feed still counts as a line.
            if (!failed && !line.empty()) take_line(line);
            break;
        }
        if (reads_left > 0) --reads_left;
        ssize_t got = ::read(pipe.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            // The pipe is empty for now; another pass through the zero case flushes the partial
            // line.
            if (errno == EAGAIN) {
                reads_left = 0;
                continue;
            }
            if (!failed) {
                std::string text = "read error: " + platform::os_error_text(errno);
                push_local_runtime_output_line(state, label, text);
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
        // `line` carries an unfinished line from one read to the next: "ab\ncd" followed by "ef\n"
        // gives "ab" and then "cdef".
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

platform::Result<std::pair<LocalRuntimeReaders, std::shared_ptr<const LocalRuntimeReaderLink>>>
prepare_local_runtime_readers() {
    int wake[2];
    // Close-on-exec keeps these ends out of spawned programs; an inherited write end of the ended
    // pipe would hide the hang-up. Each pair is wrapped at once or on success, so a failing second
    // pipe closes the first.
    if (::pipe2(wake, O_CLOEXEC) != 0) return platform::os_error(errno);
    platform::UniqueFd wake_read(wake[0]);
    platform::UniqueFd wake_write(wake[1]);
    int ended[2];
    if (::pipe2(ended, O_CLOEXEC) != 0) return platform::os_error(errno);
    LocalRuntimeReaders readers;
    readers.wake = std::move(wake_write);
    readers.ended = platform::UniqueFd(ended[0]);
    // This link owns the write end of the ended pipe. The caller must drop its own copy once the
    // readers are started, or the hang-up cannot come.
    auto link = std::make_shared<const LocalRuntimeReaderLink>(
        LocalRuntimeReaderLink{std::move(wake_read), platform::UniqueFd(ended[1])});
    return std::pair(std::move(readers), std::move(link));
}

std::optional<std::thread> spawn_local_runtime_output_reader(AppState& state, platform::UniqueFd pipe,
                                                             std::string_view label,
                                                             std::shared_ptr<const LocalRuntimeReaderLink> link) {
    if (!pipe.valid()) return std::nullopt;
    // The label is copied because the view may not outlive the call. AppState is held by reference
    // and must outlive the thread.
    return std::thread([&state, fd = std::move(pipe), name = std::string(label), link = std::move(link)]() mutable {
        read_local_runtime_stream(state, std::move(fd), name, 1, 2, link ? link->wake.get() : -1);
        // The last reader to drop the link closes the ended pipe.
        link.reset();
    });
}

bool wait_for_local_runtime_readers(const LocalRuntimeReaders& readers, std::chrono::milliseconds limit) {
    if (readers.threads.empty() || !readers.ended.valid()) return true;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        // The time left is worked out again on each pass, so interrupted polls do not extend the
        // limit. It is kept at zero or above because a negative timeout makes poll wait without
        // end.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd watched{readers.ended.get(), POLLIN, 0};
        int ready = ::poll(&watched, 1, static_cast<int>(std::max<long long>(left.count(), 0)));
        // Hang-up is reported even though only POLLIN is asked for.
        if (ready > 0) return true;
        if (ready == 0) return false;
        if (errno != EINTR) return false;
    }
}

}  // namespace lumovane
