/*
 * sha256 - the SHA-256 digest (FIPS 180-4) of a block of bytes, written as
 * 64 lower-case hexadecimal digits, by which the archive names each
 * uploaded file's content and knows a kept copy for the same bytes.
 *
 * Layer: the lowest of the form mailer; it calls nothing. One call digests
 * one whole block, as the files of a request lie in memory whole:
 *
 *	char digest[Sha256TextSize];
 *	Sha256Text(content, length, digest);
 */
#ifndef FORMMAILER_SHA256_H
#define FORMMAILER_SHA256_H

/* 32 bytes as hexadecimal digits, and the terminator. */
const int Sha256TextSize = 65;

void Sha256Text(const char *data, int length, char *text);

#endif
