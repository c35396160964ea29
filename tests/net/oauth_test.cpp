// The pieces of the OAuth login, each from its bytes: the JSON reader, the
// HTTP answer reader, the HTTPS URL, the SASL messages with the known
// answers of the mechanisms' documents, the token endpoint's answers, the
// grant forms, and the token store on disk with its lock.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <sstream>
#include <string>

#include "../temp-dir.h"
#include "http-answer.h"
#include "https.h"
#include "json-read.h"
#include "mime.h"
#include "net-test.h"
#include "oauth-store.h"
#include "oauth-token.h"
#include "platform-store.h"
#include "platform.h"
#include "sasl-oauth.h"

namespace {

class OAuthPieceTest : public testing::Test {
  protected:
    void TearDown() override {
        EXPECT_EQ(LiveBlocks(), 0);
    }
};

std::string Base64(const std::string &octets) {
    std::string text;
    for (size_t at = 0; at < octets.size(); at += MimeBase64Group) {
        char digits[MimeBase64GroupDigits];
        int count = (int)std::min(octets.size() - at, (size_t)MimeBase64Group);
        MimeBase64Quantum(octets.data() + at, count, digits);
        text.append(digits, MimeBase64GroupDigits);
    }
    return text;
}

// ---- JSON -------------------------------------------------------------------

struct JsonCase {
    const char *text;
    int valid;
};

class JsonGrammarTest : public OAuthPieceTest, public testing::WithParamInterface<JsonCase> {};

TEST_P(JsonGrammarTest, TakesOnlyValidTexts) {
    JsonValue value;
    std::string text = GetParam().text;
    EXPECT_EQ(JsonParse(text.data(), (int)text.size(), &value), GetParam().valid) << text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, JsonGrammarTest,
    testing::Values(
        JsonCase{"{}", 1}, JsonCase{" \t\r\n{ } \n", 1}, JsonCase{"[]", 1}, JsonCase{"0", 1},
        JsonCase{"-0.5e+10", 1}, JsonCase{"1E5", 1}, JsonCase{"\"\\u00e9\\ud83d\\ude00\\/\"", 1},
        JsonCase{"true", 1}, JsonCase{"null", 1}, JsonCase{"[1,[2,{\"a\":[]}]]", 1},
        JsonCase{"\"caf\xC3\xA9\"", 1}, JsonCase{"", 0}, JsonCase{"{", 0},
        JsonCase{"{\"a\":1,}", 0}, JsonCase{"[1,]", 0}, JsonCase{"{\"a\" 1}", 0},
        JsonCase{"{a:1}", 0}, JsonCase{"01", 0}, JsonCase{"1.", 0}, JsonCase{".5", 0},
        JsonCase{"-", 0}, JsonCase{"1e", 0}, JsonCase{"+1", 0}, JsonCase{"\"\\x\"", 0},
        JsonCase{"\"\\u12\"", 0}, JsonCase{"\"\\ud800\"", 0}, JsonCase{"\"\\udc00\\ud800\"", 0},
        JsonCase{"\"a\tb\"", 0}, JsonCase{"\"\xC0\xAF\"", 0}, JsonCase{"\"\xED\xA0\x80\"", 0},
        JsonCase{"\"\xF4\x90\x80\x80\"", 0}, JsonCase{"\"\xE2\x82\"", 0}, JsonCase{"tru", 0},
        JsonCase{"nul", 0}, JsonCase{"{} {}", 0}, JsonCase{"[1] x", 0}, JsonCase{"'a'", 0}));

TEST_F(OAuthPieceTest, JsonNestingIsBounded) {
    std::string deep(JsonDepthMax, '[');
    deep += std::string(JsonDepthMax, ']');
    std::string deeper = "[" + deep + "]";
    JsonValue value;
    EXPECT_EQ(JsonParse(deep.data(), (int)deep.size(), &value), 1);
    EXPECT_EQ(JsonParse(deeper.data(), (int)deeper.size(), &value), 0);
}

TEST_F(OAuthPieceTest, JsonMembersAndValues) {
    std::string text = "{\"access_token\" : \"a\\\"b\\\\c\\u0041\\u00e9\\ud83d\\ude00\","
                       " \"expires_in\": 3599, \"score\": 0.25, \"success\": true,"
                       " \"n\": null, \"big\": 2147483648, \"least\": -2147483648,"
                       " \"frac\": 1.5, \"codes\": [\"x\", \"y\"], \"nul\": \"a\\u0000b\","
                       " \"twice\": 1, \"tw\\u0069ce\": 2}";
    JsonValue answer, member;
    char output[64];
    int length = 0, number = 0, truth = 0;
    double real = 0;

    ASSERT_EQ(JsonParse(text.data(), (int)text.size(), &answer), 1);
    ASSERT_EQ(answer.type, JsonObject);
    ASSERT_EQ(JsonMember(&answer, "access_token", &member), 1);
    ASSERT_EQ(JsonStringValue(&member, output, sizeof output, &length), 1);
    EXPECT_EQ(std::string(output, length), "a\"b\\cA\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(JsonStringValue(&member, output, length, &length), 0) << "no room for the end";
    EXPECT_EQ(JsonStringIs(&member, "a\"b\\cA\xC3\xA9\xF0\x9F\x98\x80"), 1);
    EXPECT_EQ(JsonStringIs(&member, "a\"b"), 0);
    ASSERT_EQ(JsonMember(&answer, "expires_in", &member), 1);
    EXPECT_EQ(JsonIntegerValue(&member, &number), 1);
    EXPECT_EQ(number, 3599);
    EXPECT_EQ(JsonStringValue(&member, output, sizeof output, &length), 0);
    ASSERT_EQ(JsonMember(&answer, "least", &member), 1);
    EXPECT_EQ(JsonIntegerValue(&member, &number), 1);
    EXPECT_EQ(number, -2147483647 - 1);
    ASSERT_EQ(JsonMember(&answer, "big", &member), 1);
    EXPECT_EQ(JsonIntegerValue(&member, &number), 0);
    ASSERT_EQ(JsonMember(&answer, "frac", &member), 1);
    EXPECT_EQ(JsonIntegerValue(&member, &number), 0);
    ASSERT_EQ(JsonMember(&answer, "score", &member), 1);
    EXPECT_EQ(JsonNumberValue(&member, &real), 1);
    EXPECT_DOUBLE_EQ(real, 0.25);
    ASSERT_EQ(JsonMember(&answer, "success", &member), 1);
    EXPECT_EQ(JsonBooleanValue(&member, &truth), 1);
    EXPECT_EQ(truth, 1);
    ASSERT_EQ(JsonMember(&answer, "n", &member), 1);
    EXPECT_EQ(member.type, JsonNull);
    ASSERT_EQ(JsonMember(&answer, "nul", &member), 1);
    EXPECT_EQ(JsonStringValue(&member, output, sizeof output, &length), 0) << "a NUL inside";
    EXPECT_EQ(JsonMember(&answer, "twice", &member), 0) << "named twice, one escaped";
    EXPECT_EQ(JsonMember(&answer, "missing", &member), 0);

    ASSERT_EQ(JsonMember(&answer, "codes", &member), 1);
    JsonCursor cursor = {nullptr};
    JsonValue element;
    std::string seen;
    while (JsonArrayNext(&member, &cursor, &element))
        seen += std::string(element.text, element.length) + ";";
    EXPECT_EQ(seen, "\"x\";\"y\";");
}

// ---- The HTTP answer --------------------------------------------------------

struct AnswerCase {
    const char *title;
    std::string bytes;
    int closed;
    HttpAnswerState state;
    int status;
    std::string body;
};

class HttpAnswerTest : public OAuthPieceTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(HttpAnswerTest, Reads) {
    const AnswerCase &c = GetParam();
    std::string body(c.bytes.size() + 1, '#');
    HttpAnswer answer;
    HttpAnswerState state = HttpAnswerRead(c.bytes.data(), (int)c.bytes.size(), c.closed,
                                           body.data(), (int)body.size(), &answer);
    EXPECT_EQ(state, c.state) << c.title;
    if (state == HttpAnswerComplete) {
        EXPECT_EQ(answer.status, c.status) << c.title;
        EXPECT_EQ(body.substr(0, answer.bodyLength), c.body) << c.title;
    }
}

const std::string Ok = "HTTP/1.1 200 OK\r\n";

INSTANTIATE_TEST_SUITE_P(
    Answers, HttpAnswerTest,
    testing::Values(
        AnswerCase{"Content-Length", Ok + "Content-Length: 5\r\n\r\nhello", 0, HttpAnswerComplete,
                   200, "hello"},
        AnswerCase{"bytes behind the body are not read", Ok + "Content-Length: 2\r\n\r\nhello", 0,
                   HttpAnswerComplete, 200, "he"},
        AnswerCase{"body still coming", Ok + "Content-Length: 5\r\n\r\nhel", 0,
                   HttpAnswerIncomplete, 0, ""},
        AnswerCase{"body cut off by the close", Ok + "Content-Length: 5\r\n\r\nhel", 1,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"chunks",
                   Ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nhell\r\n1;x=y\r\no\r\n"
                        "0\r\nX-Trailer: 1\r\n\r\n",
                   0, HttpAnswerComplete, 200, "hello"},
        AnswerCase{"chunk sizes in hex, either case",
                   Ok + "transfer-encoding:  Chunked \r\n\r\na\r\n0123456789\r\nA\r\n"
                        "abcdefghij\r\n0\r\n\r\n",
                   0, HttpAnswerComplete, 200, "0123456789abcdefghij"},
        AnswerCase{"chunks without their end", Ok + "Transfer-Encoding: chunked\r\n\r\n4\r\nhell",
                   0, HttpAnswerIncomplete, 0, ""},
        AnswerCase{"chunk data longer than its size",
                   Ok + "Transfer-Encoding: chunked\r\n\r\n2\r\nhello\r\n0\r\n\r\n", 0,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"chunk size not hex", Ok + "Transfer-Encoding: chunked\r\n\r\nzz\r\n", 0,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"until the close", Ok + "\r\n{\"a\":1}", 1, HttpAnswerComplete, 200,
                   "{\"a\":1}"},
        AnswerCase{"until the close, still open", Ok + "\r\n{\"a\":1}", 0, HttpAnswerIncomplete, 0,
                   ""},
        AnswerCase{"bare line feeds", "HTTP/1.0 400 Bad Request\nContent-Length: 2\n\n{}", 0,
                   HttpAnswerComplete, 400, "{}"},
        AnswerCase{"no reason phrase", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", 0,
                   HttpAnswerComplete, 500, ""},
        AnswerCase{"interim answers are passed over",
                   "HTTP/1.1 100 Continue\r\n\r\n" + Ok + "Content-Length: 1\r\n\r\nx", 0,
                   HttpAnswerComplete, 200, "x"},
        AnswerCase{"a redirect is an answer like any",
                   "HTTP/1.1 302 Found\r\nLocation: "
                   "http://x/\r\nContent-Length: 0\r\n\r\n",
                   0, HttpAnswerComplete, 302, ""},
        AnswerCase{"204 has no body", "HTTP/1.1 204 No Content\r\n\r\n", 0, HttpAnswerComplete, 204,
                   ""},
        AnswerCase{"equal lengths twice", Ok + "Content-Length: 1\r\nContent-Length: 1\r\n\r\nx", 0,
                   HttpAnswerComplete, 200, "x"},
        AnswerCase{"two different lengths", Ok + "Content-Length: 1\r\nContent-Length: 2\r\n\r\nxy",
                   0, HttpAnswerBroken, 0, ""},
        AnswerCase{"length and chunks",
                   Ok + "Content-Length: 1\r\nTransfer-Encoding: chunked\r\n"
                        "\r\n1\r\nx\r\n0\r\n\r\n",
                   0, HttpAnswerBroken, 0, ""},
        AnswerCase{"another coding", Ok + "Transfer-Encoding: gzip, chunked\r\n\r\n", 0,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"a length that is no number", Ok + "Content-Length: 1x\r\n\r\nx", 0,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"a folded line", Ok + "X-A: 1\r\n  2\r\nContent-Length: 0\r\n\r\n", 0,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"a blank before the colon", Ok + "Content-Length : 0\r\n\r\n", 0,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"a bare carriage return", Ok + "X-A: 1\r2\r\nContent-Length: 0\r\n\r\n", 0,
                   HttpAnswerBroken, 0, ""},
        AnswerCase{"not HTTP", "SSH-2.0-OpenSSH\r\n\r\n", 0, HttpAnswerBroken, 0, ""},
        AnswerCase{"HTTP/2 in words", "HTTP/2 200 OK\r\n\r\n", 0, HttpAnswerBroken, 0, ""},
        AnswerCase{"a status out of range", "HTTP/1.1 999 No\r\n\r\n", 0, HttpAnswerBroken, 0, ""},
        AnswerCase{"switching protocols", "HTTP/1.1 101 Switching\r\n\r\n", 0, HttpAnswerBroken, 0,
                   ""},
        AnswerCase{"nothing yet", "", 0, HttpAnswerIncomplete, 0, ""},
        AnswerCase{"nothing at all", "", 1, HttpAnswerBroken, 0, ""},
        AnswerCase{"a head without end", Ok + "X-A: 1\r\n", 0, HttpAnswerIncomplete, 0, ""}));

TEST_F(OAuthPieceTest, HttpBoundsHoldTheirLimits) {
    std::string head = Ok + "X-Pad: " + std::string(HttpHeadMax, 'a') + "\r\n\r\n";
    std::string body(100, '#');
    HttpAnswer answer;
    EXPECT_EQ(
        HttpAnswerRead(head.data(), (int)head.size(), 0, body.data(), (int)body.size(), &answer),
        HttpAnswerBroken);
    std::string large = Ok + "Content-Length: 101\r\n\r\n" + std::string(101, 'x');
    EXPECT_EQ(
        HttpAnswerRead(large.data(), (int)large.size(), 0, body.data(), (int)body.size(), &answer),
        HttpAnswerBroken)
        << "a body larger than the room";
}

// ---- URLs -------------------------------------------------------------------

TEST_F(OAuthPieceTest, OnlyHttpsUrlsAreTaken) {
    struct {
        const char *url;
        const char *host;
        int port;
        const char *path;
    } cases[] = {
        {"https://login.microsoftonline.com/tenant/oauth2/v2.0/token", "login.microsoftonline.com",
         443, "/tenant/oauth2/v2.0/token"},
        {"HTTPS://oauth2.googleapis.com", "oauth2.googleapis.com", 443, "/"},
        {"https://token.test:8443/t?x=1", "token.test", 8443, "/t?x=1"},
        {"https://token.test?x=1", "token.test", 443, "/?x=1"},
        {"https://127.0.0.1:4443/token", "127.0.0.1", 4443, "/token"},
        {"http://token.test/token", nullptr, 0, nullptr},
        {"https://user:pass@token.test/", nullptr, 0, nullptr},
        {"https://token.test/#fragment", nullptr, 0, nullptr},
        {"https://token.test:0/", nullptr, 0, nullptr},
        {"https://token.test:65536/", nullptr, 0, nullptr},
        {"https://token.test:/", nullptr, 0, nullptr},
        {"https:///token", nullptr, 0, nullptr},
        {"https://[::1]/token", nullptr, 0, nullptr},
        {"https://token.test/a b", nullptr, 0, nullptr},
        {"https://token.test/a\r\nHost: x", nullptr, 0, nullptr},
        {"https://-token.test/", nullptr, 0, nullptr},
        {"token.test/token", nullptr, 0, nullptr},
    };
    for (const auto &c : cases) {
        HttpsUrl url;
        EXPECT_EQ(HttpsUrlParse(c.url, &url), c.host != nullptr) << c.url;
        if (c.host == nullptr)
            continue;
        EXPECT_STREQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_STREQ(url.path, c.path);
    }
}

// ---- SASL -------------------------------------------------------------------

TEST_F(OAuthPieceTest, Xoauth2KnownAnswer) {
    char message[256];
    int length = 0;
    ASSERT_EQ(SaslXoauth2("user", "mF_9.B5f-4.1JqM", message, sizeof message, &length), 1);
    EXPECT_EQ(std::string(message, length), "user=user\x01"
                                            "auth=Bearer mF_9.B5f-4.1JqM\x01\x01");
    EXPECT_EQ(Base64(std::string(message, length)),
              "dXNlcj11c2VyAWF1dGg9QmVhcmVyIG1GXzkuQjVmLTQuMUpxTQEB");
}

TEST_F(OAuthPieceTest, OauthBearerKnownAnswer) {
    // RFC 7628, 4.1.
    char message[256];
    int length = 0;
    ASSERT_EQ(SaslOauthBearer("user@example.com", "server.example.com", 143,
                              "vF9dft4qmTc2Nvb3RlckBhbHRhdmlzdGEuY29tCg==", message, sizeof message,
                              &length),
              1);
    EXPECT_EQ(Base64(std::string(message, length)),
              "bixhPXVzZXJAZXhhbXBsZS5jb20sAWhvc3Q9c2VydmVyLmV4YW1wbGUuY29tAXBvcnQ9MTQzAWF1dGg9QmVh"
              "cmVyIHZGOWRmdDRxbVRjMk52YjNSbGNrQmhiSFJoZG1semRHRXVZMjl0Q2c9PQEB");
    ASSERT_EQ(SaslOauthBearer("a,b=c", "h", 587, "t", message, sizeof message, &length), 1);
    EXPECT_EQ(std::string(message, length), "n,a=a=2Cb=3Dc,\x01host=h\x01port=587\x01"
                                            "auth=Bearer t\x01\x01");
}

TEST_F(OAuthPieceTest, SaslRefusesWhatWouldAddAField) {
    char message[64];
    int length = 0;
    const char *tokens[] = {"", "a b", "a\x01", "a=b", "a\r\n", "=="};
    for (const char *token : tokens) {
        EXPECT_EQ(SaslXoauth2("user", token, message, sizeof message, &length), 0) << token;
        EXPECT_EQ(SaslOauthBearer("user", "h", 1, token, message, sizeof message, &length), 0);
    }
    EXPECT_EQ(SaslXoauth2("us\x01"
                          "er",
                          "t", message, sizeof message, &length),
              0);
    EXPECT_EQ(SaslXoauth2("user", std::string(60, 't').c_str(), message, sizeof message, &length),
              0)
        << "does not fit";
    EXPECT_EQ(length, 0);
    EXPECT_EQ(SaslIsBearerToken("abc-._~+/=="), 1);
}

TEST_F(OAuthPieceTest, ErrorChallenges) {
    char status[16];
    std::string report = Base64("{\"status\":\"401\",\"schemes\":\"bearer\",\"scope\":\"x\"}");
    EXPECT_EQ(SaslErrorStatus((report + "\r\n").c_str(), status, sizeof status), 1);
    EXPECT_STREQ(status, "401");
    /* The last: {"status":""}, a status that names nothing, as the fuzzer found. */
    const char *broken[] = {
        "", "not base64!", "e30=", "eyJzdGF0dXMiOjQwMX0=", "=AAA", "eyJzdGF0dXMiOiIifQ=="};
    for (const char *challenge : broken) {
        EXPECT_EQ(SaslErrorStatus(challenge, status, sizeof status), 0) << challenge;
        EXPECT_STREQ(status, "");
    }
    EXPECT_STREQ(SaslErrorAnswer(SaslXoauth2Mechanism), "");
    EXPECT_STREQ(SaslErrorAnswer(SaslOauthBearerMechanism), "AQ==");
}

// ---- The token endpoint's answers and the forms ---------------------------

TEST_F(OAuthPieceTest, TokenAnswers) {
    struct {
        int status;
        const char *body;
        int token;
        const char *access;
        int expires;
        const char *refresh;
        const char *error;
    } cases[] = {
        {200, "{\"token_type\":\"Bearer\",\"access_token\":\"ey.J-0\",\"expires_in\":3599}", 1,
         "ey.J-0", 3599, "", ""},
        {200,
         "{\"token_type\":\"bearer\",\"access_token\":\"a\",\"expires_in\":\"60\","
         "\"refresh_token\":\"0.AX~y*z\",\"scope\":\"s\"}",
         1, "a", 60, "0.AX~y*z", ""},
        {200, "{\"token_type\":\"Bearer\",\"access_token\":\"a\"}", 1, "a", -1, "", ""},
        {200, "{\"token_type\":\"mac\",\"access_token\":\"a\"}", 0, "", -1, "", ""},
        {200, "{\"access_token\":\"a\"}", 0, "", -1, "", ""},
        {200, "{\"token_type\":\"Bearer\",\"access_token\":\"a b\"}", 0, "", -1, "", ""},
        {200, "{\"token_type\":\"Bearer\",\"access_token\":\"a\",\"expires_in\":-5}", 0, "", -1, "",
         ""},
        {200, "{\"token_type\":\"Bearer\",\"access_token\":\"a\",\"refresh_token\":\"r s\"}", 0, "",
         -1, "", ""},
        {400,
         "{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70000: revoked.\\r\\n"
         "Trace ID: 1\"}",
         0, "", -1, "", "invalid_grant"},
        {401, "{\"error\":\"invalid_client\"}", 0, "", -1, "", "invalid_client"},
        {500, "<html>Internal error</html>", 0, "", -1, "", ""},
        {200, "{\"token_type\":\"Bearer\",\"access_token\":\"a\"", 0, "", -1, "", ""},
    };
    for (const auto &c : cases) {
        OAuthGrant *grant = new OAuthGrant;
        EXPECT_EQ(OAuthGrantRead(c.status, c.body, (int)strlen(c.body), grant), c.token) << c.body;
        EXPECT_STREQ(grant->access, c.access) << c.body;
        EXPECT_STREQ(grant->refresh, c.refresh) << c.body;
        EXPECT_STREQ(grant->error, c.error) << c.body;
        if (c.token)
            EXPECT_EQ(grant->expiresIn, c.expires) << c.body;
        else
            EXPECT_TRUE(grant->error[0] || grant->description[0]) << "says why: " << c.body;
        delete grant;
    }
    OAuthGrant *grant = new OAuthGrant;
    const char *revoked = "{\"error\":\"invalid_grant\",\"error_description\":\"AADSTS70000: "
                          "revoked.\\r\\nTrace ID: 1\\u0007\"}";
    OAuthGrantRead(400, revoked, (int)strlen(revoked), grant);
    EXPECT_STREQ(grant->description, "AADSTS70000: revoked.") << "its first line";
    delete grant;
}

TEST_F(OAuthPieceTest, FormsAreUrlEncoded) {
    OAuthForm form;
    OAuthFormStart(&form, 64);
    OAuthFormAdd(&form, "grant_type", "client_credentials");
    OAuthFormAdd(&form, "scope", "https://outlook.office.com/SMTP.Send offline_access");
    OAuthFormAdd(&form, "client_secret", "a+b&c=d~\xC3\xA9");
    EXPECT_EQ(std::string(form.text, form.length),
              "grant_type=client_credentials&scope=https%3A%2F%2Foutlook.office.com%2FSMTP.Send+"
              "offline_access&client_secret=a%2Bb%26c%3Dd~%C3%A9");
    OAuthFormRelease(&form);
}

// ---- The store --------------------------------------------------------------

std::string WindowsPath(const std::string &path) {
    std::string converted = path;
    for (char &c : converted)
        if (c == '/')
            c = '\\';
    return converted;
}

class StoreTest : public OAuthPieceTest {
  protected:
    void SetUp() override {
        data_ = WindowsPath(dir_.path()) + "\\";
        login_ = {"https://127.0.0.1:9/token", "client-1", "secret", "scope a", "site@example.org"};
        ASSERT_EQ(OAuthStoreLocate(&store_, data_.c_str(), &login_), 1);
        tokens_ = new OAuthTokens;
        OAuthTokensClear(tokens_);
    }
    void TearDown() override {
        delete tokens_;
        OAuthPieceTest::TearDown();
    }
    std::string FileText() {
        std::ifstream in(Local(store_.path), std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    static std::string Local(const std::string &path) {
#ifdef _WIN32
        return path;
#else
        std::string converted = path;
        for (char &c : converted)
            if (c == '\\')
                c = '/';
        return converted;
#endif
    }
    TempDir dir_{"dovra-store"};
    std::string data_;
    OAuthLogin login_;
    OAuthStore store_;
    OAuthTokens *tokens_;
};

TEST_F(StoreTest, WritesReadsAndKeepsLoginsApart) {
    EXPECT_EQ(OAuthStoreRead(&store_, &login_, tokens_), PlatformStoreMissing);
    strcpy(tokens_->access, "access-1");
    strcpy(tokens_->refresh, "refresh-1");
    tokens_->expires = 1767225600;
    ASSERT_EQ(OAuthStoreWrite(&store_, &login_, tokens_), PlatformStoreDone);
    EXPECT_EQ(FileText(), "dovra-tokens 1\nurl https://127.0.0.1:9/token\nclient client-1\n"
                          "user site@example.org\nscope scope a\naccess access-1\n"
                          "expires 1767225600\nrefresh refresh-1\n");
#ifndef _WIN32
    struct stat status;
    ASSERT_EQ(stat(Local(store_.path).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(Local(store_.directory).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
#endif
    OAuthTokensClear(tokens_);
    ASSERT_EQ(OAuthStoreRead(&store_, &login_, tokens_), PlatformStoreDone);
    EXPECT_STREQ(tokens_->access, "access-1");
    EXPECT_STREQ(tokens_->refresh, "refresh-1");
    EXPECT_EQ(tokens_->expires, 1767225600);

    // Another scope is another login: its own file, and this file would not serve it.
    OAuthLogin other = login_;
    other.scope = "scope b";
    OAuthStore otherStore;
    ASSERT_EQ(OAuthStoreLocate(&otherStore, data_.c_str(), &other), 1);
    EXPECT_STRNE(otherStore.path, store_.path);
    EXPECT_EQ(OAuthStoreRead(&store_, &other, tokens_), PlatformStoreMissing);
    EXPECT_STREQ(tokens_->access, "");

    // A rewrite replaces the file whole; no new file is left beside it.
    strcpy(tokens_->access, "access-2");
    ASSERT_EQ(OAuthStoreWrite(&store_, &login_, tokens_), PlatformStoreDone);
    int files = 0;
    for (const auto &entry : std::filesystem::directory_iterator(Local(store_.directory)))
        files += entry.path().string().find(".new") == std::string::npos ? 1 : 100;
    EXPECT_EQ(files, 1);
}

TEST_F(StoreTest, DamagedFilesHoldNothing) {
    ASSERT_EQ(OAuthStoreWrite(&store_, &login_, tokens_), PlatformStoreDone);
    std::string whole = FileText();
    const std::string cases[] = {
        whole.substr(0, whole.size() - 1),                       // the last line cut short
        "dovra-tokens 2\n" + whole.substr(whole.find('\n') + 1), // another version
        whole + "access " + std::string(OAuthTokenSize, 'a') + "\n",
        whole + "expires 12x\n",
    };
    for (const std::string &text : cases) {
        std::ofstream(Local(store_.path), std::ios::binary | std::ios::trunc) << text;
        EXPECT_EQ(OAuthStoreRead(&store_, &login_, tokens_), PlatformStoreMissing);
        EXPECT_STREQ(tokens_->access, "");
    }
    strcpy(tokens_->access, "two\nlines");
    EXPECT_EQ(OAuthStoreWrite(&store_, &login_, tokens_), PlatformStoreFailed);
}

TEST_F(StoreTest, TheLockHoldsAgainstASecondHolder) {
    PlatformLock first, second;
    ASSERT_EQ(OAuthStoreLock(&store_, 1000, &first), PlatformStoreDone) << "made with its folder";
    int started = PlatformMilliseconds();
    EXPECT_EQ(OAuthStoreLock(&store_, 200, &second), PlatformStoreTimeOut);
    int waited = PlatformMilliseconds() - started;
    EXPECT_GE(waited, 190);
    EXPECT_LT(waited, 2000);
    PlatformLockRelease(&first);
    ASSERT_EQ(OAuthStoreLock(&store_, 1000, &second), PlatformStoreDone);
    PlatformLockRelease(&second);
}

TEST_F(StoreTest, AStoredTokenServesWithoutARequest) {
    // Nothing listens at this URL: the token must come from the store.
    strcpy(tokens_->access, "stored-token");
    tokens_->expires = (long long)time(nullptr) + 3600;
    ASSERT_EQ(OAuthStoreWrite(&store_, &login_, tokens_), PlatformStoreDone);
    char token[OAuthTokenSize];
    TraceCapture trace;
    ASSERT_EQ(OAuthTokenGet(&login_, data_.c_str(), nullptr, token, sizeof token), 1);
    EXPECT_STREQ(token, "stored-token");
    EXPECT_NE(trace.Text().find("the stored token is still good"), std::string::npos);
}

TEST_F(StoreTest, ATokenAboutToRunOutOrRefusedIsNotTaken) {
    const struct {
        int left;
        const char *refused;
    } cases[] = {{OAuthExpiryMargin - 5, nullptr}, {3600, "stored-token"}};
    for (const auto &c : cases) {
        strcpy(tokens_->access, "stored-token");
        tokens_->expires = (long long)time(nullptr) + c.left;
        ASSERT_EQ(OAuthStoreWrite(&store_, &login_, tokens_), PlatformStoreDone);
        char token[OAuthTokenSize] = "";
        TraceCapture trace;
        EXPECT_EQ(OAuthTokenGet(&login_, data_.c_str(), c.refused, token, sizeof token), 0);
        std::string text = trace.Text();
        EXPECT_NE(text.find("asking https://127.0.0.1:9/token for a token (client_credentials)"),
                  std::string::npos)
            << text;
        EXPECT_EQ(text.find("secret"), std::string::npos) << text;
    }
}

} // namespace
