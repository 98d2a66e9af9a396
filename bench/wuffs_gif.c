/* Wuffs' GIF decoder, compiled from the single-file release the benchmark was
 * pointed at (CALDRIC_WUFFS_SOURCE): only the modules GIF needs. */
#define WUFFS_IMPLEMENTATION
#define WUFFS_CONFIG__MODULES
#define WUFFS_CONFIG__MODULE__BASE
#define WUFFS_CONFIG__MODULE__GIF
#include CALDRIC_WUFFS_SOURCE
