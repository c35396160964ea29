// dialogue - the SMTP dialogue as the fake server saw it, judged by the
// client's rules (see dialogue.h).
#include "dialogue.h"

#include <ctype.h>
#include <string.h>

#include "fake-net.h"
#include "harness.h"

/* What the client may take in past the bound before it notices: a few reads. */
static const size_t ReplySlack = 1024;

/* One command and the reply read after it; the first is the greeting's. */
struct Exchange {
    std::string command; /* its last line, without the line end */
    std::string reply;
    int failed = 0; /* a read failed: close, reset or time-out */
};

enum ReplyOutcome { ReplyFinal, ReplyFailed, ReplyUnclear };

struct Reply {
    ReplyOutcome outcome;
    std::string code;
};

static int Digits(const std::string &line) {
    return line.size() >= 3 && isdigit((unsigned char)line[0]) && isdigit((unsigned char)line[1]) &&
           isdigit((unsigned char)line[2]);
}

/*
 * A reply is its continuation lines ("250-...") and a final line ("250 ..."
 * or the bare "250"), each ended by a line feed with or without a carriage
 * return. A reply that is cut short by a failed read failed; one of any
 * other shape, with bytes behind its final line, or ending near the bound,
 * is not judged.
 */
static Reply JudgeReply(const Exchange &exchange) {
    const std::string &text = exchange.reply;
    Reply reply = {ReplyUnclear, ""};

    for (size_t start = 0;;) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            reply.outcome = exchange.failed ? ReplyFailed : ReplyUnclear;
            return reply;
        }
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.find('\0') != std::string::npos || !Digits(line))
            return reply;
        if (line.size() > 3 && line[3] == '-') {
            start = end + 1;
            continue;
        }
        if (line.size() > 3 && line[3] != ' ')
            return reply;
        /* Near the bound the client may count either way. */
        if (end + 1 == text.size() && !exchange.failed && end + 1 + ReplySlack < SmtpReplyBound) {
            reply.outcome = ReplyFinal;
            reply.code = line.substr(0, 3);
        }
        return reply;
    }
}

/* The exchanges of the connection up to the client's shutdown; sent collects what it sent. */
static std::vector<Exchange> Exchanges(std::string *sent) {
    std::vector<Exchange> exchanges(1);
    int sending = 0;

    exchanges[0].command = "(greeting)";

    for (const FakeTransfer &transfer : fakeNet.transfers) {
        if (transfer.kind == FakeShutdown)
            break;
        if (transfer.kind != FakeSent) {
            sending = 0;
            exchanges.back().reply += transfer.bytes;
            exchanges.back().failed |= transfer.kind != FakeReceived;
            continue;
        }
        if (!sending)
            exchanges.emplace_back();
        sending = 1;
        *sent += transfer.bytes;
        size_t end = sent->size() >= 2 && sent->compare(sent->size() - 2, 2, "\r\n") == 0
                         ? sent->size() - 2
                         : std::string::npos;
        size_t start = end == std::string::npos ? end : sent->rfind("\r\n", end - 1);
        if (end == std::string::npos)
            exchanges.back().command = "(no whole line)";
        else
            exchanges.back().command =
                sent->substr(start == std::string::npos ? 0 : start + 2,
                             end - (start == std::string::npos ? 0 : start + 2));
    }
    return exchanges;
}

static int StartsWith(const std::string &text, const char *head) {
    return text.compare(0, strlen(head), head) == 0;
}

/* The code that lets the dialogue go on after command; "" for any, null when nothing follows. */
static const char *WantedCode(size_t index, const std::string &command) {
    if (index == 0)
        return "220";
    if (StartsWith(command, "HELO "))
        return "";
    if (StartsWith(command, "MAIL From: <") || StartsWith(command, "RCPT TO: <"))
        return "250";
    if (command == "DATA")
        return "354";
    if (command == ".")
        return "250";
    return nullptr;
}

/*
 * After a RCPT that was refused, the client tries the next address; after
 * the last one it goes on to DATA when any was taken. Without the entry,
 * only a failed read is judged.
 */
static void CheckRecipient(const MailModel &mail, const std::vector<Exchange> &exchanges, size_t k,
                           const Reply &reply, int *seen, int *taken) {
    int last = k + 1 == exchanges.size();
    const std::string &next = last ? exchanges[k].command : exchanges[k + 1].command;
    int accepted = reply.outcome == ReplyFinal && reply.code == "250";

    (*seen)++;
    *taken += accepted;
    if (accepted || reply.outcome == ReplyFailed) {
        HarnessCheck(accepted != last, "after the reply '%s' to '%s': %s", reply.code.c_str(),
                     exchanges[k].command.c_str(), last ? "nothing" : next.c_str());
        return;
    }
    if (!mail.known)
        return;
    if (*seen < (int)mail.recipients.size())
        HarnessCheck(!last && StartsWith(next, "RCPT TO: <"), "no RCPT after a refused one");
    else if (*taken > 0)
        HarnessCheck(!last && next == "DATA", "no DATA after the last RCPT");
    else
        HarnessCheck(last, "'%s' sent after every RCPT was refused", next.c_str());
}

/*
 * The client gives up on a reply whose lines pass the bound, and after each
 * judged reply it goes on exactly when the reply let it.
 */
static void CheckReplies(const MailModel &mail, const std::vector<Exchange> &exchanges,
                         int result) {
    int judging = fakeNet.failedSends == 0;
    int seen = 0;
    int taken = 0;

    for (size_t k = 0; k < exchanges.size(); k++) {
        const Exchange &exchange = exchanges[k];
        Reply reply = JudgeReply(exchange);
        int last = k + 1 == exchanges.size();
        const char *wanted = WantedCode(k, exchange.command);

        HarnessCheck(exchange.reply.size() <= SmtpReplyBound + ReplySlack,
                     "the client took in %zu bytes of the reply to '%s'", exchange.reply.size(),
                     exchange.command.c_str());
        if (!judging || wanted == nullptr || reply.outcome == ReplyUnclear) {
            judging = 0;
            continue;
        }
        int accepted = reply.outcome == ReplyFinal && (!*wanted || reply.code == wanted);
        if (!*wanted && reply.outcome == ReplyFailed)
            continue; /* a HELO without an answer is passed over, or not */
        if (StartsWith(exchange.command, "RCPT TO: <")) {
            CheckRecipient(mail, exchanges, k, reply, &seen, &taken);
            continue;
        }
        if (exchange.command == ".")
            HarnessCheck(result == accepted, "result %d after the reply '%s' to the end of data",
                         result, exchange.reply.c_str());
        /* A message whose FROM or TO does not hold ends after the answer to HELO. */
        int refusedHere =
            StartsWith(exchange.command, "HELO ") && (mail.known ? mail.refused : !result);
        if (accepted)
            HarnessCheck(!last || refusedHere,
                         "nothing sent after the accepting reply '%s' to '%s'",
                         exchange.reply.c_str(), exchange.command.c_str());
        else
            HarnessCheck(last, "'%s' sent after the reply '%.300s' to '%s'",
                         exchanges[k + 1].command.c_str(), exchange.reply.c_str(),
                         exchange.command.c_str());
    }
}

static void CheckLineEnds(const std::string &sent) {
    int cut = fakeNet.failedSends > 0;

    for (size_t i = 0; i < sent.size(); i++) {
        if (sent[i] == '\r')
            HarnessCheck((i + 1 < sent.size() && sent[i + 1] == '\n') ||
                             (cut && i + 1 == sent.size()),
                         "bare CR at %zu", i);
        if (sent[i] == '\n')
            HarnessCheck(i > 0 && sent[i - 1] == '\r', "bare LF at %zu", i);
    }
}

static std::vector<std::string> Lines(const std::string &sent) {
    std::vector<std::string> lines;

    for (size_t start = 0;;) {
        size_t end = sent.find("\r\n", start);
        if (end == std::string::npos)
            return lines;
        lines.push_back(sent.substr(start, end - start));
        start = end + 2;
    }
}

/* An envelope address: no brackets and no line ends inside its own brackets. */
static int BareEnvelope(const std::string &line, const char *head) {
    if (!StartsWith(line, head) || line.back() != '>')
        return 0;
    std::string address = line.substr(strlen(head), line.size() - strlen(head) - 1);
    return address.find_first_of("<>\r\n") == std::string::npos;
}

/* One expected line, if the client got that far; k moves behind it. */
static void ExpectLine(const std::vector<std::string> &lines, size_t *k, int matches,
                       const char *what) {
    if (*k >= lines.size())
        return;
    HarnessCheck(matches, "%s: line %zu is '%s'", what, *k, lines[*k].c_str());
    (*k)++;
}

static void CheckMessage(const MailModel &mail, const std::vector<std::string> &lines, int result) {
    size_t k = 0;
    auto at = [&](size_t i) -> const std::string & {
        static const std::string none;
        return i < lines.size() ? lines[i] : none;
    };

    ExpectLine(lines, &k, at(k) == "HELO [127.0.0.1]", "HELO");
    if (mail.known && mail.refused) {
        HarnessCheck(lines.size() <= 1, "a FROM or TO that does not hold got '%s'", at(1).c_str());
        HarnessCheck(!result, "a FROM or TO that does not hold was sent");
        return;
    }
    ExpectLine(lines, &k,
               BareEnvelope(at(k), "MAIL From: <") &&
                   (!mail.known || at(k) == "MAIL From: <" + mail.sender + ">"),
               "MAIL");
    if (mail.known)
        for (const std::string &recipient : mail.recipients)
            ExpectLine(lines, &k, at(k) == "RCPT TO: <" + recipient + ">", "RCPT");
    else
        while (k < lines.size() && StartsWith(at(k), "RCPT TO: <"))
            ExpectLine(lines, &k, BareEnvelope(at(k), "RCPT TO: <"), "RCPT");
    ExpectLine(lines, &k, at(k) == "DATA", "DATA");
    ExpectLine(lines, &k, mail.known ? at(k) == "From: " + mail.from : StartsWith(at(k), "From: "),
               "From header");
    ExpectLine(lines, &k, mail.known ? at(k) == "To: " + mail.to : StartsWith(at(k), "To: "),
               "To header");
    if (mail.known ? mail.hasSubject : StartsWith(at(k), "Subject: "))
        ExpectLine(lines, &k, !mail.known || at(k) == "Subject: " + mail.subject, "Subject header");
    ExpectLine(lines, &k, StartsWith(at(k), "X-Mailer: "), "X-Mailer header");
    ExpectLine(lines, &k, at(k).empty(), "end of the header block");
    size_t dot = k;
    while (dot < lines.size() && lines[dot] != ".")
        dot++;
    if (dot == lines.size()) {
        HarnessCheck(!result, "success without the end of data");
        return;
    }
    std::string content;
    for (size_t i = k; i < dot; i++)
        content += (lines[i][0] == '.' ? lines[i].substr(1) : lines[i]) + "\r\n";
    if (mail.known && fakeNet.failedSends == 0)
        HarnessCheck(content == mail.body + "\r\n",
                     "the body as received differs (%zu bytes, not %zu)", content.size(),
                     mail.body.size() + 2);
    for (size_t i = dot + 1; i < lines.size(); i++)
        HarnessCheck(lines[i] == "QUIT", "after the end of data: '%s'", lines[i].c_str());
}

void CheckDialogue(const MailModel &mail, int result) {
    std::string sent;
    std::vector<Exchange> exchanges = Exchanges(&sent);

    HarnessCheck(fakeNet.open == 0, "a socket left open");
    HarnessCheck(fakeNet.port == 25 || fakeNet.port == 0, "port %d", fakeNet.port);
    CheckLineEnds(sent);
    CheckMessage(mail, Lines(sent), result);
    CheckReplies(mail, exchanges, result);
}
