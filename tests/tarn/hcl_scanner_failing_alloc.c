/* The HCL scanner compiled once more with an allocator that can be told to
   fail, under its own entry-point names, so the tests can check that no
   allocation failure stops the process or corrupts the scanner's stack. */
#include <stddef.h>
#include <stdlib.h>

static long failing_alloc_budget = -1; /* allocations left; -1: unlimited */

void hcl_failing_alloc_set_budget(long allocations) { failing_alloc_budget = allocations; }

static int failing_alloc_allowed(void) {
  if (failing_alloc_budget < 0) return 1;
  if (failing_alloc_budget == 0) return 0;
  --failing_alloc_budget;
  return 1;
}

static void *failing_calloc(size_t count, size_t size) { return failing_alloc_allowed() ? calloc(count, size) : NULL; }

static void *failing_realloc(void *block, size_t size) { return failing_alloc_allowed() ? realloc(block, size) : NULL; }

#define calloc failing_calloc
#define realloc failing_realloc
#define tree_sitter_hcl_external_scanner_create failing_hcl_scanner_create
#define tree_sitter_hcl_external_scanner_destroy failing_hcl_scanner_destroy
#define tree_sitter_hcl_external_scanner_scan failing_hcl_scanner_scan
#define tree_sitter_hcl_external_scanner_serialize failing_hcl_scanner_serialize
#define tree_sitter_hcl_external_scanner_deserialize failing_hcl_scanner_deserialize
#include "../../tarn-parsers/hcl/scanner.c"
