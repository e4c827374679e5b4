#include <gtest/gtest.h>

#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "src/updater/minisign.h"
#include "tests/updater/updater_test_support.h"

namespace {

using namespace lumovane;
using lumovane::testing::read_file;
using lumovane::testing::run_tool;
using lumovane::testing::TempDir;
using lumovane::testing::write_file;

const std::filesystem::path kVectors = std::filesystem::path(LUMOVANE_SOURCE_DIR) / "tests/data/minisign";

std::string vector_file(const std::string& name) {
    std::string bytes = read_file(kVectors / name);
    EXPECT_FALSE(bytes.empty()) << name;
    return bytes;
}

std::span<const uint8_t> bytes_of(const std::string& text) {
    return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

minisign::PublicKey must_key(const std::string& text) {
    auto key = minisign::parse_public_key(text);
    EXPECT_TRUE(key.ok()) << key.error();
    return key.ok() ? *key : minisign::PublicKey{};
}

minisign::Signature must_signature(const std::string& text) {
    auto signature = minisign::parse_signature(text);
    EXPECT_TRUE(signature.ok()) << signature.error();
    return signature.ok() ? *signature : minisign::Signature{};
}

// The same data through the stream verifier, in pieces of `piece` bytes.
platform::Status verify_in_pieces(const minisign::PublicKey& key, const minisign::Signature& signature,
                                  std::span<const uint8_t> data, std::size_t piece) {
    auto verifier = minisign::StreamVerifier::begin(key, signature);
    if (!verifier) return std::move(verifier).take_error();
    for (std::size_t at = 0; at < data.size(); at += piece)
        verifier->update(data.subspan(at, std::min(piece, data.size() - at)));
    return verifier->finish();
}

struct VectorCase {
    std::string key, message, signature, expect, reason;
};

std::vector<VectorCase> load_cases() {
    std::ifstream in(kVectors / "CASES.txt");
    std::vector<VectorCase> cases;
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        VectorCase c;
        std::getline(fields, c.key, '\t');
        std::getline(fields, c.message, '\t');
        std::getline(fields, c.signature, '\t');
        std::getline(fields, c.expect, '\t');
        std::getline(fields, c.reason);
        cases.push_back(c);
    }
    return cases;
}

TEST(MinisignVectors, EveryCaseGivesItsExpectedResult) {
    auto cases = load_cases();
    ASSERT_EQ(cases.size(), 15u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key + " " + c.message + " " + c.signature + ": " + c.reason);
        auto key = must_key(vector_file(c.key));
        auto signature = must_signature(vector_file(c.signature));
        EXPECT_EQ(signature.algorithm, c.signature.find("legacy") != std::string::npos
                                           ? minisign::SignatureAlgorithm::Legacy
                                           : minisign::SignatureAlgorithm::Prehashed);
        std::string message = vector_file(c.message);
        const bool valid = c.expect != "fail";
        EXPECT_EQ(minisign::verify(key, signature, bytes_of(message)).ok(), valid);
        EXPECT_EQ(verify_in_pieces(key, signature, bytes_of(message), 1).ok(), valid);
        EXPECT_EQ(minisign::verify_file(key, signature, kVectors / c.message).ok(), valid);
    }
}

TEST(MinisignVectors, EachFaultIsNamed) {
    struct {
        std::string key, message, signature, error;
    } cases[] = {
        {"minisign.pub", "test-modified", "test.prehashed.minisig", "package signature verification failed"},
        {"minisign.pub", "test-modified", "test.legacy.minisig", "package signature verification failed"},
        {"minisign.pub", "test", "test.bad-signature.minisig", "package signature verification failed"},
        {"minisign.pub", "test", "test.bad-trusted-comment.minisig", "trusted comment signature verification failed"},
        {"minisign.pub", "test", "test.wrong-keyid.minisig",
         "signature key id E6620F1842B4E81F does not match the public key's key id E7620F1842B4E81F"},
        {"other.pub", "test", "test.prehashed-2.minisig",
         "signature key id E7620F1842B4E81F does not match the public key's key id A30B4E0C2285E215"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signature + " with " + c.message);
        auto result = minisign::verify(must_key(vector_file(c.key)), must_signature(vector_file(c.signature)),
                                       bytes_of(vector_file(c.message)));
        ASSERT_FALSE(result.ok());
        EXPECT_EQ(result.error(), c.error);
    }
}

TEST(MinisignVectors, TrustedCommentIsTheTextAfterItsPrefix) {
    auto signature = must_signature(vector_file("test.prehashed-2.minisig"));
    EXPECT_EQ(signature.trusted_comment, "timestamp:1635443258\tfile:test\thashed");
    EXPECT_EQ(minisign::key_id_text(signature.key_id), "E7620F1842B4E81F");
}

TEST(MinisignPublicKey, FileTextItsBase64AndTheKeyLineGiveTheSameKey) {
    std::string file = vector_file("minisign.colon-comment.pub");
    std::string key_line = "RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3";
    auto expected = must_key(file);
    EXPECT_EQ(minisign::key_id_text(expected.key_id), "E7620F1842B4E81F");
    for (const std::string& text : {vector_file("minisign.colon-comment.pub.b64"), vector_file("minisign.pub"),
                                    key_line, "  " + key_line + "\n", file.substr(0, file.size() - 1)}) {
        SCOPED_TRACE(text);
        auto key = must_key(text);
        EXPECT_EQ(key.key_id, expected.key_id);
        EXPECT_EQ(key.key, expected.key);
    }
}

TEST(MinisignPublicKey, MalformedTextsAreRefused) {
    struct {
        std::string text, error;
    } cases[] = {
        {" \n", "invalid minisign public key: the text is empty"},
        {"not base64!", "invalid minisign public key: not Base64"},
        // Base64 of a file with the comment line only.
        {"dW50cnVzdGVkIGNvbW1lbnQ6IHgK",
         "invalid minisign public key: expected an \"untrusted comment: \" line followed by the key line"},
        {"untrusted comment: x\nRWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3\nextra\n",
         "invalid minisign public key: expected an \"untrusted comment: \" line followed by the key line"},
        // The key line cut short, and one whose algorithm is not Ed.
        {"RWQf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7", "invalid minisign public key: the key line is not 42 bytes of Base64"},
        {"RVEf6LRCGA9i53mlYecO4IzT51TGPpvWucNSCh1CBM0QTaLn73Y7GFO3", "invalid minisign public key: unsupported key algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto key = minisign::parse_public_key(c.text);
        ASSERT_FALSE(key.ok());
        EXPECT_EQ(key.error(), c.error);
    }
}

TEST(MinisignSignature, MalformedFilesAreRefused) {
    std::string good = vector_file("test.prehashed-2.minisig");
    std::vector<std::string> lines;
    for (std::istringstream in(good); lines.emplace_back(), std::getline(in, lines.back());) {}
    lines.pop_back();
    ASSERT_EQ(lines.size(), 4u);
    auto join = [](std::vector<std::string> parts) {
        std::string out;
        for (const auto& part : parts) out += part + "\n";
        return out;
    };
    struct {
        std::string text, error;
    } cases[] = {
        {join({lines[0], lines[1], lines[2]}), "invalid minisign signature: expected 4 lines, found 3"},
        {join({"comment: x", lines[1], lines[2], lines[3]}),
         "invalid minisign signature: the first line is not an untrusted comment"},
        {join({lines[0], lines[1].substr(4), lines[2], lines[3]}),
         "invalid minisign signature: the signature line is not 74 bytes of Base64"},
        {join({lines[0], lines[1], "timestamp:1", lines[3]}),
         "invalid minisign signature: the third line is not a trusted comment"},
        {join({lines[0], lines[1], lines[2], lines[3] + "AAAA"}),
         "invalid minisign signature: the global signature is not 64 bytes of Base64"},
        // "Eq" in place of "ED".
        {join({lines[0], "RXE" + lines[1].substr(3), lines[2], lines[3]}),
         "invalid minisign signature: unsupported signature algorithm"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto signature = minisign::parse_signature(c.text);
        ASSERT_FALSE(signature.ok());
        EXPECT_EQ(signature.error(), c.error);
    }
}

TEST(MinisignSignature, CarriageReturnsBeforeLineFeedsDoNotChangeTheSignedComment) {
    std::string text = vector_file("test.prehashed-2.minisig");
    std::string crlf;
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    auto signature = must_signature(crlf);
    EXPECT_TRUE(minisign::verify(must_key(vector_file("minisign.pub")), signature, bytes_of(vector_file("test"))).ok());
}

TEST(MinisignSignature, Base64OfTheWholeFileReadsTheSame) {
    // Base64 of test.prehashed.minisig, the form the update feed carries.
    auto from_base64 = minisign::parse_signature_base64(
        "dW50cnVzdGVkIGNvbW1lbnQ6IHNpZ25hdHVyZSBmcm9tIG1pbmlzaWduIHNlY3JldCBrZXkKUlVRZjZMUkNHQTlpNTU5cjNnN1Yx"
        "cU55SkRBcEdpcDhNZnFjYWRJZ1Q5Q3VoVjNFTWhIb04xbUdUa1VpZEYvejdTcmxRZ1hkeThvZmpiN2JOSkp5bERPb2NyQ284S0x6"
        "WndvPQp0cnVzdGVkIGNvbW1lbnQ6IHRpbWVzdGFtcDoxNTU2MTkzMzM1CWZpbGU6dGVzdAp5L3JVdzJ5OC9oT1VZalpVNzFlSHAv"
        "V28xS1o0MGZHeTJWSkVEbDM0WE1KTStUWDQ4U3MvMTd1M0l2SWZiVlIxRmtaWlNOQ2lzUWJ1UVkrYkh3aEVCZz09Cg==");
    ASSERT_TRUE(from_base64.ok()) << from_base64.error();
    auto from_file = must_signature(vector_file("test.prehashed.minisig"));
    EXPECT_EQ(from_base64->signature, from_file.signature);
    EXPECT_EQ(from_base64->trusted_comment, from_file.trusted_comment);
    EXPECT_EQ(from_base64->global_signature, from_file.global_signature);
    auto not_base64 = minisign::parse_signature_base64("untrusted comment: x");
    ASSERT_FALSE(not_base64.ok());
    EXPECT_EQ(not_base64.error(), "invalid minisign signature: not Base64");
}

// A key pair made at test time by the real tool, and packages it signed.
class FreshKeyPair : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", path("key.pub"), "-s", path("key.sec")}), 0);
        std::mt19937 random(7);
        package_.resize(3 * 1024 * 1024 + 17);
        for (auto& byte : package_) byte = static_cast<uint8_t>(random());
        write_file(dir_.path() / "package.tar.gz", std::string(package_.begin(), package_.end()));
        key_ = must_key(read_file(dir_.path() / "key.pub"));
    }

    std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

    minisign::Signature sign(const std::vector<std::string>& extra) {
        std::vector<std::string> argv = {"minisign", "-S", "-s", path("key.sec"), "-m", path("package.tar.gz"),
                                         "-x", path("package.minisig"), "-t", "file:package.tar.gz\tmade by the test"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        EXPECT_EQ(run_tool(argv), 0);
        return must_signature(read_file(path("package.minisig")));
    }

    TempDir dir_;
    std::vector<uint8_t> package_;
    minisign::PublicKey key_;
};

TEST_F(FreshKeyPair, PackagesSignedByTheToolVerifyInBothForms) {
    for (auto [extra, algorithm] : {std::pair{std::vector<std::string>{}, minisign::SignatureAlgorithm::Prehashed},
                                   std::pair{std::vector<std::string>{"-l"}, minisign::SignatureAlgorithm::Legacy}}) {
        SCOPED_TRACE(extra.empty() ? "prehashed" : "legacy");
        auto signature = sign(extra);
        EXPECT_EQ(signature.algorithm, algorithm);
        EXPECT_EQ(signature.trusted_comment, "file:package.tar.gz\tmade by the test");
        EXPECT_TRUE(minisign::verify(key_, signature, package_).ok());
        EXPECT_TRUE(verify_in_pieces(key_, signature, package_, 65536 + 3).ok());
        EXPECT_TRUE(minisign::verify_file(key_, signature, path("package.tar.gz")).ok());
    }
}

TEST_F(FreshKeyPair, OneFlippedByteAnywhereFailsWithItsReason) {
    const auto signature = sign({});
    struct {
        const char* where;
        void (*flip)(std::vector<uint8_t>&, minisign::Signature&);
        const char* error;
    } cases[] = {
        {"first package byte", [](auto& data, auto&) { data.front() ^= 0x01; }, "package signature verification failed"},
        {"last package byte", [](auto& data, auto&) { data.back() ^= 0x80; }, "package signature verification failed"},
        {"signature", [](auto&, auto& s) { s.signature[31] ^= 0x04; }, "package signature verification failed"},
        {"trusted comment", [](auto&, auto& s) { s.trusted_comment[5] ^= 0x01; },
         "trusted comment signature verification failed"},
        {"global signature", [](auto&, auto& s) { s.global_signature[0] ^= 0x01; },
         "trusted comment signature verification failed"},
        {"key id", [](auto&, auto& s) { s.key_id[0] ^= 0x01; }, "does not match the public key's key id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        std::vector<uint8_t> data = package_;
        minisign::Signature changed = signature;
        c.flip(data, changed);
        for (auto result : {minisign::verify(key_, changed, data), verify_in_pieces(key_, changed, data, 1 << 20)}) {
            ASSERT_FALSE(result.ok());
            EXPECT_NE(result.error().find(c.error), std::string::npos) << result.error();
        }
    }
}

TEST_F(FreshKeyPair, AnotherKeysSignatureIsRefusedByKeyId) {
    ASSERT_EQ(run_tool({"minisign", "-G", "-W", "-p", path("other.pub"), "-s", path("other.sec")}), 0);
    auto other = must_key(read_file(path("other.pub")));
    auto result = minisign::verify(other, sign({}), package_);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "signature key id " + minisign::key_id_text(key_.key_id) +
                                  " does not match the public key's key id " + minisign::key_id_text(other.key_id));
}

}  // namespace
