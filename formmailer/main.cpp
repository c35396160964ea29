/*
 * main - the entry point of the dovra program; the request itself is served
 * by formmail.
 */
#include "formmail.h"

int main(int argc, char **argv) {
    return FormMailMain(argc, argv);
}
