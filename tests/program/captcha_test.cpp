// captcha - the request body for siteverify and the judgement of its answers,
// each a table: what passes, and why each other answer is refused.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "captcha.h"
#include "tesk-core.h"

namespace {

std::string Form(const char *secret, const char *token, const char *remote, int size = 4096) {
    // Filled with a byte other than zero, so that the text is taken by the returned length alone
    // and a length that is too large shows as stray characters.
    std::string room((size_t)size, '\x7f');
    int length = CaptchaForm(secret, token, remote, &room[0], size);
    return length < 0 ? "(does not fit)" : room.substr(0, (size_t)length);
}

// Letters, digits and "-_.~" stay as they are, a blank becomes '+', and the other bytes here
// become '%' with two upper-case hex digits: '&' gives %26 and the byte 0xFF gives %FF. Without
// this, an '&' in the secret would start a new field.
TEST(CaptchaForm, SecretResponseAndRemoteIpFormEncoded) {
    EXPECT_EQ(Form("0x4AAA-secret_key.~", "tok", "192.0.2.7"),
              "secret=0x4AAA-secret_key.~&response=tok&remoteip=192.0.2.7");
    EXPECT_EQ(Form("s&e=c+r/e t", "a b\r\n%\xff", "2001:db8::1"),
              "secret=s%26e%3Dc%2Br%2Fe+t&response=a+b%0D%0A%25%FF&remoteip=2001%3Adb8%3A%3A1");
    // Without the visitor's address the provider is not told one.
    EXPECT_EQ(Form("s", "t", nullptr), "secret=s&response=t");
    EXPECT_EQ(Form("s", "t", ""), "secret=s&response=t");
    // The body has 38 characters and needs a size of 39, one byte more than the text; with 38 the
    // call must report failure instead of a cut body.
    EXPECT_EQ(Form("s", "t", "192.0.2.7", 39), "secret=s&response=t&remoteip=192.0.2.7");
    EXPECT_EQ(Form("s", "t", "192.0.2.7", 38), "(does not fit)");
    // The size counts encoded bytes: three '%' grow to nine characters, which makes a body of 27
    // and a least size of 28.
    EXPECT_EQ(Form("s", "%%%", nullptr, 27), "(does not fit)");
    EXPECT_EQ(Form("s", "%%%", nullptr, 28), "secret=s&response=%25%25%25");
}

// Builds an answer with status 200 and readable JSON; the zeroed rest means no errors and no
// score, until a test sets them.
SiteverifyAnswer Answer(int success, const char *hostname) {
    SiteverifyAnswer answer = {};
    answer.status = 200;
    answer.json = 1;
    answer.success = success;
    snprintf(answer.hostname, sizeof answer.hostname, "%s", hostname);
    return answer;
}

// Most refused answers are copies of the passing one with a single thing changed, so the refusal
// can only come from that change. The quota answer, for example, still says success for the right
// host.
TEST(CaptchaAnswerPasses, TheAnswersOfSiteverify) {
    SiteverifyAnswer passing = Answer(1, "www.example.com");
    SiteverifyAnswer failed = Answer(0, "");
    SiteverifyAnswer duplicate = Answer(0, "");
    duplicate.errors = 1;
    snprintf(duplicate.firstError, sizeof duplicate.firstError, "timeout-or-duplicate");
    SiteverifyAnswer quota = passing;
    quota.status = 429;
    SiteverifyAnswer serverError = passing;
    serverError.status = 500;
    SiteverifyAnswer notJson = passing;
    notJson.json = 0;
    // Whether a score came at all is kept apart from its value, so that a missing score can be
    // told from a low one.
    SiteverifyAnswer scored = passing;
    scored.scored = 1;
    scored.score = 0.5;
    SiteverifyAnswer low = scored;
    low.score = 0.3;
    SiteverifyAnswer successWithError = passing;
    successWithError.errors = 1;
    snprintf(successWithError.firstError, sizeof successWithError.firstError, "bad-request");
    const struct {
        const char *title;
        SiteverifyAnswer answer;
        ConfigCaptchaProvider provider;
        // A port behind the host and the case of its letters are ignored, but the rest must be
        // equal: neither the parent domain nor a longer name passes, and a null host is refused.
        const char *host;
        // The threshold is in thousandths: 500 accepts a score of 0.5 and refuses 0.3. With 0 the
        // score is not looked at; with any other value here, an answer without a score fails.
        int minScore;
        int passes;
        const char *reason;
    } cases[] = {
        {"pass", passing, ConfigCaptchaTurnstile, "www.example.com", 0, 1, ""},
        {"the host's port", passing, ConfigCaptchaHcaptcha, "WWW.example.com:8080", 0, 1, ""},
        {"fail", failed, ConfigCaptchaTurnstile, "www.example.com", 0, 0, "did not confirm"},
        {"timeout-or-duplicate", duplicate, ConfigCaptchaTurnstile, "www.example.com", 0, 0,
         "timeout-or-duplicate"},
        {"an error beside success", successWithError, ConfigCaptchaHcaptcha, "www.example.com", 0,
         0, "bad-request"},
        {"wrong hostname", passing, ConfigCaptchaTurnstile, "example.com", 0, 0,
         "solved on www.example.com"},
        {"a longer host", passing, ConfigCaptchaTurnstile, "www.example.com.evil", 0, 0,
         "not on the form's host"},
        {"no host", passing, ConfigCaptchaTurnstile, nullptr, 0, 0, "not on the form's host"},
        {"429", quota, ConfigCaptchaRecaptcha, "www.example.com", 0, 0, "429"},
        {"500", serverError, ConfigCaptchaRecaptcha, "www.example.com", 0, 0, "answered 500"},
        {"bad JSON", notJson, ConfigCaptchaRecaptcha, "www.example.com", 0, 0, "no JSON"},
        {"score reached", scored, ConfigCaptchaRecaptcha, "www.example.com", 500, 1, ""},
        {"score under the threshold", low, ConfigCaptchaRecaptcha, "www.example.com", 500, 0,
         "under CAPTCHASCORE"},
        {"any score without CAPTCHASCORE", low, ConfigCaptchaRecaptcha, "www.example.com", 0, 1,
         ""},
        {"no score with CAPTCHASCORE", passing, ConfigCaptchaRecaptcha, "www.example.com", 500, 0,
         "under CAPTCHASCORE"},
    };
    for (const auto &c : cases) {
        char reason[160] = "";
        EXPECT_EQ(
            CaptchaAnswerPasses(&c.answer, c.provider, c.host, c.minScore, reason, sizeof reason),
            c.passes)
            << c.title;
        // Only a piece of the reason is compared. The empty piece of the passing rows is found in
        // any text, so those rows do not check what was written.
        EXPECT_NE(strstr(reason, c.reason), nullptr) << c.title << ": " << reason;
    }
}

// ConfigCaptchaNone has no provider record, so a caller must test for null before reading a
// member, which the lines for the other three do directly.
TEST(CaptchaProviderOf, TheThreeProviders) {
    EXPECT_EQ(CaptchaProviderOf(ConfigCaptchaNone), nullptr);
    EXPECT_STREQ(CaptchaProviderOf(ConfigCaptchaTurnstile)->siteverify,
                 "https://challenges.cloudflare.com/turnstile/v0/siteverify");
    EXPECT_STREQ(CaptchaProviderOf(ConfigCaptchaHcaptcha)->siteverify,
                 "https://api.hcaptcha.com/siteverify");
    EXPECT_STREQ(CaptchaProviderOf(ConfigCaptchaRecaptcha)->siteverify,
                 "https://www.google.com/recaptcha/api/siteverify");
    EXPECT_STREQ(CaptchaProviderOf(ConfigCaptchaTurnstile)->tokenField, "cf-turnstile-response");
    EXPECT_STREQ(CaptchaProviderOf(ConfigCaptchaHcaptcha)->tokenField, "h-captcha-response");
    EXPECT_STREQ(CaptchaProviderOf(ConfigCaptchaRecaptcha)->tokenField, "g-recaptcha-response");
}

// The token goes out of the fields, every field of its name, the others in their order.
TEST(FieldListRemove, TakesTheTokenOutOfTheFields) {
    // The runtime and the memory are started before the list is created, and the list is destroyed
    // before both are shut down in reverse order.
    RuntimeStart("debug.log", 0);
    MemoryInit(MemoryUnlimited);
    // The token field occurs twice, in different case, once between other fields and once at the
    // end.
    const char *names[] = {"name", "cf-turnstile-response", "message", "CF-Turnstile-Response"};
    const char *values[] = {"Ann", "token", "Hello", "again"};
    FieldList *fields;
    FieldListCreate(&fields);
    FieldListFromPairs(fields, 4, names, values, 0);
    // Two fields go, yet the result is 1: it tells whether something was removed, not how many.
    EXPECT_EQ(FieldListRemove(fields, "cf-turnstile-response"), 1);
    // An assertion, because the next lines read both items.
    ASSERT_EQ(fields->count, 2);
    EXPECT_STREQ(fields->items[0].name, "name");
    EXPECT_STREQ(fields->items[1].name, "message");
    EXPECT_EQ(FieldListFind(fields, "cf-turnstile-response", 21), nullptr);
    // This field has moved from the third place to the second, so a lookup must follow the new
    // positions after a removal.
    EXPECT_STREQ(FieldListFind(fields, "MESSAGE", 7)->value, "Hello");
    // Removing an absent name gives 0 and leaves the list alone; the next two calls then empty it
    // down to a count of 0.
    EXPECT_EQ(FieldListRemove(fields, "cf-turnstile-response"), 0);
    EXPECT_EQ(FieldListRemove(fields, "name"), 1);
    EXPECT_EQ(FieldListRemove(fields, "message"), 1);
    EXPECT_EQ(fields->count, 0);
    FieldListDestroy(&fields);
    MemoryRemove();
    RuntimeStop();
}

} // namespace
