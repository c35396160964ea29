/*
 * cgi-email - whether a submitted text has the shape of an e-mail address.
 *
 * CgiValidEmail() judges the characters only, in one pass from left to
 * right; it looks nothing up. The part after the '@' must hold a '.' and at
 * least EmailDomainMin characters.
 */
#include "cgi.h"

static const int EmailDomainMin = 4;

static int IsEmailCharacter(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9') || character == '-' || character == '+' ||
           character == '_' || character == '@' || character == '.';
}

int CgiValidEmail(const char *text) {
    CheckArgument(text);
    const char *at = nullptr;
    int domainLength = 0;
    int domainHasDot = 0;
    char previous = '\0';
    for (const char *next = text; *next; previous = *next, next++) {
        char character = *next;
        if (!IsEmailCharacter(character))
            return 0;
        if (character == '@' && (at || next == text))
            return 0;
        if (character == '.' && (previous == '.' || previous == '@'))
            return 0;
        if (at) {
            domainLength++;
            domainHasDot |= character == '.';
        } else if (character == '@') {
            at = next;
        }
    }
    return at && domainHasDot && domainLength >= EmailDomainMin;
}
