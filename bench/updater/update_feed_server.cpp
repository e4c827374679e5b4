// Serves one signed release for the install benchmark: the feed document at
// /desktop/stable/latest.json and the package, over https on 127.0.0.1 with
// a CA made at start. Prints the origin, then serves until standard input
// closes.
//   update_feed_server PACKAGE SIGNATURE_FILE VERSION CA_FILE_OUT

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tests/settings/settings_test_support.h"
#include "tests/updater/https_test_server.h"

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s PACKAGE SIGNATURE_FILE VERSION CA_FILE_OUT\n", argv[0]);
        return 2;
    }
    using lumovane::testing::HttpsTestServer;
    const std::string package = lumovane::testing::read_file(argv[1]);
    const std::string signature = lumovane::testing::base64_of(lumovane::testing::read_file(argv[2]));
    const std::string version = argv[3];
    std::string feed;
    HttpsTestServer server(
        [&](const std::string& target) -> HttpsTestServer::Answer {
            if (target == "/desktop/stable/latest.json") return {200, feed};
            if (target == "/package.tar.gz") return {200, package};
            return {404, "not found"};
        },
        argv[4]);
    feed = R"({"version":")" + version + R"(","pub_date":"2026-12-01T00:00:00Z","platforms":{"linux-x86_64":{"url":")" +
           server.origin() + R"(/package.tar.gz","signature":")" + signature + R"("}}})";
    std::printf("%s\n", server.origin().c_str());
    std::fflush(stdout);
    char buffer[256];
    while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    return 0;
}
