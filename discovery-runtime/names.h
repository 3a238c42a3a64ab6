/* The file names of the two discovery libraries and how a loader joins them
 * to the support folder. Plain C with no other dependency, so the runtime's
 * build and a binding that loads the libraries read the same names.
 *
 * The support folder is the text of the setting "InstallDir" under
 * "SOFTWARE\Apple Inc.\Apple Application Support". A loader appends a
 * backslash unless the folder ends with one, then the file name:
 *
 *     <InstallDir>\CoreFoundation.dll
 *     <InstallDir>\CFNetwork.dll
 *
 * On our POSIX platform the backslash stands for the folder separator: the
 * path handed to the system's loader is the joined text with every backslash
 * turned into '/'. The runtime's build puts both files (ELF shared objects,
 * under exactly these names) into one folder, and CFNetwork.dll finds
 * CoreFoundation.dll beside itself. */
#ifndef DISCOVERY_RUNTIME_NAMES_H
#define DISCOVERY_RUNTIME_NAMES_H

#define DISCOVERY_CORE_FOUNDATION_FILE "CoreFoundation.dll"
#define DISCOVERY_CF_NETWORK_FILE "CFNetwork.dll"
#define DISCOVERY_SUPPORT_SEPARATOR '\\'
#define DISCOVERY_SETTINGS_KEY "SOFTWARE\\Apple Inc.\\Apple Application Support"
#define DISCOVERY_SETTINGS_VALUE "InstallDir"

/* Joins folder and file name by the rule above into `out` (of `size` bytes)
 * as the system's loader wants it. Returns 0 when the result does not fit. */
static inline int DiscoveryJoinLibraryPath(const char* folder, const char* file, char* out, unsigned long size) {
  unsigned long n = 0;
  char last = 0;
  for (const char* p = folder; *p != 0; ++p) {
    if (n + 1 >= size) return 0;
    last = *p;
    out[n++] = *p == DISCOVERY_SUPPORT_SEPARATOR ? '/' : *p;
  }
  if (last != DISCOVERY_SUPPORT_SEPARATOR) {
    if (n + 1 >= size) return 0;
    out[n++] = '/';
  }
  for (const char* p = file; *p != 0; ++p) {
    if (n + 1 >= size) return 0;
    out[n++] = *p;
  }
  if (n >= size) return 0;
  out[n] = 0;
  return 1;
}

#endif
