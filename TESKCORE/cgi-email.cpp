/*
 * cgi-email - the rules by which a text has the shape of an e-mail address
 * or of a part of one. They judge characters only and look nothing up.
 *
 * Layer: the CGI module of the core, on tesk-str; it calls nothing else.
 * The form mailer's checks, its address headers and its message ask here,
 * so that each rule is written once.
 *
 * CgiValidEmail() is the program's rule for the e-mail fields of a form,
 * in one pass from left to right: letters, digits and "-+_@." only, one
 * "@" that does not come first, no "." right after a "." or the "@", and
 * behind the "@" at least EmailDomainMin characters, a "." among them.
 * CgiIsAddressSpec() is one bare address, local-part "@" domain, as a
 * header that must name one mailbox holds it. CgiIsHostName() is a plain
 * host name, as a Message-ID's domain takes one.
 */
#include <string.h>

#include "cgi.h"
#include "tesk-str.h"

/* The shortest domain that names a top-level one: a letter, a dot and two letters, "b.zz". */
static const int EmailDomainMin = 4;
/*
 * The signs besides a host name's characters that an e-mail field may hold.
 * They are looked up in a table: written as a chain of comparisons beside
 * the dot rule, they let clang 14's fuzzing build drop one of its tests.
 */
static const char EmailSigns[] = "+_@";
/* The octets besides letters and digits that an atom may hold (RFC 5322, section 3.2.3). */
static const char AtomSigns[] = "!#$%&'*+-/=?^_`{|}~";

static int IsLetterOrDigit(char character) {
    return (character >= 'a' && character <= 'z') || (character >= 'A' && character <= 'Z') ||
           (character >= '0' && character <= '9');
}

int CgiIsHostCharacter(char character) {
    return IsLetterOrDigit(character) || character == '-' || character == '.';
}

int CgiIsHostName(const char *text, int length) {
    CheckArgument(text);
    if (length < 1 || length > CgiHostNameMax)
        return 0;
    for (int i = 0; i < length; i++)
        if (!CgiIsHostCharacter(text[i]))
            return 0;
    return 1;
}

/* UTF-8 octets count as atom octets (RFC 6532), and so do other charsets' octets above 127. */
int CgiIsAtomCharacter(char character) {
    unsigned char code = (unsigned char)character;

    return code >= 128 || IsLetterOrDigit(character) || (code != 0 && strchr(AtomSigns, code));
}

/* local-part "@" domain, each a dot-atom, or a quoted-string and a domain literal. */
static int IsDotAtom(const char *text, int length) {
    if (length == 0 || text[0] == '.' || text[length - 1] == '.')
        return 0;
    for (int i = 0; i < length; i++)
        if (text[i] == '.' ? text[i + 1] == '.' : !CgiIsAtomCharacter(text[i]))
            return 0;
    return 1;
}

static int IsQuotedLocal(const char *text, int length) {
    if (length < 2 || text[0] != '"' || text[length - 1] != '"')
        return 0;
    /* A quote inside, or a backslash that escapes the closing one, leaves it open. */
    for (int i = 1; i < length - 1; i++)
        if (text[i] == '"' || (text[i] == '\\' && ++i == length - 1))
            return 0;
    return 1;
}

static int IsDomainLiteral(const char *text, int length) {
    if (length < 2 || text[0] != '[' || text[length - 1] != ']')
        return 0;
    for (int i = 1; i < length - 1; i++)
        if (text[i] == '[' || text[i] == ']' || text[i] == '\\' || StrIsBlankOrTab(text[i]))
            return 0;
    return 1;
}

int CgiIsAddressSpec(const char *text) {
    int length = StrLength(text);
    int first = 0;
    int at = -1;

    while (first < length && StrIsBlankOrTab(text[first]))
        first++;
    while (length > first && StrIsBlankOrTab(text[length - 1]))
        length--;
    for (int i = first; i < length; i++)
        if (text[i] == '@')
            at = i;
    if (at < 0)
        return 0;
    return (IsDotAtom(text + first, at - first) || IsQuotedLocal(text + first, at - first)) &&
           (IsDotAtom(text + at + 1, length - at - 1) ||
            IsDomainLiteral(text + at + 1, length - at - 1));
}

static int IsEmailCharacter(char character) {
    return CgiIsHostCharacter(character) || (character != '\0' && strchr(EmailSigns, character));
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
