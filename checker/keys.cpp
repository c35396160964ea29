/*
 * keys - known keys and near misses (see keys.h).
 */
#include "keys.h"

#include <string.h>

#include "config.h"
#include "tesk-str.h"

/*
 * A text of more than this many characters is close to no key: it is a
 * sentence rather than a mistyped key, the longest of which (CLIENTSECRET)
 * has 12 letters. It also bounds the rows of the distance.
 */
static const int KeyCompareMax = 32;
/*
 * How many letters may be wrong, missing, extra or swapped: one in a key of
 * up to four letters, where two would be half of it and leave another word
 * rather than a typo; two in a longer one.
 */
static const int ShortKeyLength = 4;
static const int ShortKeyMisses = 1;
static const int LongKeyMisses = 2;

int KnownKey(const char *key) {
    return ConfigKeyFind(key) >= 0;
}

static int Smallest(int first, int second) {
    return first < second ? first : second;
}

/* Letters wrong, missing, extra or swapped with a neighbour between a and b, ASCII case ignored. */
static int KeyDistance(const char *a, int aLength, const char *b, int bLength) {
    int rows[3][KeyCompareMax + 1];

    for (int j = 0; j <= bLength; j++)
        rows[0][j] = j;
    for (int i = 1; i <= aLength; i++) {
        int *row = rows[i % 3], *above = rows[(i - 1) % 3], *twoAbove = rows[(i + 1) % 3];
        row[0] = i;
        for (int j = 1; j <= bLength; j++) {
            int differs = StrFoldCase(a[i - 1]) != StrFoldCase(b[j - 1]);
            row[j] = Smallest(Smallest(above[j] + 1, row[j - 1] + 1), above[j - 1] + differs);
            if (i > 1 && j > 1 && StrFoldCase(a[i - 1]) == StrFoldCase(b[j - 2]) &&
                StrFoldCase(a[i - 2]) == StrFoldCase(b[j - 1]))
                row[j] = Smallest(row[j], twoAbove[j - 2] + 1);
        }
    }
    return rows[aLength % 3][bLength];
}

/* The key without its blanks, cut to KeyCompareMax characters. */
static int Compact(const char *key, char *compact) {
    int length = 0;

    for (; *key && length < KeyCompareMax; key++)
        if (!StrIsBlank(*key))
            compact[length++] = *key;
    compact[length] = '\0';
    return length;
}

const char *CloseKey(const char *key) {
    char compact[KeyCompareMax + 1];
    int length = Compact(key, compact);
    const char *closest = nullptr;
    int closestDistance = KeyCompareMax;

    if ((int)strlen(key) > KeyCompareMax || length == 0)
        return nullptr;
    for (int index = 0; index < ConfigKeyTotal; index++) {
        const char *known = ConfigKeyAt(index)->name;
        int knownLength = (int)strlen(known);
        if (knownLength > KeyCompareMax)
            continue;
        int distance = KeyDistance(compact, length, known, knownLength);
        int allowed = knownLength <= ShortKeyLength ? ShortKeyMisses : LongKeyMisses;
        if (distance <= allowed && distance < closestDistance) {
            closest = known;
            closestDistance = distance;
        }
    }
    return closest;
}
