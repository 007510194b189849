/* The journal power_cut_shim.c writes and power_cut.cpp reads: records one after another,
 * each this header followed by its path, its second path and its data bytes. Kinds of
 * record are listed in power_cut_shim.c. C and C++. */
#ifndef TORVA_POWER_CUT_JOURNAL_H
#define TORVA_POWER_CUT_JOURNAL_H

#include <stdint.h>

struct JournalRecord {
  char op;
  char pad[7];
  uint64_t ino;
  uint64_t offset;        /* of a write; the size of a truncation; 1 for a folder renamed */
  uint64_t data_length;
  uint32_t path_length;
  uint32_t path2_length;
};

#endif
