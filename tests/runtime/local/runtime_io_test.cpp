// The output readers over real pipes and the readiness probe against a
// loopback server that answers with chosen bytes.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/core/file_io.h"
#include "platform/core/unique_fd.h"
#include "src/runtime/local/output_capture.h"
#include "src/runtime/local/readiness.h"

namespace lumovane {
namespace {

using namespace std::chrono_literals;

// Whatever was written through this descriptor has moved its offset to the end, so the text is
// found only after seeking back to 0. A failing read ends the loop just as end of file does and
// shows up as missing text.
std::string read_whole(int fd) {
    std::string text;
    ::lseek(fd, 0, SEEK_SET);
    char chunk[4096];
    // The chunk has no terminating zero, so the count passed to append is what bounds it, and zero
    // bytes inside the text are kept.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) text.append(chunk, n);
    return text;
}

// The ring holds entries without their line feeds, while echo and errors are the raw bytes written
// to the two descriptors, line feeds included.
struct Captured {
    std::vector<std::string> ring;
    std::string echo;
    std::string errors;
};

// Runs one reader over a pipe into which `input` is written by another thread.
Captured capture(const std::string& input, const std::string& label) {
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    platform::UniqueFd read_end(fds[0]);
    platform::UniqueFd write_end(fds[1]);
    std::FILE* echo = std::tmpfile();
    std::FILE* errors = std::tmpfile();
    AppState state;
    // Writing needs its own thread because a pipe holds a limited amount: with a large input,
    // write_all blocks until the reader on the calling thread has taken some of it.
    std::thread writer([&] {
        EXPECT_TRUE(platform::file_io::write_all(write_end.get(), input).ok());
        // The reader sees end of file only when the last write end is closed. Without this reset
        // the call below would go on waiting for more input.
        write_end.reset();
    });
    read_local_runtime_stream(state, std::move(read_end), label, ::fileno(echo), ::fileno(errors));
    // The writer uses write_end and input by reference, so it has to be joined before this
    // function returns.
    writer.join();
    // Both temporary files are read back before fclose, which closes the descriptors they are read
    // through. The streams serve here only to supply those descriptors.
    Captured captured{recent_local_runtime_output(state), read_whole(::fileno(echo)), read_whole(::fileno(errors))};
    std::fclose(echo);
    std::fclose(errors);
    return captured;
}

TEST(LocalRuntimeOutputReaderTest, LinesReachRingAndEcho) {
    // Thirteen lines are one more than the ring keeps, so the oldest entry has to fall out while
    // the echo still carries all of them.
    std::string thirteen;
    std::string thirteen_echo;
    for (int i = 1; i <= 13; ++i) {
        thirteen += "line " + std::to_string(i) + "\n";
        thirteen_echo += "[sidecar stdout] line " + std::to_string(i) + "\n";
    }
    // In the ring a line is cut to 512 characters, not counting the 17-character prefix "[sidecar
    // stdout] ", which makes an entry of 529. The echo passes on all 20000.
    const std::string long_line(20000, 'z');  // longer than the read buffer
    // The rows fix the line rules: a carriage return before the line feed is dropped, an empty
    // line still makes an entry, a last line without a line feed gets one in the echo, and empty
    // input leaves no trace.
    struct Case {
        std::string input;
        std::vector<std::string> ring;
        std::string echo;
    } cases[] = {
        {"a\r\nb\n", {"[sidecar stdout] a", "[sidecar stdout] b"}, "[sidecar stdout] a\n[sidecar stdout] b\n"},
        {"\n", {"[sidecar stdout] "}, "[sidecar stdout] \n"},
        {"first\nlast without newline", {"[sidecar stdout] first", "[sidecar stdout] last without newline"},
         "[sidecar stdout] first\n[sidecar stdout] last without newline\n"},
        {long_line + "\n", {"[sidecar stdout] " + long_line.substr(0, 512)},
         "[sidecar stdout] " + long_line + "\n"},
        {"", {}, ""},
    };
    for (const auto& c : cases) {
        // Every call of capture builds a new AppState, so no entry from an earlier row can appear
        // in this ring.
        Captured got = capture(c.input, "stdout");
        EXPECT_EQ(got.ring, c.ring);
        EXPECT_EQ(got.echo, c.echo);
        EXPECT_EQ(got.errors, "");
    }
    Captured many = capture(thirteen, "stdout");
    ASSERT_EQ(many.ring.size(), 12u);
    EXPECT_EQ(many.ring.front(), "[sidecar stdout] line 2");
    EXPECT_EQ(many.echo, thirteen_echo);
}

TEST(LocalRuntimeOutputReaderTest, InvalidUtf8IsRecordedOnceThenDrained) {
    // Far more than a pipe holds after the bad line: the writer's writes only
    // all succeed when the reader keeps reading to the end.
    ::signal(SIGPIPE, SIG_IGN);
    // The byte FF cannot occur in UTF-8. The space after \xFE also ends the escape: without it the
    // letters b, a and d would be read as further hex digits.
    std::string input = "before\n\xFF\xFE bad\n";
    // This adds 2000 lines of 201 bytes, 402000 bytes in all.
    for (int i = 0; i < 2000; ++i) input += std::string(200, 'x') + "\n";
    // If the reader stopped early, the ignored SIGPIPE would let the write fail with an error that
    // the writer thread in capture reports, where the default action would end the whole test
    // process.
    Captured got = capture(input, "stderr");
    const std::string entry = "[sidecar stderr] read error: stream did not contain valid UTF-8";
    // The line before the bad one is kept. The bad line gives one error entry in its place, and
    // none of the valid lines after it reach the ring or the echo.
    EXPECT_EQ(got.ring, (std::vector<std::string>{"[sidecar stderr] before", entry}));
    EXPECT_EQ(got.echo, "[sidecar stderr] before\n");
    EXPECT_EQ(got.errors, entry + "\n");
}

// Readers whose pipes someone else keeps open: they wait until woken, then
// take what is buffered (a last line without its line feed too) and end, and
// their ended pipe says so.
TEST(LocalRuntimeOutputReaderTest, WokenReadersTakeWhatIsBufferedAndEnd) {
    auto prepared = prepare_local_runtime_readers();
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    // The readers object collects the threads, and link is what ties each spawned reader to it, so
    // both have to come from the same prepare call.
    auto [readers, link] = std::move(prepared).value();
    AppState state;
    std::vector<platform::UniqueFd> write_ends;
    for (const char* label : {"stdout", "stderr"}) {
        int fds[2];
        ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The write ends live in a vector outside the loop so that both pipes stay open until the
        // test returns. Closing them would let the readers end by end of file and the wake-up
        // would go untested.
        write_ends.emplace_back(fds[1]);
        auto reader = spawn_local_runtime_output_reader(state, platform::UniqueFd(fds[0]), label, link);
        ASSERT_TRUE(reader.has_value());
        // A thread has to be handed over to readers.threads, because that is the list the later
        // wait and end() work on.
        readers.threads.push_back(std::move(*reader));
    }
    // The test gives up its own link here and no earlier, since the loop passes it to both
    // readers.
    link.reset();
    ASSERT_TRUE(platform::file_io::write_all(write_ends[0].get(), "one\ntwo without end").ok());
    ASSERT_TRUE(platform::file_io::write_all(write_ends[1].get(), "three\n").ok());
    // The wait gives up after 300 ms and reports false, leaving the readers running for the next
    // step.
    EXPECT_FALSE(wait_for_local_runtime_readers(readers, 300ms)) << "the pipes are still open";

    const auto woken = std::chrono::steady_clock::now();
    // No write end has been closed at this point, so end() has to bring the readers to a stop by
    // itself. The limit of 10 s is wide so that a slow machine does not fail the test.
    readers.end();
    EXPECT_LT(std::chrono::steady_clock::now() - woken, 10s) << "the readers were not woken";
    auto ring = recent_local_runtime_output(state);
    // Two threads fill the ring, so the order between stdout and stderr entries varies from run to
    // run. Sorting puts "[sidecar stderr] three" first and makes the comparison stable.
    std::sort(ring.begin(), ring.end());
    EXPECT_EQ(ring, (std::vector<std::string>{"[sidecar stderr] three", "[sidecar stdout] one",
                                              "[sidecar stdout] two without end"}));
    EXPECT_TRUE(readers.threads.empty());
}

// A loopback server that answers one connection's request at once with
// bytes prepared before it, then holds the connection open for `hold`.
class CannedServer {
public:
    // The socket is listening before the thread starts, so a client may connect as soon as the
    // constructor returns, even if accept4 has not run yet. An absent answer means the connection
    // is accepted and closed without reading.
    explicit CannedServer(std::optional<std::string> answer, std::chrono::milliseconds hold = 0ms) {
        listener_.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        // The port stays 0, which lets the kernel pick a free one. The getsockname call then
        // overwrites this address with the port actually bound.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ::listen(listener_.get(), 4);
        socklen_t length = sizeof address;
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread works on this object's members through the captured pointer, so the object
        // has to stay in place until the thread is joined.
        thread_ = std::thread([this, answer = std::move(answer), hold] {
            platform::UniqueFd client(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
            if (!answer) return;
            char chunk[1024];
            // The blank line ending the headers is searched for in everything received so far, so
            // it is found even when its four bytes arrive in different reads.
            while (request_.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = ::recv(client.get(), chunk, sizeof chunk, 0);
                if (n <= 0) break;
                request_.append(chunk, n);
            }
            ::send(client.get(), answer->data(), answer->size(), MSG_NOSIGNAL);
            // The client descriptor closes when the lambda returns, so sleeping here is what keeps
            // the probe from seeing end of file during the hold.
            std::this_thread::sleep_for(hold);
        });
    }
    // Destroying a joinable std::thread ends the process, hence the join. The thread gets past
    // accept4 once a client has connected, so a test has to make one connection before its server
    // goes out of scope.
    ~CannedServer() { finish(); }

    uint16_t port() const { return port_; }
    // Waits for the exchange to end; the request as received.
    const std::string& finish() {
        // After the first join the thread is no longer joinable, which lets a test call this and
        // the destructor call it again. Joining first also makes request_ free to read, as the
        // thread appends to it.
        if (thread_.joinable()) thread_.join();
        return request_;
    }

private:
    platform::UniqueFd listener_;
    uint16_t port_ = 0;
    std::string request_;
    std::thread thread_;
};

const std::string kToken = "0123456789abcdef0123456789abcdef";

// The defaults give a body the probe accepts, so a test can spoil one value at a time. The pid is
// a JSON string, not a number.
std::string ready_body(bool desktop = true, const std::string& token = kToken) {
    return std::string("{\"desktop\":") + (desktop ? "true" : "false") + ",\"pid\":\"4242\",\"token\":\"" +
           token + "\",\"credential_recovery\":false}";
}

// The length line is taken as given and is not checked against the body, which lets the cases pair
// a body with a wrong, signed or zero length.
std::string with_length(const std::string& status, const std::string& length_line,
                        const std::string& body) {
    return status + "\r\n" + length_line + "\r\nConnection: close\r\n\r\n" + body;
}

// One read of a scripted exchange: bytes, or the read's bound passing; after
// the last step the runtime ends the exchange.
struct Step {
    std::string bytes;
    bool timed_out = false;
};
const Step kTimedOut{"", true};

// The response rules on scripted reads, so that no scheduler decides which
// side of the probe's read bound a piece falls on.
TEST(ReadinessProbeTest, ResponseRules) {
    const std::string body = ready_body();
    const std::string length = "Content-Length: " + std::to_string(body.size());
    // The default body is 100 bytes long. A length of +100 counts as 100, -1 is treated like no
    // length, and 0 leaves an empty body, which is no valid report. A time-out before the promised
    // length refuses the answer; without a length it simply ends the body.
    struct Case {
        const char* name;
        std::vector<Step> reads;
        bool accepted;
    } cases[] = {
        {"HTTP/1.1 200 OK", {{with_length("HTTP/1.1 200 OK", length, body)}}, true},
        {"HTTP/1.0 200 OK", {{with_length("HTTP/1.0 200 OK", length, body)}}, true},
        {"no reason phrase", {{with_length("HTTP/1.1 200", length, body)}}, false},
        {"404", {{with_length("HTTP/1.1 404 Not Found", length, body)}}, false},
        {"upper-case header, body cut at its length",
         {{with_length("HTTP/1.1 200 OK", "CONTENT-LENGTH: " + std::to_string(body.size()), body + "trailing bytes")}},
         true},
        {"plus sign",
         {{with_length("HTTP/1.1 200 OK", "Content-Length: +" + std::to_string(body.size()), body)}},
         true},
        {"negative length read to the end", {{with_length("HTTP/1.1 200 OK", "Content-Length: -1", body)}}, true},
        {"zero length", {{with_length("HTTP/1.1 200 OK", "Content-Length: 0", body)}}, false},
        {"body after the time-out with a length",
         {{with_length("HTTP/1.1 200 OK", length, "")}, kTimedOut, {body}},
         false},
        {"without a length, what arrived before the time-out", {{"HTTP/1.1 200 OK\r\n\r\n" + body}, kTimedOut}, true},
        {"without a length, body after the time-out", {{"HTTP/1.1 200 OK\r\n\r\n"}, kTimedOut, {body}}, false},
        {"headers in pieces", {{"HTTP/1.1 200 OK\r"}, {"\n" + length + "\r\n\r"}, {"\n" + body}}, true},
        {"body in pieces with a length",
         {{with_length("HTTP/1.1 200 OK", length, body.substr(0, 7))}, {body.substr(7)}},
         true},
        {"other token", {{"HTTP/1.1 200 OK\r\n\r\n" + ready_body(true, std::string(32, 'f'))}}, false},
        {"not for the desktop", {{"HTTP/1.1 200 OK\r\n\r\n" + ready_body(false)}}, false},
        {"invalid body", {{"HTTP/1.1 200 OK\r\n\r\n{\"desktop\":true}"}}, false},
        {"white space around the body", {{"HTTP/1.1 200 OK\r\n\r\n \r\n" + body + "\n\n"}}, true},
        {"closed at once", {}, false},
    };
    for (const auto& c : cases) {
        std::size_t next = 0;
        // Bytes are appended to the caller's buffer, so pieces build up across calls. The end
        // check comes before the indexing because the last row has no reads at all.
        auto response = read_ready_response([&](std::string& buffer) {
            if (next == c.reads.size()) return ProbeRead::end;
            const Step& step = c.reads[next++];
            if (step.timed_out) return ProbeRead::timed_out;
            buffer += step.bytes;
            return ProbeRead::data;
        });
        // A response that could not be read and one that was read but refused both count as not
        // accepted, so a row does not tell the two apart.
        auto accepted = response ? accept_ready_response(*response, kToken) : std::nullopt;
        EXPECT_EQ(accepted.has_value(), c.accepted) << c.name;
        if (accepted) {
            EXPECT_EQ(accepted->pid, "4242") << c.name;
        }
    }
}

// The probe over a real connection: the request it sends, an answer taken
// whole, and one without a length taken at the read's bound while the
// runtime holds the connection open.
TEST(ReadinessProbeTest, ProbesOverLoopback) {
    const std::string body = ready_body();
    struct Case {
        const char* name;
        std::string answer;
        std::chrono::milliseconds hold;
    } cases[] = {
        {"with a length", with_length("HTTP/1.1 200 OK", "Content-Length: " + std::to_string(body.size()), body), 0ms},
        {"without a length, connection held", "HTTP/1.1 200 OK\r\n\r\n" + body, 300ms},
    };
    // The server is built anew for each row, since it answers a single connection.
    for (const auto& c : cases) {
        CannedServer server(c.answer, c.hold);
        ProbeOutcome outcome = probe_local_runtime_ready(server.port(), kToken);
        // finish() joins the server thread before the request is compared, and in the second row
        // that includes waiting out the 300 ms hold.
        EXPECT_EQ(server.finish(), "GET /__desktop/ready HTTP/1.1\r\nHost: 127.0.0.1:" +
                                       std::to_string(server.port()) +
                                       "\r\nConnection: close\r\n\r\n")
            << c.name;
        ASSERT_TRUE(outcome.accepted.has_value()) << c.name;
        EXPECT_EQ(outcome.accepted->pid, "4242") << c.name;
        EXPECT_FALSE(outcome.recorded_error.has_value()) << c.name;
    }
}

TEST(ReadinessProbeTest, RefusedConnectionEndsSilently) {
    uint16_t port;
    {
        // The probe inside this block supplies the one connection the server thread waits for.
        // Once the block ends the listener is closed, so the port refuses the next attempt.
        CannedServer server(std::nullopt);
        port = server.port();
        (void)probe_local_runtime_ready(port, kToken);
    }
    // A refused connection leaves both fields empty: it is neither an acceptance nor an error to
    // record.
    ProbeOutcome outcome = probe_local_runtime_ready(port, kToken);
    EXPECT_FALSE(outcome.accepted.has_value());
    EXPECT_FALSE(outcome.recorded_error.has_value());
}

// A port taken by something that listens but never accepts, its queue full:
// the probe ends within its bound, so the readiness loop goes on to notice a
// runtime that has exited meanwhile.
TEST(ReadinessProbeTest, AListenerThatNeverAcceptsEndsTheProbeWithinItsBound) {
    platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // On Linux a backlog of 0 still admits a connection, so the queue has to be filled by the
    // sockets below.
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<platform::UniqueFd> queued;
    for (int i = 0; i < 3; ++i) {
        // Non-blocking sockets return from connect at once even when the queue has no room.
        // Keeping them in the vector holds their places until the test ends.
        queued.emplace_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        (void)::connect(queued.back().get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    // The pause gives the connection attempts time to settle, so the probe meets a queue that is
    // already full.
    std::this_thread::sleep_for(100ms);
    const auto start = std::chrono::steady_clock::now();
    ProbeOutcome outcome = probe_local_runtime_ready(ntohs(address.sin_port), kToken);
    // Unbounded, the wait would last the two minutes of the connect's own time-out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "the probe waited on a connection never accepted";
    EXPECT_FALSE(outcome.accepted.has_value());
}

}  // namespace
}  // namespace lumovane
