// smtp-submit - the submission keys' values as their rules in the key table
// read them (config-keys.h), and the EHLO reply's offers (smtp-submit.h).
#include <gtest/gtest.h>

#include "net-test.h"
#include "smtp-command.h"
#include "smtp-submit.h"

namespace {

// The port is checked for refused texts as well: each of those rows expects 25, the same value the
// empty text gives.
struct PortCase {
    const char *text;
    int valid;
    int port;
};

// Only digits count, so a sign, a blank or a trailing letter refuses the whole text, while leading
// zeros are allowed: "00465" gives 465. The rows stand on both sides of each limit, 0 and 1, 65535
// and 65536. The eleven digits are more than a 32-bit int holds, so the range has to be kept while
// reading, not tested on a wrapped result.
TEST(SubmitValues, Port) {
    const PortCase cases[] = {
        {"", 1, 25},       {"587", 1, 587}, {"1", 1, 1},      {"65535", 1, 65535},
        {"00465", 1, 465}, {"0", 0, 25},    {"65536", 0, 25}, {"99999999999", 0, 25},
        {"-25", 0, 25},    {"+25", 0, 25},  {" 25", 0, 25},   {"25a", 0, 25},
        {"5 87", 0, 25},
    };
    for (const PortCase &c : cases) {
        // No row expects -1, so a call that refuses the text without writing the port fails here.
        int port = -1;
        EXPECT_EQ(ConfigPortValue(c.text, &port), c.valid) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

struct TlsCase {
    const char *text;
    int valid;
    ConfigTlsMode mode;
};

// The word must match as a whole but in any case: a trailing blank or a longer word such as
// "implicitly" is refused. A refused text still has to set ConfigTlsNone.
TEST(SubmitValues, Tls) {
    const TlsCase cases[] = {
        {"", 1, ConfigTlsNone},
        {"starttls", 1, ConfigTlsStartTls},
        {"STARTTLS", 1, ConfigTlsStartTls},
        {"Implicit", 1, ConfigTlsImplicit},
        {"yes", 0, ConfigTlsNone},
        {"starttls ", 0, ConfigTlsNone},
        {"ssl", 0, ConfigTlsNone},
        {"implicitly", 0, ConfigTlsNone},
    };
    for (const TlsCase &c : cases) {
        // Starts from a mode other than the fallback, so that a refusal which writes nothing shows
        // up.
        ConfigTlsMode mode = ConfigTlsImplicit;
        EXPECT_EQ(ConfigTlsValue(c.text, &mode), c.valid) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
    }
}

struct OfferCase {
    const char *line;
    int startTls;
    int plain;
    int login;
    // The defaults let a row stop after three flags and still demand that neither of these two is
    // noted.
    int xoauth2 = 0;
    int oauthBearer = 0;
};

// An offer counts only in a 250 line, after '-' or a blank, and as a whole word in any case:
// STARTTLSX and PLAINX are no offers. Mechanisms count only behind AUTH, which '=' may follow too,
// so the PLAIN after SIZE is ignored. The bare "250" ends before any separator, so the reader must
// stop there.
TEST(SubmitValues, Offers) {
    const OfferCase cases[] = {
        {"250-STARTTLS\r\n", 1, 0, 0},
        {"250 starttls\r\n", 1, 0, 0},
        {"250-STARTTLSX\r\n", 0, 0, 0},
        {"250-X-STARTTLS\r\n", 0, 0, 0},
        {"220-STARTTLS\r\n", 0, 0, 0},
        {"250-AUTH PLAIN LOGIN\r\n", 0, 1, 1},
        {"250 AUTH LOGIN\r\n", 0, 0, 1},
        {"250-AUTH=LOGIN PLAIN\r\n", 0, 1, 1},
        {"250-AUTH CRAM-MD5 PLAINX XLOGIN\r\n", 0, 0, 0},
        {"250-AUTHX PLAIN\r\n", 0, 0, 0},
        {"250-SIZE 1000 PLAIN\r\n", 0, 0, 0},
        {"250-AUTH  plain\n", 0, 1, 0},
        {"250", 0, 0, 0},
        {"250-AUTH LOGIN XOAUTH2 OAUTHBEARER\r\n", 0, 0, 1, 1, 1},
        {"250 AUTH xoauth2\r\n", 0, 0, 0, 1, 0},
        {"250-AUTH=OAUTHBEARER\r\n", 0, 0, 0, 0, 1},
        {"250-AUTH XOAUTH OAUTHBEARER2 XOAUTH2X\r\n", 0, 0, 0, 0, 0},
    };
    for (const OfferCase &c : cases) {
        // Zeroed for each row, so that nothing noted from one line can carry over to the next.
        SmtpCapabilities offers = {};
        SmtpNoteCapability(&offers, c.line);
        EXPECT_EQ(offers.startTls, c.startTls) << c.line;
        EXPECT_EQ(offers.authPlain, c.plain) << c.line;
        EXPECT_EQ(offers.authLogin, c.login) << c.line;
        EXPECT_EQ(offers.authXoauth2, c.xoauth2) << c.line;
        EXPECT_EQ(offers.authOauthBearer, c.oauthBearer) << c.line;
    }
}

TEST(SubmitValues, AuthChoices) {
    const struct {
        const char *text;
        int valid;
        ConfigAuthChoice choice;
    } cases[] = {
        {"", 1, ConfigAuthOffered},
        {"plain", 1, ConfigAuthPlain},
        {"LOGIN", 1, ConfigAuthLogin},
        {"XOAuth2", 1, ConfigAuthXoauth2},
        {"oauthbearer", 1, ConfigAuthOauthBearer},
        {"oauth", 0, ConfigAuthOffered},
        {"plain ", 0, ConfigAuthOffered},
        {"cram-md5", 0, ConfigAuthOffered},
    };
    for (const auto &c : cases) {
        // ConfigAuthLogin is not the fallback, so a refused text must really write
        // ConfigAuthOffered.
        ConfigAuthChoice choice = ConfigAuthLogin;
        EXPECT_EQ(ConfigAuthValue(c.text, &choice), c.valid) << c.text;
        EXPECT_EQ(choice, c.choice) << c.text;
    }
}

} // namespace
