// smtp-submit - the submission keys' values and the EHLO reply's offers
// (smtp-submit.h).
#include <gtest/gtest.h>

#include "net-test.h"
#include "smtp-command.h"
#include "smtp-submit.h"

namespace {

struct PortCase {
    const char *text;
    int valid;
    int port;
};

TEST(SubmitValues, Port) {
    const PortCase cases[] = {
        {"", 1, 25},       {"587", 1, 587}, {"1", 1, 1},      {"65535", 1, 65535},
        {"00465", 1, 465}, {"0", 0, 25},    {"65536", 0, 25}, {"99999999999", 0, 25},
        {"-25", 0, 25},    {"+25", 0, 25},  {" 25", 0, 25},   {"25a", 0, 25},
        {"5 87", 0, 25},
    };
    for (const PortCase &c : cases) {
        int port = -1;
        EXPECT_EQ(SmtpPortValue(c.text, &port), c.valid) << c.text;
        EXPECT_EQ(port, c.port) << c.text;
    }
}

struct TlsCase {
    const char *text;
    int valid;
    SmtpTlsMode mode;
};

TEST(SubmitValues, Tls) {
    const TlsCase cases[] = {
        {"", 1, SmtpTlsNone},
        {"starttls", 1, SmtpTlsStartTls},
        {"STARTTLS", 1, SmtpTlsStartTls},
        {"Implicit", 1, SmtpTlsImplicit},
        {"yes", 0, SmtpTlsNone},
        {"starttls ", 0, SmtpTlsNone},
        {"ssl", 0, SmtpTlsNone},
        {"implicitly", 0, SmtpTlsNone},
    };
    for (const TlsCase &c : cases) {
        SmtpTlsMode mode = SmtpTlsImplicit;
        EXPECT_EQ(SmtpTlsValue(c.text, &mode), c.valid) << c.text;
        EXPECT_EQ(mode, c.mode) << c.text;
    }
}

struct OfferCase {
    const char *line;
    int startTls;
    int plain;
    int login;
    int xoauth2 = 0;
    int oauthBearer = 0;
};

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
        SmtpAuthChoice choice;
    } cases[] = {
        {"", 1, SmtpAuthOffered},
        {"plain", 1, SmtpAuthUsePlain},
        {"LOGIN", 1, SmtpAuthUseLogin},
        {"XOAuth2", 1, SmtpAuthUseXoauth2},
        {"oauthbearer", 1, SmtpAuthUseOauthBearer},
        {"oauth", 0, SmtpAuthOffered},
        {"plain ", 0, SmtpAuthOffered},
        {"cram-md5", 0, SmtpAuthOffered},
    };
    for (const auto &c : cases) {
        SmtpAuthChoice choice = SmtpAuthUseLogin;
        EXPECT_EQ(SmtpAuthValue(c.text, &choice), c.valid) << c.text;
        EXPECT_EQ(choice, c.choice) << c.text;
    }
}

} // namespace
