/*
 * sha256 - the SHA-256 digest (see sha256.h), written out from FIPS 180-4:
 * the message padded to whole blocks of 64 bytes, its bit length in the
 * last 8, each block mixed into the eight words of the state in 64 rounds.
 */
#include "sha256.h"

#include <stdint.h>
#include <string.h>

static const int BlockSize = 64;
/* The padding's 0x80 and the message's length in bits take at least this much of the last block. */
static const int LengthSize = 8;
static const int Rounds = 64;
static const int StateWords = 8;

static const uint32_t RoundConstants[Rounds] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

static const uint32_t InitialState[StateWords] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                                  0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// count must stay between 1 and 31, since a count of 0 would shift a 32-bit word by 32, which is
// undefined; the callers here pass 2 to 25.
static uint32_t Rotate(uint32_t word, int count) {
    return (word >> count) | (word << (32 - count));
}

// Reads exactly BlockSize bytes and updates state in place, so the blocks must be passed in
// message order.
static void MixBlock(uint32_t *state, const unsigned char *block) {
    uint32_t schedule[Rounds];
    uint32_t work[StateWords];

    // Building each word from its bytes, highest first, gives the same result whatever the host's
    // byte order or the block's alignment.
    for (int i = 0; i < 16; i++)
        schedule[i] = (uint32_t)block[4 * i] << 24 | (uint32_t)block[4 * i + 1] << 16 |
                      (uint32_t)block[4 * i + 2] << 8 | block[4 * i + 3];
    // Each word needs those 2, 7, 15 and 16 places before it, so the schedule is filled upwards;
    // the unsigned sums wrap modulo 2^32, as the digest requires.
    for (int i = 16; i < Rounds; i++) {
        uint32_t low = schedule[i - 15], high = schedule[i - 2];
        uint32_t s0 = Rotate(low, 7) ^ Rotate(low, 18) ^ (low >> 3);
        uint32_t s1 = Rotate(high, 17) ^ Rotate(high, 19) ^ (high >> 10);
        schedule[i] = schedule[i - 16] + s0 + schedule[i - 7] + s1;
    }
    memcpy(work, state, sizeof work);
    for (int i = 0; i < Rounds; i++) {
        uint32_t a = work[0], e = work[4];
        uint32_t choice = (e & work[5]) ^ (~e & work[6]);
        uint32_t first = work[7] + (Rotate(e, 6) ^ Rotate(e, 11) ^ Rotate(e, 25)) + choice +
                         RoundConstants[i] + schedule[i];
        uint32_t majority = (a & work[1]) ^ (a & work[2]) ^ (work[1] & work[2]);
        uint32_t second = (Rotate(a, 2) ^ Rotate(a, 13) ^ Rotate(a, 22)) + majority;
        // The move drops work[7], already used in first, and leaves the old work[3] in work[4],
        // which then takes first. Both sums must therefore be complete before it.
        memmove(work + 1, work, (StateWords - 1) * sizeof work[0]);
        work[4] += first;
        work[0] = first + second;
    }
    for (int i = 0; i < StateWords; i++)
        state[i] += work[i];
}

/* The last one or two blocks: the rest of the data, 0x80, zeros and the length in bits. */
static void MixTail(uint32_t *state, const unsigned char *rest, int restLength, int length) {
    unsigned char tail[2 * BlockSize] = {};
    // A rest of 55 bytes just fits one block (55 + 1 + 8 = 64); 56 bytes need a second.
    int tailLength = restLength + 1 + LengthSize <= BlockSize ? BlockSize : 2 * BlockSize;
    // Widened before the multiplication, because an int would overflow from a length of 2^28
    // bytes.
    uint64_t bits = (uint64_t)length * 8;

    memcpy(tail, rest, (size_t)restLength);
    tail[restLength] = 0x80;
    // Fills backwards from the last byte, so the length stands highest byte first.
    for (int i = 0; i < LengthSize; i++)
        tail[tailLength - 1 - i] = (unsigned char)(bits >> (8 * i));
    for (int at = 0; at < tailLength; at += BlockSize)
        MixBlock(state, tail + at);
}

void Sha256Text(const char *data, int length, char *text) {
    static const char Digits[] = "0123456789abcdef";
    const unsigned char *bytes = (const unsigned char *)data;
    uint32_t state[StateWords];
    // A length of 130 gives 128 here and leaves 2 bytes for MixTail(); a multiple of 64, or 0,
    // leaves none, and the tail is then padding alone.
    int whole = length - length % BlockSize;

    memcpy(state, InitialState, sizeof state);
    for (int at = 0; at < whole; at += BlockSize)
        MixBlock(state, bytes + at);
    MixTail(state, bytes + whole, length - whole, length);
    // Two digits a byte, eight a word: i = 9 takes the top byte of state[1] and, being odd, its
    // low four bits.
    for (int i = 0; i < 2 * StateWords * 4; i++) {
        unsigned char byte = (unsigned char)(state[i / 8] >> (24 - 8 * (i / 2 % 4)));
        text[i] = Digits[i % 2 ? byte & 15 : byte >> 4];
    }
    text[Sha256TextSize - 1] = '\0';
}
