/*
 * Where the static program keeps the TLS library: its code and its tables
 * each behind everything else, on a boundary of their own. The kernel maps
 * a file's pages around every page a process touches, in windows of 64 KB;
 * beside the program's own code, the library's pages would be mapped into
 * every request, also into the many that never speak TLS.
 */
SECTIONS
{
  .text.tls ALIGN(0x10000) : { *libmbed*.a:*(.text .text.*) }
}
INSERT AFTER .fini;
SECTIONS
{
  .rodata.tls ALIGN(0x10000) : { *libmbed*.a:*(.rodata .rodata.*) }
}
INSERT AFTER .gcc_except_table;
