/*
 * floor - the least a CGI program can cost: a static C program that prints a
 * fixed page. bench/run measures every case of Dovra against it, so that the
 * ratios say what Dovra adds to starting a process at all.
 */
#include <stdio.h>

int main(void) {
    fputs("Content-Type: text/html\n\n"
          "<HTML><BODY><PRE>\nMessage sent successfully\n\n"
          "Press your browsers 'Back' button to continue...\n</PRE></BODY></HTML>\n",
          stdout);
    return 0;
}
