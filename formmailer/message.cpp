/*
 * message - the header block, the text and the files of one message (see
 * message.h).
 *
 * Layer: below the dialogue; calls address.h, attachments.h, smtp-data.h,
 * mime.h, expand.h, the address rules of the core (cgi.h), the platform's
 * process id and clock, and the core. It says nothing to the server itself.
 *
 * The text is made once, in the work buffer, before anything is written:
 * the attachments choose their boundary as one that it does not hold, and
 * the body writer then sends that same text.
 */
#include "message.h"

#include <string.h>
#include <time.h>

#include "address.h"
#include "attachments.h"
#include "cgi.h"
#include "expand.h"
#include "identity.h"
#include "mime.h"
#include "platform.h"
#include "tesk-core.h"
#include "tesk-str.h"

/*
 * The work buffer has four times the room of the request (its FieldList's
 * bufferSize). The field list written as lines, each name and value with
 * ": " and "\r\n", never takes more: a line adds four octets to a field,
 * which takes at least one octet of the request, its "&", and the buffer's
 * slack makes up for the first. A BODY that names the fields more often
 * than that is cut at the end of the room.
 */
const int MessageWorkFactor = 4;
/*
 * No work buffer is smaller than 10 KB, so that a BODY longer than a short
 * request's room still goes out whole; the dialogue's commands, a login in
 * base64 the longest, fit in it too.
 */
const int MessageWorkSizeMin = 10240;

const int MessageMinutesPerHour = 60;
const int MessageHoursPerDay = 24;
/* Room for the Message-ID's domain, a host name, terminator included. */
const int MessageDomainSize = CgiHostNameMax + 1;
static const char MessageNoDomain[] = "localhost";

static const char *const MessageDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
static const char *const MessageMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

int MessageWorkSize(const FieldList *fields) {
    int size;

    CheckArgument(fields);
    size = fields->bufferSize * MessageWorkFactor;
    return size < MessageWorkSizeMin ? MessageWorkSizeMin : size;
}

const char *MessageCharset(const ConfigEntry *entry) {
    const char *charset = ConfigOptionalText(entry, ConfigCharset);

    return MimeIsCharset(charset) ? charset : nullptr;
}

/* Minutes east of UTC of the local time, from the two broken-down forms of one moment. */
static int MessageOffsetMinutes(const struct tm *local, const struct tm *utc) {
    int days = local->tm_yday - utc->tm_yday;

    if (local->tm_year != utc->tm_year)
        days = local->tm_year > utc->tm_year ? 1 : -1;
    return (days * MessageHoursPerDay + local->tm_hour - utc->tm_hour) * MessageMinutesPerHour +
           local->tm_min - utc->tm_min;
}

/* The domain behind the last "@" of an address, when it is a host name. */
static int MessageDomainOf(const char *address, char *domain) {
    const char *at = strrchr(address, '@');
    int length;

    if (at == nullptr)
        return 0;
    at++;
    length = StrLength(at);
    if (!CgiIsHostName(at, length))
        return 0;
    memcpy(domain, at, (size_t)length);
    domain[length] = '\0';
    return 1;
}

/*
 * The domain of the address that MAIL FROM gave, else the server's name: the
 * message id is unique on it.
 */
static void MessageIdDomain(const MessageRoute *route, char *domain) {
    char from[AddressSlotSize];

    AddressRecipient(route->from, 0, from, sizeof from);
    if (MessageDomainOf(from, domain))
        return;
    StrCopy(domain, CgiIsHostName(route->server, StrLength(route->server)) ? route->server
                                                                           : MessageNoDomain);
}

/* "Date:" in local time with its offset, and a "Message-ID:" of its own. */
static void MessageDateLines(SmtpData *data, const MessageRoute *route) {
    char domain[MessageDomainSize];
    time_t now = time(nullptr);
    struct tm local = *localtime(&now);
    struct tm utc = *gmtime(&now);
    int offset = MessageOffsetMinutes(&local, &utc);
    int east = offset >= 0 ? offset : -offset;

    SmtpDataPrint(data, "Date: %s, %d %s %04d %02d:%02d:%02d %c%02d%02d\r\n",
                  MessageDayNames[local.tm_wday], local.tm_mday, MessageMonthNames[local.tm_mon],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec,
                  offset >= 0 ? '+' : '-', east / MessageMinutesPerHour,
                  east % MessageMinutesPerHour);
    /* The moment, this process and its clock: no two messages of one host share all three. */
    MessageIdDomain(route, domain);
    SmtpDataPrint(data, "Message-ID: <%04d%02d%02d%02d%02d%02d.%d.%u@%s>\r\n", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  PlatformProcessId(), (unsigned)PlatformMilliseconds(), domain);
}

/* "Name: text", with a charset encoded and folded. */
static void MessageHeader(SmtpData *data, const char *name, const char *text, const char *charset) {
    char line[MimeHeaderSize];

    if (charset == nullptr) {
        SmtpDataPrint(data, "%s: %s\r\n", name, text);
        return;
    }
    MimeHeaderText(line, sizeof line, name, text, charset);
    SmtpDataPut(data, line, StrLength(line));
}

/* From, To or Reply-To, of a list that held. */
static void MessageAddressHeader(SmtpData *data, AddressList *list, const AddressKind *kind,
                                 const char *charset) {
    char line[MimeHeaderSize];

    AddressHeader(list, line, sizeof line, kind->header, charset);
    SmtpDataPut(data, line, StrLength(line));
}

/*
 * With a charset or files, the MIME lines go last, just before the X-Mailer
 * line that ends the block.
 */
static void MessageHeaders(SmtpData *data, const FieldList *fields, const ConfigEntry *entry,
                           const MessageRoute *route, const char *charset, const AttachPlan *plan) {
    char text[ConfigTextSize];
    AddressList replyTo;

    MessageAddressHeader(data, route->from, &AddressFrom, charset);
    MessageAddressHeader(data, route->to, &AddressTo, charset);
    if (entry->subject[0] != '\0') {
        ExpandMessageLine(fields, entry->subject, text, sizeof text);
        MessageHeader(data, "Subject", text, charset);
    }
    /* A Reply-To that is not one mailbox is left out. */
    if (AddressListFill(&replyTo, fields, ConfigOptionalText(entry, ConfigReplyTo), &AddressReplyTo,
                        charset))
        MessageAddressHeader(data, &replyTo, &AddressReplyTo, charset);
    if (charset != nullptr || AttachActive(plan))
        SmtpDataPrint(data, "MIME-Version: 1.0\r\n");
    if (AttachActive(plan))
        AttachHeaders(data, plan);
    else if (charset != nullptr)
        AttachTextType(data, charset);
    SmtpDataPrint(data, "X-Mailer: %s %s v%s (%s)\r\n\r\n", DovraMaker, DovraProduct, DovraVersion,
                  DovraWebAddress);
}

/* Appends length octets at *used; the room always holds the field list (MessageWorkFactor). */
static void MessagePut(char *work, int workSize, int *used, const char *text, int length) {
    if (*used + length > workSize) {
        SetSourceContext(__FILE__, __LINE__);
        Assert(0, "Field list too long (%d bytes)\n", *used + length);
    }
    memcpy(work + *used, text, (size_t)length);
    *used += length;
}

/* Without a BODY, the text lists the fields, one "name: value" line each. */
static int MessageFieldLines(const FieldList *fields, char *work, int workSize) {
    int used = 0;

    for (int i = 0; i < fields->count; i++) {
        const Field *field = &fields->items[i];

        MessagePut(work, workSize, &used, field->name, StrLength(field->name));
        MessagePut(work, workSize, &used, ": ", 2);
        MessagePut(work, workSize, &used, field->value, StrLength(field->value));
        MessagePut(work, workSize, &used, "\r\n", 2);
    }
    return used;
}

/* The message's text in work; returns its length. */
static int MessageText(const FieldList *fields, const ConfigEntry *entry, char *work,
                       int workSize) {
    int length = 0;

    if (entry->body == nullptr)
        return MessageFieldLines(fields, work, workSize);
    ExpandMessageText(fields, entry->body, work, workSize, &length);
    return length;
}

static void MessageBody(SmtpData *data, const AttachPlan *plan, const char *text, int length) {
    SmtpBody body;

    if (AttachActive(plan))
        AttachTextPart(data, plan);
    SmtpBodyStart(&body, data, plan->charset != nullptr);
    SmtpBodyWrite(&body, text, length);
    SmtpBodyFinish(&body);
    if (AttachActive(plan))
        AttachFiles(data, plan);
}

void MessageWrite(SmtpData *data, const FieldList *fields, const ConfigEntry *entry,
                  const MessageRoute *route, char *work, int workSize) {
    const char *charset;
    AttachPlan plan;
    int length;

    CheckArgument(data);
    CheckArgument(fields);
    CheckArgument(entry);
    CheckArgument(route);
    CheckArgument(route->from);
    CheckArgument(route->to);
    CheckArgument(work);
    charset = MessageCharset(entry);
    length = MessageText(fields, entry, work, workSize);
    AttachPlanStart(&plan, fields, entry, charset, work, length);
    if (route->dated)
        MessageDateLines(data, route);
    MessageHeaders(data, fields, entry, route, charset, &plan);
    MessageBody(data, &plan, work, length);
}
