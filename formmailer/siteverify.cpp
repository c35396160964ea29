/*
 * siteverify - the exchange with a provider's siteverify endpoint (see
 * siteverify.h).
 *
 * The answer's members are read with the JSON reader: "success" a boolean,
 * "hostname" a string, "score" a number, "error-codes" an array of strings,
 * each left at nothing where it is missing or of another type, so that the
 * judgement (captcha.cpp) sees only what the provider plainly said.
 */
#include "siteverify.h"

#include <stdio.h>
#include <string.h>

#include "https.h"
#include "json-read.h"
#include "socket.h"
#include "tesk-core.h"

static void ReadErrors(const JsonValue *object, SiteverifyAnswer *answer) {
    JsonValue codes, code;
    JsonCursor cursor = {};
    int length;

    if (!JsonMember(object, "error-codes", &codes) || codes.type != JsonArray)
        return;
    while (JsonArrayNext(&codes, &cursor, &code))
        if (answer->errors++ == 0 &&
            !JsonStringValue(&code, answer->firstError, sizeof answer->firstError, &length))
            snprintf(answer->firstError, sizeof answer->firstError, "(no text)");
}

static void ReadAnswer(const char *body, int length, SiteverifyAnswer *answer) {
    JsonValue object, member;
    int textLength;

    if (!JsonParse(body, length, &object) || object.type != JsonObject)
        return;
    answer->json = 1;
    if (JsonMember(&object, "success", &member))
        JsonBooleanValue(&member, &answer->success);
    if (JsonMember(&object, "hostname", &member) &&
        !JsonStringValue(&member, answer->hostname, sizeof answer->hostname, &textLength))
        answer->hostname[0] = '\0';
    answer->scored =
        JsonMember(&object, "score", &member) && JsonNumberValue(&member, &answer->score);
    ReadErrors(&object, answer);
}

int SiteverifyAsk(const char *url, const char *form, int formLength, SiteverifyAnswer *answer,
                  char *reason, int reasonSize) {
    HttpsResult result;

    CheckArgument(answer);
    memset(answer, 0, sizeof *answer);
    /* The check comes before the delivery, which starts the socket library for itself. */
    NetStartup();
    int answered =
        HttpsPostWithin(url, form, formLength, SiteverifyWait, &result, reason, reasonSize);
    if (answered) {
        answer->status = result.status;
        ReadAnswer(result.body, result.bodyLength, answer);
        HttpsResultRelease(&result);
    }
    NetCleanup();
    return answered;
}
