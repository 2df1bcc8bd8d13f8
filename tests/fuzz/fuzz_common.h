/*
 * Shared by the fuzz harnesses: a private temporary root for harnesses that
 * touch files, and a stop that libFuzzer reports as a crash with its input.
 */
#ifndef NVR_TESTS_FUZZ_FUZZ_COMMON_H
#define NVR_TESTS_FUZZ_FUZZ_COMMON_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

/* Creates a fresh root under $TMPDIR, points the platform at it and
 * returns it (removed at exit). */
std::string FuzzMakeRoot(const char *pszName);

/* A broken invariant: print it and abort so the fuzzer keeps the input. */
[[noreturn]] inline void FuzzFail(const char *pszWhat)
{
    fprintf(stderr, "fuzz invariant broken: %s\n", pszWhat);
    abort();
}

#define FUZZ_CHECK(cond)                                                                         \
    do {                                                                                         \
        if (!(cond))                                                                             \
            FuzzFail(#cond);                                                                     \
    } while (0)

#endif
