/*
 * utf8 - where a text in UTF-8 (RFC 3629) holds a character and where it
 * holds bytes that are none, for the JSON reader, which takes only the
 * first, and the writers of JSON, which must say the others some other way.
 *
 * Layer: beside tesk-str, below the JSON reader and the form mailer; it
 * calls nothing.
 * Utf8Length() is asked at each byte of 0x80 and above; those below are
 * characters of their own. A run of bytes that is no character counts as
 * one broken character, as a browser decodes it into one U+FFFD.
 */
#ifndef TESKCORE_UTF8_H
#define TESKCORE_UTF8_H

/* A UTF-8 character takes at most this many bytes. */
const int Utf8LengthMax = 4;

/*
 * The length of the UTF-8 character at text, which has left bytes (at
 * least 1), or minus the length of the broken start of one: the lead and
 * the continuation bytes that could still have followed it.
 */
inline int Utf8Length(const unsigned char *text, int left) {
    unsigned char lead = text[0];
    int length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;

    if (lead < 0x80)
        return 1;
    if (lead < 0xC2 || lead > 0xF4)
        return -1;
    if (lead == 0xE0)
        low = 0xA0;
    else if (lead == 0xED)
        high = 0x9F;
    else if (lead == 0xF0)
        low = 0x90;
    else if (lead == 0xF4)
        high = 0x8F;
    if (left < 2 || text[1] < low || text[1] > high)
        return -1;
    for (int at = 2; at < length; at++)
        if (at >= left || (text[at] & 0xC0) != 0x80)
            return -at;
    return length;
}

/* 1 when the length bytes at text are UTF-8 throughout. */
inline int Utf8Valid(const char *text, int length) {
    const unsigned char *bytes = (const unsigned char *)text;

    for (int at = 0; at < length;) {
        int taken = Utf8Length(bytes + at, length - at);
        if (taken < 0)
            return 0;
        at += taken;
    }
    return 1;
}

#endif
