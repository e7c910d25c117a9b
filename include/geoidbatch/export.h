#ifndef GEOIDBATCH_EXPORT_H
#define GEOIDBATCH_EXPORT_H
/* GEOIDBATCH_API marks what the shared library exports: the public C++ API and the C API.
 * The library is compiled with every other symbol hidden, so that its internals can change
 * without changing its ABI. Plain C, so that the C header can use it too. Windows builds
 * the static library only, where there is nothing to export. */

#if defined(_WIN32)
#define GEOIDBATCH_API
#elif defined(__GNUC__)
#define GEOIDBATCH_API __attribute__((visibility("default")))
#else
#define GEOIDBATCH_API
#endif

#endif
