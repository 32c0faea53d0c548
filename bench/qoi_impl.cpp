// The QOI reference implementation, compiled once for the benchmarks.
#define QOI_IMPLEMENTATION
#include <qoi.h>
