// fuzz_main - the whole request from FormMailMain() on: a fuzzed GET or POST,
// a fuzzed REMOTE_ADDR, a fuzzed dovradata/config.txt beside the harness's
// binary and the scripted mail server of fake-net.cpp.
//
// The program finds dovradata/ beside its own binary, so every worker runs
// from a directory of its own (tests/fuzz/run copies the binary there).
// Judged: the answer is exactly one of the program's own pages or its
// redirect; the logs got one whole line when delivery was reached and none
// otherwise, beginning with the client's address without line breaks; the
// dialogue follows the client's rules (oracles.cpp) and its outcome is the
// answer's; no tracked block is left; the status is 1.
#include <fuzzer/FuzzedDataProvider.h>
#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "dialogue.h"
#include "fake-net.h"
#include "formmail.h"
#include "harness.h"

static const size_t RequestMax = 4000;
static const size_t ConfigMax = 6000;
static const size_t RemoteMax = 40;

static std::string dataDirectory, logDirectory;

static const char *const FramePages[] = {
    "Unable to locate any paramters!<BR>\n",
    "CGI response too long!<BR>\n",
};
static const char *const CheckMessages[] = {
    "All required fields must be filled in!\n",
    "The Email specified is invalid, please doublecheck it and try again.\n",
    "The information you entered does not match, please doublecheck try again.\n",
};
static const char FailedMessage[] = "Unable to send message\n";
static const char SentMessage[] = "Message sent successfully\n";

static std::string ErrorPageOf(const char *message) {
    return std::string("<HTML><BODY><PRE>\n") + message +
           "\nPress your browsers 'Back' button to continue...\n</PRE></BODY></HTML>\n";
}

enum Answer { AnswerUnknown, AnswerRefused, AnswerFailed, AnswerSent };

static Answer Classify(const std::string &out) {
    static const std::regex redirect(
        "Status: 302\nCache-Control: no-cache\nPragma: no-cache\nLocation: ([^\n]*)\n\n"
        "<HTML><HEAD><meta http-equiv=refresh content=\"0; URL=\\1\"></HEAD><BODY>\n"
        "<A HREF=\"\\1\">Click here</A> to continue\n</BODY></HTML>");
    const std::string header = "Content-Type: text/html\n\n";

    if (out.rfind("Status: 302\n", 0) == 0)
        return std::regex_match(out, redirect) ? AnswerSent : AnswerUnknown;
    if (out.rfind(header, 0) != 0)
        return AnswerUnknown;
    std::string page = out.substr(header.size());
    for (const char *frame : FramePages)
        if (page == frame)
            return AnswerRefused;
    for (const char *message : CheckMessages)
        if (page == ErrorPageOf(message))
            return AnswerRefused;
    if (page == ErrorPageOf(FailedMessage))
        return AnswerFailed;
    if (page == ErrorPageOf(SentMessage))
        return AnswerSent;
    return AnswerUnknown;
}

static std::string ReadFile(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

/* Every log file's text, and empties the directory for the next request. */
static std::string TakeLogs(void) {
    std::string logs;
    DIR *directory = opendir(logDirectory.c_str());

    HarnessCheck(directory, "no %s", logDirectory.c_str());
    while (dirent *entry = readdir(directory)) {
        if (entry->d_name[0] == '.')
            continue;
        std::string path = logDirectory + entry->d_name;
        logs += ReadFile(path);
        unlink(path.c_str());
    }
    closedir(directory);
    return logs;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***argv) {
    std::string self = (*argv)[0];
    size_t slash = self.rfind('/');

    dataDirectory = (slash == std::string::npos ? "" : self.substr(0, slash + 1)) + "dovradata/";
    logDirectory = dataDirectory + "logs/";
    HarnessCheck(system(("mkdir -p '" + logDirectory + "'").c_str()) == 0, "mkdir %s",
                 logDirectory.c_str());
    TakeLogs();
    return 0;
}

static void SetRemoteAddress(const std::string &remote, int given) {
    if (given)
        setenv("REMOTE_ADDR", remote.c_str(), 1);
    else
        unsetenv("REMOTE_ADDR");
}

/* The address as the log line shows it: without line breaks, or 0.0.0.0 when there is none. */
static std::string LoggedAddress(const std::string &remote, int given) {
    std::string shown;

    if (!given)
        return "0.0.0.0";
    for (char c : remote)
        if (c != '\r' && c != '\n')
            shown += c;
    return shown;
}

static void CheckLog(const std::string &log, Answer answer, const std::string &address) {
    int reached = answer == AnswerFailed || answer == AnswerSent;
    size_t lines = std::count(log.begin(), log.end(), '\n');

    HarnessCheck(lines == (reached ? 1u : 0u), "%zu log lines, delivery %sreached: '%s'", lines,
                 reached ? "" : "not ", log.c_str());
    if (!reached)
        return;
    HarnessCheck(log.back() == '\n' && log.find('\r') == std::string::npos,
                 "log line not whole: '%s'", log.c_str());
    static const std::regex rest("[0-9A-F]{8} \\([0-9]+\\) [^\n]*\n");
    HarnessCheck(log.compare(0, address.size() + 1, address + " ") == 0 &&
                     std::regex_match(log.substr(address.size() + 1), rest),
                 "log line shape '%s'", log.c_str());
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzedDataProvider input(data, size);
    int post = input.ConsumeBool();
    int remoteGiven = input.ConsumeBool();
    std::string remote = UpToNul(input.ConsumeRandomLengthString(RemoteMax));
    std::string request = input.ConsumeRandomLengthString(RequestMax);
    std::string config = input.ConsumeRandomLengthString(ConfigMax);
    if (HarnessHugeConfigCount(config))
        return 0;
    FakeNetReset(input.ConsumeRemainingBytesAsString(), -1, 0);
    std::ofstream(dataDirectory + "config.txt", std::ios::binary) << config;
    SetRemoteAddress(remote, remoteGiven);

    FILE *savedIn = stdin, *savedOut = stdout, *in = nullptr;
    if (post) {
        setenv("CONTENT_LENGTH", std::to_string(request.size()).c_str(), 1);
        unsetenv("QUERY_STRING");
        in = request.empty() ? fopen("/dev/null", "r")
                             : fmemopen((void *)request.data(), request.size(), "r");
        stdin = in;
    } else {
        unsetenv("CONTENT_LENGTH");
        setenv("QUERY_STRING", UpToNul(request).c_str(), 1);
    }
    char *outText = nullptr;
    size_t outLength = 0;
    stdout = open_memstream(&outText, &outLength);
    const char *argv[] = {"dovra", nullptr};
    int status = FormMailMain(1, argv);
    fclose(stdout);
    stdout = savedOut;
    if (in) {
        fclose(in);
        stdin = savedIn;
    }
    std::string out(outText, outLength);
    free(outText);

    HarnessCheck(status == 1, "status %d", status);
    Answer answer = Classify(out);
    HarnessCheck(answer != AnswerUnknown, "an answer that is none of the program's own: '%.300s'",
                 out.c_str());
    CheckLog(TakeLogs(), answer, LoggedAddress(remote, remoteGiven));
    if (answer == AnswerRefused)
        HarnessCheck(fakeNet.transfers.empty() && fakeNet.open == 0,
                     "a refused request talked to the server");
    else
        CheckDialogue(MailModel(), answer == AnswerSent);
    HarnessCheck(LiveBlocks() == 0, "tracked memory blocks left: %d", LiveBlocks());
    return 0;
}
