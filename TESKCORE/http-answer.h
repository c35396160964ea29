/*
 * http-answer - the one reader of an HTTP/1.1 answer (RFC 9112) as the
 * HTTPS client receives it: the status line, the header fields, and the
 * body framed by Content-Length, by chunks, or by the end of the
 * connection.
 *
 * Layer: beside tesk-str, above tesk-core; it calls nothing but those two
 * and allocates nothing, so that it can be read from the bytes alone. The
 * HTTPS client (https.h) calls it after each read with all that has come so
 * far, until it says the answer is complete or broken:
 *
 *	state = HttpAnswerRead(bytes, received, closed, body, bodySize, &answer);
 *
 * Interim answers (1xx) are passed over. Whatever the grammar leaves open
 * is refused rather than guessed: a line folded onto the next, a header
 * field name that is no token, a Transfer-Encoding other than chunked, a
 * Content-Length that is not digits or differs between two fields, both a
 * Content-Length and a Transfer-Encoding, a chunk size that is not hex.
 * Line ends may be CR LF or a bare LF; a bare CR is refused.
 */
#ifndef TESKCORE_HTTP_ANSWER_H
#define TESKCORE_HTTP_ANSWER_H

/*
 * The header section of an answer, its status line included, may take this
 * many bytes; an answer of a web service has a few hundred.
 */
const int HttpHeadMax = 16384;

enum HttpAnswerState {
    HttpAnswerIncomplete, /* more bytes are needed */
    HttpAnswerComplete,   /* the answer is whole: status and body are set */
    HttpAnswerBroken      /* the bytes are no HTTP/1.x answer that this reader takes */
};

struct HttpAnswer {
    int status;     /* 100 to 599, once the status line was read */
    int bodyLength; /* the body's bytes in the caller's buffer */
    int chunked;    /* the body came in chunks */
    int untilClose; /* the body ran to the end of the connection */
};

/*
 * Reads the length bytes received so far; closed says that the peer has
 * ended the connection and no more will come. On HttpAnswerComplete the
 * body, its chunks joined, is in body (bodySize bytes; it is never longer
 * than the bytes received) and answer holds the status and the length.
 * A body longer than bodySize is broken.
 */
HttpAnswerState HttpAnswerRead(const char *bytes, int length, int closed, char *body, int bodySize,
                               HttpAnswer *answer);

#endif
