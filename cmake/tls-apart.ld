/*
 * Where the static program keeps the TLS library, and the code that only a
 * login with a token runs (the HTTPS client, its JSON and HTTP readers, the
 * token store and the SASL messages): their code and their tables each
 * behind everything else, on a boundary of their own. The kernel maps a
 * file's pages around every page a process touches, in windows of 64 KB;
 * beside the program's own code, these pages would be mapped into every
 * request, also into the many that never speak TLS nor ask for a token.
 */
SECTIONS
{
  .text.tls ALIGN(0x10000) : {
    *libmbed*.a:*(.text .text.*)
    *libteskcore.a:https.cpp.o(.text .text.*)
    *libteskcore.a:http-answer.cpp.o(.text .text.*)
    *libteskcore.a:json-read.cpp.o(.text .text.*)
    *libteskcore.a:platform-posix-store.cpp.o(.text .text.*)
    *libformmailer.a:sasl-oauth.cpp.o(.text .text.*)
    *libformmailer.a:oauth-store.cpp.o(.text .text.*)
    *libformmailer.a:oauth-token.cpp.o(.text .text.*)
    *libformmailer.a:smtp-oauth.cpp.o(.text .text.*)
  }
}
INSERT AFTER .fini;
SECTIONS
{
  .rodata.tls ALIGN(0x10000) : {
    *libmbed*.a:*(.rodata .rodata.*)
    *libteskcore.a:https.cpp.o(.rodata .rodata.*)
    *libteskcore.a:http-answer.cpp.o(.rodata .rodata.*)
    *libteskcore.a:json-read.cpp.o(.rodata .rodata.*)
    *libteskcore.a:platform-posix-store.cpp.o(.rodata .rodata.*)
    *libformmailer.a:sasl-oauth.cpp.o(.rodata .rodata.*)
    *libformmailer.a:oauth-store.cpp.o(.rodata .rodata.*)
    *libformmailer.a:oauth-token.cpp.o(.rodata .rodata.*)
    *libformmailer.a:smtp-oauth.cpp.o(.rodata .rodata.*)
  }
}
INSERT AFTER .gcc_except_table;
