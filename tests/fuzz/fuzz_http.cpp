// fuzz_http - the HTTP answer reader (http-answer.h) against oracles of its
// own.
//
// The first byte chooses the case:
//  - 0: the rest is the bytes received, read once as still open and once
//    as closed, with a fuzzed room for the body. A model written from RFC
//    9112's grammar (the head split into lines first, then each line
//    judged) must agree on the state, the status and the body.
//  - 1: the rest makes an answer: a status, fields, a body, and its framing
//    (Content-Length, chunks of fuzzed sizes with extensions and a
//    trailer, or the end of the connection), line ends CR LF or LF. The
//    whole answer must read back as made; every shorter piece of it must
//    read as incomplete while open, and as broken once closed.
#include <fuzzer/FuzzedDataProvider.h>

#include <string>
#include <vector>

#include "harness.h"
#include "http-answer.h"

namespace {

// Twice RoomMax, so the bytes received can hold a body larger than the largest room as well as one
// that fits.
const size_t BytesMax = 40000;
const int RoomMax = 20000;
const int FieldsMax = 6;
const int ChunksMax = 8;

// ---- The model ---------------------------------------------------------------

struct Outcome {
    // The defaults describe an incomplete answer. Agree() compares status and body only when the
    // state is complete, so the other outcomes may leave a status behind without harm.
    HttpAnswerState state = HttpAnswerIncomplete;
    int status = 0;
    std::string body;
};

// Decides what may stand in a field name. The search runs over a std::string, which leaves out the
// literal's terminator, so a NUL octet is no token character; strchr() would have matched it.
bool IsToken(char c) {
    return isalnum((unsigned char)c) || std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// Splits off one line at pos: false when no LF is there yet; broken when it holds a control byte.
bool TakeLine(const std::string &s, size_t &pos, std::string &line, bool &broken) {
    // When no line feed is found, pos stays where it was. broken is only ever set here, so the
    // caller must start it as false.
    size_t feed = s.find('\n', pos);
    if (feed == std::string::npos)
        return false;
    line = s.substr(pos, feed - pos);
    // Only one CR is taken off, before the control bytes are judged. "a\r\n" gives "a", while
    // "a\r\r\n" leaves "a\r" and counts as broken. Octets from 0x80 up pass.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            broken = true;
    pos = feed + 1;
    return true;
}

std::string Trim(const std::string &text) {
    size_t from = text.find_first_not_of(" \t");
    if (from == std::string::npos)
        return "";
    return text.substr(from, text.find_last_not_of(" \t") - from + 1);
}

bool SameNoCase(const std::string &a, const char *b) {
    return a.size() == strlen(b) && strncasecmp(a.c_str(), b, a.size()) == 0;
}

// What the field lines say about the framing. A length of -1 means that no Content-Length was
// seen, which differs from a length of 0; encodings counts the Transfer-Encoding fields.
struct Head {
    long length = -1;
    bool chunked = false;
    int encodings = 0;
    bool broken = false;
};

// The field lines up to the empty one; false while it has not come.
bool Fields(const std::string &s, size_t &pos, Head &head) {
    // True means that a verdict is reached, not that the fields are good: a broken line returns
    // true at once, even while the empty line is still to come. Callers must therefore look at
    // head.broken after a true result.
    std::string line;
    while (TakeLine(s, pos, line, head.broken)) {
        if (head.broken)
            return true;
        if (line.empty())
            return true;
        size_t colon = line.find(':');
        // A leading blank would be a folded line, which is refused here, as are an empty name and
        // a line without a colon. A blank between name and colon fails in the token check below.
        if (line[0] == ' ' || line[0] == '\t' || colon == 0 || colon == std::string::npos) {
            head.broken = true;
            return true;
        }
        std::string name = line.substr(0, colon), value = Trim(line.substr(colon + 1));
        for (char c : name)
            if (!IsToken(c))
                head.broken = true;
        if (SameNoCase(name, "content-length")) {
            // At most nine digits keep the number below 2^31, so atol() cannot overflow even where
            // long has 32 bits. The digits are counted, not the value: "0000000005" is broken.
            if (value.empty() || value.size() > 9 ||
                value.find_first_not_of("0123456789") != std::string::npos) {
                head.broken = true;
            } else {
                long number = atol(value.c_str());
                // A repeated Content-Length is accepted when the numbers are equal, so "5" and
                // "05" agree, while "5" and "6" are broken.
                if (head.length >= 0 && head.length != number)
                    head.broken = true;
                head.length = number;
            }
        } else if (SameNoCase(name, "transfer-encoding")) {
            head.encodings++;
            // The whole value must be "chunked", in any case of letters, and the field may come
            // once. A list such as "gzip, chunked" is broken.
            head.chunked = SameNoCase(value, "chunked");
            if (!head.chunked || head.encodings > 1)
                head.broken = true;
        }
        if (head.broken)
            return true;
    }
    return false;
}

Outcome Broken() {
    Outcome outcome;
    outcome.state = HttpAnswerBroken;
    return outcome;
}

// Judges the bytes from the start on each call and keeps nothing between calls. The order of the
// checks matters: it decides whether an answer that is both short and wrong counts as incomplete
// or as broken.
Outcome ModelRead(const std::string &s, bool closed, int room) {
    Outcome outcome;
    size_t pos = 0;
    Head head;
    // Each round reads one head. Interim answers (1xx, except 101) are passed over, and head is
    // made anew so that their fields do not count for the final answer.
    for (;;) {
        std::string line;
        bool broken = false;
        head = Head();
        if (!TakeLine(s, pos, line, broken))
            return s.size() > (size_t)HttpHeadMax || closed ? Broken() : outcome;
        // "HTTP/1.1 200" has exactly 12 characters and passes without a reason phrase. When more
        // follows, a blank must come first, so "HTTP/1.1 2000" is broken.
        if (broken || line.size() < 12 || line.compare(0, 7, "HTTP/1.") != 0 ||
            (line[7] != '0' && line[7] != '1') || line[8] != ' ' ||
            !isdigit((unsigned char)line[9]) || !isdigit((unsigned char)line[10]) ||
            !isdigit((unsigned char)line[11]) || (line.size() > 12 && line[12] != ' '))
            return Broken();
        int status = atoi(line.substr(9, 3).c_str());
        if (status < 100 || status > 599)
            return Broken();
        if (!Fields(s, pos, head))
            return s.size() > (size_t)HttpHeadMax || closed ? Broken() : outcome;
        // pos counts from the first byte received, so interim heads use up the same allowance as
        // the final one. Content-Length beside chunked framing is broken, whatever its number.
        if (head.broken || pos > (size_t)HttpHeadMax || (head.chunked && head.length >= 0) ||
            status == 101)
            return Broken();
        outcome.status = status;
        if (status >= 200)
            break;
    }
    // These two statuses have no body, whatever the framing fields say, so the answer is complete
    // while still open, and bytes behind the head are ignored.
    if (outcome.status == 204 || outcome.status == 304) {
        outcome.state = HttpAnswerComplete;
        return outcome;
    }
    std::string body;
    if (head.chunked) {
        for (;;) {
            std::string line;
            bool broken = false;
            if (!TakeLine(s, pos, line, broken))
                return closed ? Broken() : Outcome{HttpAnswerIncomplete, 0, ""};
            size_t digits = 0;
            while (digits < line.size() && isxdigit((unsigned char)line[digits]))
                digits++;
            std::string rest = line.substr(digits);
            size_t semicolon = rest.find(';');
            // At most seven hex digits keep the size at or below 0xFFFFFFF. Only blanks may stand
            // between the size and a semicolon or the line's end: "5 ;a=b" passes, "5x" does not.
            if (broken || digits == 0 || digits > 7 || Trim(rest.substr(0, semicolon)) != "" ||
                (semicolon == std::string::npos &&
                 rest.find_first_not_of(" \t") != std::string::npos))
                return Broken();
            long size = strtol(line.substr(0, digits).c_str(), nullptr, 16);
            if (size == 0)
                break;
            // Arrival is checked before the room, so an open answer whose chunk is too large for
            // the room stays incomplete until the whole chunk is there.
            if (s.size() - pos < (size_t)size)
                return closed ? Broken() : Outcome{HttpAnswerIncomplete, 0, ""};
            if (body.size() + size > (size_t)room)
                return Broken();
            body += s.substr(pos, size);
            pos += size;
            // The line end after the chunk's data must follow directly. Any octet before it means
            // that the size was wrong.
            if (!TakeLine(s, pos, line, broken))
                return closed ? Broken() : Outcome{HttpAnswerIncomplete, 0, ""};
            if (broken || !line.empty())
                return Broken();
        }
        // The trailer gets a Head of its own, so that framing fields in it are noticed and refused
        // instead of mixing with those of the real head.
        Head trailer;
        if (!Fields(s, pos, trailer))
            return closed ? Broken() : Outcome{HttpAnswerIncomplete, 0, ""};
        if (trailer.broken || trailer.length >= 0 || trailer.encodings > 0)
            return Broken();
    } else if (head.length >= 0) {
        // Unlike a chunk, a length beyond the room is broken at once, before any of the body has
        // come.
        if (head.length > room)
            return Broken();
        if (s.size() - pos < (size_t)head.length)
            return closed ? Broken() : Outcome{HttpAnswerIncomplete, 0, ""};
        body = s.substr(pos, head.length);
    } else {
        // Without framing fields only the close ends the body, so an open answer is incomplete
        // even when it already exceeds the room.
        if (!closed)
            return Outcome{HttpAnswerIncomplete, 0, ""};
        if (s.size() - pos > (size_t)room)
            return Broken();
        body = s.substr(pos);
    }
    outcome.state = HttpAnswerComplete;
    outcome.body = body;
    return outcome;
}

// Runs the reader with one guard byte behind the room. answer is not initialised, and its
// bodyLength is checked in every state, so HttpAnswerRead() must set it even for incomplete and
// broken answers.
Outcome Read(const std::string &bytes, bool closed, int room) {
    std::vector<char> body(room + 1, '#');
    HttpAnswer answer;
    Outcome outcome;
    outcome.state =
        HttpAnswerRead(bytes.data(), (int)bytes.size(), closed, body.data(), room, &answer);
    HarnessCheck(body[room] == '#', "written beyond the room of %d", room);
    HarnessCheck(answer.bodyLength >= 0 && answer.bodyLength <= room, "body length %d",
                 answer.bodyLength);
    if (outcome.state == HttpAnswerComplete) {
        outcome.status = answer.status;
        outcome.body.assign(body.data(), answer.bodyLength);
    }
    return outcome;
}

void Agree(const Outcome &got, const Outcome &expected, const char *what) {
    HarnessCheck(got.state == expected.state, "%s: state %d, the model %d", what, got.state,
                 expected.state);
    if (got.state == HttpAnswerComplete)
        HarnessCheck(got.status == expected.status && got.body == expected.body,
                     "%s: status %d body of %zu, the model %d and %zu", what, got.status,
                     got.body.size(), expected.status, expected.body.size());
}

// ---- Case 1: answers made to measure ------------------------------------------

std::string VisibleText(FuzzedDataProvider &input, size_t most) {
    // Maps each octet into 32 to 126, so that no control byte can spoil a line: 255 % 95 is 65,
    // which gives 97, an "a".
    std::string text = input.ConsumeRandomLengthString(most);
    for (char &c : text)
        c = (char)(' ' + (unsigned char)c % 95);
    return text;
}

void CheckMade(FuzzedDataProvider &input) {
    const char *end = input.ConsumeBool() ? "\r\n" : "\n";
    // Interim statuses are left out because the reader passes over them, and 204 and 304 become
    // 200 because they would drop the body made below.
    int status = input.ConsumeIntegralInRange<int>(200, 599);
    if (status == 204 || status == 304)
        status = 200;
    std::string answer = std::string("HTTP/1.") + (input.ConsumeBool() ? "1" : "0") + " " +
                         std::to_string(status) + " " + VisibleText(input, 20) + end;
    int fields = input.ConsumeIntegralInRange<int>(0, FieldsMax);
    for (int i = 0; i < fields; i++)
        answer += "X-Field-" + std::to_string(i) + ":" + Trim(VisibleText(input, 40)) + end;
    int framing = input.ConsumeIntegralInRange<int>(0, 2);
    std::string body = input.ConsumeRandomLengthString(4000);
    if (framing == 0) {
        answer += "Content-Length: " + std::to_string(body.size()) + end + end + body;
    } else if (framing == 1) {
        answer += std::string("Transfer-Encoding: chunked") + end + end;
        size_t at = 0;
        for (int chunk = 0; chunk < ChunksMax && at < body.size(); chunk++) {
            size_t size = input.ConsumeIntegralInRange<size_t>(1, body.size() - at);
            // The last chunk allowed takes all that remains, so the chunks always add up to the
            // body. An empty body has no chunks but the closing "0".
            if (chunk == ChunksMax - 1)
                size = body.size() - at;
            char hex[16];
            snprintf(hex, sizeof hex, input.ConsumeBool() ? "%zx" : "%zX", size);
            answer += hex + std::string(input.ConsumeBool() ? ";name=value" : "") + end +
                      body.substr(at, size) + end;
            at += size;
        }
        if (at < body.size()) {
            char hex[16];
            snprintf(hex, sizeof hex, "%zx", body.size() - at);
            answer += hex + std::string(end) + body.substr(at) + end;
        }
        answer += std::string("0") + end +
                  (input.ConsumeBool() ? "X-Trailer: t" + std::string(end) : "") + end;
    } else {
        answer += end + body;
    }
    // No spare room at all is among the choices, so a body that fits exactly must be accepted.
    int room = (int)body.size() + input.ConsumeIntegralInRange<int>(0, 10);
    Outcome made{HttpAnswerComplete, status, body};
    // A body that runs to the end of the connection can only be complete once closed; the other
    // framings must be complete either way.
    Agree(Read(answer, framing != 2 ? input.ConsumeBool() : true, room), made, "the whole answer");
    // At least one byte is missing from the piece, and it may be empty.
    size_t cut = input.ConsumeIntegralInRange<size_t>(0, answer.size() - 1);
    std::string piece = answer.substr(0, cut);
    HarnessCheck(Read(piece, false, room).state == HttpAnswerIncomplete,
                 "a piece of %zu bytes of %zu is not incomplete", cut, answer.size());
    // Without framing, a piece cut within the body and then closed is a complete answer with a
    // shorter body, so this check does not hold for it.
    if (framing != 2)
        HarnessCheck(Read(piece, true, room).state == HttpAnswerBroken,
                     "a piece of %zu bytes of %zu, closed, is not broken", cut, answer.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    HarnessInit();
    if (size == 0 || size > BytesMax)
        return 0;
    // The provider takes numbers from the end of its data, so the room comes off the tail and the
    // bytes received still start right behind the case byte.
    FuzzedDataProvider input(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        int room = input.ConsumeIntegralInRange<int>(0, RoomMax);
        std::string bytes = input.ConsumeRemainingBytesAsString();
        Agree(Read(bytes, false, room), ModelRead(bytes, false, room), "open");
        Agree(Read(bytes, true, room), ModelRead(bytes, true, room), "closed");
    } else {
        CheckMade(input);
    }
    HarnessCheck(LiveBlocks() == 0, "tracked memory left");
    return 0;
}
