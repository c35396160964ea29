/*
 * main - the entry point of dovra-check; the work is done by checker.
 */
#include "checker.h"

int main(int argc, char **argv) {
    return CheckerMain(argc, argv);
}
