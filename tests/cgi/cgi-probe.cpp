// A CGI program made of the gateway's operations, run by gateway_test.py the
// way a web server runs the form mailer: environment, standard input and
// argv[0] are the test's. Each command line argument names one step; steps
// that report write one line of their own, output steps write only what the
// gateway writes. The run fails with status 3 when a tracked block is left.
//
//   cgi-probe [--debug] init | query | read N | rest | fields | contenttype |
//             header STATUS TYPE CHARSET | redirect URL | print TEXT | text TEXT |
//             write TEXT LENGTH | comment KIND [TEXT] | config PATH | log DIR TEXT |
//             programdir CAPACITY | remote ...
// (header takes "-" for no charset.)
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "../test-support.h"
#include "cgi.h"
#include "fields.h"
#include "tesk-core.h"
#include "config.h"
#include "program-directory.h"

static void Query() {
    const char *text = nullptr;
    int length = -1;
    int result = CgiGetQuery(&text, &length);
    printf("query %d %d %s%s%s\n", result, length, text ? "[" : "", text ? text : "(none)",
           text ? "]" : "");
}

static void Read(int count) {
    std::vector<char> buffer(count > 0 ? count + 1 : 1, '\0');
    int result = CgiReadQuery(buffer.data(), count);
    printf("read %d [%s]\n", result, buffer.data());
}

// What the gateway left unread on standard input.
static void Rest() {
    std::string rest;
    int c;
    while ((c = getchar()) != EOF)
        rest += (char)c;
    printf("rest %zu\n", rest.size());
}

static void Fields() {
    FieldList *list = nullptr;
    FieldListCreate(&list);
    int result = FieldListParse(list);
    printf("fields %d %d %d\n", result, list->count, list->bufferSize);
    for (int i = 0; i < list->count; i++)
        printf("[%s]=[%s]\n", list->items[i].name, list->items[i].value);
    FieldListDestroy(&list);
}

#pragma GCC diagnostic ignored "-Wformat-zero-length"
static void Comment(const std::string &kind, const char *text) {
    if (kind == "line")
        CgiComment("x\n");
    else if (kind == "two-lines")
        CgiComment("Unable to update log\n\n");
    else if (kind == "plain")
        CgiComment("no line end");
    else if (kind == "empty")
        CgiComment("");
    else if (kind == "only-line-end")
        CgiComment("\n");
    else if (kind == "argument")
        CgiComment("%s\n", text);
}

static void Config(const char *path) {
    ConfigSet *set = nullptr;
    ConfigSetCreate(&set);
    int result = ConfigSetLoad(set, path);
    printf("config %d %d\n", result, set->count);
    ConfigSetDestroy(&set);
}

static void ProgramDirectory(int capacity) {
    std::vector<char> buffer(capacity + 1, 'X');
    int result = GetProgramDirectory(buffer.data(), capacity);
    printf("programdir %d [%s] %s\n", result, buffer.data(),
           buffer[capacity] == 'X' ? "intact" : "overrun");
}

int main(int argc, char **argv) {
    int first = 1;
    int flags = 0;
    if (argc > 1 && strcmp(argv[1], "--debug") == 0) {
        flags = DebugToFile;
        first = 2;
    }
    RuntimeStart("debug.log", flags);
    MemoryInit(MemoryUnlimited);
    for (int i = first; i < argc; i++) {
        std::string step = argv[i];
        if (step == "init") {
            CgiInit();
        } else if (step == "query") {
            Query();
        } else if (step == "read") {
            Read(atoi(argv[++i]));
        } else if (step == "rest") {
            Rest();
        } else if (step == "fields") {
            Fields();
        } else if (step == "contenttype") {
            CgiContentType();
        } else if (step == "header") {
            const char *charset = argv[i + 3];
            CgiHeader(atoi(argv[i + 1]), argv[i + 2], strcmp(charset, "-") ? charset : nullptr);
            i += 3;
        } else if (step == "redirect") {
            CgiRedirect(argv[++i]);
        } else if (step == "print") {
            CgiPrint("%s", argv[++i]);
        } else if (step == "text") {
            CgiText(argv[++i]);
        } else if (step == "write") {
            CgiWrite(argv[i + 1], atoi(argv[i + 2]));
            i += 2;
        } else if (step == "comment") {
            std::string kind = argv[++i];
            Comment(kind, kind == "argument" ? argv[++i] : "");
        } else if (step == "config") {
            Config(argv[++i]);
        } else if (step == "log") {
            CgiLog(argv[i + 1], "%s", argv[i + 2]);
            i += 2;
        } else if (step == "programdir") {
            ProgramDirectory(atoi(argv[++i]));
        } else if (step == "remote") {
            const char *remote = CgiRemoteAddress();
            printf("remote %s\n", remote ? remote : "(none)");
        } else {
            fprintf(stderr, "unknown step %s\n", step.c_str());
            return 2;
        }
    }
    CgiDone();
    int left = LiveBlocks();
    MemoryRemove();
    RuntimeStop();
    if (left != 0) {
        fprintf(stderr, "%d tracked blocks left\n", left);
        return 3;
    }
    return 0;
}
