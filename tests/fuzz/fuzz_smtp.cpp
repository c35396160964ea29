// fuzz_smtp - SendMail() against the scripted server of fake-net.cpp, with a
// fuzzed request, fuzzed FROM, TO, SUBJECT and BODY texts, sends that start
// failing after a while and a refused connection now and then. A fuzzed text
// is hidden in the replies, as a login's are (smtp-command.h): however the
// replies repeat it, the client must go on as it would without.
//
// The dialogue is judged by oracles.cpp: line ends "\r\n" only, the commands
// in order, envelope addresses bare (one RCPT per address of TO), the header
// block and the body as the server reads it back (dot-unstuffed) as the
// texts filled in give them, and after each reply the client going on
// exactly when the reply let it, never after a reply whose lines pass 64 KiB.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "cgi.h"
#include "fields.h"
#include "dialogue.h"
#include "email.h"
#include "fake-net.h"
#include "harness.h"
#include "oracles.h"
#include "smtp-command.h"
#include "socket.h"
#include "config.h"

static const size_t QueryMax = 1200;
static const size_t BodyMax = 3000;
/* A login's base64 in AUTH PLAIN: two texts of a line each, and two NULs. */
static const size_t HiddenMax = 860;
static const int SendLimitMax = 30;

static int WorkSize(const FieldList *fields) {
    const int factor = 4, least = 10240;
    return fields->bufferSize * factor < least ? least : fields->bufferSize * factor;
}

static std::string ExpectedBody(const FieldList *fields, const ConfigEntry *entry) {
    FieldModel model = FieldModelOf(fields);
    std::string listed;

    if (entry->body)
        return CrLfModel(ExpandModel(model, entry->body, WorkSize(fields)));
    for (const auto &field : model)
        listed += field.first + ": " + field.second + "\r\n";
    return CrLfModel(listed);
}

static MailModel Expected(const FieldList *fields, const ConfigEntry *entry) {
    FieldModel model = FieldModelOf(fields);
    MailModel mail;

    mail.known = 1;
    AddressesModel from = AddressesModelOf(model, entry->from, 0);
    AddressesModel to = AddressesModelOf(model, entry->to, 1);
    mail.sender = from.recipients[0];
    mail.from = from.header;
    mail.recipients = to.recipients;
    mail.to = to.header;
    mail.tooMany = to.tooMany;
    mail.hasSubject = entry->subject[0] != '\0';
    mail.subject = ExpandLineModel(model, entry->subject, ConfigTextSize);
    mail.body = ExpectedBody(fields, entry);
    return mail;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    FuzzedDataProvider input(data, size);
    std::string query = UpToNul(input.ConsumeRandomLengthString(QueryMax));
    ConfigEntry entry;
    memset(&entry, 0, sizeof entry);
    strcpy(entry.server, "mail.test");
    for (char *text : {entry.from, entry.to, entry.subject}) {
        std::string value =
            UpToNul(input.ConsumeRandomLengthString(ConfigTextSize)).substr(0, ConfigTextSize - 1);
        memcpy(text, value.c_str(), value.size() + 1);
    }
    int hasBody = input.ConsumeBool();
    std::string body = UpToNul(input.ConsumeRandomLengthString(BodyMax));
    std::string hidden = input.ConsumeRandomLengthString(HiddenMax);
    int sendLimit = input.ConsumeIntegralInRange<int>(-1, SendLimitMax + 10);
    int refuse = input.ConsumeIntegralInRange<int>(0, SendLimitMax) == 0;
    FakeNetReset(input.ConsumeRemainingBytesAsString(), sendLimit > SendLimitMax ? -1 : sendLimit,
                 refuse);
    std::vector<char> bodyText(body.begin(), body.end());
    bodyText.push_back('\0');
    if (hasBody)
        entry.body = bodyText.data();

    setenv("QUERY_STRING", query.empty() ? "a=b" : query.c_str(), 1);
    unsetenv("CONTENT_LENGTH");
    int before = LiveBlocks();
    CgiInit();
    FieldList *fields;
    FieldListCreate(&fields);
    FieldListParse(fields);
    NetStartup();
    if (!hidden.empty())
        SmtpHideInReplies(hidden.data(), (int)hidden.size());
    int result = SendMail(fields, &entry);
    /* SendMail() forgets them at its end, but not where it returns before it connects. */
    SmtpForgetHidden();
    NetCleanup();
    CheckDialogue(Expected(fields, &entry), result);
    FieldListDestroy(&fields);
    CgiDone();
    HarnessCheck(LiveBlocks() == before, "tracked memory leak %d -> %d", before, LiveBlocks());
    return 0;
}
